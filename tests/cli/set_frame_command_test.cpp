// tirn-cli set-frame on a solved project of a rendered kit scene: the chosen tracks land on the
// floor z = 0 with a right-handed frame and the cameras above, the camera text export of the
// written project carries the frame, and bad requests write nothing.
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/solved_orbit_fixture.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/quiet_output.h"
#include "support/scratch_dir.h"

namespace {

class SetFrameCommandTest : public tirn::test::SolvedOrbitCliTest {};

// The camera text file: per frame K, R (rows) and T; then the points.
struct CameraText {
  std::vector<Eigen::Matrix3d> rotations;
  std::vector<Eigen::Vector3d> centres;
  std::vector<Eigen::Vector3d> points;
};

CameraText ReadCameraText(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  CameraText text;
  size_t i = 0;
  const int frames = std::stoi(lines[i++]);
  for (int f = 0; f < frames; ++f) {
    i += 3;  // K
    Eigen::Matrix3d r;
    for (int row = 0; row < 3; ++row) {
      std::istringstream s(lines[i++]);
      s >> r(row, 0) >> r(row, 1) >> r(row, 2);
    }
    Eigen::Vector3d t;
    std::istringstream s(lines[i++]);
    s >> t.x() >> t.y() >> t.z();
    text.rotations.push_back(r);
    text.centres.push_back(t);
  }
  const int points = std::stoi(lines[i++]);
  for (int k = 0; k < points; ++k) {
    Eigen::Vector3d p;
    std::istringstream s(lines[i++]);
    s >> p.x() >> p.y() >> p.z();
    text.points.push_back(p);
  }
  return text;
}

TEST_F(SetFrameCommandTest, PutsTheChosenTracksOnTheFloorAndTheExportCarriesIt) {
  ASSERT_EQ(Run("set-frame", {scene_->File("solved.tir"), "--points", "0,1,2", "--x-axis", "0,1",
                              "--length", "0,2,10", "--save", "framed.tir"}),
            0)
      << errors_;
  EXPECT_NE(output_.find("set-frame: 3 floor tracks on z = 0"), std::string::npos) << output_;
  ASSERT_EQ(Run("export", {"framed.tir", "cameras.txt"}), 0) << errors_;
  const CameraText text = ReadCameraText(dir_.File("cameras.txt"));
  ASSERT_EQ(text.rotations.size(), 6u);

  // The exported points are the selected tracks with a point, in list order.
  CameraMotion model;
  {
    tirn::test::QuietOutput quiet;
    ASSERT_TRUE(model.LoadProject(dir_.File("framed.tir"), false));
  }
  std::vector<const MatchSet*> exported;
  for (const MatchSet* t : model.linker->selected_tracks)
    if (t->HasPoint()) exported.push_back(t);
  ASSERT_EQ(exported.size(), text.points.size());
  Eigen::Vector3d chosen[3];
  for (int k = 0; k < 3; ++k) {
    const MatchSet* track = model.linker->all_tracks[k];
    const auto at = std::find(exported.begin(), exported.end(), track);
    ASSERT_NE(at, exported.end());
    chosen[k] = text.points[at - exported.begin()];
    EXPECT_NEAR(chosen[k].z(), 0.0, 1e-5) << k;
  }
  EXPECT_NEAR(chosen[1].y() - chosen[0].y(), 0.0, 1e-5);  // X runs from track 0 to track 1
  EXPECT_GT(chosen[1].x(), chosen[0].x());
  EXPECT_NEAR((chosen[2] - chosen[0]).norm(), 10.0, 1e-4);
  for (size_t f = 0; f < text.rotations.size(); ++f) {
    EXPECT_NEAR(text.rotations[f].determinant(), 1.0, 1e-6) << f;
    EXPECT_GT(text.centres[f].z(), 0.0) << f;
  }
}

TEST_F(SetFrameCommandTest, BadRequestsWriteNothing) {
  const std::string solved = scene_->File("solved.tir");
  const struct {
    std::vector<std::string> words;
    int code;
    const char* message;
  } cases[] = {
      {{solved, "--points", "0,1", "--save", "out.tir"}, 2, "needs at least 3 tracks"},
      {{solved, "--points", "0,1,2"}, 2, "usage: tirn-cli set-frame"},
      {{solved, "--points", "0,1,2", "--length", "0,1,-2", "--save", "out.tir"}, 2, "positive length"},
      // Lengths whose scale no project file or export could hold: overflowing, or gone in rounding.
      {{solved, "--points", "0,1,2", "--length", "0,1,1e308", "--save", "out.tir"}, 2,
       "--length 0,1,1e308: needs A,B,LENGTH with a positive length from 0.001 to 1e+09"},
      {{solved, "--points", "0,1,2", "--length", "0,1,1e-300", "--save", "out.tir"}, 2,
       "--length 0,1,1e-300: needs A,B,LENGTH with a positive length from 0.001 to 1e+09"},
      // Within the range, but the cameras stand farther out than the two tracks lie apart.
      {{solved, "--points", "0,1,2", "--length", "0,1,1e9", "--save", "out.tir"}, 1,
       "the scaled scene cannot be saved: the camera of frame"},
      {{solved, "--points", "0,1,2", "--x-axis", "0", "--save", "out.tir"}, 2, "two tracks"},
      {{solved, "--points", "0,1,99999", "--save", "out.tir"}, 1, "no automatic track 99999"},
      {{solved, "--points", "0,1,m0", "--save", "out.tir"}, 1, "no manual track 0"},
      {{dir_.File("none.tir"), "--points", "0,1,2", "--save", "out.tir"}, 1, "cannot load"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(Run("set-frame", row.words), row.code);
    EXPECT_NE(errors_.find(row.message), std::string::npos) << errors_;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.tir")));
  }
}

}  // namespace
