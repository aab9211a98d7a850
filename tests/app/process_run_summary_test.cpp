// Why a stage failed, picked from what it printed: the last sentence that is not a timing or
// stage line, sentences printed without a line end set apart.
#include "app/process_run_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProcessRunSummary, TheReasonIsTheLastSentenceThatIsNotProgress) {
  struct Row {
    std::vector<std::string> printed;
    std::string reason;
  };
  const Row rows[] = {
      {{"f: 12.5, f_2: 3.1", "No key-frame triple to start the solve from.", "",
        "Track Camera Time:0.01 seconds", "Finished Solving Camera"},
       "No key-frame triple to start the solve from."},
      {{"no:4", "List of data is smaller than minimum fit requires.Insufficient error!", ""},
       "List of data is smaller than minimum fit requires. Insufficient error!"},
      {{"Stop Track!", "  "}, "Stop Track!"},
      {{"To final bundle Adjust!Middle Depth: 3.2", "Start Solving Camera"}, "fallback"},
      {{}, "fallback"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(tirn::FailureReason(row.printed, "fallback"), row.reason);
  }
}

}  // namespace
