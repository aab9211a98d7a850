// Image helpers on frame pictures: format ids, grey buffers, bilinear sampling and warps.
#pragma once

#include <string>
#include <vector>

#include "base/math_types.h"
#include "image/picture.h"

namespace tirn {

// Format ids by file extension; the numbering is the one stored and compared by the rest of the
// program, so it must not change.
enum ImageFormatId {
  kImageFormatUnknown = 0,
  kImageFormatBmp = 1,
  kImageFormatGif = 2,
  kImageFormatJpeg = 3,
  kImageFormatPng = 4,
  kImageFormatIco = 5,
  kImageFormatTiff = 6,
  kImageFormatTga = 7,
  kImageFormatPcx = 8,
  kImageFormatWbmp = 9,
  kImageFormatWmf = 10,
  kImageFormatJp2 = 11,
  kImageFormatJpc = 12,
  kImageFormatPgx = 13,
  kImageFormatPnm = 14,
  kImageFormatRas = 15,
};

}  // namespace tirn

// The text after the last dot of name; empty when there is none.
std::string GetFileExtension(const std::string& name);
// The format id of an extension given without its dot. Only lower-case extensions are known.
int GetImageTypeFromExtension(const std::string& extension);
int GetImageTypeFromFileName(const std::string& name);

// Grey value of every pixel, (149 green + 76 red + 30 blue) / 255 in integers, into out
// (width x height bytes, row-major, top row first).
void ImageToGrayBuffer(const tirn::Picture& image, unsigned char* out);
std::vector<unsigned char> ImageToNewGrayBuffer(const tirn::Picture& image);

// The integer part of x for x >= 0, of x - 1 for negative x (so whole negative numbers step one
// further down than a floor would). Values beyond the int range saturate; NaN gives 0.
int FloorToInt(double x);

// Bilinear colour at (x, y), y counted from the bottom row. Positions outside
// [0, width - 1] x [0, height - 1] (and NaN) give black; on the last column or row the missing
// neighbours repeat the nearer pixel.
tirn::PictureColor BilinearSampleColor(const tirn::Picture& image, double x, double y);
// Blends each of the four bytes separately and truncates to a byte.
tirn::PictureColor BlendColors(tirn::PictureColor p00, tirn::PictureColor p10, tirn::PictureColor p01,
                               tirn::PictureColor p11, double fx, double fy);
// Bilinear sample of a grey buffer with rows of w bytes. It reads the pixels right of and below
// (x, y): the caller keeps x below w - 1 and y below the last row.
float BilinearSampleGray(const unsigned char* data, int w, float x, float y);

// Remakes dst as a black picture of the source's size; every destination pixel (x, y), rows
// counted from the top, shows the source at H (x, y, 1) after the perspective division.
void WarpImageByHomography(const tirn::Picture& src, tirn::Picture& dst, const tirn::Mat3& h);
// Renders the source camera's view of a fronto-parallel plane at the given depth as the destination
// camera sees it; dst keeps its size. R, t take destination-camera points into the source camera.
void WarpImageThroughDepthPlane(const tirn::Picture& src, tirn::Picture& dst, const tirn::Mat3& k_src,
                                const tirn::Mat3& k_dst, const tirn::Mat3& r, const tirn::Vec3& t,
                                double depth);
// The same for cameras with their principal points at the image centres and the given focal
// lengths, in a camera frame whose x axis points against the image x axis; dst keeps its size.
void WarpImageByCameraMotion(const tirn::Picture& src, tirn::Picture& dst, const tirn::Mat3& r,
                             const tirn::Vec3& t, double depth, double f_src, double f_dst);
