// Image helpers on frame pictures: format ids, grey buffers, bilinear sampling and warps.
#include "image/image_helpers.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include <immintrin.h>

#include "base/string_helpers.h"
#include "base/vector_build.h"

using tirn::Mat3;
using tirn::Picture;
using tirn::PictureColor;
using tirn::Vec3;

namespace {

// Maps file names to format ids, turns pictures into grey buffers, and resamples pictures between
// pixels and between camera views. The three warps share one scheme: they walk the destination
// pixels, compute where each comes from in the source and let BilinearSampleColor fetch it, so no
// destination pixel is left unset and positions outside the source come out black. Pictures count
// rows from the bottom while grey buffers and two of the warps count from the top, hence the
// recurring height - 1 - y. The grey conversion has a plain and an AVX2 row routine that must give
// identical bytes.
struct ExtensionFormat {
  const char* extension;
  int id;
};

constexpr ExtensionFormat kExtensionFormats[] = {
    {"bmp", tirn::kImageFormatBmp},  {"gif", tirn::kImageFormatGif},   {"jpg", tirn::kImageFormatJpeg},
    {"jpeg", tirn::kImageFormatJpeg}, {"png", tirn::kImageFormatPng},  {"ico", tirn::kImageFormatIco},
    {"tiff", tirn::kImageFormatTiff}, {"tif", tirn::kImageFormatTiff}, {"tga", tirn::kImageFormatTga},
    {"pcx", tirn::kImageFormatPcx},  {"wbmp", tirn::kImageFormatWbmp}, {"wmf", tirn::kImageFormatWmf},
    {"emf", tirn::kImageFormatWmf},  {"jp2", tirn::kImageFormatJp2},   {"j2k", tirn::kImageFormatJp2},
    {"jpc", tirn::kImageFormatJpc},  {"j2c", tirn::kImageFormatJpc},   {"pgx", tirn::kImageFormatPgx},
    {"pnm", tirn::kImageFormatPnm},  {"pgm", tirn::kImageFormatPnm},   {"ppm", tirn::kImageFormatPnm},
    {"ras", tirn::kImageFormatRas},
};

// A blended channel truncated to its byte; values no int can hold (NaN included) give 0.
uint8_t TruncateToByte(double value) {
  // The open bounds lie one beyond the int range because truncation brings, say, INT_MAX + 0.5
  // back to INT_MAX. NaN fails both comparisons and so takes the zero path.
  if (!(value > double{INT_MIN} - 1.0 && value < double{INT_MAX} + 1.0)) return 0;
  // Going through int keeps the conversion defined for values outside a byte, which then wrap: 300
  // gives 44.
  return static_cast<uint8_t>(static_cast<int>(value));
}

// The warps may write into the picture they read: work from a copy then.
const Picture& DistinctSource(const Picture& src, const Picture& dst, Picture& copy) {
  if (&src != &dst) return src;
  // Without the copy, a warp would read pixels it had already replaced. The returned reference may
  // point at copy, so the caller must keep that object alive for the whole warp.
  copy = src;
  return copy;
}

}  // namespace

std::string GetFileExtension(const std::string& name) {
  // Only the last dot counts, so "plate.0001.png" gives "png"; a name ending in a dot gives an
  // empty string.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

int GetImageTypeFromExtension(const std::string& extension) {
  for (const ExtensionFormat& entry : kExtensionFormats) {
    if (CompareText(extension, entry.extension)) return entry.id;
  }
  return tirn::kImageFormatUnknown;
}

int GetImageTypeFromFileName(const std::string& name) {
  return GetImageTypeFromExtension(GetFileExtension(name));
}

namespace {

// The grey value of one stored pixel (blue, green, red).
inline unsigned char GreyOf(const uint8_t* p) {
  // The weights add up to 255, so a neutral pixel keeps its value and the result always fits a
  // byte. Blue 10, green 20, red 30 give 5560 / 255 = 21.
  return static_cast<unsigned char>((149 * p[1] + 76 * p[2] + 30 * p[0]) / 255);
}

void GreyRowPlain(const uint8_t* p, int width, unsigned char* row) {
  for (int x = 0; x < width; ++x, p += 3) row[x] = GreyOf(p);
}

// Byte selectors of one channel of sixteen stored pixels out of each of their three 16-byte
// pieces: byte 3i + channel goes to place i, -1 leaves a place zero.
struct ChannelSelectors {
  // The alignment is required by the aligned load in ChannelOf.
  alignas(16) int8_t piece[3][16];
};
constexpr ChannelSelectors SelectorsOf(int channel) {
  ChannelSelectors s{};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 16; ++i) {
      const int byte = 3 * i + channel;
      // For red (channel 2) and pixel 5, the byte is 17: piece 1 gets selector 1 at place 5, and
      // the other two pieces get -1 there.
      s.piece[k][i] = static_cast<int8_t>(byte / 16 == k ? byte % 16 : -1);
    }
  return s;
}
constexpr ChannelSelectors kBlueSelectors = SelectorsOf(0);
constexpr ChannelSelectors kGreenSelectors = SelectorsOf(1);
constexpr ChannelSelectors kRedSelectors = SelectorsOf(2);

TIRN_TARGET_AVX2 inline __m256i ChannelOf(const __m128i piece[3], const ChannelSelectors& s) {
  __m128i bytes = _mm_setzero_si128();
  for (int k = 0; k < 3; ++k) {
    const __m128i selector = _mm_load_si128(reinterpret_cast<const __m128i*>(s.piece[k]));
    // Each place is filled by exactly one of the three pieces and zero in the others, so OR merges
    // them without mixing values.
    bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(piece[k], selector));
  }
  return _mm256_cvtepu8_epi16(bytes);
}

// Sixteen pixels at a time in 16-bit lanes: the weighted sum is at most 255 x 255 and so fits,
// and x / 255 = (x * 0x8081) >> 23 for every 16-bit x, so each value is the plain formula's.
TIRN_TARGET_AVX2 void GreyRowAvx2(const uint8_t* p, int width, unsigned char* row) {
  const __m256i blue_weight = _mm256_set1_epi16(30), green_weight = _mm256_set1_epi16(149);
  const __m256i red_weight = _mm256_set1_epi16(76);
  const __m256i reciprocal = _mm256_set1_epi16(static_cast<int16_t>(0x8081));
  int x = 0;
  // A step loads exactly 48 bytes, the 16 pixels it converts, so it never reads past the row's
  // last pixel.
  for (; x + 16 <= width; x += 16, p += 48) {
    const __m128i piece[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(ChannelOf(piece, kGreenSelectors), green_weight),
                         _mm256_mullo_epi16(ChannelOf(piece, kRedSelectors), red_weight)),
        _mm256_mullo_epi16(ChannelOf(piece, kBlueSelectors), blue_weight));
    // The high half of the product is already a shift by 16, and 7 more make 23. The
    // multiplication must be the unsigned one, as both the sum and 0x8081 can exceed the signed
    // 16-bit range. A sum of 5560 gives 2790, then 21, as in GreyOf.
    const __m256i grey = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, reciprocal), 7);
    // Packing the two 128-bit halves keeps the pixels in order; a 256-bit pack would work within
    // each half and interleave them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(grey),
                                      _mm256_extracti128_si256(grey, 1)));
  }
  // The up to 15 pixels left over, or a whole row narrower than 16, go through the plain formula;
  // p has already advanced to them.
  GreyRowPlain(p, width - x, row + x);
}

}  // namespace

void ImageToGrayBuffer(const Picture& image, unsigned char* out) {
  const int width = image.Width();
  const int height = image.Height();
  // Row by row through the stored bytes (blue, green, red): this runs on every frame a tracker
  // reads, so no per-pixel bounds test.
  const bool wide = tirn::BestVectorBuild() >= tirn::VectorBuild::kAvx2;
  for (int y = 0; y < height; ++y) {
    // Stored row 0 is the bottom one, whereas out begins with the top row.
    const uint8_t* p = image.StoredRow(height - 1 - y);
    unsigned char* row = out + static_cast<size_t>(y) * width;
    if (wide)
      GreyRowAvx2(p, width, row);
    else
      GreyRowPlain(p, width, row);
  }
}

std::vector<unsigned char> ImageToNewGrayBuffer(const Picture& image) {
  std::vector<unsigned char> buffer(static_cast<size_t>(image.Width()) * image.Height());
  ImageToGrayBuffer(image, buffer.data());
  return buffer;
}

int FloorToInt(double x) {
  if (std::isnan(x)) return 0;
  // The cast below truncates towards zero, so negative values are moved down first: -0.5 becomes
  // -1.5 and gives -1, while -2 gives -3. Saturation is tested on the shifted value, before a cast
  // that would be undefined out of range.
  const double shifted = x >= 0 ? x : x - 1;
  if (shifted >= double{INT_MAX}) return INT_MAX;
  if (shifted <= double{INT_MIN}) return INT_MIN;
  return static_cast<int>(shifted);
}

PictureColor BilinearSampleColor(const Picture& image, double x, double y) {
  const int width = image.Width();
  const int height = image.Height();
  // Written as a positive range test so that NaN falls outside as well.
  if (!(x >= 0 && x <= width - 1 && y >= 0 && y <= height - 1)) return PictureColor{};
  const int c = FloorToInt(x);
  const int d = FloorToInt(y);
  const double fx = x - c;
  const double fy = y - d;
  // On the last column or row the fraction is 0, so the repeated neighbours carry no weight; the
  // tests are there to keep GetPixelColor inside the picture.
  const bool right_inside = c + 1 <= width - 1;
  const bool above_inside = d + 1 <= height - 1;
  const PictureColor p00 = image.GetPixelColor(c, d);
  const PictureColor p10 = right_inside ? image.GetPixelColor(c + 1, d) : p00;
  const PictureColor p01 = above_inside ? image.GetPixelColor(c, d + 1) : p00;
  const PictureColor p11 = right_inside && above_inside ? image.GetPixelColor(c + 1, d + 1) : p10;
  return BlendColors(p00, p10, p01, p11, fx, fy);
}

PictureColor BlendColors(PictureColor p00, PictureColor p10, PictureColor p01, PictureColor p11, double fx,
                         double fy) {
  auto blend = [&](uint8_t v00, uint8_t v10, uint8_t v01, uint8_t v11) {
    // fy weights the p01 and p11 pair, the row above. With v00 = 10, v10 = 20, v01 = 30, v11 = 50,
    // fx = 0.5 and fy = 0.25 the rows give 15 and 40, and the blend 21.25 is stored as 21.
    return TruncateToByte(fy * ((1 - fx) * v01 + fx * v11) + (1 - fy) * ((1 - fx) * v00 + fx * v10));
  };
  return PictureColor{blend(p00.blue, p10.blue, p01.blue, p11.blue),
                      blend(p00.green, p10.green, p01.green, p11.green),
                      blend(p00.red, p10.red, p01.red, p11.red),
                      blend(p00.reserved, p10.reserved, p01.reserved, p11.reserved)};
}

float BilinearSampleGray(const unsigned char* data, int w, float x, float y) {
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  const float fx = x - static_cast<float>(ix);
  const float fy = y - static_cast<float>(iy);
  // Nothing is range-checked here, unlike in BilinearSampleColor. At x = w - 1 the right neighbour
  // would already be the first byte of the next row.
  const size_t row = static_cast<size_t>(iy) * w + ix;
  const size_t next_row = row + w;
  return ((1 - fx) * data[row] + fx * data[row + 1]) * (1 - fy) +
         fy * ((1 - fx) * data[next_row] + fx * data[next_row + 1]);
}

void WarpImageByHomography(const Picture& src_in, Picture& dst, const Mat3& h) {
  Picture copy;
  const Picture& src = DistinctSource(src_in, dst, copy);
  const int width = src.Width();
  const int height = src.Height();
  // This must follow DistinctSource: when both arguments are the same picture, creating dst first
  // would wipe the source.
  dst.Create(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Vec3 q = h * Vec3(x, y, 1);
      // A zero q.z() makes the quotients infinite or NaN, which BilinearSampleColor answers with
      // black.
      const PictureColor c = BilinearSampleColor(src, q.x() / q.z(), height - 1 - q.y() / q.z());
      dst.SetPixelColor(x, height - 1 - y, c);
    }
  }
}

void WarpImageThroughDepthPlane(const Picture& src_in, Picture& dst, const Mat3& k_src, const Mat3& k_dst,
                                const Mat3& r, const Vec3& t, double depth) {
  Picture copy;
  const Picture& src = DistinctSource(src_in, dst, copy);
  const Mat3 k_dst_inverse = tirn::Inverse3(k_dst);
  // The loops cover dst as it was passed in, so the caller must have given it its size beforehand.
  const int width = dst.Width();
  const int height = dst.Height();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Vec3 u = k_dst_inverse * Vec3(x, y, 1);
      // Scales the viewing ray until its z equals depth, which puts the point on the plane. For a
      // ray with z = 1 and depth 10, all three components grow tenfold.
      u *= depth / u.z();
      const Vec3 q = k_src * (r * u + t);
      const PictureColor c = BilinearSampleColor(src, q.x() / q.z(), src.Height() - 1 - q.y() / q.z());
      dst.SetPixelColor(x, height - 1 - y, c);
    }
  }
}

void WarpImageByCameraMotion(const Picture& src_in, Picture& dst, const Mat3& r, const Vec3& t, double depth,
                             double f_src, double f_dst) {
  Picture copy;
  const Picture& src = DistinctSource(src_in, dst, copy);
  // The centre lies between pixels for even sizes: a width of 4 gives 1.5.
  const double cx = (dst.Width() - 1) / 2.0;
  const double cy = (dst.Height() - 1) / 2.0;
  const double cx_src = (src.Width() - 1) / 2.0;
  const double cy_src = (src.Height() - 1) / 2.0;
  for (int y = 0; y < dst.Height(); ++y) {
    for (int x = 0; x < dst.Width(); ++x) {
      // Here y counts from the bottom row, so neither this loop nor SetPixelColor flips it. The
      // factor makes p.z equal depth: with f_dst = 50, depth = 100 and cx = 50, column 60 gives
      // p.x = -20.
      const Vec3 p = (depth / f_dst) * Vec3(cx - x, y - cy, f_dst);
      const Vec3 w = r * p + t;
      // The minus sign undoes the reversed x axis. With no motion, f_src = 50 and cx_src = 50,
      // that point returns to 50 + 50 * 20 / 100 = 60, the column it came from.
      const PictureColor c =
          BilinearSampleColor(src, cx_src - f_src * w.x() / w.z(), cy_src + f_src * w.y() / w.z());
      dst.SetPixelColor(x, y, c);
    }
  }
}
