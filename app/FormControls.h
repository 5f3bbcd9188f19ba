#pragma once

// Small controls of the wizard window.

#include <QAbstractScrollArea>
#include <QLabel>
#include <QMenu>
#include <QString>

#include <vector>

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

// The copy log: lines appended at the end, shown without wrapping, with both scroll
// bars. It keeps the text of all lines in one buffer and lays out only the lines on
// screen, so a log of tens of thousands of lines costs little more memory than its
// text and appending a line takes constant time.
//
// Its text can be selected with the mouse (Shift extends the selection), and copied
// so that a failed line can be sent on: Ctrl+C, Ctrl+A and a context menu.
class TStatusLog : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // A place between two characters: a line and the characters before it on that line.
    struct TPosition
    {
        int Line = 0;
        int Column = 0;
        friend bool operator==(const TPosition &, const TPosition &) = default;
        friend auto operator<=>(const TPosition &, const TPosition &) = default;
    };

    explicit TStatusLog(QWidget *parent = nullptr);

    // Appends text as a new line (each line break in it starts one more).
    void append(const QString &text);
    void clear();
    int LineCount() const { return int(FStarts.size()); }
    QString Line(int index) const;
    // The lines joined with "\n".
    QString toPlainText() const;

    bool HasSelection() const { return FAnchor != FCursor; }
    // The selected text, lines joined with "\n".
    QString SelectedText() const;
    void SelectAll();
    void ClearSelection();
    // Selects from anchor to cursor (either may come first; both are clamped to the text).
    void SetSelection(TPosition anchor, TPosition cursor);
    // Puts the selected text on the clipboard; nothing without a selection.
    void Copy();
    // The place under a point of the viewport.
    TPosition PositionAt(QPoint point) const;
    // The context menu: "Копировать" (only with a selection) and "Выделить все".
    QMenu *CreateContextMenu(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void AppendLine(QStringView line);
    void UpdateScrollBars();
    int LineHeight() const;
    int LineLength(int index) const;
    TPosition Clamped(TPosition position) const;

    TPosition FAnchor; // where the selection started
    TPosition FCursor; // where it ends (the mouse)
    bool FSelecting = false;

    QString FText; // all lines, one after another
    std::vector<qsizetype> FStarts; // where each line begins in FText
    int FWidestLine = 0; // in pixels
    bool FWidthsKnown = true; // false: lines were added since the widest was measured
    int FMeasured = 0; // lines measured so far
};
