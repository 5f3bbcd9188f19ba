/*
 * Lists the value names of Q_ENUM and Q_FLAG types, and of bool, into a TStringList, each name
 * tagged with a QVariant: its value for an enumeration, its bit position for a set, 0 or 1 for
 * bool. The property and QMetaType overloads choose the source (bool first, then the property's
 * enumerator, then FindMetaEnum) and pass a QMetaEnum to the overload that fills the list.
 */
#include "Common.RTTIPropList.h"

#include "Common.Exceptions.h"

#include <QMetaObject>

#include <algorithm>
#include <vector>

namespace {
const QString UnitPath = QStringLiteral("lib\\Common\\Common.RTTIPropList");

void AddBoolNames(TStringList &dest)
{
    dest.AddObject(QStringLiteral("False"), QVariant(0));
    dest.AddObject(QStringLiteral("True"), QVariant(1));
}
} // namespace

void GetEnumNameList(const QMetaEnum &enumerator, TStringList &dest)
{
    Assert(enumerator.isValid(), QString(), UnitPath, __LINE__);
    if (enumerator.isFlag()) {
        // A set: the element at position i is the enumerator of value 1 << i.
        for (int bit = 0; bit < 32; ++bit) {
            const quint32 mask = quint32(1) << bit;
            for (int k = 0; k < enumerator.keyCount(); ++k) {
                if (static_cast<quint32>(enumerator.value(k)) == mask) {
                    dest.AddObject(QString::fromLatin1(enumerator.key(k)), QVariant(bit));
                    break;
                }
            }
        }
        return;
    }
    std::vector<std::pair<int, int>> byValue; // value, key index
    for (int k = 0; k < enumerator.keyCount(); ++k)
        byValue.emplace_back(enumerator.value(k), k);
    // Stable, so the first declared of equal-valued keys names the value: A=0, B=2, C=0 lists A
    // tagged 0, then B tagged 2.
    std::stable_sort(byValue.begin(), byValue.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < byValue.size(); ++i) {
        // An alias of an earlier value is not a value of its own.
        if (i > 0 && byValue[i].first == byValue[i - 1].first)
            continue;
        dest.AddObject(QString::fromLatin1(enumerator.key(byValue[i].second)),
                       QVariant(byValue[i].first));
    }
}

void GetEnumNameList(const QMetaProperty &prop, TStringList &dest)
{
    // Tested first: a bool property has no enumerator.
    if (prop.metaType().id() == QMetaType::Bool) {
        AddBoolNames(dest);
        return;
    }
    if (prop.isEnumType()) {
        GetEnumNameList(prop.enumerator(), dest);
        return;
    }
    GetEnumNameList(prop.metaType(), dest);
}

void GetEnumNameList(QMetaType type, TStringList &dest)
{
    if (type.id() == QMetaType::Bool) {
        AddBoolNames(dest);
        return;
    }
    std::optional<QMetaEnum> e = FindMetaEnum(type);
    if (!e)
        AssertionFailure(QString(), UnitPath, __LINE__);
    GetEnumNameList(*e, dest);
}

std::optional<QMetaEnum> FindMetaEnum(QMetaType type)
{
    if (!type.isValid() || !(type.flags() & QMetaType::IsEnumeration))
        return std::nullopt;
    const QMetaObject *mo = type.metaObject();
    if (!mo)
        return std::nullopt;
    QByteArray name(type.name());
    // Example: "QFlags<Ns::Option>" becomes "Option"; "Ns::Mode" becomes "Mode".
    const bool flags = name.startsWith("QFlags<") && name.endsWith('>');
    if (flags)
        name = name.mid(7, name.size() - 8).trimmed();
    const qsizetype colon = name.lastIndexOf("::");
    if (colon >= 0)
        name = name.mid(colon + 2);
    for (int i = 0; i < mo->enumeratorCount(); ++i) {
        const QMetaEnum e = mo->enumerator(i);
        // A flags type matches the enum it wraps (enumName), a plain enum its own name; the next
        // loop accepts either name.
        if (flags ? (e.isFlag() && name == e.enumName()) : (!e.isFlag() && name == e.name()))
            return e;
    }
    for (int i = 0; i < mo->enumeratorCount(); ++i) {
        const QMetaEnum e = mo->enumerator(i);
        if (name == e.name() || name == e.enumName())
            return e;
    }
    return std::nullopt;
}
