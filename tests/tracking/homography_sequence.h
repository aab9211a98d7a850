// A planar texture filmed under known homographies: frame pictures on disk, a model that names
// them, the ground-truth map between any two frames, track checks, and a frame sink that stops a
// run.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/current_frame.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace sift_test {

struct PlaneBlob {
  double u, v, su, sv, amplitude;
};

// Grey texture on the plane: blobs on a mid-grey ground, evaluated at any real position so every
// frame is drawn without resampling another picture.
class PlaneTexture {
 public:
  PlaneTexture(double width, double height, uint32_t seed, int blobs) : cell_(24.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pu(-40.0, width + 40.0), pv(-40.0, height + 40.0),
        size(2.0, 7.0), stretch(0.7, 1.4), amp(-0.3, 0.3);
    cols_ = static_cast<int>((width + 80.0) / cell_) + 1;
    rows_ = static_cast<int>((height + 80.0) / cell_) + 1;
    cells_.resize(static_cast<size_t>(cols_) * rows_);
    for (int i = 0; i < blobs; ++i) {
      const double s = size(rng), k = stretch(rng);
      const PlaneBlob b{pu(rng), pv(rng), s * k, s / k, amp(rng)};
      // Listed in every cell within four sigmas, so a lookup needs only its own cell.
      const double r = 4.0 * std::max(b.su, b.sv);
      for (int cy = Cell(b.v - r, rows_, 40.0); cy <= Cell(b.v + r, rows_, 40.0); ++cy)
        for (int cx = Cell(b.u - r, cols_, 40.0); cx <= Cell(b.u + r, cols_, 40.0); ++cx)
          cells_[static_cast<size_t>(cy) * cols_ + cx].push_back(b);
    }
  }

  double At(double u, double v) const {
    double value = 0.5;
    const int cx = Cell(u, cols_, 40.0), cy = Cell(v, rows_, 40.0);
    for (const PlaneBlob& b : cells_[static_cast<size_t>(cy) * cols_ + cx]) {
      const double a = (u - b.u) / b.su, c = (v - b.v) / b.sv;
      const double q = a * a + c * c;
      if (q < 16.0) value += b.amplitude * std::exp(-0.5 * q);
    }
    return std::clamp(value, 0.0, 1.0);
  }

 private:
  int Cell(double p, int n, double margin) const {
    return std::clamp(static_cast<int>((p + margin) / cell_), 0, n - 1);
  }
  double cell_;
  int cols_ = 0, rows_ = 0;
  std::vector<std::vector<PlaneBlob>> cells_;
};

// A temporary folder removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& stem) {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            (stem + "-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Frame k shows the plane through H_k: plane position (u, v) appears at pixel H_k (u, v, 1).
struct HomographySequence {
  int width = 320;
  int height = 240;
  std::vector<Eigen::Matrix3d> homographies;
  std::vector<std::string> files;

  // Pixel of frame b that shows the plane point seen at (x, y) in frame a.
  Eigen::Vector2d Map(int a, int b, double x, double y) const {
    const Eigen::Vector3d p = homographies[b] * homographies[a].inverse() * Eigen::Vector3d(x, y, 1.0);
    return p.head<2>() / p.z();
  }
};

// A slow drift: translation, a little rotation and zoom and a touch of perspective per frame.
inline Eigen::Matrix3d DriftHomography(int k) {
  const double angle = 0.01 * k, zoom = 1.0 + 0.012 * k;
  Eigen::Matrix3d similarity;
  similarity << zoom * std::cos(angle), -zoom * std::sin(angle), 2.3 * k,
      zoom * std::sin(angle), zoom * std::cos(angle), -1.4 * k, 0.0, 0.0, 1.0;
  Eigen::Matrix3d around_centre = Eigen::Matrix3d::Identity(), back = Eigen::Matrix3d::Identity();
  around_centre(0, 2) = -160.0;
  around_centre(1, 2) = -120.0;
  back(0, 2) = 160.0;
  back(1, 2) = 120.0;
  Eigen::Matrix3d perspective = Eigen::Matrix3d::Identity();
  perspective(2, 0) = 2e-5 * k;
  return back * perspective * similarity * around_centre;
}

// Draws and writes `frames` frames (PNG) into the folder. Frames listed in `blank` are black;
// `gains` (when given) scale each frame's brightness.
inline HomographySequence WriteHomographySequence(const std::filesystem::path& folder, int frames,
                                                  const std::vector<int>& blank = {},
                                                  const std::vector<double>& gains = {},
                                                  uint32_t seed = 5) {
  HomographySequence seq;
  const PlaneTexture texture(seq.width, seq.height, seed, seq.width * seq.height / 110);
  for (int k = 0; k < frames; ++k) {
    seq.homographies.push_back(DriftHomography(k));
    const Eigen::Matrix3d inverse = seq.homographies.back().inverse();
    tirn::Picture picture(seq.width, seq.height);
    const bool is_blank = std::find(blank.begin(), blank.end(), k) != blank.end();
    const double gain = k < static_cast<int>(gains.size()) ? gains[k] : 1.0;
    for (int y = 0; y < seq.height && !is_blank; ++y)
      for (int x = 0; x < seq.width; ++x) {
        // 2 x 2 samples per pixel keep the small blobs from aliasing.
        double sum = 0.0;
        for (int s = 0; s < 4; ++s) {
          const Eigen::Vector3d p = inverse * Eigen::Vector3d(x - 0.25 + 0.5 * (s % 2), y - 0.25 + 0.5 * (s / 2), 1.0);
          sum += texture.At(p.x() / p.z(), p.y() / p.z());
        }
        const auto g = static_cast<uint8_t>(std::clamp(std::lround(gain * sum / 4.0 * 255.0), 0L, 255L));
        picture.SetPixelColor(x, seq.height - 1 - y, {g, g, g, 0});
      }
    char name[32];
    std::snprintf(name, sizeof name, "frame%04d.png", k);
    seq.files.push_back((folder / name).string());
    picture.Save(seq.files.back());
  }
  return seq;
}

// A model whose frames name the sequence's files, with its image size.
inline std::unique_ptr<CameraMotion> ModelForSequence(const HomographySequence& seq) {
  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(static_cast<int32_t>(seq.files.size()));
  for (size_t i = 0; i < seq.files.size(); ++i) {
    model->GetFrame(static_cast<int32_t>(i))->image_file_name = seq.files[i];
    model->GetFrame(static_cast<int32_t>(i))->width = seq.width;
    model->GetFrame(static_cast<int32_t>(i))->height = seq.height;
  }
  model->image_width = seq.width;
  model->image_height = seq.height;
  return model;
}

// Distance of every observation after a track's first from where the ground truth carries the
// first observation.
inline std::vector<double> TrackErrors(const CameraMotion& model, const HomographySequence& seq) {
  std::vector<double> errors;
  for (const MatchSet* track : model.linker->all_tracks) {
    const TrackObservation* first = track->GetObservation(0);
    for (int32_t k = 1; k < track->GetObservationCount(); ++k) {
      const TrackObservation* o = track->GetObservation(k);
      const Eigen::Vector2d p = seq.Map(first->frame, o->frame, first->x, first->y);
      errors.push_back(std::hypot(p.x() - o->x, p.y() - o->y));
    }
  }
  return errors;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Every track's observations lie in consecutive frames and point back at the track.
inline bool TracksAreConsistent(const CameraMotion& model) {
  for (size_t i = 0; i < model.linker->all_tracks.size(); ++i) {
    const MatchSet* track = model.linker->all_tracks[i];
    if (track->index != static_cast<int32_t>(i) || track->GetObservationCount() < 2) return false;
    for (int32_t k = 0; k < track->GetObservationCount(); ++k) {
      const TrackObservation* o = track->GetObservation(k);
      if (k > 0 && o->frame != track->GetObservation(k - 1)->frame + 1) return false;
      const VideoFrame* frame = model.GetFrame(o->frame);
      if (!frame || o->feature_index < 0 ||
          o->feature_index >= static_cast<int32_t>(frame->features.size()) ||
          frame->features[o->feature_index].track != track) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace sift_test
