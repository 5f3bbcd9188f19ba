// The copy log: lines in order, line breaks inside an appended text, the scroll ranges
// covering every line and the widest one.

#include "FormControls.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

TEST(StatusLog, KeepsEveryLineAndScrollsOverAll)
{
    TStatusLog log;
    log.resize(468, 254);
    log.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));
    EXPECT_EQ(log.toPlainText(), QString());
    EXPECT_EQ(log.verticalScrollBar()->maximum(), 0);

    log.append(QStringLiteral("Создана директория \"/opt/a/\""));
    log.append(QStringLiteral("two\nlines"));
    log.append(QString());
    EXPECT_EQ(log.LineCount(), 4);
    EXPECT_EQ(log.toPlainText(), QStringLiteral("Создана директория \"/opt/a/\"\ntwo\nlines\n"));
    EXPECT_EQ(log.Line(1), QStringLiteral("two"));
    EXPECT_EQ(log.Line(3), QString());
    EXPECT_EQ(log.Line(4), QString());

    const QString wide(400, u'Ж');
    for (int i = 0; i < 20000; ++i)
        log.append(i == 12345 ? wide : QStringLiteral("Файл \"%1.txt\" добавлен.").arg(i));
    EXPECT_EQ(log.LineCount(), 20004);
    EXPECT_EQ(log.Line(12349), wide);
    // The last line can be scrolled to; after a paint the widest line fits the range.
    QScrollBar *v = log.verticalScrollBar();
    v->setValue(v->maximum());
    EXPECT_GT(v->maximum(), 19000);
    EXPECT_LT(v->maximum(), 20004);
    log.repaint();
    EXPECT_GE(log.horizontalScrollBar()->maximum() + log.viewport()->width(),
              log.fontMetrics().horizontalAdvance(wide));

    log.clear();
    EXPECT_EQ(log.LineCount(), 0);
    EXPECT_EQ(v->maximum(), 0);
}
