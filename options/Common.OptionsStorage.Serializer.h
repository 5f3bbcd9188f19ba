#pragma once

// Stores the properties of an object as values of one options key and restores them,
// driven by Qt's meta-object system.
//
// Which properties: the Q_PROPERTYs of the object's class in declaration order, then
// those of its base class and so on (QObject's own objectName is not stored), that are
// writable and not marked Q_CLASSINFO("NotSerialize:<Property>", "") by the class that
// declares them. A property redeclared in a descendant is visited once per declaration.
//
// How each type is stored (Name = the property's name):
//   int, short, unsigned and the other 32-bit-or-smaller integers
//                      WriteInteger(Name, v, 0): not written when 0
//   Q_ENUM             its value name; bool as "True"/"False"; read ignoring letter case,
//                      an empty or unknown name keeps the current value
//   float, double      WriteFloat: always written
//   QString            WriteString(Name, v, ""): not written when empty
//   Q_FLAG (a set)     comma list of the element names ("Velta,NormBase"), not written
//                      when empty; a missing value reads as the empty set
//   registered arrays  sub-key Name with Item0, Item1, ... (see RegisterArrayType)
//   Q_GADGET (record)  sub-key Name holding every property of the record
//   anything else      neither written nor read
// Reading uses the current value as the default, and every selected property is set
// again through its setter, in property order.

#include "Common.OptionsStorage.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QMetaType>
#include <QObject>
#include <QVariant>

#include <array>
#include <functional>
#include <vector>

// What the serializer knows of an array type.
struct TArrayTypeInfo
{
    QMetaType ArrayType;
    QMetaType ElementType;
    bool IsStatic = false; // a fixed number of elements (StaticCount)
    int StaticCount = 0;
    std::function<QVariantList(const QVariant &array)> Items;
    std::function<QVariant(const QVariantList &items)> Make;
};

class TOptionsSerializer
{
public:
    TOptionsSerializer() = delete;

    // Writes every selected property of object into the writer's key (not cleared first).
    static void SerializeObject(IOptionsWriter &writer, const QObject *object);
    // Reads every selected property of object from the reader's key.
    static void DeserializeObject(IOptionsReader &reader, QObject *object);

    // The same for a Q_GADGET object described by metaObject.
    static void SerializeObject(IOptionsWriter &writer, const void *gadget,
                                const QMetaObject &metaObject);
    static void DeserializeObject(IOptionsReader &reader, void *gadget,
                                  const QMetaObject &metaObject);

    static void SerializeObject(const IOptionsWriterPtr &writer, const QObject *object)
    {
        SerializeObject(*writer, object);
    }
    static void DeserializeObject(const IOptionsReaderPtr &reader, QObject *object)
    {
        DeserializeObject(*reader, object);
    }
    template<typename T> static void SerializeGadget(IOptionsWriter &writer, const T &gadget)
    {
        SerializeObject(writer, &gadget, T::staticMetaObject);
    }
    template<typename T> static void DeserializeGadget(IOptionsReader &reader, T &gadget)
    {
        DeserializeObject(reader, &gadget, T::staticMetaObject);
    }

    // The selected properties of a class, in visiting order.
    static QList<QMetaProperty> SerializedProperties(const QMetaObject &metaObject);

    // Makes an array type storable: QList<E> and std::vector<E> are dynamic arrays,
    // std::array<E, N> a static one. QList<int>, QList<double>, QList<bool> and
    // QStringList are known from the start.
    template<typename A> static void RegisterArrayType();
    static void RegisterArrayType(const TArrayTypeInfo &info);
    static const TArrayTypeInfo *FindArrayType(QMetaType type);

private:
    template<typename A> struct IsStdArray : std::false_type
    {
    };
    template<typename E, std::size_t N> struct IsStdArray<std::array<E, N>> : std::true_type
    {
    };
};

template<typename A> void TOptionsSerializer::RegisterArrayType()
{
    using E = typename A::value_type;
    TArrayTypeInfo info;
    info.ArrayType = QMetaType::fromType<A>();
    info.ElementType = QMetaType::fromType<E>();
    if constexpr (IsStdArray<A>::value) {
        info.IsStatic = true;
        info.StaticCount = static_cast<int>(std::tuple_size_v<A>);
    }
    info.Items = [](const QVariant &array) {
        QVariantList items;
        if (array.metaType() != QMetaType::fromType<A>())
            return items;
        for (const E &e : *static_cast<const A *>(array.constData()))
            items.append(QVariant::fromValue(e));
        return items;
    };
    info.Make = [](const QVariantList &items) {
        A a {};
        if constexpr (IsStdArray<A>::value) {
            for (std::size_t i = 0; i < a.size() && i < static_cast<std::size_t>(items.size()); ++i)
                a[i] = items[static_cast<qsizetype>(i)].template value<E>();
        } else {
            for (const QVariant &item : items)
                a.push_back(item.template value<E>());
        }
        return QVariant::fromValue(a);
    };
    RegisterArrayType(info);
}
