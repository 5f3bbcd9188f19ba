/*
 * Shows a one-column tree whose nodes carry check states, item data and indexed icons. Each node's
 * state lives in StateImageRole. It is copied into Qt::CheckStateRole, so that a box is drawn,
 * only while FCheckBox is on. A left click on a box is caught by the view's mouse handlers. The
 * FCheck handler may change the new state and whether subnodes follow, and SetChecked then writes
 * it. A keyboard toggle reaches the check role through the delegate, and ItemChanged copies it
 * back. The FUpdating counter marks the view's own writes, so that ItemChanged ignores them.
 */
#include "VVCheckedTreeView.h"

#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace {

// The item delegate, with the option set-up the check box hit test needs. The mouse never
// toggles a box through the delegate: clicks on a box are the view's own business (they
// raise the check event), and a press beside the box released over it must not toggle
// anything. Keys still reach the base class, so Space toggles natively.
class TCheckedTreeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::initStyleOption;
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            // Returning false for all mouse events keeps the base delegate from toggling boxes on
            // click. The view's mouse handlers decide instead.
            return false;
        default:
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        }
    }
};

// Keeps FUpdating raised for one scope.
class TUpdating
{
public:
    // Nested guards stack, for example WriteState calling ShowState. The counter stays above zero
    // until the outermost guard ends.
    explicit TUpdating(int &counter) : FCounter(counter) { ++FCounter; }
    ~TUpdating() { --FCounter; }

private:
    int &FCounter;
};

} // namespace

int TVVImageList::Add(const QIcon &icon)
{
    FIcons.append(icon);
    // The new icon's index is the last one, e.g. the first Add returns 0.
    return Count() - 1;
}

QIcon TVVImageList::Icon(int index) const
{
    // An out-of-range index, including -1 for "no image", gives a null icon.
    if (index < 0 || index >= Count())
        return QIcon();
    return FIcons.at(index);
}

void TVVImageList::Delete(int index)
{
    // Removing an icon shifts every later index down by one. Nodes keep their stored numbers.
    if (index >= 0 && index < Count())
        FIcons.removeAt(index);
}

TVVCheckedTreeView::TVVCheckedTreeView(QWidget *parent) : QTreeWidget(parent)
{
    FDelegate = new TCheckedTreeDelegate(this);
    setItemDelegate(FDelegate);
    setHeaderHidden(true);
    setColumnCount(1);
    setIconSize(QSize(16, 16));
    setUniformRowHeights(true);
    // rowsInserted reports items added through any insertion path.
    connect(model(), &QAbstractItemModel::rowsInserted, this, &TVVCheckedTreeView::ItemsInserted);
    connect(this, &QTreeWidget::itemChanged, this, &TVVCheckedTreeView::ItemChanged);
}

TVVCheckedTreeView::~TVVCheckedTreeView() = default;

int TVVCheckedTreeView::StateImage(const QTreeWidgetItem *node) const
{
    if (!node)
        return siNone;
    // A node with no stored state reads as toInt() of an invalid variant, which is 0.
    return node->data(0, StateImageRole).toInt();
}

bool TVVCheckedTreeView::GetChecked(const QTreeWidgetItem *node) const
{
    // The "checked" image is the one with bit 1 of its index set (index 2).
    return (StateImage(node) & siChecked) != 0;
}

void TVVCheckedTreeView::SetChecked(QTreeWidgetItem *node, bool Checked, bool CheckSubNodes)
{
    if (!node)
        return;
    WriteState(node, Checked ? siChecked : siUnchecked);
    if (CheckSubNodes) {
        // Depth first: the node is written before each of its children.
        for (int i = 0; i < node->childCount(); ++i)
            SetChecked(node->child(i), Checked, true);
    }
}

void TVVCheckedTreeView::WriteState(QTreeWidgetItem *node, int stateImage)
{
    TUpdating updating(FUpdating);
    node->setData(0, StateImageRole, stateImage);
    ShowState(node);
}

void TVVCheckedTreeView::ShowState(QTreeWidgetItem *node)
{
    TUpdating updating(FUpdating);
    const int stateImage = StateImage(node);
    // The box is drawn only for nodes that have a state while boxes are on. The role is cleared
    // only when it is set, so nodes without a box get no write at all.
    if (FCheckBox && stateImage != siNone)
        node->setData(0, Qt::CheckStateRole,
                      (stateImage & siChecked) ? Qt::Checked : Qt::Unchecked);
    else if (node->data(0, Qt::CheckStateRole).isValid())
        node->setData(0, Qt::CheckStateRole, QVariant());
}

void TVVCheckedTreeView::SetCheckBox(bool Value)
{
    FCheckBox = Value;
    for (QTreeWidgetItem *node : Nodes()) {
        // Switching boxes on gives stateless nodes siUnchecked. Switching them off keeps each
        // state but hides the box, so switching back on shows the old states.
        if (FCheckBox && StateImage(node) == siNone)
            WriteState(node, siUnchecked);
        else
            ShowState(node);
    }
    viewport()->update();
}

void TVVCheckedTreeView::PrepareNewNode(QTreeWidgetItem *node)
{
    if (FCheckBox && StateImage(node) == siNone)
        WriteState(node, siUnchecked);
    else
        ShowState(node);
    // A subtree added as one item reports only its top row, so the children are prepared here.
    for (int i = 0; i < node->childCount(); ++i)
        PrepareNewNode(node->child(i));
}

void TVVCheckedTreeView::ItemsInserted(const QModelIndex &parent, int first, int last)
{
    QTreeWidgetItem *parentItem = parent.isValid() ? itemFromIndex(parent) : nullptr;
    for (int row = first; row <= last; ++row) {
        QTreeWidgetItem *node = parentItem ? parentItem->child(row) : topLevelItem(row);
        if (node)
            PrepareNewNode(node);
    }
}

void TVVCheckedTreeView::ItemChanged(QTreeWidgetItem *item, int column)
{
    // Only the item view itself writes the check role behind our back: that is the
    // keyboard toggling a box. Take its result over as the node's state image.
    if (FUpdating != 0 || column != 0 || !FCheckBox)
        return;
    const QVariant check = item->data(0, Qt::CheckStateRole);
    if (!check.isValid())
        return;
    // Any value other than Unchecked, PartiallyChecked included, maps to siChecked.
    const int stateImage = check.toInt() == Qt::Unchecked ? siUnchecked : siChecked;
    // Writing only on a real change avoids raising the state again for the same value.
    if (stateImage != StateImage(item))
        WriteState(item, stateImage);
}

QTreeWidgetItem *TVVCheckedTreeView::CheckBoxAt(const QPoint &pos) const
{
    if (!FCheckBox)
        return nullptr;
    QTreeWidgetItem *node = itemAt(pos);
    if (!node)
        return nullptr;
    const QModelIndex index = indexFromItem(node, 0);
    if (!index.isValid() || !index.data(Qt::CheckStateRole).isValid())
        return nullptr;
    // Builds the same style option the delegate paints with, so the indicator rectangle matches
    // the drawn box. The cast holds because the constructor installs a TCheckedTreeDelegate.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    static_cast<TCheckedTreeDelegate *>(FDelegate)->initStyleOption(&option, index);
    const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    return box.contains(pos) ? node : nullptr;
}

void TVVCheckedTreeView::ClickCheckBox(QTreeWidgetItem *node)
{
    // By default the box toggles and all subnodes follow. The handler may change either value
    // before it is applied.
    bool NewState = !GetChecked(node);
    bool ApplyForSubNodes = true;
    if (FCheck)
        FCheck(this, node, NewState, ApplyForSubNodes);
    SetChecked(node, NewState, ApplyForSubNodes);
}

bool TVVCheckedTreeView::PressOnCheckBox(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    QTreeWidgetItem *node = CheckBoxAt(event->position().toPoint());
    if (!node)
        return false;
    // The item view sees neither this press nor its release: no selection, and no
    // toggling of its own.
    FSwallowRelease = true;
    event->accept();
    ClickCheckBox(node);
    return true;
}

void TVVCheckedTreeView::mousePressEvent(QMouseEvent *event)
{
    // Resetting the flag keeps a stale one, left by a press whose release never arrived, from
    // eating this press's release.
    FSwallowRelease = false;
    if (!PressOnCheckBox(event))
        QTreeWidget::mousePressEvent(event);
}

void TVVCheckedTreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click arrives as this event alone: on a box it is
    // one more click on the box (and must not expand or collapse the node).
    FSwallowRelease = false;
    if (!PressOnCheckBox(event))
        QTreeWidget::mouseDoubleClickEvent(event);
}

void TVVCheckedTreeView::mouseReleaseEvent(QMouseEvent *event)
{
    if (FSwallowRelease && event->button() == Qt::LeftButton) {
        FSwallowRelease = false;
        event->accept();
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

std::vector<QTreeWidgetItem *> TVVCheckedTreeView::Nodes() const
{
    std::vector<QTreeWidgetItem *> result;
    // std::function lets the lambda call itself. The result is in pre-order, with each parent
    // before its children.
    std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *node) {
        result.push_back(node);
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    for (int i = 0; i < topLevelItemCount(); ++i)
        walk(topLevelItem(i));
    return result;
}

QVariant TVVCheckedTreeView::NodeData(const QTreeWidgetItem *node)
{
    return node ? node->data(0, NodeDataRole) : QVariant();
}

void TVVCheckedTreeView::SetNodeData(QTreeWidgetItem *node, const QVariant &value)
{
    if (node)
        node->setData(0, NodeDataRole, value);
}

void TVVCheckedTreeView::ExpandWithParents(QTreeWidgetItem *node)
{
    for (QTreeWidgetItem *n = node; n; n = n->parent())
        n->setExpanded(true);
}

void TVVCheckedTreeView::CollapseWithChildren(QTreeWidgetItem *node)
{
    if (!node)
        return;
    for (int i = 0; i < node->childCount(); ++i)
        CollapseWithChildren(node->child(i));
    node->setExpanded(false);
}

int TVVCheckedTreeView::ImageIndex(const QTreeWidgetItem *node) const
{
    const QVariant v = node ? node->data(0, ImageIndexRole) : QVariant();
    // A node with no index stored gives -1, and Icon(-1) gives a null icon.
    return v.isValid() ? v.toInt() : -1;
}

int TVVCheckedTreeView::SelectedIndex(const QTreeWidgetItem *node) const
{
    const QVariant v = node ? node->data(0, SelectedIndexRole) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

void TVVCheckedTreeView::SetImageIndex(QTreeWidgetItem *node, int index)
{
    if (!node)
        return;
    // The guard keeps the itemChanged signals from setData and setIcon out of ItemChanged.
    TUpdating updating(FUpdating);
    node->setData(0, ImageIndexRole, index);
    ShowIcon(node);
}

void TVVCheckedTreeView::SetSelectedIndex(QTreeWidgetItem *node, int index)
{
    if (!node)
        return;
    TUpdating updating(FUpdating);
    node->setData(0, SelectedIndexRole, index);
    ShowIcon(node);
}

void TVVCheckedTreeView::ShowIcon(QTreeWidgetItem *node)
{
    TUpdating updating(FUpdating);
    QIcon icon = FImages.Icon(ImageIndex(node));
    const int selected = SelectedIndex(node);
    // For example, image 3 and selected 5 give an icon whose Normal pixmaps come from icon 3 and
    // whose Selected pixmaps come from icon 5. An icon without sizes contributes nothing.
    if (selected >= 0 && selected != ImageIndex(node)) {
        // The selected node shows its own picture.
        const QIcon selectedIcon = FImages.Icon(selected);
        QIcon combined;
        for (const QSize &size : icon.availableSizes())
            combined.addPixmap(icon.pixmap(size), QIcon::Normal);
        for (const QSize &size : selectedIcon.availableSizes())
            combined.addPixmap(selectedIcon.pixmap(size), QIcon::Selected);
        icon = combined;
    }
    node->setIcon(0, icon);
}

void TVVCheckedTreeView::RefreshImages()
{
    // Nodes keep only indices, so after the image list changes their icons are rebuilt here from
    // the stored numbers.
    for (QTreeWidgetItem *node : Nodes())
        ShowIcon(node);
}
