// A test of tirn-cli commands on six frames of a rendered orbit and their solved project, drawn
// once for each test suite, each test in a scratch folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_test_run.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"

namespace tirn::test {

class SolvedOrbitCliTest : public ::testing::Test {
 protected:
  SolvedOrbitCliTest() { std::filesystem::current_path(dir_.path()); }

  // scene_->File("pictures") holds the frames, scene_->File("solved.tir") the project.
  static void SetUpTestSuite() {
    scene_ = new ScratchDir("tirn-solved-orbit-cli");
    ASSERT_EQ(kit::RunSceneToolQuietly({"--frames", "6", "--size", "160x90", "--project",
                                        scene_->File("solved.tir"), "orbit",
                                        scene_->File("pictures")}),
              0);
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  int Run(const std::string& command, std::vector<std::string> words) {
    return RunCliCommand(command, std::move(words), &output_, &errors_);
  }

  static inline ScratchDir* scene_ = nullptr;
  ScratchDir dir_;
  CurrentDirectoryGuard restore_;
  std::string output_, errors_;
};

}  // namespace tirn::test
