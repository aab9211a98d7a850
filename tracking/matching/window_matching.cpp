// Window matching of one point between two frames and one-point KLT tracking.
#include "tracking/matching/window_matching.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/image_helpers.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/video_frame.h"
#include "tracking/klt/klt_context.h"
#include "tracking/klt/klt_track.h"

namespace {

// Sub-pixel rounds of the coarse-to-fine match: step, radius, window radius.
struct RefineRound {
  // Spacing of the trial positions, in pixels; radius is half the side of the square they cover,
  // and window_radius the half-width of the compared windows.
  float step;
  float radius;
  int32_t window_radius;
};
// Each round starts from the previous round's result, so the order must stay coarse to fine: the
// last round reaches only 0.2 pixels and cannot make up for a skipped first one. Away from the
// borders the first round tries 14 positions per axis (4.0 / 0.3, plus the start), 196 in all.
constexpr RefineRound kRefineRounds[] = {{0.3f, 2.0f, 4}, {0.1f, 0.5f, 3}, {0.02f, 0.2f, 3}};

// Needs a size of at least 1, since std::clamp is undefined when its upper bound is below the
// lower.
int32_t ClampIndex(int32_t v, int32_t size) { return std::clamp(v, 0, size - 1); }

// Three channels are required because the sub-pixel cost compares three sampled values per
// position.
bool ComparableImages(const ZImage<float>& a, const ZImage<float>& b) {
  return !a.IsEmpty() && a.SameShape(b) && a.Channels() >= 3;
}

// Scans u0..u1 x v0..v1 in steps of `step`, rows outer, and moves (x, y) to the first position of
// lowest cost; (x, y) stay when no cost is below 1e20.
template <typename T, typename Cost>
void MoveToLowestCost(T u0, T u1, T v0, T v1, T step, T& x, T& y, Cost cost) {
  float best = 1e20f;
  T best_x = x;
  T best_y = y;
  for (T v = v0; v <= v1; v += step) {
    for (T u = u0; u <= u1; u += step) {
      const float c = cost(u, v);
      // The strict comparison keeps the earliest position on ties, and a cost that is not a number
      // never wins.
      if (c < best) {
        best = c;
        best_x = u;
        best_y = v;
      }
    }
  }
  x = best_x;
  y = best_y;
}

const VideoFrame* GlobalFrame(int32_t index) {
  // Without a global model the result is null, which LoadFramePicture reports as a failed load.
  const CameraMotion* model = tirn::GlobalModel();
  return model ? model->GetFrame(index) : nullptr;
}

bool LoadFramePicture(int32_t index, tirn::Picture& picture) {
  const VideoFrame* frame = GlobalFrame(index);
  if (!frame) {
    // Drops what the picture held before, as LoadFrameZImage goes on to convert it even after a
    // failure.
    picture.Destroy();
    return false;
  }
  return picture.Load(frame->image_file_name);
}

}  // namespace

void CxImageToZImage(const tirn::Picture& source, ZImage<float>& target, float scale) {
  const int32_t width = source.Width();
  const int32_t height = source.Height();
  target.Resize(width, height, 3);
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* src = source.StoredRow(i);
    // The rows are flipped: with a height of 480, stored row 0 lands in row 479. The channel order
    // stays as stored.
    float* dst = target.Pixel(0, height - 1 - i);
    for (int32_t k = 0; k < width * 3; ++k) dst[k] = src[k] * scale;
  }
}

void SampleBilinearRGB(const ZImage<float>& image, float x, float y, float& c0, float& c1,
                       float& c2) {
  // The fractions come from the unclamped floor. At x = -0.4 the floor is -1 and the ceiling 0,
  // both clamp to column 0, and the weight 0.6 then blends equal pixels, so positions outside the
  // image take the edge value.
  const float x0f = std::floor(x);
  const float y0f = std::floor(y);
  const float fx = x - x0f;
  const float fy = y - y0f;
  const int32_t w = image.Width();
  const int32_t h = image.Height();
  const int32_t x0 = ClampIndex(static_cast<int32_t>(x0f), w);
  const int32_t x1 = ClampIndex(static_cast<int32_t>(std::ceil(x)), w);
  const int32_t y0 = ClampIndex(static_cast<int32_t>(y0f), h);
  const int32_t y1 = ClampIndex(static_cast<int32_t>(std::ceil(y)), h);
  const float* p00 = image.Pixel(x0, y0);
  const float* p01 = image.Pixel(x0, y1);
  const float* p10 = image.Pixel(x1, y0);
  const float* p11 = image.Pixel(x1, y1);
  BlendBilinearRGB(p00, p10, p01, p11, fx, fy, c0, c1, c2);
}

float WindowCost(const ZImage<float>& a, const ZImage<float>& b, int32_t xa, int32_t ya,
                 int32_t xb, int32_t yb, int32_t r) {
  const int32_t w = a.Width();
  const int32_t h = a.Height();
  const int32_t channels = a.Channels();
  // One range of offsets is clipped for both windows, so the pixels stay paired. With xa = 2, xb =
  // 10, r = 4 and a width of 100, dx runs from -2 to 4, which is 7 columns in each image.
  const int32_t dx0 = std::max({-r, -xa, -xb});
  const int32_t dx1 = std::min({r, w - 1 - xa, w - 1 - xb});
  const int32_t dy0 = std::max({-r, -ya, -yb});
  const int32_t dy1 = std::min({r, h - 1 - ya, h - 1 - yb});
  if (dx0 > dx1 || dy0 > dy1) return kNoOverlapCost;
  double sum = 0.0;
  for (int32_t dy = dy0; dy <= dy1; ++dy) {
    const float* pa = a.Pixel(xa + dx0, ya + dy);
    const float* pb = b.Pixel(xb + dx0, yb + dy);
    // A row is read as one run of interleaved channels. The bounds and the channel count come from
    // a alone, so b must have the same shape.
    for (int32_t k = 0; k < (dx1 - dx0 + 1) * channels; ++k) sum += std::fabs(pa[k] - pb[k]);
  }
  // Dividing by the number of values compared puts a window clipped at the border on the same
  // scale as a full one.
  const double count = static_cast<double>(dx1 - dx0 + 1) * (dy1 - dy0 + 1) * channels;
  return static_cast<float>(sum / count);
}

float WindowCostSubpixel(const ZImage<float>& a, const ZImage<float>& b, float xa, float ya,
                         float xb, float yb, int32_t r) {
  const float rf = static_cast<float>(r);
  const float w = static_cast<float>(a.Width());
  const float h = static_cast<float>(a.Height());
  // The A bounds are truncated before they meet the B bounds; both sides keep one pixel from the
  // edges so that every sample has its four neighbours.
  const float lo_x1 = std::trunc(std::max(1.0f, xa - rf) - xa);
  const float lo_x2 = std::max(1.0f, xb - rf) - xb;
  const float hi_x1 = std::trunc(std::min(w - 2, xa + rf) - xa);
  const float hi_x2 = std::min(w - 2, xb + rf) - xb;
  const float lo_y1 = std::trunc(std::max(1.0f, ya - rf) - ya);
  const float lo_y2 = std::max(1.0f, yb - rf) - yb;
  const float hi_y1 = std::trunc(std::min(h - 2, ya + rf) - ya);
  const float hi_y2 = std::min(h - 2, yb + rf) - yb;
  // Truncation towards zero moves a negative lower bound and a positive upper bound inwards. With
  // xb = 3.5, r = 4 and A's window unclipped, lo_x2 is -2.5 and dx0 becomes -2, so the first
  // sample in B lies at 1.5.
  const float dx0 = std::trunc(std::max(lo_x1, lo_x2));
  const float dx1 = std::trunc(std::min(hi_x1, hi_x2));
  const float dy0 = std::trunc(std::max(lo_y1, lo_y2));
  const float dy1 = std::trunc(std::min(hi_y1, hi_y2));
  // Far outside the image the offsets leave the int range; no sample lies there anyway.
  if (!(dx0 <= dx1 && dy0 <= dy1) || std::fabs(dx0) > 1e6f || std::fabs(dy0) > 1e6f) {
    return kNoOverlapCost;
  }
  double sum = 0.0;
  int64_t samples = 0;
  // The offsets are whole numbers shared by both images; the sub-pixel part comes only from the
  // two centres.
  for (int32_t dy = static_cast<int32_t>(dy0); dy <= static_cast<int32_t>(dy1); ++dy) {
    for (int32_t dx = static_cast<int32_t>(dx0); dx <= static_cast<int32_t>(dx1); ++dx) {
      float a0, a1, a2, b0, b1, b2;
      SampleBilinearRGB(a, xa + dx, ya + dy, a0, a1, a2);
      SampleBilinearRGB(b, xb + dx, yb + dy, b0, b1, b2);
      sum += std::fabs(a0 - b0) + std::fabs(a1 - b1) + std::fabs(a2 - b2);
      ++samples;
    }
  }
  // The bounds check above guarantees at least one sample, so this never divides by zero.
  return static_cast<float>(sum / (static_cast<double>(a.Channels()) * samples));
}

// On entry (x, y) is the centre of the search and on return the best whole pixel. A search radius
// of 2 tries 25 positions inside the image. When the centre lies further outside than the radius,
// the scan is empty and (x, y) stay. The result is true in either case.
bool FindBestMatch(const ZImage<float>& a, const ZImage<float>& b, int32_t xa, int32_t ya,
                   int32_t& x, int32_t& y, int32_t search_radius, int32_t window_radius) {
  MoveToLowestCost(std::max(0, x - search_radius), std::min(a.Width() - 1, x + search_radius),
                   std::max(0, y - search_radius), std::min(a.Height() - 1, y + search_radius), 1,
                   x, y, [&](int32_t u, int32_t v) {
                     return WindowCost(a, b, xa, ya, u, v, window_radius);
                   });
  return true;
}

bool RefineMatchSubpixel(const ZImage<float>& a, const ZImage<float>& b, float xa, float ya,
                         float& x, float& y, float step, float radius, int32_t window_radius) {
  // A zero or negative step would keep the scan from ever reaching its upper bound; the position
  // is left as it is, and so it is for a step that is not a number.
  if (!(step > 0.0f)) return true;
  const float u1 = std::min(x + radius, static_cast<float>(a.Width() - 1));
  const float v1 = std::min(y + radius, static_cast<float>(a.Height() - 1));
  // The grid is laid out from the lower bound, so the starting position need not be on it: from x
  // = 10 with radius 2 and step 0.3 it tries 8.0, 8.3 and so on through 9.8 and 10.1 to 11.9.
  MoveToLowestCost(std::max(0.0f, x - radius), u1, std::max(0.0f, y - radius), v1, step, x, y,
                   [&](float u, float v) {
                     return WindowCostSubpixel(a, b, xa, ya, u, v, window_radius);
                   });
  return true;
}

bool MatchPointInImages(const ZImage<float>& a, const ZImage<float>& b,
                        const TrackObservation& source, TrackObservation& target,
                        int32_t search_radius, int32_t window_radius) {
  // Windows are clipped against A only; B of another size would be read outside its block.
  if (!ComparableImages(a, b)) return false;
  // Adding 0.5 before the cast rounds to the nearest pixel for non-negative coordinates: 12.6
  // becomes 13. The search starts at the source's own position, not at the target's old one, so
  // search_radius must cover the movement between the frames.
  const int32_t xi = static_cast<int32_t>(source.x + 0.5);
  const int32_t yi = static_cast<int32_t>(source.y + 0.5);
  int32_t x = xi;
  int32_t y = yi;
  FindBestMatch(a, b, xi, yi, x, y, search_radius, window_radius);
  float tx = static_cast<float>(x);
  float ty = static_cast<float>(y);
  for (const RefineRound& round : kRefineRounds) {
    // The exact source position is used here; the rounded one serves only the whole-pixel search.
    RefineMatchSubpixel(a, b, source.x, source.y, tx, ty, round.step, round.radius,
                        round.window_radius);
  }
  // The target is written only at this point, so a refused image pair leaves it unchanged.
  target.x = tx;
  target.y = ty;
  return true;
}

bool MatchPointBetweenFrames(const TrackObservation& source, TrackObservation& target,
                             int32_t search_radius, int32_t window_radius) {
  ZImage<float> a;
  ZImage<float> b;
  if (!tirn::LoadFrameZImage(source.frame, a) || !tirn::LoadFrameZImage(target.frame, b)) {
    return false;
  }
  return MatchPointInImages(a, b, source, target, search_radius, window_radius);
}

bool TrackPointKLT(const TrackObservation& source, TrackObservation& target) {
  tirn::Picture first;
  tirn::Picture second;
  if (!LoadFramePicture(source.frame, first) || !LoadFramePicture(target.frame, second)) {
    return false;
  }
  const int w = first.Width();
  const int h = first.Height();
  // The tracker reads both buffers at the first picture's size.
  if (w != second.Width() || h != second.Height()) return false;

  tirn::KltContextPtr context(CreateKLTTrackingContext());
  tirn::KltFeatureListPtr list(CreateKLTFeatureList(1));
  KLTFeature* slot = list->features[0];
  slot->x = source.x;
  slot->y = source.y;
  // A non-negative val marks the slot as a feature to track. The tracker makes it negative when
  // the point is lost, which is what the test after the call looks at.
  slot->val = 100;

  // Both grey buffers must outlive the tracking call, which gets only their raw pointers.
  const std::vector<unsigned char> grey1 = ImageToNewGrayBuffer(first);
  const std::vector<unsigned char> grey2 = ImageToNewGrayBuffer(second);
  KLTTrackFeatures(context.get(), grey1.data(), grey2.data(), w, h, list.get());
  if (slot->val < 0) return false;
  target.x = slot->x;
  target.y = slot->y;
  return true;
}

namespace tirn {

bool LoadFrameZImage(int32_t frame, ZImage<float>& image) {
  Picture picture;
  const bool loaded = LoadFramePicture(frame, picture);
  // The conversion runs even after a failed load, so the image is resized to the picture at hand
  // and does not keep an earlier frame. The scale of 1 keeps the byte values from 0 to 255.
  CxImageToZImage(picture, image, 1.0f);
  return loaded && !image.IsEmpty();
}

}  // namespace tirn
