// The explorer and the time line in the running application on a kit project: what the
// inspector hears after a load, double-clicks on tracks (also once they are gone), the context
// menus of each kind of node, and seeking from the time line's ruler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <string>
#include <vector>

#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/pipeline_fixture.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "platform/private_messages.h"
#include "views/command_tree_wnd.h"
#include "views/time_line_bar.h"
#include "views/time_line_ctrl.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::PipelineFixture;

// Runs the application on the kit's truck project, drives the explorer tree and the time line with
// simulated mouse events, and checks what the rest of the program does in reply. StartWithProject
// connects a recorder to the inspector sheet before it loads, so heard_ first holds the messages
// of the load itself; a test that looks at a later action clears it first. Other effects are read
// from the play control's frame, the view's render count, and the selection word and list, which
// the fixture resets when it goes away.
struct Heard {
  uint32_t message;
  unsigned wparam;
  int index;
  std::string label;
  friend bool operator==(const Heard&, const Heard&) = default;
};

// GoogleTest prints a mismatch through this operator, which it finds because it sits in the same
// namespace as Heard. std::hex sticks to the stream, so std::dec has to follow the message;
// without it index 10 would print as "a".
std::ostream& operator<<(std::ostream& out, const Heard& h) {
  return out << std::hex << "0x" << h.message << std::dec << "/" << h.wparam << " " << h.index
             << " " << h.label;
}

class ExplorerTest : public PipelineFixture {
 protected:
  // Clears the selection before the base fixture is torn down, so a track selected by a
  // double-click here does not carry over into a later test.
  ~ExplorerTest() override {
    SelectedTrackWord() = 0;
    SelectedTrackList().clear();
  }

  // Starts with the kit's truck project loaded, the inspector's messages recorded from then on.
  void StartWithProject() {
    ASSERT_NO_FATAL_FAILURE(StartSmall());
    // Connected before the load, otherwise the messages the load sends would be missed. Passing
    // frame() as the context object drops the connection when the frame is destroyed.
    QObject::connect(frame()->property_bar()->sheet(), &CPropertySheetXPWnd::explorerItem,
                     frame(), [this](unsigned message, unsigned wparam, int index,
                                     const QString& label) {
                       heard_.push_back({message, wparam, index, label.toStdString()});
                     });
    ASSERT_TRUE(frame()->LoadProject(TruckTruthProject(), false));
  }
  CCommandTreeWnd& Tree() { return *frame()->project_bar()->GetTreeWnd(); }
  // The node of automatic track i, with its group and block opened and scrolled into view.
  QTreeWidgetItem* ShowTrackNode(int i) {
    // Child i of the first block stands for automatic track i; the load test checks that this
    // block has as many children as there are tracks.
    QTreeWidgetItem* block = Tree().auto_tracks_group()->child(0);
    // Both ancestors must be open, because an item inside a collapsed parent has no visible
    // rectangle for LabelPoint to use.
    Tree().expandItem(Tree().auto_tracks_group());
    Tree().expandItem(block);
    QTreeWidgetItem* node = block->child(i);
    Tree().scrollToItem(node);
    return node;
  }
  // Gives a point in viewport coordinates, 40 pixels right of and 4 below the item's corner: a
  // corner at (20, 60) gives (60, 64). It is valid until the tree scrolls or expands, so take it
  // after scrollToItem.
  QPoint LabelPoint(QTreeWidgetItem* node) {
    return Tree().visualItemRect(node).topLeft() + QPoint(40, 4);
  }
  // A user's double-click starts with an ordinary click, and Qt's item views act on the
  // double-click when the item under it is the one pressed before.
  void DoubleClick(QTreeWidgetItem* node) {
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, Qt::NoModifier, LabelPoint(node));
    QTest::mouseDClick(Tree().viewport(), Qt::LeftButton, Qt::NoModifier, LabelPoint(node));
  }
  // The texts of the context menu a right click on the node brings up.
  std::vector<std::string> MenuTexts(QTreeWidgetItem* node) {
    // The caller owns the returned menu, hence the unique_ptr. No menu and a menu without entries
    // both come back as an empty list.
    std::unique_ptr<QMenu> menu(Tree().CreateContextMenuAt(LabelPoint(node)));
    std::vector<std::string> texts;
    if (menu) {
      for (QAction* action : menu->actions()) texts.push_back(action->text().toStdString());
    }
    return texts;
  }

  // Messages in order of arrival, so comparing the whole vector checks order and count as well as
  // content.
  std::vector<Heard> heard_;
};

TEST_F(ExplorerTest, ALoadRebuildsBothTreesAndTheInspectorHearsEachItem) {
  ASSERT_NO_FATAL_FAILURE(StartWithProject());
  const auto& tracks = Model().linker->all_tracks;
  ASSERT_GT(tracks.size(), 10u);
  // A track is good when its state is 0 or more. The loop leaves the index of the last good track
  // here, the one the load reports to the inspector; -1 would mean there is none.
  int highest_good = -1;
  int good = 0;
  for (const MatchSet* track : tracks) {
    if (track->state >= 0) {
      ++good;
      highest_good = track->index;
    }
  }
  ASSERT_GE(highest_good, 0);
  const std::string track_label = "Auto" + std::to_string(highest_good);
  // More than ten tracks are loaded, yet a single automatic track is reported. The sequence and
  // the camera are each sent twice, with wparam 2 and then with 0.
  EXPECT_EQ(heard_, (std::vector<Heard>{{tirn::kMsgProjectItem, 2, 0, "truth"},
                                        {tirn::kMsgSequenceItem, 2, 0, "Sequence0"},
                                        {tirn::kMsgSequenceItem, 0, 0, "Sequence0"},
                                        {tirn::kMsgAutoTrackItem, 2, highest_good, track_label},
                                        {tirn::kMsgCameraItem, 2, 0, "Camera0"},
                                        {tirn::kMsgCameraItem, 0, 0, "Camera0"}}));
  // The group's text counts good tracks against the total: 12 good out of 15 reads "Auto
  // Tracks(12/15)".
  const std::string group_text = "Auto Tracks(" + std::to_string(good) + "/" +
                                 std::to_string(tracks.size()) + ")";
  for (CCommandTreeWnd* tree : {&Tree(), frame()->time_line_bar()->tree()}) {
    EXPECT_EQ(tree->project_node()->text(0), "truth");
    EXPECT_EQ(tree->auto_tracks_group()->text(0).toStdString(), group_text);
    // The block lists the bad tracks too, so its child count is compared with the total and not
    // with good.
    EXPECT_EQ(tree->auto_tracks_group()->child(0)->childCount(), static_cast<int>(tracks.size()));
  }
  EXPECT_EQ(frame()->time_line_bar()->tree()->listeners().front(),
            frame()->time_line_bar()->time_line());
  // The two trees differ in this switch: on for the time line's tree, off for the explorer's.
  EXPECT_TRUE(frame()->time_line_bar()->tree()->redraw_listeners());
  EXPECT_FALSE(Tree().redraw_listeners());
}

TEST_F(ExplorerTest, DoubleClickOnATrackSeeksAndSelectsItInTheView) {
  ASSERT_NO_FATAL_FAILURE(StartWithProject());
  // A track that starts after frame 0, seen from the current frame 0.
  const auto& tracks = Model().linker->all_tracks;
  // A track starting at frame 0 would prove nothing, since the play control already stands there.
  // The count is tested first so that GetObservation(0) is not asked of a track without
  // observations.
  const auto late = std::find_if(tracks.begin(), tracks.end(), [](const MatchSet* t) {
    return t->GetObservationCount() > 0 && t->GetObservation(0)->frame > 0;
  });
  ASSERT_NE(late, tracks.end());
  const int index = (*late)->index;
  const int first_frame = (*late)->GetObservation(0)->frame;
  ASSERT_EQ(play()->GetCurrentFrame(), 0);
  QTreeWidgetItem* node = ShowTrackNode(index);
  // Drops the messages of the load, so what follows was caused by the double-click.
  heard_.clear();
  const int renders = frame()->view()->render_count();
  DoubleClick(node);
  EXPECT_EQ(play()->GetCurrentFrame(), first_frame);
  EXPECT_EQ(frame()->property_bar()->sheet()->current_frame(), first_frame);
  EXPECT_GT(frame()->view()->render_count(), renders);
  // DoubleClick sends a plain click as well, so a single message here also shows that the plain
  // click reports nothing.
  EXPECT_EQ(heard_, (std::vector<Heard>{{tirn::kMsgAutoTrackItem, 0, index,
                                         "Auto" + std::to_string(index)}}));
  // The word holds the track's index with the kSelectedAutoTrack flag set in it, while the list
  // holds the bare index.
  EXPECT_EQ(SelectedTrackWord(), static_cast<uint32_t>(index) | kSelectedAutoTrack);
  EXPECT_EQ(SelectedTrackList(), (std::vector<int32_t>{index}));
  EXPECT_TRUE(node->font(0).bold());

  // Once the tracks are gone the nodes that are left name nothing, and do nothing.
  ASSERT_TRUE(Model().ClearFeatureTracks());
  // Puts back what a double-click would change, so any reaction to the stale node would show in
  // the checks below.
  play()->SetCurrentFrame(0);
  SelectedTrackWord() = 0;
  SelectedTrackList().clear();
  heard_.clear();
  DoubleClick(node);
  EXPECT_EQ(play()->GetCurrentFrame(), 0);
  EXPECT_TRUE(heard_.empty());
  EXPECT_EQ(SelectedTrackWord(), 0u);
}

TEST_F(ExplorerTest, ContextMenusByKindOfNode) {
  ASSERT_NO_FATAL_FAILURE(StartWithProject());
  QTreeWidgetItem* track = ShowTrackNode(3);
  Tree().expandItem(Tree().cameras_group());
  Tree().scrollToItem(Tree().project_node());
  struct Row {
    QTreeWidgetItem* node;
    std::vector<std::string> texts;
  };
  // An empty list means that a right click on the node brings up no entries.
  const Row rows[] = {
      {Tree().project_node(), {"Save", "Load", "Save As..."}},
      {Tree().sequences_group(), {"Import Sequence"}},
      {Tree().sequences_group()->child(0),
       {"Replace Sequence", "Track Features", "Select Golden and Key"}},
      {Tree().auto_tracks_group(), {}},
      {Tree().auto_tracks_group()->child(0), {}},  // a block
      {Tree().manual_tracks_group(), {}},
      {Tree().cameras_group(), {}},
      {Tree().cameras_group()->child(0), {"Solve"}},
      {Tree().primitives_group(), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.node->text(0).toStdString());
    // Scrolling moves the rows, so it must come before MenuTexts works out where to click.
    Tree().scrollToItem(row.node);
    EXPECT_EQ(MenuTexts(row.node), row.texts);
  }
  // Right of the label there is nothing to hit.
  Tree().scrollToItem(Tree().project_node());
  // The point is level with the project's label but 2 pixels from the viewport's right edge: being
  // on the row is not enough to get a menu.
  EXPECT_EQ(Tree().CreateContextMenuAt(QPoint(Tree().viewport()->width() - 2,
                                              Tree().visualItemRect(Tree().project_node()).center().y())),
            nullptr);

  // A right click on a track selects it; its menu's commands come back to the tree.
  Tree().scrollToItem(track);
  const QPoint at = LabelPoint(track);
  QTest::mouseClick(Tree().viewport(), Qt::RightButton, Qt::NoModifier, at);
  EXPECT_EQ(Tree().currentItem(), track);
  // The simulated click selects the node; the context menu event is sent separately to bring up
  // the menu.
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, Tree().viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(Tree().viewport(), &event);
  // sendEvent returns while the menu is still open, so it can be picked up as the active popup.
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  heard_.clear();
  const size_t count = Model().linker->all_tracks.size();
  menu->actions()[1]->trigger();  // "Delete"
  menu->actions()[0]->trigger();  // "Check"
  menu->close();
  // The messages follow the order of triggering: wparam 1 for "Delete", then 0 for "Check".
  EXPECT_EQ(heard_, (std::vector<Heard>{{tirn::kMsgAutoTrackItem, 1, 3, "Auto3"},
                                        {tirn::kMsgAutoTrackItem, 0, 3, "Auto3"}}));
  EXPECT_EQ(Model().linker->all_tracks.size(), count) << "the tree's Delete only reports";
}

TEST_F(ExplorerTest, AClickOnTheRulerSeeksThePlayControl) {
  ASSERT_NO_FATAL_FAILURE(StartWithProject());
  CTimeLineCtrl& line = *frame()->time_line_bar()->time_line();
  // The bar is raised and the pending layout handled first, so that width() below is the width the
  // user would see.
  frame()->time_line_bar()->raise();
  QCoreApplication::processEvents();
  ASSERT_GT(line.width(), 80);
  ASSERT_EQ(line.frame_count(), 40);
  const double scale = line.width() / 40.0;
  // Cutting x to a whole pixel can lose the frame aimed at, so the expected frame is computed back
  // from x. At a width of 82 the scale is 2.05, x becomes 55, and 55 / 2.05 gives frame 26, not
  // 27.
  const int x = static_cast<int>(27.3 * scale);
  QTest::mouseClick(&line, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
  const int frame_shown = static_cast<int>(x / scale);
  EXPECT_EQ(play()->GetCurrentFrame(), frame_shown);
  EXPECT_EQ(line.current_frame(), frame_shown);
  EXPECT_EQ(frame()->property_bar()->sheet()->current_frame(), frame_shown);
  EXPECT_EQ(frame()->view()->last_rendered_frame(), frame_shown);
}

}  // namespace
