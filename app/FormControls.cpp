#include "FormControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

void TEventLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        FClicked = true;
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
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// TStatusLog

TStatusLog::TStatusLog(QWidget *parent) : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    UpdateScrollBars();
}

void TStatusLog::append(const QString &text)
{
    qsizetype start = 0;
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
    FStarts.push_back(FText.size());
    FText.append(line);
    FWidthsKnown = false;
}

void TStatusLog::clear()
{
    FText.clear();
    FText.squeeze();
    FStarts.clear();
    FStarts.shrink_to_fit();
    FWidestLine = 0;
    FMeasured = 0;
    FWidthsKnown = true;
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

int TStatusLog::LineHeight() const
{
    return fontMetrics().lineSpacing();
}

void TStatusLog::UpdateScrollBars()
{
    const int height = LineHeight();
    const int visible = qMax(1, viewport()->height() / qMax(1, height));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, qMax(0, LineCount() - visible));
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
    const int rows = viewport()->height() / qMax(1, height) + 1;
    for (int row = 0; row < rows && first + row < LineCount(); ++row)
        painter.drawText(x, 2 + row * height + ascent, Line(first + row));
}

void TStatusLog::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TStatusLog::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        FMeasured = 0;
        FWidestLine = 0;
        FWidthsKnown = false;
        UpdateScrollBars();
    }
}

void TStatusLog::scrollContentsBy(int, int)
{
    viewport()->update();
}
