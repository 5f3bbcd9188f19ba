// The copy log: lines in order, line breaks inside an appended text, the scroll ranges
// covering every line and the widest one; file names shown as plain text there and in
// the label of the file being copied; selecting and copying its text.

#include "FormControls.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <memory>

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

namespace {

// A log on screen, holding lines.
struct TShownLog
{
    TStatusLog log;
    explicit TShownLog(const QStringList &lines)
    {
        log.resize(468, 254);
        for (const QString &line : lines)
            log.append(line);
        log.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&log));
    }
    // The point of the viewport just left of column `column` of visible row `row`.
    QPoint At(int row, int column) const
    {
        const QString text = log.Line(log.verticalScrollBar()->value() + row);
        return QPoint(4 + log.fontMetrics().horizontalAdvance(text.left(column)) - 1,
                      2 + row * log.fontMetrics().lineSpacing() + 2);
    }
};

} // namespace

TEST(StatusLog, MouseSelectionAndTheKeysCopyTheText)
{
    TShownLog shown({QStringLiteral("Файл \"a.txt\" обновлен."),
                     QStringLiteral("Ошибка обновления файла: \"b.txt\""),
                     QStringLiteral("Все файлы обновлены.")});
    TStatusLog &log = shown.log;
    QWidget *viewport = log.viewport();
    QGuiApplication::clipboard()->clear();

    // A drag from the start of "Ошибка" to the end of the second line.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, shown.At(1, 0));
    QTest::mouseMove(viewport, shown.At(1, int(log.Line(1).size())));
    QMouseEvent move(QEvent::MouseMove, shown.At(1, int(log.Line(1).size())) + QPoint(3, 0),
                     viewport->mapToGlobal(QPoint()), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier,
                        shown.At(1, int(log.Line(1).size())) + QPoint(3, 0));
    EXPECT_EQ(log.SelectedText(), QStringLiteral("Ошибка обновления файла: \"b.txt\""));

    log.setFocus();
    QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Ошибка обновления файла: \"b.txt\""));

    // Shift and a click extend the selection over a line break.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, shown.At(2, 3));
    EXPECT_EQ(log.SelectedText(), QStringLiteral("Ошибка обновления файла: \"b.txt\"\nВсе"));

    QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(log.SelectedText(), log.toPlainText());
    // The selection shows.
    const QImage selected = log.viewport()->grab().toImage();
    log.ClearSelection();
    EXPECT_FALSE(log.HasSelection());
    EXPECT_NE(log.viewport()->grab().toImage(), selected);
    // Copying nothing leaves the clipboard alone.
    QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Ошибка обновления файла: \"b.txt\""));
}

TEST(StatusLog, ContextMenuCopiesAndSelectsAll)
{
    TShownLog shown({QStringLiteral("one"), QStringLiteral("two")});
    TStatusLog &log = shown.log;
    std::unique_ptr<QMenu> menu(log.CreateContextMenu(nullptr));
    QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Копировать"));
    EXPECT_FALSE(actions[0]->isEnabled()); // nothing selected yet
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Выделить все"));
    actions[1]->trigger();
    EXPECT_EQ(log.SelectedText(), QStringLiteral("one\ntwo"));

    menu.reset(log.CreateContextMenu(nullptr));
    actions = menu->actions();
    ASSERT_TRUE(actions[0]->isEnabled());
    QGuiApplication::clipboard()->clear();
    actions[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("one\ntwo"));

    // The menu opens on a right click.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            log.viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(log.viewport(), &event);
    QMenu *shownMenu = log.findChild<QMenu *>();
    ASSERT_NE(shownMenu, nullptr);
    EXPECT_TRUE(shownMenu->isVisible());
    shownMenu->close();
}

TEST(StatusLog, AHundredThousandLinesSelectAndCopyWhole)
{
    TStatusLog log;
    log.resize(468, 254);
    for (int i = 0; i < 100000; ++i)
        log.append(QStringLiteral("Файл \"папка/%1.txt\" обновлен.").arg(i));
    log.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));
    log.verticalScrollBar()->setValue(50000);
    const TStatusLog::TPosition start = log.PositionAt(QPoint(1, 3));
    EXPECT_EQ(start.Line, 50000);
    EXPECT_EQ(start.Column, 0);
    log.SelectAll();
    const QString text = log.SelectedText();
    EXPECT_EQ(text.count(u'\n'), 99999);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\"папка/99999.txt\" обновлен.")));
    EXPECT_EQ(text, log.toPlainText());
    log.repaint();
    // Out-of-range positions are clamped, never read past the text.
    log.SetSelection({-5, -5}, {200000, 999});
    EXPECT_EQ(log.SelectedText(), text);
}
