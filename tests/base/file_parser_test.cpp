// CFileParser: lines, words, pattern searches and the path helpers.
#include "base/file_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"

namespace {

// The size is passed along, so the text needs no terminator. Callers hand in temporaries and go on
// reading after those are gone.
CFileParser ParserOver(const std::string& text) {
  CFileParser parser;
  parser.LoadFromMemory(text.data(), text.size());
  return parser;
}

TEST(FileParser, LinesKeepCarriageReturnAndDropLineFeed) {
  CFileParser parser = ParserOver("ab\r\ncd\n");
  ASSERT_TRUE(parser.ReadLine());
  EXPECT_EQ(parser.Line(), "ab\r");
  parser.ReadLine();
  EXPECT_EQ(parser.Line(), "cd");
  // The line feed after "cd" went with its line, so nothing is left.
  EXPECT_TRUE(parser.AtEnd());
  EXPECT_TRUE(parser.ReadLine());  // past the end: the empty line, still true
  EXPECT_EQ(parser.Line(), "");
}

TEST(FileParser, WordsSkipEveryBlankKind) {
  CFileParser parser = ParserOver("ab\r\ncd\n");
  ASSERT_TRUE(parser.ReadToken());
  EXPECT_EQ(parser.Token(), "ab");
  ASSERT_TRUE(parser.ReadToken());
  EXPECT_EQ(parser.Token(), "cd");
  // Only the final line feed remains. A failed read also empties the token instead of leaving "cd"
  // in it.
  EXPECT_FALSE(parser.ReadToken());
  EXPECT_EQ(parser.Token(), "");
}

TEST(FileParser, LastLineAndWordWithoutTerminatorKeepEveryByte) {
  CFileParser parser = ParserOver("first\nlast");
  parser.ReadLine();
  parser.ReadLine();
  EXPECT_EQ(parser.Line(), "last");

  CFileParser words = ParserOver(" 12 345");
  words.ReadToken();
  ASSERT_TRUE(words.ReadToken());
  EXPECT_EQ(words.Token(), "345");
}

TEST(FileParser, OverLongLinesAndWordsAreCutAndContinueWithoutLoss) {
  struct Case {
    std::string text;
    bool by_line;
    size_t limit;
  };
  // A line holds at most 9999 bytes and a word 999. The 1500 byte word must therefore arrive in at
  // least two reads, such as 999 and 501.
  const Case cases[] = {
      {std::string(9999, 'a') + "\nz\n", true, 9999},   // exactly the limit: one line
      {std::string(10001, 'b') + "\nz\n", true, 9999},  // cut: 9999 then 2 bytes
      {std::string(999, 'c') + " z", false, 999},
      {std::string(1500, 'd') + " z", false, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    CFileParser parser = ParserOver(c.text);
    std::string joined;
    // Five rounds are enough for two pieces and the closing "z", and they bound the loop if the
    // marker never comes.
    for (int i = 0; i < 5; ++i) {
      if (c.by_line) {
        parser.ReadLine();
        ASSERT_LE(parser.Line().size(), c.limit);
        if (parser.Line() == "z") break;
        joined += parser.Line();
      } else {
        ASSERT_TRUE(parser.ReadToken());
        ASSERT_LE(parser.Token().size(), c.limit);
        if (parser.Token() == "z") break;
        joined += parser.Token();
      }
    }
    // The pieces put together must equal the text before its first blank or line feed, so a byte
    // lost or doubled at the cut shows up here.
    EXPECT_EQ(joined, c.text.substr(0, c.text.find_first_of(" \n")));
  }
}

TEST(FileParser, FindPatternStopsAtTheOccurrence) {
  CFileParser parser = ParserOver("header\n  x start:12 y\nstart:99\n");
  ASSERT_TRUE(parser.FindPattern("start"));
  // "header" and its line feed take 7 bytes and "  x " takes 4, so the match begins at 11. The
  // cursor rests on the match itself, which lets the next word read return it whole.
  EXPECT_EQ(parser.ReadPosition(), 11);
  ASSERT_TRUE(parser.ReadToken());
  EXPECT_EQ(parser.Token(), "start:12");
  EXPECT_EQ(parser.ReadPosition(), 20);  // the ending blank is consumed
  ASSERT_TRUE(parser.FindPattern("start"));
  parser.ReadToken();
  EXPECT_EQ(parser.Token(), "start:99");
  EXPECT_FALSE(parser.FindPattern("start"));
  EXPECT_TRUE(parser.AtEnd());
}

TEST(FileParser, FindPatternInRangeTestsLineStartsAgainstTheEnd) {
  const std::string text = "aa\nbb key\ncc key\n";  // lines start at 0, 3 and 10
  CFileParser parser = ParserOver(text);
  // The line starting at 3 is tried although the key lies past position 4.
  ASSERT_TRUE(parser.FindPatternInRange("key", 0, 4));
  EXPECT_EQ(parser.ReadPosition(), 6);
  // From 4 the cursor starts mid-line; the rest of that line holds the key at 6.
  ASSERT_TRUE(parser.FindPatternInRange("key", 4, 4));
  EXPECT_EQ(parser.ReadPosition(), 6);
  // Only the line starting at 0 is within the end 2; the next starts at 3 and is not tried.
  EXPECT_FALSE(parser.FindPatternInRange("key", 0, 2));
  // Back to the start first, so that the end reached below can only come from the search moving
  // the cursor.
  parser.SetReadPosition(0);
  EXPECT_FALSE(parser.FindPatternInRange("key", static_cast<int32_t>(text.size()), 100));
  EXPECT_TRUE(parser.AtEnd());  // the cursor moved to `from`: no word is left to read
  EXPECT_FALSE(parser.ReadToken());
  // A negative start is refused, although the range up to 100 would cover both keys.
  EXPECT_FALSE(parser.FindPatternInRange("key", -5, 100));
}

TEST(FileParser, PeekLineDoesNotConsume) {
  CFileParser parser = ParserOver("one\ntwo\nthree");
  // The peek passes over the rest of the current line, "one", and shows the line after it. The
  // cursor stays at 4, the start of "two", so the next ReadLine returns the same line again.
  ASSERT_TRUE(parser.PeekLine());
  EXPECT_EQ(parser.Line(), "two");
  EXPECT_EQ(parser.ReadPosition(), 4);
  parser.ReadLine();
  EXPECT_EQ(parser.Line(), "two");
  parser.ReadLine();
  EXPECT_FALSE(parser.PeekLine());  // nothing after "three"
  // The text has 13 bytes, so after the failed peek the cursor is on the last byte, not behind it.
  // With an empty text, below, it stays at 0.
  EXPECT_EQ(parser.ReadPosition(), 12);

  CFileParser empty = ParserOver("");
  EXPECT_FALSE(empty.PeekLine());
  EXPECT_EQ(empty.ReadPosition(), 0);
}

TEST(FileParser, LoadReadsFilesAndRefusesMissingOnes) {
  tirn::test::ScratchDir dir;
  const std::string path = dir.File("a.txt");
  // The explicit length 4 keeps the zero byte and what follows it; a plain literal would end at
  // "x". The expected line below needs its length 3 for the same reason.
  tirn::test::WriteFileBytes(path, std::string("x\0y\n", 4));
  CFileParser parser;
  ASSERT_TRUE(parser.Load(path));
  EXPECT_EQ(parser.FileSize(), 4);
  EXPECT_EQ(parser.Path(), path);
  parser.ReadLine();
  EXPECT_EQ(parser.Line(), std::string("x\0y", 3));

  tirn::test::WriteFileBytes(dir.File("empty.txt"), "");
  // The same parser is loaded again, and its size must now be that of the new file. An empty file
  // loads successfully; only reading a word from it fails.
  ASSERT_TRUE(parser.Load(dir.File("empty.txt")));
  EXPECT_EQ(parser.FileSize(), 0);
  EXPECT_FALSE(parser.ReadToken());

  EXPECT_FALSE(parser.Load(dir.File("missing.txt")));
  EXPECT_FALSE(parser.Load(dir.path().string()));  // a folder is no file
}

TEST(PathHelpers, DirectoryAndTitle) {
  // Both kinds of slash separate folders, and the directory keeps its last separator, so a file
  // name can be appended directly.
  EXPECT_EQ(ExtractDirectory("C:\\seq/a\\img01.bmp"), "C:\\seq/a\\");
  EXPECT_EQ(ExtractFileTitle("C:\\seq/a\\img01.bmp"), "img01");
  EXPECT_EQ(ExtractDirectory("img01.bmp"), "");
  // Without an extension the title is empty, not "img01".
  EXPECT_EQ(ExtractFileTitle("C:\\seq\\img01"), "");
  // Only the last dot starts the extension, and the dot in the folder name does not count.
  EXPECT_EQ(ExtractFileTitle("/a.b/c.d.tir"), "c.d");
}

}  // namespace
