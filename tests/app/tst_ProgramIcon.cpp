// The window's icon: the emblem drawn at every size of the icon theme, the same pictures
// the install rules put into hicolor, so the task bar never scales a small one up.

#include "ProgramIcon.h"

#include <QImage>

#include <gtest/gtest.h>

TEST(ProgramIcon, HoldsEveryThemeSizeAsDrawn)
{
    const QIcon icon = ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    QList<QSize> expected;
    for (const int size : ProgramIconSizes)
        expected << QSize(size, size);
    EXPECT_EQ(icon.availableSizes(), expected);
    for (const int size : ProgramIconSizes) {
        const QImage drawn(QStringLiteral(QX_SOURCE_DIR "/app/artwork/icon-%1.png").arg(size));
        ASSERT_FALSE(drawn.isNull()) << size;
        EXPECT_EQ(icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32),
                  drawn.convertToFormat(QImage::Format_ARGB32))
            << size;
    }
}
