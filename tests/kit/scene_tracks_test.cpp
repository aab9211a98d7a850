// Synthetic tracks: visibility with occlusion and facing, noise, planted outliers and lifetimes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "support/scene_kit.h"
#include "support/scene_tracks.h"

namespace tirn::kit {
namespace {

// A large back plane half hidden behind a smaller front plane, seen head-on from z = 10.
struct OcclusionFixture {
  Scene scene;
  std::vector<Camera> cameras;

  // Both planes share their default axes, and the front one differs in depth, width and dots. The
  // back plane spans x from -4 to 4 and y from -2 to 2 at z = 0.
  OcclusionFixture() {
    Surface back;
    back.origin = Eigen::Vector3d(-4, -2, 0);
    back.size_u = 8;
    back.size_v = 4;
    back.point_fill = 1.0;
    Surface front = back;
    front.origin = Eigen::Vector3d(-4, -2, 3);
    front.size_u = 4;  // covers x < 0 ... and more, by perspective
    // No spacing means no points on the front plane: the tests count on every scene point lying on
    // the back plane.
    front.point_spacing = 0.0;
    scene.surfaces = {back, front};
    AddSurfacePoints(&scene);
    Camera camera;
    camera.width = 800;
    camera.height = 600;
    // From a distance of 10 the corner (-4, -2, 0) lands 400 * 4 / 10 = 160 px sideways and 80 px
    // vertically from the centre, so the back plane fits in the picture and only occlusion or
    // facing can hide its points.
    camera.K << 400, 0, 399.5, 0, 400, 299.5, 0, 0, 1;
    camera.R = LookAtRotation(Eigen::Vector3d(0, 0, 10), Eigen::Vector3d(0, 0, 0), Eigen::Vector3d::UnitY());
    // With camera coordinates R * x + t, this puts the camera centre at (0, 0, 10). R must be set
    // first.
    camera.t = -camera.R * Eigen::Vector3d(0, 0, 10);
    cameras = {camera, camera, camera};
  }
};

TEST(SceneTracks, HiddenAndBackFacingPointsAreNotObserved) {
  OcclusionFixture fixture;
  const FrameRaycaster raycaster(fixture.scene, fixture.cameras[0]);
  int seen = 0, hidden = 0;
  for (int p = 0; p < static_cast<int>(fixture.scene.points.size()); ++p) {
    const Eigen::Vector3d x = fixture.scene.points[p].position;
    // The ray from (0, 0, 10) to x crosses z = 3 at x * 7/10: hidden when that lies on the front plane.
    const bool behind_front = x.x() * 0.7 < 0.0 && x.y() * 0.7 > -2.0 && x.y() * 0.7 < 2.0;
    Eigen::Vector2d pixel;
    const bool visible = PointVisible(fixture.scene, raycaster, fixture.cameras[0], p, &pixel);
    // The point (-2, 1, 0) crosses z = 3 at (-1.4, 0.7), on the front plane, and must be hidden;
    // (2, 1, 0) crosses at (1.4, 0.7), past its edge at x = 0, and must be seen.
    EXPECT_EQ(visible, !behind_front) << x.transpose();
    (visible ? seen : hidden)++;
  }
  // Both outcomes must occur often, or the comparison above would say little.
  EXPECT_GT(seen, 20);
  EXPECT_GT(hidden, 20);

  // From behind, the one-sided back plane shows nothing; a two-sided one shows every point.
  Camera behind = fixture.cameras[0];
  // From z = -10 the front plane at z = 3 lies beyond the back plane and hides nothing, so facing
  // alone decides what is seen.
  behind.R = LookAtRotation(Eigen::Vector3d(0, 0, -10), Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY());
  behind.t = -behind.R * Eigen::Vector3d(0, 0, -10);
  // The change is made on a copy, since the fixture's own scene must stay one-sided for the
  // comparison.
  Scene two_sided = fixture.scene;
  two_sided.surfaces[0].two_sided = true;
  const FrameRaycaster from_behind(fixture.scene, behind), from_behind_two(two_sided, behind);
  int one_sided_seen = 0, two_sided_seen = 0;
  for (int p = 0; p < static_cast<int>(fixture.scene.points.size()); ++p) {
    Eigen::Vector2d pixel;
    one_sided_seen += PointVisible(fixture.scene, from_behind, behind, p, &pixel);
    two_sided_seen += PointVisible(two_sided, from_behind_two, behind, p, &pixel);
  }
  EXPECT_EQ(one_sided_seen, 0);
  EXPECT_EQ(two_sided_seen, static_cast<int>(fixture.scene.points.size()));
}

// Shared input of the track tests: points on surfaces plus 150 free ones, which carry a negative
// surface index and so have no facing side.
SyntheticSequence Sample(int frames) {
  SceneSpec scene;
  scene.free_points = 150;
  PathSpec path;
  path.frames = frames;
  return MakeSequence(scene, path, Intrinsics());
}

TEST(SceneTracks, ExactTracksFollowTheProjectionsOfVisiblePoints) {
  const SyntheticSequence sequence = Sample(12);
  const std::vector<SyntheticTrack> tracks = MakeTracks(sequence.scene, sequence.cameras, TrackOptions());
  ASSERT_GT(tracks.size(), 300u);
  std::set<int> free_points_seen;
  for (const SyntheticTrack& track : tracks) {
    ASSERT_GE(track.observations.size(), 2u);
    EXPECT_FALSE(track.outlier);
    if (sequence.scene.points[track.point].surface < 0) free_points_seen.insert(track.point);
    for (size_t i = 0; i < track.observations.size(); ++i) {
      const SyntheticObservation& o = track.observations[i];
      if (i > 0) {
        // A track has no gaps: its observations are on consecutive frames.
        EXPECT_EQ(o.frame, track.observations[i - 1].frame + 1);
      }
      const Camera& camera = sequence.cameras[o.frame];
      Eigen::Vector2d pixel;
      ASSERT_TRUE(camera.Project(sequence.scene.points[track.point].position, &pixel));
      // With default options the match is exact, without a tolerance, so the track maker has to
      // store the very result of Project.
      EXPECT_EQ(Eigen::Vector2d(o.x, o.y), pixel);
      EXPECT_EQ(o.exact, pixel);
      EXPECT_TRUE(camera.InsideImage(pixel));
    }
  }
  EXPECT_GT(free_points_seen.size(), 50u);
}

TEST(SceneTracks, NoiseOutliersAndLifetimes) {
  const SyntheticSequence sequence = Sample(30);
  TrackOptions options;
  options.noise_px = 0.5;
  options.outlier_fraction = 0.1;
  options.min_lifetime = 5;
  options.max_lifetime = 9;
  options.seed = 4;
  const std::vector<SyntheticTrack> tracks = MakeTracks(sequence.scene, sequence.cameras, options);

  int outliers = 0;
  double sum = 0.0, sum_sq = 0.0;
  int count = 0;
  std::map<int, int> last_frame_of_point;
  for (const SyntheticTrack& track : tracks) {
    EXPECT_LE(track.observations.size(), 9u);
    // Tracks of one point never overlap in time (they are made in order of their first frame).
    const auto last = last_frame_of_point.find(track.point);
    if (last != last_frame_of_point.end()) {
      // The comparison is strict: a point's next track may not even share the frame on which the
      // previous one ended.
      EXPECT_GT(track.observations.front().frame, last->second);
    }
    last_frame_of_point[track.point] = track.observations.back().frame;
    outliers += track.outlier;
    for (const SyntheticObservation& o : track.observations) {
      const Eigen::Vector2d offset = Eigen::Vector2d(o.x, o.y) - o.exact;
      if (track.outlier) {
        // An outlier carries its planted offset and the ordinary noise, so the bound allows six
        // deviations, here 3 px, on top of the largest offset. It then skips the noise statistics,
        // which it would swamp.
        EXPECT_LE(offset.norm(), options.outlier_max_px + 6 * options.noise_px);
        continue;
      }
      sum += offset.x() + offset.y();
      sum_sq += offset.squaredNorm();
      // Each observation gives two coordinates, so the result is a deviation per axis: an offset
      // of (0.3, -0.4) adds -0.1 to the sum, 0.25 to the squares and 2 to the count.
      count += 2;
    }
  }
  // The number of outliers is fixed by rounding, not left to chance: 412 tracks give 41.2 and
  // therefore 41.
  EXPECT_EQ(outliers, static_cast<int>(std::lround(0.1 * tracks.size())));
  EXPECT_NEAR(sum / count, 0.0, 0.02);
  EXPECT_NEAR(std::sqrt(sum_sq / count), 0.5, 0.02);

  // The same seed gives the same tracks; another noise level keeps the same outlier choice.
  const std::vector<SyntheticTrack> again = MakeTracks(sequence.scene, sequence.cameras, options);
  // The options are changed only after the repeat run above, which needs them as they were.
  options.noise_px = 2.0;
  const std::vector<SyntheticTrack> noisier = MakeTracks(sequence.scene, sequence.cameras, options);
  // Equal sizes are asserted first because the loop indexes all three lists together.
  ASSERT_EQ(again.size(), tracks.size());
  ASSERT_EQ(noisier.size(), tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(again[i].observations.back().x, tracks[i].observations.back().x);
    EXPECT_EQ(noisier[i].outlier, tracks[i].outlier);
  }
}

TEST(SceneTracks, LaggingTracksTrailByTheFractionOfTheirMotionSinceTheyBegan) {
  const SyntheticSequence sequence = Sample(12);
  TrackOptions options;
  options.lag_fraction = 0.1;
  options.min_lifetime = 4;  // tracks that begin on later frames too
  options.max_lifetime = 6;
  const std::vector<SyntheticTrack> tracks = MakeTracks(sequence.scene, sequence.cameras, options);
  ASSERT_GT(tracks.size(), 300u);
  double largest_lag = 0.0;
  for (const SyntheticTrack& track : tracks) {
    const Eigen::Vector2d start = track.observations.front().exact;
    for (const SyntheticObservation& o : track.observations) {
      // A track that began at x = 100 and whose point is now at 130 should report 130 - 0.1 * 30 =
      // 127.
      const Eigen::Vector2d expected = o.exact - 0.1 * (o.exact - start);
      EXPECT_LT((Eigen::Vector2d(o.x, o.y) - expected).norm(), 1e-9);
      largest_lag = std::max(largest_lag, (Eigen::Vector2d(o.x, o.y) - o.exact).norm());
    }
  }
  // A lag above 1 px needs a motion of more than 10 px since the start; tracks that hardly move
  // would meet the formula without testing it.
  EXPECT_GT(largest_lag, 1.0);
}

TEST(SceneTracks, DriftingTracksWanderFromTheirPointLikeARandomWalk) {
  // Each frame adds an independent step of 0.3 px per axis to a track's error: the first
  // observation is exact, the k-th errs by about 0.3 sqrt(k) px per axis, and the errors of one
  // track agree with each other (consecutive errors differ by a single step).
  const SyntheticSequence sequence = Sample(12);
  TrackOptions options;
  options.drift_px = 0.3;
  const std::vector<SyntheticTrack> tracks = MakeTracks(sequence.scene, sequence.cameras, options);
  ASSERT_GT(tracks.size(), 300u);
  // Maps the position within a track, not the frame number, to a sum of squared errors per axis
  // and its count. A new entry starts at zero for both.
  std::map<size_t, std::pair<double, int>> squared_error_by_step;
  double step_squares = 0.0;
  int steps = 0;
  for (const SyntheticTrack& track : tracks) {
    Eigen::Vector2d before = Eigen::Vector2d::Zero();
    for (size_t k = 0; k < track.observations.size(); ++k) {
      const SyntheticObservation& o = track.observations[k];
      const Eigen::Vector2d error = Eigen::Vector2d(o.x, o.y) - o.exact;
      if (k == 0) EXPECT_LT(error.norm(), 1e-12);
      auto& [sum, count] = squared_error_by_step[k];
      sum += error.squaredNorm() / 2.0;
      ++count;
      if (k > 0) {
        // Consecutive errors share all steps but the newest, so their difference isolates one
        // step; halving averages the two axes.
        step_squares += (error - before).squaredNorm() / 2.0;
        ++steps;
      }
      before = error;
    }
  }
  EXPECT_NEAR(std::sqrt(step_squares / steps), 0.3, 0.02);
  for (size_t k : {4u, 9u}) {
    const auto [sum, count] = squared_error_by_step[k];
    // Looking up a length that no track reached inserts a zero count, and this stops the test
    // before the division.
    ASSERT_GT(count, 100) << k;
    // The expected error is 0.6 px at k = 4 and 0.9 px at k = 9. Errors drawn afresh on each frame
    // would not grow like this.
    EXPECT_NEAR(std::sqrt(sum / count) / (0.3 * std::sqrt(static_cast<double>(k))), 1.0, 0.15) << k;
  }
}

TEST(SceneTracks, OutlierObservationsMoveByTheRequestedDistance) {
  const SyntheticSequence sequence = Sample(10);
  TrackOptions options;
  options.outlier_fraction = 1.0;
  options.outlier_min_px = 12.0;
  options.outlier_max_px = 20.0;
  int inside_moves = 0, total = 0;
  for (const SyntheticTrack& track : MakeTracks(sequence.scene, sequence.cameras, options)) {
    EXPECT_TRUE(track.outlier);
    for (const SyntheticObservation& o : track.observations) {
      const double moved = (Eigen::Vector2d(o.x, o.y) - o.exact).norm();
      EXPECT_LE(moved, 20.0 + 1e-9);
      EXPECT_TRUE(sequence.cameras[o.frame].InsideImage(Eigen::Vector2d(o.x, o.y)));
      // A point 5 px from the edge that is pushed straight outwards by 15 px stops after about 5,
      // so the lower bound is only counted here and checked as a share of 97 percent below.
      inside_moves += moved >= 12.0 - 1e-9;  // only moves clamped at the picture edge are shorter
      ++total;
    }
  }
  EXPECT_GT(inside_moves, 0.97 * total);
}

}  // namespace
}  // namespace tirn::kit
