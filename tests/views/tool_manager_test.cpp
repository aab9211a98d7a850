// The main frame's stack of active tools: starting, ending, replacing, refusing and keeping.
#include "views/tool_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/prompts.h"

namespace {

using ToolManagerNS::CTool;

std::vector<std::string>* g_log = nullptr;

// A tool that logs its calls; its answer to a switch request and to Begin are set per id.
class LoggingTool : public CTool {
 public:
  LoggingTool(int switch_answer, bool begins) : switch_answer_(switch_answer), begins_(begins) {}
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
  void Log(const char* what) { g_log->push_back(std::string(what) + " " + std::to_string(GetId())); }
  int switch_answer_;
  bool begins_;
};

class Factory : public ToolManagerNS::CToolFactory {
 public:
  int FindToolId(const std::string&) override { return -1; }
  bool IsTool(int id) override { return prototypes.count(id) != 0; }
  CTool* CreateTool(int id) override {
    const auto it = prototypes.find(id);
    if (it == prototypes.end()) return nullptr;
    CTool* tool = it->second->Clone();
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
    tirn::SetPromptService(nullptr);
    g_log = nullptr;
  }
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
  EXPECT_EQ(log_, (std::vector<std::string>{"begin 2101", "resume 2101", "suspend 2101",
                                            "end 2101"}));
}

TEST_F(ToolStackTest, AnotherToolReplacesTheActiveOne) {
  frame_.OnToolCommand(2101);
  log_.clear();
  frame_.OnToolCommand(2102);
  EXPECT_EQ(Top(), 2102);
  EXPECT_EQ(frame_.ActiveToolCount(), 1u);
  EXPECT_EQ(log_, (std::vector<std::string>{"suspend 2101", "end 2101", "begin 2102",
                                            "resume 2102"}));
}

TEST_F(ToolStackTest, ARefusingToolStaysAndAKeptToolResumesWhenTheOneAboveEnds) {
  frame_.OnToolCommand(2103);
  frame_.OnToolCommand(2101);
  EXPECT_EQ(Top(), 2103);
  frame_.OnToolCommand(2103);
  EXPECT_EQ(Top(), 2103) << "it refuses to end as well";

  ToolManagerNS::CToolManagerFrame other;
  other.SetToolManagerApp(&app_);
  other.OnToolCommand(2104);
  other.OnToolCommand(2101);
  EXPECT_EQ(other.GetActiveTool()->GetId(), 2101);
  EXPECT_EQ(other.ActiveToolCount(), 2u);
  log_.clear();
  other.OnToolCommand(2101);
  EXPECT_EQ(other.GetActiveTool()->GetId(), 2104);
  EXPECT_EQ(log_, (std::vector<std::string>{"suspend 2101", "end 2101", "resume 2104"}));
}

TEST_F(ToolStackTest, UnknownIdsDoNothingAndAFailedSwitchSaysSo) {
  frame_.OnToolCommand(2200);  // in the tool range, but no tool has it
  EXPECT_EQ(Top(), 0);
  EXPECT_TRUE(prompts_.Messages().empty());
  frame_.OnToolCommand(2105);
  EXPECT_EQ(Top(), 0);
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_EQ(prompts_.Messages()[0].text, "Fail to switch active tool!");

  ToolManagerNS::CToolManagerFrame unregistered;  // no application: nothing can start
  unregistered.OnToolCommand(2101);
  EXPECT_EQ(unregistered.GetActiveTool(), nullptr);
}

}  // namespace
