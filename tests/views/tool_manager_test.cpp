// The tool framework: toolsets and the factory over them, and the main frame's stack of active
// tools (starting, ending, replacing, refusing and keeping).
#include "views/tool_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/prompts.h"

namespace {

using ToolManagerNS::CTool;

// Runs the tool framework with small fake tools and checks the exact order of the calls they
// receive. In the stack tests a command id goes to the frame, the factory clones the prototype for
// that id, and the clone writes its calls to this shared log, which the fixture points at its own
// vector. The toolset tests use named tools instead and count deletions to follow ownership. They
// also cover lookup order, enabling and visiting across several toolsets.
std::vector<std::string>* g_log = nullptr;

// A tool that logs its calls; its answer to a switch request and to Begin are set per id.
class LoggingTool : public CTool {
 public:
  LoggingTool(int switch_answer, bool begins) : switch_answer_(switch_answer), begins_(begins) {}
  // The clone gets both preset answers but not the id, which CreateTool sets afterwards.
  CTool* Clone() override { return new LoggingTool(switch_answer_, begins_); }
  int OnSwitchRequest(int) override { return switch_answer_; }
  void Suspend() override { Log("suspend"); }
  bool Resume() override {
    Log("resume");
    return true;
  }
  std::string GetName() override { return "tool"; }
  bool Begin() override {
    Log("begin");
    return begins_;
  }
  void End() override { Log("end"); }

 private:
  // Writes entries such as "begin 2101"; g_log must point at a vector by then.
  void Log(const char* what) { g_log->push_back(std::string(what) + " " + std::to_string(GetId())); }
  int switch_answer_;
  bool begins_;
};

class Factory : public ToolManagerNS::CToolFactory {
 public:
  int FindToolId(const std::string&) override { return -1; }
  bool IsTool(int id) override { return prototypes.count(id) != 0; }
  CTool* CreateTool(int id) override {
    // Uses find because operator[] would insert an empty entry for an unknown id, and IsTool would
    // then answer true for it.
    const auto it = prototypes.find(id);
    if (it == prototypes.end()) return nullptr;
    CTool* tool = it->second->Clone();
    // Set before the tool is handed out, so that even its Begin entry carries the right id.
    tool->SetId(id);
    return tool;
  }
  std::map<int, std::unique_ptr<CTool>> prototypes;
};

class App : public ToolManagerNS::CToolManagerApp {
 public:
  ToolManagerNS::CToolFactory* GetToolFactory() override { return &factory; }
  bool RegisterToolsets() override { return true; }
  Factory factory;
};

class ToolStackTest : public ::testing::Test {
 protected:
  // The first argument is the answer to a switch request: 1 gives way and ends, 0 refuses, 2 stays
  // on the stack beneath the new tool. The second is what Begin returns.
  ToolStackTest() {
    g_log = &log_;
    tirn::SetPromptService(&prompts_);
    app_.factory.prototypes[2101] = std::make_unique<LoggingTool>(1, true);
    app_.factory.prototypes[2102] = std::make_unique<LoggingTool>(1, true);
    app_.factory.prototypes[2103] = std::make_unique<LoggingTool>(0, true);  // refuses
    app_.factory.prototypes[2104] = std::make_unique<LoggingTool>(2, true);  // stays under
    app_.factory.prototypes[2105] = std::make_unique<LoggingTool>(1, false); // cannot begin
    frame_.SetToolManagerApp(&app_);
  }
  ~ToolStackTest() override {
    // prompts_ is destroyed after this body, so the service must let go of it here.
    tirn::SetPromptService(nullptr);
    g_log = nullptr;
  }
  // Returns 0 when no tool is active, which no id used here equals.
  int Top() const {
    const CTool* tool = frame_.GetActiveTool();
    return tool ? tool->GetId() : 0;
  }
  bool Ticked(int id) {
    tirn::CommandUi ui(id);
    frame_.OnUpdateToolCommand(ui);
    return ui.checked();
  }

  std::vector<std::string> log_;
  tirn::RecordingPrompts prompts_;
  App app_;
  // Declared after app_, so it is destroyed first and its application pointer stays valid
  // throughout.
  ToolManagerNS::CToolManagerFrame frame_;
};

TEST_F(ToolStackTest, PressingAToolStartsItAndPressingItAgainEndsIt) {
  frame_.OnToolCommand(2101);
  EXPECT_EQ(Top(), 2101);
  EXPECT_TRUE(Ticked(2101));
  EXPECT_FALSE(Ticked(2102));
  frame_.OnToolCommand(2101);
  EXPECT_EQ(Top(), 0);
  EXPECT_FALSE(Ticked(2101));
  // Begin comes before the first Resume, and Suspend before End, even when a tool is started and
  // ended directly.
  EXPECT_EQ(log_, (std::vector<std::string>{"begin 2101", "resume 2101", "suspend 2101",
                                            "end 2101"}));
}

TEST_F(ToolStackTest, AnotherToolReplacesTheActiveOne) {
  frame_.OnToolCommand(2101);
  log_.clear();
  frame_.OnToolCommand(2102);
  EXPECT_EQ(Top(), 2102);
  EXPECT_EQ(frame_.ActiveToolCount(), 1u);
  // The old tool is suspended and ended before the new one begins, so the two never overlap.
  EXPECT_EQ(log_, (std::vector<std::string>{"suspend 2101", "end 2101", "begin 2102",
                                            "resume 2102"}));
}

TEST_F(ToolStackTest, ARefusingToolStaysAndAKeptToolResumesWhenTheOneAboveEnds) {
  frame_.OnToolCommand(2103);
  frame_.OnToolCommand(2101);
  EXPECT_EQ(Top(), 2103);
  frame_.OnToolCommand(2103);
  EXPECT_EQ(Top(), 2103) << "it refuses to end as well";

  // A second frame is needed because 2103 refuses to leave the first one.
  ToolManagerNS::CToolManagerFrame other;
  other.SetToolManagerApp(&app_);
  other.OnToolCommand(2104);
  other.OnToolCommand(2101);
  EXPECT_EQ(other.GetActiveTool()->GetId(), 2101);
  EXPECT_EQ(other.ActiveToolCount(), 2u);
  log_.clear();
  other.OnToolCommand(2101);
  EXPECT_EQ(other.GetActiveTool()->GetId(), 2104);
  // 2104 was only suspended, so it gets a resume without a second begin.
  EXPECT_EQ(log_, (std::vector<std::string>{"suspend 2101", "end 2101", "resume 2104"}));
}

TEST_F(ToolStackTest, UnknownIdsDoNothingAndAFailedSwitchSaysSo) {
  frame_.OnToolCommand(2200);  // in the tool range, but no tool has it
  EXPECT_EQ(Top(), 0);
  EXPECT_TRUE(prompts_.Messages().empty());
  frame_.OnToolCommand(2105);
  EXPECT_EQ(Top(), 0);
  // Exactly one message: the unknown id 2200 added none, while 2105 was found and its Begin
  // returned false.
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_EQ(prompts_.Messages()[0].text, "Fail to switch active tool!");

  ToolManagerNS::CToolManagerFrame unregistered;  // no application: nothing can start
  unregistered.OnToolCommand(2101);
  EXPECT_EQ(unregistered.GetActiveTool(), nullptr);
}


// A named tool that counts its deletions, to see who deletes refused prototypes.
int g_named_tools_deleted = 0;
class NamedTool : public CTool {
 public:
  explicit NamedTool(std::string name) : name_(std::move(name)) {}
  ~NamedTool() override { ++g_named_tools_deleted; }
  CTool* Clone() override { return new NamedTool(name_); }
  std::string GetName() override { return name_; }

 private:
  std::string name_;
};

// Owns the created tool and deletes it on return, so each successful call adds one to the deletion
// count. Gives "move@2101" for a tool, or "none" when the factory returns null.
std::string CreatedName(ToolManagerNS::CToolFactory& factory, int id) {
  std::unique_ptr<CTool> tool(factory.CreateTool(id));
  return tool ? tool->GetName() + "@" + std::to_string(tool->GetId()) : "none";
}

TEST(Toolsets, AddToolKeepsOnePrototypePerNameAndIdAndDeletesTheRefusedOnes) {
  // The counter is global and keeps its value between tests.
  g_named_tools_deleted = 0;
  {
    ToolManagerNS::CStdToolset toolset;
    EXPECT_FALSE(toolset.AddTool(2100, nullptr));
    EXPECT_TRUE(toolset.AddTool(2101, new NamedTool("move")));
    EXPECT_TRUE(toolset.AddTool(2102, new NamedTool("turn")));
    EXPECT_FALSE(toolset.AddTool(2103, new NamedTool("move"))) << "a second prototype of a name";
    EXPECT_FALSE(toolset.AddTool(2101, new NamedTool("scale"))) << "a taken id keeps its first";
    // The second "move" and "scale" were deleted by AddTool itself; the null call had nothing to
    // delete.
    EXPECT_EQ(g_named_tools_deleted, 2);
    EXPECT_EQ(toolset.ToolCount(), 2u);
    EXPECT_EQ(toolset.FindToolId("turn"), 2102);
    EXPECT_EQ(toolset.FindToolId("scale"), -1);
    EXPECT_EQ(toolset.FindToolId("Move"), -1) << "names compare exactly";
    EXPECT_EQ(CreatedName(toolset, 2101), "move@2101");
    EXPECT_EQ(CreatedName(toolset, 2103), "none");
    EXPECT_TRUE(toolset.IsTool(2102));
    EXPECT_FALSE(toolset.IsTool(2103));
  }
  // Two refused tools, one clone from CreatedName for 2101, and the "move" and "turn" prototypes
  // deleted with the toolset make 5. The call for 2103 created nothing.
  EXPECT_EQ(g_named_tools_deleted, 2 + 1 + 2) << "the clone and the toolset's prototypes";
}

// Records the toolsets it visits; answers false at the one named `stop_at` and switches off the
// ones named `disable`.
class RecordingVisitor : public ToolManagerNS::CToolsetVisitor {
 public:
  // The state is noted before the flag is changed, so a toolset switched off during its own visit
  // is still recorded with "+".
  bool Visit(ToolManagerNS::CToolset* toolset, bool& enabled) override {
    visited.push_back(toolset->name + (enabled ? "+" : "-"));
    if (toolset->name == disable) enabled = false;
    return toolset->name != stop_at;
  }
  std::vector<std::string> visited;
  std::string stop_at;
  std::string disable;
};

TEST(Toolsets, TheFactoryAsksTheEnabledToolsetsInOrderAndVisitorsStopWhenTheySaySo) {
  ToolManagerNS::CToolFactoryImp factory;
  auto* first = new ToolManagerNS::CStdToolset();
  first->name = "first";
  first->AddTool(2101, new NamedTool("move"));
  auto* second = new ToolManagerNS::CStdToolset();
  second->name = "second";
  // Shares id 2101 with "move" in the first toolset, so the tool created shows which toolset
  // answered.
  second->AddTool(2101, new NamedTool("shift"));
  second->AddTool(2200, new NamedTool("paint"));
  auto* third = new ToolManagerNS::CStdToolset();
  third->name = "third";
  EXPECT_TRUE(factory.AddToolset(first));
  EXPECT_TRUE(factory.AddToolset(second));
  EXPECT_TRUE(factory.AddToolset(third));
  EXPECT_FALSE(factory.AddToolset(first));
  EXPECT_FALSE(factory.AddToolset(nullptr));

  EXPECT_EQ(CreatedName(factory, 2101), "move@2101");
  EXPECT_EQ(factory.FindToolId("shift"), 2101);
  EXPECT_EQ(factory.FindToolId("nothing"), -1);
  EXPECT_TRUE(factory.EnableToolset(first, false));
  EXPECT_EQ(CreatedName(factory, 2101), "shift@2101") << "a disabled toolset is skipped";
  EXPECT_EQ(factory.FindToolId("move"), -1);

  RecordingVisitor visitor;
  visitor.stop_at = "second";
  visitor.disable = "second";
  EXPECT_TRUE(factory.ForEachToolset(visitor));
  // Disabled toolsets are visited too, hence "first-". The walk ends at "second" without reaching
  // "third", yet ForEachToolset still returns true.
  EXPECT_EQ(visitor.visited, (std::vector<std::string>{"first-", "second+"}));
  EXPECT_FALSE(factory.IsToolsetEnabled(second)) << "the visitor's flag is kept";
  // Only the second toolset has 2200, and the visitor has just disabled it.
  EXPECT_FALSE(factory.IsTool(2200));
  EXPECT_TRUE(factory.IsToolsetEnabled(third));

  // Never added to the factory, so removing or enabling it must be refused.
  ToolManagerNS::CStdToolset stranger;
  EXPECT_FALSE(factory.RemoveToolset(&stranger));
  EXPECT_FALSE(factory.EnableToolset(&stranger, true));
  EXPECT_FALSE(factory.IsToolsetEnabled(nullptr));
  EXPECT_TRUE(factory.RemoveToolset(second));
  // A fresh visitor drops the old stop name and list, so this walk goes through to "third". The
  // remaining toolsets keep their order and enabled state after the removal.
  visitor = RecordingVisitor();
  factory.ForEachToolset(visitor);
  EXPECT_EQ(visitor.visited, (std::vector<std::string>{"first-", "third+"}));
}

}  // namespace
