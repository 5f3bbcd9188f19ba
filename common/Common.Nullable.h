#pragma once

// An optional value that compares with plain values, and the checked conversion of an
// integer into an enumeration that yields one.

#include <QMetaEnum>

#include <type_traits>

// The marker of an absent value: TNullable<T>(Null).
struct TNullMarker
{
    explicit constexpr TNullMarker(int) { }
};
inline constexpr TNullMarker Null {0};

template<typename T> class TNullable
{
public:
    // Absent.
    constexpr TNullable() = default;
    constexpr TNullable(TNullMarker) { }
    // Present; a plain value converts implicitly.
    constexpr TNullable(const T &value) : FValue(value), FHasValue(true) { }

    constexpr bool IsNull() const { return !FHasValue; }
    constexpr bool HasValue() const { return FHasValue; }
    constexpr T ValueOrDefault(const T &defaultValue) const
    {
        return FHasValue ? FValue : defaultValue;
    }
    // The type's zero value when absent.
    constexpr T ValueOrDefault() const { return FHasValue ? FValue : T {}; }

    // An absent value equals no plain value.
    friend constexpr bool operator==(const TNullable &a, const T &b)
    {
        return a.FHasValue && a.FValue == b;
    }
    friend constexpr bool operator!=(const TNullable &a, const T &b) { return !(a == b); }

private:
    T FValue {};
    bool FHasValue = false;
};

class TEnum
{
public:
    TEnum() = delete;

    // The enumerator with ordinal value when value lies between the smallest and the
    // largest enumerator of T (a Q_ENUM), absent otherwise.
    template<typename T> static TNullable<T> FromInteger(int value)
    {
        static_assert(std::is_enum_v<T>, "TEnum::FromInteger needs an enumeration");
        const QMetaEnum meta = QMetaEnum::fromType<T>();
        if (meta.keyCount() == 0)
            return Null;
        int low = meta.value(0);
        int high = low;
        for (int i = 1; i < meta.keyCount(); ++i) {
            low = qMin(low, meta.value(i));
            high = qMax(high, meta.value(i));
        }
        if (value < low || value > high)
            return Null;
        return static_cast<T>(value);
    }
};
