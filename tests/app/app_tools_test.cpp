// The object tools the application registers, as the main frame's tool buttons reach them.
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "views/tool_manager.h"

namespace {

using tirn::test::AppFixture;

// Checks the path from a command id through the main frame to the object tools the application
// registers. A visitor collects the toolsets, then each tool's id is executed on the frame and the
// active tool and the button state are compared with it.
class AppToolsTest : public AppFixture {};

class ToolsetNames : public ToolManagerNS::CToolsetVisitor {
 public:
  bool Visit(ToolManagerNS::CToolset* toolset, bool& enabled) override {
    // The suffix makes a disabled toolset fail the exact comparison of names in the test.
    names.push_back(toolset->name + (enabled ? "" : " (off)"));
    return true;
  }
  std::vector<std::string> names;
};

TEST_F(AppToolsTest, OneToolsetHoldsTheSixObjectToolsAndTheirButtonsSwitchThem) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ToolsetNames toolsets;
  ASSERT_NE(app_->GetToolsetManager(), nullptr);
  app_->GetToolsetManager()->ForEachToolset(toolsets);
  EXPECT_EQ(toolsets.names, std::vector<std::string>{"编辑工具"});

  const std::pair<int, const char*> tools[] = {
      {2002, "3D Object Selection"}, {2101, "3D Object Translation"},
      {2205, "3D Object Z Translation"}, {2102, "3D Object Rotation"},
      {2103, "3D Object Scaler"}, {2107, "3D Object All Tools"}};
  for (const auto& [id, name] : tools) {
    SCOPED_TRACE(name);
    EXPECT_EQ(app_->GetToolFactory()->FindToolId(name), id);
    EXPECT_TRUE(frame()->Execute(id));
    ASSERT_NE(frame()->GetActiveTool(), nullptr);
    EXPECT_EQ(frame()->GetActiveTool()->GetId(), id);
    EXPECT_EQ(frame()->GetActiveTool()->GetName(), name);
    EXPECT_TRUE(frame()->Query(id).checked());
    EXPECT_EQ(frame()->ActiveToolCount(), 1u) << "each button replaces the tool before";
  }
  // The loop ended with 2107 active, so this second press switches it off; the entry last in the
  // table must be the one pressed here.
  EXPECT_TRUE(frame()->Execute(2107));
  EXPECT_EQ(frame()->GetActiveTool(), nullptr) << "the active tool's button ends it";
  EXPECT_FALSE(frame()->Query(2107).checked());
}

}  // namespace
