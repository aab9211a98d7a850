// Offered hybrid-matching helpers: thinning, plain warp, predictions, similarity windows, prints.
#include "tracking/hybrid/hybrid_match_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tracking/hybrid/hybrid_sift_matcher.h"

// Thins match lists, predicts feature positions from matches and cuts pixel windows out of grey
// images. The functions keep no state between calls; results go into the return value, the
// caller's buffers or the features' predictions. Thinning works through an age map that the window
// minimum below fills, with squares clipped to the image so that one lying wholly outside changes
// nothing. The predictions and the similarity window both average match displacements, giving
// nearer matches more weight.
void MinIntImageWindow(ZImage<int>& image, int32_t x, int32_t y, int32_t value, int32_t radius) {
  const int32_t x0 = std::max(0, x - radius), x1 = std::min(image.Width() - 1, x + radius);
  const int32_t y0 = std::max(0, y - radius), y1 = std::min(image.Height() - 1, y + radius);
  for (int32_t r = y0; r <= y1; ++r) {
    for (int32_t c = x0; c <= x1; ++c) image.At(c, r) = std::min(image.At(c, r), value);
  }
}

namespace {

// Rounds to the nearest cell and clamps before the cast, so far-off positions still give a valid
// index: with size 640, 12.6 gives 13 and 639.7 gives 639. The size must be at least 1.
int32_t RoundedCell(float v, int32_t size) {
  return static_cast<int32_t>(std::clamp(static_cast<double>(v) + 0.5, 0.0, size - 1.0));
}

}  // namespace

// Two passes, because a younger key may come later in the list. With radius 5, a key of age 1 at x
// = 23 lowers the cell of an age 3 key at x = 20 in the same row, and the older one is dropped.
// Equal ages both stay, and a dropped key still suppresses older ones around it.
std::vector<CMatch*> ThinKLTMatchesByGeneration(const std::vector<CMatch*>& matches, int32_t radius,
                                                int32_t width, int32_t height) {
  std::vector<CMatch*> kept;
  if (width <= 0 || height <= 0) return kept;
  ZImage<int> youngest;
  youngest.Create(width, height, 1, 10000);
  for (const CMatch* m : matches) {
    const int32_t g = m->second_key->kltAge;
    if (g > 0) {
      MinIntImageWindow(youngest, RoundedCell(m->second_key->x, width),
                        RoundedCell(m->second_key->y, height), g, radius);
    }
  }
  for (CMatch* m : matches) {
    const int32_t g = m->second_key->kltAge;
    if (g <= 0 || youngest.At(RoundedCell(m->second_key->x, width),
                              RoundedCell(m->second_key->y, height)) == g) {
      kept.push_back(m);
    }
  }
  return kept;
}

// One fitted homography drives both the pixels and the feature predictions, so the two agree.
std::vector<uint8_t> WarpImageByMatchHomography(const std::vector<CMatch*>& matches,
                                                const std::vector<uint8_t>& source,
                                                KLTFeatureList* features, int32_t width,
                                                int32_t height) {
  const tirn::Mat3 H = tirn::FitMatchHomography(matches, width, height, nullptr);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) std::printf("%f\t", H(r, c));
    std::printf("\n");
  }
  std::vector<uint8_t> warped = tirn::WarpGreyByHomography(source, H, width, height);
  tirn::PredictFeaturesByHomography(features, H);
  return warped;
}

void PredictPointsByWeightedDisplacement(KLTFeatureList* features, const std::vector<CMatch*>& matches) {
  for (int32_t k = 0; k < features->nFeatures; ++k) {
    KLTFeature* f = features->features[k];
    f->pred_x = f->x;
    f->pred_y = f->y;
    double sw = 0.0, sx = 0.0, sy = 0.0;
    for (const CMatch* m : matches) {
      // The added 2 keeps the denominator at 8 or more, even when a key coincides with the
      // feature. A match at the feature weighs 1/8 and one 8 pixels to the side 1/104; if only the
      // far one moves, by 14 pixels, the prediction moves by 1.
      const double ax = std::fabs(m->first_key->x - f->x) + 2.0;
      const double ay = std::fabs(m->first_key->y - f->y) + 2.0;
      const double w = 1.0 / (ax * ax + ay * ay);
      sw += w;
      sx += w * (m->second_key->x - m->first_key->x);
      sy += w * (m->second_key->y - m->first_key->y);
    }
    // Without matches the prediction stays at the feature's own position.
    if (sw > 0.0) {
      f->pred_x = static_cast<float>(f->x + sx / sw);
      f->pred_y = static_cast<float>(f->y + sy / sw);
    }
  }
}

void PrintMatchRotationScale(const std::vector<CMatch*>& matches) {
  for (const CMatch* m : matches) {
    const float r1 = m->first_key->orientation * 180.0f / 3.1415927f;
    const float r2 = m->second_key->orientation * 180.0f / 3.1415927f;
    const float s1 = m->first_key->scale, s2 = m->second_key->scale;
    std::printf("r1:%.3f\t,r2:%.3f\t,s1:%.3f,s2:%.3f\t", r1, r2, s1, s2);
    std::printf("delt:%.3f,scale:%.3f\n", r2 - r1, s2 / s1);
  }
}

namespace {

// Bilinear grey value at (x, y); positions past the border read the nearest pixel.
float SampleClamped(const std::vector<uint8_t>& image, int32_t width, int32_t height, double x,
                    double y) {
  x = std::clamp(x, 0.0, width - 1.0);
  y = std::clamp(y, 0.0, height - 1.0);
  const auto x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
  // On the last column or row both neighbours are the same pixel, which avoids reading past the
  // image.
  const int32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int32_t px, int32_t py) { return image[static_cast<size_t>(py) * width + px]; };
  return static_cast<float>((1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                            fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1)));
}

}  // namespace

void SampleSimilarityWindow(const std::vector<CMatch*>& matches, std::vector<uint8_t>& window,
                            const std::vector<uint8_t>& image, int32_t width, int32_t height,
                            float point[2], int32_t radius, float& out_x, float& out_y) {
  double sw = 0.0, dx = 0.0, dy = 0.0, turn = 0.0, ratio = 0.0;
  for (const CMatch* m : matches) {
    const double ex = m->first_key->x - point[0], ey = m->first_key->y - point[1];
    // The weight is 1 at the point and falls to about 0.37 at 100 pixels.
    const double w = std::exp(-(ex * ex + ey * ey) / 10000.0);
    sw += w;
    dx += w * (m->second_key->x - m->first_key->x);
    dy += w * (m->second_key->y - m->first_key->y);
    turn += w * (m->second_key->orientation - m->first_key->orientation);
    ratio += w * (m->second_key->scale / m->first_key->scale);
  }
  if (sw > 0.0) {
    dx /= sw;
    dy /= sw;
    turn /= sw;
    ratio /= sw;
  } else {
    // No usable weight means no turn and no shift, but a ratio of 0 would collapse every sample
    // onto the point, so the scale becomes 1.
    ratio = 1.0;
  }
  const int32_t side = 2 * radius + 1;
  window.assign(static_cast<size_t>(side) * side, 0);
  if (width > 0 && height > 0) {
    const double c = std::cos(turn) * ratio, s = std::sin(turn) * ratio;
    for (int32_t i = -radius; i <= radius; ++i) {
      for (int32_t j = -radius; j <= radius; ++j) {
        // Maps window offsets into the image: with no turn and ratio 2, the cell 3 columns right
        // of the centre reads 6 pixels right of the point.
        const double x = point[0] + c * j - s * i, y = point[1] + s * j + c * i;
        const float v = SampleClamped(image, width, height, x, y);
        window[static_cast<size_t>(i + radius) * side + (j + radius)] =
            static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
      }
    }
  }
  // Uses the image position of the point, so it must precede the overwrite below.
  out_x = static_cast<float>(point[0] + dx);
  out_y = static_cast<float>(point[1] + dy);
  point[0] = static_cast<float>(radius);
  point[1] = static_cast<float>(radius);
}

void CopyImageWindow(std::vector<uint8_t>& window, const std::vector<uint8_t>& image, int32_t width,
                     int32_t height, int32_t x, int32_t y, int32_t radius) {
  const int32_t side = 2 * radius + 1;
  // Grows a short buffer but never shrinks or clears a larger one; rows are packed from its start
  // with a stride of 2r + 1.
  if (window.size() < static_cast<size_t>(side) * side) window.resize(static_cast<size_t>(side) * side, 0);
  for (int32_t i = -radius; i <= radius; ++i) {
    for (int32_t j = -radius; j <= radius; ++j) {
      const int32_t px = x + j, py = y + i;
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      window[static_cast<size_t>(i + radius) * side + (j + radius)] =
          image[static_cast<size_t>(py) * width + px];
    }
  }
}
