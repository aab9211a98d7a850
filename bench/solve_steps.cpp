// Times the single-frame solver steps on kit scenes and prints their accuracy against the truth.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <Eigen/SVD>
#include <opencv2/calib3d.hpp>

#include "estimation/math_types.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "solve/rotation_fit.h"
#include "support/quiet_stdout.h"
#include "support/rotation_scene.h"

using tirn::Mat3;

namespace {

double Milliseconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? NAN : values[values.size() / 2];
}

std::vector<FeaturePoint*> RayCandidates(VideoFrame& frame) {
  std::vector<FeaturePoint*> list;
  for (FeaturePoint& f : frame.features) {
    if (f.track != nullptr && f.track->HasPoint()) list.push_back(&f);
  }
  return list;
}

// The reference: OpenCV's RANSAC homography (3 pixels) from the same rays to the same pixels, and
// the rotation nearest to K^-1 H by SVD.
Mat3 ReferenceRotation(const std::vector<FeaturePoint*>& candidates, const Mat3& K) {
  std::vector<cv::Point2d> rays, pixels;
  for (const FeaturePoint* f : candidates) {
    rays.emplace_back(f->track->X / f->track->Z, f->track->Y / f->track->Z);
    pixels.emplace_back(f->x, f->y);
  }
  const cv::Mat h = cv::findHomography(rays, pixels, cv::RANSAC, 3.0);
  if (h.empty()) return Mat3::Constant(NAN);
  Mat3 H;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) H(r, c) = h.at<double>(r, c);
  }
  Mat3 M = K.inverse() * H;
  if (M.determinant() < 0.0) M = -M;
  Eigen::JacobiSVD<Mat3> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  return svd.matrixU() * svd.matrixV().transpose();
}

// SolveFrameRotation from the identity on pan frames, against the reference on the same data.
void SolveFrameRotationFigures() {
  std::printf("SolveFrameRotation: pan preset, 12 frames, true rays, 0.5 px noise; each frame\n"
              "from the identity rotation; reference: OpenCV findHomography (RANSAC, 3 px) on the\n"
              "same rays and pixels, rotation nearest to K^-1 H by SVD. Median over frames 1-11.\n");
  std::printf("%-9s %-10s %12s %12s %14s %12s %14s\n", "outliers", "candidates", "ms/frame",
              "rot err deg", "marked/planted", "ref ms", "ref rot err");
  for (double outliers : {0.0, 0.2}) {
    for (size_t limit : {50u, 150u, 100000u}) {
      tirn::kit::RotationSceneOptions options;
      options.noise_px = 0.5;
      options.outlier_fraction = outliers;
      CameraMotion model;
      tirn::kit::RotationScene scene;
      std::string error;
      if (!tirn::kit::MakeRotationModel(options, &model, &scene, &error)) {
        std::printf("scene: %s\n", error.c_str());
        return;
      }
      std::vector<double> ms, err, ref_ms, ref_err;
      int marked = 0, planted = 0;
      std::vector<double> used;
      tirn::Random15 random(1);
      tirn::ScopedProcessRandom scoped(random);
      for (int f = 1; f < model.GetFrameCount(); ++f) {
        VideoFrame& frame = *model.GetFrame(f);
        std::vector<FeaturePoint*> candidates = RayCandidates(frame);
        for (size_t i = limit; i < candidates.size(); ++i) candidates[i]->track->status = -1;
        candidates.resize(std::min(limit, candidates.size()));
        used.push_back(static_cast<double>(candidates.size()));
        frame.SetRotation(Mat3::Identity());
        auto start = std::chrono::steady_clock::now();
        {
          tirn::kit::QuietStdout quiet;
          SolveFrameRotation(&model, f);
        }
        ms.push_back(Milliseconds(start));
        err.push_back(tirn::kit::RotationErrorDeg(frame.GetRotation(), scene.rotations[f]));
        start = std::chrono::steady_clock::now();
        const Mat3 reference = ReferenceRotation(candidates, frame.GetIntrinsicMatrix());
        ref_ms.push_back(Milliseconds(start));
        ref_err.push_back(tirn::kit::RotationErrorDeg(reference, scene.rotations[f]));
        for (FeaturePoint* c : candidates) {
          const bool is_planted = scene.truth.track_outliers[c->track->index];
          planted += is_planted;
          marked += is_planted && c->track->status == 3;
        }
        // The next frame starts from every ray again.
        for (FeaturePoint& feature : frame.features) {
          if (feature.track != nullptr) feature.track->status = 2;
        }
      }
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%d/%d", marked, planted);
      std::printf("%-9.1f %-10.0f %12.3f %12.5f %14s %12.3f %14.5f\n", outliers, Median(used), Median(ms),
                  Median(err), ratio, Median(ref_ms), Median(ref_err));
    }
  }
}

}  // namespace

int main() {
  SolveFrameRotationFigures();
  return 0;
}
