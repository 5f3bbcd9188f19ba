#pragma once

// The value names of an enumeration, for code that lists or matches them.
//
// An enumeration is a Q_ENUM (or Q_ENUM_NS); its ordinals are its values. A set is a
// Q_FLAG (or Q_FLAG_NS) whose enumerators are single bits: the enumerator of value
// 1 << i is the element at position i. bool is the enumeration False, True.

#include "Common.StringList.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QMetaType>

#include <optional>

// Fills dest with the names from the lowest to the highest ordinal, each tagged with its
// ordinal; for a set, the element names by bit position, tagged with the position.
void GetEnumNameList(const QMetaEnum &enumerator, TStringList &dest);
// The same for the type of a property or a value; a type that is neither an enumeration,
// a set nor bool fails an internal check ("Assertion failure").
void GetEnumNameList(const QMetaProperty &prop, TStringList &dest);
void GetEnumNameList(QMetaType type, TStringList &dest);

// The Q_ENUM / Q_FLAG description of an enumeration or flags type, when it has one.
std::optional<QMetaEnum> FindMetaEnum(QMetaType type);
