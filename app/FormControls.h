#pragma once

// Small controls of the wizard window.

#include <QLabel>

// A label (a caption or a picture) that reports the mouse the way the wizard's image
// buttons expect it:
//   press on the left button   MouseDown
//   release                    Click (only when the press was on this control and the
//                              release is inside it), then MouseUp
//   second press of a double   MouseDown, DblClick; its release gives MouseUp only
// so a double click gives one Click and one DblClick.
class TEventLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void Click();
    void DblClick();
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    bool FClicked = false;
    bool FPressSeen = false;
};

// A one-line label of fixed width for a path: a path too long for it loses characters
// in its middle, shown as an ellipsis.
class TPathLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};
