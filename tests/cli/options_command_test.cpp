// tirn-cli options prints the defaults of a new project model and refuses arguments.
#include <gtest/gtest.h>

#include "cli/commands.h"

namespace {

// Runs the command line in-process and checks the table that options prints, its mention in the
// help text and its refusal of extra words. RunCapturing returns the standard output and passes
// the exit code back through its reference argument. Standard error is not captured there, so a
// test that needs it starts and ends that capture around the call.
std::string RunCapturing(std::vector<std::string> args, int& code) {
  testing::internal::CaptureStdout();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  code = tirn::cli::RunCli(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(OptionsCommand, PrintsTheModelDefaults) {
  int code = -1;
  const std::string out = RunCapturing({"tirn-cli", "options"}, code);
  EXPECT_EQ(code, 0);
  // Each row is searched for separately with its exact spacing and line end, so the order of rows
  // is free but a changed column width fails.
  const char* const expected_rows[] = {
      "motion type                          FREE_MOVE\n",
      "camera-model flags                   0x1112 (FOCAL_CONSTANT ASPECT_KNOWN PRINCIPAL_KNOWN SKEW_KNOWN)\n",
      "fx (pixels)                          1000\n",
      "aspect ratio                         1\n",
      "Minimum Track Length                 15\n",
      "Full Bundle Adjust                   no\n",
      "Optimize Initial Frames Selection    yes\n",
      "smoothness weight                    0.1\n",
      "manual-track weight                  10\n",
      "Iteration Number                     2\n",
      "status word                          0x1 (idle)\n",
  };
  for (const char* row : expected_rows) EXPECT_NE(out.find(row), std::string::npos) << row;
}

TEST(OptionsCommand, IsListedByHelpAndRefusesArguments) {
  int code = -1;
  EXPECT_NE(RunCapturing({"tirn-cli", "--help"}, code).find("options"), std::string::npos);
  EXPECT_EQ(code, 0);
  // Starts before the run, as the refusal goes to standard error.
  testing::internal::CaptureStderr();
  RunCapturing({"tirn-cli", "options", "extra"}, code);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("takes no arguments"), std::string::npos);
  EXPECT_EQ(code, 2);
}

}  // namespace
