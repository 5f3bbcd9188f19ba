/*
 * Holds the wizard's custom widgets. TEventLabel turns raw mouse events into press, release, click
 * and double-click signals. TPathLabel paints its text on one line, elided in the middle to fit
 * its width. TStatusLog is a read-only scrollable log: append splits text into lines kept in one
 * buffer with a table of line starts, and paintEvent draws only the visible rows and measures new
 * lines lazily. Its mouse, keyboard and context-menu handlers keep an anchor and cursor selection
 * that can be copied to the clipboard.
 */
#include "FormControls.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

void TEventLabel::mousePressEvent(QMouseEvent *event)
{
    // Only a left press arms a click; the release decides whether it becomes one.
    if (event->button() == Qt::LeftButton)
        FClicked = true;
    // Marks that a press came just before, so a double-click event that follows does not emit a
    // second MouseDown.
    FPressSeen = true;
    const QPoint pos = event->position().toPoint();
    emit MouseDown(event->button(), event->modifiers(), pos.x(), pos.y());
    event->accept();
}

void TEventLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Some platforms deliver the second press of a double click as a press followed
    // by this event, others as this event alone; either way it is one MouseDown and
    // one DblClick, and the release that follows is no click.
    if (!FPressSeen) {
        const QPoint pos = event->position().toPoint();
        emit MouseDown(event->button(), event->modifiers(), pos.x(), pos.y());
    }
    FPressSeen = false;
    if (event->button() == Qt::LeftButton) {
        FClicked = false;
        emit DblClick();
    }
    event->accept();
}

void TEventLabel::mouseReleaseEvent(QMouseEvent *event)
{
    FPressSeen = false;
    const QPoint pos = event->position().toPoint();
    // A click needs both the left press and the release on the label. Releasing outside the
    // rectangle, after dragging off, drops the click, and FClicked is reset either way.
    if (event->button() == Qt::LeftButton && FClicked) {
        FClicked = false;
        if (rect().contains(pos))
            emit Click();
    }
    emit MouseUp(event->button(), event->modifiers(), pos.x(), pos.y());
    event->accept();
}

void TPathLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    // ElideMiddle keeps both the beginning and the end of a long text visible, fitted to the width
    // inside the margins.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// TStatusLog

TStatusLog::TStatusLog(QWidget *parent) : QAbstractScrollArea(parent)
{
    // Both bars are always shown, so the viewport's size does not change as the content grows.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Focus by a click only: the log takes no part in the window's keyboard order.
    setFocusPolicy(Qt::ClickFocus);
    UpdateScrollBars();
}

void TStatusLog::append(const QString &text)
{
    qsizetype start = 0;
    // Each '\n' ends a line, and the text after the last break, even when empty, becomes one more
    // line. So "a\nb" adds two lines, and "a\n" adds "a" and an empty line.
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            AppendLine(QStringView(text).mid(start));
            break;
        }
        AppendLine(QStringView(text).mid(start, end - start));
        start = end + 1;
    }
    UpdateScrollBars();
    viewport()->update();
}

void TStatusLog::AppendLine(QStringView line)
{
    // FStarts[i] is the offset of line i in FText. The lines are stored without their breaks, so a
    // line ends where the next one starts, or at the end of the buffer.
    FStarts.push_back(FText.size());
    FText.append(line);
    // The new line's width is measured later by paintEvent, which continues from FMeasured.
    FWidthsKnown = false;
}

void TStatusLog::clear()
{
    FText.clear();
    // squeeze and shrink_to_fit hand back the memory of a long log instead of only emptying it.
    FText.squeeze();
    FStarts.clear();
    FStarts.shrink_to_fit();
    FWidestLine = 0;
    FMeasured = 0;
    // Nothing is left to measure, so the widths count as known.
    FWidthsKnown = true;
    FAnchor = FCursor = TPosition();
    FSelecting = false;
    UpdateScrollBars();
    viewport()->update();
}

QString TStatusLog::Line(int index) const
{
    if (index < 0 || index >= LineCount())
        return QString();
    const qsizetype start = FStarts[size_t(index)];
    const qsizetype end = index + 1 < LineCount() ? FStarts[size_t(index) + 1] : FText.size();
    return FText.mid(start, end - start);
}

QString TStatusLog::toPlainText() const
{
    QString text;
    text.reserve(FText.size() + LineCount());
    for (int i = 0; i < LineCount(); ++i) {
        if (i > 0)
            text += u'\n';
        text += Line(i);
    }
    return text;
}

int TStatusLog::LineLength(int index) const
{
    if (index < 0 || index >= LineCount())
        return 0;
    const qsizetype end = index + 1 < LineCount() ? FStarts[size_t(index) + 1] : FText.size();
    return int(end - FStarts[size_t(index)]);
}

TStatusLog::TPosition TStatusLog::Clamped(TPosition position) const
{
    if (LineCount() == 0)
        return TPosition();
    position.Line = std::clamp(position.Line, 0, LineCount() - 1);
    position.Column = std::clamp(position.Column, 0, LineLength(position.Line));
    return position;
}

QString TStatusLog::SelectedText() const
{
    // After a backward drag the anchor lies after the cursor; min and max put the two ends in
    // order using TPosition's comparison.
    const TPosition from = std::min(FAnchor, FCursor);
    const TPosition to = std::max(FAnchor, FCursor);
    if (from == to)
        return QString();
    // Example: lines "ab" and "cde" start at 0 and 2. A selection from {0,1} to {1,2} gives start
    // 1 and end 4, and the loop builds "b", then "\n", then "cd".
    const qsizetype start = FStarts[size_t(from.Line)] + from.Column;
    const qsizetype end = FStarts[size_t(to.Line)] + to.Column;
    // One buffer holds the lines without their breaks: they go back in between.
    QString text;
    text.reserve(end - start + (to.Line - from.Line));
    for (int line = from.Line; line <= to.Line; ++line) {
        const qsizetype a = line == from.Line ? start : FStarts[size_t(line)];
        const qsizetype b = line == to.Line ? end : FStarts[size_t(line)] + LineLength(line);
        if (line > from.Line)
            text += u'\n';
        text += QStringView(FText).mid(a, b - a);
    }
    return text;
}

void TStatusLog::SelectAll()
{
    if (LineCount() == 0)
        return;
    // The selection ends after the last character of the last line.
    SetSelection(TPosition(), TPosition {LineCount() - 1, LineLength(LineCount() - 1)});
}

void TStatusLog::ClearSelection()
{
    // Collapses the selection onto the cursor, so a later Shift+click extends from that point.
    SetSelection(FCursor, FCursor);
}

void TStatusLog::SetSelection(TPosition anchor, TPosition cursor)
{
    // Clamping keeps both ends inside the current text, which SelectedText and paintEvent then
    // index without further checks.
    FAnchor = Clamped(anchor);
    FCursor = Clamped(cursor);
    viewport()->update();
}

void TStatusLog::Copy()
{
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

TStatusLog::TPosition TStatusLog::PositionAt(QPoint point) const
{
    if (LineCount() == 0)
        return TPosition();
    const int height = qMax(1, LineHeight());
    // The 2 here and the 4 below are the top and left margins at which paintEvent draws the text.
    const int offset = point.y() - 2;
    // A point above the first row gives row -1, which is the line above the first visible one, or
    // position {0,0} at the top of the log. Integer division alone would put such points on the
    // first visible row.
    const int row = offset < 0 ? -1 : offset / height;
    const int line = std::clamp(verticalScrollBar()->value() + row, 0, LineCount() - 1);
    if (verticalScrollBar()->value() + row < 0)
        return TPosition {0, 0};
    if (verticalScrollBar()->value() + row >= LineCount())
        return TPosition {line, LineLength(line)};
    // The column whose left edge is nearest to x: a binary search over the widths of
    // the line's beginnings.
    const QString text = Line(line);
    const QFontMetrics metrics = fontMetrics();
    const int x = point.x() - (4 - horizontalScrollBar()->value());
    int low = 0;
    int high = int(text.size());
    while (low < high) {
        // Rounding mid up keeps the loop from stalling when high is low + 1. low ends as the
        // longest prefix whose width is at most x.
        const int mid = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(mid)) <= x)
            low = mid;
        else
            high = mid - 1;
    }
    if (low < text.size()) {
        const int left = metrics.horizontalAdvance(text.left(low));
        const int right = metrics.horizontalAdvance(text.left(low + 1));
        // The next boundary is taken when x is nearer to it. For example, with left 30, right 40
        // and x 36, 6 > 4, so low moves to low + 1.
        if (x - left > right - x)
            ++low;
    }
    return TPosition {line, low};
}

QMenu *TStatusLog::CreateContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *copy = menu->addAction(QStringLiteral("Копировать"), this, &TStatusLog::Copy);
    copy->setShortcut(QKeySequence::Copy);
    // The menu is built anew each time it is shown, so its enabled states match the selection at
    // that moment.
    copy->setEnabled(HasSelection());
    QAction *all = menu->addAction(QStringLiteral("Выделить все"), this, &TStatusLog::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(LineCount() > 0);
    return menu;
}

void TStatusLog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const TPosition position = PositionAt(event->position().toPoint());
    // With Shift held, the old anchor stays and the selection extends to the new point; otherwise
    // the anchor and the cursor both start at the press.
    SetSelection(event->modifiers() & Qt::ShiftModifier ? FAnchor : position, position);
    FSelecting = true;
    event->accept();
}

void TStatusLog::mouseMoveEvent(QMouseEvent *event)
{
    // Moves made while no selection drag is in progress go to the base class.
    if (!FSelecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // Dragging past the top or the bottom scrolls the log on.
    const QPoint point = event->position().toPoint();
    QScrollBar *bar = verticalScrollBar();
    // Scrolls one line for each move event beyond the edge, so scrolling goes only as fast as move
    // events arrive.
    if (point.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (point.y() > viewport()->height())
        bar->setValue(bar->value() + 1);
    SetSelection(FAnchor, PositionAt(point));
    event->accept();
}

void TStatusLog::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && FSelecting) {
        FSelecting = false;
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TStatusLog::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        Copy();
        event->accept();
    } else if (event == QKeySequence::SelectAll) {
        SelectAll();
        event->accept();
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TStatusLog::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = CreateContextMenu(this);
    // popup returns at once, so the menu cannot be deleted here; WA_DeleteOnClose frees it once it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

int TStatusLog::LineHeight() const
{
    return fontMetrics().lineSpacing();
}

void TStatusLog::UpdateScrollBars()
{
    const int height = LineHeight();
    // visible is the number of whole rows that fit, at least 1. The range stops when the last line
    // reaches the bottom: for example, 100 lines with 20 visible give a range of 0 to 80.
    const int visible = qMax(1, viewport()->height() / qMax(1, height));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, qMax(0, LineCount() - visible));
    // The margin adds 8 pixels of text margin plus the frame on both sides, so the widest line can
    // be scrolled fully into view.
    const int margin = 2 * frameWidth() + 8;
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(qMax(1, fontMetrics().averageCharWidth()));
    horizontalScrollBar()->setRange(0, qMax(0, FWidestLine + margin - viewport()->width()));
}

void TStatusLog::paintEvent(QPaintEvent *)
{
    // The lines added since the last paint are measured now, not on every append:
    // lines arrive far faster than anyone can look at them.
    if (!FWidthsKnown) {
        const QFontMetrics metrics = fontMetrics();
        // FMeasured carries over between paints, so each line is measured only once until a font
        // change resets the count.
        for (; FMeasured < LineCount(); ++FMeasured)
            FWidestLine = qMax(FWidestLine, metrics.horizontalAdvance(Line(FMeasured)));
        FWidthsKnown = true;
        UpdateScrollBars();
    }
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int height = LineHeight();
    const int ascent = fontMetrics().ascent();
    const int first = verticalScrollBar()->value();
    const int x = 4 - horizontalScrollBar()->value();
    // One more row is drawn than fits whole, so a partly visible last row is painted too.
    const int rows = viewport()->height() / qMax(1, height) + 1;
    const TPosition from = std::min(FAnchor, FCursor);
    const TPosition to = std::max(FAnchor, FCursor);
    const QFontMetrics metrics = fontMetrics();
    for (int row = 0; row < rows && first + row < LineCount(); ++row) {
        const int line = first + row;
        const QString text = Line(line);
        const int top = 2 + row * height;
        // The whole line is drawn first. Any selected part then gets the band filled and the line
        // drawn again, clipped to the band, in the highlighted colour.
        painter.drawText(x, top + ascent, text);
        if (from == to || line < from.Line || line > to.Line)
            continue;
        // The selected part of the line, painted over in the selection's colours; a
        // selected line break shows as a little room after the line.
        const int c0 = line == from.Line ? from.Column : 0;
        const int c1 = line == to.Line ? to.Column : int(text.size());
        const int left = x + metrics.horizontalAdvance(text.left(c0));
        int right = x + metrics.horizontalAdvance(text.left(c1));
        // Example: a selection from column 3 of a 3-character line into the next line gives c0 =
        // c1 = 3, so only this added width makes the band visible.
        if (line != to.Line)
            right += metrics.averageCharWidth();
        // This happens on the last selected line when the selection ends at column 0.
        if (right <= left)
            continue;
        const QRect band(left, top, right - left, height);
        painter.fillRect(band, palette().brush(QPalette::Highlight));
        painter.save();
        painter.setClipRect(band);
        painter.setPen(palette().color(QPalette::HighlightedText));
        painter.drawText(x, top + ascent, text);
        painter.restore();
    }
}

void TStatusLog::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TStatusLog::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // A new font changes every line's width and the line height, so all lines are measured again
    // at the next paint.
    if (event->type() == QEvent::FontChange) {
        FMeasured = 0;
        FWidestLine = 0;
        FWidthsKnown = false;
        UpdateScrollBars();
    }
}

void TStatusLog::scrollContentsBy(int, int)
{
    // The contents are painted from the scroll bars' values, so scrolling needs only a repaint,
    // not a move of the viewport's pixels.
    viewport()->update();
}
