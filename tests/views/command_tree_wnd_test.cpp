// The project tree: the fixed nodes, what its listeners hear during a rebuild, track blocks and
// hidden tracks, removal and renumbering, renaming, the track-image refresh, double-clicks on
// tracks (also stale and empty ones), the active nodes and the state images.
#include "views/command_tree_wnd.h"

#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <tuple>
#include <vector>

#include "app/tirn_resources.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/startup.h"
#include "model/track_linker.h"
#include "platform/private_messages.h"
#include "platform/resources.h"
#include "support/gui_test_app.h"
#include "views/play_control.h"

namespace {

// Keeps what each item message carried: the record is only valid during the call.
class ListenerSpy : public QObject, public tirn::MessageReceiver {
 public:
  // The fields are copied out of the record because later messages may change it. A null record is
  // stored as index -999 and label "(none)".
  struct Heard {
    uint32_t message;
    uintptr_t wparam;
    int index;
    std::string label;
    int frame;  // the play control's frame when the message came
    // Equality leaves `frame` out, so an expected value may carry a frame that is not compared. A
    // test that cares about the frame checks `heard[i].frame` itself.
    bool operator==(const Heard& o) const {
      return std::tie(message, wparam, index, label) == std::tie(o.message, o.wparam, o.index, o.label);
    }
  };
  explicit ListenerSpy(const CPlayControl* play) : play_(play) {}
  // lParam carries a `ProjectTreeItem` pointer for each kind of message the tree sends, or null
  // when nothing is chosen. The cast is unchecked, so a message with another payload must not be
  // sent to this receiver.
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    const auto* record = reinterpret_cast<const ProjectTreeItem*>(lparam);
    // -999 keeps "no record" apart from the indices the tree itself uses, which include -1 for
    // groups and -1, -2, -3 for track blocks.
    heard.push_back({message, wparam, record ? record->index : -999,
                     record ? record->label : "(none)", play_->GetCurrentFrame()});
    return 0;
  }
  // Messages and wParams only.
  std::vector<std::pair<uint32_t, uintptr_t>> Sequence() const {
    std::vector<std::pair<uint32_t, uintptr_t>> sequence;
    for (const Heard& h : heard) sequence.emplace_back(h.message, h.wparam);
    return sequence;
  }
  // Messages pile up in order of arrival until a test clears the list, which it does just before
  // the step it wants to judge.
  std::vector<Heard> heard;

 private:
  const CPlayControl* play_;
};

// GoogleTest prints a failed comparison through this operator. `std::dec` comes back before the
// wParam, otherwise the index would be printed in hexadecimal too.
std::ostream& operator<<(std::ostream& out, const ListenerSpy::Heard& h) {
  return out << std::hex << "0x" << h.message << std::dec << "/" << h.wparam << " " << h.index
             << " " << h.label;
}

using Sequence = std::vector<std::pair<uint32_t, uintptr_t>>;
// wParam says what happens to an item of the kind: 0 picks it, 1 removes it and 2 adds it or
// rebuilds the tree. 3 depends on the kind: the project renames, the automatic tracks refresh
// their images and the primitives synchronise. lParam is an index on the way in and a record on
// the way out to the listeners.
constexpr uint32_t kProject = tirn::kMsgProjectItem;
constexpr uint32_t kSequence = tirn::kMsgSequenceItem;
constexpr uint32_t kAuto = tirn::kMsgAutoTrackItem;
constexpr uint32_t kManual = tirn::kMsgManualTrackItem;
constexpr uint32_t kCamera = tirn::kMsgCameraItem;
constexpr uint32_t kPrimitive = tirn::kMsgPrimitiveItem;

// The sequence and the camera are each added (2) and then picked (0), while the project is only
// added. A rebuild with no tracks leaves out both track kinds.
const Sequence kRebuildWithoutTracks = {{kProject, 2}, {kSequence, 2}, {kSequence, 0},
                                        {kCamera, 2},  {kCamera, 0}};

// The GUI application is a base class, so it is constructed before the members; a widget such as
// `tree_` cannot be made without it.
class CommandTreeTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  // The spy is registered before `BuildTree`, so a message sent while the fixed nodes are made
  // would be heard. The size limits how many rows are visible at once, and 30 frames leave room
  // for seeks to frames 12 and 20.
  CommandTreeTest()
      : globals_(tirn::CoreStartupSteps()), spy_(&play_), tree_(&play_, resources_) {
    tree_.AddListener(&spy_);
    tree_.BuildTree();
    tree_.resize(260, 600);
    play_.SetFrameCount(30);
  }
  // The hide settings are global parameters, so they are put back here. A destructor's body runs
  // before the members go, so `globals_` still exists at this point.
  ~CommandTreeTest() override {
    tirn::GlobalParameters()->SetInt("Hide Good Track", 0);
    tirn::GlobalParameters()->SetInt("Hide Bad Track", 0);
  }

  static CameraMotion& Model() { return *tirn::GlobalModel(); }
  static std::vector<MatchSet*>& AutoTracks() { return Model().linker->all_tracks; }

  // A track of the model observed in the frames, selected (state 0) or rejected (-1).
  template <typename Track>
  static Track* MakeTrack(bool good, const std::vector<int>& frames) {
    // The track is made with plain `new` and handed over by pointer: the caller puts it in a list
    // of the model, and the fixture does not delete it. An empty `frames` gives a track without
    // observations.
    auto* track = new Track(&Model());
    track->state = good ? 0 : -1;
    for (int f : frames) {
      TrackObservation observation;
      observation.frame = f;
      observation.feature_index = 0;
      track->AddObservation(observation);
    }
    return track;
  }
  static void AddAutoTrack(bool good, const std::vector<int>& frames = {0}) {
    MatchSet* track = MakeTrack<SIFTMatchSet>(good, frames);
    // The index is read from the size before the push, so it equals the track's position in the
    // list: the first track gets 0 and is shown as Auto0.
    track->index = static_cast<int>(AutoTracks().size());
    AutoTracks().push_back(track);
  }
  static void AddManualTrack(const std::vector<int>& frames) {
    MatchSet* track = MakeTrack<ManualMatchSet>(true, frames);
    track->index = static_cast<int>(Model().manual_tracks.size());
    Model().manual_tracks.push_back(track);
  }

  // Tests look at the tree and the spy right after this call, so they rely on the message being
  // handled before it returns.
  void Send(uint32_t message, uintptr_t wparam, intptr_t lparam = 0) {
    tirn::SendPrivateMessage(&tree_, message, wparam, lparam);
  }
  // Reads direct children only. For a track group with nodes these are the blocks, and the tracks
  // stand one level deeper.
  static std::vector<std::string> ChildTexts(const QTreeWidgetItem* node) {
    std::vector<std::string> texts;
    for (int i = 0; i < node->childCount(); ++i) texts.push_back(node->child(i)->text(0).toStdString());
    return texts;
  }
  // Indices come from the records and not from the texts, since the two can differ: after a
  // removal the node "Primitive2" may have index 1.
  static std::vector<int> ChildIndices(const QTreeWidgetItem* node) {
    std::vector<int> indices;
    for (int i = 0; i < node->childCount(); ++i) {
      indices.push_back(CCommandTreeWnd::Record(node->child(i))->index);
    }
    return indices;
  }
  // An ASSERT leaves only the function it stands in. Callers therefore wrap this helper in
  // `ASSERT_NO_FATAL_FAILURE`, or the test would go on with a window that was not shown.
  void ShowTree() {
    tree_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree_));
  }
  // Double-clicks the node's label, as a user does.
  void DoubleClick(QTreeWidgetItem* node) {
    // Scrolling comes first because `visualItemRect` is in viewport coordinates; a node scrolled
    // out of sight would give a point outside the viewport.
    tree_.scrollToItem(node);
    const QPoint at = tree_.visualItemRect(node).topLeft() + QPoint(40, 4);
    // The single click goes first, as with a real mouse, so the node is already the current item
    // when the double-click arrives.
    QTest::mouseClick(tree_.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree_.viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }

  // The string table comes first: the tree reads its node names ("Auto", "Manual") when it is
  // made, and a test run alone has no earlier test that filled the table.
  struct StringsFirst {
    // The work is done in the constructor of a member because members are made in the order of
    // their declaration. Moving `strings_` below `tree_` would build the tree before the table is
    // filled.
    StringsFirst() { tirn::RegisterTirnStrings(); }
  } strings_;
  tirn::ProcessGlobals globals_;
  CPlayControl play_;
  tirn::ResourceSet resources_;
  ListenerSpy spy_;
  // Declared last because it uses `play_`, `resources_` and `spy_`. Destruction runs in reverse,
  // so the tree goes while the listener and the play control it was given still exist.
  CCommandTreeWnd tree_;
};

TEST_F(CommandTreeTest, FixedTreeHasTheProjectAndItsFiveGroups) {
  QTreeWidgetItem* project = tree_.project_node();
  ASSERT_EQ(tree_.topLevelItemCount(), 1);
  EXPECT_EQ(project->text(0).toStdString(), "Untitled");
  EXPECT_TRUE(project->isExpanded());
  EXPECT_EQ(ChildTexts(project), (std::vector<std::string>{"Image Sequences", "Auto Tracks",
                                                            "Manual Tracks", "Cameras",
                                                            "3D Primitives"}));
  struct Row {
    QTreeWidgetItem* node;
    uint32_t kind;
    int menu_id;
    int index;
    int image;
  };
  // Both track groups share menu 289 and image 2, so only the kind tells them apart. The project
  // has index 0, the groups have -1.
  const Row rows[] = {{project, kProject, 296, 0, 0},
                      {tree_.sequences_group(), kSequence, 270, -1, 1},
                      {tree_.auto_tracks_group(), kAuto, 289, -1, 2},
                      {tree_.manual_tracks_group(), kManual, 289, -1, 2},
                      {tree_.cameras_group(), kCamera, 291, -1, 3},
                      {tree_.primitives_group(), kPrimitive, 0, -1, 7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.node->text(0).toStdString());
    const ProjectTreeItem* record = CCommandTreeWnd::Record(row.node);
    // Stops the test before the record is used, since a null one would crash the expectations
    // below.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->item, row.node);
    EXPECT_EQ(record->kind, static_cast<int>(row.kind));
    EXPECT_EQ(record->menu_id, row.menu_id);
    EXPECT_EQ(record->index, row.index);
    // The empty label holds for a freshly built tree. A rebuild with tracks writes the counted
    // text, such as "Auto Tracks(1200/25000)", into the group's record as well.
    EXPECT_EQ(record->label, "") << "fixed nodes keep their text out of the record";
    EXPECT_EQ(CCommandTreeWnd::NodeImageOf(row.node), row.image);
  }
  EXPECT_EQ(tree_.node_images().GetImageCount(), 10) << "eight cut from the strip, two icons";
  EXPECT_EQ(tree_.state_images().GetImageCount(), 3);
  EXPECT_TRUE(spy_.heard.empty()) << "building the fixed tree tells nobody";
}

TEST_F(CommandTreeTest, RebuildTellsTheListenersWhatWasAddedInOrder) {
  Send(kProject, 2);
  EXPECT_EQ(spy_.Sequence(), kRebuildWithoutTracks) << "no tracks: no track messages";
  EXPECT_EQ(spy_.heard[0], (ListenerSpy::Heard{kProject, 2, 0, "Untitled", 0}));
  EXPECT_EQ(spy_.heard[1], (ListenerSpy::Heard{kSequence, 2, 0, "Sequence0", 0}));
  EXPECT_EQ(spy_.heard[3], (ListenerSpy::Heard{kCamera, 2, 0, "Camera0", 0}));
  EXPECT_EQ(tree_.auto_tracks_group()->childCount(), 0);
  EXPECT_EQ(tree_.auto_tracks_group()->text(0).toStdString(), "Auto Tracks");
  EXPECT_EQ(tree_.currentItem(), tree_.project_node()) << "the rebuild ends on the project";
  // The active item is kept per kind, apart from the tree's current item: here the camera is
  // active and bold while the project is current.
  EXPECT_EQ(tree_.ActiveItem(kCamera), tree_.cameras_group()->child(0));
  EXPECT_TRUE(tree_.ActiveItem(kCamera)->font(0).bold());

  // With tracks of both kinds, and every message that rebuilds.
  Model().project_title = "shot12.tir";
  // Only track 1 is selected. The group must then read 1/3, and the report must name Auto1
  // although Auto2 is the last in the list.
  AddAutoTrack(false);
  AddAutoTrack(true);
  AddAutoTrack(false);
  AddManualTrack({2, 3});
  // Tracks are announced with one message per kind, between the sequence and the camera, and no
  // pick follows them.
  const Sequence with_tracks = {{kProject, 2}, {kSequence, 2}, {kSequence, 0}, {kAuto, 2},
                                {kManual, 2},  {kCamera, 2},   {kCamera, 0}};
  // With wParam 2 these four kinds all cause the same full rebuild. Primitives are not in the
  // list, because 2 adds one primitive there.
  for (uint32_t message : {kProject, kSequence, kAuto, kManual}) {
    SCOPED_TRACE(message);
    spy_.heard.clear();
    Send(message, 2);
    EXPECT_EQ(spy_.Sequence(), with_tracks);
    EXPECT_EQ(spy_.heard[0].label, "shot12.tir");
    EXPECT_EQ(spy_.heard[3], (ListenerSpy::Heard{kAuto, 2, 1, "Auto1", 0}))
        << "the highest selected track is reported";
    EXPECT_EQ(spy_.heard[4], (ListenerSpy::Heard{kManual, 2, 0, "Manual0", 0}));
    EXPECT_EQ(tree_.project_node()->text(0).toStdString(), "shot12.tir");
    EXPECT_EQ(tree_.auto_tracks_group()->text(0).toStdString(), "Auto Tracks(1/3)");
    EXPECT_EQ(tree_.manual_tracks_group()->text(0).toStdString(), "Manual Tracks(1/1)");
    // Still one child after several rebuilds: the old nodes are replaced and not added to.
    EXPECT_EQ(tree_.sequences_group()->childCount(), 1);
    EXPECT_EQ(tree_.cameras_group()->childCount(), 1);
  }
}

TEST_F(CommandTreeTest, TwentyFiveThousandTracksStandInThreeBlocks) {
  // The remainder 3 occurs once in every 25 indices, so 25000 / 25 = 1000 tracks are good, the
  // highest being 24978.
  for (int i = 0; i < 25000; ++i) AddAutoTrack(i % 25 == 3);  // 1,000 good
  // Selects 24000, 24005 and so on up to 24995. These are multiples of 5 and cannot leave the
  // remainder 3 on division by 25, so none was good before and the count becomes 1000 + 200 =
  // 1200.
  for (int i = 0; i < 200; ++i) AutoTracks()[static_cast<size_t>(24000 + 5 * i)]->state = 0;
  Send(kAuto, 2);
  QTreeWidgetItem* group = tree_.auto_tracks_group();
  EXPECT_EQ(group->text(0).toStdString(), "Auto Tracks(1200/25000)");
  EXPECT_EQ(CCommandTreeWnd::Record(group)->label, "Auto Tracks(1200/25000)");
  EXPECT_EQ(ChildTexts(group),
            (std::vector<std::string>{"0-9999", "10000-19999", "20000-24999"}));
  // Block b carries the index -1 - b, so the third block has -3. Negative values keep blocks apart
  // from tracks, whose indices start at 0.
  EXPECT_EQ(ChildIndices(group), (std::vector<int>{-1, -2, -3}));
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(CCommandTreeWnd::NodeImageOf(group->child(b)), CCommandTreeWnd::kImageBlock);
    EXPECT_EQ(CCommandTreeWnd::StateImageOf(group->child(b)), CCommandTreeWnd::kStateCollapsed);
  }
  QTreeWidgetItem* last_block = group->child(2);
  // The last block holds what is left after two full ones: 25000 - 20000 = 5000. The ASSERT guards
  // the access to child 4999.
  ASSERT_EQ(last_block->childCount(), 5000);
  EXPECT_EQ(last_block->child(0)->text(0).toStdString(), "Auto20000");
  EXPECT_EQ(last_block->child(4999)->text(0).toStdString(), "Auto24999");
  EXPECT_EQ(CCommandTreeWnd::NodeImageOf(group->child(0)->child(3)),
            CCommandTreeWnd::kImageSelectedTrack);
  EXPECT_EQ(CCommandTreeWnd::NodeImageOf(group->child(0)->child(4)),
            CCommandTreeWnd::kImageRejectedTrack);
  // Child 7 of the second block is track 10000 + 7. The position inside the block is not the
  // track's index.
  const ProjectTreeItem* record = CCommandTreeWnd::Record(group->child(1)->child(7));
  EXPECT_EQ(record->index, 10007);
  EXPECT_EQ(record->menu_id, 290);
  // The node refers to the element of the record list itself and not to a copy, so that storage
  // must not move while nodes point into it.
  EXPECT_EQ(record, &tree_.automatic_records()[10007]);
  const auto reported = std::find_if(spy_.heard.begin(), spy_.heard.end(),
                                     [](const auto& h) { return h.message == kAuto; });
  ASSERT_NE(reported, spy_.heard.end());
  // 24995 is the highest selected track, above 24978 from the first loop.
  EXPECT_EQ(*reported, (ListenerSpy::Heard{kAuto, 2, 24995, "Auto24995", 0}));
}

TEST_F(CommandTreeTest, HiddenTracksCountAndAViewPickStillReportsThem) {
  // Four good and eight bad tracks: hiding the good ones leaves 8 nodes, hiding the bad ones
  // leaves 4.
  for (int i = 0; i < 12; ++i) AddAutoTrack(i % 3 == 0);  // 0, 3, 6, 9 good
  struct Case {
    const char* setting;
    int nodes;
    int picked;       // a track without a node
    uint32_t image;   // of the nodes that stay
  };
  for (const Case& c : {Case{"Hide Good Track", 8, 6, CCommandTreeWnd::kImageRejectedTrack},
                        Case{"Hide Bad Track", 4, 7, CCommandTreeWnd::kImageSelectedTrack}}) {
    SCOPED_TRACE(c.setting);
    // Both settings are cleared first, or the one from the previous round would stay on and no
    // node would be left.
    tirn::GlobalParameters()->SetInt("Hide Good Track", 0);
    tirn::GlobalParameters()->SetInt("Hide Bad Track", 0);
    tirn::GlobalParameters()->SetInt(c.setting, 1);
    Send(kAuto, 2);
    QTreeWidgetItem* block = tree_.auto_tracks_group()->child(0);
    ASSERT_EQ(block->childCount(), c.nodes);
    for (int i = 0; i < block->childCount(); ++i) {
      EXPECT_EQ(CCommandTreeWnd::NodeImageOf(block->child(i)), static_cast<int>(c.image));
    }
    // The text counts the model's tracks, so the hidden ones are still part of 4/12.
    EXPECT_EQ(tree_.auto_tracks_group()->text(0).toStdString(), "Auto Tracks(4/12)");
    spy_.heard.clear();
    // The picked track has no node, so its record must be reached without one. The block is
    // reported first, with index -1 and the range 0-11 of its twelve tracks, and then the track
    // itself.
    Send(kAuto, 0, c.picked);  // the view's pick of a feature of that track
    EXPECT_EQ(spy_.heard, (std::vector<ListenerSpy::Heard>{
                              {kAuto, 0, -1, "0-11", 0},  // its block
                              {kAuto, 0, c.picked, "Auto" + std::to_string(c.picked), 0}}));
    // The refresh rebuilds instead while a hide setting is on.
    spy_.heard.clear();
    // Swapping images in place cannot add or remove nodes, so with a hide setting on the refresh
    // starts over. The leading project message shows that it was a rebuild.
    Send(kAuto, 3);
    EXPECT_EQ(spy_.Sequence().front(), (std::pair<uint32_t, uintptr_t>{kProject, 2}));
  }
}

TEST_F(CommandTreeTest, PicksOfMissingObjectsReportNothingOfAnotherKind) {
  for (int i = 0; i < 10; ++i) AddAutoTrack(true);
  Send(kProject, 2);
  spy_.heard.clear();
  Send(kPrimitive, 0, 7);  // no primitive 7
  Send(kCamera, 0, 3);     // no camera 3
  // Track 25000 would belong to the third block, but ten tracks make only the block 0-9. Neither a
  // block nor a track may be reported.
  Send(kAuto, 0, 25000);   // a track past the list: no block for it
  EXPECT_TRUE(spy_.heard.empty());
  // -1 is a valid request: it clears the choice. Listeners get the message with a null record,
  // unlike an index that names nothing, which stays silent.
  Send(kPrimitive, 0, -1);
  EXPECT_EQ(spy_.heard, (std::vector<ListenerSpy::Heard>{{kPrimitive, 0, -999, "(none)", 0}}));
}

TEST_F(CommandTreeTest, RemovalTakesTheIndexedChildAndRenumbersTheOnesAbove) {
  // Each message adds one primitive. The numbers count up from 0 but new nodes go in at the top,
  // so the child position runs against the index.
  for (int i = 0; i < 3; ++i) Send(kPrimitive, 2);
  QTreeWidgetItem* group = tree_.primitives_group();
  EXPECT_EQ(ChildTexts(group), (std::vector<std::string>{"Primitive2", "Primitive1", "Primitive0"}))
      << "the newest stands first";
  EXPECT_EQ(tree_.ActiveItem(kPrimitive), group->child(0));
  // Takes out the middle one. Primitive2 had index 2 and moves down to 1, Primitive0 lies below
  // the gap and keeps 0.
  Send(kPrimitive, 1, 1);
  EXPECT_EQ(ChildTexts(group), (std::vector<std::string>{"Primitive2", "Primitive0"}));
  EXPECT_EQ(ChildIndices(group), (std::vector<int>{1, 0})) << "texts stay, indices close up";
  // The active item is tied to the node and not to its index, so it survives the renumbering.
  EXPECT_EQ(tree_.ActiveItem(kPrimitive), group->child(0));
  EXPECT_FALSE(tree_.RemoveChildren(group, 5));
  Send(kPrimitive, 1, -1);
  EXPECT_EQ(group->childCount(), 0);
  // Were the pointer kept, the next pick would try to take the bold font off a deleted node.
  EXPECT_EQ(tree_.ActiveItem(kPrimitive), nullptr) << "a deleted node is no longer the active one";

  // Track groups hold blocks: a track index removes nothing, -1 removes every block.
  for (int i = 0; i < 3; ++i) AddAutoTrack(true);
  Send(kAuto, 2);
  EXPECT_FALSE(tree_.RemoveChildren(tree_.auto_tracks_group(), 0));
  // The same refusal through the message: index 0 is a track, the group's children are blocks, and
  // so the one block stays.
  Send(kAuto, 1, 0);
  EXPECT_EQ(tree_.auto_tracks_group()->childCount(), 1);
  Send(kAuto, 1, -1);
  EXPECT_EQ(tree_.auto_tracks_group()->childCount(), 0);
  // The records outlive their nodes, so the back pointer has to be cleared when the nodes are
  // deleted; a later pick would otherwise follow it to freed memory.
  EXPECT_EQ(tree_.automatic_records()[1].item, nullptr) << "records forget their deleted nodes";
}

TEST_F(CommandTreeTest, PrimitiveSyncReportsWithoutSelecting) {
  Send(kPrimitive, 2);
  Send(kPrimitive, 2);
  // Moves the current item away from the primitives, so that a selection made by the
  // synchronisation would show.
  tree_.setCurrentItem(tree_.project_node());
  spy_.heard.clear();
  // Listeners hear an ordinary pick (wParam 0) and not the 3 that was sent. Only the active item
  // changes; the current one stays.
  Send(kPrimitive, 3, 0);
  EXPECT_EQ(spy_.heard, (std::vector<ListenerSpy::Heard>{{kPrimitive, 0, 0, "Primitive0", 0}}));
  EXPECT_EQ(tree_.currentItem(), tree_.project_node());
  ASSERT_NE(tree_.ActiveItem(kPrimitive), nullptr);
  // Kept because `ActiveItem` returns null after the next message, while the node itself lives on
  // and must lose its bold font.
  QTreeWidgetItem* was_active = tree_.ActiveItem(kPrimitive);
  spy_.heard.clear();
  Send(kPrimitive, 3, -1);
  EXPECT_EQ(spy_.heard, (std::vector<ListenerSpy::Heard>{{kPrimitive, 0, -999, "(none)", 0}}));
  EXPECT_EQ(tree_.ActiveItem(kPrimitive), nullptr);
  EXPECT_FALSE(was_active->font(0).bold());
}

TEST_F(CommandTreeTest, RenameShowsTheProjectTitle) {
  Send(kProject, 2);
  EXPECT_EQ(tree_.project_node()->text(0).toStdString(), "Untitled") << "an empty title";
  Model().project_title = "bridge.tir";
  spy_.heard.clear();
  // A rename is passed on as 3 and is the only message. A rebuild would have started with 2 and
  // named the sequence and the camera as well.
  Send(kProject, 3);
  EXPECT_EQ(tree_.project_node()->text(0).toStdString(), "bridge.tir");
  EXPECT_EQ(spy_.heard, (std::vector<ListenerSpy::Heard>{{kProject, 3, 0, "bridge.tir", 0}}));
}

// Each rename changes the node's text and the label its record carries to the listeners; an
// index that names no child of the group changes nothing.
TEST_F(CommandTreeTest, RenamesChangeTheNamedChildOnly) {
  for (int i = 0; i < 3; ++i) AddAutoTrack(true);
  // The rebuild gives each of the three groups in the table exactly one child; the three tracks
  // share the block 0-2. That is why a single text can be compared below.
  Send(kProject, 2);
  tree_.SetProjectText("bridge");
  EXPECT_EQ(tree_.project_node()->text(0).toStdString(), "bridge");
  EXPECT_EQ(CCommandTreeWnd::Record(tree_.project_node())->label, "bridge");

  using Rename = bool (CCommandTreeWnd::*)(int, const std::string&);
  struct Case {
    const char* name;
    Rename rename;
    QTreeWidgetItem* group;
    int index, missing_index;
  } cases[] = {
      {"sequence", &CCommandTreeWnd::SetSequenceText, tree_.sequences_group(), 0, 1},
      {"camera", &CCommandTreeWnd::SetCameraText, tree_.cameras_group(), 0, -1},
      // The group's children are blocks: a track index names none of them.
      {"track block", &CCommandTreeWnd::SetAutoTrackGroupChildText, tree_.auto_tracks_group(), -1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = ChildTexts(c.group);
    // The index that names nothing is tried first, while the old texts can still be compared with
    // `before`.
    EXPECT_FALSE((tree_.*c.rename)(c.missing_index, "nowhere"));
    EXPECT_EQ(ChildTexts(c.group), before);
    EXPECT_TRUE((tree_.*c.rename)(c.index, "renamed"));
    EXPECT_EQ(ChildTexts(c.group), std::vector<std::string>{"renamed"});
    // `FindChild` looks by the record's index, so the node is still found under the old index
    // after its text has changed.
    QTreeWidgetItem* node = tree_.FindChild(c.group, c.index);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(CCommandTreeWnd::Record(node)->label, "renamed");
    EXPECT_EQ(CCommandTreeWnd::Record(node)->index, c.index) << "the record keeps its index";
  }
  // A pick reports the new name to the inspector.
  spy_.heard.clear();
  Send(kCamera, 0, 0);
  EXPECT_EQ(spy_.heard, (std::vector<ListenerSpy::Heard>{{kCamera, 0, 0, "renamed", 0}}));
}

TEST_F(CommandTreeTest, RefreshJudgesTracksByLength) {
  // A track counts as long enough from three observations on: track 0 has four and passes, track 1
  // has two and fails, track 2 has exactly three and passes.
  Model().min_track_length = 3;
  AddAutoTrack(false, {0, 1, 2, 3});  // long enough, though rejected when built
  AddAutoTrack(true, {0, 1});
  AddAutoTrack(true, {4, 5, 6});
  Send(kAuto, 2);
  // The build goes by the state, so tracks 1 and 2 count. After the refresh it is tracks 0 and 2:
  // the text is 2/3 both times, and only the images show the change.
  EXPECT_EQ(tree_.auto_tracks_group()->text(0).toStdString(), "Auto Tracks(2/3)");
  spy_.heard.clear();
  Send(kAuto, 3);
  QTreeWidgetItem* block = tree_.auto_tracks_group()->child(0);
  EXPECT_EQ(CCommandTreeWnd::NodeImageOf(block->child(0)), CCommandTreeWnd::kImageSelectedTrack);
  EXPECT_EQ(CCommandTreeWnd::NodeImageOf(block->child(1)), CCommandTreeWnd::kImageRejectedTrack);
  EXPECT_EQ(CCommandTreeWnd::NodeImageOf(block->child(2)), CCommandTreeWnd::kImageSelectedTrack);
  EXPECT_EQ(tree_.auto_tracks_group()->text(0).toStdString(), "Auto Tracks(2/3)");
  // No project message, so the nodes were kept and only their images changed. The camera is still
  // announced and picked again.
  EXPECT_EQ(spy_.Sequence(), (Sequence{{kCamera, 2}, {kCamera, 0}}));
}

TEST_F(CommandTreeTest, DoubleClickOnATrackSeeksToItsFirstObservation) {
  AddAutoTrack(true, {12, 13, 14});
  AddAutoTrack(true, {0, 1, 2});
  AddAutoTrack(true, {});  // no observation at all
  AddManualTrack({20, 22});
  Send(kProject, 2);
  ASSERT_NO_FATAL_FAILURE(ShowTree());
  QTreeWidgetItem* block = tree_.auto_tracks_group()->child(0);
  // Parents are opened from the top down, because a node under a closed parent has no rectangle to
  // click on.
  tree_.expandItem(tree_.auto_tracks_group());
  tree_.expandItem(block);
  tree_.expandItem(tree_.manual_tracks_group());
  tree_.expandItem(tree_.manual_tracks_group()->child(0));

  // Frame 5 is in none of the observations of track 0, so the double-click has to move to its
  // first frame, 12.
  play_.SetCurrentFrame(5);
  spy_.heard.clear();
  DoubleClick(block->child(0));
  EXPECT_EQ(play_.GetCurrentFrame(), 12);
  ASSERT_EQ(spy_.heard.size(), 1u);
  EXPECT_EQ(spy_.heard[0], (ListenerSpy::Heard{kAuto, 0, 0, "Auto0", 12}));
  EXPECT_EQ(spy_.heard[0].frame, 12) << "the frame moves before the inspector shows the track";
  EXPECT_EQ(tree_.ActiveItem(kAuto), block->child(0));

  // A track seen in the current frame keeps it.
  play_.SetCurrentFrame(1);
  // The track begins at frame 0 but is also seen in frame 1, so a seek to its start would show
  // here.
  DoubleClick(block->child(1));
  EXPECT_EQ(play_.GetCurrentFrame(), 1);

  // The manual track moves to its own first frame.
  DoubleClick(tree_.manual_tracks_group()->child(0)->child(0));
  EXPECT_EQ(play_.GetCurrentFrame(), 20);
  EXPECT_EQ(spy_.heard.back(), (ListenerSpy::Heard{kManual, 0, 0, "Manual0", 20}));

  // A track without observations is chosen but moves nothing.
  spy_.heard.clear();
  DoubleClick(block->child(2));
  EXPECT_EQ(play_.GetCurrentFrame(), 20);
  EXPECT_EQ(spy_.heard, (std::vector<ListenerSpy::Heard>{{kAuto, 0, 2, "Auto2", 20}}));

  // Tracks deleted since the last rebuild leave nodes that name nothing: they do nothing.
  Model().linker->DeleteAllTracks();
  spy_.heard.clear();
  DoubleClick(block->child(0));
  EXPECT_EQ(play_.GetCurrentFrame(), 20);
  EXPECT_TRUE(spy_.heard.empty());
}

TEST_F(CommandTreeTest, DoubleClickOnAGroupTogglesIt) {
  AddAutoTrack(true);
  Send(kProject, 2);
  ASSERT_NO_FATAL_FAILURE(ShowTree());
  QTreeWidgetItem* group = tree_.auto_tracks_group();
  // The toggling below only means something if the group starts closed.
  ASSERT_FALSE(group->isExpanded());
  spy_.heard.clear();
  // One double-click must toggle once. If Qt's own expansion on double-click and the tree's
  // handler both acted, the group would end as it began.
  DoubleClick(group);
  EXPECT_TRUE(group->isExpanded());
  EXPECT_EQ(CCommandTreeWnd::StateImageOf(group), CCommandTreeWnd::kStateExpanded);
  DoubleClick(group);
  EXPECT_FALSE(group->isExpanded());
  EXPECT_EQ(CCommandTreeWnd::StateImageOf(group), CCommandTreeWnd::kStateCollapsed);
  EXPECT_TRUE(spy_.heard.empty()) << "groups are not reported";
  // A single click only selects.
  QTest::mouseClick(tree_.viewport(), Qt::LeftButton, Qt::NoModifier,
                    tree_.visualItemRect(tree_.cameras_group()).center());
  EXPECT_EQ(tree_.currentItem(), tree_.cameras_group());
  EXPECT_TRUE(spy_.heard.empty());
}

TEST_F(CommandTreeTest, CheckAndDeleteReportTheSelectedTrack) {
  AddAutoTrack(true);
  AddAutoTrack(true);
  Send(kProject, 2);
  QTreeWidgetItem* node = tree_.auto_tracks_group()->child(0)->child(1);
  tree_.setCurrentItem(node);
  spy_.heard.clear();
  // Check is reported as a pick (0) and Delete as a removal (1), both with the record of the
  // current item. No view or dialog is needed, since the command goes straight to the tree.
  EXPECT_TRUE(tirn::ExecuteCommand(tree_, CCommandTreeWnd::kIdCheck));
  EXPECT_TRUE(tirn::ExecuteCommand(tree_, CCommandTreeWnd::kIdDelete));
  EXPECT_EQ(spy_.heard, (std::vector<ListenerSpy::Heard>{{kAuto, 0, 1, "Auto1", 0},
                                                         {kAuto, 1, 1, "Auto1", 0}}));
  EXPECT_EQ(tree_.ActiveItem(kAuto), node);
  EXPECT_EQ(AutoTracks().size(), 2u) << "Delete only reports; the model stays";
}

TEST_F(CommandTreeTest, VisibleRecordsRunDownTheClientArea) {
  for (int i = 0; i < 100; ++i) AddAutoTrack(true);
  Send(kProject, 2);
  ASSERT_NO_FATAL_FAILURE(ShowTree());
  tree_.expandItem(tree_.auto_tracks_group());
  tree_.expandItem(tree_.auto_tracks_group()->child(0));
  std::vector<std::string> labels;
  // The walk hands the last record back to get the next one and ends at null, so it depends on the
  // nodes not changing in between.
  for (const ProjectTreeItem* r = tree_.GetFirstVisibleItemData(); r != nullptr;
       r = tree_.GetNextVisibleItemData(r)) {
    labels.push_back(r->item->text(0).toStdString());
    // Only the top edge is tested, so a last row cut off by the bottom of the viewport still
    // counts as visible.
    EXPECT_LT(tree_.visualItemRect(r->item).top(), tree_.viewport()->height());
  }
  ASSERT_GE(labels.size(), 10u);
  EXPECT_LT(labels.size(), 100u) << "only what the client area shows";
  EXPECT_EQ(labels[0], "Untitled");
  EXPECT_EQ(labels[1], "Image Sequences");
  // Rows 2 and 3 are the sequence and the automatic track group, so the block comes at 4 and its
  // first track at 5.
  EXPECT_EQ(labels[4], "0-99");
  EXPECT_EQ(labels[5], "Auto0");
}

}  // namespace
