// Frames a solve left unposed in every writer of cameras: no camera of theirs is written, and
// every other camera stays on its own frame (a file that places frames by position keeps a
// block or line for each); a project with no posed frame is refused.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/camera_path_files.h"
#include "export/export_fixture.h"
#include "export/package_key_times.h"
#include "export/solved_camera_file.h"
#include "export/track_statistics.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::CaptureStdout;
using tirn::test::HeapModel;
using tirn::test::MaxScriptKeyTimes;
using tirn::test::MayaKeyTimes;
using tirn::test::ReadFileBytes;

constexpr int kFrames = 6;

// The kit's orbit with its true cameras and points, every point refined (status 1), frame 2
// left unposed by its solve.
void BuildOrbitWithFrameTwoUnposed(CameraMotion& m) {
  tirn::test::BuildKitExportModel(m, "orbit", kFrames);
  for (MatchSet* track : m.linker->all_tracks) track->status = 1;
  for (int32_t i = 0; i < kFrames; ++i) {
    m.GetFrame(i)->image_file_name = "orbit" + std::to_string(i) + ".png";
  }
  tirn::MarkFramesUnposed(&m, {2});
}

TEST(UnposedFramesExport, ThePackagesGetNoKeyOfAnUnposedFrameAndTheOthersKeepTheirFrames) {
  HeapModel model;
  BuildOrbitWithFrameTwoUnposed(*model);
  tirn::test::ScratchDir dir;
  CaptureStdout([&] {
    ASSERT_TRUE(model->Export(dir.File("cameras.ms"), 3, 1.0));
    ASSERT_TRUE(model->Export(dir.File("cameras.ma"), 3, 1.0));
  });
  const std::vector<int> kept = {0, 1, 3, 4, 5};
  const std::string script = ReadFileBytes(dir.File("cameras.ms"));
  EXPECT_EQ(MaxScriptKeyTimes(script), kept);
  EXPECT_NE(script.find("animationRange = interval 0f 5f\n"), std::string::npos) << "the range stays the shot's";

  const std::string scene = ReadFileBytes(dir.File("cameras.ma"));
  for (const char* curve : {"Camera_1_1_focalLength", "Camera_1_1_translateX", "Camera_1_1_rotateZ"}) {
    EXPECT_EQ(MayaKeyTimes(scene, curve), kept) << curve;
  }
  EXPECT_NE(scene.find("setAttr -s 5 \".ktv[0:4]\""), std::string::npos);
  EXPECT_NE(scene.find("playbackOptions -min 0 -max 5 "), std::string::npos);
}

// The camera text file read as a 3D package reads it: comment lines skipped, then the count and
// 21 numbers per block, the n-th block taken as frame n.
struct CameraTextBlocks {
  int count = -1;
  std::vector<std::array<double, 21>> blocks;
};

CameraTextBlocks ReadCameraTextBlocks(const std::string& text) {
  std::istringstream lines(text);
  std::string numbers, line;
  while (std::getline(lines, line) && line.rfind("#3D Scene Points", 0) != 0) {
    if (line.rfind('#', 0) != 0) numbers += line + "\n";
  }
  std::istringstream in(numbers);
  CameraTextBlocks read;
  in >> read.count;
  std::array<double, 21> block{};
  while (true) {
    for (double& x : block) {
      if (!(in >> x)) return read;
    }
    read.blocks.push_back(block);
  }
}

TEST(UnposedFramesExport, TheCameraTextFileKeepsEveryFramesBlockAtItsPlaceAndAnUnposedOneHoldsNoCamera) {
  HeapModel model;
  BuildOrbitWithFrameTwoUnposed(*model);
  tirn::test::ScratchDir dir;
  CaptureStdout([&] { ASSERT_TRUE(model->Export(dir.File("cameras.txt"), 3, 2.0)); });
  const std::string text = ReadFileBytes(dir.File("cameras.txt"));
  const CameraTextBlocks read = ReadCameraTextBlocks(text);
  EXPECT_EQ(read.count, kFrames);
  ASSERT_EQ(read.blocks.size(), static_cast<size_t>(kFrames)) << text;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    const std::array<double, 21>& v = read.blocks[static_cast<size_t>(f)];
    if (f == 2) {
      // Zeros: K without its 1 and R no rotation, which no reader can take for a camera.
      for (double x : v) EXPECT_EQ(x, 0.0);
      continue;
    }
    const VideoFrame& frame = *model->GetFrame(f);
    const Eigen::Matrix3d K = frame.GetIntrinsicMatrix();
    const Eigen::Vector3d c = frame.GetCameraCenter() * 2.0;
    EXPECT_NEAR(v[0], K(0, 0), 1e-6);
    EXPECT_EQ(v[8], 1.0);
    EXPECT_NEAR(v[18], c.x(), 1e-9);
    EXPECT_NEAR(v[19], c.y(), 1e-9);
    EXPECT_NEAR(v[20], c.z(), 1e-9);
  }
  // One comment names the frame without a camera, before its block; no other frame is named.
  EXPECT_NE(text.find("\n\n\n#Frame 2: no camera, the solve left it unposed: every number is 0\n0.0000000\t"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("#Frame", text.find("#Frame 2") + 1), std::string::npos);
  EXPECT_EQ(text.find("#Frame"), text.find("#Frame 2"));
  EXPECT_NE(text.find("\n#3D Scene Points: x   y   z\n"), std::string::npos);

  // With every frame posed the file has no frame lines at all.
  tirn::MarkFramesUnposed(model.model.get(), {});
  CaptureStdout([&] { ASSERT_TRUE(model->Export(dir.File("all.txt"), 3, 1.0)); });
  const std::string all = ReadFileBytes(dir.File("all.txt"));
  EXPECT_EQ(all.find("#Frame"), std::string::npos);
  EXPECT_NE(all.find("the final line \n\n6\n\n"), std::string::npos);
}

TEST(UnposedFramesExport, PositionalFilesKeepTheLineOfAnUnposedFrameWithoutNumbers) {
  HeapModel model;
  BuildOrbitWithFrameTwoUnposed(*model);
  tirn::test::ScratchDir dir;
  ASSERT_TRUE(tirn::WriteFocalLengthFile(*model, dir.File("focal.txt")));
  ASSERT_TRUE(tirn::WriteCameraFile(*model, dir.File("camera.txt")));
  std::istringstream focal(ReadFileBytes(dir.File("focal.txt")));
  std::istringstream camera(ReadFileBytes(dir.File("camera.txt")));
  std::string count;
  std::getline(camera, count);
  EXPECT_EQ(count, "6");
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    std::string focal_line, camera_line;
    ASSERT_TRUE(std::getline(focal, focal_line));
    ASSERT_TRUE(std::getline(camera, camera_line));
    if (f == 2) {
      EXPECT_EQ(focal_line, "nan");
      EXPECT_EQ(camera_line, "nan nan nan nan nan nan nan");
    } else {
      EXPECT_EQ(std::stod(focal_line), std::stod(camera_line));
      EXPECT_NEAR(std::stod(focal_line), model->GetFrame(f)->GetIntrinsicMatrix()(0, 0), 1e-5);
    }
  }
}

// The solved-camera list names each line's picture, so it leaves the unposed frame out. The
// photo-tourism file's count bounds the frame numbers its tags and observations give: every frame
// keeps its block, the unposed one with zeros for a camera, and none of its observations.
TEST(UnposedFramesExport, TheCameraListLeavesTheUnposedFrameOutAndThePhotoTourismFileKeepsItsBlock) {
  HeapModel model;
  BuildOrbitWithFrameTwoUnposed(*model);
  tirn::test::ScratchDir dir;
  ASSERT_TRUE(tirn::WriteSolvedCameraFile(*model, dir.File("solved.txt")));
  const std::string solved = ReadFileBytes(dir.File("solved.txt"));
  EXPECT_EQ(solved.find("orbit2.png"), std::string::npos);
  EXPECT_NE(solved.find("orbit3.png"), std::string::npos);

  CaptureStdout([&] { ASSERT_TRUE(WritePhotoTourismProject(*model, dir.File("tourism.txt"))); });
  std::istringstream tourism(ReadFileBytes(dir.File("tourism.txt")));
  std::string line;
  std::vector<int> blocks;
  std::vector<std::vector<double>> cameras;  // the 4 intrinsics and 16 pose numbers of each block
  int frame_count = -1;
  while (std::getline(tourism, line) && line != "<Feature Tracks>") {
    if (line == "<Image Set>") tourism >> frame_count;
    if (line.rfind("<FRAME", 0) != 0) continue;
    blocks.push_back(std::stoi(line.substr(6)));
    std::getline(tourism, line);  // the picture
    std::vector<double> numbers(20);
    for (double& x : numbers) ASSERT_TRUE(tourism >> x);
    cameras.push_back(numbers);
  }
  EXPECT_EQ(frame_count, kFrames);
  EXPECT_EQ(blocks, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(cameras.size(), static_cast<size_t>(kFrames));
  for (double x : cameras[2]) EXPECT_EQ(x, 0.0);
  EXPECT_NEAR(cameras[3][0], std::fabs(model->GetFrame(3)->GetIntrinsicMatrix()(0, 0)), 1e-5);
  EXPECT_EQ(cameras[3][19], 1.0);  // the pose's final 1
  int tracks = 0;
  ASSERT_TRUE(tourism >> tracks);
  ASSERT_EQ(tracks, static_cast<int>(model->linker->all_tracks.size()));
  for (const MatchSet* track : model->linker->all_tracks) {
    int count = 0;
    double x, y, z;
    ASSERT_TRUE(tourism >> count >> x >> y >> z);
    int expected = 0;
    for (int32_t j = 0; j < track->GetObservationCount(); ++j) expected += track->GetObservation(j)->frame != 2;
    EXPECT_EQ(count, expected);
    for (int j = 0; j < count; ++j) {
      int frame = 0;
      ASSERT_TRUE(tourism >> frame >> x >> y);
      EXPECT_NE(frame, 2);
    }
  }
}

TEST(UnposedFramesExport, AProjectWithNoPosedFrameIsRefusedAsUnsolved) {
  HeapModel model;
  tirn::test::BuildKitExportModel(*model, "orbit", kFrames);
  tirn::MarkFramesUnposed(model.model.get(), {0, 1, 2, 3, 4, 5});
  tirn::test::ScratchDir dir;
  const std::vector<std::pair<std::string, std::function<bool()>>> writers = {
      {"camera text", [&] { return model->Export(dir.File("c.txt"), 3, 1.0); }},
      {"3ds max", [&] { return model->Export(dir.File("c.ms"), 3, 1.0); }},
      {"Maya", [&] { return model->Export(dir.File("c.ma"), 3, 1.0); }},
      {"solved cameras", [&] { return tirn::WriteSolvedCameraFile(*model, dir.File("s.txt")); }},
      {"camera path", [&] { return tirn::WriteCameraFile(*model, dir.File("p.txt")); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    bool written = true;
    const std::string out = CaptureStdout([&] { written = write(); });
    EXPECT_FALSE(written);
    EXPECT_NE(out.find("the project has no solved cameras"), std::string::npos) << out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("c.ma")));
}

}  // namespace
