// Class and property attributes and the enumeration-name lister.
#include "Common.Attributes.h"
#include "Common.RTTIPropList.h"
#include "SerializerTestClasses.h"

#include <gtest/gtest.h>

namespace {
// An unknown name gives index -1, for which QMetaObject::property returns an invalid QMetaProperty
// instead of throwing.
QMetaProperty Property(const QMetaObject &mo, const char *name)
{
    return mo.property(mo.indexOfProperty(name));
}

// Copies the list's strings in order and, when tags is given, also collects the integer kept in
// each item's object slot, so one call checks both the names and the values stored beside them.
QStringList Names(const TStringList &list, QList<int> *tags = nullptr)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i) {
        names << list[i];
        if (tags)
            tags->append(static_cast<int>(list.IntObject(i)));
    }
    return names;
}
} // namespace

TEST(Attributes, ClassAttributesAreReadFromTheClassItselfOnly)
{
    EXPECT_EQ(TDisplayName::GetValue(TSampleBase::staticMetaObject), QStringLiteral("Основа"));
    // TSample has no display name of its own, so the given default comes back; the overload
    // without a default throws instead.
    EXPECT_EQ(TDisplayName::GetValue(TSample::staticMetaObject, QStringLiteral("нет")),
              QStringLiteral("нет"));
    // The base is marked as needing a login, but TSampleChild reads the default false, because
    // class marks are looked up on the class itself only.
    EXPECT_TRUE(TLoginRequiredAttribute::GetValue(TSampleBase::staticMetaObject, false));
    EXPECT_FALSE(TLoginRequiredAttribute::GetValue(TSampleChild::staticMetaObject, false));
    // Find reports a missing attribute through an empty optional rather than an exception.
    EXPECT_FALSE(TDisplayName::Find(TSampleChild::staticMetaObject).has_value());
    try {
        TDisplayName::GetValue(TSample::staticMetaObject);
        FAIL() << "no exception";
    } catch (const EAttributeError &e) {
        // The message is the common prefix followed by the attribute type's name in quotes.
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Чтение аттрибутов: Аттрибут класса \"TDisplayName\" не найден"));
    }
}

TEST(Attributes, PropertyAndMethodAttributes)
{
    EXPECT_EQ(TDisplayName::GetPropertyValue(TSample::staticMetaObject, "Name", QString()),
              QStringLiteral("Имя"));
    // Inherited property: read from the class that declares it (which has none).
    EXPECT_EQ(TDisplayName::GetPropertyValue(TSampleChild::staticMetaObject, "Name", QString()),
              QStringLiteral("Имя"));
    // Count has no display name and NoSuch is no property at all; both give the caller's default
    // rather than an error.
    EXPECT_EQ(
        TDisplayName::GetPropertyValue(TSample::staticMetaObject, "Count", QStringLiteral("d")),
        QStringLiteral("d"));
    EXPECT_EQ(
        TDisplayName::GetPropertyValue(TSample::staticMetaObject, "NoSuch", QStringLiteral("d")),
        QStringLiteral("d"));

    TSampleChild child;
    // Method attributes are found by method name on the object's class; an unknown method or a
    // null object gives the default.
    EXPECT_EQ(TDisplayName::GetValue(&child, "Run", QString()), QStringLiteral("Запуск"));
    EXPECT_EQ(TDisplayName::GetValue(&child, "NoSuch", QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(TDisplayName::GetValue(static_cast<QObject *>(nullptr), "Run", QStringLiteral("d")),
              QStringLiteral("d"));

    // ValueOrDefault takes an attribute pointer: null gives the default, anything else its own
    // value.
    EXPECT_EQ(TDisplayName::ValueOrDefault(nullptr, QStringLiteral("d")), QStringLiteral("d"));
    TDisplayName named(QStringLiteral("v"));
    EXPECT_EQ(TDisplayName::ValueOrDefault(&named, QStringLiteral("d")), QStringLiteral("v"));
}

TEST(Attributes, NotSerializeLookup)
{
    const QMetaObject &mo = TSample::staticMetaObject;
    EXPECT_TRUE(TNotSerializeAttribute::Find(Property(mo, "Secret"), false).has_value());
    // BaseValue has no mark from this lookup; the serializer's selection test relies on the same
    // rule when it keeps BaseValue.
    EXPECT_FALSE(TNotSerializeAttribute::Find(Property(mo, "BaseValue"), false).has_value());
    try {
        // With the second argument true, a missing mark raises the not-found error instead of
        // returning an empty optional.
        TNotSerializeAttribute::Find(Property(mo, "Count"), true);
        FAIL() << "no exception";
    } catch (const EAttributeError &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral(
                      "Чтение аттрибутов: Аттрибут класса \"TNotSerializeAttribute\" не найден"));
    }
    try {
        // A default-constructed QMetaProperty is invalid; the lookup rejects it with its own
        // message even though absence is allowed here.
        TNotSerializeAttribute::Find(QMetaProperty(), false);
        FAIL() << "no exception";
    } catch (const EAttributeError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Чтение аттрибутов: Отсутствует RTTI"));
    }
}

TEST(Attributes, ErrorMessagesAlwaysCarryThePrefixOnce)
{
    EXPECT_EQ(EAttributeError(QStringLiteral("x")).Message(),
              QStringLiteral("Чтение аттрибутов: x"));
    // The prefix is added only when the text does not already start with it, so wrapping a message
    // again does not double it.
    EXPECT_EQ(EAttributeError(QStringLiteral("Чтение аттрибутов: x")).Message(),
              QStringLiteral("Чтение аттрибутов: x"));
    EXPECT_EQ(
        EAttributeError::PropWithAttrNotFound(QStringLiteral("TSample"),
                                              QStringLiteral("TDisplayName"))
            .Message(),
        QStringLiteral("Чтение аттрибутов: Не удалось найти свойство экземпляра класса TSample, "
                       "помеченное аттрибутом TDisplayName"));
}

TEST(EnumNames, EnumerationsSetsAndBoolean)
{
    const QMetaObject &mo = TSample::staticMetaObject;
    TStringList colors;
    // For an enumeration property each item's object slot holds the enumerator's value, here 0, 1
    // and 2 in declaration order.
    GetEnumNameList(Property(mo, "Color"), colors);
    QList<int> tags;
    EXPECT_EQ(Names(colors, &tags), QStringList({"Red", "Green", "Blue"}));
    EXPECT_EQ(tags, QList<int>({0, 1, 2}));

    TStringList kinds;
    tags.clear();
    // Given the metatype of a flags set, the lister lists the set's element enumeration; the tags
    // come out as 0 to 3.
    GetEnumNameList(QMetaType::fromType<SerTest::TKinds>(),
                    kinds); // a set: its element enumeration
    EXPECT_EQ(Names(kinds, &tags),
              QStringList({"Velta", "NormBase", "FormTemplate", "DocTemplate"}));
    EXPECT_EQ(tags, QList<int>({0, 1, 2, 3}));

    TStringList booleans;
    // A bool property lists "False" first, then "True".
    GetEnumNameList(Property(mo, "Flag"), booleans);
    EXPECT_EQ(Names(booleans), QStringList({"False", "True"}));

    TStringList none;
    try {
        // A plain integer property is no enumeration, so the lister fails an assertion whose
        // message names its own source unit.
        GetEnumNameList(Property(mo, "Count"), none);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed &e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Assertion failure (lib\\Common\\Common.RTTIPropList, line ")));
    }
}
