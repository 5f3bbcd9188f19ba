/*
 * Writes the writable properties of a QObject or gadget to an options writer and reads them back,
 * with an encoding chosen per value type. Classify sorts each property type into a kind, and
 * WriteValue and ReadValue dispatch on it; arrays and records recurse into subkeys, array elements
 * under "ItemN" and record members under their property names. Array types are found in a
 * process-wide registry guarded by a mutex, which gets four list types on the first lookup. On
 * reading, the property's current value serves as the default, so a missing or unreadable entry
 * usually leaves it as it was.
 */
#include "Common.OptionsStorage.Serializer.h"

#include "Common.Attributes.h"
#include "Common.Exceptions.h"
#include "Common.RTTIPropList.h"
#include "Common.StringList.h"

#include <QMetaEnum>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace {

const QString UnitPath = QStringLiteral("lib\\Common\\Common.OptionsStorage.Serializer");

enum class TKind { Integer, Enumeration, Boolean, Float, String, Set, Array, Record, Other };

// The result of Classify: Kind picks the encoding, and Enum, Array and Record are filled only for
// the kinds that need them.
struct TTypeInfo
{
    TKind Kind = TKind::Other;
    QMetaType Type;
    QMetaEnum Enum;
    const TArrayTypeInfo *Array = nullptr;
    const QMetaObject *Record = nullptr;
};

struct TArrayRegistry
{
    std::mutex Lock;
    std::map<int, TArrayTypeInfo> Types;
};

TArrayRegistry &Registry()
{
    // Built on first use; the map is keyed by metatype id, and registering an id again replaces
    // its entry.
    static TArrayRegistry registry;
    return registry;
}

void RegisterBuiltinArrays()
{
    static std::once_flag once;
    // call_once registers the four built-in list types once even when lookups race; FindArrayType
    // calls this before every lookup.
    std::call_once(once, [] {
        TOptionsSerializer::RegisterArrayType<QList<int>>();
        TOptionsSerializer::RegisterArrayType<QList<double>>();
        TOptionsSerializer::RegisterArrayType<QList<bool>>();
        TOptionsSerializer::RegisterArrayType<QStringList>();
    });
}

TTypeInfo Classify(QMetaType type, const QMetaProperty *prop = nullptr)
{
    TTypeInfo info;
    info.Type = type;
    // Plain types are matched by id first; integer ids not listed here, such as 64-bit ones, fall
    // through to the later checks.
    switch (type.id()) {
    case QMetaType::Bool:
        info.Kind = TKind::Boolean;
        return info;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        info.Kind = TKind::Integer;
        return info;
    case QMetaType::Float:
    case QMetaType::Double:
        info.Kind = TKind::Float;
        return info;
    case QMetaType::QString:
        info.Kind = TKind::String;
        return info;
    default:
        break;
    }
    if (type.flags() & QMetaType::IsEnumeration) {
        std::optional<QMetaEnum> e;
        // The property's own enumerator is preferred; FindMetaEnum serves array elements, which
        // have no property.
        if (prop && prop->isEnumType())
            e = prop->enumerator();
        else
            e = FindMetaEnum(type);
        // An enumeration without valid metadata stays Other and is neither written nor read.
        if (e && e->isValid()) {
            info.Enum = *e;
            // A flag enumerator is stored as a set of names, any other as a single name.
            info.Kind = e->isFlag() ? TKind::Set : TKind::Enumeration;
        }
        return info;
    }
    if (const TArrayTypeInfo *array = TOptionsSerializer::FindArrayType(type)) {
        info.Kind = TKind::Array;
        info.Array = array;
        return info;
    }
    // A gadget becomes a record only with a meta-object whose properties can be walked.
    if ((type.flags() & QMetaType::IsGadget) && type.metaObject()) {
        info.Kind = TKind::Record;
        info.Record = type.metaObject();
    }
    return info;
}

// Enumerations and sets travel as their raw value, whatever the size of the type.
qint64 EnumValue(const QVariant &value)
{
    const QMetaType type = value.metaType();
    const void *data = value.constData();
    const bool isUnsigned = type.flags() & QMetaType::IsUnsignedEnumeration;
    // Reads storage of the size the type reports, sign-extending unless the enumeration is
    // unsigned: a one-byte 0xFF gives -1 when signed and 255 when unsigned. Other sizes give 0.
    switch (type.sizeOf()) {
    case 1:
        return isUnsigned ? qint64(*static_cast<const quint8 *>(data))
                          : qint64(*static_cast<const qint8 *>(data));
    case 2:
        return isUnsigned ? qint64(*static_cast<const quint16 *>(data))
                          : qint64(*static_cast<const qint16 *>(data));
    case 4:
        return isUnsigned ? qint64(*static_cast<const quint32 *>(data))
                          : qint64(*static_cast<const qint32 *>(data));
    case 8:
        return *static_cast<const qint64 *>(data);
    default:
        return 0;
    }
}

QVariant MakeEnumValue(QMetaType type, qint64 v)
{
    // A default-constructed value of the type whose raw storage is overwritten with the low bytes
    // of v; other sizes keep that default.
    QVariant result(type, nullptr);
    void *data = result.data();
    switch (type.sizeOf()) {
    case 1:
        *static_cast<qint8 *>(data) = static_cast<qint8>(v);
        break;
    case 2:
        *static_cast<qint16 *>(data) = static_cast<qint16>(v);
        break;
    case 4:
        *static_cast<qint32 *>(data) = static_cast<qint32>(v);
        break;
    case 8:
        *static_cast<qint64 *>(data) = v;
        break;
    default:
        break;
    }
    return result;
}

int IntegerValue(const QVariant &value)
{
    // A uint above INT_MAX wraps to a negative int, and MakeInteger casts it back: 4294967295
    // becomes -1 and returns as 4294967295.
    if (value.metaType().id() == QMetaType::UInt)
        return static_cast<int>(value.toUInt());
    return value.toInt();
}

QVariant MakeInteger(QMetaType type, int v)
{
    // Narrows to the property's own type so the variant matches it; out-of-range values are cut by
    // the cast.
    switch (type.id()) {
    case QMetaType::UInt:
        return QVariant::fromValue(static_cast<uint>(v));
    case QMetaType::Short:
        return QVariant::fromValue(static_cast<short>(v));
    case QMetaType::UShort:
        return QVariant::fromValue(static_cast<ushort>(v));
    case QMetaType::SChar:
        return QVariant::fromValue(static_cast<signed char>(v));
    case QMetaType::UChar:
        return QVariant::fromValue(static_cast<uchar>(v));
    default:
        return QVariant::fromValue(v);
    }
}

// The key index of the element at bit position `bit` of a set, -1 when none.
int SetElementKey(const QMetaEnum &e, int bit)
{
    // Only keys whose value is exactly this one bit match, so keys that combine several flags are
    // never written or read.
    const quint32 mask = quint32(1) << bit;
    for (int k = 0; k < e.keyCount(); ++k) {
        if (static_cast<quint32>(e.value(k)) == mask)
            return k;
    }
    return -1;
}

// The items of a stored set text by the string list's comma-text rules: blanks around
// items are dropped and an item may be enclosed in double quotes.
QStringList SplitSetText(const QString &text)
{
    TStringList items;
    items.SetCommaText(text);
    return items.ToStringList();
}

QString ItemName(qsizetype index)
{
    // Element keys are "Item0", "Item1" and so on by index.
    return QStringLiteral("Item") + QString::number(index);
}

void WriteValue(IOptionsWriter &writer, const QString &name, const QVariant &value,
                const TTypeInfo &type);
QVariant ReadValue(IOptionsReader &reader, const QString &name, const QVariant &current,
                   const TTypeInfo &type);

void WriteSet(IOptionsWriter &writer, const QString &name, const QVariant &value,
              const TTypeInfo &type)
{
    // Only 32 bits are walked, so wider set types fail the assertion.
    Assert(type.Type.sizeOf() <= 4, QString(), UnitPath, __LINE__);
    const quint32 mask = static_cast<quint32>(EnumValue(value));
    QString text;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(mask & (quint32(1) << bit)))
            continue;
        const int key = SetElementKey(type.Enum, bit);
        if (key < 0)
            continue; // a bit without an element has no name to store
        // Keys A = 1 and C = 4 with mask 5 give "A,C,", trimmed below to "A,C".
        text += QString::fromLatin1(type.Enum.key(key)) + QLatin1Char(',');
    }
    // chop removes the trailing comma; an empty set is stored as an empty string.
    text.chop(text.endsWith(QLatin1Char(',')) ? 1 : 0);
    writer.WriteString(name, text, QString());
}

QVariant ReadSet(IOptionsReader &reader, const QString &name, const TTypeInfo &type)
{
    quint32 mask = 0;
    // Each item is matched, ignoring case, against the single-bit keys; unknown names are skipped.
    for (const QString &item : SplitSetText(reader.ReadString(name, QString()))) {
        for (int bit = 0; bit < 32; ++bit) {
            const int key = SetElementKey(type.Enum, bit);
            if (key >= 0
                && item.compare(QLatin1String(type.Enum.key(key)), Qt::CaseInsensitive) == 0) {
                mask |= quint32(1) << bit;
                break;
            }
        }
    }
    // A missing value gives the empty set, not the current one.
    return MakeEnumValue(type.Type, static_cast<qint32>(mask));
}

void WriteArray(IOptionsWriter &writer, const QString &name, const QVariant &value,
                const TTypeInfo &type)
{
    Assert(type.Array && type.Array->Items && type.Array->Make, QString(), UnitPath, __LINE__);
    // The array gets a subkey of its own under name.
    IOptionsWriterPtr sub = writer.OpenSubkey(name);
    const TTypeInfo element = Classify(type.Array->ElementType);
    const QVariantList items = type.Array->Items(value);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Arrays and records open their own subkey under "ItemN", so they are written there
        // directly; every other element is wrapped as "ItemN/Value".
        if (element.Kind == TKind::Array || element.Kind == TKind::Record) {
            WriteValue(*sub, ItemName(i), items[i], element);
        } else {
            // Every element gets its key, also one of a kind that stores nothing.
            IOptionsWriterPtr item = sub->OpenSubkey(ItemName(i));
            WriteValue(*item, QStringLiteral("Value"), items[i], element);
        }
    }
}

QVariant ReadArray(IOptionsReader &reader, const QString &name, const QVariant &current,
                   const TTypeInfo &type)
{
    Assert(type.Array && type.Array->Items && type.Array->Make, QString(), UnitPath, __LINE__);
    IOptionsReaderPtr sub = reader.OpenSubkey(name);
    // No subkey means the array was never stored; the current value is kept instead of becoming
    // empty.
    if (sub->IsMissing())
        return current;
    const TTypeInfo element = Classify(type.Array->ElementType);
    // Each element is read with a default-constructed value as its default, as there is no current
    // element to fall back on.
    const QVariant empty(type.Array->ElementType, nullptr);
    QVariantList items;
    // Elements are taken in the order GetSubkeyNames returns, not by the number in their names.
    for (const QString &itemName : sub->GetSubkeyNames()) {
        if (element.Kind == TKind::Array || element.Kind == TKind::Record) {
            items.append(ReadValue(*sub, itemName, empty, element));
        } else {
            IOptionsReaderPtr item = sub->OpenSubkey(itemName);
            items.append(ReadValue(*item, QStringLiteral("Value"), empty, element));
        }
    }
    // A static array whose stored count differs from StaticCount is dropped whole and current is
    // kept.
    if (type.Array->IsStatic && items.size() != type.Array->StaticCount)
        return current;
    return type.Array->Make(items);
}

void WriteRecord(IOptionsWriter &writer, const QString &name, const QVariant &value,
                 const TTypeInfo &type)
{
    IOptionsWriterPtr sub = writer.OpenSubkey(name);
    const QMetaObject *mo = type.Record;
    // Every member of a record is stored; no selection applies to them.
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        // The member is read straight from the variant's storage through the gadget's meta-object.
        WriteValue(*sub, QString::fromLatin1(p.name()), p.readOnGadget(value.constData()),
                   Classify(p.metaType(), &p));
    }
}

QVariant ReadRecord(IOptionsReader &reader, const QString &name, const QVariant &current,
                    const TTypeInfo &type)
{
    IOptionsReaderPtr sub = reader.OpenSubkey(name);
    if (sub->IsMissing())
        return current;
    const QMetaObject *mo = type.Record;
    // Members that are not stored (or cannot be set) keep their value from current.
    QVariant result = current.metaType() == type.Type ? current : QVariant(type.Type, nullptr);
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        // A member that cannot be set is skipped and keeps its value in result.
        if (!p.isWritable())
            continue;
        // The member's current value is the default for its read, so a missing member keeps it.
        const QVariant memberCurrent = p.readOnGadget(current.constData());
        p.writeOnGadget(result.data(),
                        ReadValue(*sub, QString::fromLatin1(p.name()), memberCurrent,
                                  Classify(p.metaType(), &p)));
    }
    return result;
}

void WriteValue(IOptionsWriter &writer, const QString &name, const QVariant &value,
                const TTypeInfo &type)
{
    switch (type.Kind) {
    case TKind::Integer:
        writer.WriteInteger(name, IntegerValue(value), 0);
        break;
    case TKind::Boolean:
        // Booleans are stored as the text "True" or "False", which ReadValue matches ignoring
        // case.
        writer.WriteString(name, value.toBool() ? QStringLiteral("True") : QStringLiteral("False"),
                           QString());
        break;
    case TKind::Enumeration:
        // Enumerations are stored by key name; a value without a key becomes an empty string,
        // which reads back as keeping the current value.
        writer.WriteString(
            name, QString::fromLatin1(type.Enum.valueToKey(static_cast<int>(EnumValue(value)))),
            QString());
        break;
    case TKind::Float:
        writer.WriteFloat(name, value.toDouble(), 0);
        break;
    case TKind::String:
        writer.WriteString(name, value.toString(), QString());
        break;
    case TKind::Set:
        WriteSet(writer, name, value, type);
        break;
    case TKind::Array:
        WriteArray(writer, name, value, type);
        break;
    case TKind::Record:
        WriteRecord(writer, name, value, type);
        break;
    case TKind::Other:
        break;
    }
}

QVariant ReadValue(IOptionsReader &reader, const QString &name, const QVariant &current,
                   const TTypeInfo &type)
{
    switch (type.Kind) {
    case TKind::Integer:
        // The current value, as an int, is the default for a missing entry.
        return MakeInteger(type.Type, reader.ReadInteger(name, IntegerValue(current)));
    case TKind::Boolean: {
        const QString text = reader.ReadString(name, QString());
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return QVariant(true);
        if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return QVariant(false);
        return current; // empty or no Boolean name
    }
    case TKind::Enumeration: {
        const QString text = reader.ReadString(name, QString());
        if (text.isEmpty())
            return current;
        for (int k = 0; k < type.Enum.keyCount(); ++k) {
            if (text.compare(QLatin1String(type.Enum.key(k)), Qt::CaseInsensitive) == 0)
                return MakeEnumValue(type.Type, type.Enum.value(k));
        }
        // A name that matches no value keeps the property valid: the current value stays.
        return current;
    }
    case TKind::Float: {
        // Read as double, then narrowed back for a float property so the variant type matches.
        const double d = reader.ReadFloat(name, current.toDouble());
        if (type.Type.id() == QMetaType::Float)
            return QVariant::fromValue(static_cast<float>(d));
        return QVariant(d);
    }
    case TKind::String:
        return QVariant(reader.ReadString(name, current.toString()));
    case TKind::Set:
        return ReadSet(reader, name, type);
    case TKind::Array:
        return ReadArray(reader, name, current, type);
    case TKind::Record:
        return ReadRecord(reader, name, current, type);
    case TKind::Other:
        break;
    }
    // Other kinds return current, so the write-back leaves the property unchanged.
    return current;
}

QList<QMetaProperty> SelectProperties(const QMetaObject &metaObject)
{
    QList<QMetaProperty> result;
    // Own class first, then its bases; QObject's objectName belongs to no stored object.
    for (const QMetaObject *c = &metaObject; c && c != &QObject::staticMetaObject;
         c = c->superClass()) {
        // propertyOffset limits each pass to the properties the class itself declares, so each is
        // visited once and its mark is looked up on its declaring class.
        for (int i = c->propertyOffset(); i < c->propertyCount(); ++i) {
            const QMetaProperty p = c->property(i);
            // Read-only properties are skipped, since they could not be restored.
            if (!p.isWritable())
                continue;
            // With raiseIfMissing false an unmarked property gives none instead of raising.
            if (TNotSerializeAttribute::Find(p, false))
                continue;
            result.append(p);
        }
    }
    return result;
}

} // namespace

QList<QMetaProperty> TOptionsSerializer::SerializedProperties(const QMetaObject &metaObject)
{
    return SelectProperties(metaObject);
}

void TOptionsSerializer::SerializeObject(IOptionsWriter &writer, const QObject *object)
{
    Assert(object != nullptr, QString(), UnitPath, __LINE__);
    for (const QMetaProperty &p : SelectProperties(*object->metaObject()))
        WriteValue(writer, QString::fromLatin1(p.name()), p.read(object),
                   Classify(p.metaType(), &p));
}

void TOptionsSerializer::DeserializeObject(IOptionsReader &reader, QObject *object)
{
    Assert(object != nullptr, QString(), UnitPath, __LINE__);
    // Setters run in property order: a setter may change a later property before it is read.
    for (const QMetaProperty &p : SelectProperties(*object->metaObject())) {
        // The present value is the default for a missing or unreadable entry.
        const QVariant current = p.read(object);
        p.write(
            object,
            ReadValue(reader, QString::fromLatin1(p.name()), current, Classify(p.metaType(), &p)));
    }
}

void TOptionsSerializer::SerializeObject(IOptionsWriter &writer, const void *gadget,
                                         const QMetaObject &metaObject)
{
    Assert(gadget != nullptr, QString(), UnitPath, __LINE__);
    for (const QMetaProperty &p : SelectProperties(metaObject))
        WriteValue(writer, QString::fromLatin1(p.name()), p.readOnGadget(gadget),
                   Classify(p.metaType(), &p));
}

void TOptionsSerializer::DeserializeObject(IOptionsReader &reader, void *gadget,
                                           const QMetaObject &metaObject)
{
    Assert(gadget != nullptr, QString(), UnitPath, __LINE__);
    // Works on raw gadget storage, so metaObject has to describe that gadget's type.
    for (const QMetaProperty &p : SelectProperties(metaObject)) {
        const QVariant current = p.readOnGadget(gadget);
        p.writeOnGadget(
            gadget,
            ReadValue(reader, QString::fromLatin1(p.name()), current, Classify(p.metaType(), &p)));
    }
}

void TOptionsSerializer::RegisterArrayType(const TArrayTypeInfo &info)
{
    TArrayRegistry &r = Registry();
    // The lock serialises registration with concurrent lookups.
    std::lock_guard<std::mutex> guard(r.Lock);
    r.Types[info.ArrayType.id()] = info;
}

const TArrayTypeInfo *TOptionsSerializer::FindArrayType(QMetaType type)
{
    RegisterBuiltinArrays();
    TArrayRegistry &r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto it = r.Types.find(type.id());
    // The pointer stays valid after the lock is released, since inserting into a std::map never
    // moves existing nodes.
    return it == r.Types.end() ? nullptr : &it->second;
}
