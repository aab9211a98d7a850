// KLT feature-file writers, the feature picture and the list/history/table copies.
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

// How entries are printed: the line format "(F,F)=%5d " and its printed width.
struct EntryFormat {
  // For fmt "%5.1f" this is "(%5.1f,%5.1f)=%5d ", to be printed with x, y and val in that order.
  std::string line;
  // Minimum width of one entry, 20 for "%5.1f" (1 + 5 + 1 + 5 + 2 + 5 + 1). A number longer than
  // its field still prints in full and pushes the later columns to the right.
  int width;
  bool integers;  // F ends in 'd': coordinates are printed rounded
};

// Only one number conversion ("%", flags, width, precision, then 'f' or 'd') may reach printf.
bool IsSingleNumberConversion(const char* fmt) {
  const char* p = fmt + 1;
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p == '.') {
    ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  // The conversion letter must also be the last character: "%5.1f" passes, "%ld" stops at the 'l',
  // and "%5d%d" fails because text follows the first 'd'.
  return (*p == 'f' || *p == 'd') && p[1] == '\0';
}

EntryFormat CheckFormat(const char* fmt) {
  if (fmt[0] != '%') KLTFatalError("(KLTWriteFeatures) Bad Format: %s\n", fmt);
  const size_t length = std::strlen(fmt);
  // An empty fmt has already failed the '%' test, so length is at least 1 here and the index
  // cannot wrap.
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
  // This makes a field width compulsory: "%f" and "%-5d" pass the check above, but
  // _findStringWidth needs a digit right after the '%' and raises the fatal error.
  format.width = _findStringWidth(line.c_str());
  format.integers = last == 'd';
  return format;
}

// Rounds half up for non-negative values, truncates toward zero for negative ones.
int RoundCoordinate(float v) {
  // Converting a double outside the int range is undefined, so the value is limited before the
  // cast.
  const double clamped = std::clamp(static_cast<double>(v), -2147483000.0, 2147483000.0);
  // 3.5 gives 4. The lost marker -1 stays -1 because negatives skip the 0.5; adding it would give
  // -0.5, which truncates to 0.
  return clamped >= 0 ? static_cast<int>(clamped + 0.5) : static_cast<int>(clamped);
}

void PrintEntry(FILE* fp, const EntryFormat& format, const KLTFeature* f) {
  // The argument types must follow the conversion letter, since printf takes an int for 'd' and a
  // double for 'f'.
  if (format.integers)
    std::fprintf(fp, format.line.c_str(), RoundCoordinate(f->x), RoundCoordinate(f->y), f->val);
  else
    std::fprintf(fp, format.line.c_str(), static_cast<double>(f->x), static_cast<double>(f->y),
                 f->val);
}

void PrintDashes(FILE* fp, long count) {
  for (long i = 0; i < count; ++i) std::fputc('-', fp);
}

void PrintTextHeader(FILE* fp, const char* kind_line) {
  // Output to stderr leaves out the comment area and the warning line. ReadHeader searches for
  // that line, so text captured from stderr cannot be read back.
  if (fp != stderr) {
    std::fprintf(fp, "Feel free to place comments here.\n\n\n");
    for (int i = 0; i < 73; ++i) std::fputc('!', fp);
    std::fprintf(fp, "\n%s\n\n", kWarningLine);
  }
  // Both dash lines are part of the format: ReadHeader skips past the first to reach the title and
  // past the second to reach the counts.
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
  if (fname == nullptr) {
    if (!text) KLTFatalError("(KLTWriteFeatures) Can't write binary data to stderr");
    return FilePtr(stderr);
  }
  // Binary mode serves the text form too, so no platform translates line ends and binary records
  // arrive byte for byte.
  FILE* fp = std::fopen(fname, "wb");
  if (fp == nullptr) {
    if (text) KLTFatalError("(KLTWriteFeatures) Can't open file '%s' for writing\n", fname);
    KLTFatalError("(KLTWriteFeatures) Can't open file '%s' for writing", fname);
  }
  return FilePtr(fp);
}

void FinishWriting(FilePtr& file, const char* fname) {
  // Ownership leaves the smart pointer so that the close happens here, where its result can be
  // checked; stderr is flushed and stays open.
  FILE* fp = file.release();
  if (fp == stderr) {
    std::fflush(stderr);
    return;
  }
  // The error flag has to be read before fclose, which invalidates fp. The close itself can also
  // fail, because it writes out what is still buffered.
  const bool failed = std::ferror(fp) != 0;
  if (std::fclose(fp) != 0 || failed)
    KLTFatalError("(KLTWriteFeatures) Can't write file '%s'", fname);
}

void WriteInt32(FILE* fp, int32_t value) {
  // Shifting an unsigned value gives the same byte order on any host: 258 is stored as 2, 1, 0, 0,
  // and -1 as four bytes of 255.
  const uint32_t u = static_cast<uint32_t>(value);
  const unsigned char bytes[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                  static_cast<unsigned char>(u >> 16),
                                  static_cast<unsigned char>(u >> 24)};
  std::fwrite(bytes, 1, 4, fp);
}

void WriteFloat32(FILE* fp, float value) {
  uint32_t u;
  // Copies the bit pattern, so a coordinate survives a binary round trip unchanged, unlike in the
  // text form, where fmt decides the digits kept.
  std::memcpy(&u, &value, 4);
  WriteInt32(fp, static_cast<int32_t>(u));
}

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
  const bool text = fmt != nullptr;
  if (kltVerbosity >= 1 && fname != nullptr) {
    std::fprintf(stderr, "(KLT) Writing feature %s to %s file: '%s'\n", KindWord(kind),
                 text ? "text" : "binary", fname);
    std::fflush(stderr);
  }
  EntryFormat format;
  // Checked before the file is opened, because opening with "wb" empties an existing file; a bad
  // format therefore leaves the old contents in place.
  if (text) format = CheckFormat(fmt);
  FilePtr file = OpenForWriting(fname, text);
  FILE* fp = file.get();
  // A table of 10 frames and 50 features has 50 rows of 10 entries; a history of 10 frames has 10
  // rows of one. The count a kind does not use is passed as 0 and not consulted here.
  const int rows = kind == FileKind::kHistory ? n_frames : n_features;
  const int per_row = kind == FileKind::kTable ? n_frames : 1;

  if (!text) {
    const char* magic = kind == FileKind::kList      ? kBinaryList
                        : kind == FileKind::kHistory ? kBinaryHistory
                                                     : kBinaryTable;
    // Six characters without the terminating zero, the same six bytes ReadHeader compares.
    std::fwrite(magic, 1, 6, fp);
    if (kind == FileKind::kList) WriteInt32(fp, n_features);
    if (kind == FileKind::kHistory) WriteInt32(fp, n_frames);
    if (kind == FileKind::kTable) {
      WriteInt32(fp, n_frames);
      WriteInt32(fp, n_features);
    }
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < per_row; ++c) WriteRecord(fp, feature_at(r, c));
    FinishWriting(file, fname);
    return;
  }

  switch (kind) {
    case FileKind::kList:
      PrintTextHeader(fp, kListLine);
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
      std::fprintf(fp, "nFrames = %d, nFeatures = %d\n\n", n_frames, n_features);
      std::fprintf(fp, "feature |          frame\n");
      std::fprintf(fp, "        |");
      // Each frame number is right-aligned in the width of one entry. The lead here is one
      // character shorter than the row prefix and each entry ends in a space, so the number's last
      // digit stands above the last digit of val.
      for (int i = 0; i < n_frames; ++i) std::fprintf(fp, "%*d", format.width, i);
      std::fprintf(fp, "\n--------+-");
      PrintDashes(fp, static_cast<long>(n_frames) * format.width);
      break;
  }
  std::fprintf(fp, "\n");
  for (int r = 0; r < rows; ++r) {
    // The prefixes are 10 and 8 characters wide, like "--------+-" and "------+-" above, which
    // keeps the separators in line.
    std::fprintf(fp, kind == FileKind::kHistory ? "%5d | " : "%7d | ", r);
    for (int c = 0; c < per_row; ++c) PrintEntry(fp, format, feature_at(r, c));
    std::fprintf(fp, "\n");
  }
  FinishWriting(file, fname);
}

}  // namespace

int _findStringWidth(const char* str) {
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
      // atoi stops at the first non-digit, so "%5.1f" adds 5 and its precision adds nothing. The
      // scan below then looks for the conversion letter, passing over precision and length
      // modifiers.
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
void WriteKLTFeatureList(const KLTFeatureList* fl, const char* fname, const char* fmt) {
  WriteFeatures(FileKind::kList, fname, fmt, 0, fl->nFeatures,
                [fl](int r, int) { return fl->features[r]; });
}

void WriteKLTFeatureHistory(const KLTFeatureHistory* fh, const char* fname, const char* fmt) {
  WriteFeatures(FileKind::kHistory, fname, fmt, fh->nFrames, 0,
                [fh](int r, int) { return fh->features[r]; });
}

void WriteKLTFeatureTable(const KLTFeatureTable* ft, const char* fname, const char* fmt) {
  WriteFeatures(FileKind::kTable, fname, fmt, ft->nFrames, ft->nFeatures,
                [ft](int r, int c) { return ft->features[r][c]; });
}
void KLTWriteFeaturesToPPM(const KLTFeatureList* fl, const unsigned char* greyimg, int cols,
                           int rows, const char* fname) {
  if (kltVerbosity >= 1)
    std::fprintf(stderr, "(KLT) Writing %d features to PPM file: '%s'\n",
                 CountLiveKLTFeatures(fl), fname);
  // Negative dimensions count as zero, and the product is formed in size_t so that it does not
  // overflow int. greyimg must hold at least this many bytes, row after row.
  const size_t count = static_cast<size_t>(std::max(cols, 0)) * std::max(rows, 0);
  std::vector<unsigned char> red(greyimg, greyimg + count);
  std::vector<unsigned char> green(red), blue(red);
  for (int i = 0; i < fl->nFeatures; ++i) {
    const KLTFeature* f = fl->features[i];
    // Zero (kltTracked) and positive trackability values both count as live.
    if (f->val < 0) continue;
    // Pixel centres lie at whole numbers, so adding 0.5 and truncating picks the nearest pixel:
    // 10.6 becomes 11. The clamp keeps the cast within the range of long.
    const long cx = static_cast<long>(std::clamp(static_cast<double>(f->x) + 0.5, -1e9, 1e9));
    const long cy = static_cast<long>(std::clamp(static_cast<double>(f->y) + 0.5, -1e9, 1e9));
    for (long b = -1; b <= 1; ++b) {
      for (long a = -1; a <= 1; ++a) {
        const long px = cx + a, py = cy + b;
        // Clips each pixel separately, so a feature at (0,0) still gets the four pixels that lie
        // inside the picture.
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

// Leaves the patches, prediction and warp of the target alone. Patch images are owned by their
// feature, so copying the pointers would give one image two owners.
void CopyFeature(const KLTFeature* from, KLTFeature* to) {
  to->x = from->x;
  to->y = from->y;
  to->val = from->val;
}

}  // namespace

void KLTStoreFeatures(const KLTFeatureList* fl, KLTFeatureTable* ft, int frame) {
  // Both checks come before the first copy, so a wrong frame or size leaves the target untouched.
  // A table without frames rejects every frame number.
  if (frame < 0 || frame >= ft->nFrames)
    KLTFatalError("(KLTStoreFeatures) Frame number %d is not between 0 and %d", frame,
                  ft->nFrames - 1);
  if (fl->nFeatures != ft->nFeatures)
    KLTFatalError(
        "(KLTStoreFeatures) FeatureList and FeatureTable must have the same number of features");
  for (int j = 0; j < fl->nFeatures; ++j) CopyFeature(fl->features[j], ft->features[j][frame]);
}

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

void KLTStoreFeatureHistory(const KLTFeatureHistory* fh, KLTFeatureTable* ft, int feature) {
  if (feature < 0 || feature >= ft->nFeatures)
    KLTFatalError("(KLTStoreFeatureHistory) Feature number %d is not between 0 and %d", feature,
                  ft->nFeatures - 1);
  if (fh->nFrames != ft->nFrames)
    KLTFatalError(
        "(KLTStoreFeatureHistory) FeatureHistory and FeatureTable must have the same number of "
        "frames");
  // A history runs along one table row, [feature][i], whereas a list fills one column, [j][frame].
  for (int i = 0; i < fh->nFrames; ++i) CopyFeature(fh->features[i], ft->features[feature][i]);
}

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
