// Frames a solve left unposed in every writer of cameras: no camera of theirs is written, and
// every other camera stays on its own frame; a project with no posed frame is refused.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/camera_path_files.h"
#include "export/export_fixture.h"
#include "export/solved_camera_file.h"
#include "export/track_statistics.h"
#include "model/posed_frames.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::CaptureStdout;
using tirn::test::HeapModel;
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

// The frame numbers of the keys that follow `node` in a Maya scene: the even entries of its
// ".ktv" list.
std::vector<int> MayaKeyTimes(const std::string& scene, const std::string& node) {
  const size_t at = scene.find("-n \"" + node + "\"");
  if (at == std::string::npos) return {};
  // The values follow the quote that closes the attribute's name.
  const size_t list = scene.find('"', scene.find(".ktv[", at)) + 1;
  std::istringstream values(scene.substr(list, scene.find(';', list) - list));
  std::vector<int> times;
  double time = 0, value = 0;
  while (values >> time >> value) times.push_back(static_cast<int>(time));
  return times;
}

std::vector<int> MaxScriptKeyTimes(const std::string& script) {
  static const std::regex key(R"(at time (\d+)f c0\.position)");
  std::vector<int> times;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), key); it != std::sregex_iterator(); ++it) {
    times.push_back(std::stoi((*it)[1]));
  }
  return times;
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

TEST(UnposedFramesExport, TheCameraTextFileNamesTheFrameOfEachBlockWhenOneIsLeftOut) {
  HeapModel model;
  BuildOrbitWithFrameTwoUnposed(*model);
  tirn::test::ScratchDir dir;
  CaptureStdout([&] { ASSERT_TRUE(model->Export(dir.File("cameras.txt"), 3, 1.0)); });
  const std::string text = ReadFileBytes(dir.File("cameras.txt"));
  // Five blocks, each after the line naming its frame, and the points after them as before.
  EXPECT_NE(text.find("#T (translation vector): the final line \n\n5\n\n#Frame 0\n"), std::string::npos) << text;
  for (int f : {1, 3, 4, 5}) {
    EXPECT_NE(text.find("\n\n\n#Frame " + std::to_string(f) + "\n"), std::string::npos) << f;
  }
  EXPECT_EQ(text.find("#Frame 2\n"), std::string::npos);
  // Frame 3's block holds frame 3's camera: its centre is the translation line.
  const Eigen::Vector3d c = model->GetFrame(3)->GetCameraCenter();
  const std::string block = text.substr(text.find("#Frame 3\n"));
  std::istringstream numbers(block.substr(block.find('\n') + 1));
  double v[21];
  for (double& x : v) ASSERT_TRUE(numbers >> x);
  EXPECT_NEAR(v[18], c.x(), 1e-9);
  EXPECT_NEAR(v[20], c.z(), 1e-9);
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

TEST(UnposedFramesExport, ListsOfFramesLeaveTheUnposedOneAndItsObservationsOut) {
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
  std::set<int> blocks;
  int frame_count = -1;
  while (std::getline(tourism, line) && line != "<Feature Tracks>") {
    if (line == "<Image Set>") tourism >> frame_count;
    if (line.rfind("<FRAME", 0) == 0) blocks.insert(std::stoi(line.substr(6)));
  }
  EXPECT_EQ(frame_count, 5);
  EXPECT_EQ(blocks, (std::set<int>{0, 1, 3, 4, 5}));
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
