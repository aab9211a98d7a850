// The program version is a dotted triple.
#include <gtest/gtest.h>

#include <regex>

#include "model/version.h"

TEST(Version, IsDottedTriple) {
  EXPECT_TRUE(std::regex_match(tirn::ProgramVersion(), std::regex(R"(\d+\.\d+\.\d+)")));
}
