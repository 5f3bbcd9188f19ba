// Optional values and the checked integer-to-enumeration conversion.

#include "Common.Nullable.h"

#include <QString>

#include <gtest/gtest.h>

TEST(Nullable, PresentAndAbsentValues)
{
    // Default construction and construction from Null both give an absent value. ValueOrDefault
    // then returns its argument, or the type's default (0, an empty QString) when called without
    // one.
    const TNullable<int> absent;
    const TNullable<int> null(Null);
    const TNullable<int> zero = 0;
    const TNullable<QString> text = QStringLiteral("x");

    EXPECT_TRUE(absent.IsNull());
    EXPECT_TRUE(null.IsNull());
    EXPECT_FALSE(null.HasValue());
    EXPECT_TRUE(zero.HasValue());
    EXPECT_EQ(null.ValueOrDefault(5), 5);
    EXPECT_EQ(null.ValueOrDefault(), 0);
    EXPECT_EQ(zero.ValueOrDefault(5), 0);
    EXPECT_EQ(text.ValueOrDefault(), QStringLiteral("x"));
    EXPECT_TRUE(TNullable<QString>(Null).ValueOrDefault().isEmpty());

    // An absent value equals no value, not even the type's zero.
    EXPECT_TRUE(zero == 0);
    EXPECT_FALSE(null == 0);
    EXPECT_TRUE(null != 0);
    EXPECT_TRUE(zero != 1);
    EXPECT_TRUE(text == QStringLiteral("x"));
}

TEST(Nullable, FromIntegerKeepsToTheEnumerationsRange)
{
    // Qt::DayOfWeek runs from Monday (1) to Sunday (7).
    const struct
    {
        int value;
        bool present;
    } cases[] = {{1, true}, {4, true}, {7, true}, {0, false}, {8, false}, {-1, false}};
    for (const auto &c : cases) {
        // FromInteger checks the integer against the enumeration's range and yields an absent
        // value outside it, here for 0, 8 and -1.
        const TNullable<Qt::DayOfWeek> day = TEnum::FromInteger<Qt::DayOfWeek>(c.value);
        EXPECT_EQ(day.HasValue(), c.present) << c.value;
        if (c.present) {
            EXPECT_TRUE(day == static_cast<Qt::DayOfWeek>(c.value)) << c.value;
        }
    }
}
