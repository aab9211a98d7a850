// SIFT scale space: Gaussian octaves, difference-of-Gaussian extrema and their refinement.
#include "tracking/sift/sift_scale_space.h"

#include <algorithm>
#include <cmath>

#include "base/printed_text.h"
#include "tracking/sift/sift_filter.h"
#include "tracking/sift/sift_settings.h"

void FilterGaussian(CSimpleImage<float>& image, float sigma, int32_t filterMode) {
  if (filterMode == 1) {
    SimpleImage::CGaussianConvolutorOpenCV(sigma).Convolve(image);
  } else {
    image.Convolve(SimpleImage::CGaussianConvolutor(sigma));
  }
}

namespace {

// dst = src blurred by sigma, and with `difference` also dst - src. dst keeps its storage when it
// already has src's size.
void FilterGaussianInto(const CSimpleImage<float>& src, CSimpleImage<float>& dst, float sigma,
                        int32_t filterMode, CSimpleImage<float>* difference) {
  if (filterMode == 1) {
    tirn::FilterSeparableReplicated(src, dst, SimpleImage::GaussianTaps(sigma), difference);
    return;
  }
  dst = src;
  FilterGaussian(dst, sigma, filterMode);
  if (difference != nullptr) SubtractImages(*difference, src, dst);
}

// Levels 1..5 of an octave from its level 0, each blurred from the one below, and with
// `differences` the difference images too, each taken while its level is made. Level i holds the
// start blur times k^i; each step adds the blur that takes one level to the next,
// sigma_i x sqrt(k^2 - 1).
void FillOctaveLevels(SiftOctave& octave, int32_t filterMode, bool differences) {
  const int32_t count = CSiftFeaturePoint::levels + 3;
  const float k = std::pow(2.0f, 0.33333334f);
  const double f = std::sqrt(static_cast<double>(k) * k - 1.0);
  float s = SiftSettings().startsigma;
  octave.gaussians.resize(static_cast<size_t>(count));
  if (differences) octave.dogs.resize(static_cast<size_t>(count - 1));
  for (int32_t i = 1; i < count; ++i) {
    const float step = static_cast<float>(s * f);
    FilterGaussianInto(octave.gaussians[i - 1], octave.gaussians[i], step, filterMode,
                       differences ? &octave.dogs[i - 1] : nullptr);
    s = s * k;
  }
}

}  // namespace

void BuildOctaveGaussians(SiftOctave& octave, int32_t filterMode) {
  if (octave.gaussians.size() != 1) {
    tirn::PrintText("bad scale.\n");
    return;
  }
  FillOctaveLevels(octave, filterMode, false);
}

void BuildOctaveGaussiansDirect(SiftOctave& octave, int32_t filterMode) {
  const float k = std::pow(2.0f, 0.33333334f);
  float s = SiftSettings().startsigma;
  octave.gaussians.assign(CSiftFeaturePoint::levels + 3, CSimpleImage<float>());
  for (auto& level : octave.gaussians) {
    level = octave.base;
    FilterGaussian(level, s, filterMode);
    s = s * k;
  }
}

void BuildOctaveDoGs(SiftOctave& octave) {
  octave.dogs.assign(octave.gaussians.size() - 1, CSimpleImage<float>());
  for (size_t i = 0; i + 1 < octave.gaussians.size(); ++i) {
    SubtractImages(octave.dogs[i], octave.gaussians[i], octave.gaussians[i + 1]);
  }
}

namespace {

inline float ScaleSpaceAt(const CSimpleImage<float>& image, int32_t x, int32_t y) {
  return image.rowTable[y][x];
}

}  // namespace

// A maximum has every neighbour strictly below it; a minimum every neighbour at or above it.
void FindLevelExtrema(const std::vector<CSimpleImage<float>>& dogs, int32_t level, float threshold,
                      std::vector<SiftPeakCandidate>& out) {
  const CSimpleImage<float>& below = dogs[level - 1];
  const CSimpleImage<float>& at = dogs[level];
  const CSimpleImage<float>& above = dogs[level + 1];
  thread_local std::vector<int32_t> columns;
  for (int32_t y = 1; y < at.height - 1; ++y) {
    const float* const rows[9] = {at.rowTable[y - 1],    at.rowTable[y],    at.rowTable[y + 1],
                                  above.rowTable[y - 1], above.rowTable[y], above.rowTable[y + 1],
                                  below.rowTable[y - 1], below.rowTable[y], below.rowTable[y + 1]};
    columns.clear();
    tirn::FindRowExtrema(rows, at.width, threshold, columns);
    for (int32_t x : columns) {
      SiftPeakCandidate c;
      c.column = x;
      c.row = y;
      c.level = level;
      out.push_back(c);
    }
  }
}

std::vector<SiftPeakCandidate> FindOctaveExtrema(const SiftOctave& octave, float threshold) {
  std::vector<SiftPeakCandidate> out;
  for (int32_t level = 1; level <= CSiftFeaturePoint::levels; ++level) {
    if (level + 1 >= static_cast<int32_t>(octave.dogs.size())) break;
    FindLevelExtrema(octave.dogs, level, threshold, out);
  }
  return out;
}

bool PassesEdgeTest(const CSimpleImage<float>& dog, int32_t x, int32_t y, float edge_ratio) {
  const float d = ScaleSpaceAt(dog, x, y);
  const float dxx = ScaleSpaceAt(dog, x + 1, y) + ScaleSpaceAt(dog, x - 1, y) - 2.0f * d;
  const float dyy = ScaleSpaceAt(dog, x, y + 1) + ScaleSpaceAt(dog, x, y - 1) - 2.0f * d;
  const float dxy = ((ScaleSpaceAt(dog, x + 1, y + 1) - ScaleSpaceAt(dog, x + 1, y - 1)) -
                     (ScaleSpaceAt(dog, x - 1, y + 1) - ScaleSpaceAt(dog, x - 1, y - 1))) /
                    4.0f;
  const float tr = dxx + dyy;
  const float det = dxx * dyy - dxy * dxy;
  // A negative determinant (a saddle) gives a negative ratio and passes. A zero one fails; it is
  // tested apart because -0 would give -inf and pass.
  if (det == 0.0f) return false;
  return (edge_ratio + 1.0f) * (edge_ratio + 1.0f) / edge_ratio > tr * tr / det;
}

bool Solve3x3(const double A[3][3], const double b[3], double x[3]) {
  double adj[3][3];
  adj[0][0] = A[1][1] * A[2][2] - A[1][2] * A[2][1];
  adj[0][1] = A[0][2] * A[2][1] - A[0][1] * A[2][2];
  adj[0][2] = A[0][1] * A[1][2] - A[0][2] * A[1][1];
  adj[1][0] = A[1][2] * A[2][0] - A[1][0] * A[2][2];
  adj[1][1] = A[0][0] * A[2][2] - A[0][2] * A[2][0];
  adj[1][2] = A[0][2] * A[1][0] - A[0][0] * A[1][2];
  adj[2][0] = A[1][0] * A[2][1] - A[1][1] * A[2][0];
  adj[2][1] = A[0][1] * A[2][0] - A[0][0] * A[2][1];
  adj[2][2] = A[0][0] * A[1][1] - A[0][1] * A[1][0];
  const double det = A[0][0] * adj[0][0] + A[0][1] * adj[1][0] + A[0][2] * adj[2][0];
  if (std::fabs(det) < 1e-9) return false;
  for (int i = 0; i < 3; ++i) {
    x[i] = 0.0;
    for (int j = 0; j < 3; ++j) x[i] += (adj[i][j] / det) * b[j];
  }
  return true;
}

namespace {

// Quadratic fit of the difference function around (x, y, level) in double precision: the
// offset (ds, dy, dx) to its extremum and q = gradient . offset.
bool FitQuadratic(const std::vector<CSimpleImage<float>>& dogs, int32_t x, int32_t y,
                  int32_t level, double offset[3], float& q) {
  const CSimpleImage<float>& lo = dogs[level - 1];
  const CSimpleImage<float>& at = dogs[level];
  const CSimpleImage<float>& hi = dogs[level + 1];
  auto D = [](const CSimpleImage<float>& im, int32_t px, int32_t py) {
    return static_cast<double>(ScaleSpaceAt(im, px, py));
  };
  const double d = D(at, x, y);
  const double ds = (D(hi, x, y) - D(lo, x, y)) / 2.0;
  const double dy = (D(at, x, y + 1) - D(at, x, y - 1)) / 2.0;
  const double dx = (D(at, x + 1, y) - D(at, x - 1, y)) / 2.0;
  const double dss = D(lo, x, y) + D(hi, x, y) - 2.0 * d;
  const double dyy = D(at, x, y + 1) + D(at, x, y - 1) - 2.0 * d;
  const double dxx = D(at, x + 1, y) + D(at, x - 1, y) - 2.0 * d;
  const double dxy = ((D(at, x + 1, y + 1) - D(at, x + 1, y - 1)) -
                      (D(at, x - 1, y + 1) - D(at, x - 1, y - 1))) /
                     4.0;
  const double dsy = ((D(hi, x, y + 1) - D(hi, x, y - 1)) - (D(lo, x, y + 1) - D(lo, x, y - 1))) / 4.0;
  const double dsx = ((D(hi, x + 1, y) - D(hi, x - 1, y)) - (D(lo, x + 1, y) - D(lo, x - 1, y))) / 4.0;
  const double A[3][3] = {{dss, dsy, dsx}, {dsy, dyy, dxy}, {dsx, dxy, dxx}};
  const double b[3] = {-ds, -dy, -dx};
  if (!Solve3x3(A, b, offset)) return false;
  q = static_cast<float>(ds * offset[0] + dy * offset[1] + dx * offset[2]);
  return true;
}

// Moves the candidate to the sample nearest its fitted extremum (at most `relocationMaximum`
// times) and stores the fit; false rejects it.
bool RelocateCandidate(const std::vector<CSimpleImage<float>>& dogs, SiftPeakCandidate& c,
                       float offset_limit, CSimpleImage<int>& processed) {
  const CSimpleImage<float>& first = dogs[0];
  const int32_t w = first.width, h = first.height;
  const int32_t level_count = static_cast<int32_t>(dogs.size());
  int32_t moves_left = CSiftFeaturePoint::relocationMaximum;
  int32_t x = c.column, y = c.row;
  while (true) {
    if (c.level < 1 || c.level > level_count - 2) return false;
    if (x <= 0 || x >= w - 1 || y <= 0 || y >= h - 1) return false;
    double offset[3];
    float q = 0.0f;
    if (!FitQuadratic(dogs, x, y, c.level, offset, q)) return false;
    const double ds = offset[0], dy = offset[1], dx = offset[2];
    if (std::fabs(dx) > offset_limit || std::fabs(dy) > offset_limit) {
      if (moves_left == 0) return false;
      --moves_left;
      if (dx * dx + dy * dy > 2.0) return false;
      x = static_cast<int32_t>(std::floor(x + dx + 0.5));
      y = static_cast<int32_t>(std::floor(y + dy + 0.5));
      continue;
    }
    int& mark = processed.rowTable[y][x];
    if (mark != 0) return false;
    mark = 1;
    c.column = x;
    c.row = y;
    c.offsetX = static_cast<float>(dx);
    c.offsetY = static_cast<float>(dy);
    c.offsetScale = static_cast<float>(ds);
    c.value = ScaleSpaceAt(dogs[c.level], x, y) + 0.5f * q;
    return true;
  }
}

// The samples a refinement has settled on, kept per thread: a map that is all zeros between
// refinements (each one clears only the marks it set), so it is neither made nor cleared whole
// for every octave.
struct ProcessedMarks {
  CSimpleImage<int> map;
  std::vector<int*> marked;

  void Prepare(int32_t width, int32_t height) {
    Unmark();
    if (map.width == width && map.height == height) return;
    map.Create(width, height, 1);
    map.Clear();
  }
  void Unmark() {
    for (int* mark : marked) *mark = 0;
    marked.clear();
  }
};

ProcessedMarks& ThreadProcessedMarks() {
  thread_local ProcessedMarks marks;
  return marks;
}

}  // namespace

std::vector<SiftPeakCandidate> RefineCandidates(const std::vector<CSimpleImage<float>>& dogs,
                                                const std::vector<SiftPeakCandidate>& candidates,
                                                float offset_limit, float edge_ratio) {
  std::vector<SiftPeakCandidate> kept;
  if (dogs.empty() || candidates.empty()) return kept;
  ProcessedMarks& marks = ThreadProcessedMarks();
  marks.Prepare(dogs[0].width, dogs[0].height);
  const float low = SiftSettings().dValueLowThresh;
  for (SiftPeakCandidate c : candidates) {
    if (!PassesEdgeTest(dogs[c.level], c.column, c.row, edge_ratio)) continue;
    if (!RelocateCandidate(dogs, c, offset_limit, marks.map)) continue;
    marks.marked.push_back(&marks.map.rowTable[c.row][c.column]);
    if (std::fabs(c.offsetScale) > offset_limit) continue;
    if (!(std::fabs(c.value) > low)) continue;
    kept.push_back(c);
  }
  return kept;
}

namespace {

bool ByContrast(const SiftDetectedPoint& a, const SiftDetectedPoint& b) {
  return std::fabs(a.contrast) > std::fabs(b.contrast);
}

// Sets the map to 1 on the square of half-width `radius` around (x, y), clipped to the map.
void MarkSquare(CSimpleImage<unsigned char>& map, int32_t x, int32_t y, int32_t radius) {
  const int32_t x0 = std::max(0, x - radius), x1 = std::min(map.width - 1, x + radius);
  const int32_t y0 = std::max(0, y - radius), y1 = std::min(map.height - 1, y + radius);
  for (int32_t r = y0; r <= y1; ++r) {
    for (int32_t s = x0; s <= x1; ++s) map.rowTable[r][s] = 1;
  }
}

}  // namespace

std::vector<SiftDetectedPoint> SelectByDistance(std::vector<SiftDetectedPoint> points,
                                                int32_t width, int32_t height, int32_t cap,
                                                int32_t radius) {
  std::vector<SiftDetectedPoint> accepted;
  thread_local CSimpleImage<unsigned char> map;  // its storage is reused from call to call
  if (!map.Create(width, height, 1)) return accepted;
  map.Clear();
  std::stable_sort(points.begin(), points.end(), ByContrast);
  for (const SiftDetectedPoint& p : points) {
    if (static_cast<int32_t>(accepted.size()) >= cap) break;
    if (p.imageColumn < 0 || p.imageColumn >= width || p.imageRow < 0 || p.imageRow >= height) {
      tirn::PrintText("Fill Feature Map Error!\n");
      continue;  // no map cell to test or mark: the point is dropped
    }
    if (map.rowTable[p.imageRow][p.imageColumn] == 0) {
      accepted.push_back(p);
      MarkSquare(map, p.imageColumn, p.imageRow, radius);
    }
  }
  return accepted;
}

namespace {

// The points of one octave from its refined candidates, filtered by distance when enabled, in
// input-image units.
std::vector<SiftDetectedPoint> OctavePoints(const SiftOctave& octave, int32_t o) {
  const CSiftFeaturePoint& cfg = SiftSettings();
  const std::vector<SiftPeakCandidate> refined = RefineCandidates(
      octave.dogs, FindOctaveExtrema(octave, cfg.dogThreshold), cfg.scaleAdjustThresh,
      cfg.maximumEdgeRatio);
  std::vector<SiftDetectedPoint> points;
  points.reserve(refined.size());
  for (const SiftPeakCandidate& c : refined) {
    SiftDetectedPoint p;
    p.octaveX = static_cast<float>(c.column) + c.offsetX;
    p.octaveY = static_cast<float>(c.row) + c.offsetY;
    p.octaveColumn = c.column;
    p.octaveRow = c.row;
    p.octaveSigma =
        cfg.startsigma * std::pow(2.0f, (static_cast<float>(c.level) + c.offsetScale) / 3.0f);
    p.imageColumn = c.column;
    p.imageRow = c.row;
    p.imageX = p.octaveX;
    p.imageY = p.octaveY;
    p.imageSigma = p.octaveSigma;
    p.contrast = c.value;
    p.octave = o;
    points.push_back(p);
  }
  if (cfg.enableadvanced && cfg.mindistance >= 1) {
    const int32_t cap = (2 * (cfg.maxcount >> o)) / 3;
    points = SelectByDistance(std::move(points), octave.base.width, octave.base.height, cap,
                              cfg.mindistance >> o);
  }
  const int32_t factor = 1 << o;
  for (SiftDetectedPoint& p : points) {
    p.imageColumn *= factor;
    p.imageRow *= factor;
    p.imageX *= static_cast<float>(factor);
    p.imageY *= static_cast<float>(factor);
    p.imageSigma *= static_cast<float>(factor);
  }
  return points;
}

}  // namespace

void DetectScaleSpaceKeypoints(std::vector<SiftOctave>& octaves,
                               std::vector<SiftDetectedPoint>& points,
                               const CSimpleImage<float>& image, int32_t filterMode) {
  const CSiftFeaturePoint& cfg = SiftSettings();
  int32_t count = 0;
  for (int32_t w = image.width, h = image.height;
       count < CSiftFeaturePoint::maxoctaves && !image.IsEmpty() &&
       w >= CSiftFeaturePoint::minwidth && h >= CSiftFeaturePoint::minwidth;
       w /= 2, h /= 2) {
    ++count;
  }
  // The octaves' images are overwritten where they are: a caller that passes the same octaves
  // for pictures of one size reuses their storage.
  octaves.resize(static_cast<size_t>(count));
  for (int32_t o = 0; o < count; ++o) {
    SiftOctave& octave = octaves[o];
    octave.gaussians.resize(CSiftFeaturePoint::levels + 3);
    if (o == 0) {
      octave.base = image;
      FilterGaussianInto(octave.base, octave.gaussians[0], cfg.startsigma, filterMode, nullptr);
    } else {
      DownsampleImage(octaves[o - 1].base, octave.base);
      // Level 3 of the previous octave has twice the start blur: halved, it is this octave's
      // level 0.
      DownsampleImage(octaves[o - 1].gaussians[3], octave.gaussians[0]);
    }
    FillOctaveLevels(octave, filterMode, true);
  }

  points.clear();
  for (size_t o = 0; o < octaves.size(); ++o) {
    std::vector<SiftDetectedPoint> found = OctavePoints(octaves[o], static_cast<int32_t>(o));
    points.insert(points.end(), found.begin(), found.end());
  }
  std::stable_sort(points.begin(), points.end(), ByContrast);
}
