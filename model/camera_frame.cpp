// The concrete frame: reprojection-error sums and 2D picking over its features.
#include "model/camera_frame.h"

#include <cstdio>

#include "model/match_set.h"

// Loads a frame's picture and, over its features, sums squared reprojection errors and picks
// features by image position. The sums need a track with a point, the nearest search just a track,
// the rectangle neither. Picked features are returned as positions in the feature list.
CameraFrame::~CameraFrame() = default;

// The format is recognised from the file's contents. A failed load leaves an empty picture and a
// 0 x 0 frame, and says why on the standard output.
bool CameraFrame::LoadImage() {
  const bool loaded = picture.Load(image_file_name);
  width = picture.Width();
  height = picture.Height();
  if (!loaded) std::printf("%s\n", picture.LastError().c_str());
  return loaded;
}

double CameraFrame::SumSquaredReprojectionError(int32_t& count) const {
  double sum = 0.0;
  // Restarted for each call; it stays 0 when no feature qualifies, so check it before dividing the
  // sum by it.
  count = 0;
  for (const FeaturePoint& f : features) {
    if (!f.track || !f.track->HasPoint()) continue;
    const double e = ComputeReprojectionError(f);
    sum += e * e;
    ++count;
  }
  return sum;
}

double CameraFrame::SumSquaredManualReprojectionError() const {
  double sum = 0.0;
  for (const FeaturePoint& f : manual_features) {
    if (!f.track || !f.track->HasPoint()) continue;
    const double e = ComputeReprojectionError(f);
    sum += e * e;
  }
  return sum;
}

int32_t CameraFrame::FindFeatureNear(int32_t& index, int32_t x, int32_t y) const {
  index = -1;
  // In squared pixels. The box test below already keeps candidates within 72, so the box sets the
  // reach, not this limit.
  double best = 200.0;
  for (int32_t k = 0; k < static_cast<int32_t>(features.size()); ++k) {
    const FeaturePoint& f = features[k];
    if (!f.track) continue;
    const int32_t ix = static_cast<int32_t>(f.x);
    const int32_t iy = static_cast<int32_t>(f.y);
    // Half-open on whole pixels: for x = 100, columns 95 to 104 pass.
    if (ix < x - 5 || ix >= x + 5 || iy < y - 5 || iy >= y + 5) continue;
    const double d = (f.x - x) * (f.x - x) + (f.y - y) * (f.y - y);
    if (d < best) {
      best = d;
      index = k;
    }
  }
  return index;
}

void CameraFrame::SelectFeaturesInRect(std::vector<int32_t>& selected, int32_t left, int32_t top,
                                       int32_t right, int32_t bottom) {
  for (int32_t k = 0; k < static_cast<int32_t>(features.size()); ++k) {
    FeaturePoint& f = features[k];
    const bool inside = f.x > left && f.x < right && f.y > top && f.y < bottom;
    f.selected = inside ? 1 : 0;
    // Appends without emptying the list, whereas the flags above are overwritten for every
    // feature.
    if (inside) selected.push_back(k);
  }
}
