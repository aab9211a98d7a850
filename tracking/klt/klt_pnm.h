// Binary PGM and PPM images for the KLT library, and dumps of float images.
#pragma once

#include <cstdio>

#include "tracking/klt/klt_image.h"

// Reads the header tokens (magic "P<n>", cols, rows, maxval; '#' comments between tokens) and
// the one byte that separates the header from the pixels.
void pnmReadHeader(FILE* fp, int* magic, int* cols, int* rows, int* maxval);
void pgmReadHeader(FILE* fp, int* magic, int* cols, int* rows, int* maxval);  // requires P5
void ppmReadHeader(FILE* fp, int* magic, int* cols, int* rows, int* maxval);  // requires P6
void pgmReadHeaderFile(const char* fname, int* magic, int* cols, int* rows, int* maxval);
void ppmReadHeaderFile(const char* fname, int* magic, int* cols, int* rows, int* maxval);

// Reads a P5 image into img, or into a new buffer of cols x rows bytes (release with std::free)
// when img is null; returns the buffer.
unsigned char* pgmRead(FILE* fp, unsigned char* img, int* cols, int* rows);
unsigned char* pgmReadFile(const char* fname, unsigned char* img, int* cols, int* rows);

void pgmWriteStream(FILE* fp, const unsigned char* img, int cols, int rows);
void pgmWriteFile(const char* fname, const unsigned char* img, int cols, int rows);
void ppmWriteStream(FILE* fp, const unsigned char* redimg, const unsigned char* greenimg,
                    const unsigned char* blueimg, int cols, int rows);
void ppmWriteFileRGB(const char* fname, const unsigned char* redimg,
                     const unsigned char* greenimg, const unsigned char* blueimg, int cols,
                     int rows);

// The image's smallest value becomes 0 and its largest 255 (a constant image writes zeros).
void _writeFloatImageAsPGM(const KLTFloatImage* img, const char* fname);
// Each pixel |v| x 255 / scale, capped at 255.
void _writeAbsFloatImageAsPGM(const KLTFloatImage* img, const char* fname, float scale);
// Prints a block of pixel values to standard error.
void _printFloatImageBlock(const KLTFloatImage* img, int x0, int y0, int width, int height);

namespace tirn {

// Closes a C file on scope exit unless it is one of the standard streams.
struct KltFileCloser {
  void operator()(FILE* fp) const {
    if (fp != nullptr && fp != stderr && fp != stdout && fp != stdin) std::fclose(fp);
  }
};

}  // namespace tirn
