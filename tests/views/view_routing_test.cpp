// How the view routes what reaches it: mouse and key messages to the active tool in the packing
// the tools decode, changes reported to the trees, explorer selections, the pan-and-zoom tool's
// turn, the context menu and the listeners set at the initial update.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QCoreApplication>

#include "platform/private_messages.h"
#include "view_scene_fixture.h"
#include "views/view_message.h"

namespace {

using tirn::test::SpyWindow;
using tirn::test::ViewSceneTest;
using Log = std::vector<SpyWindow::Entry>;

std::vector<SpyWindow::Entry>* g_tool_log = nullptr;
int g_tool_answer = 1;

// Logs every message it gets and answers as the test says.
class SpyTool : public ToolManagerNS::CTool {
 public:
  CTool* Clone() override { return new SpyTool; }
  std::string GetName() override { return "spy"; }
  int OnViewMessage(QObject*, unsigned message, uintptr_t wparam, intptr_t lparam) override {
    if (g_tool_log) g_tool_log->emplace_back(message, wparam, lparam);
    return g_tool_answer;
  }
};

class ViewRoutingTest : public ViewSceneTest {
 protected:
  ViewRoutingTest() {
    g_tool_log = &tool_log_;
    g_tool_answer = 1;
    host_.toolset->AddTool(2500, new SpyTool);
  }
  ~ViewRoutingTest() override { g_tool_log = nullptr; }
  // The tool's log without the timer and frame messages that may come in between.
  Log InputMessages() const {
    Log input;
    for (const auto& entry : tool_log_) {
      if (std::get<0>(entry) >= tirn::kMsgKeyDown && std::get<0>(entry) <= tirn::kMsgMouseWheel) {
        input.push_back(entry);
      }
    }
    return input;
  }
  Log tool_log_;
};

TEST_F(ViewRoutingTest, MouseAndKeyMessagesReachTheActiveToolAndChangesAreReported) {
  ASSERT_NO_FATAL_FAILURE(ShowAt(400, 300));
  host_.OnToolCommand(2500);
  ASSERT_NE(host_.GetActiveTool(), nullptr);
  QTest::mousePress(view_, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
  QTest::mouseMove(view_, QPoint(35, 47));
  QTest::mouseRelease(view_, Qt::LeftButton, Qt::NoModifier, QPoint(35, 47));
  QTest::keyPress(view_, Qt::Key_Z);
  EXPECT_TRUE(tirn::KeyStateService().IsKeyDown(tirn::kKeyZ));
  QTest::keyRelease(view_, Qt::Key_Z);
  EXPECT_FALSE(tirn::KeyStateService().IsKeyDown(tirn::kKeyZ));
  // A key held while the focus goes elsewhere is not taken as held afterwards.
  QTest::keyPress(view_, Qt::Key_F11);
  QFocusEvent focus_out(QEvent::FocusOut);
  QCoreApplication::sendEvent(view_, &focus_out);
  EXPECT_FALSE(tirn::KeyStateService().IsKeyDown(tirn::kKeyF11));
  EXPECT_EQ(InputMessages(), (Log{{tirn::kMsgLButtonDown, tirn::kMouseLButton, tirn::PackPoint(30, 40)},
                                  {tirn::kMsgMouseMove, tirn::kMouseLButton, tirn::PackPoint(35, 47)},
                                  {tirn::kMsgLButtonUp, 0, tirn::PackPoint(35, 47)},
                                  {tirn::kMsgKeyDown, tirn::kKeyZ, 1},
                                  {tirn::kMsgKeyUp, tirn::kKeyZ, 1},
                                  {tirn::kMsgKeyDown, tirn::kKeyF11, 1}}));
  EXPECT_TRUE(tree_.log.empty()) << "a tool answering 1 changed nothing";

  // The frame message renders at once and is offered to the tool as well.
  const int renders = view_->render_count();
  tool_log_.clear();
  play_.SetCurrentFrame(2);
  EXPECT_EQ(view_->render_count(), renders + 1);
  EXPECT_EQ(tool_log_, (Log{{tirn::kMsgViewFrame, 2, 0}}));

  g_tool_answer = 0;
  view_->scene().selected_object = 4;
  QTest::mouseMove(view_, QPoint(3, 5));
  // A move without a button held can reach the view through the window system after the call
  // returns: on a loaded machine it had not yet.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !InputMessages().empty(); }, 3000));
  ASSERT_FALSE(InputMessages().empty());
  EXPECT_EQ(InputMessages().back(), (SpyWindow::Entry{tirn::kMsgMouseMove, 0, tirn::PackPoint(3, 5)}));
  EXPECT_EQ(tree_.log, (Log{{tirn::kMsgPrimitiveItem, 3, 4}}));
  EXPECT_EQ(timeline_tree_.log, tree_.log);

  // While a tool is active the pan-and-zoom tool gets nothing.
  view_->DefWindowProc(tirn::kMsgMouseWheel, uintptr_t{120} << 16, 0);
  EXPECT_EQ(view_->shape_tool().zoom, 1.0f);
  host_.OnToolCommand(2500);
  view_->DefWindowProc(tirn::kMsgMouseWheel, uintptr_t{120} << 16, 0);
  EXPECT_FLOAT_EQ(view_->shape_tool().zoom, 1.12f);
}

TEST_F(ViewRoutingTest, ExplorerItemsSelectTracksAndObjects) {
  ProjectTreeItem automatic{nullptr, tirn::kMsgAutoTrackItem, 290, 7, "Auto7"};
  ProjectTreeItem manual{nullptr, tirn::kMsgManualTrackItem, 290, 2, "Manual2"};
  ProjectTreeItem primitive{nullptr, tirn::kMsgPrimitiveItem, 293, 1, "Primitive1"};
  auto send = [&](uint32_t message, uintptr_t wparam, const ProjectTreeItem& item) {
    tirn::SendPrivateMessage(view_, message, wparam, reinterpret_cast<intptr_t>(&item));
  };
  send(tirn::kMsgAutoTrackItem, 0, automatic);
  EXPECT_EQ(SelectedTrackWord(), 0x10000007u);
  EXPECT_EQ(SelectedTrackList(), std::vector<int32_t>{7});
  send(tirn::kMsgManualTrackItem, 1, manual);  // an update, not a selection
  EXPECT_EQ(SelectedTrackWord(), 0x10000007u);
  send(tirn::kMsgManualTrackItem, 0, manual);
  EXPECT_EQ(SelectedTrackWord(), 0x20000002u);
  EXPECT_TRUE(SelectedTrackList().empty()) << "no automatic track stays marked";
  send(tirn::kMsgPrimitiveItem, 0, primitive);
  EXPECT_EQ(view_->scene().selected_object, 1);
  send(tirn::kMsgPrimitiveItem, 2, automatic);
  EXPECT_EQ(view_->scene().selected_object, 1);
}

TEST_F(ViewRoutingTest, TheContextMenuIsTheEditMenuAndTheTreesBecomeListenersOnce) {
  std::vector<int> asked;
  view_->SetContextMenuFactory([&](int id, QWidget*) -> QMenu* {
    asked.push_back(id);
    return nullptr;
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
  QCoreApplication::sendEvent(view_, &event);
  EXPECT_EQ(asked, std::vector<int>{130});

  QObject project_tree, time_line_tree, other;
  view_->OnInitialUpdate({&project_tree, &time_line_tree});
  EXPECT_EQ(view_->listeners(), (std::vector<QObject*>{&tree_, &timeline_tree_}))
      << "listeners set before stay";
  CPlayControl play;
  CTirnView fresh(&play);
  fresh.OnInitialUpdate({&project_tree, &time_line_tree});
  fresh.OnInitialUpdate({&other});
  EXPECT_EQ(fresh.listeners(), (std::vector<QObject*>{&project_tree, &time_line_tree}));
}

}  // namespace
