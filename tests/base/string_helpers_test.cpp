// Frame-numbered file names, field splitting, trimming and number conversion.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/string_helpers.h"

namespace {

// Checks the helpers that rewrite frame numbers in file names, split and trim text, and convert
// numbers. Path cases share this struct, whose number is the new frame in one test and an offset
// to add in the next. The frame number is the digit run right before the extension, or at the end
// of a name without one. The rewriting helpers change their string in place, so each case works on
// its own copy.
struct FrameNameCase {
  const char* path;
  long long number;
  const char* expected;
};

TEST(FrameFileNames, SetNumberKeepsTheRunWidth) {
  const std::vector<FrameNameCase> cases = {
      {R"(C:\seq\img0007.bmp)", 12, R"(C:\seq\img0012.bmp)"},
      {R"(C:\seq\img0007.bmp)", 12345, R"(C:\seq\img12345.bmp)"},  // grows past the run
      {"shot/f0007.png", 0, "shot/f0000.png"},
      {"img7.png", 3, "img3.png"},
      {"img.png", 42, "img42.png"},                          // empty run: plain number
      {"img0000000007.png", 8, "img0000000008.png"},         // 10 digits: still padded
      {"img00000000007.png", 8, "img8.png"},                 // 11 digits: padding lost
      {"take.2/img05.exr", 6, "take.2/img06.exr"},           // a dot in a folder is not the extension
      {"0042.png", 43, "0043.png"},                          // digits only before the extension
      {"img07", 8, "img08"},                                 // no extension at all
      {"take.2/img07", 8, "take.2/img08"},                   // nor one in the file name
      {R"(C:\a.b\plate_0099)", 100, R"(C:\a.b\plate_0100)"},
  };
  for (const FrameNameCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = c.path;
    // The run's width is a minimum: in img0007 it is four, so 12 becomes 0012, while 12345 needs
    // five digits and is written whole.
    SetFileNameFrameNumber(path, c.number);
    EXPECT_EQ(path, c.expected);
  }
}

TEST(FrameFileNames, OffsetAddsToTheRunsNumber) {
  const std::vector<FrameNameCase> cases = {
      {"seq/img099.bmp", 1, "seq/img100.bmp"},
      {"seq/img9.bmp", 1, "seq/img10.bmp"},           // width 1 is not padded
      {"seq/img.bmp", 5, "seq/img5.bmp"},             // empty run counts as 0
      {"seq/img0999.png", 1, "seq/img1000.png"},
      {"seq/img9999.png", 1, "seq/img10000.png"},
      {"seq/img99.png", 1, "seq/img100.png"},
      {"seq/img0010.png", -3, "seq/img0007.png"},
      {"seq/img0000.png", 10, "seq/img0010.png"},
      {"seq/img00000000007.png", 1, "seq/img8.png"},  // 11 digits
      {"seq/f12345678901234.dpx", 1, "seq/f12345678901235.dpx"},  // beyond 32 bits, not wrapped
  };
  for (const FrameNameCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = c.path;
    OffsetFileNameFrameNumber(path, c.number);
    EXPECT_EQ(path, c.expected);
    // Reading the number back checks the value apart from the padding: img0010 with offset -3 must
    // read as 10 - 3 = 7, and a name without digits counts as 0, so 0 + 5 = 5.
    EXPECT_EQ(FileNameFrameNumber(path), FileNameFrameNumber(c.path) + c.number);
  }
  EXPECT_EQ(FileNameFrameNumber("take.2/img"), 0) << "a dot in a folder is no extension's";
  EXPECT_EQ(FileNameFrameNumber("take.2/img07"), 7);
}

TEST(FrameFileNames, OffsetOfAnOverlongRunDoesNotOverflow) {
  // The run has more digits than a 64-bit integer can hold, so no resulting number is expected
  // here; only the text around it has to survive.
  std::string path = "f99999999999999999999999999.png";
  OffsetFileNameFrameNumber(path, 1);
  EXPECT_EQ(path.substr(0, 1), "f");
  EXPECT_EQ(ExtractExtension(path), ".png");
}

TEST(FrameFileNames, ExtensionAndInsertions) {
  EXPECT_EQ(ExtractExtension(R"(C:\seq\img0007.bmp)"), ".bmp");
  // The last dot decides, so only the final part counts as the extension.
  EXPECT_EQ(ExtractExtension("a.tar.gz"), ".gz");
  EXPECT_EQ(ExtractExtension("noext"), "");

  struct InsertCase {
    const char* path;
    const char* expected;
  };
  for (const InsertCase& c : std::vector<InsertCase>{{"out/b.png", "out/b_L.png"},
                                                     {".hidden", ".hidden_L"},  // leading dot
                                                     {"noext", "noext_L"}}) {
    std::string path = c.path;
    InsertBeforeExtension(path, "_L");
    EXPECT_EQ(path, c.expected) << c.path;
  }

  std::string numbered = "f.png";
  // The sign is written as part of the number, with no separator added.
  InsertNumberBeforeExtension(numbered, -12);
  EXPECT_EQ(numbered, "f-12.png");

  std::string run = "dir/img0007.bmp";
  // The text goes in front of the whole digit run, whose zeros stay as they are.
  InsertBeforeFrameNumber(run, "L_");
  EXPECT_EQ(run, "dir/imgL_0007.bmp");
}

TEST(TextFields, EmptyFieldsAreNotCounted) {
  EXPECT_EQ(CountFields("a,,b", ','), 2);
  // A field of nothing but spaces counts as empty, so three such fields give 0.
  EXPECT_EQ(CountFields("  ,  , ", ','), 0);
  EXPECT_EQ(CountFields("", ','), 0);
  EXPECT_EQ(CountFields("a\t,b", ','), 2);
  EXPECT_EQ(CountFields("x", ','), 1);

  // Field numbers start at 1 and count only the fields that CountFields counts, so b is number 2
  // although it stands third.
  EXPECT_EQ(GetField(2, "a,,b", ','), "b");
  // Spaces around a returned field are kept; a caller that wants them gone has to trim the result.
  EXPECT_EQ(GetField(1, "a , b", ','), "a ");
  EXPECT_EQ(GetField(2, "a , b", ','), " b");
  EXPECT_EQ(GetField(1, " , x ,", ','), " x ");  // the blank first field is skipped
  // A number past the last field, or 0, gives an empty string. Blank fields are skipped, so an
  // empty result means there is no such field.
  EXPECT_EQ(GetField(3, "a,,b", ','), "");
  EXPECT_EQ(GetField(0, "a,b", ','), "");
}

TEST(TextFields, TrimAndPrefix) {
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("\tx "), "\tx");  // tabs stay
  EXPECT_EQ(TrimSpaces("    "), "");
  EXPECT_EQ(TrimSpaces(""), "");

  EXPECT_TRUE(StartsWith("abc", "ab"));
  EXPECT_TRUE(StartsWith("abc", ""));
  EXPECT_FALSE(StartsWith("a", "ab"));
  EXPECT_FALSE(StartsWith("abc", "b"));

  // True means equal, the reverse of strcmp, where equal texts give 0.
  EXPECT_TRUE(CompareText("png", "png"));
  EXPECT_FALSE(CompareText("PNG", "png"));
}

TEST(TextNumbers, ConversionsBothWays) {
  EXPECT_DOUBLE_EQ(TextToDouble("1.5"), 1.5);
  // Parsing skips the leading space and stops at the first character that does not fit: -2e3 is
  // read as -2000 and the x is ignored.
  EXPECT_DOUBLE_EQ(TextToDouble(" -2e3x"), -2000.0);
  // Text without a number gives 0, so a caller cannot tell it from a real zero.
  EXPECT_DOUBLE_EQ(TextToDouble("abc"), 0.0);
  EXPECT_DOUBLE_EQ(TextToDouble(""), 0.0);

  EXPECT_EQ(DoubleToText(1.5), "1.500000");
  EXPECT_EQ(DoubleToText(-0.25), "-0.250000");
  EXPECT_FLOAT_EQ(Log10Float(1000.0f), 3.0f);
}

TEST(TextNumbers, DoubleToTextHoldsHugeMagnitudes) {
  for (double x : {1e26, -1e30, 1e300, -1.7976931348623157e308}) {
    // The longest case needs a sign, 309 digits, the point and six decimals, 317 characters in
    // all, so 400 leaves room for the terminator.
    std::vector<char> reference(400);
    std::snprintf(reference.data(), reference.size(), "%f", x);
    const std::string text = DoubleToText(x);
    EXPECT_EQ(text, std::string(reference.data())) << x;
    // Even the shortest case, 1e26, has 27 digits before the point and 34 characters in total.
    EXPECT_GT(text.size(), 30u);
  }
}

}  // namespace
