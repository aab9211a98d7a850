// Straight camera path adjustment: key ranges and counts, printed texts, coinciding line ends,
// short or bad key lists, and straightening a jittered solved path.
#include "bundle/straight_path_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "adjustment_output.h"
#include "bundle/global_adjustment.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "tiny_scene.h"

namespace straight_path_test {

using tirn::Vec3;
using tirn::test::CaptureStdout;
using tirn::test::DriverLines;
using tirn::test::TinyScene;

// Moves on by one character after each hit, so overlapping occurrences count too: "aa" is found
// twice in "aaa".
int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::vector<double> PrintedLengths(const std::string& text) {
  std::vector<double> lengths;
  // The offset 7 skips the characters of "length:". std::stod stops at the first character that is
  // not part of the number and also accepts "nan" and "inf", so the finiteness checks on these
  // values can really fail.
  for (size_t at = text.find("length:"); at != std::string::npos;
       at = text.find("length:", at + 1))
    lengths.push_back(std::stod(text.substr(at + 7)));
  return lengths;
}

// 41 slowly moving frames; `tracks` tracks seen in every listed key.
struct KeyScene {
  // Frame numbers must stay below 41. At pace 0.1 the last frame, 40, sits only 1.6 units along x.
  // Since each track is seen in every key, the observation count is simply tracks times keys, for
  // example 12 * 5 = 60, which the expected counts below rely on.
  explicit KeyScene(const std::vector<int32_t>& key_list, int tracks = 12)
      : scene(41, 0.1), keys(key_list) {
    const std::vector<int> seen(keys.begin(), keys.end());
    for (int t = 0; t < tracks; ++t) scene.AddTrack(seen);
    scene.Finish();
  }
  TinyScene scene;
  std::vector<int32_t> keys;
};

TEST(StraightenCameraPath, KeyRangeFromTheNearestKeys) {
  struct RangeCase {
    const char* name;
    std::vector<int32_t> keys;
    int32_t start, end;
    const char* range;
    // Counts the positions from the start of the range up to but not including its end: 2,4
    // constrains two keys and 1,4 three. A range that is reversed or has equal ends constrains
    // none, and the adjustment still runs.
    int constrained;
  };
  // In "ties", frame 5 is as near to key 0 as to key 10 and goes to position 0, which is then
  // raised to 1; frame 25 goes to key 20 at position 2. In "between keys", 18 is nearest to key 20
  // and 37 to key 40, giving 2,4.
  const RangeCase cases[] = {
      // Ties go to the earlier key; the first key is fixed, so the range starts at position 1.
      {"ties", {0, 10, 20, 30, 40}, 5, 25, "Keyframe Index Range: 1,2\n", 1},
      {"whole path", {0, 10, 20, 30, 40}, 0, 40, "Keyframe Index Range: 1,4\n", 3},
      {"between keys", {0, 10, 20, 30, 40}, 18, 37, "Keyframe Index Range: 2,4\n", 2},
      {"reversed", {0, 10, 20, 30, 40}, 33, 12, "Keyframe Index Range: 3,1\n", 0},
      {"two keys", {0, 10}, 0, 10, "Keyframe Index Range: 1,1\n", 0},
  };
  for (const RangeCase& row : cases) {
    SCOPED_TRACE(row.name);
    KeyScene fixture(row.keys);
    double result = 0.0;
    const std::string printed = CaptureStdout([&] {
      result = StraightenCameraPath(&fixture.scene.model, fixture.keys, row.start, row.end, 1.0, 5);
    });
    EXPECT_NE(printed.find(row.range), std::string::npos) << printed;
    EXPECT_EQ(CountOf(printed, "length:"), row.constrained);
    // Each observation gives two residuals and each constrained key three, and half their sum is
    // printed as an integer. For "ties" that is (120 + 3) / 2 = 61, with the half dropped.
    const int observations = 12 * static_cast<int>(row.keys.size());
    EXPECT_NE(printed.find("pointNumber:" +
                           std::to_string((2 * observations + 3 * row.constrained) / 2) + "\n"),
              std::string::npos);
    EXPECT_TRUE(std::isfinite(result));
  }
}

TEST(StraightenCameraPath, CountsLineTermsInTheObservationsAndReturnsThePrintedError) {
  // 50 tracks seen in two of seven keys each: 100 observations; five constrained keys add 15
  // line terms, so the observation count is (200 + 15) / 2.
  TinyScene scene(7, 0.5);
  // The two frames always differ, because 3 is not a multiple of 7. The numbers wrap round, so
  // track 5 is seen in frames 5 and 1.
  for (int t = 0; t < 50; ++t) scene.AddTrack({t % 7, (t + 3) % 7});
  scene.Finish();
  const std::vector<int32_t> keys = {0, 1, 2, 3, 4, 5, 6};
  double result = 0.0;
  const std::string printed =
      CaptureStdout([&] { result = StraightenCameraPath(&scene.model, keys, 1, 6, 1.0, 5); });
  EXPECT_NE(printed.find("BA:focal known!\npointNumber:107\nbefore:"), std::string::npos)
      << printed;
  const std::vector<double> lengths = PrintedLengths(printed);
  ASSERT_EQ(lengths.size(), 5u);
  EXPECT_EQ(lengths[0], 0.0);  // the range's first key lies on its own line
  for (double length : lengths) EXPECT_TRUE(std::isfinite(length));
  // The lengths come out ahead of the adjustment's title, so they describe the path before it is
  // adjusted, not the result.
  EXPECT_LT(printed.find("length:"), printed.find("BA:focal known!"));
  EXPECT_NE(printed.find(tirn::test::Format("after:%.7lf\n", result)), std::string::npos);
}

TEST(StraightenCameraPath, PrintsManualPointsBeforeTheRange) {
  KeyScene fixture({0, 10, 20});
  fixture.scene.AddManualTrack({0, 10, 20}, Vec3(0.5, 0.2, 6.5));
  // The fixture's constructor called Finish before the manual track existed, so the manual feature
  // arrays have to be rebuilt before the adjustment reads them.
  fixture.scene.Finish();
  const std::string printed = CaptureStdout(
      [&] { StraightenCameraPath(&fixture.scene.model, fixture.keys, 0, 20, 1.0, 3); });
  const size_t point = printed.find("X:0.500000, Y:0.200000, Z:6.500000\n");
  ASSERT_NE(point, std::string::npos) << printed;
  EXPECT_LT(point, printed.find("Keyframe Index Range: 1,2\n"));
}

// Every frame's pose, for comparing a model before and after a refused call.
std::vector<tirn::Mat4> Poses(const CameraMotion& model) {
  std::vector<tirn::Mat4> poses;
  for (const VideoFrame* frame : model.frames) poses.push_back(frame->pose);
  return poses;
}

// Checks both matrices because a frame stores its pose and its inverse separately, and a bad value
// could sit in just one of them.
bool AllPosesFinite(const CameraMotion& model) {
  for (const VideoFrame* frame : model.frames)
    if (!frame->pose.allFinite() || !frame->inverse_pose.allFinite()) return false;
  return true;
}

TEST(StraightenCameraPath, LineEndsAtOneCentreGiveAFiniteStart) {
  // The range's end key sits where its start key does: the line has no direction. Its line
  // parameters start at 0 and the adjustment still runs.
  KeyScene fixture({0, 10, 20, 30});
  VideoFrame* start = fixture.scene.model.GetFrame(10);
  VideoFrame* end = fixture.scene.model.GetFrame(30);
  // Moves the camera centre without turning the camera: for rotation R and centre C the
  // translation is -R * C, and the inverse pose holds R transposed and C. Both have to be set or
  // they would disagree. The observed pixels stay put, so the adjustment starts with a real error
  // at this key.
  end->SetPose(end->GetRotation(), -end->GetRotation() * start->GetCameraCenter());
  end->SetInversePose(end->GetRotation().transpose(), start->GetCameraCenter());
  fixture.scene.Finish();
  double result = 0.0;
  const std::string printed = CaptureStdout(
      [&] { result = StraightenCameraPath(&fixture.scene.model, fixture.keys, 10, 30, 1.0, 5); });
  for (double length : PrintedLengths(printed)) EXPECT_TRUE(std::isfinite(length)) << printed;
  EXPECT_TRUE(std::isfinite(result));
  EXPECT_TRUE(AllPosesFinite(fixture.scene.model));
}

TEST(StraightenCameraPath, ChordOfZeroLengthKeepsTheVariantsFinite) {
  // The last key sits at the first key's centre: the weights divided by the chord's length need
  // their floor.
  for (auto variant : {StraightenCameraPathEndToEnd, StraightenCameraPathNeighbours}) {
    KeyScene fixture({0, 10, 20, 30});
    VideoFrame* first = fixture.scene.model.GetFrame(0);
    VideoFrame* last = fixture.scene.model.GetFrame(30);
    last->SetPose(last->GetRotation(), -last->GetRotation() * first->GetCameraCenter());
    last->SetInversePose(last->GetRotation().transpose(), first->GetCameraCenter());
    double result = 0.0;
    CaptureStdout([&] { result = variant(&fixture.scene.model, fixture.keys, false, 3); });
    EXPECT_TRUE(std::isfinite(result));
    EXPECT_TRUE(AllPosesFinite(fixture.scene.model));
  }
}

TEST(StraightenCameraPath, RefusesKeyListsTooShortOrNamingMissingFrames) {
  using Run = std::function<double(StructureMotion*, const std::vector<int32_t>&)>;
  const Run path = [](StructureMotion* m, const std::vector<int32_t>& k) {
    return StraightenCameraPath(m, k, 0, 40, 1.0, 3);
  };
  const Run end_to_end = [](StructureMotion* m, const std::vector<int32_t>& k) {
    return StraightenCameraPathEndToEnd(m, k, false, 3);
  };
  const Run neighbours = [](StructureMotion* m, const std::vector<int32_t>& k) {
    return StraightenCameraPathNeighbours(m, k, false, 3);
  };
  struct RefusedCase {
    const char* name;
    Run run;
    std::vector<int32_t> keys;
  };
  // The shortest list accepted differs by variant. The path and end-to-end calls run with two
  // keys, as other tests here show, while the neighbours call refuses two. Frames 99 and -1 lie
  // outside the fixture's 0 to 40, and one such entry among valid keys is enough to refuse the
  // whole list.
  const RefusedCase cases[] = {
      {"path, one key", path, {10}},
      {"path, no key", path, {}},
      {"end to end, no key", end_to_end, {}},
      {"neighbours, two keys", neighbours, {0, 10}},
      {"path, missing frame", path, {0, 10, 99}},
      {"neighbours, negative frame", neighbours, {0, 10, -1}},
  };
  for (const RefusedCase& row : cases) {
    SCOPED_TRACE(row.name);
    KeyScene fixture({0, 10, 20});
    const std::vector<tirn::Mat4> before = Poses(fixture.scene.model);
    double result = 0.0;
    const std::string printed =
        CaptureStdout([&] { result = row.run(&fixture.scene.model, row.keys); });
    EXPECT_TRUE(std::isnan(result));
    EXPECT_NE(printed.find("nothing is changed."), std::string::npos) << printed;
    EXPECT_EQ(printed.find("BA:focal known!"), std::string::npos);
    // Compares every frame's matrix exactly, with no tolerance, so even a rounding change to a
    // pose would fail.
    EXPECT_EQ(Poses(fixture.scene.model), before);
  }
}

TEST(StraightenCameraPath, EndToEndHoldsInnerKeysAndPrintsTheirDistancesAfterward) {
  struct EndToEndCase {
    const char* name;
    std::vector<int32_t> keys;
    int inner;  // keys held on the chord
  };
  const EndToEndCase cases[] = {{"two keys: a plain adjustment", {0, 20}, 0},
                                {"four keys", {0, 10, 20, 30}, 2}};
  for (const EndToEndCase& row : cases) {
    SCOPED_TRACE(row.name);
    KeyScene fixture(row.keys);
    double result = 0.0;
    const std::string printed = CaptureStdout(
        [&] { result = StraightenCameraPathEndToEnd(&fixture.scene.model, fixture.keys, false, 3); });
    EXPECT_EQ(CountOf(printed, "length:"), row.inner);
    const int observations = 12 * static_cast<int>(row.keys.size());
    EXPECT_NE(printed.find("pointNumber:" + std::to_string((2 * observations + 3 * row.inner) / 2) +
                           "\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Keyframe Index Range"), std::string::npos);
    // One "%f\t" per inner key right after the error figure, before the outlier report.
    const size_t after = printed.find('\n', printed.find("after:"));
    // Cuts out what lies between the end of the "after:" line and the word "frameno:", so that
    // tabs printed elsewhere are not counted as distances.
    const std::string distances = printed.substr(after + 1, printed.find("frameno:") - after - 1);
    EXPECT_EQ(CountOf(distances, "\t"), row.inner) << distances;
    EXPECT_TRUE(std::isfinite(result));
  }
}

// The truck preset's straight path, solved with every key but the first 0.05 units off the path
// sideways; the points and observations (0.5 px noise) are those of the true path.
struct JitteredTruck {
  JitteredTruck() {
    tirn::kit::PerturbedSceneOptions options = tirn::kit::TrueStartOptions();
    options.preset = "truck";
    options.frames = 40;
    options.tracks = 300;
    options.noise_px = 0.5;
    scene = tirn::kit::MakePerturbedScene(options);
    keys = tirn::kit::SpreadKeyFrames(40, 8);
    CameraMotion& model = *scene.model;
    // Builds unit axes across the path. This needs a path that is not parallel to the y axis, as
    // the cross product would then be zero. side and up are perpendicular unit vectors, so each
    // offset below is exactly 0.05 long.
    const Vec3 along = (model.GetFrame(39)->GetCameraCenter() - model.GetFrame(0)->GetCameraCenter())
                           .normalized();
    const Vec3 side = along.cross(Vec3::UnitY()).normalized();
    const Vec3 up = side.cross(along);
    for (size_t p = 1; p < keys.size(); ++p) {
      VideoFrame* frame = model.GetFrame(keys[p]);
      // Turning the offset by 2.4 radians from key to key scatters the centres around the path.
      // With one fixed direction the moved keys would form a straight line again and leave little
      // to straighten.
      const double angle = 2.4 * static_cast<double>(p);
      const Vec3 centre =
          frame->GetCameraCenter() + 0.05 * (std::cos(angle) * side + std::sin(angle) * up);
      frame->SetPose(frame->GetRotation(), -frame->GetRotation() * centre);
      frame->SetInversePose(frame->GetRotation().transpose(), centre);
    }
  }

  // Mean distance of the inner keys' centres from the chord through the first and last key.
  double MeanChordDistance() const {
    const CameraMotion& model = *scene.model;
    // The chord is read from the current poses on each call, so after a run the distance refers to
    // the adjusted end keys. The list needs at least three keys, since the sum is divided by the
    // number of inner ones.
    const Vec3 s = model.GetFrame(keys.front())->GetCameraCenter();
    const Vec3 h = model.GetFrame(keys.back())->GetCameraCenter();
    double sum = 0.0;
    for (size_t p = 1; p + 1 < keys.size(); ++p) {
      const Vec3 g = model.GetFrame(keys[p])->GetCameraCenter();
      sum += (s + tirn::LineParameterOfProjection(g, s, h) * (h - s) - g).norm();
    }
    return sum / static_cast<double>(keys.size() - 2);
  }

  tirn::kit::PerturbedScene scene;
  std::vector<int32_t> keys;
};

TEST(StraightenCameraPath, PullsAJitteredTruckPathOntoItsChord) {
  // The baseline adjusts its own copy of the jittered scene. Runs change the model in place, so
  // each variant below builds a fresh copy and starts from the same poses.
  JitteredTruck plain;
  CaptureStdout([&] { GlobalBundleAdjustFocalKnown(plain.scene.model.get(), plain.keys, false, 10); });
  const double plain_rmse = tirn::kit::KeyReprojectionRmse(*plain.scene.model, plain.keys);

  struct VariantCase {
    const char* name;
    std::function<double(StructureMotion*, const std::vector<int32_t>&)> run;
  };
  const VariantCase cases[] = {
      {"path", [](StructureMotion* m, const std::vector<int32_t>& k) {
         return StraightenCameraPath(m, k, k.front(), k.back(), 1.0, 10);
       }},
      {"end to end", [](StructureMotion* m, const std::vector<int32_t>& k) {
         return StraightenCameraPathEndToEnd(m, k, false, 10);
       }},
      {"neighbours", [](StructureMotion* m, const std::vector<int32_t>& k) {
         return StraightenCameraPathNeighbours(m, k, false, 10);
       }},
  };
  for (const VariantCase& row : cases) {
    SCOPED_TRACE(row.name);
    JitteredTruck truck;
    const double before_distance = truck.MeanChordDistance();
    const double before_rmse = tirn::kit::KeyReprojectionRmse(*truck.scene.model, truck.keys);
    CaptureStdout([&] { row.run(truck.scene.model.get(), truck.keys); });
    const double after_rmse = tirn::kit::KeyReprojectionRmse(*truck.scene.model, truck.keys);
    EXPECT_LT(truck.MeanChordDistance(), 0.5 * before_distance);
    // The jitter itself inflates the starting error, which makes this a loose bound; the
    // comparison with the plain adjustment below is the stricter one.
    EXPECT_LT(after_rmse, 1.1 * before_rmse);
    // The line terms cost hardly any reprojection error against the plain adjustment.
    EXPECT_LT(after_rmse, 1.1 * plain_rmse);
  }
}

}  // namespace straight_path_test
