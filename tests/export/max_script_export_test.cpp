// The 3ds max script, read back by a line parser of the script's statements.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cstdio>
#include <regex>
#include <sstream>

#include "base/math_types.h"
#include "export/export_fixture.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;

// What a script sets up, read statement by statement.
struct MaxScript {
  std::string range_end;  // the text between "interval 0f " and the closing "f"
  std::vector<std::string> lines;
  std::vector<std::string> rotations;  // the quat texts, per frame
  std::vector<Eigen::Vector4d> quaternions;  // (x, y, z, w) as written
  std::vector<Eigen::Vector3d> positions;
  std::vector<std::string> fovs;
  std::vector<std::pair<std::string, Eigen::Vector3d>> points;  // name, position
  bool animate_closed = false;
};

MaxScript ParseMaxScript(const std::string& text) {
  static const std::regex range(R"(animationRange = interval 0f (-?\d+)f)");
  static const std::regex rotation(
      R"(at time (\d+)f c0\.rotation = \(quat (\S+) (\S+) (\S+) (\S+)\))");
  static const std::regex position(R"(at time (\d+)f c0\.position = \[(\S+),(\S+),(\S+)\])");
  static const std::regex fov(R"(at time (\d+)f c0\.fov = (\S+))");
  static const std::regex point(
      R"re(point cross:off centermarker:on pos:\[(\S+) , (\S+) , (\S+)\] name:"(auto_\d+)" parent:\$reference_points)re");
  MaxScript script;
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    script.lines.push_back(line);
    if (std::regex_match(line, m, range)) {
      script.range_end = m[1];
    } else if (std::regex_match(line, m, rotation)) {
      script.rotations.push_back(line.substr(line.find("(quat")));
      script.quaternions.emplace_back(std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5]));
    } else if (std::regex_match(line, m, position)) {
      script.positions.emplace_back(std::stod(m[2]), std::stod(m[3]), std::stod(m[4]));
    } else if (std::regex_match(line, m, fov)) {
      script.fovs.push_back(m[2]);
    } else if (std::regex_match(line, m, point)) {
      script.points.emplace_back(m[4], Eigen::Vector3d(std::stod(m[1]), std::stod(m[2]), std::stod(m[3])));
    } else if (line == ")") {
      script.animate_closed = true;
    }
  }
  return script;
}

MaxScript ExportAndParse(const CameraMotion& model, int32_t flags, double scale) {
  tirn::test::ScratchDir dir;
  EXPECT_TRUE(model.Export3dsMaxScript(dir.File("s.ms"), flags, scale));
  return ParseMaxScript(ReadFileBytes(dir.File("s.ms")));
}

TEST(MaxScript, FixtureCamerasAndPoints) {
  HeapModel model;
  tirn::test::BuildExportFixture(*model);
  const MaxScript script = ExportAndParse(*model, 3, 2.0);
  EXPECT_EQ(script.range_end, "4");
  ASSERT_GE(script.lines.size(), 6u);
  EXPECT_EQ(script.lines[2], "point cross:off centermarker:on pos:[0.0, 0.0, 0.0] name:\"tirn_data\"");
  EXPECT_EQ(script.lines[4], "animate on (");
  EXPECT_EQ(script.lines[5], "c0 = freecamera name:\"Camera_1\"");
  ASSERT_EQ(script.rotations.size(), 5u);
  ASSERT_EQ(script.positions.size(), 5u);
  ASSERT_EQ(script.fovs.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // No rotation leaves the half turn of single-precision pi: w is sin(pi_f) / 2, not 0.
    EXPECT_EQ(script.rotations[i], "(quat 1.000000e+00 0.000000e+00 0.000000e+00 -4.371139e-08)");
    EXPECT_EQ(script.fovs[i], "3.548934e+01");
    EXPECT_NEAR((script.positions[i] - Eigen::Vector3d(0.2 * i, 0, 0)).norm(), 0.0, 1e-12);
  }
  ASSERT_EQ(script.points.size(), 8u);  // the outlier is left out
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(script.points[j].first, "auto_" + std::to_string(j));
    EXPECT_EQ(script.points[j].second, Eigen::Vector3d(2.0 * (j % 4) - 3.0, 2.0 * (j / 4) - 1.0, 20.0));
  }
  EXPECT_TRUE(script.animate_closed);
  EXPECT_NE(std::find(script.lines.begin(), script.lines.end(),
                      "point cross:off centermarker:on pos:[0.0, 0.0, 0.0] name:\"reference_points\" "
                      "parent:$tirn_data"),
            script.lines.end());
}

TEST(MaxScript, FlagsAndFrameCounts) {
  HeapModel model;
  tirn::test::BuildExportFixture(*model);
  // Cameras off: the camera and its parent are still created and the animate block is closed.
  MaxScript points_only = ExportAndParse(*model, 2, 1.0);
  EXPECT_TRUE(points_only.rotations.empty());
  EXPECT_EQ(points_only.points.size(), 8u);
  EXPECT_TRUE(points_only.animate_closed);
  EXPECT_EQ(points_only.lines[7], "c0.parent = $tirn_data");

  MaxScript nothing = ExportAndParse(*model, 0, 1.0);
  EXPECT_EQ(nothing.lines.size(), 9u);  // range, root point, animate block; blank lines included
  EXPECT_EQ(nothing.lines.back(), ")");

  // Point names are the tracks' own numbers, so a track without a point leaves a gap.
  model->linker->selected_tracks[1]->status = -1;
  MaxScript gap = ExportAndParse(*model, 2, 1.0);
  ASSERT_GE(gap.points.size(), 2u);
  EXPECT_EQ(gap.points[0].first, "auto_0");
  EXPECT_EQ(gap.points[1].first, "auto_2");

  HeapModel one;
  one->CreateFrames(1);
  one->GetFrame(0)->width = 640;  // the field of view needs the picture's width
  one->GetFrame(0)->height = 480;
  tirn::test::MarkFrameSolved(*one->GetFrame(0));
  EXPECT_EQ(ExportAndParse(*one, 3, 1.0).range_end, "0");
  HeapModel none;
  EXPECT_EQ(ExportAndParse(*none, 3, 1.0).range_end, "-1");
}

TEST(MaxScript, RotationsMatchEigenQuaternionsIncludingGimbalLock) {
  HeapModel model;
  tirn::test::BuildKitExportModel(*model, "orbit", 4);
  std::vector<Eigen::Matrix3d> rotations;
  for (const VideoFrame* frame : model->frames) rotations.push_back(frame->GetInverseRotation());
  // Camera-to-world rotations whose third row starts with +1 or -1, and one for each branch of
  // the diagonal rule.
  rotations.push_back(tirn::RotationFromEulerZYX(0.3, -M_PI / 2, 0.2));
  rotations.push_back(tirn::RotationFromEulerZYX(-0.7, M_PI / 2, 1.1));
  rotations.push_back(tirn::RotationFromEulerZYX(M_PI, 0.0, 0.0));
  rotations.push_back(tirn::RotationFromEulerZYX(0.0, 0.0, M_PI * 0.9));
  rotations.push_back(tirn::RotationFromEulerZYX(0.0, M_PI * 0.9, 0.0));
  model->CreateFrames(static_cast<int32_t>(rotations.size()));
  for (size_t i = 0; i < rotations.size(); ++i) {
    model->GetFrame(static_cast<int32_t>(i))->width = 640;
    model->GetFrame(static_cast<int32_t>(i))->height = 480;
    tirn::test::SetExportCamera(*model->GetFrame(static_cast<int32_t>(i)), rotations[i], {1, 2, 3});
  }
  const MaxScript script = ExportAndParse(*model, 1, 1.0);
  ASSERT_EQ(script.quaternions.size(), rotations.size());
  const double a = 3.1415927410125732;  // the script camera's half turn about X
  Eigen::Matrix3d flip;
  flip << 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a);
  for (size_t i = 0; i < rotations.size(); ++i) {
    SCOPED_TRACE(i);
    const Eigen::Quaterniond expected(rotations[i] * flip);
    const Eigen::Vector4d& q = script.quaternions[i];  // x, y, z, w
    const Eigen::Vector4d e(expected.x(), expected.y(), expected.z(), expected.w());
    EXPECT_LT(std::min((q - e).norm(), (q + e).norm()), 1e-6) << q.transpose() << " vs " << e.transpose();
  }
}

}  // namespace
