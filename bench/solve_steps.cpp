// Times the single-frame solver steps on kit scenes and prints their accuracy against the ground
// truth, next to OpenCV's corresponding calls on the same observations as a reference.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/SVD>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "base/parallel_for.h"
#include "estimation/camera_matrix.h"
#include "estimation/sparse_lm.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/pose_fit.h"
#include "pose/resection.h"
#include "pose/resection_focal.h"
#include "pose/rotation_fit.h"
#include "pose/triangulation_new_points.h"
#include "solve/focal_smoothing.h"
#include "support/bench_process.h"
#include "support/evaluation.h"
#include "support/focal_scenes.h"
#include "support/rotation_scene.h"
#include "support/solve_bench.h"
#include "support/solve_scenes.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;
namespace kit = tirn::kit;

constexpr int kRepeats = 7;
// The resection sides last a millisecond or two: on a loaded machine seven of them still leave
// the medians' ratio swinging by a fifth, so they are run more often.
constexpr int kResectionRepeats = 21;

// Median milliseconds of `repeats` calls of `run`, each after `prepare` (not timed); the solvers'
// own lines are discarded.
double MedianMilliseconds(int repeats, const std::function<void()>& prepare,
                          const std::function<void()>& run) {
  std::FILE* discard = std::fopen("/dev/null", "w");
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    prepare();
    kit::ScopedStdoutRedirect quiet(discard);
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::fclose(discard);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Scene : kit::PointCloudModel {
  Scene(int points, int frames, double sweep_deg, double noise_px, double outliers, bool true_poses,
        bool true_points)
      : PointCloudModel(kit::OrbitPointCloud(points, frames, sweep_deg, noise_px, outliers),
                        {.true_poses = true_poses, .true_points = true_points}) {}
  // Rotation error in degrees and centre error over the scene size of a world-to-camera pose.
  void PoseErrors(int i, const Mat3& R, const Vec3& t, double* rotation_deg, double* centre_rel) const {
    const kit::Camera& c = truth.cameras[i];
    *rotation_deg = kit::RotationAngleDeg(R * c.R.transpose());
    *centre_rel = (-R.transpose() * t - c.Centre()).norm() / truth.scene_size;
  }
};

// The frame's observations and the true points of its tracks, as OpenCV takes them.
void OpenCvCorrespondences(Scene& scene, int frame, std::vector<cv::Point3d>* world,
                           std::vector<cv::Point2d>* image, cv::Mat* K) {
  const VideoFrame* f = scene.frame(frame);
  for (const FeaturePoint& feature : f->features) {
    world->emplace_back(feature.track->X, feature.track->Y, feature.track->Z);
    image->emplace_back(feature.x, feature.y);
  }
  const Eigen::Matrix3d k = f->GetIntrinsicMatrix();
  *K = (cv::Mat_<double>(3, 3) << k(0, 0), k(0, 1), k(0, 2), k(1, 0), k(1, 1), k(1, 2), 0, 0, 1);
}

Mat3 RotationFromRodrigues(const cv::Mat& rvec) {
  cv::Mat r;
  cv::Rodrigues(rvec, r);
  Mat3 R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R(i, j) = r.at<double>(i, j);
  return R;
}

// The CPU time of the calling thread, in milliseconds.
double ThreadCpuMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

double WallMilliseconds() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Median milliseconds by `clock` of each of several runs, the runs of all of them taken in turn
// (each after its own untimed preparation), so that other load on a shared machine falls on
// every side alike; the solvers' own lines are discarded. Thread CPU time suits runs on the calling
// thread alone; runs spread over several threads need wall time.
std::vector<double> MedianMillisecondsInTurn(
    int repeats, const std::vector<std::pair<std::function<void()>, std::function<void()>>>& sides,
    double (*clock)() = ThreadCpuMilliseconds) {
  std::FILE* discard = std::fopen("/dev/null", "w");
  std::vector<std::vector<double>> times(sides.size());
  for (int i = 0; i < repeats; ++i) {
    for (size_t k = 0; k < sides.size(); ++k) {
      sides[k].first();
      kit::ScopedStdoutRedirect quiet(discard);
      const double start = clock();
      sides[k].second();
      times[k].push_back(clock() - start);
    }
  }
  std::fclose(discard);
  std::vector<double> medians;
  for (std::vector<double>& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

// ResectFrame runs a fixed count of RANSAC iterations (one per point, at least 300) on samples of
// six. OpenCV's solvePnPRansac always stops adaptively (it refuses a confidence of 1), so the same
// stop rule is had by running its pieces for the same count: EPnP on a sample of six, the
// reprojection of every point and the inlier count, then solvePnPRefineLM over the best sample's
// inliers. ResectFrame fits its samples on the worker pool, so this loop does too: the samples are
// drawn first, then fitted and scored with cv::parallel_for_ on as many threads, and the first
// largest consensus wins. OpenCV's own solvePnPRansac, stopping adaptively at 99% confidence, is
// timed beside them for reference. Each side runs with the same thread count: first one thread (thread CPU time), then
// `threads` (wall time), all four in turn. The machine's load and the process's CPU seconds are
// printed beside.
void Resection(int points, int threads) {
  Scene scene(points, 3, 10.0, 1.0, 0.2, false, true);
  std::vector<cv::Point3d> world;
  std::vector<cv::Point2d> image;
  cv::Mat K, rvec, tvec;
  OpenCvCorrespondences(scene, 1, &world, &image, &K);
  std::vector<int> inliers;
  const int iterations = std::max(points, 300);
  auto opencv = [&](double confidence) {
    cv::solvePnPRansac(world, image, K, cv::noArray(), rvec, tvec, false, iterations, 3.0,
                       confidence, inliers, cv::SOLVEPNP_EPNP);
    std::vector<cv::Point3d> world_inliers;
    std::vector<cv::Point2d> image_inliers;
    for (int i : inliers) {
      world_inliers.push_back(world[i]);
      image_inliers.push_back(image[i]);
    }
    cv::solvePnPRefineLM(world_inliers, image_inliers, K, cv::noArray(), rvec, tvec);
  };
  std::mt19937 draw(1);
  auto opencv_fixed_count = [&] {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(world.size()) - 1);
    std::vector<int> samples(static_cast<size_t>(iterations) * 6);
    for (int& i : samples) i = pick(draw);
    // The inliers of one sample's pose, empty when EPnP fails.
    auto inliers_of = [&](int k, std::vector<cv::Point2d>& projected) {
      std::vector<cv::Point3d> sample_world;
      std::vector<cv::Point2d> sample_image;
      for (int j = 0; j < 6; ++j) {
        const auto i = static_cast<size_t>(samples[static_cast<size_t>(k) * 6 + j]);
        sample_world.push_back(world[i]);
        sample_image.push_back(image[i]);
      }
      std::vector<int> found;
      cv::Mat r, t;
      if (!cv::solvePnP(sample_world, sample_image, K, cv::noArray(), r, t, false,
                        cv::SOLVEPNP_EPNP)) {
        return found;
      }
      cv::projectPoints(world, r, t, K, cv::noArray(), projected);
      for (size_t i = 0; i < world.size(); ++i) {
        if (cv::norm(projected[i] - image[i]) < 3.0) found.push_back(static_cast<int>(i));
      }
      return found;
    };
    std::vector<size_t> counts(static_cast<size_t>(iterations));
    cv::parallel_for_(cv::Range(0, iterations), [&](const cv::Range& range) {
      std::vector<cv::Point2d> projected;
      for (int k = range.start; k < range.end; ++k)
        counts[static_cast<size_t>(k)] = inliers_of(k, projected).size();
    });
    int best_sample = 0;
    for (int k = 1; k < iterations; ++k)
      if (counts[static_cast<size_t>(k)] > counts[static_cast<size_t>(best_sample)]) best_sample = k;
    std::vector<cv::Point2d> projected;
    const std::vector<int> best = inliers_of(best_sample, projected);
    std::vector<cv::Point3d> world_inliers;
    std::vector<cv::Point2d> image_inliers;
    for (int i : best) {
      world_inliers.push_back(world[static_cast<size_t>(i)]);
      image_inliers.push_back(image[static_cast<size_t>(i)]);
    }
    cv::solvePnP(world_inliers, image_inliers, K, cv::noArray(), rvec, tvec, false,
                 cv::SOLVEPNP_EPNP);
    cv::solvePnPRefineLM(world_inliers, image_inliers, K, cv::noArray(), rvec, tvec);
    inliers = best;
  };
  const int opencv_threads = cv::getNumThreads();
  auto reset = [&] {
    scene.frame(1)->pose.setIdentity();
    for (MatchSet* track : scene.model->linker->all_tracks) track->status = 2;
  };
  constexpr double kConfidence = 0.99;
  const std::vector<std::pair<std::function<void()>, std::function<void()>>> sides = {
      {reset, [&] { ResectFrame(scene.model.get(), 1, 3.0); }},
      {[] {}, [&] { opencv(kConfidence); }},
      {[] {}, [&] { opencv_fixed_count(); }}};
  cv::setNumThreads(1);
  tirn::SetWorkerThreads(1);
  const std::vector<double> ms = MedianMillisecondsInTurn(kResectionRepeats, sides);
  cv::setNumThreads(threads);
  tirn::SetWorkerThreads(threads);
  const std::vector<double> wall_ms =
      MedianMillisecondsInTurn(kResectionRepeats, sides, WallMilliseconds);
  cv::setNumThreads(opencv_threads);
  tirn::SetWorkerThreads(0);
  const double cpu_seconds = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  // Accuracy of one of our runs, made again after the timings (every side wrote the frame).
  struct Accuracy {
    double rotation = 0.0, centre = 0.0;
    int planted = 0, caught = 0;
  };
  auto accuracy_of = [&](const std::function<void()>& run) {
    Accuracy a;
    reset();
    std::FILE* discard = std::fopen("/dev/null", "w");
    {
      kit::ScopedStdoutRedirect quiet(discard);
      run();
    }
    std::fclose(discard);
    scene.PoseErrors(1, scene.frame(1)->GetRotation(), scene.frame(1)->GetTranslation(), &a.rotation,
                     &a.centre);
    for (const MatchSet* track : scene.model->linker->all_tracks) {
      if (!scene.truth.track_outliers[track->index]) continue;
      ++a.planted;
      a.caught += track->status == 3;
    }
    return a;
  };
  const Accuracy fixed = accuracy_of(sides[0].second);
  double rotation = 0.0, centre = 0.0;
  std::printf("ResectFrame            %5d points, 1 px, 20%% outliers  %8.3f ms  %d threads %8.3f ms  rotation %.4f deg  centre %.5f  outliers caught %d/%d\n",
              points, ms[0], threads, wall_ms[0], fixed.rotation, fixed.centre, fixed.caught,
              fixed.planted);
  scene.PoseErrors(1, RotationFromRodrigues(rvec),
                   Vec3(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)), &rotation, &centre);
  std::printf("  OpenCV EPnP on samples of six, threshold 3 px, + solvePnPRefineLM over the inliers\n"
              "    same stop rule (%d iterations)   %8.3f ms  %d threads %8.3f ms  rotation %.4f deg  centre %.5f  inliers %zu\n"
              "    solvePnPRansac, adaptive stop at 99%% confidence  %8.3f ms  %d threads %8.3f ms\n"
              "  ratio TIRN / OpenCV at the same stop rule and thread count: %.2f on 1 thread (thread CPU time), "
              "%.2f on %d (wall time); medians of %d runs in turn; %s, process CPU %.1f s\n",
              iterations, ms[2], threads, wall_ms[2], rotation, centre, inliers.size(), ms[1], threads,
              wall_ms[1], ms[0] / ms[2], wall_ms[0] / wall_ms[2], threads, kResectionRepeats,
              tirn::bench::MachineConditions().c_str(), cpu_seconds);
}

void PoseFit(int points) {
  Scene scene(points, 3, 10.0, 1.0, 0.0, true, true);
  const Mat4 truth = scene.frame(1)->pose;
  Mat4 start = truth;
  start.topLeftCorner<3, 3>() = tirn::RotationFromEulerZYX(0.02, -0.03, 0.01) * start.topLeftCorner<3, 3>();
  start(0, 3) += 0.2;
  Mat4 pose;
  const double ms = MedianMilliseconds(kRepeats, [&] { pose = start; }, [&] {
    OptimizeFramePose(scene.model.get(), 1, pose, true, 5.0, 5);
  });
  double rotation = 0.0, centre = 0.0;
  scene.PoseErrors(1, GetPoseRotation(pose), GetPoseTranslation(pose), &rotation, &centre);
  std::printf("OptimizeFramePose      %5d points, 1 px, 5 iterations  %8.3f ms  rotation %.4f deg  centre %.5f\n",
              points, ms, rotation, centre);

  std::vector<cv::Point3d> world;
  std::vector<cv::Point2d> image;
  cv::Mat K, rvec, tvec;
  OpenCvCorrespondences(scene, 1, &world, &image, &K);
  cv::Mat r(3, 3, CV_64F);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.at<double>(i, j) = start(i, j);
  const double cv_ms = MedianMilliseconds(kRepeats, [&] {
    cv::Rodrigues(r, rvec);
    tvec = (cv::Mat_<double>(3, 1) << start(0, 3), start(1, 3), start(2, 3));
  }, [&] { cv::solvePnPRefineLM(world, image, K, cv::noArray(), rvec, tvec); });
  scene.PoseErrors(1, RotationFromRodrigues(rvec),
                   Vec3(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)), &rotation, &centre);
  std::printf("  OpenCV solvePnPRefineLM from the same start (20 iterations)\n"
              "                       %5d points                      %8.3f ms  rotation %.4f deg  centre %.5f\n",
              points, cv_ms, rotation, centre);
}

void NewPoints(int tracks) {
  Scene scene(tracks, 6, 20.0, 0.5, 0.0, true, false);
  const Mat4 a = scene.frame(0)->pose, b = scene.frame(5)->pose;
  const double ms = MedianMilliseconds(kRepeats, [&] {
    for (MatchSet* track : scene.model->linker->all_tracks) track->status = -1;
  }, [&] { TriangulateNewPoints(scene.model.get(), 0, 5, a, b); });
  double error = 0.0;
  for (const MatchSet* track : scene.model->linker->all_tracks) error += kit::PointErrorRelative(*track, scene.truth);
  std::printf("TriangulateNewPoints   %5d tracks, 0.5 px, 2 frames    %8.3f ms  mean point error %.5f of the scene\n",
              tracks, ms, error / tracks);

  std::vector<cv::Point2d> pa, pb;
  for (const FeaturePoint& f : scene.frame(0)->features) pa.emplace_back(f.normalized_x, f.normalized_y);
  for (const MatchSet* track : scene.model->linker->all_tracks) {
    const FeaturePoint& f = scene.frame(5)->features[track->GetFeatureIndex(5)];
    pb.emplace_back(f.normalized_x, f.normalized_y);
  }
  cv::Mat ca(3, 4, CV_64F), cb(3, 4, CV_64F), out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      ca.at<double>(i, j) = a(i, j);
      cb.at<double>(i, j) = b(i, j);
    }
  const double cv_ms = MedianMilliseconds(kRepeats, [] {}, [&] { cv::triangulatePoints(ca, cb, pa, pb, out); });
  error = 0.0;
  for (int i = 0; i < tracks; ++i) {
    const Vec3 p(out.at<double>(0, i) / out.at<double>(3, i), out.at<double>(1, i) / out.at<double>(3, i),
                 out.at<double>(2, i) / out.at<double>(3, i));
    const MatchSet* track = scene.model->linker->all_tracks[i];
    error += (p - scene.truth.points[scene.truth.track_points[track->index]]).norm() / scene.truth.scene_size;
  }
  std::printf("  OpenCV triangulatePoints (linear only, no refinement)\n"
              "                       %5d tracks                      %8.3f ms  mean point error %.5f of the scene\n",
              tracks, cv_ms, error / tracks);
}

// OpenCV's RANSAC homography (3 pixels) from the same rays to the same pixels, and the rotation
// nearest to K^-1 H by SVD.
Mat3 ReferenceRotation(const VideoFrame& frame) {
  std::vector<cv::Point2d> rays, pixels;
  for (const FeaturePoint& f : frame.features) {
    if (f.track == nullptr || !f.track->HasPoint()) continue;
    rays.emplace_back(f.track->X / f.track->Z, f.track->Y / f.track->Z);
    pixels.emplace_back(f.x, f.y);
  }
  const cv::Mat h = cv::findHomography(rays, pixels, cv::RANSAC, 3.0);
  if (h.empty()) return Mat3::Constant(NAN);
  Mat3 H;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) H(i, j) = h.at<double>(i, j);
  Mat3 M = frame.GetIntrinsicMatrix().inverse() * H;
  if (M.determinant() < 0.0) M = -M;
  Eigen::JacobiSVD<Mat3> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  return svd.matrixU() * svd.matrixV().transpose();
}

// SolveFrameRotation of one pan frame from the identity, with its rays limited to `limit`.
void FrameRotation(double outliers, size_t limit) {
  kit::RotationSceneOptions options;
  options.noise_px = 0.5;
  options.outlier_fraction = outliers;
  CameraMotion model;
  kit::RotationScene scene;
  std::string error;
  if (!kit::MakeRotationModel(options, &model, &scene, &error)) {
    std::printf("SolveFrameRotation: %s\n", error.c_str());
    return;
  }
  const int index = 6;
  VideoFrame& frame = *model.GetFrame(index);
  std::vector<MatchSet*> rays;
  for (const FeaturePoint& f : frame.features) {
    if (f.track == nullptr) continue;
    if (rays.size() < limit) rays.push_back(f.track);
    else f.track->status = -1;
  }
  const double ms = MedianMilliseconds(kRepeats, [&] {
    frame.SetRotation(Mat3::Identity());
    for (MatchSet* track : rays) track->status = 2;
  }, [&] { SolveFrameRotation(&model, index); });
  int planted = 0, caught = 0;
  for (const MatchSet* track : rays) {
    if (!scene.truth.track_outliers[track->index]) continue;
    ++planted;
    caught += track->status == 3;
  }
  const double rotation = kit::RotationErrorDeg(frame.GetRotation(), scene.rotations[index]);
  std::printf("SolveFrameRotation     %5zu rays, 0.5 px, %2.0f%% outliers  %8.3f ms  rotation %.5f deg  outliers caught %d/%d\n",
              rays.size(), 100.0 * outliers, ms, rotation, caught, planted);
  for (MatchSet* track : rays) track->status = 2;
  Mat3 reference;
  const double cv_ms = MedianMilliseconds(kRepeats, [] {}, [&] { reference = ReferenceRotation(frame); });
  std::printf("  OpenCV findHomography (RANSAC, 3 px), rotation nearest to K^-1 H by SVD\n"
              "                       %5zu rays                        %8.3f ms  rotation %.5f deg\n",
              rays.size(), cv_ms, kit::RotationErrorDeg(reference, scene.rotations[index]));
}

// ResectFrameWithFocal of frame 5 of an 8-frame orbit (20 degrees), its focal length 1.3 times
// the entry one and frame 4's pose as the guess, as a key frame joins a focal-variable
// reconstruction; ResectFrame of the same frame with the true focal length known as a reference.
void ResectionWithFocal(int points) {
  Scene scene(points, 8, 20.0, 0.5, 0.0, true, true);
  kit::ShareStoredIntrinsics(scene.truth, scene.model.get());
  VideoFrame* frame = scene.frame(5);
  const double true_scale = frame->focal_scale;
  const Mat4 guess = scene.frame(4)->pose;
  auto restart = [&](double scale) {
    frame->pose = guess;
    frame->focal_scale = scale;
    frame->UpdateNormalizedCoordinates();
    for (MatchSet* track : scene.model->linker->all_tracks) track->status = 2;
  };
  const double ms = MedianMilliseconds(kRepeats, [&] { restart(true_scale / 1.3); }, [&] {
    ResectFrameWithFocal(scene.model.get(), 5, guess, 3.0);
  });
  double rotation = 0.0, centre = 0.0;
  scene.PoseErrors(5, frame->GetRotation(), frame->GetTranslation(), &rotation, &centre);
  std::printf("ResectFrameWithFocal   %5d points, 0.5 px, focal x1.3  %8.3f ms  rotation %.4f deg  centre %.5f  focal %.4f%%\n",
              points, ms, rotation, centre, 100.0 * std::fabs(frame->focal_scale / true_scale - 1.0));
  const double known_ms = MedianMilliseconds(kRepeats, [&] { restart(true_scale); }, [&] {
    ResectFrame(scene.model.get(), 5, 3.0);
  });
  scene.PoseErrors(5, frame->GetRotation(), frame->GetTranslation(), &rotation, &centre);
  std::printf("  ResectFrame of the same frame with its true focal length known\n"
              "                       %5d points                      %8.3f ms  rotation %.4f deg  centre %.5f\n",
              points, known_ms, rotation, centre);
}

// The smoothing pass over a zoom of `frames` frames (150 points each, 0.5 px, the focal length
// swinging by 30% once every 40 frames), each frame's focal length 3% off and its pose refitted.
void SmoothingPass(int frames) {
  kit::PointCloudSetup setup = kit::OrbitPointCloud(150, frames, 20.0, 0.5);
  setup.path.zoom = kit::ZoomKind::kSine;
  setup.path.zoom_amount = 0.3;
  setup.path.zoom_cycles = frames / 40.0;
  kit::PointCloudModel scene(setup, {.true_poses = true, .true_points = true});
  CameraMotion& model = *scene.model;
  kit::ShareStoredIntrinsics(scene.truth, &model);
  std::FILE* discard = std::fopen("/dev/null", "w");
  {
    kit::ScopedStdoutRedirect quiet(discard);
    kit::JitterFocalLengthsAndRefitPoses(0.03, 1, &model);
  }
  const double jitter_before = kit::SecondDifferenceRms(kit::FocalLengthsPx(model));
  const double rmse_before = kit::SequenceReprojectionRmse(model);

  // The pass's own problem and solve (median of three), timed per factorised step: the loop's
  // iterations and the final undamped step; then the whole pass once.
  const tirn::FocalSmoothingProblem problem = tirn::BuildFocalSmoothingProblem(model, 0, frames - 1);
  ZSparseOptimizerLM optimizer;
  optimizer.max_iterations = 20;
  tirn::VecX x;
  const double solve_ms = MedianMilliseconds(3, [&] { x = problem.x; }, [&] {
    double cost = 0.0;
    optimizer.Solve(problem.TermList(), x, &cost);
  });
  const int iterations = optimizer.last_run().iterations;
  const auto start = std::chrono::steady_clock::now();
  {
    kit::ScopedStdoutRedirect quiet(discard);
    SmoothFramePosesFocalVariable(&model, 0, frames - 1);
  }
  const double pass_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(discard);
  std::printf("SmoothFramePosesFocalVariable %5d frames, %6zu terms  %2d iterations + final step  %8.3f ms per step  "
              "pass %.3f s  focal second differences %.2f -> %.2f px  reprojection %.3f -> %.3f px\n",
              frames, problem.terms.size(), iterations, solve_ms / (iterations + 1), pass_s, jitter_before,
              kit::SecondDifferenceRms(kit::FocalLengthsPx(model)), rmse_before,
              kit::SequenceReprojectionRmse(model));
}

}  // namespace

int main() {
  std::printf("Single-frame solver steps on kit point clouds (orbit frames 10 deg apart; median of %d runs).\n"
              "Errors against the ground truth: rotation in degrees, centre and points over the scene size.\n\n",
              kRepeats);
  // Resection on one thread and on three, each side alike.
  Resection(300, 3);
  Resection(1000, 3);
  PoseFit(300);
  PoseFit(1000);
  NewPoints(1000);
  std::printf("\nRotating camera: pan preset, 12 frames, true rays (frame 0's normalised image points);\n"
              "frame 6 solved from the identity rotation.\n");
  for (double outliers : {0.0, 0.2}) {
    for (size_t limit : {50u, 150u, 100000u}) FrameRotation(outliers, limit);
  }
  std::printf("\nUnknown focal length: point-cloud orbit, 8 frames over 20 deg, frame 5 resected.\n");
  ResectionWithFocal(200);
  ResectionWithFocal(1000);
  std::printf("\nFocal smoothing pass (20 iterations at most, 3%% focal jitter, poses refitted per frame).\n");
  for (int frames : {100, 500, 2000}) SmoothingPass(frames);
  return 0;
}
