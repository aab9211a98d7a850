// Tests of the stabilisation manager: the motion fits between frames, their chaining and
// smoothing into warps, the stabilised picture sequences and the smoothness measure.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "advanced/video_stabilization_manager.h"
#include "base/math_types.h"
#include "image/image_helpers.h"
#include "image/picture.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/capture_output.h"
#include "support/scene_model.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::test::CaptureStdout;

// Drives one shared, const stabilisation manager over small models whose frame motions are known,
// and compares what it leaves in those models with values computed here. An estimate fills each
// frame's relative_transform and then smooths the chained transforms into warp_homography; the
// output and smoothness calls read those warps. Results therefore live in the model and not in the
// manager, so each test or loop pass builds a model of its own. The chain and filter tests come
// first because WindowMean, which later tests use as their reference, is built on the chain.
const SysManger::CVideoStabilizationManger kManager;

// Turns by angle about the origin and scales, then shifts, so tx and ty are in target pixels and
// are not scaled themselves.
Mat3 Similarity(double angle, double scale, double tx, double ty) {
  Mat3 m;
  m << scale * std::cos(angle), -scale * std::sin(angle), tx,  //
      scale * std::sin(angle), scale * std::cos(angle), ty,    //
      0, 0, 1;
  return m;
}

Mat3 Translation(double tx, double ty) { return Similarity(0.0, 1.0, tx, ty); }

// The divide by the third coordinate makes the result independent of the matrix's overall scale,
// so a fitted homography needs no 1 in its corner.
tirn::Vec2 Apply(const Mat3& m, const tirn::Vec2& p) {
  const Vec3 q = m * Vec3(p.x(), p.y(), 1.0);
  return q.head<2>() / q.z();
}

// The cast is unchecked: it relies on the model having created its frames as CameraFrame, the type
// that carries the warp and depth fields.
CameraFrame* StabFrame(const CameraMotion& model, int i) {
  return static_cast<CameraFrame*>(model.GetFrame(i));
}

// Entry i carries pixels of frame i - 1 onto frame i. Entry 0 has no frame before it and takes no
// part in a chain between frames.
std::unique_ptr<CameraMotion> ModelWithRelativeTransforms(const std::vector<Mat3>& relative) {
  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(static_cast<int32_t>(relative.size()));
  for (size_t i = 0; i < relative.size(); ++i) {
    model->GetFrame(static_cast<int32_t>(i))->relative_transform = relative[i];
  }
  return model;
}

TEST(StabilizationChain, CarriesPixelsOfOneFrameOntoAnother) {
  // Frame 1 moves, frame 2 turns about the origin: the order of composition matters.
  const Mat3 r1 = Translation(40.0, -10.0);
  // With r1 first, (100, 50) goes to (140, 40) and then to about (145.2, 73.7). Composed the other
  // way round it would land near (139.9, 65.8), far outside the 1e-9 tolerance.
  const Mat3 r2 = Similarity(0.2, 1.1, 3.0, 0.0);
  const Mat3 r3 = Similarity(-0.05, 0.97, -8.0, 5.0);
  auto model = ModelWithRelativeTransforms({Mat3::Identity(), r1, r2, r3});
  const tirn::Vec2 p0(100.0, 50.0);
  const tirn::Vec2 p1 = Apply(r1, p0), p2 = Apply(r2, p1), p3 = Apply(r3, p2);
  EXPECT_LT((Apply(kManager.GetChainTransform(*model, 0, 2), p0) - p2).norm(), 1e-9);
  EXPECT_LT((Apply(kManager.GetChainTransform(*model, 1, 3), p1) - p3).norm(), 1e-9);
  // A chain that runs backwards has to be the inverse of the forward one.
  EXPECT_LT((Apply(kManager.GetChainTransform(*model, 3, 0), p3) - p0).norm(), 1e-9);
  // An empty chain is compared exactly, since no product or inverse should have added rounding.
  EXPECT_EQ(kManager.GetChainTransform(*model, 2, 2), Mat3::Identity());
}

// The warp of frame j written out as a weighted mean of chained transforms over its window.
Mat3 WindowMean(const CameraMotion& model, int j, int range) {
  // The half width is cut to the distance to the nearer end, which keeps the window symmetric.
  // With 12 frames and range 3, frame 1 averages frames 0 to 2 and frame 5 averages frames 2 to 8.
  const int n = model.GetFrameCount();
  const int m = std::min({j, n - 1 - j, range});
  // The last frame and a range of 0 also give m = 0. Returning here keeps a zero range out of the
  // weight below, where it would divide 0 by 0.
  if (j == 0 || m <= 0) return Mat3::Identity();
  Mat3 sum = Mat3::Zero();
  double weights = 0.0;
  for (int k = j - m; k <= j + m; ++k) {
    // The range serves as the Gaussian's deviation too, so the outermost frame of a full window
    // still weighs exp(-0.5), about 0.61.
    const double w = std::exp(-double(k - j) * (k - j) / (2.0 * range * range));
    // Each term maps frame k onto frame j, so the terms share a target and can be averaged entry
    // by entry.
    sum += w * kManager.GetChainTransform(model, k, j);
    weights += w;
  }
  return sum / weights;
}

TEST(StabilizationFilter, WarpsAreGaussianMeansOverWindowsThatShrinkAtTheEnds) {
  std::vector<Mat3> relative = {Mat3::Identity()};
  for (int i = 1; i < 12; ++i) {
    // Turns stay within 0.02 rad and scales between 1 and 1.004, but turn, scale and shift vary
    // together, so a chain composed in the wrong order gives another mean.
    relative.push_back(Similarity(0.01 * ((i * 7) % 5 - 2), 1.0 + 0.002 * (i % 3), 3.0 * (i % 4), -2.0 * (i % 3)));
  }
  struct Case {
    int frames;
    int range;
  };
  // The cases cover windows cut by the ends alone, full windows in the middle, no smoothing, two
  // frames that are both ends, and a single frame.
  for (const Case c : {Case{5, 10}, Case{12, 3}, Case{12, 0}, Case{2, 10}, Case{1, 10}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, range " << c.range);
    auto model = ModelWithRelativeTransforms({relative.begin(), relative.begin() + c.frames});
    // Starting from a warp that is never a right answer shows that the filter writes every frame,
    // the ends included, and does not rely on an identity already there.
    for (int i = 0; i < c.frames; ++i) StabFrame(*model, i)->warp_homography = 2.0 * Mat3::Identity();
    ASSERT_TRUE(kManager.FilterMotion(*model, c.range));
    for (int j = 0; j < c.frames; ++j) {
      EXPECT_LT((StabFrame(*model, j)->warp_homography - WindowMean(*model, j, c.range)).norm(), 1e-12)
          << "frame " << j;
    }
    EXPECT_EQ(StabFrame(*model, 0)->warp_homography, Mat3::Identity());
    EXPECT_EQ(StabFrame(*model, c.frames - 1)->warp_homography, Mat3::Identity());
  }
}

// For pure shifts the chain from k to j moves by c_j - c_k, so the mean warp moves by c_j minus
// the weighted mean of c. Undoing that warp puts frame j at the mean position.
TEST(StabilizationFilter, TranslationsAreMovedToTheirWeightedMeanPosition) {
  const double v[] = {0.0, 4.0, -3.0, 6.0, 1.0, -5.0, 2.0};
  std::vector<Mat3> relative;
  std::vector<double> c;  // c_k = v_1 + ... + v_k
  for (int i = 0; i < 7; ++i) {
    relative.push_back(Translation(v[i], -0.5 * v[i]));
    c.push_back((c.empty() ? 0.0 : c.back()) + v[i]);
  }
  auto model = ModelWithRelativeTransforms(relative);
  ASSERT_TRUE(kManager.FilterMotion(*model, 2));
  // Frame 3 of 7 is the middle one, so range 2 gets its full window, frames 1 to 5. There c is 4,
  // 1, 7, 8, 3, the weighted mean is about 4.82 and the warp shifts x by about 2.18.
  const int j = 3;
  double mean = 0.0, weights = 0.0;
  for (int k = 1; k <= 5; ++k) {
    // The 8 is 2 * range * range for the range of 2 passed above.
    const double w = std::exp(-double(k - j) * (k - j) / 8.0);
    mean += w * c[k];
    weights += w;
  }
  mean /= weights;
  const Mat3 warp = StabFrame(*model, j)->warp_homography;
  EXPECT_NEAR(warp(0, 2), c[j] - mean, 1e-12);
  EXPECT_NEAR(warp(1, 2), -0.5 * (c[j] - mean), 1e-12);
  EXPECT_LT((warp.block<2, 2>(0, 0) - Eigen::Matrix2d::Identity()).norm(), 1e-12);
}

TEST(StabilizationFilter, ANegativeRangeIsRefusedAndChangesNothing) {
  auto model = ModelWithRelativeTransforms(std::vector<Mat3>(4, Translation(2.0, 1.0)));
  // A marker no smoothing of these motions would give; finding it afterwards shows the refusal
  // came before any write to this frame.
  StabFrame(*model, 2)->warp_homography = Translation(7.0, 7.0);
  // Starts as true so that the false checked below must come from the call.
  bool filtered = true;
  const std::string printed = CaptureStdout([&] { filtered = kManager.FilterMotion(*model, -3); });
  EXPECT_FALSE(filtered);
  EXPECT_NE(printed.find("-3"), std::string::npos) << printed;
  EXPECT_EQ(StabFrame(*model, 2)->warp_homography, Translation(7.0, 7.0));
}

// Tracks on a grid in frame 0, carried through the frames by known transforms. With a split
// frame s, one grid is seen before s and another from s on, and only two tracks are seen in both
// frames s - 1 and s.
struct MovingGrid {
  // Running products of the relative transforms. This reading needs relative[0] to be the
  // identity, because it is multiplied in as well.
  std::vector<Mat3> to_frame;  // frame 0 pixels to frame f pixels
  std::unique_ptr<CameraMotion> model = std::make_unique<CameraMotion>();

  explicit MovingGrid(const std::vector<Mat3>& relative, int split = -1) {
    Mat3 m = Mat3::Identity();
    // The newer transform goes on the left because it acts last.
    for (const Mat3& r : relative) to_frame.push_back(m = r * m);
    const int grid = 36;
    // 74 tracks: 0 to 35 form the first grid, 36 to 71 the second, and 72 and 73 are the bridging
    // pair. Without a split every track is seen in every frame.
    tirn::kit::PopulateModelFromPositions(
        static_cast<int>(relative.size()), 2 * grid + 2,
        [&](int track, int frame) -> std::optional<Eigen::Vector2d> {
          const int group = track / grid;  // 0, 1: grids; 2: the two bridging tracks
          if (split >= 0) {
            // With split 2 the first grid is in frames 0 and 1, the second from frame 2 on, and
            // the bridge in 1 and 2. Pairs 0-1 and 2-3 then share 36 tracks, but pair 1-2 shares
            // two.
            const bool seen = group == 0   ? frame < split
                              : group == 1 ? frame >= split
                                           : frame == split - 1 || frame == split;
            if (!seen) return std::nullopt;
          }
          // The second grid sits 7 px to the right of the first so that no two points coincide.
          // Track 43, for example, has k = 7 and starts at (207, 108).
          const int k = track % grid;
          const tirn::Vec2 p0 = group == 2 ? tirn::Vec2(300.0 + 40.0 * k, 170.0)
                                           : tirn::Vec2(120.0 + 80.0 * (k % 6) + 7.0 * group,
                                                        60.0 + 48.0 * (k / 6));
          // Positions carry no noise, which is what lets the fits be held to 1e-6.
          return Apply(to_frame[frame], p0);
        },
        model.get());
  }
};

TEST(StabilizationEstimate, RecoversTheMotionBetweenFramesWithBothModels) {
  const std::vector<Mat3> relative = {Mat3::Identity(), Similarity(0.02, 1.01, 5.0, -3.0),
                                      Similarity(-0.03, 0.99, -4.0, 6.0), Translation(2.0, 2.0)};
  for (const bool homography : {true, false}) {
    SCOPED_TRACE(homography ? "homography" : "affine");
    // Built anew for each motion model, because an estimate overwrites the transforms and warps of
    // the model it is given.
    MovingGrid grid(relative);
    int still = -1;
    const std::string printed = CaptureStdout([&] {
      still = homography ? kManager.EstimateHomographyMotion(*grid.model)
                         : kManager.EstimateAffineMotion(*grid.model);
    });
    // The return value counts the frame pairs taken as still; here every pair has enough tracks.
    EXPECT_EQ(still, 0);
    const std::string kind = homography ? "Homography" : "Affine";
    EXPECT_NE(printed.find("Estimate " + kind + " of frame 0-1\n"), std::string::npos);
    EXPECT_NE(printed.find("Estimate " + kind + " of frame 2-3\n"), std::string::npos);
    for (int i = 1; i < 4; ++i) {
      const Mat3 fitted = grid.model->GetFrame(i)->relative_transform;
      // A homography is defined up to scale, so it is brought to a corner of 1 before the entries
      // are compared.
      EXPECT_LT((fitted / fitted(2, 2) - relative[i]).norm(), 1e-6) << "frame " << i;
    }
    // Ends with the smoothing of range 10: frames 1 and 2 have windows, the ends keep identity.
    EXPECT_LT((StabFrame(*grid.model, 1)->warp_homography - WindowMean(*grid.model, 1, 10)).norm(), 1e-12);
    EXPECT_EQ(StabFrame(*grid.model, 3)->warp_homography, Mat3::Identity());
  }
}

TEST(StabilizationEstimate, AFramePairWithTooFewFeaturePairsIsTakenAsStillAndTheRunGoesOn) {
  const std::vector<Mat3> relative = {Mat3::Identity(), Translation(5.0, 0.0), Translation(0.0, 7.0),
                                      Translation(-3.0, 1.0)};
  for (const bool homography : {true, false}) {
    SCOPED_TRACE(homography ? "homography" : "affine");
    MovingGrid grid(relative, 2);  // frames 1 and 2 share two tracks
    // A stale value that the run must replace. If the pair were merely skipped, this shift would
    // remain and enter every chain across frame 2.
    grid.model->GetFrame(2)->relative_transform = Translation(99.0, 99.0);
    int still = -1;
    const std::string printed = CaptureStdout([&] {
      still = homography ? kManager.EstimateHomographyMotion(*grid.model)
                         : kManager.EstimateAffineMotion(*grid.model);
    });
    // Two point pairs are too few for either model: an affine fit needs three and a homography
    // four.
    EXPECT_EQ(still, 1);
    EXPECT_NE(printed.find("Frames 1-2: 2 feature pairs give no motion"), std::string::npos) << printed;
    EXPECT_EQ(grid.model->GetFrame(2)->relative_transform, Mat3::Identity());
    // Frames 2 and 3 share the whole second grid, so the failed pair before them must not affect
    // this fit.
    const Mat3 last = grid.model->GetFrame(3)->relative_transform;
    EXPECT_LT((last / last(2, 2) - relative[3]).norm(), 1e-6) << "the later pair is still fitted";
  }
}

// Frame-by-frame shake of a hand-held camera: white noise of unit spread smoothed over a few
// frames, fixed by the seed.
std::vector<double> HandShake(int frames, uint32_t seed) {
  std::mt19937 random(seed);
  // Four extra samples because the filter below reads up to raw[i + 4].
  std::vector<double> raw(frames + 4), shake(frames);
  // A uniform value one unit wide has variance 1/12, so the factor sqrt(12) gives unit spread.
  // Scaling the generator's raw output keeps the sequence the same across standard libraries,
  // which their own distributions do not promise.
  for (double& v : raw) v = (random() / double(random.max()) - 0.5) * std::sqrt(12.0);
  for (int i = 0; i < frames; ++i) {
    // The squared filter weights add up to 0.0625 + 0.25 + 0.0625 = 0.375; dividing by its root
    // restores unit spread, so the caller's factor is the shake in pixels.
    shake[i] = (0.25 * raw[i] + 0.5 * raw[i + 2] + 0.25 * raw[i + 4]) / std::sqrt(0.375);
  }
  return shake;
}

// RMS of the frame-to-frame motion of points, high-passed (minus its Gaussian mean over the frames,
// deviation 4): what a viewer sees as jitter. positions[f][p] is point p in frame f.
double Jitter(const std::vector<std::vector<tirn::Vec2>>& positions) {
  // n counts steps between frames, one fewer than the frames. At least two frames and one point
  // are needed, or the final mean would divide by zero.
  const int n = static_cast<int>(positions.size()) - 1;
  double sum = 0.0;
  int count = 0;
  for (size_t p = 0; p < positions[0].size(); ++p) {
    auto motion = [&](int i) { return positions[i + 1][p] - positions[i][p]; };
    for (int i = 0; i < n; ++i) {
      tirn::Vec2 mean(0.0, 0.0);
      double weights = 0.0;
      // Twelve steps are three deviations. Unlike the manager's window, this one is clipped on one
      // side near the ends, and dividing by the weights used makes up for it.
      for (int k = std::max(0, i - 12); k <= std::min(n - 1, i + 12); ++k) {
        const double w = std::exp(-(k - i) * (k - i) / 32.0);
        mean += w * motion(k);
        weights += w;
      }
      // A steady pan equals its own mean and adds nothing, so what is summed is the uneven part of
      // the motion.
      sum += (motion(i) - mean / weights).squaredNorm();
      ++count;
    }
  }
  return std::sqrt(sum / count);
}

// A shaky pan over a scene whose main layer carries three quarters of the tracks; the rest lie at
// another depth, their parallax shaking by up to a few pixels against the main layer (within the
// fit's 6 px), and every position has a tenth of a pixel of tracking noise.
TEST(StabilizationEstimate, TheAffineRouteFollowsTheSceneMainLayerAndRemovesItsShake) {
  struct Case {
    int frames;
    double shake_px, turn_rad, parallax_px;
  };
  for (const Case c : {Case{30, 4.0, 0.0, 1.5}, Case{30, 2.0, 0.006, 1.5}, Case{60, 3.0, 0.004, 2.0}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, shake " << c.shake_px << " px and "
                                    << c.turn_rad << " rad, parallax " << c.parallax_px << " px");
    // Separate seeds keep the two shifts, the turn and the parallax independent of one another.
    const std::vector<double> sx = HandShake(c.frames, 1), sy = HandShake(c.frames, 2),
                              turn = HandShake(c.frames, 3), px = HandShake(c.frames, 4),
                              py = HandShake(c.frames, 5);
    // Where the main layer's frame-0 pixels are in frame j.
    std::vector<Mat3> to_frame, relative;
    for (int j = 0; j < c.frames; ++j) {
      // Shifting the centre to the origin and back makes the picture turn about (320, 180). A turn
      // about the corner would add a large shift of its own.
      const Mat3 turned = Translation(320.0, 180.0) * Similarity(c.turn_rad * turn[j], 1.0, 0, 0) *
                          Translation(-320.0, -180.0);
      to_frame.push_back(Translation(2.5 * j + c.shake_px * sx[j], -0.8 * j + c.shake_px * sy[j]) * turned);
      // Goes back from frame j - 1 to the common layout and on to frame j. The layout cancels out,
      // so shake that frame 0 itself carries does no harm.
      relative.push_back(j == 0 ? Mat3::Identity() : Mat3(to_frame[j] * tirn::Inverse3(to_frame[j - 1])));
    }
    std::mt19937 noise(7);
    // Uniform between -0.1 and 0.1 px, with a fixed seed so that every run sees the same noise.
    auto jiggle = [&noise] { return (noise() / double(noise.max()) - 0.5) * 0.2; };
    const int main_tracks = 60, far_tracks = 20;
    CameraMotion model;
    tirn::kit::PopulateModelFromPositions(
        c.frames, main_tracks + far_tracks,
        [&](int track, int frame) -> std::optional<Eigen::Vector2d> {
          // 101 and 97 are primes above the track count, so the 80 tracks get distinct, scattered
          // places without a random draw. Track 3 starts at x = 80 + 480 * 10 / 100 = 128.
          const tirn::Vec2 p0(80.0 + 480.0 * ((track * 37) % 101) / 100.0,
                              40.0 + 280.0 * ((track * 53) % 97) / 96.0);
          tirn::Vec2 p = Apply(to_frame[frame], p0) + tirn::Vec2(jiggle(), jiggle());
          // The far tracks share one offset per frame and so agree among themselves. A fit over
          // all tracks alike would be drawn towards them.
          if (track >= main_tracks) p += c.parallax_px * tirn::Vec2(px[frame], py[frame]);
          return p;
        },
        &model);
    CaptureStdout([&] { kManager.EstimateAffineMotion(model); });
    // The exact motion of the main layer, smoothed the same way: the best the route can do.
    auto exact = ModelWithRelativeTransforms(relative);
    // Smoothed with the estimate's own range, so that the two results differ through the fitted
    // motions and not through the filter.
    ASSERT_TRUE(kManager.FilterMotion(*exact, SysManger::CVideoStabilizationManger::kEstimationFilterRange));
    const tirn::Vec2 probes[] = {{200, 100}, {440, 100}, {320, 180}, {200, 260}, {440, 260}};
    std::vector<std::vector<tirn::Vec2>> input(c.frames), output(c.frames), best(c.frames);
    double worst_px = 0.0;
    for (int j = 0; j < c.frames; ++j) {
      // A warp carries stabilised positions to where they appear in the frame, so its inverse
      // gives where a viewer sees them after stabilisation.
      const Mat3 unwarp = tirn::Inverse3(StabFrame(model, j)->warp_homography);
      const Mat3 best_unwarp = tirn::Inverse3(StabFrame(*exact, j)->warp_homography);
      for (const tirn::Vec2& p : probes) {
        input[j].push_back(Apply(to_frame[j], p));
        output[j].push_back(Apply(unwarp * to_frame[j], p));
        best[j].push_back(Apply(best_unwarp * to_frame[j], p));
        if (j > 0) {
          const tirn::Vec2 q = Apply(to_frame[j - 1], p);
          // The error is measured in pixels at points of frame j - 1, where turn and scale errors
          // show up as well as shifts.
          worst_px = std::max(worst_px, (Apply(model.GetFrame(j)->relative_transform, q) -
                                         Apply(relative[j], q)).norm());
        }
      }
    }
    EXPECT_LT(worst_px, 0.2) << "the frame-pair motion is pulled away from the main layer's";
    const double shaky = Jitter(input), left = Jitter(output), least = Jitter(best);
    // Makes sure there is shake to remove; with a steady input the bound below would prove
    // nothing.
    EXPECT_GT(shaky, c.shake_px);
    // The bound is relative to the exact motion's result because smoothing over a finite window
    // leaves some shake even with perfect fits.
    EXPECT_LT(left, least + 0.05) << "input " << shaky << " px, exact motion leaves " << least << " px";
  }
}

// Pictures of a pattern on disk as the frames' pictures.
struct PictureSequence {
  tirn::test::ScratchDir folder{"tirn-stab"};
  std::unique_ptr<CameraMotion> model = std::make_unique<CameraMotion>();
  // Copies in memory let a test compute the expected warp after the file on disk has been removed
  // or without loading it.
  std::vector<tirn::Picture> pictures;

  explicit PictureSequence(int frames) {
    model->CreateFrames(frames);
    for (int i = 0; i < frames; ++i) {
      // Each picture is one pixel wider than the one before, so a frame written under another's
      // number shows up by its size.
      tirn::Picture p = tirn::testing::PatternPicture(24 + i, 16);
      const std::string name = folder.File("src" + std::to_string(i) + ".png");
      EXPECT_TRUE(p.Save(name));
      model->GetFrame(i)->image_file_name = name;
      pictures.push_back(p);
    }
  }
};

TEST(StabilizationOutput, WritesOneReadablePictureNumberedFromTheChosenName) {
  PictureSequence seq(4);
  // One frame is moved while the others keep the warp they were created with, so mixed-up warps
  // would be noticed too.
  StabFrame(*seq.model, 2)->warp_homography = Translation(1.0, 0.0);
  tirn::PictureSequenceReport report;
  const std::string printed = CaptureStdout(
      [&] { report = kManager.OutputWarpedFrames(*seq.model, seq.folder.File("out0007.png")); });
  EXPECT_TRUE(report.Succeeded()) << report.Summary();
  EXPECT_EQ(report.frames_written, 4);
  EXPECT_EQ(printed, "frame: 0\nframe: 1\nframe: 2\nframe: 3\n");
  for (int i = 0; i < 4; ++i) {
    tirn::Picture written;
    char name[32];
    // The digits of the chosen name give both the first number and its width: 0007 runs on to 0010
    // for the fourth frame.
    std::snprintf(name, sizeof name, "out%04d.png", 7 + i);
    ASSERT_TRUE(written.Load(seq.folder.File(name))) << name;
    tirn::Picture expected;
    WarpImageByHomography(seq.pictures[i], expected, StabFrame(*seq.model, i)->warp_homography);
    // PNG loses nothing, so the written picture must match the warp computed in memory exactly.
    EXPECT_EQ(tirn::testing::MaxChannelDifference(written, expected), 0) << i;
  }
  EXPECT_FALSE(std::filesystem::exists(seq.folder.File("out0011.png")));
}

TEST(StabilizationOutput, FramesThatCannotBeReadOrWrittenAreCountedAndNamed) {
  PictureSequence seq(4);
  // Removed after the model took the name, so the frame still points to a picture that can no
  // longer be read.
  std::filesystem::remove(seq.model->GetFrame(1)->image_file_name);
  tirn::PictureSequenceReport report;
  std::string printed = CaptureStdout(
      [&] { report = kManager.OutputWarpedFrames(*seq.model, seq.folder.File("out10.jpg")); });
  EXPECT_EQ(report.frames_written, 3);
  EXPECT_EQ(report.failures, 1);
  EXPECT_NE(report.Summary().find("src1.png"), std::string::npos) << report.Summary();
  EXPECT_NE(printed.find("Frame 1 not written"), std::string::npos);
  for (const char* kept : {"out10.jpg", "out12.jpg", "out13.jpg"}) {
    tirn::Picture p;
    EXPECT_TRUE(p.Load(seq.folder.File(kept))) << kept;
  }
  // The failed frame's number is left as a gap and not reused, so frames 2 and 3 still become
  // out12 and out13.
  EXPECT_FALSE(std::filesystem::exists(seq.folder.File("out11.jpg")));

  // The folder is never created, so each of the four frames fails, and the first failure names the
  // output path rather than a source picture.
  const std::string nowhere = seq.folder.File("missing/out0.png");
  CaptureStdout([&] { report = kManager.OutputWarpedFrames(*seq.model, nowhere); });
  EXPECT_EQ(report.frames_written, 0);
  EXPECT_EQ(report.failures, 4);
  EXPECT_NE(report.first_failure.find("missing/out0.png"), std::string::npos) << report.first_failure;
}

TEST(StabilizationOutput, AConstantDepthFrameWithoutPointsIsReported) {
  PictureSequence seq(2);
  StabFrame(*seq.model, 0)->constant_depth = 4.0;
  StabFrame(*seq.model, 0)->reference_focal = 1.0;
  // The zero depth marks a frame without points. Frame 0, with depth and focal length set, must
  // still be written.
  StabFrame(*seq.model, 1)->constant_depth = 0.0;
  tirn::PictureSequenceReport report;
  CaptureStdout([&] {
    report = kManager.OutputConstantDepthFrames(*seq.model, seq.folder.File("depth0.png"));
  });
  EXPECT_EQ(report.frames_written, 1);
  EXPECT_NE(report.first_failure.find("frame 1"), std::string::npos) << report.first_failure;
}

TEST(StabilizationSmoothness, MeasuresSecondDifferencesOfStabilisedTrackPositions) {
  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(4);
  // Adds a track seen from frame 0 on, one x per frame at a constant y, so xs may hold at most the
  // model's four frames.
  auto add_track = [&](std::vector<double> xs, int status) {
    auto* track = new SIFTMatchSet(model.get());
    track->status = status;
    for (int f = 0; f < static_cast<int>(xs.size()); ++f) {
      VideoFrame* frame = model->GetFrame(f);
      frame->AddFeature(FeaturePoint(xs[f], 10.0));
      frame->features.back().track = track;
      // Feature and track are linked both ways. The index is that of the feature just appended, so
      // the second track gets index 1 in each frame.
      track->AddFeatureObservation(*frame, static_cast<int32_t>(frame->features.size()) - 1);
    }
    model->linker->all_tracks.push_back(track);
    // Both tracks go into both lists, so status is what sets the measured one apart from the
    // other.
    model->linker->selected_tracks.push_back(track);
  };
  std::optional<double> measured;
  std::string printed = CaptureStdout([&] { measured = kManager.EvaluateSmoothness(*model); });
  // With no tracks the result is empty rather than 0, which would read as perfectly smooth.
  EXPECT_FALSE(measured.has_value());
  EXPECT_NE(printed.find("nothing to measure"), std::string::npos) << printed;

  add_track({0.0, 1.0, 4.0, 9.0}, 1);      // second differences 2 and 2
  // Its second differences would be 130 and -160, so counting this track by mistake could not go
  // unnoticed.
  add_track({50.0, 0.0, 80.0, 0.0}, -1);   // no 3D point: not measured
  printed = CaptureStdout([&] { measured = kManager.EvaluateSmoothness(*model); });
  ASSERT_TRUE(measured.has_value());
  EXPECT_NEAR(*measured, 2.0, 1e-6);
  EXPECT_EQ(printed, "smoothness:2.000000\n");

  // Warps that show frame f moved by f^2: the stabilised track moves steadily.
  for (int f = 0; f < 4; ++f) StabFrame(*model, f)->warp_homography = Translation(f * f, 0.0);
  // Undoing the warps turns x = 0, 1, 4, 9 into 0, 0, 0, 0. Applying them forwards would give 0,
  // 2, 8, 18 with second differences of 4, so this also fixes the direction of the warp.
  CaptureStdout([&] { measured = kManager.EvaluateSmoothness(*model); });
  EXPECT_NEAR(*measured, 0.0, 1e-6);
}

}  // namespace
