// Runs one tirn-cli command line in-process, with fresh process-wide objects and the services
// tirn-cli's main installs, capturing what it prints.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "advanced/advanced_startup.h"
#include "cli/commands.h"
#include "model/feature_match.h"
#include "model/startup.h"
#include "model/track_linker.h"
#include "solve/solve_services.h"
#include "support/scratch_dir.h"
#include "tracking/tracking_services.h"

namespace tirn::test {

// `command` is the word after tirn-cli; the return is the process's exit code.
inline int RunCliCommand(const std::string& command, std::vector<std::string> words,
                         std::string* output, std::string* errors) {
  CurrentDirectoryGuard new_process;
  InstallTrackingServices();
  InstallSolveServices();
  int code = -1;
  {
    std::vector<StartupStep> steps = CoreStartupSteps({.settings_store = false});
    for (StartupStep& step : AdvancedStartupSteps()) steps.push_back(std::move(step));
    ProcessGlobals globals(std::move(steps));
    words.insert(words.begin(), {"tirn-cli", command});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    code = cli::RunCli(static_cast<int>(argv.size()), argv.data());
    *output = ::testing::internal::GetCapturedStdout();
    *errors = ::testing::internal::GetCapturedStderr();
  }
  SetTrackLinkerFactory(nullptr);
  SetActiveTrackerSource(nullptr);
  return code;
}

}  // namespace tirn::test
