#include "FormControls.h"

#include <QMouseEvent>
#include <QPainter>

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
