// Command routing: view before frame before application, update handlers, disabled commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_target.h"
#include "platform/frame_window.h"
#include "platform/win_app.h"
#include "support/gui_test_app.h"

namespace {

using tirn::CommandUi;

// A target whose handlers are set by the test and which logs every run.
class LoggingTarget : public tirn::CommandTarget {
 public:
  // The target keeps only a pointer to the log, so the vector must outlive it. The name becomes
  // the prefix of each entry: a target named "view" logs "view:40000" for a single id and
  // "view:range:2500" for an id caught by a range.
  LoggingTarget(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void Handle(int id) {
    OnCommand(id, [this, id] { log_->push_back(name_ + ":" + std::to_string(id)); });
  }
  void HandleRange(int first, int last) {
    OnCommandRange(first, last,
                   [this](int id) { log_->push_back(name_ + ":range:" + std::to_string(id)); });
  }
  // The log entry is written before the handler runs and carries no id. A test can therefore tell
  // from the log which update handlers a query reached, even when a handler changes nothing.
  void Update(int id, std::function<void(CommandUi&)> handler) {
    OnUpdateCommandUi(id, [this, handler](CommandUi& ui) {
      log_->push_back(name_ + ":update");
      handler(ui);
    });
  }
  // Unlike Update(), this passes the handler on unwrapped, so a range update leaves no trace in
  // the log.
  void UpdateRange(int first, int last, std::function<void(CommandUi&)> handler) {
    OnUpdateCommandUiRange(first, last, std::move(handler));
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// The last stop of the route. Only its command handlers log; its update handlers are passed on as
// they are, so a query answered here leaves the log untouched.
class TestApp : public tirn::WinApp {
 public:
  explicit TestApp(std::vector<std::string>* log) : tirn::WinApp("TIRN-test"), log_(log) {}
  bool InitInstance() override { return true; }
  bool OpenDocumentFile(const std::string&) override { return false; }
  void Handle(int id) {
    OnCommand(id, [this, id] { log_->push_back("app:" + std::to_string(id)); });
  }
  void Update(int id, std::function<void(CommandUi&)> handler) {
    OnUpdateCommandUi(id, std::move(handler));
  }

 private:
  std::vector<std::string>* log_;
};

// The middle of the route and the entry point of the tests: Execute() and Query() are called on
// the frame, which tries the active view before itself and the application after itself.
class TestFrame : public tirn::FrameWindow {
 public:
  TestFrame(tirn::WinApp* app, const tirn::ResourceSet& resources, std::vector<std::string>* log)
      : tirn::FrameWindow(app, resources), log_(log) {}
  void Handle(int id) {
    OnCommand(id, [this, id] { log_->push_back("frame:" + std::to_string(id)); });
  }
  void Update(int id, std::function<void(CommandUi&)> handler) {
    OnUpdateCommandUi(id, std::move(handler));
  }
  void HandleRange(int first, int last) {
    OnCommandRange(first, last,
                   [this](int id) { log_->push_back("frame:range:" + std::to_string(id)); });
  }
  void UpdateRange(int first, int last, std::function<void(CommandUi&)> handler) {
    OnUpdateCommandUiRange(first, last, std::move(handler));
  }

 private:
  std::vector<std::string>* log_;
};

// The member order matters. The log and the resources are declared before the targets that are
// given them, and the application before the frame that takes its address. The GUI base class is
// constructed before all members, because Qt needs its application object before a widget such as
// the frame is created.
class CommandRoutingTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  CommandRoutingTest() : app_(&log_), frame_(&app_, resources_, &log_), view_("view", &log_) {
    tirn::test::GuiApplication();
    frame_.SetActiveView(&view_);
  }

  std::vector<std::string> log_;
  tirn::ResourceSet resources_;
  TestApp app_;
  TestFrame frame_;
  LoggingTarget view_;
};

// Each case takes an id of its own, since handlers added for one case stay registered for the rest
// of the test. The third case uses 40002 with a handler in the application alone, so the log must
// hold just "app:40002".
TEST_F(CommandRoutingTest, FirstTargetWithAHandlerRunsInViewFrameApplicationOrder) {
  struct Case {
    bool view, frame, app;
    std::string runs;  // empty: nothing runs
  };
  const Case cases[] = {
      {true, true, true, "view:"},     {false, true, true, "frame:"}, {false, false, true, "app:"},
      {true, false, true, "view:"},    {false, false, false, ""},
  };
  int id = 40000;
  for (const Case& c : cases) {
    SCOPED_TRACE(id);
    if (c.view) view_.Handle(id);
    if (c.frame) frame_.Handle(id);
    if (c.app) app_.Handle(id);
    log_.clear();
    // The result tells whether a handler ran, so it is false for the case without handlers.
    EXPECT_EQ(frame_.Execute(id), !c.runs.empty());
    if (c.runs.empty()) {
      EXPECT_TRUE(log_.empty());
      // With neither a command handler nor an update handler on the route, the item counts as
      // disabled.
      EXPECT_FALSE(frame_.Query(id).enabled());
    } else {
      ASSERT_EQ(log_.size(), 1u);
      EXPECT_EQ(log_[0], c.runs + std::to_string(id));
      EXPECT_TRUE(frame_.Query(id).enabled());
    }
    ++id;
  }
}

TEST_F(CommandRoutingTest, UpdateHandlerDecidesAndADisabledCommandDoesNotRun) {
  frame_.Handle(41000);
  frame_.Update(41000, [](CommandUi& ui) { ui.Enable(false); });
  // The frame has a command handler for 41000, so only the update handler can have disabled the
  // item. Execute() respects that answer too: it returns false and the log stays empty.
  EXPECT_FALSE(frame_.Query(41000).enabled());
  EXPECT_FALSE(frame_.Execute(41000));
  EXPECT_TRUE(log_.empty());

  // An update handler without a command handler enables the item unless it says otherwise.
  app_.Update(41001, [](CommandUi& ui) { ui.SetCheck(true); });
  // No target handles command 41001. The item is enabled by default and not by the handler, which
  // is why enable_changed() stays false.
  const CommandUi ticked = frame_.Query(41001);
  EXPECT_TRUE(ticked.enabled());
  EXPECT_TRUE(ticked.checked());
  EXPECT_FALSE(ticked.enable_changed());
}

TEST_F(CommandRoutingTest, EarlierUpdateHandlerWinsUnlessItContinuesRouting) {
  view_.Update(41100, [](CommandUi& ui) { ui.SetCheck(true); });
  frame_.Update(41100, [](CommandUi& ui) { ui.Enable(false); });
  // The frame's handler would have disabled the item. It is still enabled, and the single log
  // entry shows that the view's handler ran once and ended the routing.
  EXPECT_TRUE(frame_.Query(41100).enabled());
  EXPECT_EQ(log_, std::vector<std::string>{"view:update"});

  log_.clear();
  // ContinueRouting() lets the same CommandUi travel on to the frame, so the result combines both
  // handlers: the tick from the view and the disabling from the frame.
  view_.Update(41101, [](CommandUi& ui) {
    ui.SetCheck(true);
    ui.ContinueRouting();
  });
  frame_.Update(41101, [](CommandUi& ui) { ui.Enable(false); });
  const CommandUi both = frame_.Query(41101);
  EXPECT_TRUE(both.checked());
  EXPECT_FALSE(both.enabled());
}

TEST_F(CommandRoutingTest, RangesCoverTheirIdsAndSingleEntriesWinOverThem) {
  // Both ends belong to the range: 2000 and 3000 run, 3001 finds no handler.
  frame_.HandleRange(2000, 3000);
  // One handler serves the whole range and tells the items apart by ui.id(). It ticks 2101 only;
  // 2102 stays unticked but enabled, as the handler never calls Enable().
  frame_.UpdateRange(2000, 3000, [](CommandUi& ui) { ui.SetCheck(ui.id() == 2101); });
  view_.Handle(2500);
  EXPECT_TRUE(frame_.Execute(2000));
  EXPECT_TRUE(frame_.Execute(2500));  // the view comes first
  EXPECT_TRUE(frame_.Execute(3000));
  EXPECT_FALSE(frame_.Execute(3001));
  EXPECT_EQ(log_, (std::vector<std::string>{"frame:range:2000", "view:2500", "frame:range:3000"}));
  EXPECT_TRUE(frame_.Query(2101).checked());
  EXPECT_FALSE(frame_.Query(2102).checked());
  EXPECT_TRUE(frame_.Query(2102).enabled());
}

}  // namespace
