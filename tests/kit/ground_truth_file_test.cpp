// The ground-truth camera file reads back exactly what was written and refuses malformed input.
#include <gtest/gtest.h>

#include <fstream>

#include "support/ground_truth_file.h"
#include "support/kit_random.h"
#include "support/temp_folder.h"

namespace tirn::kit {
namespace {

// Builds a camera whose numbers lose something if written with too few digits: 1.0 / 3.0 * 3700
// never ends in decimal, and the translation mixes values near 1e-7 with values near 1e5. The
// index goes into the name, which keeps names distinct within one file.
Camera AwkwardCamera(KitRandom* random, int index) {
  Camera camera;
  camera.name = "shot_" + std::to_string(index) + ".png";
  camera.width = 1920;
  camera.height = 1080;
  camera.K << 1234.5678901234567, 0.1 + random->Uniform(), 959.5, 0.0, 1.0 / 3.0 * 3700, 539.5, 0.0, 0.0, 1.0;
  const Eigen::Vector3d axis(random->Normal(), random->Normal(), random->Normal());
  camera.R = AxisAngle(axis, random->Uniform(-3.0, 3.0));
  camera.t = Eigen::Vector3d(random->Normal() * 1e-7, random->Normal() * 1e5, -0.0);
  return camera;
}

// The temporary stream closes at the end of the statement, so the text is on disk before a test
// opens the file. Binary mode keeps "\r\n" as given on every platform.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Compares with plain equality, no tolerance, so the writer must print enough digits for each
// double to parse back to the same value; 17 significant digits are enough for that.
TEST(GroundTruthFile, RoundTripIsExact) {
  TempFolder folder("tirn-gt");
  KitRandom random(7);
  std::vector<Camera> cameras;
  for (int i = 0; i < 20; ++i) cameras.push_back(AwkwardCamera(&random, i));
  std::string error;
  ASSERT_TRUE(WriteCameraFile(folder.path() / "cameras.txt", cameras, &error)) << error;
  std::vector<Camera> back;
  ASSERT_TRUE(ReadCameraFile(folder.path() / "cameras.txt", &back, &error)) << error;
  ASSERT_EQ(back.size(), cameras.size());
  for (size_t i = 0; i < cameras.size(); ++i) {
    EXPECT_EQ(back[i].name, cameras[i].name);
    EXPECT_EQ(back[i].width, 1920);
    EXPECT_EQ(back[i].height, 1080);
    EXPECT_EQ(back[i].K, cameras[i].K);
    EXPECT_EQ(back[i].R, cameras[i].R);
    EXPECT_EQ(back[i].t, cameras[i].t);
  }
}

// Fixes the field order: name, width, height, K row by row, R row by row, then t, which makes 1 +
// 2 + 9 + 9 + 3 = 24 fields. R is not set here, so the expected "1 0 0 0 1 0 0 0 1" also relies on
// a new Camera starting with the identity.
TEST(GroundTruthFile, LineLayoutIsNameSizeKRT) {
  Camera camera;
  camera.name = "frame0003.png";
  camera.width = 640;
  camera.height = 360;
  camera.K << 500, 0, 319.5, 0, 500, 179.5, 0, 0, 1;
  camera.t = Eigen::Vector3d(1, 2, 3);
  std::string line, error;
  ASSERT_TRUE(FormatCameraLine(camera, &line, &error)) << error;
  EXPECT_EQ(line, "frame0003.png 640 360 500 0 319.5 0 500 179.5 0 0 1 1 0 0 0 1 0 0 0 1 1 2 3");
}

TEST(GroundTruthFile, AcceptsCrlfBlankAndCommentLines) {
  TempFolder folder("tirn-gt");
  const std::string line = "a.png 4 3 2 0 1.5 0 2 1 0 0 1 1 0 0 0 1 0 0 0 1 0 0 5";
  // Five lines, of which two hold cameras. The second camera is the first with its leading "a"
  // swapped for "b", because a repeated name would be refused.
  WriteText(folder.path() / "f.txt", "# written by hand\r\n\r\n" + line + "\r\n   \n" + "b" + line.substr(1) + "\r\n");
  std::vector<Camera> cameras;
  std::string error;
  ASSERT_TRUE(ReadCameraFile(folder.path() / "f.txt", &cameras, &error)) << error;
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[1].name, "b.png");
  // The last field is followed by "\r" in the file, so this value shows that the carriage return
  // is not taken as part of the number.
  EXPECT_EQ(cameras[0].t.z(), 5.0);
}

TEST(GroundTruthFile, RefusesMalformedFilesAndKeepsTheOutput) {
  const std::string good = "a.png 4 3 2 0 1.5 0 2 1 0 0 1 1 0 0 0 1 0 0 0 1 0 0 5";
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // Each text breaks one rule. The reflection has orthonormal rows but determinant -1, so a test
  // of orthogonality alone would let it through; the scaled rotation fails on row length instead.
  const std::vector<Case> cases = {
      {"too few fields", "a.png 4 3 2 0 1.5 0 2 1 0 0 1\n", "expected 24 fields"},
      {"too many fields", good + " 7\n", "expected 24 fields"},
      {"word for a number", "a.png 4 3 2 0 x 0 2 1 0 0 1 1 0 0 0 1 0 0 0 1 0 0 5\n", "not a finite number"},
      {"trailing junk", "a.png 4 3 2 0 1.5q 0 2 1 0 0 1 1 0 0 0 1 0 0 0 1 0 0 5\n", "not a finite number"},
      {"nan", "a.png 4 3 2 0 nan 0 2 1 0 0 1 1 0 0 0 1 0 0 0 1 0 0 5\n", "not a finite number"},
      {"infinity", "a.png 4 3 2 0 1 0 2 1 0 0 1 1 0 0 0 1 0 0 0 1 0 0 inf\n", "not a finite number"},
      {"zero width", "a.png 0 3 2 0 1.5 0 2 1 0 0 1 1 0 0 0 1 0 0 0 1 0 0 5\n", "picture size"},
      {"fractional height", "a.png 4 3.5 2 0 1.5 0 2 1 0 0 1 1 0 0 0 1 0 0 0 1 0 0 5\n", "picture size"},
      {"scaled rotation", "a.png 4 3 2 0 1.5 0 2 1 0 0 1 2 0 0 0 2 0 0 0 2 0 0 5\n", "not a rotation"},
      {"reflection", "a.png 4 3 2 0 1.5 0 2 1 0 0 1 -1 0 0 0 1 0 0 0 1 0 0 5\n", "not a rotation"},
      {"k33 zero", "a.png 4 3 2 0 1.5 0 2 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 5\n", "k33"},
      {"repeated name", good + "\n" + good + "\n", "appears twice"},
  };
  TempFolder folder("tirn-gt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid line comes first, so the reader has already parsed one camera when it meets the bad
    // line. This catches a reader that fills the output as it goes.
    WriteText(folder.path() / "bad.txt", good + "\n" + c.text);
    // One placeholder camera makes both clearing and appending visible: either would change the
    // size or the name checked below.
    std::vector<Camera> cameras(1);
    cameras[0].name = "untouched";
    std::string error;
    EXPECT_FALSE(ReadCameraFile(folder.path() / "bad.txt", &cameras, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find("bad.txt:"), std::string::npos) << error;
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].name, "untouched");
  }
  std::vector<Camera> cameras;
  std::string error;
  EXPECT_FALSE(ReadCameraFile(folder.path() / "missing.txt", &cameras, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// The refused camera is the second of two, so a writer that opened the target before checking them
// all would already have destroyed the previous content.
TEST(GroundTruthFile, FailedWriteKeepsThePreviousFile) {
  TempFolder folder("tirn-gt");
  const auto path = folder.path() / "cameras.txt";
  WriteText(path, "previous\n");
  std::vector<Camera> cameras(2);
  cameras[0].name = "ok.png";
  // Fields are separated by spaces, so a space inside the name would shift every later field by
  // one.
  cameras[1].name = "has space.png";
  std::string error;
  EXPECT_FALSE(WriteCameraFile(path, cameras, &error));
  EXPECT_NE(error.find("white space"), std::string::npos);
  // The name is made valid first, so that the NaN is what the second refusal reports.
  cameras[1].name = "nan.png";
  cameras[1].t.x() = std::nan("");
  EXPECT_FALSE(WriteCameraFile(path, cameras, &error));
  EXPECT_NE(error.find("not finite"), std::string::npos);
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "previous");
}

}  // namespace
}  // namespace tirn::kit
