// KLT feature-file readers: binary and text lists, histories and tables.
#include "tracking/klt/klt_feature_io.h"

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

#include "tracking/klt/klt_error.h"
#include "tracking/klt/klt_feature_format.h"
#include "tracking/klt/klt_pnm.h"

using namespace tirn::klt_files;

namespace {

// One open feature file: the name for messages and its size, which bounds the counts it claims.
struct Reader {
  // Borrowed from the FilePtr of the calling reader, which must outlive this struct.
  FILE* fp;
  const char* fname;
  // Stays 0 when seeking to the end fails; CheckCounts then accepts no records.
  long size;
};

[[noreturn]] void Corrupted(const Reader& in, const char* what) {
  KLTFatalError("(_readFeatures) File '%s' is corrupted -- (%s)", in.fname, what);
}

// Reads through the next '-' and the end of its line.
void SkipPastDashLine(const Reader& in) {
  int c;
  // Stops at the first '-' wherever it stands in a line, then drops the rest of that line. The
  // line must end in a newline, or the file counts as cut short.
  do c = std::fgetc(in.fp);
  while (c != EOF && c != '-');
  while (c != EOF && c != '\n') c = std::fgetc(in.fp);
  if (c == EOF) Corrupted(in, "the file ends early");
}

// One line without its line end (LF or CRLF); false at the end of the file.
bool ReadLine(FILE* fp, std::string* line) {
  line->clear();
  int c = std::fgetc(fp);
  // False only when not a single character is left: a last line without a newline is still
  // returned.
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
  // Tokens end only at whitespace, so "nFeatures=5" would be one token and fail the header checks.
  // At the end of the file the token is empty, which matches none of the expected words.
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
    // Checked after every digit, so v never gets near the int64_t limit. The extra 1 lets the
    // digits of INT_MIN through; the range test after the sign is applied accepts -2147483648 and
    // rejects +2147483648.
    if (v > static_cast<int64_t>(INT_MAX) + 1) return false;
    c = std::fgetc(fp);
  }
  if (c != EOF) std::ungetc(c, fp);
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  *value = static_cast<int>(v);
  return true;
}

void ExpectToken(const Reader& in, const char* expected, const char* message_format) {
  const std::string token = ReadToken(in);
  // The format must contain exactly one %s, for the token found; the variant below needs two, the
  // file name first.
  if (token != expected) KLTFatalError(message_format, token.c_str());
}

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
  // Each byte is widened to unsigned before its shift, so a high top byte does not run into the
  // sign bit of an int. This undoes WriteInt32 on any host.
  const uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  *value = static_cast<int32_t>(u);
  return true;
}

bool ReadRecord(FILE* fp, KLTFeature* f) {
  int32_t x, y, val;
  // The coordinates are fetched as raw 32-bit patterns and copied into the floats afterwards, so a
  // short read leaves the feature unchanged.
  if (!ReadInt32LE(fp, &x) || !ReadInt32LE(fp, &y) || !ReadInt32LE(fp, &val)) return false;
  std::memcpy(&f->x, &x, 4);
  std::memcpy(&f->y, &y, 4);
  f->val = val;
  return true;
}

struct Header {
  FileKind kind;
  bool binary;
  // A count that does not apply to the kind stays 0, as do both when the file holds another kind
  // than expected.
  int n_frames = 0;
  int n_features = 0;
};

// The counts must be non-negative and their records must fit in the file (a binary record is 12
// bytes, a text record at least one), so a damaged count never sizes a huge allocation.
void CheckCounts(const Reader& in, const Header& h) {
  if (h.n_frames < 0 || h.n_features < 0) Corrupted(in, "a count is negative");
  // A list multiplies by features only, a history by frames only, a table by both: 10 frames and
  // 50 features in binary form need 6000 bytes. The header's own bytes are not deducted, so a
  // slightly shortened file passes here and is caught when its records run out.
  int64_t records = 1;
  if (h.kind != FileKind::kHistory) records *= h.n_features;
  if (h.kind != FileKind::kList) records *= h.n_frames;
  const int64_t bytes_each = h.binary ? kRecordBytes : 1;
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
      // Returns with the counts still 0; the caller compares the kind first and reports the
      // mismatch.
      if (h.kind != expected) return h;
      int32_t first = 0, second = 0;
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
  // Reached when no magic matched or the file has fewer than six bytes. Besides going back to the
  // start, rewind clears the end-of-file state a short read leaves behind.
  std::rewind(in.fp);
  std::string line;
  for (;;) {
    if (!ReadLine(in.fp, &line))
      KLTFatalError("(_readFeatures) File is corrupted -- Couldn't find line:\n\t%s\n",
                    kWarningLine);
    // The whole line must match, so the free text above it may hold anything, dashes included.
    if (line == kWarningLine) break;
  }
  SkipPastDashLine(in);
  // At the end of the file the empty line matches no title and ends in the fatal error below.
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
  // A table line such as "nFrames = 10, nFeatures = 50" gives the frames first. ReadInt leaves the
  // comma unread, so it forms the next token.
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
  // Must come before the return, because the callers allocate their records from these counts.
  CheckCounts(in, h);
  // The column titles contain no '-', so this skips them together with the rule beneath and stops
  // at the first row.
  SkipPastDashLine(in);
  return h;
}

// One text entry "(x,y)=val", after skipping to its opening parenthesis.
void ReadTextEntry(const Reader& in, KLTFeature* f) {
  int c;
  do c = std::fgetc(in.fp);
  while (c != EOF && c != '(');
  float x, y;
  int val;
  // %f skips leading blanks, so a padded entry such as "( 12.3,  4.0)=    0" can be read. val goes
  // through ReadInt because that detects overflow. The feature is written only after all three
  // numbers have been read.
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
  // Rows must be numbered from 0 without gaps, so a deleted, repeated or moved row is reported
  // instead of shifting the values to other features or frames.
  if (index != expected)
    KLTFatalError("(%s) Bad index at %c = %d-- %d", who, letter, expected, index);
}

void ReadBinaryRecord(const Reader& in, KLTFeature* f) {
  if (!ReadRecord(in.fp, f)) Corrupted(in, "the file ends before its last record");
}

// A file sets only the position and the value of a record.
void CopyReadFields(const KLTFeature* from, KLTFeature* to) {
  to->x = from->x;
  to->y = from->y;
  to->val = from->val;
}

// Reads the records of a list or history (one per row, rows numbered from 0) into `records`.
void ReadRecordSequence(const Reader& in, const Header& h, const char* who, KLTFeature** records,
                        int count) {
  for (int i = 0; i < count; ++i) {
    // Binary records carry no index; their position in the file is the row number.
    if (h.binary) {
      ReadBinaryRecord(in, records[i]);
    } else {
      ReadRowIndex(in, i, who, 'i');
      ReadTextEntry(in, records[i]);
    }
  }
}

void CopyReadSequence(KLTFeature* const* from, KLTFeature** to, int count) {
  // Does no size check of its own: both arrays need count entries, which the callers ensure by
  // comparing the counts beforehand.
  for (int i = 0; i < count; ++i) CopyReadFields(from[i], to[i]);
}

Reader OpenForReading(FilePtr& file, const char* fname, const char* who) {
  // The caller's FilePtr takes ownership, so the file is also released when a later step throws.
  // "rb" keeps the bytes and the measured size exact.
  file.reset(std::fopen(fname, "rb"));
  if (!file) KLTFatalError("(%s) Can't open file '%s' for reading", who, fname);
  Reader in{file.get(), fname, 0};
  if (std::fseek(in.fp, 0, SEEK_END) == 0) in.size = std::ftell(in.fp);
  std::rewind(in.fp);
  return in;
}

}  // namespace

KLTFeatureList* KLTReadFeatureList(KLTFeatureList* fl_in, const char* fname) {
  const char* who = "KLTReadFeatureList";
  FilePtr file;
  const Reader in = OpenForReading(file, fname, who);
  if (kltVerbosity >= 1) std::fprintf(stderr, "(KLT) Reading feature list from '%s'\n", fname);
  const Header h = ReadHeader(in, FileKind::kList);
  // The kind is tested before the counts, since a file of another kind returns counts of 0 and
  // would give a misleading size error.
  if (h.kind != FileKind::kList)
    KLTFatalError("(KLTReadFeatureList) File '%s' does not contain a FeatureList", fname);
  if (fl_in != nullptr && fl_in->nFeatures != h.n_features) {
    KLTFatalError(
        "(KLTReadFeatureList) The feature list passed does not contain the same number of "
        "features as the feature list in file '%s' ",
        fname);
  }
  // Read into a list of our own, so that a damaged file leaves a list passed in as it was.
  tirn::KltFeatureListPtr created(CreateKLTFeatureList(h.n_features));
  KLTFeatureList* fl = created.get();
  ReadRecordSequence(in, h, who, fl->features, fl->nFeatures);
  // Ownership passes to the caller, who frees the list with FreeKLTFeatureList. If reading throws
  // before this point, the smart pointer frees it.
  if (fl_in == nullptr) return created.release();
  // Reached only after every record was read. The patches, prediction and warp of the caller's
  // list stay as they were.
  CopyReadSequence(fl->features, fl_in->features, fl->nFeatures);
  return fl_in;
}

KLTFeatureHistory* KLTReadFeatureHistory(KLTFeatureHistory* fh_in, const char* fname) {
  const char* who = "KLTReadFeatureHistory";
  FilePtr file;
  const Reader in = OpenForReading(file, fname, who);
  if (kltVerbosity >= 1)
    std::fprintf(stderr, "(KLT) Reading feature history from '%s'\n", fname);
  const Header h = ReadHeader(in, FileKind::kHistory);
  if (h.kind != FileKind::kHistory)
    KLTFatalError("(KLTReadFeatureHistory) File '%s' does not contain a FeatureHistory", fname);
  if (fh_in != nullptr && fh_in->nFrames != h.n_frames) {
    KLTFatalError(
        "(KLTReadFeatureHistory) The feature history passed does not contain the same number of "
        "frames as the feature history in file '%s' ",
        fname);
  }
  // Filled first and copied afterwards, as for lists, so a failed read does not leave the caller's
  // history half updated.
  tirn::KltFeatureHistoryPtr created(CreateKLTFeatureHistory(h.n_frames));
  KLTFeatureHistory* fh = created.get();
  ReadRecordSequence(in, h, who, fh->features, fh->nFrames);
  if (fh_in == nullptr) return created.release();
  CopyReadSequence(fh->features, fh_in->features, fh->nFrames);
  return fh_in;
}

KLTFeatureTable* KLTReadFeatureTable(KLTFeatureTable* ft_in, const char* fname) {
  const char* who = "KLTReadFeatureTable";
  FilePtr file;
  const Reader in = OpenForReading(file, fname, who);
  if (kltVerbosity >= 1) std::fprintf(stderr, "(KLT) Reading feature table from '%s'\n", fname);
  const Header h = ReadHeader(in, FileKind::kTable);
  if (h.kind != FileKind::kTable)
    KLTFatalError("(KLTReadFeatureTable) File '%s' does not contain a FeatureTable", fname);
  // Both dimensions must agree: 10 frames by 50 features does not match 50 by 10, although the
  // number of records is the same.
  if (ft_in != nullptr && (ft_in->nFrames != h.n_frames || ft_in->nFeatures != h.n_features)) {
    KLTFatalError(
        "(KLTReadFeatureTable) The feature table passed does not contain the same number of "
        "frames and features as the feature table in file '%s' ",
        fname);
  }
  tirn::KltFeatureTablePtr created(CreateKLTFeatureTable(h.n_frames, h.n_features));
  KLTFeatureTable* ft = created.get();
  for (int j = 0; j < ft->nFeatures; ++j) {
    // A text row has one index in front of all its frames, so it is read once per feature and not
    // per entry.
    if (!h.binary) ReadRowIndex(in, j, who, 'j');
    for (int i = 0; i < ft->nFrames; ++i) {
      if (h.binary) ReadBinaryRecord(in, ft->features[j][i]);
      else ReadTextEntry(in, ft->features[j][i]);
    }
  }
  if (ft_in == nullptr) return created.release();
  // A separate pass after the last record, so that an error in a late row leaves the passed table
  // unchanged.
  for (int j = 0; j < ft->nFeatures; ++j) {
    for (int i = 0; i < ft->nFrames; ++i)
      CopyReadFields(ft->features[j][i], ft_in->features[j][i]);
  }
  return ft_in;
}
