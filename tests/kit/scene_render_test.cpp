// The rendered pictures agree with the ground-truth file, repeat byte for byte and show the
// requested degradations.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <Eigen/SVD>

#include "support/ground_truth_file.h"
#include "support/scene_kit.h"
#include "support/scene_raycast.h"
#include "support/scene_tracks.h"
#include "support/temp_folder.h"

namespace tirn::kit {
namespace {

// Renders synthetic scenes and checks the pictures at pixel level. MeasureSpot uses ray casts to
// pick the pixels of one painted dot and returns their weighted centroid, which has a meaning only
// when ok is true. ExpectSpotsOnProjections renders a sequence to a temporary folder, reads the
// cameras and pictures back and holds those centroids against the projected points, so the written
// camera data is tested along with the painting. The other tests compare output with output: two
// renders byte for byte, or RenderFrame with one option changed against a plain reference.
struct SpotMeasurement {
  bool ok = false;
  Eigen::Vector2d centre;
};

// Centroid of the dot painted for `point`, measured over the pixels whose centres see the flat
// middle of its spot. Fails when part of the spot is hidden, cut by the picture edge or too small.
SpotMeasurement MeasureSpot(const Scene& scene, const Camera& camera, const Rgb8Image& image,
                            int point, double gain) {
  SpotMeasurement result;
  const ScenePoint& p = scene.points[point];
  const Surface& surface = scene.surfaces[p.surface];
  const double spacing = surface.point_spacing;
  Eigen::Vector2d projected;
  if (!camera.Project(p.position, &projected)) return result;
  // The dot must be resolved in every direction: seen too obliquely or too small it is a smear
  // whose centroid says nothing about the projection.
  Eigen::Matrix2d jacobian;
  // The step is a millionth of the dot spacing, so perspective is practically linear over it and
  // the forward differences give pixels moved per world unit along u and v.
  const double step = 1e-6 * spacing;
  for (int k = 0; k < 2; ++k) {
    Eigen::Vector2d moved;
    camera.Project(p.position + step * (k == 0 ? surface.axis_u : surface.axis_v), &moved);
    jacobian.col(k) = (moved - projected) / step;
  }
  // Eigen sorts singular values in decreasing order: stretch(0) is the scale where the dot looks
  // widest, stretch(1) where it is most foreshortened.
  const Eigen::Vector2d stretch = Eigen::JacobiSVD<Eigen::Matrix2d>(jacobian).singularValues();
  const double sigma_world = SpotShape::kSigma * spacing;
  // With sigma_world 0.02 and stretches of 150 and 50 px per unit the sigmas are 3.0 and 1.0 px,
  // and the dot is refused because 1.0 is below 1.2.
  if (stretch(1) * sigma_world < 1.2 || stretch(0) * sigma_world > 4.0) return result;
  const double sigma_px = stretch(0) * sigma_world;

  // The same pixels are cast into two scenes: the surface alone tells where a ray lands on it, the
  // whole scene tells what the ray meets first.
  Scene alone;
  alone.surfaces = {surface};
  const FrameRaycaster plane(alone, camera), everything(scene, camera);
  const Eigen::Vector3d centre_uv((p.position - surface.origin).dot(surface.axis_u),
                                  (p.position - surface.origin).dot(surface.axis_v), 0.0);
  // Staying at 0.85 of the flat radius keeps pixels near the rim of the flat middle out of the
  // centroid.
  const double window = 0.85 * SpotShape::kFlatRadius * spacing;
  // The wider sigma sets the box, so it suits both directions: 2.5 px gives a reach of 30 and a
  // box of 61 by 61 pixels.
  const int reach = static_cast<int>(std::ceil(12.0 * sigma_px));
  const int x0 = static_cast<int>(std::lround(projected.x())) - reach;
  const int y0 = static_cast<int>(std::lround(projected.y())) - reach;
  // The whole box must lie in the picture, even if the dot itself would fit: a dot at x = 25 with
  // a reach of 30 starts at -5 and is refused.
  if (x0 < 0 || y0 < 0 || x0 + 2 * reach >= camera.width || y0 + 2 * reach >= camera.height) return result;

  double sum_w = 0.0;
  Eigen::Vector2d sum_wx = Eigen::Vector2d::Zero();
  std::vector<std::pair<Eigen::Vector2d, double>> samples;
  for (int y = y0; y <= y0 + 2 * reach; ++y) {
    for (int x = x0; x <= x0 + 2 * reach; ++x) {
      const SurfaceHit on_plane = plane.Cast(x, y);
      if (on_plane.surface < 0) continue;
      const double r = std::hypot(on_plane.u - centre_uv.x(), on_plane.v - centre_uv.y());
      // The hiding test below covers the full spot and a margin of a tenth of the spacing, which
      // is why the smaller averaging window is applied only after it.
      if (r > SpotShape::kRadius * spacing + 0.1 * spacing) continue;
      const SurfaceHit seen = everything.Cast(x, y);
      // Surface indices differ between the two scenes, so the hit is matched by origin and by
      // depth; the relative tolerance of 1e-9 leaves room for rounding only.
      if (seen.surface < 0 || scene.surfaces[seen.surface].origin != surface.origin ||
          std::abs(seen.depth - on_plane.depth) > 1e-9 * on_plane.depth)
        return result;  // the spot is partly hidden
      if (r > window) continue;
      const uint8_t* rgb = image.At(x, y);
      double luminance = 0.0;
      // Dividing by tint and gain undoes the surface colour and the frame's brightness: a byte of
      // 102 with tint 0.8 and gain 1 becomes 102 / 204 = 0.5, which carries no weight once 0.5 is
      // subtracted.
      for (int c = 0; c < 3; ++c) luminance += rgb[c] / (255.0 * surface.tint[c] * gain);
      samples.emplace_back(Eigen::Vector2d(x, y), luminance / 3.0 - 0.5);
    }
  }
  double signed_sum = 0.0;
  for (const auto& s : samples) signed_sum += s.second;
  // A dot may be darker or brighter than the middle level. Taking the sign of the total makes the
  // summed weight positive in both cases, while single pixels may still count negatively.
  const double sign = signed_sum < 0.0 ? -1.0 : 1.0;
  for (const auto& [pixel, w] : samples) {
    sum_w += sign * w;
    sum_wx += sign * w * pixel;
  }
  // The negated comparison also catches a NaN, and a zero total is turned away before the
  // division.
  if (samples.size() < 9 || !(sum_w > 0.0)) return result;
  result.ok = true;
  result.centre = sum_wx / sum_w;
  return result;
}

// Renders, reads the pictures and the ground-truth file back, and compares each measurable spot
// with the projection of its point through the file's camera.
void ExpectSpotsOnProjections(const SyntheticSequence& sequence, int min_points) {
  TempFolder folder("tirn-spots");
  RenderReport report;
  std::string error;
  // A failed ASSERT leaves only this helper, not the test that called it, so callers should not
  // rely on its work afterwards.
  ASSERT_TRUE(RenderSequence(sequence.scene, sequence.cameras, sequence.render, folder.path(), &report, &error))
      << error;
  std::vector<Camera> cameras;
  ASSERT_TRUE(ReadCameraFile(report.ground_truth, &cameras, &error)) << error;
  ASSERT_EQ(cameras.size(), sequence.cameras.size());
  const int frames = static_cast<int>(cameras.size());
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(cameras[f].name);
    Rgb8Image image;
    ASSERT_TRUE(ReadRgb8(folder.path() / cameras[f].name, &image, &error)) << error;
    // Visibility and projection use the camera read from the file, not the one in memory, so an
    // error in the written values shows up as an offset.
    const FrameRaycaster raycaster(sequence.scene, cameras[f]);
    int measured = 0;
    double worst = 0.0;
    for (int p = 0; p < static_cast<int>(sequence.scene.points.size()); ++p) {
      Eigen::Vector2d projected;
      // Points with a negative surface index lie on no surface. They must be skipped here because
      // MeasureSpot uses that index to look up the surface.
      if (sequence.scene.points[p].surface < 0 ||
          !PointVisible(sequence.scene, raycaster, cameras[f], p, &projected))
        continue;
      const SpotMeasurement spot = MeasureSpot(sequence.scene, cameras[f], image, p,
                                               FrameGain(sequence.render, f, frames));
      if (!spot.ok) continue;
      ++measured;
      worst = std::max(worst, (spot.centre - projected).norm());
      EXPECT_LT((spot.centre - projected).norm(), 0.05) << "point " << p << " surface " << sequence.scene.points[p].surface << " at " << projected.transpose() << " measured " << spot.centre.transpose();
    }
    // Without a minimum count the test would pass when no dot could be measured at all.
    EXPECT_GE(measured, min_points);
    std::printf("%s: %d spots, largest offset %.4f px\n", cameras[f].name.c_str(), measured, worst);
  }
}

TEST(SceneRender, GroundTruthProjectsPointsOntoTheirSpots) {
  SyntheticSequence sample;
  std::string error;
  PresetOptions options;
  options.frames = 3;
  options.supersampling = 4;
  ASSERT_TRUE(MakePreset("sample", options, &sample, &error)) << error;
  ExpectSpotsOnProjections(sample, 20);
}

// The principal point is 12 px right of and 10.25 px above the middle (239.5, 159.5) of this
// picture, so a renderer that ignored it would miss the 0.05 px limit by far.
TEST(SceneRender, SkewAspectAndPrincipalPointReachThePicture) {
  Intrinsics intrinsics;
  intrinsics.width = 480;
  intrinsics.height = 320;
  intrinsics.focal_px = 620.0;
  intrinsics.aspect = 1.1;
  intrinsics.skew = 4.0;
  intrinsics.cx = 251.5;
  intrinsics.cy = 149.25;
  PathSpec path;
  path.frames = 2;
  SyntheticSequence sequence = MakeSequence(SceneSpec(), path, intrinsics);
  sequence.render.supersampling = 4;
  ExpectSpotsOnProjections(sequence, 15);
}

// Binary mode prevents newline translation. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SceneRender, RenderingTwiceGivesIdenticalFiles) {
  SyntheticSequence sequence;
  std::string error;
  PresetOptions options;
  options.frames = 4;
  options.width = 160;
  options.height = 96;
  ASSERT_TRUE(MakePreset("degraded", options, &sequence, &error)) << error;
  sequence.render.blurred_frames = {1};
  sequence.render.blank_frames = {2};
  sequence.render.missing_frames = {3};
  TempFolder a("tirn-render-a"), b("tirn-render-b");
  RenderReport report;
  ASSERT_TRUE(RenderSequence(sequence.scene, sequence.cameras, sequence.render, a.path(), &report, &error));
  ASSERT_TRUE(RenderSequence(sequence.scene, sequence.cameras, sequence.render, b.path(), &report, &error));
  // The blank frame is still written and counted; only the one listed as missing is left out.
  EXPECT_EQ(report.frames_written, 3);
  for (const char* name : {"frame0000.png", "frame0001.png", "frame0002.png", kGroundTruthFileName}) {
    SCOPED_TRACE(name);
    const std::string first = ReadBytes(a.path() / name);
    // Two unreadable files would compare equal, so emptiness is ruled out first.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, ReadBytes(b.path() / name));
  }
  EXPECT_FALSE(std::filesystem::exists(a.path() / "frame0003.png"));
}

double MeanValue(const Rgb8Image& image) {
  double sum = 0.0;
  for (uint8_t v : image.pixels) sum += v;
  return sum / image.pixels.size();
}

// Mean absolute difference between horizontal neighbours: falls when a picture is blurred.
double Sharpness(const Rgb8Image& image) {
  double sum = 0.0;
  // Only the green channel is compared, and x starts at 1 so that a left neighbour exists: a 200
  // by 120 picture gives 120 * 199 pairs.
  for (int y = 0; y < image.height; ++y)
    for (int x = 1; x < image.width; ++x) sum += std::abs(image.At(x, y)[1] - image.At(x - 1, y)[1]);
  return sum / (image.height * (image.width - 1));
}

TEST(SceneRender, DegradationsChangeOnlyTheirFrames) {
  SyntheticSequence sequence;
  std::string error;
  PresetOptions options;
  options.frames = 5;
  options.width = 200;
  options.height = 120;
  ASSERT_TRUE(MakePreset("sample", options, &sequence, &error)) << error;
  const Camera& camera = sequence.cameras[4];
  RenderOptions plain;
  // The frame index is passed apart from the camera, so the renders below can change the frame
  // while keeping the view.
  const Rgb8Image reference = RenderFrame(sequence.scene, camera, plain, 4, 5);

  RenderOptions brighter = plain;
  brighter.brightness_ramp = 0.25;
  // The frame is the last of five, where the ramp has reached its full 0.25; the first frame keeps
  // a gain of exactly 1.
  const double ratio = MeanValue(RenderFrame(sequence.scene, camera, brighter, 4, 5)) / MeanValue(reference);
  EXPECT_NEAR(ratio, 1.25, 0.01);  // nothing in this frame saturates at 1.25
  EXPECT_DOUBLE_EQ(FrameGain(brighter, 0, 5), 1.0);

  RenderOptions blurred = plain;
  blurred.blurred_frames = {4};
  EXPECT_LT(Sharpness(RenderFrame(sequence.scene, camera, blurred, 4, 5)), 0.7 * Sharpness(reference));
  // Index 3 is not in the blurred list, so even with the option set the bytes must equal the plain
  // render.
  EXPECT_EQ(RenderFrame(sequence.scene, camera, blurred, 3, 5).pixels,
            RenderFrame(sequence.scene, camera, plain, 3, 5).pixels);

  RenderOptions blank = plain;
  blank.blank_frames = {4};
  // Bytes cannot be negative, so a mean of zero proves that they are all zero.
  EXPECT_EQ(MeanValue(RenderFrame(sequence.scene, camera, blank, 4, 5)), 0.0);
}

// Picture noise of the deviation asked for, centred, drawn anew for every frame and the same for
// the same frame each time.
TEST(SceneRender, NoiseHasItsDeviationAndRepeats) {
  SyntheticSequence sequence;
  std::string error;
  PresetOptions options;
  options.frames = 2;
  options.width = 200;
  options.height = 120;
  ASSERT_TRUE(MakePreset("sample", options, &sequence, &error)) << error;
  const Camera& camera = sequence.cameras[1];
  RenderOptions plain;
  RenderOptions noisy = plain;
  noisy.noise_grey = 2.0;
  const Rgb8Image reference = RenderFrame(sequence.scene, camera, plain, 1, 2);
  const Rgb8Image first = RenderFrame(sequence.scene, camera, noisy, 1, 2);
  double sum = 0.0, squares = 0.0;
  for (size_t i = 0; i < first.pixels.size(); ++i) {
    const double d = static_cast<double>(first.pixels[i]) - reference.pixels[i];
    sum += d;
    squares += d * d;
  }
  const double n = static_cast<double>(first.pixels.size());
  EXPECT_NEAR(sum / n, 0.0, 0.05);
  // Rounding both pictures to whole levels adds about 2/12 to the variance.
  EXPECT_NEAR(std::sqrt(squares / n), std::sqrt(4.0 + 2.0 / 12.0), 0.05);
  EXPECT_EQ(RenderFrame(sequence.scene, camera, noisy, 1, 2).pixels, first.pixels);
  // Noise is isolated by subtracting a plain render of the same index, here 0 instead of 1.
  const Rgb8Image other_frame = RenderFrame(sequence.scene, camera, noisy, 0, 2);
  const Rgb8Image other_reference = RenderFrame(sequence.scene, camera, plain, 0, 2);
  // Independent noise of deviation 2 rounds to the same value at about one byte in seven, far
  // below the half allowed; reused noise would match throughout.
  size_t same_noise = 0;
  for (size_t i = 0; i < first.pixels.size(); ++i) {
    same_noise += first.pixels[i] - reference.pixels[i] == other_frame.pixels[i] - other_reference.pixels[i];
  }
  EXPECT_LT(same_noise, first.pixels.size() / 2);
}

}  // namespace
}  // namespace tirn::kit
