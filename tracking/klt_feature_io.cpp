// KLT feature files, the feature picture and the list/history/table copies.
#include "tracking/klt_feature_io.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tracking/klt_error.h"
#include "tracking/klt_pnm.h"

namespace {

using FilePtr = std::unique_ptr<FILE, tirn::KltFileCloser>;

// The kind decides which counts the header carries and how records are laid out: a list has one
// row per feature, a history one row per frame, a table one row per feature with an entry for each
// frame.
enum class FileKind { kList, kHistory, kTable };

// The reader compares whole lines with this text and ignores everything above its first match, so
// free comments can stand there. Changing a character makes text files written earlier unreadable.
const char kWarningLine[] =
    "!!! Warning:  This is a KLT data file.  Do not modify below this line !!!";
const char kListLine[] = "KLT Feature List";
const char kHistoryLine[] = "KLT Feature History";
const char kTableLine[] = "KLT Feature Table";
// The magics are six characters long, and that 6 is written out where they are written, read and
// compared. Their terminating zero is not stored. A file that starts with none of them is parsed
// as text.
const char kBinaryList[] = "KLTFL1";
const char kBinaryHistory[] = "KLTFH1";
const char kBinaryTable[] = "KLTFT1";
// Two floats and an int of four bytes each, as WriteRecord writes and ReadRecord reads them;
// CheckCounts multiplies by it.
constexpr int kRecordBytes = 12;

// ---- writing -------------------------------------------------------------------------------

// How entries are printed: the line format "(F,F)=%5d " and its printed width.
struct EntryFormat {
  // For "%5.1f" the line is "(%5.1f,%5.1f)=%5d " and its width 1+5+1+5+1+1+5+1 = 20.
  std::string line;
  int width;
  bool integers;  // F ends in 'd': coordinates are printed rounded
};

// Only one number conversion ("%", flags, width, precision, then 'f' or 'd') may reach printf.
bool IsSingleNumberConversion(const char* fmt) {
  // Starts behind the first character, so the caller must already have checked that it is '%'. The
  // test for the end of the string comes before strchr because strchr also finds the terminating
  // zero.
  const char* p = fmt + 1;
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p == '.') {
    ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  // Requiring the end of the string right after the letter turns down a second conversion: "%5.1f"
  // passes, "%5.1f%d" and "%ld" do not.
  return (*p == 'f' || *p == 'd') && p[1] == '\0';
}

// Turns the caller's format for one coordinate into the format of a whole entry. A width is needed
// in practice: "%f" passes the conversion check, but _findStringWidth stops with an error when no
// digit follows the '%'.
EntryFormat CheckFormat(const char* fmt) {
  // An empty format ends here as well, so the length below is at least 1 and the index of the last
  // character does not wrap.
  if (fmt[0] != '%') KLTFatalError("(KLTWriteFeatures) Bad Format: %s\n", fmt);
  const size_t length = std::strlen(fmt);
  const char last = fmt[length - 1];
  if (last != 'f' && last != 'd')
    KLTFatalError("(KLTWriteFeatures) Format must end in 'f' or 'd'.");
  if (!IsSingleNumberConversion(fmt))
    KLTFatalError("(KLTWriteFeatures) Bad Format: %s\n", fmt);
  EntryFormat format;
  std::string line = "(";
  line += fmt;
  line += ",";
  line += fmt;
  line += ")=%5d ";
  format.line = line;
  format.width = _findStringWidth(line.c_str());
  format.integers = last == 'd';
  return format;
}

// Rounds half up for non-negative values, truncates toward zero for negative ones.
int RoundCoordinate(float v) {
  // The clamp keeps the value within int even after 0.5 is added, since converting a double
  // outside the range of int is undefined. 2.5 gives 3, -2.5 gives -2.
  const double clamped = std::clamp(static_cast<double>(v), -2147483000.0, 2147483000.0);
  return clamped >= 0 ? static_cast<int>(clamped + 0.5) : static_cast<int>(clamped);
}

void PrintEntry(FILE* fp, const EntryFormat& format, const KLTFeature* f) {
  // The argument types must follow the conversion letter inside the line: %d takes an int and %f a
  // double, and a mismatch is undefined behavior in printf.
  if (format.integers)
    std::fprintf(fp, format.line.c_str(), RoundCoordinate(f->x), RoundCoordinate(f->y), f->val);
  else
    std::fprintf(fp, format.line.c_str(), static_cast<double>(f->x), static_cast<double>(f->y),
                 f->val);
}

// The count is a long because the rule under a table is as long as the number of frames times the
// entry width.
void PrintDashes(FILE* fp, long count) {
  for (long i = 0; i < count; ++i) std::fputc('-', fp);
}

void PrintTextHeader(FILE* fp, const char* kind_line) {
  // On stderr the comment area and the warning line are left out. In a file they are required,
  // because ReadHeader searches for the warning line first.
  if (fp != stderr) {
    std::fprintf(fp, "Feel free to place comments here.\n\n\n");
    for (int i = 0; i < 73; ++i) std::fputc('!', fp);
    std::fprintf(fp, "\n%s\n\n", kWarningLine);
  }
  // The reader steers by these two rules: it skips past the first to reach the kind line, which
  // must follow directly, and past the second to reach the counts.
  std::fprintf(fp, "------------------------------\n");
  std::fprintf(fp, "%s\n", kind_line);
  std::fprintf(fp, "------------------------------\n\n");
}

const char* KindWord(FileKind kind) {
  switch (kind) {
    case FileKind::kList: return "list";
    case FileKind::kHistory: return "history";
    case FileKind::kTable: return "table";
  }
  return "";
}

// Opens the output of one writer: the text form goes to stderr without a file name.
FilePtr OpenForWriting(const char* fname, bool text) {
  // stderr goes into the same owner as a real file, so every path must end in FinishWriting, which
  // releases it instead of closing it.
  if (fname == nullptr) {
    if (!text) KLTFatalError("(KLTWriteFeatures) Can't write binary data to stderr");
    return FilePtr(stderr);
  }
  // Binary mode keeps line ends as plain LF and record bytes unchanged on platforms that translate
  // text files.
  FILE* fp = std::fopen(fname, "wb");
  if (fp == nullptr) {
    if (text) KLTFatalError("(KLTWriteFeatures) Can't open file '%s' for writing\n", fname);
    KLTFatalError("(KLTWriteFeatures) Can't open file '%s' for writing", fname);
  }
  return FilePtr(fp);
}

void FinishWriting(FilePtr& file, const char* fname) {
  // Ownership is given up first, so the stream is closed once, by the fclose below, whose result
  // can be checked and reported.
  FILE* fp = file.release();
  if (fp == stderr) {
    std::fflush(stderr);
    return;
  }
  // The single writes are not checked one by one; their failures stay in the stream's error flag,
  // which has to be read before fclose ends the stream. fclose itself may fail too, because it
  // writes out what is still buffered.
  const bool failed = std::ferror(fp) != 0;
  if (std::fclose(fp) != 0 || failed)
    KLTFatalError("(KLTWriteFeatures) Can't write file '%s'", fname);
}

void WriteInt32(FILE* fp, int32_t value) {
  // Shifting the unsigned value fixes the order to lowest byte first on any host. 1 becomes 01 00
  // 00 00 and -1 becomes four FF bytes; ReadInt32LE reverses this.
  const uint32_t u = static_cast<uint32_t>(value);
  const unsigned char bytes[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                  static_cast<unsigned char>(u >> 16),
                                  static_cast<unsigned char>(u >> 24)};
  std::fwrite(bytes, 1, 4, fp);
}

void WriteFloat32(FILE* fp, float value) {
  uint32_t u;
  // The bits are copied, not converted, so a coordinate read back from a binary file is exactly
  // the one written.
  std::memcpy(&u, &value, 4);
  WriteInt32(fp, static_cast<int32_t>(u));
}

// The order x, y, val is part of the file format and must stay the same as in ReadRecord.
void WriteRecord(FILE* fp, const KLTFeature* f) {
  WriteFloat32(fp, f->x);
  WriteFloat32(fp, f->y);
  WriteInt32(fp, f->val);
}

// Shared by the three writers: the progress line, then either form. `row_features(r)` gives the
// entries of row r (one for lists and histories, one per frame for tables).
template <typename RowFeature>
void WriteFeatures(FileKind kind, const char* fname, const char* fmt, int n_frames,
                   int n_features, RowFeature feature_at) {
  // A null format selects the binary form. Binary output also needs a file name, which
  // OpenForWriting enforces.
  const bool text = fmt != nullptr;
  if (kltVerbosity >= 1 && fname != nullptr) {
    std::fprintf(stderr, "(KLT) Writing feature %s to %s file: '%s'\n", KindWord(kind),
                 text ? "text" : "binary", fname);
    std::fflush(stderr);
  }
  EntryFormat format;
  // The format is checked before the file is opened, because opening for writing empties an
  // existing file and a bad format would then cost its contents.
  if (text) format = CheckFormat(fmt);
  FilePtr file = OpenForWriting(fname, text);
  FILE* fp = file.get();
  // With 3 features and 10 frames a list gives 3 rows of 1 entry, a history 10 rows of 1, and a
  // table 3 rows of 10. Both output forms loop over these same two numbers.
  const int rows = kind == FileKind::kHistory ? n_frames : n_features;
  const int per_row = kind == FileKind::kTable ? n_frames : 1;

  if (!text) {
    const char* magic = kind == FileKind::kList      ? kBinaryList
                        : kind == FileKind::kHistory ? kBinaryHistory
                                                     : kBinaryTable;
    std::fwrite(magic, 1, 6, fp);
    if (kind == FileKind::kList) WriteInt32(fp, n_features);
    if (kind == FileKind::kHistory) WriteInt32(fp, n_frames);
    // Frames come before features here, and ReadHeader takes the two counts in that order.
    if (kind == FileKind::kTable) {
      WriteInt32(fp, n_frames);
      WriteInt32(fp, n_features);
    }
    // A table is stored feature by feature: the records of feature 0 in all frames, then those of
    // feature 1. KLTReadFeatureTable nests its loops the same way.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < per_row; ++c) WriteRecord(fp, feature_at(r, c));
    FinishWriting(file, fname);
    return;
  }

  // Each case ends inside the dashed rule, and the line end after the switch completes it. The
  // column titles must not contain '-', since the reader finds the rule by skipping to the first
  // one after the counts.
  switch (kind) {
    case FileKind::kList:
      PrintTextHeader(fp, kListLine);
      // The spaces around '=' matter: the reader splits tokens at whitespace and expects '=' as a
      // token of its own.
      std::fprintf(fp, "nFeatures = %d\n\n", n_features);
      std::fprintf(fp, "feature | (x,y)=val\n");
      std::fprintf(fp, "--------+-");
      PrintDashes(fp, format.width);
      break;
    case FileKind::kHistory:
      PrintTextHeader(fp, kHistoryLine);
      std::fprintf(fp, "nFrames = %d\n\n", n_frames);
      std::fprintf(fp, "frame | (x,y)=val\n");
      std::fprintf(fp, "------+-");
      PrintDashes(fp, format.width);
      break;
    case FileKind::kTable:
      PrintTextHeader(fp, kTableLine);
      // The comma may touch the number, because ReadInt leaves the character after the digits
      // unread, but a space must follow it so that it is read as a separate token.
      std::fprintf(fp, "nFrames = %d, nFeatures = %d\n\n", n_frames, n_features);
      std::fprintf(fp, "feature |          frame\n");
      std::fprintf(fp, "        |");
      // Each frame number is padded to the width of an entry, so it ends above the end of its
      // column.
      for (int i = 0; i < n_frames; ++i) std::fprintf(fp, "%*d", format.width, i);
      std::fprintf(fp, "\n--------+-");
      // Widening before the multiplication gives the product the range of long.
      PrintDashes(fp, static_cast<long>(n_frames) * format.width);
      break;
  }
  std::fprintf(fp, "\n");
  for (int r = 0; r < rows; ++r) {
    // The index is not decoration: ReadRowIndex compares it with the row it expects.
    std::fprintf(fp, kind == FileKind::kHistory ? "%5d | " : "%7d | ", r);
    for (int c = 0; c < per_row; ++c) PrintEntry(fp, format, feature_at(r, c));
    std::fprintf(fp, "\n");
  }
  FinishWriting(file, fname);
}

// ---- reading -------------------------------------------------------------------------------

// One open feature file: the name for messages and its size, which bounds the counts it claims.
struct Reader {
  // Borrowed from the FilePtr in the calling function, which must outlive this reader.
  FILE* fp;
  const char* fname;
  long size;
};

[[noreturn]] void Corrupted(const Reader& in, const char* what) {
  KLTFatalError("(_readFeatures) File '%s' is corrupted -- (%s)", in.fname, what);
}

// Reads through the next '-' and the end of its line.
void SkipPastDashLine(const Reader& in) {
  // Reaching the end of the file before the line end counts as corruption, even when the dashes
  // were found, because more content has to follow each rule.
  int c;
  do c = std::fgetc(in.fp);
  while (c != EOF && c != '-');
  while (c != EOF && c != '\n') c = std::fgetc(in.fp);
  if (c == EOF) Corrupted(in, "the file ends early");
}

// One line without its line end (LF or CRLF); false at the end of the file.
bool ReadLine(FILE* fp, std::string* line) {
  line->clear();
  // Looking at one character first separates an empty line, which returns true, from the end of
  // the file. A last line without a line end is still returned.
  int c = std::fgetc(fp);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line->push_back(static_cast<char>(c));
    c = std::fgetc(fp);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// The next whitespace-separated token (at most 255 characters are kept).
std::string ReadToken(const Reader& in) {
  int c = std::fgetc(in.fp);
  while (c != EOF && std::isspace(c)) c = std::fgetc(in.fp);
  std::string token;
  // Characters past the limit are consumed but dropped, so the next token starts in the right
  // place. At the end of the file the token is empty and fails the caller's comparison.
  while (c != EOF && !std::isspace(c)) {
    if (token.size() < 255) token.push_back(static_cast<char>(c));
    c = std::fgetc(in.fp);
  }
  if (c != EOF) std::ungetc(c, in.fp);
  return token;
}

// A decimal integer as scanf's %d reads it: leading whitespace, a sign, digits; the character
// after the digits stays unread. False when there are no digits or the value overflows.
bool ReadInt(FILE* fp, int* value) {
  // Used instead of scanf's %d because that has no defined result for a number that does not fit.
  // The value is written only on success.
  int c = std::fgetc(fp);
  while (c != EOF && std::isspace(c)) c = std::fgetc(fp);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::fgetc(fp);
  }
  if (c == EOF || !std::isdigit(c)) {
    if (c != EOF) std::ungetc(c, fp);
    return false;
  }
  int64_t v = 0;
  while (c != EOF && std::isdigit(c)) {
    v = v * 10 + (c - '0');
    // Checking after every digit keeps the next multiplication well within 64 bits. The limit is
    // one above INT_MAX so that "-2147483648" can be read; without the sign the same digits are
    // turned down by the range check after the loop.
    if (v > static_cast<int64_t>(INT_MAX) + 1) return false;
    c = std::fgetc(fp);
  }
  if (c != EOF) std::ungetc(c, fp);
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  *value = static_cast<int>(v);
  return true;
}

// The message format must hold exactly one %s, which receives the token found.
void ExpectToken(const Reader& in, const char* expected, const char* message_format) {
  const std::string token = ReadToken(in);
  if (token != expected) KLTFatalError(message_format, token.c_str());
}

// Here the message format needs two %s, first for the file name and then for the token.
void ExpectTokenInFile(const Reader& in, const char* expected, const char* message_format) {
  const std::string token = ReadToken(in);
  if (token != expected) KLTFatalError(message_format, in.fname, token.c_str());
}

int ReadCount(const Reader& in) {
  int count;
  if (!ReadInt(in.fp, &count)) Corrupted(in, "a count is missing");
  return count;
}

bool ReadInt32LE(FILE* fp, int32_t* value) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, fp) != 4) return false;
  // Each byte is widened to unsigned before the shift; otherwise a top byte of 0x80 or more would
  // be shifted into the sign bit of an int.
  const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  *value = static_cast<int32_t>(u);
  return true;
}

bool ReadRecord(FILE* fp, KLTFeature* f) {
  int32_t x, y, val;
  // All three values are read before the first is stored, so a truncated record leaves the feature
  // as it was.
  if (!ReadInt32LE(fp, &x) || !ReadInt32LE(fp, &y) || !ReadInt32LE(fp, &val)) return false;
  std::memcpy(&f->x, &x, 4);
  std::memcpy(&f->y, &y, 4);
  f->val = val;
  return true;
}

// A count that the kind does not have stays 0, and both stay 0 when the file holds another kind
// than the caller expects.
struct Header {
  FileKind kind;
  bool binary;
  int n_frames = 0;
  int n_features = 0;
};

// The counts must be non-negative and their records must fit in the file (a binary record is 12
// bytes, a text record at least one), so a damaged count never sizes a huge allocation.
void CheckCounts(const Reader& in, const Header& h) {
  // The sign is tested first, because two negative counts would multiply to a positive number of
  // records.
  if (h.n_frames < 0 || h.n_features < 0) Corrupted(in, "a count is negative");
  int64_t records = 1;
  if (h.kind != FileKind::kHistory) records *= h.n_features;
  if (h.kind != FileKind::kList) records *= h.n_frames;
  const int64_t bytes_each = h.binary ? kRecordBytes : 1;
  // A binary table of 100 frames and 50 features claims 5000 records, so 60000 bytes, and a
  // smaller file is turned down before memory is allocated. The header's own bytes are not
  // counted, so a file cut slightly short can pass here and fails later at its last record.
  if (records * bytes_each > in.size) Corrupted(in, "the counts exceed what the file holds");
}

// Reads the magic or the text header up to the first record. Counts are read only when the file
// holds the kind the caller expects.
Header ReadHeader(const Reader& in, FileKind expected) {
  Header h;
  char magic[6];
  if (std::fread(magic, 1, 6, in.fp) == 6) {
    const struct {
      const char* magic;
      FileKind kind;
    } kinds[] = {{kBinaryList, FileKind::kList},
                 {kBinaryHistory, FileKind::kHistory},
                 {kBinaryTable, FileKind::kTable}};
    for (const auto& k : kinds) {
      if (std::memcmp(magic, k.magic, 6) != 0) continue;
      h.kind = k.kind;
      h.binary = true;
      // The caller sees the unexpected kind and reports it by name, so the counts of the other
      // kind are neither read nor checked.
      if (h.kind != expected) return h;
      int32_t first = 0, second = 0;
      // Lists and histories store one count, tables two.
      bool ok = ReadInt32LE(in.fp, &first);
      if (ok && h.kind == FileKind::kTable) ok = ReadInt32LE(in.fp, &second);
      if (!ok) Corrupted(in, "the file ends early");
      if (h.kind == FileKind::kList) h.n_features = first;
      if (h.kind == FileKind::kHistory) h.n_frames = first;
      if (h.kind == FileKind::kTable) {
        h.n_frames = first;
        h.n_features = second;
      }
      CheckCounts(in, h);
      return h;
    }
  }

  h.binary = false;
  // The search for a magic has consumed up to six characters that belong to the text. rewind also
  // clears the end-of-file state that a very short file leaves behind.
  std::rewind(in.fp);
  std::string line;
  for (;;) {
    if (!ReadLine(in.fp, &line))
      KLTFatalError("(_readFeatures) File is corrupted -- Couldn't find line:\n\t%s\n",
                    kWarningLine);
    // The whole line must match. A file converted to CRLF still does, because ReadLine drops the
    // '\r'.
    if (line == kWarningLine) break;
  }
  // Passes the rule above the kind line, so the next line read is the kind itself.
  SkipPastDashLine(in);
  if (!ReadLine(in.fp, &line)) line.clear();
  if (line == kListLine) {
    h.kind = FileKind::kList;
  } else if (line == kHistoryLine) {
    h.kind = FileKind::kHistory;
  } else if (line == kTableLine) {
    h.kind = FileKind::kTable;
  } else {
    KLTFatalError(
        "(_readFeatures) File is corrupted -- (Not 'KLT Feature List', 'KLT Feature History', or "
        "'KLT Feature Table')");
  }
  if (h.kind != expected) return h;

  // Passes the rule below the kind line and stops just before the counts.
  SkipPastDashLine(in);
  if (h.kind == FileKind::kList) {
    ExpectToken(in, "nFeatures",
                "(_readFeatures) File is corrupted -- (Expected 'nFeatures', found '%s' instead)");
  } else {
    ExpectToken(in, "nFrames",
                "(_readFeatures) File is corrupted -- (Expected 'nFrames', found '%s' instead)");
  }
  ExpectToken(in, "=", "(_readFeatures) File is corrupted -- (Expected '=', found '%s' instead)");
  const int first = ReadCount(in);
  if (h.kind == FileKind::kList) h.n_features = first;
  else h.n_frames = first;
  if (h.kind == FileKind::kTable) {
    ExpectTokenInFile(
        in, ",", "(_readFeatures) File '%s' is corrupted -- (Expected 'comma', found '%s' instead)");
    ExpectTokenInFile(in, "nFeatures",
                      "(_readFeatures) File '%s' is corrupted -- (2 Expected 'nFeatures ', found "
                      "'%s' instead)");
    ExpectTokenInFile(
        in, "=", "(_readFeatures) File '%s' is corrupted -- (2 Expected '= ', found '%s' instead)");
    h.n_features = ReadCount(in);
  }
  CheckCounts(in, h);
  // Skips the column titles and the rule under them, which leaves the stream at the index of row
  // 0.
  SkipPastDashLine(in);
  return h;
}

// One text entry "(x,y)=val", after skipping to its opening parenthesis.
void ReadTextEntry(const Reader& in, KLTFeature* f) {
  // Skipping to the parenthesis is also what moves from one entry to the next within a table row.
  int c;
  do c = std::fgetc(in.fp);
  while (c != EOF && c != '(');
  float x, y;
  int val;
  // fscanf returns 2 as soon as both floats are converted, whether or not the ")=" behind them
  // matched. Leading blanks from padded widths are skipped by %f and by ReadInt. The feature is
  // assigned only after the whole entry was read.
  if (c == EOF || std::fscanf(in.fp, "%f,%f)=", &x, &y) != 2 || !ReadInt(in.fp, &val))
    Corrupted(in, "a feature entry cannot be read");
  f->x = x;
  f->y = y;
  f->val = val;
}

void ReadRowIndex(const Reader& in, int expected, const char* who, char letter) {
  int index;
  if (!ReadInt(in.fp, &index)) Corrupted(in, "a row index is missing");
  // The separator after the index; a missing one shows up in the entry that follows.
  int c = std::fgetc(in.fp);
  while (c != EOF && std::isspace(c)) c = std::fgetc(in.fp);
  if (c != '|' && c != EOF) std::ungetc(c, in.fp);
  // Rows must come in order without gaps, so a missing, repeated or moved row stops the reading.
  // The name and the letter serve only the message.
  if (index != expected)
    KLTFatalError("(%s) Bad index at %c = %d-- %d", who, letter, expected, index);
}

void ReadBinaryRecord(const Reader& in, KLTFeature* f) {
  if (!ReadRecord(in.fp, f)) Corrupted(in, "the file ends before its last record");
}

// The stream is owned by the caller's file, and the returned reader merely points to it, so the
// caller must keep both together while reading.
Reader OpenForReading(FilePtr& file, const char* fname, const char* who) {
  file.reset(std::fopen(fname, "rb"));
  if (!file) KLTFatalError("(%s) Can't open file '%s' for reading", who, fname);
  Reader in{file.get(), fname, 0};
  // If seeking fails the size stays 0, and CheckCounts then turns down a header that claims one or
  // more records.
  if (std::fseek(in.fp, 0, SEEK_END) == 0) in.size = std::ftell(in.fp);
  std::rewind(in.fp);
  return in;
}

}  // namespace

int _findStringWidth(const char* str) {
  // Adds 1 for each plain character and each %c, and the declared width for each numeric
  // conversion. These are minimum widths: a larger number prints wider and only spoils the
  // alignment.
  const size_t n = std::strlen(str);
  int width = 0;
  size_t i = 0;
  while (i < n) {
    if (str[i] != '%') {
      ++width;
      ++i;
      continue;
    }
    if (i + 1 < n && std::isdigit(static_cast<unsigned char>(str[i + 1]))) {
      // atoi stops at the first character that is not a digit, so "%5.1f" adds 5. The scan below
      // then looks for the conversion letter, passing over ".1", and continues behind it.
      width += std::atoi(str + i + 1);
      size_t j = i + 2;
      while (j < n && std::strchr("diouxefgn", str[j]) == nullptr) ++j;
      if (j >= n) KLTFatalError("(_findStringWidth) Can't determine length of string '%s'", str);
      i = j + 1;
    } else if (i + 1 < n && str[i + 1] == 'c') {
      ++width;
      i += 2;
    } else {
      KLTFatalError("(_findStringWidth) Can't determine length of string '%s'", str);
    }
  }
  return width;
}

// Passes 0 frames because the list form neither prints nor stores that count.
void WriteKLTFeatureList(const KLTFeatureList* fl, const char* fname, const char* fmt) {
  WriteFeatures(FileKind::kList, fname, fmt, 0, fl->nFeatures,
                [fl](int r, int) { return fl->features[r]; });
}

void WriteKLTFeatureHistory(const KLTFeatureHistory* fh, const char* fname, const char* fmt) {
  WriteFeatures(FileKind::kHistory, fname, fmt, fh->nFrames, 0,
                [fh](int r, int) { return fh->features[r]; });
}

// The accessor indexes by feature first and frame second, which is how the table itself is laid
// out.
void WriteKLTFeatureTable(const KLTFeatureTable* ft, const char* fname, const char* fmt) {
  WriteFeatures(FileKind::kTable, fname, fmt, ft->nFrames, ft->nFeatures,
                [ft](int r, int c) { return ft->features[r][c]; });
}

// With a null list a new one is created and belongs to the caller. A list passed in is filled in
// place and must already have the file's number of features; if a later row is bad, the rows
// before it have been overwritten.
KLTFeatureList* KLTReadFeatureList(KLTFeatureList* fl_in, const char* fname) {
  const char* who = "KLTReadFeatureList";
  FilePtr file;
  const Reader in = OpenForReading(file, fname, who);
  if (kltVerbosity >= 1) std::fprintf(stderr, "(KLT) Reading feature list from '%s'\n", fname);
  const Header h = ReadHeader(in, FileKind::kList);
  if (h.kind != FileKind::kList)
    KLTFatalError("(KLTReadFeatureList) File '%s' does not contain a FeatureList", fname);
  // Owns a list created here until reading has succeeded, so leaving by an exception does not lose
  // it. It stays empty when the caller supplied the list.
  tirn::KltFeatureListPtr created;
  KLTFeatureList* fl = fl_in;
  if (fl == nullptr) {
    created.reset(CreateKLTFeatureList(h.n_features));
    fl = created.get();
  } else if (fl->nFeatures != h.n_features) {
    KLTFatalError(
        "(KLTReadFeatureList) The feature list passed does not contain the same number of "
        "features as the feature list in file '%s' ",
        fname);
  }
  for (int i = 0; i < fl->nFeatures; ++i) {
    // Binary records carry no index; their position alone tells which feature they belong to.
    if (h.binary) {
      ReadBinaryRecord(in, fl->features[i]);
    } else {
      ReadRowIndex(in, i, who, 'i');
      ReadTextEntry(in, fl->features[i]);
    }
  }
  // Hands the new list over to the caller, and does nothing when none was created.
  created.release();
  return fl;
}

// Works as KLTReadFeatureList does, including ownership, with the rows counted in frames instead
// of features.
KLTFeatureHistory* KLTReadFeatureHistory(KLTFeatureHistory* fh_in, const char* fname) {
  const char* who = "KLTReadFeatureHistory";
  FilePtr file;
  const Reader in = OpenForReading(file, fname, who);
  if (kltVerbosity >= 1)
    std::fprintf(stderr, "(KLT) Reading feature history from '%s'\n", fname);
  const Header h = ReadHeader(in, FileKind::kHistory);
  if (h.kind != FileKind::kHistory)
    KLTFatalError("(KLTReadFeatureHistory) File '%s' does not contain a FeatureHistory", fname);
  tirn::KltFeatureHistoryPtr created;
  KLTFeatureHistory* fh = fh_in;
  if (fh == nullptr) {
    created.reset(CreateKLTFeatureHistory(h.n_frames));
    fh = created.get();
  } else if (fh->nFrames != h.n_frames) {
    KLTFatalError(
        "(KLTReadFeatureHistory) The feature history passed does not contain the same number of "
        "frames as the feature history in file '%s' ",
        fname);
  }
  for (int i = 0; i < fh->nFrames; ++i) {
    if (h.binary) {
      ReadBinaryRecord(in, fh->features[i]);
    } else {
      ReadRowIndex(in, i, who, 'i');
      ReadTextEntry(in, fh->features[i]);
    }
  }
  created.release();
  return fh;
}

KLTFeatureTable* KLTReadFeatureTable(KLTFeatureTable* ft_in, const char* fname) {
  const char* who = "KLTReadFeatureTable";
  FilePtr file;
  const Reader in = OpenForReading(file, fname, who);
  if (kltVerbosity >= 1) std::fprintf(stderr, "(KLT) Reading feature table from '%s'\n", fname);
  const Header h = ReadHeader(in, FileKind::kTable);
  if (h.kind != FileKind::kTable)
    KLTFatalError("(KLTReadFeatureTable) File '%s' does not contain a FeatureTable", fname);
  tirn::KltFeatureTablePtr created;
  KLTFeatureTable* ft = ft_in;
  if (ft == nullptr) {
    created.reset(CreateKLTFeatureTable(h.n_frames, h.n_features));
    // From here on the loops use the table's own dimensions, which equal the header's on either
    // path.
    ft = created.get();
  } else if (ft->nFrames != h.n_frames || ft->nFeatures != h.n_features) {
    KLTFatalError(
        "(KLTReadFeatureTable) The feature table passed does not contain the same number of "
        "frames and features as the feature table in file '%s' ",
        fname);
  }
  for (int j = 0; j < ft->nFeatures; ++j) {
    // One index stands before the entries of all frames. A text row with too few entries takes one
    // from the following row, and the next index check then fails.
    if (!h.binary) ReadRowIndex(in, j, who, 'j');
    for (int i = 0; i < ft->nFrames; ++i) {
      if (h.binary) ReadBinaryRecord(in, ft->features[j][i]);
      else ReadTextEntry(in, ft->features[j][i]);
    }
  }
  created.release();
  return ft;
}

void KLTWriteFeaturesToPPM(const KLTFeatureList* fl, const unsigned char* greyimg, int cols,
                           int rows, const char* fname) {
  if (kltVerbosity >= 1)
    std::fprintf(stderr, "(KLT) Writing %d features to PPM file: '%s'\n",
                 CountLiveKLTFeatures(fl), fname);
  const size_t count = static_cast<size_t>(std::max(cols, 0)) * std::max(rows, 0);
  // Three equal planes show the picture in grey, so only the pixels changed below appear in color.
  std::vector<unsigned char> red(greyimg, greyimg + count);
  std::vector<unsigned char> green(red), blue(red);
  for (int i = 0; i < fl->nFeatures; ++i) {
    const KLTFeature* f = fl->features[i];
    // Lost features have a negative val and are not drawn.
    if (f->val < 0) continue;
    // Adding 0.5 and truncating finds the nearest pixel: x = 10.6 gives 11, and columns 10 to 12
    // are painted. The clamp keeps the conversion in range for extreme coordinates, which the test
    // on each pixel then discards.
    const long cx = static_cast<long>(std::clamp(static_cast<double>(f->x) + 0.5, -1e9, 1e9));
    const long cy = static_cast<long>(std::clamp(static_cast<double>(f->y) + 0.5, -1e9, 1e9));
    for (long b = -1; b <= 1; ++b) {
      for (long a = -1; a <= 1; ++a) {
        const long px = cx + a, py = cy + b;
        // Clipping pixel by pixel keeps the visible part of a mark at the border: a feature at (0,
        // 0) paints four of its nine pixels.
        if (px < 0 || py < 0 || px >= cols || py >= rows) continue;
        const size_t k = static_cast<size_t>(py) * cols + px;
        red[k] = 255;
        green[k] = 0;
        blue[k] = 0;
      }
    }
  }
  ppmWriteFileRGB(fname, red.data(), green.data(), blue.data(), cols, rows);
}

namespace {

// Copies position and status only. The patch pointers of a feature are left alone, so the two
// features never come to share them.
void CopyFeature(const KLTFeature* from, KLTFeature* to) {
  to->x = from->x;
  to->y = from->y;
  to->val = from->val;
}

}  // namespace

// Fills one column of the table, the given frame, from the list. Both checks come before the first
// write, so a rejected call leaves the table unchanged.
void KLTStoreFeatures(const KLTFeatureList* fl, KLTFeatureTable* ft, int frame) {
  if (frame < 0 || frame >= ft->nFrames)
    KLTFatalError("(KLTStoreFeatures) Frame number %d is not between 0 and %d", frame,
                  ft->nFrames - 1);
  if (fl->nFeatures != ft->nFeatures)
    KLTFatalError(
        "(KLTStoreFeatures) FeatureList and FeatureTable must have the same number of features");
  for (int j = 0; j < fl->nFeatures; ++j) CopyFeature(fl->features[j], ft->features[j][frame]);
}

// The reverse of KLTStoreFeatures: the list must already exist with as many features as the table,
// and its entries are overwritten.
void KLTExtractFeatures(KLTFeatureList* fl, const KLTFeatureTable* ft, int frame) {
  if (frame < 0 || frame >= ft->nFrames)
    KLTFatalError("(KLTExtractFeatures) Frame number %d is not between 0 and %d", frame,
                  ft->nFrames - 1);
  if (fl->nFeatures != ft->nFeatures)
    KLTFatalError(
        "(KLTExtractFeatures) FeatureList and FeatureTable must have the same number of "
        "features");
  for (int j = 0; j < fl->nFeatures; ++j) CopyFeature(ft->features[j][frame], fl->features[j]);
}

// Fills one row of the table, the given feature across all frames, where KLTStoreFeatures fills a
// column.
void KLTStoreFeatureHistory(const KLTFeatureHistory* fh, KLTFeatureTable* ft, int feature) {
  if (feature < 0 || feature >= ft->nFeatures)
    KLTFatalError("(KLTStoreFeatureHistory) Feature number %d is not between 0 and %d", feature,
                  ft->nFeatures - 1);
  if (fh->nFrames != ft->nFrames)
    KLTFatalError(
        "(KLTStoreFeatureHistory) FeatureHistory and FeatureTable must have the same number of "
        "frames");
  for (int i = 0; i < fh->nFrames; ++i) CopyFeature(fh->features[i], ft->features[feature][i]);
}

// Reads one row back into a history that must already have the table's number of frames.
void KLTExtractFeatureHistory(KLTFeatureHistory* fh, const KLTFeatureTable* ft, int feature) {
  if (feature < 0 || feature >= ft->nFeatures)
    KLTFatalError("(KLTExtractFeatureHistory) Feature number %d is not between 0 and %d",
                  feature, ft->nFeatures - 1);
  if (fh->nFrames != ft->nFrames)
    KLTFatalError(
        "(KLTExtractFeatureHistory) FeatureHistory and FeatureTable must have the same number of "
        "frames");
  for (int i = 0; i < fh->nFrames; ++i) CopyFeature(ft->features[feature][i], fh->features[i]);
}
