// Binary PGM and PPM reading and writing, and float-image dumps.
#include "tracking/klt/klt_pnm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tracking/klt/klt_error.h"

namespace {

using FilePtr = std::unique_ptr<FILE, tirn::KltFileCloser>;

// The next whitespace-separated header token. A '#' ends the token and the rest of its line is a
// comment; empty tokens are skipped. The whitespace after the token is left unread.
std::string ReadHeaderToken(FILE* fp) {
  // A pass whose token was nothing but a comment starts over: for "# note" followed by a line
  // "640", the first pass cuts the token to empty and drops the line, and the second returns
  // "640".
  for (;;) {
    int c = std::fgetc(fp);
    while (c != EOF && std::isspace(c)) c = std::fgetc(fp);
    if (c == EOF) KLTFatalError("(pnmReadHeader) File ends before the header is complete");
    std::string token;
    while (c != EOF && !std::isspace(c)) {
      token.push_back(static_cast<char>(c));
      c = std::fgetc(fp);
    }
    // The delimiter goes back so that the next reader sees it. If the newline after a lone "#"
    // stayed consumed, the comment skip below would swallow the whole following line, and
    // pnmReadHeader counts on finding the one byte after maxval still unread.
    if (c != EOF) std::ungetc(c, fp);
    const size_t hash = token.find('#');
    if (hash != std::string::npos) {
      // Text before the '#' still counts: "640#width" yields "640", and the rest of that line is
      // dropped.
      token.resize(hash);
      int skip = std::fgetc(fp);
      while (skip != EOF && skip != '\n') skip = std::fgetc(fp);
    }
    if (!token.empty()) return token;
  }
}

// Decimal value of a token's leading digits, 0 when there are none; saturated at the int range.
int TokenNumber(const char* text) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  // Where long is wider than int a plain cast would wrap: 3000000000 becomes 2147483647 here,
  // which the dimension check then rejects.
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// Closes a written file explicitly, because buffered bytes may reach the disk only in fclose and
// the FilePtr deleter would discard that result.
void CloseWritten(FilePtr& file, const char* who, const char* fname) {
  // Ownership leaves the FilePtr first, so the deleter can't close the stream a second time when
  // the error below unwinds.
  FILE* fp = file.release();
  // The error flag must be read before fclose, after which the stream may no longer be touched. It
  // also covers the fprintf and fwrite calls whose results the stream writers ignore.
  const bool failed = std::ferror(fp) != 0;
  // fclose stands first in the condition so that it runs even when an earlier write has failed.
  if (std::fclose(fp) != 0 || failed)
    KLTFatalError("(%s) Can't write file named '%s'\n", who, fname);
}

}  // namespace

void pnmReadHeader(FILE* fp, int* magic, int* cols, int* rows, int* maxval) {
  // ReadHeaderToken never returns an empty token, so index 0 holds a real character. A bare "P"
  // gives the number 0, which the P5 and P6 checks reject.
  const std::string magic_token = ReadHeaderToken(fp);
  if (magic_token[0] != 'P')
    KLTFatalError("(pnmReadHeader) Magic number does not begin with 'P', but with a '%c'",
                  magic_token[0]);
  *magic = TokenNumber(magic_token.c_str() + 1);
  *cols = TokenNumber(ReadHeaderToken(fp).c_str());
  *rows = TokenNumber(ReadHeaderToken(fp).c_str());
  // Zero sizes pass and describe an empty image. The cap of 10000 per side keeps the pixel count
  // at 100,000,000 or less, within an int.
  if (*cols < 0 || *rows < 0 || *cols > 10000 || *rows > 10000)
    KLTFatalError("(pnmReadHeader) The dimensions %d x %d are unacceptable", *cols, *rows);
  *maxval = TokenNumber(ReadHeaderToken(fp).c_str());
  // Exactly one byte is consumed: a first pixel of value 10 or 32 looks like whitespace, so
  // skipping a run of it would eat image data.
  std::fgetc(fp);
  // Another maxval only warns; pgmRead still takes one byte per pixel and does not rescale.
  if (*maxval != 255) KLTWarningMessage("(pnmReadHeader) Maxval is not 255, but %d", *maxval);
}

void pgmReadHeader(FILE* fp, int* magic, int* cols, int* rows, int* maxval) {
  pnmReadHeader(fp, magic, cols, rows, maxval);
  // The type is tested after the whole header is read, so the outputs are already set when a file
  // is rejected.
  if (*magic != 5) KLTFatalError("(pgmReadHeader) Magic number is not 'P5', but 'P%d'", *magic);
}

void ppmReadHeader(FILE* fp, int* magic, int* cols, int* rows, int* maxval) {
  pnmReadHeader(fp, magic, cols, rows, maxval);
  if (*magic != 6) KLTFatalError("(ppmReadHeader) Magic number is not 'P6', but 'P%d'", *magic);
}

void pgmReadHeaderFile(const char* fname, int* magic, int* cols, int* rows, int* maxval) {
  FilePtr file(std::fopen(fname, "rb"));
  // The FilePtr closes the file on return and also when a header error throws; only the header is
  // read, no pixels.
  if (!file) KLTFatalError("(pgmReadHeaderFile) Can't open file named '%s' for reading\n", fname);
  pgmReadHeader(file.get(), magic, cols, rows, maxval);
}

void ppmReadHeaderFile(const char* fname, int* magic, int* cols, int* rows, int* maxval) {
  FilePtr file(std::fopen(fname, "rb"));
  if (!file) KLTFatalError("(ppmReadHeaderFile) Can't open file named '%s' for reading\n", fname);
  ppmReadHeader(file.get(), magic, cols, rows, maxval);
}

// The size is known only once the header is parsed, so a caller passing its own img must already
// have room for cols x rows bytes, for instance by calling pgmReadHeaderFile first.
unsigned char* pgmRead(FILE* fp, unsigned char* img, int* cols, int* rows) {
  int magic, maxval;
  pgmReadHeader(fp, &magic, cols, rows, &maxval);
  const size_t count = static_cast<size_t>(*cols) * static_cast<size_t>(*rows);
  unsigned char* buffer = img;
  if (buffer == nullptr) {
    // malloc(0) may return null, so an empty image asks for one byte and null keeps meaning
    // failure.
    buffer = static_cast<unsigned char*>(std::malloc(count == 0 ? 1 : count));
    if (buffer == nullptr) KLTFatalError("(pgmRead) Memory not allocated");
  }
  if (std::fread(buffer, 1, count, fp) != count) {
    // Only a buffer allocated here is released before the error; the caller's img stays the
    // caller's, possibly partly overwritten.
    if (img == nullptr) std::free(buffer);
    KLTFatalError("(pgmRead) File ends before all %d x %d pixels were read", *cols, *rows);
  }
  return buffer;
}

unsigned char* pgmReadFile(const char* fname, unsigned char* img, int* cols, int* rows) {
  FilePtr file(std::fopen(fname, "rb"));
  if (!file) KLTFatalError("(pgmReadFile) Can't open file named '%s' for reading\n", fname);
  // The file closes on return, while the returned pixels live on in img or in the malloc block the
  // caller must free.
  return pgmRead(file.get(), img, cols, rows);
}

// Neither checks for write errors nor closes the stream: pgmWriteFile finds failures through
// CloseWritten, other callers must look at the stream themselves.
void pgmWriteStream(FILE* fp, const unsigned char* img, int cols, int rows) {
  std::fprintf(fp, "P5\n%d %d\n255\n", cols, rows);
  std::fwrite(img, 1, static_cast<size_t>(cols) * static_cast<size_t>(rows), fp);
}

void pgmWriteFile(const char* fname, const unsigned char* img, int cols, int rows) {
  FilePtr file(std::fopen(fname, "wb"));
  if (!file) KLTFatalError("(pgmWriteFile) Can't open file named '%s' for writing\n", fname);
  pgmWriteStream(file.get(), img, cols, rows);
  CloseWritten(file, "pgmWriteFile", fname);
}

// Interleaves three separate planes into RGB triples, one fwrite per row. A 2 x 2 image starts
// rows at 0 and 2, each written as the six bytes R G B R G B.
void ppmWriteStream(FILE* fp, const unsigned char* redimg, const unsigned char* greenimg,
                    const unsigned char* blueimg, int cols, int rows) {
  std::fprintf(fp, "P6\n%d %d\n255\n", cols, rows);
  const size_t count = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  std::vector<unsigned char> row(3 * static_cast<size_t>(std::max(cols, 0)));
  // With cols 0 the count is 0 too, so the loop is never entered with a step of zero.
  for (size_t start = 0; start < count; start += static_cast<size_t>(cols)) {
    for (int x = 0; x < cols; ++x) {
      row[3 * x] = redimg[start + x];
      row[3 * x + 1] = greenimg[start + x];
      row[3 * x + 2] = blueimg[start + x];
    }
    std::fwrite(row.data(), 1, row.size(), fp);
  }
}

void ppmWriteFileRGB(const char* fname, const unsigned char* redimg,
                     const unsigned char* greenimg, const unsigned char* blueimg, int cols,
                     int rows) {
  FilePtr file(std::fopen(fname, "wb"));
  if (!file) KLTFatalError("(ppmWriteFileRGB) Can't open file named '%s' for writing\n", fname);
  ppmWriteStream(file.get(), redimg, greenimg, blueimg, cols, rows);
  CloseWritten(file, "ppmWriteFileRGB", fname);
}

void _writeFloatImageAsPGM(const KLTFloatImage* img, const char* fname) {
  const size_t count = static_cast<size_t>(img->cols) * static_cast<size_t>(img->rows);
  float mmin = 999999.9f;
  float mmax = -999999.9f;
  for (size_t i = 0; i < count; ++i) {
    mmin = std::min(mmin, img->data[i]);
    mmax = std::max(mmax, img->data[i]);
  }
  std::vector<unsigned char> bytes(count, 0);
  // A constant image skips the scaling, which would divide by zero, and keeps the zeros set above.
  if (mmax > mmin) {
    // For values from -2 to 3 the factor is 51, so a pixel of 0 becomes (0 + 2) x 51 = 102.
    const float factor = 255.0f / (mmax - mmin);
    for (size_t i = 0; i < count; ++i) {
      const float v = (img->data[i] - mmin) * factor;
      // Rounding can carry the largest value slightly past 255; the clamp keeps the byte
      // conversion from wrapping. Fractions are cut off, not rounded.
      bytes[i] = static_cast<unsigned char>(static_cast<int>(std::clamp(v, 0.0f, 255.0f)));
    }
  }
  pgmWriteFile(fname, bytes.data(), img->cols, img->rows);
}

void _writeAbsFloatImageAsPGM(const KLTFloatImage* img, const char* fname, float scale) {
  const size_t count = static_cast<size_t>(img->cols) * static_cast<size_t>(img->rows);
  // The magnitude given as scale maps to 255. With scale 10 the factor is 25.5: -4 becomes 102,
  // and 12 would be 306 and is capped. Scale must not be zero.
  const float factor = 255.0f / scale;
  std::vector<unsigned char> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    float v = std::fabs(img->data[i]) * factor;
    // Written as a negated test so that a NaN also becomes 255; converting a NaN to int is
    // undefined.
    if (!(v <= 255.0f)) v = 255.0f;
    bytes[i] = static_cast<unsigned char>(static_cast<int>(v));
  }
  pgmWriteFile(fname, bytes.data(), img->cols, img->rows);
}

void _printFloatImageBlock(const KLTFloatImage* img, int x0, int y0, int width, int height) {
  // Subtracting the width, already known not to be negative, avoids overflow in x0 + width. In an
  // image 5 wide, a block of width 2 fits at x0 = 3 but not at 4; empty blocks pass.
  if (x0 < 0 || y0 < 0 || width < 0 || height < 0 || x0 > img->cols - width ||
      y0 > img->rows - height)
    KLTFatalError("(_printFloatImageBlock) The block leaves the %d by %d image", img->cols,
                  img->rows);
  std::fprintf(stderr, "\n");
  for (int y = y0; y < y0 + height; ++y) {
    for (int x = x0; x < x0 + width; ++x)
      std::fprintf(stderr, "%6.2f ", static_cast<double>(img->data[static_cast<size_t>(y) * img->cols + x]));
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr, "\n");
}
