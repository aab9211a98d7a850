// Which points the key frames place without parallax.
#include "solve/point_parallax.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "base/math_types.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/solve_scenes.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;

// Three frames of an orbit over 10 degrees, true poses and points, every point seen by all three.
struct OrbitScene : tirn::kit::PointCloudModel {
  OrbitScene()
      : PointCloudModel(tirn::kit::OrbitPointCloud(30, 3, 10.0),
                        {.true_poses = true, .true_points = true}) {}

  Vec3 Centre(int f) const {
    const Mat4& pose = frame(f)->pose;
    return -pose.topLeftCorner<3, 3>().transpose() * pose.topRightCorner<3, 1>();
  }
  // Moves frame f, keeping its rotation, so that its centre is `centre`.
  void MoveTo(int f, const Vec3& centre) const {
    const Mat3 r = frame(f)->pose.topLeftCorner<3, 3>();
    frame(f)->pose.topRightCorner<3, 1>() = -r * centre;
  }
};

TEST(TracksWithoutParallax, OnlyPointsThatEveryKeyFrameSeesFromAboutOneCentre) {
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
    // Frame 2's centre moves this far from frame 0's towards its own (1: it stays).
    double frame2_from_frame0;
    bool frame2_posed;
    bool flat;  // every unlocked track counts as placed without parallax
  };
  const Case cases[] = {
      {"key frames 10 degrees apart", {0, 2}, 1.0, true, false},
      {"key frames at one centre", {0, 2}, 0.0, true, true},
      {"key frames at nearly one centre", {0, 2}, 1e-3, true, true},
      {"one key frame", {0}, 0.0, true, false},
      {"the other key frame without a pose", {0, 2}, 0.0, false, false},
      {"key frames at one centre, a third apart", {0, 1, 2}, 0.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrbitScene scene;
    std::vector<MatchSet*>& tracks = scene.model->linker->all_tracks;
    tracks[3]->locked = 1;
    scene.MoveTo(2, scene.Centre(0) + c.frame2_from_frame0 * (scene.Centre(2) - scene.Centre(0)));
    if (!c.frame2_posed) scene.frame(2)->pose(0, 0) = std::numeric_limits<double>::quiet_NaN();
    const auto flat = tirn::TracksWithoutParallax(*scene.model, c.keys);
    EXPECT_EQ(flat.count(tracks[3]), 0u);  // a locked track is never left out
    EXPECT_EQ(flat.size(), c.flat ? tracks.size() - 1 : 0u);
  }
}

}  // namespace
