// The string table: framework texts, program texts (non-ASCII included), formatting.
#include "platform/string_table.h"

#include <gtest/gtest.h>

namespace {

// Checks lookups by number, in UTF-8 and as QString, and the filling in of numbered arguments.
// Registered texts join those already in the table, and each test registers numbers of its own, so
// none depends on another's texts.
TEST(StringTable, FrameworkTextsArePresentAndUnknownIdsAreEmpty) {
  EXPECT_EQ(tirn::LoadResString(tirn::kIdsIdleMessage), "Ready");
  EXPECT_EQ(tirn::LoadResString(tirn::kIdsIndicatorScroll), "SCRL");
  EXPECT_EQ(tirn::LoadResString(tirn::kIdpParseReal), "Please enter a number.");
  // Ids the program's table does not define read as empty texts, as string 59142 does.
  EXPECT_EQ(tirn::LoadResString(59142), "");
  EXPECT_FALSE(tirn::HasResString(59142));
}

TEST(StringTable, RegisteredTextsKeepTheirBytesAndTheNewerTextWins) {
  tirn::RegisterStrings({{61001, "编辑工具"}, {61002, "first"}});
  tirn::RegisterStrings({{61002, "second"}});
  EXPECT_EQ(tirn::LoadResString(61001), "编辑工具");
  EXPECT_EQ(tirn::LoadResQString(61001), QString::fromUtf8("编辑工具"));
  // QString counts UTF-16 units: these four characters take one each, though they are twelve bytes
  // in UTF-8.
  EXPECT_EQ(tirn::LoadResQString(61001).size(), 4);
  EXPECT_EQ(tirn::LoadResString(61002), "second");
}

TEST(StringTable, FormatReplacesNumberedArguments) {
  EXPECT_EQ(tirn::FormatResString(tirn::kIdpParseIntRange, {"0", "10000000"}),
            "Please enter an integer between 0 and 10000000.");
  // Arguments go by number, not by position in the text. One that is not supplied becomes empty,
  // and a percent sign without a digit stays.
  tirn::RegisterStrings({{61003, "%2 before %1, 100%"}});
  EXPECT_EQ(tirn::FormatResString(61003, {"a", "b"}), "b before a, 100%");
  EXPECT_EQ(tirn::FormatResString(61003, {"a"}), " before a, 100%");
}

}  // namespace
