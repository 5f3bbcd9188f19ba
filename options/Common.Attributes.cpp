/*
 * Builds the attribute errors and reads attribute values from Qt class information, where an entry
 * named "Key" or "Key:Member" holds an attribute's text. FindPropertyInfo and FindMethodInfo first
 * find the class that declares the member, then FindClassInfo searches only that class's own
 * entries. TNotSerializeAttribute::Find checks only that its entry exists.
 */
#include "Common.Attributes.h"

#include <QMetaClassInfo>
#include <QMetaMethod>

#include <cstring>

namespace {
const QString Prefix = QStringLiteral("Чтение аттрибутов: ");
const QString UnitPath = QStringLiteral("lib\\Common\\Common.Attributes");

QString WithPrefix(const QString &message)
{
    // Keeps the prefix from being doubled when a message that already carries it is wrapped again.
    return message.startsWith(Prefix) ? message : Prefix + message;
}
} // namespace

EAttributeError::EAttributeError(const QString &message) : Exception(WithPrefix(message)) { }

EAttributeError EAttributeError::AttributeByClassNotFound(const QString &attributeClassName)
{
    return EAttributeError(
        QStringLiteral("Аттрибут класса \"%1\" не найден").arg(attributeClassName));
}

EAttributeError EAttributeError::PropWithAttrNotFound(const QString &objClassName,
                                                      const QString &attrClassName)
{
    return EAttributeError(
        QStringLiteral("Не удалось найти свойство экземпляра класса %1, помеченное аттрибутом %2")
            .arg(objClassName, attrClassName));
}

EAttributeError EAttributeError::RttiNotPresented()
{
    return EAttributeError(QStringLiteral("Отсутствует RTTI"));
}

namespace Attributes {

std::optional<QString> FindClassInfo(const QMetaObject &cls, const char *key, const QString &member)
{
    QByteArray wanted(key);
    if (!member.isEmpty())
        wanted += ':' + member.toUtf8();
    // Only the entries of the class itself: an attribute is never inherited.
    for (int i = cls.classInfoOffset(); i < cls.classInfoCount(); ++i) {
        const QMetaClassInfo info = cls.classInfo(i);
        // The loop returns on the first match, so a second entry with the same key is never seen.
        if (wanted == info.name())
            return QString::fromUtf8(info.value());
    }
    return std::nullopt;
}

std::optional<QString> FindPropertyInfo(const QMetaProperty &prop, const char *key)
{
    // Without a valid property or its declaring class there is no class information to search.
    if (!prop.isValid() || !prop.enclosingMetaObject())
        return std::nullopt;
    return FindClassInfo(*prop.enclosingMetaObject(), key, QString::fromUtf8(prop.name()));
}

std::optional<QString> FindMethodInfo(const QMetaObject &cls, const char *methodName,
                                      const char *key)
{
    if (!methodName)
        return std::nullopt;
    // The most derived declaration of the method decides which class holds its attributes.
    for (int i = cls.methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = cls.method(i);
        // Methods are matched by name only, so overloads are not told apart; the highest index
        // found wins.
        if (method.name() == methodName && method.enclosingMetaObject())
            return FindClassInfo(*method.enclosingMetaObject(), key, QString::fromUtf8(methodName));
    }
    return std::nullopt;
}

bool AttributeTextToBool(const QString &text)
{
    const QString t = text.trimmed();
    // Surrounding blanks are ignored: " TRUE " and "1" both give true.
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0"))
        return false;
    // Any other text, the empty one included, goes to AssertionFailure with the unit path and
    // line.
    AssertionFailure(QStringLiteral("Логический аттрибут со значением \"%1\"").arg(text), UnitPath,
                     __LINE__);
}

} // namespace Attributes

std::optional<TNotSerializeAttribute> TNotSerializeAttribute::Find(const QMetaProperty &prop,
                                                                   bool raiseIfMissing)
{
    // Here an invalid property raises, where FindPropertyInfo only returns none.
    if (!prop.isValid() || !prop.enclosingMetaObject())
        throw EAttributeError::RttiNotPresented();
    // Only the presence of the entry counts; its text is never read.
    if (Attributes::FindPropertyInfo(prop, Key))
        return TNotSerializeAttribute();
    if (raiseIfMissing)
        throw EAttributeError::AttributeByClassNotFound(QString::fromLatin1(Name));
    return std::nullopt;
}
