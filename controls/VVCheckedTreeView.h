#pragma once

// A tree view with a check box in front of every node.
//
// The check state of a node is its "state image", kept with the node itself (never in a
// separate list of checked nodes): 1 unchecked, 2 checked, 0 no box. While the check
// boxes are switched on the state is also mirrored to the item's Qt::CheckStateRole so
// the style draws the box and the keyboard (Space) can toggle it the native way; with
// the boxes switched off the mirror is removed and the state images stay untouched.
//
// A left click on a check box does not reach the usual item handling: the node is not
// selected, and instead of toggling by itself the tree asks OnCheck what to do.

#include <QIcon>
#include <QList>
#include <QTreeWidget>

#include <functional>
#include <vector>

class QStyledItemDelegate;
class TVVCheckedTreeView;

// Called before a click on a check box changes anything. NewState is the state the node
// is about to get, ApplyForSubNodes whether every descendant gets it too; the handler
// may change either.
using TOnCheckEvent = std::function<void(TVVCheckedTreeView *Sender, QTreeWidgetItem *ANode,
                                         bool &NewState, bool &ApplyForSubNodes)>;

// Icons addressed by index, as the tree's nodes refer to them.
class TVVImageList
{
public:
    int Count() const { return static_cast<int>(FIcons.size()); }
    // Appends the icon; returns its index.
    int Add(const QIcon &icon);
    // The icon at index; a null icon for an index outside the list.
    QIcon Icon(int index) const;
    // Removes the icon at index (a no-op outside the list); later indices move down.
    void Delete(int index);
    void Clear() { FIcons.clear(); }

private:
    QList<QIcon> FIcons;
};

class TVVCheckedTreeView : public QTreeWidget
{
    Q_OBJECT
    Q_PROPERTY(bool ControlCheckState READ ControlCheckState WRITE SetControlCheckState)
    Q_PROPERTY(bool CheckBox READ CheckBox WRITE SetCheckBox)

public:
    // State images of a node.
    enum TStateImage { siNone = 0, siUnchecked = 1, siChecked = 2 };

    // Item data roles: the owner's value of a node, and the tree's own bookkeeping.
    static constexpr int NodeDataRole = Qt::UserRole;
    static constexpr int StateImageRole = Qt::UserRole + 0x100;
    static constexpr int ImageIndexRole = Qt::UserRole + 0x101;
    static constexpr int SelectedIndexRole = Qt::UserRole + 0x102;

    explicit TVVCheckedTreeView(QWidget *parent = nullptr);
    ~TVVCheckedTreeView() override;

    // Whether the node's state image is "checked".
    bool GetChecked(const QTreeWidgetItem *node) const;
    // Gives the node the checked or unchecked state image; with CheckSubNodes every
    // descendant present now gets the same state (nodes added later are not touched).
    void SetChecked(QTreeWidgetItem *node, bool Checked, bool CheckSubNodes);
    // The raw state image of the node (TStateImage).
    int StateImage(const QTreeWidgetItem *node) const;

    // Stored for the owner; the tree itself never reads it.
    bool ControlCheckState() const { return FCSControl; }
    void SetControlCheckState(bool value) { FCSControl = value; }

    bool CheckBox() const { return FCheckBox; }
    // Shows or hides the check boxes. Switching them on gives every node that has no
    // state image yet the unchecked one; switching them off keeps the state images.
    void SetCheckBox(bool Value);

    const TOnCheckEvent &OnCheck() const { return FCheck; }
    void SetOnCheck(TOnCheckEvent handler) { FCheck = std::move(handler); }

    // The node whose check box lies under pos (viewport coordinates), or null.
    QTreeWidgetItem *CheckBoxAt(const QPoint &pos) const;

    // Every node in index order: top-down, each node before its children.
    std::vector<QTreeWidgetItem *> Nodes() const;

    // The owner's value of a node (NodeDataRole).
    static QVariant NodeData(const QTreeWidgetItem *node);
    static void SetNodeData(QTreeWidgetItem *node, const QVariant &value);

    // Expands the node and every ancestor of it.
    void ExpandWithParents(QTreeWidgetItem *node);
    // Collapses the node and every descendant of it.
    void CollapseWithChildren(QTreeWidgetItem *node);

    // The tree's image list; nodes show the icon their image index names in it.
    TVVImageList *Images() { return &FImages; }
    const TVVImageList *Images() const { return &FImages; }
    int ImageIndex(const QTreeWidgetItem *node) const;
    void SetImageIndex(QTreeWidgetItem *node, int index);
    int SelectedIndex(const QTreeWidgetItem *node) const;
    void SetSelectedIndex(QTreeWidgetItem *node, int index);
    // Shows the icons of every node again (after the image list changed).
    void RefreshImages();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void ClickCheckBox(QTreeWidgetItem *node);
    bool PressOnCheckBox(QMouseEvent *event);
    void WriteState(QTreeWidgetItem *node, int stateImage);
    void ShowState(QTreeWidgetItem *node);
    void ShowIcon(QTreeWidgetItem *node);
    void ItemsInserted(const QModelIndex &parent, int first, int last);
    void ItemChanged(QTreeWidgetItem *item, int column);
    void PrepareNewNode(QTreeWidgetItem *node);

    bool FCheckBox = false;
    bool FCSControl = false;
    TOnCheckEvent FCheck;

    TVVImageList FImages;
    QStyledItemDelegate *FDelegate = nullptr;
    // Set while the tree itself writes item data, so its own writes are not taken for
    // a toggle by the keyboard.
    int FUpdating = 0;
    // A press on a check box was handled here: its release must not reach the item
    // view, which would toggle the box once more.
    bool FSwallowRelease = false;
};
