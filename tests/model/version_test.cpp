// The program version is a dotted number, major and minor with an optional patch level.
#include <gtest/gtest.h>

#include <regex>

#include "model/version.h"

TEST(Version, IsADottedNumber) {
  EXPECT_TRUE(std::regex_match(tirn::ProgramVersion(), std::regex(R"(\d+\.\d+(\.\d+)?)")));
}
