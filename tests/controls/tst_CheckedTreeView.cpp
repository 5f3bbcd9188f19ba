// The checked tree view: check state per node, clicks on the box and beside it, the
// keyboard, sub-trees and the check-box switch.

#include "VVCheckedTreeView.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One recorded OnCheck call. It is captured before the fixture's handler runs, so it holds the
// state and sub-tree flag the view proposed, not what the handler changed them to.
struct TCheckCall
{
    QTreeWidgetItem *node;
    bool newState;
    bool applyForSubNodes;
};

} // namespace

// Builds a shown tree with check boxes on: a top-level folder with child1 and child2, grandChild
// under child2, and a separate top-level leaf. Every row is expanded so each node has a visible
// rect to click.
class CheckedTreeView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree = std::make_unique<TVVCheckedTreeView>();
        tree->resize(300, 200);
        // Boxes are switched on before any node exists, so every node below is created while check
        // boxes are active.
        tree->SetCheckBox(true);
        tree->SetOnCheck(
            [this](TVVCheckedTreeView *sender, QTreeWidgetItem *node, bool &newState, bool &sub) {
                EXPECT_EQ(sender, tree.get());
                calls.append({node, newState, sub});
                if (handler)
                    handler(newState, sub);
            });
        folder = new QTreeWidgetItem(tree.get(), QStringList {QStringLiteral("Папка")});
        child1 = new QTreeWidgetItem(folder, QStringList {QStringLiteral("один.txt")});
        child2 = new QTreeWidgetItem(folder, QStringList {QStringLiteral("два")});
        grandChild = new QTreeWidgetItem(child2, QStringList {QStringLiteral("три.txt")});
        leaf = new QTreeWidgetItem(tree.get(), QStringList {QStringLiteral("лист.txt")});
        // Without this, grandChild and the children would sit under collapsed parents and have
        // empty visual rects, so BoxOf and CaptionOf could not find them.
        tree->expandAll();
        tree->show();
        // Clicks and hit tests depend on real geometry, which exists only once the window is
        // exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
    }

    // A point on the node's check box, found through the tree's own hit test.
    QPoint BoxOf(QTreeWidgetItem *node)
    {
        const QRect row = tree->visualItemRect(node);
        // Scans the row's vertical middle from left to right until CheckBoxAt reports this node.
        // It then steps 3 pixels further in, off the first column that hit.
        for (int x = row.left(); x <= row.right(); ++x) {
            const QPoint p(x, row.center().y());
            if (tree->CheckBoxAt(p) == node)
                return p + QPoint(3, 0);
        }
        // Records a non-fatal failure and returns (0,0), so the test goes on and fails at its own
        // checks.
        ADD_FAILURE() << "no check box for " << node->text(0).toStdString();
        return QPoint();
    }
    // A point on the node's caption.
    QPoint CaptionOf(QTreeWidgetItem *node)
    {
        const QRect row = tree->visualItemRect(node);
        // Four pixels in from the row's right edge, away from the box that BoxOf finds scanning
        // from the left.
        return QPoint(row.right() - 4, row.center().y());
    }

    void Click(const QPoint &p)
    {
        // Points from visualItemRect are in viewport coordinates, so events go to the viewport,
        // not the tree widget.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    }

    std::unique_ptr<TVVCheckedTreeView> tree;
    QTreeWidgetItem *folder = nullptr, *child1 = nullptr, *child2 = nullptr, *grandChild = nullptr,
                    *leaf = nullptr;
    QList<TCheckCall> calls;
    // Optional. When set, it runs inside OnCheck and can override the new state and the sub-tree
    // flag.
    std::function<void(bool &, bool &)> handler;
};

TEST_F(CheckedTreeView, NewNodesStartUnchecked)
{
    for (QTreeWidgetItem *node : tree->Nodes()) {
        EXPECT_EQ(tree->StateImage(node), TVVCheckedTreeView::siUnchecked);
        EXPECT_FALSE(tree->GetChecked(node));
        EXPECT_EQ(node->checkState(0), Qt::Unchecked);
    }
    // Nodes lists in pre-order: folder, child1, child2, grandChild under child2, then the second
    // top-level node.
    EXPECT_EQ(tree->Nodes(),
              (std::vector<QTreeWidgetItem *> {folder, child1, child2, grandChild, leaf}));
}

TEST_F(CheckedTreeView, ClickOnTheBoxChecksTheSubTreeWithoutSelecting)
{
    // A box click on the folder reports true with sub-nodes included and checks the folder's whole
    // sub-tree. The sibling leaf stays unchecked and the row is not selected.
    Click(BoxOf(folder));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].node, folder);
    EXPECT_TRUE(calls[0].newState);
    EXPECT_TRUE(calls[0].applyForSubNodes);
    for (QTreeWidgetItem *node : {folder, child1, child2, grandChild})
        EXPECT_TRUE(tree->GetChecked(node)) << node->text(0).toStdString();
    EXPECT_FALSE(tree->GetChecked(leaf));
    EXPECT_FALSE(folder->isSelected());

    // Clicking checked child2 proposes false for it and its sub-tree only. Ancestors are not
    // recomputed, so folder stays checked while one child is not. The click does not make child2
    // current.
    Click(BoxOf(child2));
    EXPECT_FALSE(child2->isSelected());
    EXPECT_NE(tree->currentItem(), child2);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_FALSE(calls[1].newState);
    EXPECT_FALSE(tree->GetChecked(child2));
    EXPECT_FALSE(tree->GetChecked(grandChild));
    EXPECT_TRUE(tree->GetChecked(folder));
    EXPECT_TRUE(tree->GetChecked(child1));
}

TEST_F(CheckedTreeView, ClickOnTheCaptionSelectsAndKeepsTheCheck)
{
    // A caption click selects the row and makes it current, but calls nothing and toggles nothing.
    Click(CaptionOf(leaf));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(tree->GetChecked(leaf));
    EXPECT_TRUE(leaf->isSelected());
    EXPECT_EQ(tree->currentItem(), leaf);
}

TEST_F(CheckedTreeView, PressOnTheCaptionReleasedOnTheBoxTogglesNothing)
{
    // Press and release land on different spots, so no toggle happens; both must be on the box.
    QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, CaptionOf(leaf));
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, BoxOf(leaf));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(tree->GetChecked(leaf));
    EXPECT_EQ(leaf->checkState(0), Qt::Unchecked);
}

TEST_F(CheckedTreeView, HandlerDecidesStateAndSubNodes)
{
    // Clearing sub limits the check to the folder itself; child1 keeps its unchecked state.
    handler = [](bool &, bool &sub) { sub = false; };
    Click(BoxOf(folder));
    EXPECT_TRUE(tree->GetChecked(folder));
    EXPECT_FALSE(tree->GetChecked(child1));

    // The view proposes unchecking the now checked folder, but the handler forces true. The sub
    // flag is left as proposed, so grandChild ends checked as well.
    handler = [](bool &state, bool &) { state = true; };
    Click(BoxOf(folder));
    EXPECT_TRUE(tree->GetChecked(folder));
    EXPECT_TRUE(tree->GetChecked(grandChild));
}

TEST_F(CheckedTreeView, DoubleClickOnTheBoxIsTwoClicks)
{
    // As the window system delivers it: press, release, double click, release.
    const QPoint at = tree->viewport()->mapTo(tree.get(), BoxOf(leaf));
    QTest::mouseDClick(tree->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    // Press and double-click each count as a toggle, so the leaf goes unchecked, checked,
    // unchecked. Selection is untouched.
    EXPECT_EQ(calls.size(), 2);
    EXPECT_FALSE(tree->GetChecked(leaf));
    EXPECT_FALSE(leaf->isSelected());
}

TEST_F(CheckedTreeView, KeyboardTogglesWithoutTheEvent)
{
    tree->setCurrentItem(child1);
    tree->setFocus();
    // Space toggles the current node without calling OnCheck, and the parent folder is not
    // changed.
    QTest::keyClick(tree.get(), Qt::Key_Space);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(tree->GetChecked(child1));
    EXPECT_FALSE(tree->GetChecked(folder));
    QTest::keyClick(tree.get(), Qt::Key_Space);
    EXPECT_FALSE(tree->GetChecked(child1));
}

TEST_F(CheckedTreeView, SetCheckedOnALeafIgnoresSubNodes)
{
    // Asking for sub-nodes on a node without children changes only that node.
    tree->SetChecked(leaf, true, true);
    EXPECT_TRUE(tree->GetChecked(leaf));
    EXPECT_EQ(leaf->checkState(0), Qt::Checked);
    for (QTreeWidgetItem *node : {folder, child1, child2, grandChild})
        EXPECT_FALSE(tree->GetChecked(node));
    // With the flag false, the folder's children keep their unchecked state.
    tree->SetChecked(folder, true, false);
    EXPECT_TRUE(tree->GetChecked(folder));
    EXPECT_FALSE(tree->GetChecked(child1));
}

TEST_F(CheckedTreeView, ChildrenAddedAfterCheckingAFolderStartUnchecked)
{
    auto *later = new QTreeWidgetItem(tree.get(), QStringList {QStringLiteral("позже")});
    tree->SetChecked(later, true, true);
    // Children added after the parent was checked do not inherit its state, whether created with
    // the parent or inserted at index 0.
    auto *first = new QTreeWidgetItem(later, QStringList {QStringLiteral("a")});
    auto *second = new QTreeWidgetItem(QStringList {QStringLiteral("b")});
    later->insertChild(0, second);
    EXPECT_TRUE(tree->GetChecked(later));
    EXPECT_FALSE(tree->GetChecked(first));
    EXPECT_FALSE(tree->GetChecked(second));
    EXPECT_EQ(tree->StateImage(second), TVVCheckedTreeView::siUnchecked);
}

TEST_F(CheckedTreeView, SwitchingTheBoxesOffKeepsTheStates)
{
    tree->SetChecked(folder, true, true);
    // Turning boxes off drops the CheckStateRole data from every node, yet GetChecked still
    // reports the earlier states.
    tree->SetCheckBox(false);
    EXPECT_FALSE(tree->CheckBox());
    for (QTreeWidgetItem *node : tree->Nodes())
        EXPECT_FALSE(node->data(0, Qt::CheckStateRole).isValid()) << node->text(0).toStdString();
    EXPECT_TRUE(tree->GetChecked(folder));
    EXPECT_TRUE(tree->GetChecked(grandChild));
    EXPECT_FALSE(tree->GetChecked(leaf));

    // Without boxes a click there is an ordinary click, and the keyboard changes nothing.
    const QRect row = tree->visualItemRect(leaf);
    // Near the row's left edge, where a box would be. With boxes off this is a plain click that
    // makes the leaf current without calling OnCheck.
    Click(QPoint(row.left() + 4, row.center().y()));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(tree->currentItem(), leaf);
    QTest::keyClick(tree.get(), Qt::Key_Space);
    EXPECT_FALSE(tree->GetChecked(leaf));
    // Nodes added meanwhile have no state at all.
    auto *added = new QTreeWidgetItem(tree.get(), QStringList {QStringLiteral("новый")});
    // A node created while boxes are off gets siNone, not siUnchecked.
    EXPECT_EQ(tree->StateImage(added), TVVCheckedTreeView::siNone);

    // Switching back restores each node's check state from the kept values. The node added
    // meanwhile becomes unchecked.
    tree->SetCheckBox(true);
    EXPECT_EQ(folder->checkState(0), Qt::Checked);
    EXPECT_EQ(grandChild->checkState(0), Qt::Checked);
    EXPECT_EQ(leaf->checkState(0), Qt::Unchecked);
    EXPECT_EQ(tree->StateImage(added), TVVCheckedTreeView::siUnchecked);
    EXPECT_TRUE(tree->ControlCheckState() == false);
}

TEST_F(CheckedTreeView, ImagesAndHelpers)
{
    // Solid-colour pixmaps let the centre pixel show which icon the node uses in Normal and in
    // Selected mode.
    QPixmap red(16, 16);
    red.fill(Qt::red);
    QPixmap blue(16, 16);
    blue.fill(Qt::blue);
    const int r = tree->Images()->Add(QIcon(red));
    const int b = tree->Images()->Add(QIcon(blue));
    tree->SetImageIndex(leaf, r);
    tree->SetSelectedIndex(leaf, b);
    EXPECT_EQ(tree->ImageIndex(leaf), r);
    EXPECT_EQ(tree->SelectedIndex(leaf), b);
    EXPECT_EQ(leaf->icon(0).pixmap(16, 16, QIcon::Normal).toImage().pixelColor(8, 8),
              QColor(Qt::red));
    EXPECT_EQ(leaf->icon(0).pixmap(16, 16, QIcon::Selected).toImage().pixelColor(8, 8),
              QColor(Qt::blue));
    // A node with no image set reports -1.
    EXPECT_EQ(tree->ImageIndex(folder), -1);
    // Deleting index 5 when only two images exist leaves the count at 2.
    tree->Images()->Delete(5);
    EXPECT_EQ(tree->Images()->Count(), 2);
    // Setting an image does not count as a check.
    EXPECT_FALSE(tree->GetChecked(leaf));

    // Static helpers store and read a value on the item itself, without going through the view.
    TVVCheckedTreeView::SetNodeData(child2, 7);
    EXPECT_EQ(TVVCheckedTreeView::NodeData(child2).toInt(), 7);
    // Collapses the folder and its descendants. ExpandWithParents then reopens every ancestor of
    // grandChild.
    tree->CollapseWithChildren(folder);
    EXPECT_FALSE(folder->isExpanded());
    EXPECT_FALSE(child2->isExpanded());
    tree->ExpandWithParents(grandChild);
    EXPECT_TRUE(folder->isExpanded());
    EXPECT_TRUE(child2->isExpanded());
}
