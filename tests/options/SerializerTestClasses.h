#pragma once

// Classes the serializer tests store: one property of every kind, a base class with a
// not-to-serialize mark and a read-only property, attributes on classes, properties and
// methods.

#include "Common.Attributes.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <array>

namespace SerTest {
Q_NAMESPACE

enum class TColor { Red, Green, Blue };
Q_ENUM_NS(TColor)

// A set: the element at position i is the value 1 << i.
enum class TKind { Velta = 0x1, NormBase = 0x2, FormTemplate = 0x4, DocTemplate = 0x8 };
Q_DECLARE_FLAGS(TKinds, TKind)
Q_FLAG_NS(TKinds)

} // namespace SerTest

Q_DECLARE_OPERATORS_FOR_FLAGS(SerTest::TKinds)

// A record.
struct TPoint
{
    Q_GADGET
    Q_PROPERTY(int X MEMBER X)
    Q_PROPERTY(QString Label MEMBER Label)
    Q_PROPERTY(SerTest::TColor Color MEMBER Color)
public:
    int X = 0;
    QString Label;
    SerTest::TColor Color = SerTest::TColor::Red;
    bool operator==(const TPoint &o) const
    {
        return X == o.X && Label == o.Label && Color == o.Color;
    }
};

using TTriple = std::array<int, 3>;
using TPointList = QList<TPoint>;

// A plain (gadget) object stored as a whole.
struct TRegion
{
    Q_GADGET
    Q_CLASSINFO("NotSerialize:Cache", "")
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(int ShortCode MEMBER ShortCode)
    Q_PROPERTY(QString Cache MEMBER Cache)
public:
    QString Name = QStringLiteral("Нет данных");
    int ShortCode = -1;
    QString Cache;
};

class TSampleBase : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("DisplayName", "Основа")
    Q_CLASSINFO("LoginRequired", "true")
    Q_CLASSINFO("NotSerialize:Secret", "")
    Q_PROPERTY(QString Secret MEMBER FSecret)
    Q_PROPERTY(int BaseValue MEMBER FBaseValue)
    Q_PROPERTY(QString Address READ BaseAddress)

public:
    QString FSecret;
    int FBaseValue = 0;
    QString BaseAddress() const { return QStringLiteral("base"); }
};

class TSample : public TSampleBase
{
    Q_OBJECT
    // A mark on a property of the base class does not apply: marks are read from the
    // class that declares the property.
    Q_CLASSINFO("NotSerialize:BaseValue", "")
    Q_CLASSINFO("DisplayName:Name", "Имя")
    Q_CLASSINFO("DisplayName:Run", "Запуск")
    Q_PROPERTY(int Count MEMBER FCount)
    Q_PROPERTY(QString Name MEMBER FName)
    Q_PROPERTY(SerTest::TKinds Kinds READ Kinds WRITE SetKinds)
    Q_PROPERTY(bool Flag MEMBER FFlag)
    Q_PROPERTY(double Ratio MEMBER FRatio)
    Q_PROPERTY(SerTest::TColor Color MEMBER FColor)
    Q_PROPERTY(unsigned short Small MEMBER FSmall)
    Q_PROPERTY(QList<int> Numbers MEMBER FNumbers)
    Q_PROPERTY(QStringList Names MEMBER FNames)
    Q_PROPERTY(TTriple Triple MEMBER FTriple)
    Q_PROPERTY(TPoint Point MEMBER FPoint)
    Q_PROPERTY(TPointList Points MEMBER FPoints)
    Q_PROPERTY(QObject *Other MEMBER FOther)
    Q_PROPERTY(qint64 Big MEMBER FBig)
    Q_PROPERTY(QString Address READ Address WRITE SetAddress)

public:
    int FCount = 0;
    QString FName;
    SerTest::TKinds FKinds = SerTest::TKind::Velta;
    bool FFlag = false;
    double FRatio = 0;
    SerTest::TColor FColor = SerTest::TColor::Red;
    unsigned short FSmall = 0;
    QList<int> FNumbers;
    QStringList FNames;
    TTriple FTriple {};
    TPoint FPoint;
    TPointList FPoints;
    QObject *FOther = nullptr;
    qint64 FBig = 0;
    QString FAddress;
    QStringList SetterCalls;

    SerTest::TKinds Kinds() const { return FKinds; }
    // Like a connection's usages: without Velta the flag goes off.
    void SetKinds(SerTest::TKinds value)
    {
        SetterCalls << QStringLiteral("Kinds");
        FKinds = value;
        if (!value.testFlag(SerTest::TKind::Velta))
            FFlag = false;
    }
    QString Address() const { return FAddress; }
    void SetAddress(const QString &value)
    {
        SetterCalls << QStringLiteral("Address");
        FAddress = value;
    }
    Q_INVOKABLE void Run() { }
};

// Declares no attributes of its own: nothing is inherited from TSampleBase.
class TSampleChild : public TSample
{
    Q_OBJECT
};

// A Boolean class attribute, declared the way a unit of its own would declare it.
class TLoginRequiredAttribute : public TClassInfoAttribute<TLoginRequiredAttribute, bool>
{
public:
    using TClassInfoAttribute::TClassInfoAttribute;
    static constexpr const char *Key = "LoginRequired";
    static constexpr const char *Name = "TLoginRequiredAttribute";
};
