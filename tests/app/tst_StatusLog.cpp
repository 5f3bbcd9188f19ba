// The copy log: lines in order, line breaks inside an appended text, the scroll ranges
// covering every line and the widest one; file names shown as plain text there and in
// the label of the file being copied.

#include "FormControls.h"

#include <QImage>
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

// A file name is shown as it is: markup or an entity in it is text, never formatting.
// (Rendered as rich text, "&lt;" would look like "<" and an empty "<b></b>" like nothing.)
TEST(StatusLog, MarkupInAFileNameIsShownLiterally)
{
    const auto render = [](QWidget &widget) {
        widget.resize(400, 60);
        return widget.grab().toImage();
    };
    const auto logImage = [&](const QString &line) {
        TStatusLog log;
        log.append(line);
        return render(log);
    };
    const auto labelImage = [&](const QString &text) {
        TPathLabel label;
        label.setText(text);
        return render(label);
    };
    const QList<std::pair<QString, QString>> cases {
        {QStringLiteral("Файл \"&lt;a&gt;.txt\" добавлен."),
         QStringLiteral("Файл \"<a>.txt\" добавлен.")},
        {QStringLiteral("Файл \"<b></b>x.txt\" добавлен."),
         QStringLiteral("Файл \"x.txt\" добавлен.")},
    };
    for (const auto &[marked, plain] : cases) {
        SCOPED_TRACE(marked.toStdString());
        EXPECT_NE(logImage(marked), logImage(plain));
        EXPECT_NE(labelImage(marked), labelImage(plain));
        TStatusLog log;
        log.append(marked);
        EXPECT_EQ(log.Line(0), marked);
    }
}
