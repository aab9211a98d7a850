// KLT PGM/PPM images, feature files (lists, histories, tables), the feature picture and copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "klt_test_util.h"
#include "tracking/klt/klt_feature_io.h"
#include "tracking/klt/klt_pnm.h"

using klt_test::ExpectKltError;
using klt_test::QuietKlt;
using klt_test::StderrOf;

namespace {

// Runs the image and feature readers and writers against real files in a temporary directory. The
// fixture gives each test its own directory, and its helpers write and read raw bytes, so tests
// can compare a written file byte for byte or damage a good one and read it again. Refusals are
// checked through ExpectKltError with the full message, which makes the message text part of what
// is tested. Feature files are covered in text and binary form, where a null format string selects
// binary.
class KltFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in separate
    // processes from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("tirn_klt_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Binary mode keeps line ends and raw pixel bytes unchanged. The stream is a temporary that
  // closes at the end of its statement, so the file is complete before the path is returned.
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

  // A file that cannot be opened yields an empty string here, so a missing output shows up as a
  // failed comparison in the caller.
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

// The caller owns the list. It holds a feature with a positive value, a lost one at (-1, -1) and
// one with value 0, and the coordinates have more decimals than the one-decimal format used below
// prints.
KLTFeatureList* SampleList() {
  KLTFeatureList* fl = CreateKLTFeatureList(3);
  const float values[3][3] = {{12.34f, 45.66f, 150}, {-1.0f, -1.0f, kltOutOfBounds},
                              {100.05f, 7.26f, 0}};
  for (int i = 0; i < 3; ++i) {
    fl->features[i]->x = values[i][0];
    fl->features[i]->y = values[i][1];
    // The values share a float array with the coordinates. 150, 0 and the small negative code are
    // exact in a float, so the cast gives them back unchanged.
    fl->features[i]->val = static_cast<int>(values[i][2]);
  }
  return fl;
}

// Builds the text expected ahead of the counts in a named text file. The row of 73 exclamation
// marks is exactly as wide as the warning line below it.
std::string TextPreamble(const char* kind) {
  return "Feel free to place comments here.\n\n\n" + std::string(73, '!') +
         "\n!!! Warning:  This is a KLT data file.  Do not modify below this line !!!\n\n"
         "------------------------------\n" +
         kind + "\n------------------------------\n\n";
}

}  // namespace

TEST_F(KltFiles, PgmHeaderTokensAndComments) {
  int magic, cols, rows, maxval;
  // A comment runs to the end of its line and a tab separates numbers as well as a space does.
  // Columns come before rows.
  const std::string a = WriteFile("a.pgm", "P5 # a comment running to the end\n640\t480\n255\n");
  pgmReadHeaderFile(a.c_str(), &magic, &cols, &rows, &maxval);
  EXPECT_EQ(magic, 5);
  EXPECT_EQ(cols, 640);
  EXPECT_EQ(rows, 480);
  EXPECT_EQ(maxval, 255);
  // A comment may touch the number before it, and the last two numbers may share a line. 10000
  // columns are still accepted, while the next test has 10001 refused.
  const std::string b = WriteFile("b.pgm", "P5\n#whole line\n10000#glued comment\n 1 255\n");
  pgmReadHeaderFile(b.c_str(), &magic, &cols, &rows, &maxval);
  EXPECT_EQ(cols, 10000);
  EXPECT_EQ(rows, 1);
}

TEST_F(KltFiles, PgmHeaderRefusals) {
  // The letter is checked in the shared header reader and the digit in the caller for each format.
  // That is why X5 is reported by pnmReadHeader, but P2 by pgmReadHeader and a P5 file given to
  // the colour reader by ppmReadHeader.
  const struct {
    const char* header;
    bool ppm;
    const char* message;
  } cases[] = {
      {"P2\n4 4\n255\n", false, "(pgmReadHeader) Magic number is not 'P5', but 'P2'"},
      {"P5\n4 4\n255\n", true, "(ppmReadHeader) Magic number is not 'P6', but 'P5'"},
      {"X5\n4 4\n255\n", false, "(pnmReadHeader) Magic number does not begin with 'P', but with a 'X'"},
      {"P5\n10001 10\n255\n", false, "(pnmReadHeader) The dimensions 10001 x 10 are unacceptable"},
      {"P5\n10 -2\n255\n", false, "(pnmReadHeader) The dimensions 10 x -2 are unacceptable"},
      {"P5\n4 # no more", false, "(pnmReadHeader) File ends before the header is complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string path = WriteFile("bad.pgm", c.header);
    int magic, cols, rows, maxval;
    ExpectKltError(
        [&] {
          if (c.ppm)
            ppmReadHeaderFile(path.c_str(), &magic, &cols, &rows, &maxval);
          else
            pgmReadHeaderFile(path.c_str(), &magic, &cols, &rows, &maxval);
        },
        c.message);
  }
  // The open fails before there is any buffer to return, so the call throws and std::free is not
  // reached.
  ExpectKltError(
      [&] {
        int cols, rows;
        std::free(pgmReadFile(Path("missing.pgm").c_str(), nullptr, &cols, &rows));
      },
      "(pgmReadFile) Can't open file named '" + Path("missing.pgm") + "' for reading\n");
}

TEST_F(KltFiles, PgmPixelsRoundTripAndTruncationIsRefused) {
  const unsigned char pixels[6] = {0, 10, 20, 200, 255, 7};
  pgmWriteFile(Path("out.pgm").c_str(), pixels, 3, 2);
  EXPECT_EQ(ReadFile("out.pgm"), std::string("P5\n3 2\n255\n") + std::string(pixels, pixels + 6));
  int cols = 0, rows = 0;
  // With a null buffer the reader allocates the pixels with malloc, and the caller has to release
  // them with std::free.
  unsigned char* read = pgmReadFile(Path("out.pgm").c_str(), nullptr, &cols, &rows);
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(std::string(read, read + 6), std::string(pixels, pixels + 6));
  std::free(read);

  // maxval other than 255 is only a warning; pixels are still one byte each.
  const std::string wide = WriteFile("wide.pgm", std::string("P5\n2 1\n65535\n") + "\x01\x02");
  // Here the caller supplies the memory, which must hold cols x rows bytes: 2 x 1 = 2.
  unsigned char buffer[2];
  const std::string err = StderrOf([&] { pgmReadFile(wide.c_str(), buffer, &cols, &rows); });
  EXPECT_EQ(err, "KLT Warning: (pnmReadHeader) Maxval is not 255, but 65535\n");
  EXPECT_EQ(buffer[1], 2);

  // The header promises 3 x 2 = 6 pixels but three bytes follow, so the reader has to stop with an
  // error and not return a half-filled image.
  const std::string cut = WriteFile("cut.pgm", "P5\n3 2\n255\nabc");
  ExpectKltError([&] { pgmReadFile(cut.c_str(), nullptr, &cols, &rows); },
                 "(pgmRead) File ends before all 3 x 2 pixels were read");
}

TEST_F(KltFiles, PpmInterleavesThePlanes) {
  const unsigned char r[2] = {1, 2}, g[2] = {3, 4}, b[2] = {5, 6};
  ppmWriteFileRGB(Path("c.ppm").c_str(), r, g, b, 2, 1);
  // One byte is taken from each plane per pixel: 1, 3, 5 for the first and 2, 4, 6 for the second.
  EXPECT_EQ(ReadFile("c.ppm"), std::string("P6\n2 1\n255\n\x01\x03\x05\x02\x04\x06"));
  // The writer does not create missing parent directories.
  ExpectKltError([&] { ppmWriteFileRGB(Path("no/such/dir.ppm").c_str(), r, g, b, 2, 1); },
                 "(ppmWriteFileRGB) Can't open file named '" + Path("no/such/dir.ppm") +
                     "' for writing\n");
}

TEST_F(KltFiles, FloatImageDumps) {
  auto img = klt_test::FloatImageFrom({-2.0f, 0.0f, 2.0f, 6.0f}, 4, 1);
  _writeFloatImageAsPGM(img.get(), Path("scaled.pgm").c_str());
  // The range -2 to 6 is stretched to 0 to 255, a factor of 255 / 8 = 31.875, and fractions are
  // cut off: 0 becomes 63.75, stored as 63 (3f), and 2 becomes 127.5, stored as 127 (7f). The zero
  // byte is added as a char because a string literal would end there.
  EXPECT_EQ(ReadFile("scaled.pgm"), std::string("P5\n4 1\n255\n") + '\0' + "\x3f\x7f\xff");
  auto flat = klt_test::FloatImageFrom({5.0f, 5.0f}, 2, 1);
  _writeFloatImageAsPGM(flat.get(), Path("flat.pgm").c_str());
  // A constant image has no range to stretch, and all its pixels come out as 0.
  EXPECT_EQ(ReadFile("flat.pgm"), std::string("P5\n2 1\n255\n") + std::string(2, '\0'));
  // Absolute values are scaled so that 4.0 maps to 255: -2 and 2 both give 127, and 6 would give
  // 382 but is held at 255.
  _writeAbsFloatImageAsPGM(img.get(), Path("abs.pgm").c_str(), 4.0f);
  EXPECT_EQ(ReadFile("abs.pgm"), std::string("P5\n4 1\n255\n\x7f") + '\0' + "\x7f\xff");
  // The block starts at column 1 of row 0 and is 2 wide and 1 high, so the values 0 and 2 are
  // printed.
  EXPECT_EQ(StderrOf([&] { _printFloatImageBlock(img.get(), 1, 0, 2, 1); }),
            "\n  0.00   2.00 \n\n");
}

TEST_F(KltFiles, TextListLayoutAndRoundTrip) {
  tirn::KltFeatureListPtr fl(SampleList());
  const std::string path = Path("list.txt");
  EXPECT_EQ(StderrOf([&] { WriteKLTFeatureList(fl.get(), path.c_str(), "%5.1f"); }),
            "(KLT) Writing feature list to text file: '" + path + "'\n");
  // Each entry is 20 characters wide: two coordinates of 5, a value of 5 and 5 characters of
  // punctuation and space. The rule of 20 dashes has to match that width.
  EXPECT_EQ(ReadFile("list.txt"), TextPreamble("KLT Feature List") +
                                      "nFeatures = 3\n\n"
                                      "feature | (x,y)=val\n"
                                      "--------+-" + std::string(20, '-') + "\n"
                                      "      0 | ( 12.3, 45.7)=  150 \n"
                                      "      1 | ( -1.0, -1.0)=   -4 \n"
                                      "      2 | (100.1,  7.3)=    0 \n");
  KLTFeatureList* read = nullptr;
  EXPECT_EQ(StderrOf([&] { read = KLTReadFeatureList(nullptr, path.c_str()); }),
            "(KLT) Reading feature list from '" + path + "'\n");
  // Ownership is taken before the ASSERT below, which leaves the test on failure and would
  // otherwise leak the list.
  tirn::KltFeatureListPtr owned(read);
  ASSERT_EQ(read->nFeatures, 3);
  // Text keeps only the printed digits: 12.34 was written as 12.3 and comes back as 12.3.
  EXPECT_FLOAT_EQ(read->features[0]->x, 12.3f);
  EXPECT_FLOAT_EQ(read->features[0]->y, 45.7f);
  EXPECT_EQ(read->features[0]->val, 150);
  EXPECT_FLOAT_EQ(read->features[1]->x, -1.0f);
  EXPECT_EQ(read->features[1]->val, kltOutOfBounds);
  EXPECT_FLOAT_EQ(read->features[2]->x, 100.1f);

  // The same file with CRLF line ends reads the same.
  std::string crlf;
  for (char c : ReadFile("list.txt")) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  tirn::KltFeatureListPtr again(KLTReadFeatureList(nullptr, WriteFile("crlf.txt", crlf).c_str()));
  EXPECT_FLOAT_EQ(again->features[2]->y, 7.3f);
}

TEST_F(KltFiles, IntegerFormatsRoundCoordinates) {
  QuietKlt quiet;
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(3));
  const float xs[3] = {12.5f, -1.0f, -1.7f}, ys[3] = {12.4f, -1.0f, 3.0f};
  for (int i = 0; i < 3; ++i) {
    fl->features[i]->x = xs[i];
    fl->features[i]->y = ys[i];
    fl->features[i]->val = i;
  }
  // Non-negative coordinates round to the nearest integer, 12.5 to 13 and 12.4 to 12. Negative
  // ones are cut towards zero, -1.7 to -1, and the -1 of a lost feature stays -1.
  WriteKLTFeatureList(fl.get(), Path("d.txt").c_str(), "%5d");
  const std::string text = ReadFile("d.txt");
  EXPECT_NE(text.find("      0 | (   13,   12)=    0 \n"), std::string::npos);
  EXPECT_NE(text.find("      1 | (   -1,   -1)=    1 \n"), std::string::npos);
  EXPECT_NE(text.find("      2 | (   -1,    3)=    2 \n"), std::string::npos);
}

TEST_F(KltFiles, FormatErrors) {
  QuietKlt quiet;
  tirn::KltFeatureListPtr fl(SampleList());
  const std::string path = Path("f.txt");
  // The format must contain one number with an explicit width, because the column width is worked
  // out from it. A bare %d gives no width, 5.1f has no percent sign, and the conversion has to end
  // in f or d.
  const struct {
    const char* format;
    const char* message;
  } cases[] = {
      {"%d", "(_findStringWidth) Can't determine length of string '(%d,%d)=%5d '"},
      {"5.1f", "(KLTWriteFeatures) Bad Format: 5.1f\n"},
      {"%5.1e", "(KLTWriteFeatures) Format must end in 'f' or 'd'."},
      {"%5s%f", "(KLTWriteFeatures) Bad Format: %5s%f\n"},  // only one number may be printed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    ExpectKltError([&] { WriteKLTFeatureList(fl.get(), path.c_str(), c.format); }, c.message);
  }
  // A null name means standard error and a null format means binary, a combination that is
  // refused.
  ExpectKltError([&] { WriteKLTFeatureList(fl.get(), nullptr, nullptr); },
                 "(KLTWriteFeatures) Can't write binary data to stderr");
  // Text without a file name goes to standard error, without the comment block.
  EXPECT_EQ(StderrOf([&] { WriteKLTFeatureList(fl.get(), nullptr, "%5.1f"); })
                .rfind("------------------------------\nKLT Feature List\n", 0),
            0u);
}

TEST_F(KltFiles, TextTableLayout) {
  QuietKlt quiet;
  tirn::KltFeatureTablePtr ft(CreateKLTFeatureTable(2, 3));
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i) {
      ft->features[j][i]->x = 10.0f * j + i;
      ft->features[j][i]->y = 1.5f;
      ft->features[j][i]->val = j;
    }
  WriteKLTFeatureTable(ft.get(), Path("t.txt").c_str(), "%5.1f");
  // Rows are features and columns are frames. Two entries of 20 characters give the rule of 40
  // dashes, and each frame number is right-aligned over its entry.
  EXPECT_EQ(ReadFile("t.txt"), TextPreamble("KLT Feature Table") +
                                   "nFrames = 2, nFeatures = 3\n\n"
                                   "feature |          frame\n"
                                   "        |                   0                   1\n"
                                   "--------+-" + std::string(40, '-') + "\n"
                                   "      0 | (  0.0,  1.5)=    0 (  1.0,  1.5)=    0 \n"
                                   "      1 | ( 10.0,  1.5)=    1 ( 11.0,  1.5)=    1 \n"
                                   "      2 | ( 20.0,  1.5)=    2 ( 21.0,  1.5)=    2 \n");
}

TEST_F(KltFiles, ListsHistoriesAndTablesRoundTripInBothForms) {
  QuietKlt quiet;
  tirn::KltFeatureTablePtr ft(CreateKLTFeatureTable(4, 3));
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) {
      ft->features[j][i]->x = 0.37f * j + 11.0f * i;
      ft->features[j][i]->y = -1.0f + 2.5f * i * j;
      ft->features[j][i]->val = i - j;
    }
  tirn::KltFeatureHistoryPtr fh(CreateKLTFeatureHistory(4));
  // A history is one feature through all frames, here feature 1 over 4 frames. A list is all
  // features of one frame, here frame 2 with 3 features. The two lines after the calls check that
  // neither index is swapped.
  KLTExtractFeatureHistory(fh.get(), ft.get(), 1);
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(3));
  KLTExtractFeatures(fl.get(), ft.get(), 2);
  EXPECT_EQ(fl->features[1]->x, ft->features[1][2]->x);
  EXPECT_EQ(fh->features[3]->val, ft->features[1][3]->val);

  for (const char* format : {static_cast<const char*>(nullptr), "%9.4f"}) {
    SCOPED_TRACE(format ? format : "binary");
    // Binary files must return exactly the same floats. Four printed decimals lose at most about
    // 0.00005, which the text tolerance of 0.0001 covers.
    const double tolerance = format ? 1e-4 : 0.0;
    WriteKLTFeatureTable(ft.get(), Path("t").c_str(), format);
    WriteKLTFeatureHistory(fh.get(), Path("h").c_str(), format);
    WriteKLTFeatureList(fl.get(), Path("l").c_str(), format);
    tirn::KltFeatureTablePtr t(KLTReadFeatureTable(nullptr, Path("t").c_str()));
    tirn::KltFeatureHistoryPtr h(CreateKLTFeatureHistory(4));
    KLTReadFeatureHistory(h.get(), Path("h").c_str());  // into a record of the right size
    tirn::KltFeatureListPtr l(KLTReadFeatureList(nullptr, Path("l").c_str()));
    ASSERT_EQ(t->nFrames, 4);
    ASSERT_EQ(t->nFeatures, 3);
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(t->features[j][i]->x, ft->features[j][i]->x, tolerance);
        EXPECT_NEAR(t->features[j][i]->y, ft->features[j][i]->y, tolerance);
        EXPECT_EQ(t->features[j][i]->val, ft->features[j][i]->val);
      }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(h->features[i]->x, fh->features[i]->x, tolerance);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(l->features[j]->y, fl->features[j]->y, tolerance);
    // Copies back into a table land in the same entries.
    tirn::KltFeatureTablePtr copy(CreateKLTFeatureTable(4, 3));
    KLTStoreFeatures(l.get(), copy.get(), 2);
    KLTStoreFeatureHistory(h.get(), copy.get(), 1);
    // Entry [0][2] can only have come through the list stored at frame 2, and [1][0] only through
    // the history stored for feature 1.
    EXPECT_NEAR(copy->features[0][2]->x, ft->features[0][2]->x, tolerance);
    EXPECT_NEAR(copy->features[1][0]->x, ft->features[1][0]->x, tolerance);
    if (format == nullptr) {  // little-endian count after the magic
      // Six bytes of magic are followed by the count 3 in four bytes, lowest first. The explicit
      // length of 10 is needed because the expected string contains zero bytes.
      EXPECT_EQ(ReadFile("l").substr(0, 10), std::string("KLTFL1\x03\0\0\0", 10));
    }
  }
}

TEST_F(KltFiles, ReadersRefuseOtherKindsSizesAndDamage) {
  QuietKlt quiet;
  tirn::KltFeatureListPtr fl(SampleList());
  WriteKLTFeatureList(fl.get(), Path("bin").c_str(), nullptr);
  WriteKLTFeatureList(fl.get(), Path("text").c_str(), "%5.1f");
  const std::string bin = Path("bin"), text = Path("text");
  // A reader checks the kind stored in the file, in binary and in text form alike.
  ExpectKltError([&] { KLTReadFeatureHistory(nullptr, bin.c_str()); },
                 "(KLTReadFeatureHistory) File '" + bin + "' does not contain a FeatureHistory");
  ExpectKltError([&] { KLTReadFeatureTable(nullptr, text.c_str()); },
                 "(KLTReadFeatureTable) File '" + text + "' does not contain a FeatureTable");
  tirn::KltFeatureListPtr four(CreateKLTFeatureList(4));
  ExpectKltError([&] { KLTReadFeatureList(four.get(), bin.c_str()); },
                 "(KLTReadFeatureList) The feature list passed does not contain the same number "
                 "of features as the feature list in file '" + bin + "' ");
  ExpectKltError([&] { KLTReadFeatureList(nullptr, Path("none").c_str()); },
                 "(KLTReadFeatureList) Can't open file '" + Path("none") + "' for reading");

  const std::string good_text = ReadFile("text");
  int damaged = 0;
  // Each call writes a new numbered file, and the table below names damaged3 and damaged5 in its
  // messages, so adding, removing or moving a call shifts those numbers. If the text to replace is
  // not found, replace throws and the test fails instead of passing on an undamaged file.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good_text;
    s.replace(s.find(from), from.size(), to);
    return WriteFile("damaged" + std::to_string(++damaged), s);
  };
  const std::string binary = ReadFile("bin");
  // Counts are stored lowest byte first, so ff ff ff 7f is 2147483647 and fe ff ff ff is -2. The
  // text file cut by 12 characters ends right after the comma of its last entry, before the y
  // coordinate.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {WriteFile("cut", binary.substr(0, binary.size() - 5)),
       "(_readFeatures) File '" + Path("cut") + "' is corrupted -- (the file ends before its "
                                                 "last record)"},
      {WriteFile("huge", std::string("KLTFL1\xff\xff\xff\x7f", 10)),
       "(_readFeatures) File '" + Path("huge") + "' is corrupted -- (the counts exceed what the "
                                                  "file holds)"},
      {WriteFile("neg", std::string("KLTFL1\xfe\xff\xff\xff", 10)),
       "(_readFeatures) File '" + Path("neg") + "' is corrupted -- (a count is negative)"},
      {WriteFile("plain", "just some text\n"),
       "(_readFeatures) File is corrupted -- Couldn't find line:\n\t!!! Warning:  This is a KLT "
       "data file.  Do not modify below this line !!!\n"},
      {replaced("KLT Feature List", "KLT Feature Lost"),
       "(_readFeatures) File is corrupted -- (Not 'KLT Feature List', 'KLT Feature History', or "
       "'KLT Feature Table')"},
      {replaced("nFeatures =", "nFeature ="),
       "(_readFeatures) File is corrupted -- (Expected 'nFeatures', found 'nFeature' instead)"},
      {replaced("nFeatures = 3", "nFeatures = 9999999"),
       "(_readFeatures) File '" + Path("damaged3") + "' is corrupted -- (the counts exceed what "
                                                     "the file holds)"},
      {replaced("      1 |", "      5 |"), "(KLTReadFeatureList) Bad index at i = 1-- 5"},
      {replaced("( -1.0, -1.0)=", "( -1.0; -1.0)="),
       "(_readFeatures) File '" + Path("damaged5") + "' is corrupted -- (a feature entry cannot "
                                                     "be read)"},
      {WriteFile("short", good_text.substr(0, good_text.size() - 12)),
       "(_readFeatures) File '" + Path("short") + "' is corrupted -- (a feature entry cannot be "
                                                   "read)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Freeing matters only if a damaged file is accepted by mistake: the list is then released and
    // the missing error is what fails the test.
    ExpectKltError([&] { FreeKLTFeatureList(KLTReadFeatureList(nullptr, c.path.c_str())); },
                   c.message);
  }
  // A record passed in keeps its values when the file is refused before any is read.
  tirn::KltFeatureListPtr three(SampleList());
  ExpectKltError([&] { KLTReadFeatureList(three.get(), Path("neg").c_str()); },
                 "(_readFeatures) File '" + Path("neg") + "' is corrupted -- (a count is negative)");
  EXPECT_FLOAT_EQ(three->features[0]->x, 12.34f);
}

// A file that breaks off after some records were read leaves a record passed in untouched: the
// caller never sees a half-read list, history or table.
TEST_F(KltFiles, RecordsPassedInKeepTheirValuesWhenTheFileBreaksOff) {
  QuietKlt quiet;
  // Each k gives a different x, y and value, so a record read into the wrong slot is noticed.
  auto fill = [](KLTFeature* f, int k) {
    f->x = 10.0f + k;
    f->y = 20.0f + k;
    f->val = k;
  };
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(4));
  tirn::KltFeatureHistoryPtr fh(CreateKLTFeatureHistory(4));
  tirn::KltFeatureTablePtr ft(CreateKLTFeatureTable(2, 2));
  for (int k = 0; k < 4; ++k) {
    fill(fl->features[k], k);
    fill(fh->features[k], k);
    // Splits k into feature and frame of the 2 x 2 table: k = 3 lands in feature 1, frame 1.
    fill(ft->features[k / 2][k % 2], k);
  }
  for (const char* format : {static_cast<const char*>(nullptr), "%7.2f"}) {
    SCOPED_TRACE(format ? format : "binary");
    WriteKLTFeatureList(fl.get(), Path("l").c_str(), format);
    WriteKLTFeatureHistory(fh.get(), Path("h").c_str(), format);
    WriteKLTFeatureTable(ft.get(), Path("t").c_str(), format);
    // Cut inside the last record: the first three are readable.
    const std::string l = WriteFile("l_cut", ReadFile("l").substr(0, ReadFile("l").size() - 6));
    const std::string h = WriteFile("h_cut", ReadFile("h").substr(0, ReadFile("h").size() - 6));
    const std::string t = WriteFile("t_cut", ReadFile("t").substr(0, ReadFile("t").size() - 6));

    tirn::KltFeatureListPtr list(CreateKLTFeatureList(4));
    tirn::KltFeatureHistoryPtr history(CreateKLTFeatureHistory(4));
    tirn::KltFeatureTablePtr table(CreateKLTFeatureTable(2, 2));
    for (int k = 0; k < 4; ++k) {
      // The old contents differ from the file by 100: slot 2 holds x = 112 where the file has 12,
      // so a single record copied too early would show.
      fill(list->features[k], 100 + k);
      fill(history->features[k], 100 + k);
      fill(table->features[k / 2][k % 2], 100 + k);
    }
    EXPECT_THROW(KLTReadFeatureList(list.get(), l.c_str()), tirn::KltError);
    EXPECT_THROW(KLTReadFeatureHistory(history.get(), h.c_str()), tirn::KltError);
    EXPECT_THROW(KLTReadFeatureTable(table.get(), t.c_str()), tirn::KltError);
    // The first three slots matter most here, since their records were still complete in the cut
    // files.
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(list->features[k]->x, 110.0f + k);
      EXPECT_EQ(list->features[k]->val, 100 + k);
      EXPECT_EQ(history->features[k]->y, 120.0f + k);
      EXPECT_EQ(table->features[k / 2][k % 2]->val, 100 + k);
    }

    // The whole file read into the same records overwrites position and value only.
    list->features[1]->pred_x = 7.5f;
    KLTReadFeatureList(list.get(), Path("l").c_str());
    KLTReadFeatureTable(table.get(), Path("t").c_str());
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(list->features[k]->x, 10.0f + k, 1e-6);
      EXPECT_EQ(list->features[k]->val, k);
      EXPECT_NEAR(table->features[k / 2][k % 2]->y, 20.0f + k, 1e-6);
    }
    // The predicted position is not part of the file, so reading has to leave it as it was.
    EXPECT_EQ(list->features[1]->pred_x, 7.5f);
  }
}

TEST_F(KltFiles, TableHeaderDamage) {
  QuietKlt quiet;
  tirn::KltFeatureTablePtr ft(CreateKLTFeatureTable(2, 3));
  WriteKLTFeatureTable(ft.get(), Path("t").c_str(), "%5.1f");
  std::string text = ReadFile("t");
  // The space before the semicolon separates it from the number 2, so the reader meets it as a
  // token of its own where it expects the comma.
  text.replace(text.find(", nFeatures"), 11, " ; nFeatures");
  const std::string path = WriteFile("t2", text);
  ExpectKltError([&] { KLTReadFeatureTable(nullptr, path.c_str()); },
                 "(_readFeatures) File '" + path +
                     "' is corrupted -- (Expected 'comma', found ';' instead)");
}

TEST_F(KltFiles, FeaturePictureMarksLiveFeatures) {
  const int cols = 5, rows = 4;
  std::vector<unsigned char> grey(cols * rows, 100);
  tirn::KltFeatureListPtr fl(CreateKLTFeatureList(2));
  // (0.4, 0.6) rounds to pixel (0, 1). The mark is a 3 x 3 square around it, and the column at x =
  // -1 falls outside the picture, which leaves x 0 to 1 and y 0 to 2.
  fl->features[0]->x = 0.4f;
  fl->features[0]->y = 0.6f;
  fl->features[0]->val = 0;
  // The value is left as the list was created, not found, so this feature is neither drawn nor
  // counted in the message.
  fl->features[1]->x = 3.0f;  // lost: not drawn
  fl->features[1]->y = 3.0f;
  const std::string path = Path("f.ppm");
  EXPECT_EQ(StderrOf([&] { KLTWriteFeaturesToPPM(fl.get(), grey.data(), cols, rows, path.c_str()); }),
            "(KLT) Writing 1 features to PPM file: '" + path + "'\n");
  const std::string ppm = ReadFile("f.ppm");
  // Skips the header by its length. What remains is 5 x 4 pixels of 3 bytes, 60 in all.
  const std::string pixels = ppm.substr(std::string("P6\n5 4\n255\n").size());
  ASSERT_EQ(pixels.size(), 60u);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const bool red = x <= 1 && y <= 2;
      const unsigned char* p = reinterpret_cast<const unsigned char*>(pixels.data()) + 3 * (y * cols + x);
      EXPECT_EQ(p[0], red ? 255 : 100) << x << "," << y;
      EXPECT_EQ(p[1], red ? 0 : 100) << x << "," << y;
    }
}

TEST_F(KltFiles, CopyRangeAndSizeChecks) {
  tirn::KltFeatureTablePtr ft(CreateKLTFeatureTable(3, 2));
  tirn::KltFeatureListPtr two(CreateKLTFeatureList(2)), five(CreateKLTFeatureList(5));
  tirn::KltFeatureHistoryPtr three(CreateKLTFeatureHistory(3)), four(CreateKLTFeatureHistory(4));
  // The list size fits the table, so the frame number alone causes the refusal: 3 frames are
  // numbered 0 to 2.
  ExpectKltError([&] { KLTStoreFeatures(two.get(), ft.get(), 3); },
                 "(KLTStoreFeatures) Frame number 3 is not between 0 and 2");
  // Here the frame is valid and the size is wrong, 5 features against 2.
  ExpectKltError([&] { KLTExtractFeatures(five.get(), ft.get(), 0); },
                 "(KLTExtractFeatures) FeatureList and FeatureTable must have the same number of "
                 "features");
  ExpectKltError([&] { KLTStoreFeatureHistory(three.get(), ft.get(), -1); },
                 "(KLTStoreFeatureHistory) Feature number -1 is not between 0 and 1");
  // Feature 1 exists, but a history of 4 frames does not fit a table of 3.
  ExpectKltError([&] { KLTExtractFeatureHistory(four.get(), ft.get(), 1); },
                 "(KLTExtractFeatureHistory) FeatureHistory and FeatureTable must have the same "
                 "number of frames");
}
