#pragma once

// Class and property attributes, carried as class information of the class that declares
// them and read from that class only (entries from classInfoOffset() on): an attribute is
// never inherited from an ancestor.
//
// Convention for Q_CLASSINFO entries:
//   Q_CLASSINFO("<Key>", "<value>")          an attribute of the class itself
//   Q_CLASSINFO("<Key>:<Member>", "<value>") an attribute of the property (or invokable
//                                            method) <Member> that this class declares
// Keys in use:
//   "DisplayName"   TDisplayName, the name shown to users:
//                   Q_CLASSINFO("DisplayName", "Папка"), Q_CLASSINFO("DisplayName:Caption",
//                   "Название")
//   "NotSerialize"  TNotSerializeAttribute, a mark without value (the text is ignored):
//                   Q_CLASSINFO("NotSerialize:ExceptionClass", "")
//   further valued attributes declare their own key, e.g. a Boolean class attribute
//                   Q_CLASSINFO("LoginRequired", "true")
// Values are UTF-8 text; a Boolean value is "true"/"false" (any case) or "1"/"0".
// When a class declares a key twice, the first entry counts.

#include "Common.Exceptions.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QString>

#include <optional>

// A failed attribute lookup. The message always begins with "Чтение аттрибутов: ".
class EAttributeError : public Exception
{
public:
    explicit EAttributeError(const QString &message);
    QString ClassName() const override { return QStringLiteral("EAttributeError"); }

    static EAttributeError AttributeByClassNotFound(const QString &attributeClassName);
    static EAttributeError PropWithAttrNotFound(const QString &objClassName,
                                                const QString &attrClassName);
    static EAttributeError RttiNotPresented();
};

namespace Attributes {
// The value of the entry key (member empty) or key:member declared by cls itself.
std::optional<QString> FindClassInfo(const QMetaObject &cls, const char *key,
                                     const QString &member = QString());
// The value of key:member for the property prop, read from the class that declares it.
std::optional<QString> FindPropertyInfo(const QMetaProperty &prop, const char *key);
// The value of key:member for the invokable method named methodName of object's class,
// read from the class that declares the method.
std::optional<QString> FindMethodInfo(const QMetaObject &cls, const char *methodName,
                                      const char *key);
// Boolean attribute text; an unreadable text is a programming error (assertion).
bool AttributeTextToBool(const QString &text);
} // namespace Attributes

template<typename T> struct TAttributeValue;
template<> struct TAttributeValue<QString>
{
    static QString FromText(const QString &text) { return text; }
};
template<> struct TAttributeValue<bool>
{
    static bool FromText(const QString &text) { return Attributes::AttributeTextToBool(text); }
};

// An attribute carrying one value (used with T = QString and T = bool).
template<typename T> class TCustomAttribute
{
public:
    explicit TCustomAttribute(const T &value) : FValue(value) { }
    const T &Value() const { return FValue; }
    // FValue; def when the attribute is absent.
    static T ValueOrDefault(const TCustomAttribute *attribute, const T &def)
    {
        return attribute ? attribute->FValue : def;
    }
    static T ValueOrDefault(const std::optional<TCustomAttribute> &attribute, const T &def)
    {
        return attribute ? attribute->FValue : def;
    }

protected:
    T FValue;
};

// The class-level lookups of a valued attribute class Derived, which names its
// class-information key (static constexpr const char *Key) and its class name
// (static constexpr const char *Name).
template<typename Derived, typename T> class TClassInfoAttribute : public TCustomAttribute<T>
{
public:
    using TCustomAttribute<T>::TCustomAttribute;

    // The attribute declared on cls itself; none when it declares none.
    static std::optional<Derived> Find(const QMetaObject &cls)
    {
        return Make(Attributes::FindClassInfo(cls, Derived::Key));
    }
    // The attribute of a property, declared by the class that declares the property.
    static std::optional<Derived> Find(const QMetaProperty &prop)
    {
        return Make(Attributes::FindPropertyInfo(prop, Derived::Key));
    }
    // The value declared on cls itself, defaultValue when there is none.
    static T GetValue(const QMetaObject &cls, const T &defaultValue)
    {
        auto a = Find(cls);
        return a ? a->Value() : defaultValue;
    }
    // The same; raises EAttributeError::AttributeByClassNotFound when there is none.
    static T GetValue(const QMetaObject &cls)
    {
        auto a = Find(cls);
        if (!a)
            throw EAttributeError::AttributeByClassNotFound(QString::fromLatin1(Derived::Name));
        return a->Value();
    }
    // The value attached to the invokable method methodName of object's class (looked up
    // on the class that declares the method); defaultValue when the object, the method or
    // the attribute is missing.
    static T GetValue(const QObject *object, const char *methodName, const T &defaultValue)
    {
        if (!object)
            return defaultValue;
        auto text = Attributes::FindMethodInfo(*object->metaObject(), methodName, Derived::Key);
        return text ? TAttributeValue<T>::FromText(*text) : defaultValue;
    }
    // The value attached to the property propertyName of cls (the most derived
    // declaration); defaultValue when the property or the attribute is missing.
    static T GetPropertyValue(const QMetaObject &cls, const char *propertyName,
                              const T &defaultValue)
    {
        int index = cls.indexOfProperty(propertyName);
        if (index < 0)
            return defaultValue;
        auto a = Find(cls.property(index));
        return a ? a->Value() : defaultValue;
    }

private:
    static std::optional<Derived> Make(const std::optional<QString> &text)
    {
        if (!text)
            return std::nullopt;
        return Derived(TAttributeValue<T>::FromText(*text));
    }
};

// The name shown to users for a class or a property.
class TDisplayName : public TClassInfoAttribute<TDisplayName, QString>
{
public:
    using TClassInfoAttribute::TClassInfoAttribute;
    static constexpr const char *Key = "DisplayName";
    static constexpr const char *Name = "TDisplayName";
};

// Marks a property that the options serializer skips.
class TNotSerializeAttribute
{
public:
    static constexpr const char *Key = "NotSerialize";
    static constexpr const char *Name = "TNotSerializeAttribute";

    // The mark of prop (declared by the class that declares prop). An invalid property
    // raises EAttributeError::RttiNotPresented; a property without the mark gives none,
    // or raises AttributeByClassNotFound when raiseIfMissing is set.
    static std::optional<TNotSerializeAttribute> Find(const QMetaProperty &prop,
                                                      bool raiseIfMissing);
};
