// A hand-sized model for bundle-adjustment tests: cameras on a line looking down +z at points a
// few units away, tracks observed in chosen frames at their exact projections.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/math_types.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn::test {

class TinyScene {
 public:
  static constexpr double kFocalPx = 500.0;

  // Frame f sits at x = 0.4 f pace, turned by 0.02 f pace radians about y.
  explicit TinyScene(int frames, double pace = 1.0) {
    model.CreateFrames(frames);
    Mat3 k;
    k << kFocalPx, 0.0, 320.0, 0.0, kFocalPx, 240.0, 0.0, 0.0, 1.0;
    model.SetIntrinsicMatrix(k);
    model.focal_scale = 1.0;
    for (int f = 0; f < frames; ++f) {
      VideoFrame* frame = model.GetFrame(f);
      const double t = pace * f;
      const Mat3 r = RotationFromEulerZYX(0.01 * t, 0.02 * t, -0.005 * t);
      const Vec3 centre(0.4 * t, 0.05 * t, 0.0);
      frame->SetPose(r, -r * centre);
      frame->SetInversePose(r.transpose(), centre);
      frame->SetIntrinsicMatrix(k);
    }
  }

  // The next scene point, spread over a few units around (1, 0, 6).
  Vec3 NextPoint() {
    const int i = static_cast<int>(model.linker->all_tracks.size() + model.manual_tracks.size());
    return {1.0 + 0.7 * std::sin(1.3 * i), 0.5 * std::cos(2.1 * i), 6.0 + std::sin(0.7 * i)};
  }

  Vec2 Project(int frame, const Vec3& point) const {
    const VideoFrame* f = model.GetFrame(frame);
    const Vec3 c = f->GetIntrinsicMatrix() * (f->GetRotation() * point + f->GetTranslation());
    return c.head<2>() / c.z();
  }

  // An automatic track (state 0, status 2) at `point` seen in the frames, at the exact
  // projections moved by at most `jitter` pixels per axis (a fixed pattern, not random).
  MatchSet* AddTrack(const std::vector<int>& frames, const Vec3& point, int status = 2,
                     double jitter = 0.0) {
    auto* track = new SIFTMatchSet(&model);
    track->index = static_cast<int32_t>(model.linker->all_tracks.size());
    track->state = 0;
    track->SetPoint(point, status);
    for (int f : frames) {
      VideoFrame* frame = model.GetFrame(f);
      const double k = static_cast<double>(track->index + 1) * (f + 1);
      const Vec2 pixel =
          Project(f, point) + jitter * Vec2(std::sin(12.9898 * k), std::cos(78.233 * k));
      FeaturePoint feature(pixel.x(), pixel.y());
      feature.track = track;
      frame->features.push_back(feature);
      track->AddFeatureObservation(*frame, static_cast<int32_t>(frame->features.size()) - 1);
    }
    model.linker->all_tracks.push_back(track);
    model.linker->selected_tracks.push_back(track);
    return track;
  }
  MatchSet* AddTrack(const std::vector<int>& frames) { return AddTrack(frames, NextPoint()); }

  // A manual track; call Finish after the last one so the frames' manual arrays exist.
  MatchSet* AddManualTrack(const std::vector<int>& frames, const Vec3& point) {
    auto* track = new ManualMatchSet(&model);
    track->index = static_cast<int32_t>(model.manual_tracks.size());
    track->state = 0;
    track->SetPoint(point, 2);
    for (int f : frames) {
      const Vec2 pixel = Project(f, point);
      track->AddObservation({f, -1, static_cast<float>(pixel.x()), static_cast<float>(pixel.y()), 0});
    }
    model.manual_tracks.push_back(track);
    return track;
  }

  // Every frame but those listed as fixed turned by `angle` radians and shifted by `shift`, every
  // track's point moved by `shift`, in directions that differ per frame and track; the
  // observations stay where they were.
  void Disturb(double angle, double shift, const std::vector<int>& fixed = {0}) {
    for (int f = 0; f < model.GetFrameCount(); ++f) {
      if (std::find(fixed.begin(), fixed.end(), f) != fixed.end()) continue;
      VideoFrame* frame = model.GetFrame(f);
      const Mat3 r = RotationFromEulerZYX(angle * std::sin(f + 1.0), angle * std::cos(2.0 * f),
                                          angle * 0.5) *
                     frame->GetRotation();
      const Vec3 centre = frame->GetCameraCenter() +
                          shift * Vec3(std::cos(3.0 * f), std::sin(f + 0.5), std::cos(f + 2.0));
      frame->SetPose(r, -r * centre);
      frame->SetInversePose(r.transpose(), centre);
    }
    int i = 0;
    for (MatchSet* track : model.linker->all_tracks) {
      ++i;
      track->SetPoint(track->GetPoint() + shift * Vec3(std::sin(i), std::cos(1.7 * i), std::sin(0.3 * i)),
                      track->status);
    }
  }

  // RMS pixel distance between the listed frames' automatic features of the given tracks and
  // their projections, computed from the model's cameras.
  double PixelRmse(const std::vector<int32_t>& frames, const std::vector<MatchSet*>& tracks) const {
    double sum = 0.0;
    int count = 0;
    for (int32_t f : frames) {
      const VideoFrame* frame = model.GetFrame(f);
      for (const MatchSet* track : tracks) {
        const int32_t index = track->GetFeatureIndex(f);
        if (index < 0) continue;
        const FeaturePoint& feature = frame->features[static_cast<size_t>(index)];
        const Vec2 error = Project(f, track->GetPoint()) - Vec2(feature.x, feature.y);
        sum += error.squaredNorm();
        ++count;
      }
    }
    return std::sqrt(sum / count);
  }

  // Refreshes the manual feature arrays and every normalised coordinate.
  void Finish() {
    model.RebuildManualFeatures();
    for (VideoFrame* frame : model.frames) frame->UpdateNormalizedCoordinates();
  }

  CameraMotion model;
};

}  // namespace tirn::test
