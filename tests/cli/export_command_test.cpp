// tirn-cli export on a rendered kit scene saved as a project with its true cameras and points.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/commands.h"
#include "model/startup.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::ReadFileBytes;

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped by pclose, and a failed popen leaves a null pipe that the loop skips, so either
// trouble reaches the caller only as text that is empty or differs from what it expects.
std::string ReadCommandOutput(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char buffer[4096];
  size_t n;
  while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// Each test works in its own scratch folder, made the current directory, so relative output names
// such as "s.ms" land where dir_.File() looks for them. The rendered scene is shared by the whole
// suite, so tests read it and write their results elsewhere.
class ExportCommandTest : public ::testing::Test {
 protected:
  ExportCommandTest() { std::filesystem::current_path(dir_.path()); }

  // Rendering happens once, before the first test. A test that altered s.tir or its pictures would
  // change the input of those running after it.
  static void SetUpTestSuite() {
    scene_ = new tirn::test::ScratchDir("tirn-export-cli");
    const int code = tirn::kit::RunSceneToolQuietly({"--frames", "4", "--size", "160x90",
                                                     "--project", scene_->File("s.tir"), "sample",
                                                     scene_->File("pictures")});
    ASSERT_EQ(code, 0);
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  // Unlike RunCliCommand, this expects the command word as the first of `words`. Each call
  // replaces output_ and errors_, so a check on them refers to the latest run only.
  int Run(std::vector<std::string> words) {
    // Declared before the globals so that it is destroyed after them, once the command's
    // process-wide objects are gone.
    tirn::test::CurrentDirectoryGuard new_process;
    tirn::ProcessGlobals globals(tirn::CoreStartupSteps({.settings_store = false}));
    words.insert(words.begin(), "tirn-cli");
    // The pointers are collected after the insert, which may move the strings; `words` is this
    // function's own copy and outlives the call to RunCli.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = tirn::cli::RunCli(static_cast<int>(argv.size()), argv.data());
    output_ = testing::internal::GetCapturedStdout();
    errors_ = testing::internal::GetCapturedStderr();
    return code;
  }

  static tirn::test::ScratchDir* scene_;
  tirn::test::ScratchDir dir_;
  // Declared after dir_, so it is destroyed first, before the scratch folder that the constructor
  // made the current directory.
  tirn::test::CurrentDirectoryGuard restore_;
  std::string output_;
  std::string errors_;
};

tirn::test::ScratchDir* ExportCommandTest::scene_ = nullptr;

TEST_F(ExportCommandTest, CamerasGoToEachPackageAndAnUnknownExtensionWritesNothing) {
  const std::string project = scene_->File("s.tir");
  ASSERT_EQ(Run({"export", project, "s.ms"}), 0) << errors_;
  const std::string script = ReadFileBytes(dir_.File("s.ms"));
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. Four
  // frames counted from 0 give the interval 0 to 3.
  EXPECT_EQ(script.rfind("animationRange = interval 0f 3f\n", 0), 0u);
  EXPECT_NE(script.find("name:\"auto_0\" parent:$reference_points"), std::string::npos);
  ASSERT_EQ(Run({"export", project, "s.ma", "--flags", "1", "--scale", "2.5"}), 0) << errors_;
  const std::string scene = ReadFileBytes(dir_.File("s.ma"));
  EXPECT_NE(scene.find("\"Camera_1_1_translateX\""), std::string::npos);
  EXPECT_EQ(scene.find("reference_points"), std::string::npos);
  ASSERT_EQ(Run({"export", project, "s.txt"}), 0) << errors_;
  EXPECT_NE(ReadFileBytes(dir_.File("s.txt")).find("\n4\n\n"), std::string::npos);

  // The extension is matched by case: s.ma was accepted above, s.MA is not. This refusal exits
  // with 1, while the bad option values below exit with 2.
  EXPECT_EQ(Run({"export", project, "s.MA"}), 1);
  EXPECT_NE(output_.find("must end in .txt"), std::string::npos) << output_;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("s.MA")));
  EXPECT_EQ(Run({"export", project, "x.txt", "--scale", "two"}), 2);
  EXPECT_EQ(Run({"export", project, "x.txt", "--flags", "4"}), 2);
  EXPECT_EQ(Run({"export", project, "x.txt", "--kind", "points"}), 2);
  EXPECT_EQ(Run({"export", dir_.File("none.tir"), "x.txt"}), 1);
  // One check serves the four runs above, as they all name x.txt.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.txt")));
}

// A scale that would take the lengths out of the range the files hold, collapse the scene (0) or
// invert it (negative) is refused at once, naming the range; nothing is written.
TEST_F(ExportCommandTest, AScaleOutsideItsRangeIsRefusedBeforeAnyWork) {
  const std::string project = scene_->File("s.tir");
  // The values lie on both sides of the range: 1000001 is just past the upper end, and 1e-300 is
  // positive yet far below 1e-06, so a mere test for a sign or zero would let it through.
  for (const char* scale : {"1e308", "1000001", "0", "-1", "1e-300"}) {
    SCOPED_TRACE(scale);
    EXPECT_EQ(Run({"export", project, "huge.txt", "--scale", scale}), 2);
    // The message must open the error output and repeat the scale as it was typed, "1e308" and not
    // a reformatted number.
    EXPECT_EQ(errors_.rfind(std::string("tirn-cli export: --scale ") + scale +
                                ": needs a number from 1e-06 to 1e+06\n",
                            0),
              0u)
        << errors_;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("huge.txt")));
  }
  // The upper end belongs to the range.
  EXPECT_EQ(Run({"export", project, "huge.txt", "--scale", "1e6"}), 0) << errors_;
}

TEST_F(ExportCommandTest, TrackFilesAndTheirRefusals) {
  const std::string project = scene_->File("s.tir");
  for (const char* kind : {"tracks", "lifetime", "histogram", "photo-tourism"}) {
    SCOPED_TRACE(kind);
    // The kind doubles as the file's name, which the reads after the loop rely on. A failed export
    // stops the test here, before those reads.
    ASSERT_EQ(Run({"export", project, std::string(kind) + ".txt", "--kind", kind}), 0) << errors_;
    EXPECT_FALSE(ReadFileBytes(dir_.File(std::string(kind) + ".txt")).empty());
  }
  const std::string histogram = ReadFileBytes(dir_.File("histogram.txt"));
  EXPECT_EQ(std::count(histogram.begin(), histogram.end(), '\n'), 4);  // one line per frame
  EXPECT_EQ(ReadFileBytes(dir_.File("photo-tourism.txt")).rfind("#camera tracking: photo tourism", 0), 0u);
}

TEST_F(ExportCommandTest, KeyPointsNeedDescriptorTracks) {
  const std::string project = scene_->File("s.tir");
  // With no --tracker given, the refusal is the one for KLT tracks. Naming sift below gets past it
  // and meets the next condition, a descriptor for a track that has a 3D point.
  EXPECT_EQ(Run({"export", project, "k.txt", "--kind", "keypoints"}), 1);
  EXPECT_NE(output_.find("KLT tracks carry no descriptors"), std::string::npos) << output_;
  EXPECT_EQ(Run({"export", project, "k.txt", "--kind", "keypoints", "--tracker", "sift"}), 1);
  EXPECT_NE(output_.find("has a 3D point but no descriptor"), std::string::npos) << output_;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("k.txt")));
}

TEST_F(ExportCommandTest, ThePicturesBecomeAMovie) {
  ASSERT_EQ(Run({"export", "--list-codecs"}), 0);
  EXPECT_NE(output_.find("mjpeg"), std::string::npos);
  // The output name has no extension; the movie is then looked for as m.avi.
  ASSERT_EQ(Run({"export", scene_->File("s.tir"), "m", "--kind", "movie", "--codec", "ffv1"}), 0) << errors_;
  EXPECT_NE(output_.find("(4 frames, 160x90, 25 frames/s, ffv1)"), std::string::npos) << output_;
  // With -count_frames ffprobe decodes the stream, so the final 4 is the number of frames really
  // read and not a header's claim. The test needs ffprobe on the path.
  EXPECT_EQ(ReadCommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" +
                              dir_.File("m.avi") + "'"),
            "160,90,25/1,4\n");
  // An encoder the system does not offer is refused with the option's other bad values, named.
  EXPECT_EQ(Run({"export", scene_->File("s.tir"), "n.avi", "--kind", "movie", "--codec", "none"}), 2);
  EXPECT_NE(errors_.find("tirn-cli export: --codec none: is not an encoder this system offers for AVI movies ("),
            std::string::npos)
      << errors_;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("n.avi")));
}

// A project of the kit's pictures that was never solved: every output that carries cameras is
// refused with the reason on stderr and nothing written; the files about tracks are still written.
TEST_F(ExportCommandTest, AnUnsolvedProjectExportsNoCamerasButItsTracks) {
  std::vector<std::string> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(scene_->File("pictures"))) {
    if (entry.path().extension() == ".png") pictures.push_back(entry.path().string());
  }
  // Directory iteration has no defined order; sorting makes the front picture the first of the
  // sequence for the save below.
  std::sort(pictures.begin(), pictures.end());
  ASSERT_FALSE(pictures.empty());
  ASSERT_EQ(Run({"save", "u.tir", "--sequence", pictures.front(), "0", "3"}), 0) << errors_;
  const struct {
    std::vector<std::string> words;
    int code;
  } cases[] = {
      {{"u.txt"}, 1},
      {{"u.ms"}, 1},
      {{"u.ma"}, 1},
      {{"u.pt", "--kind", "photo-tourism"}, 1},
      {{"u.kp", "--kind", "keypoints", "--tracker", "sift"}, 1},
      {{"u.tracks", "--kind", "tracks"}, 0},
      {{"u.lifetime", "--kind", "lifetime"}, 0},
      {{"u.histogram", "--kind", "histogram"}, 0},
  };
  // The file must exist exactly when the exit code is 0. Key points are asked for with sift, so
  // that the lack of cameras is the reason met and not the one for KLT tracks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    std::vector<std::string> words = {"export", "u.tir"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(Run(words), c.code) << errors_;
    EXPECT_EQ(std::filesystem::exists(dir_.File(c.words[0])), c.code == 0);
    if (c.code != 0) {
      EXPECT_EQ(errors_.rfind("tirn-cli export: nothing written to " + dir_.File(c.words[0]), 0), 0u)
          << errors_;
      EXPECT_NE(errors_.find("the project has no solved cameras: solve the camera first"), std::string::npos)
          << errors_;
    }
  }
}

// Whatever a writer refuses or fails on, the command names the file and the reason on stderr and
// leaves what was there.
TEST_F(ExportCommandTest, TheReasonOfEveryRefusalIsPrinted) {
  const std::string project = scene_->File("s.tir");
  // The project moved without its pictures: no picture size for a Maya scene.
  std::filesystem::create_directory(dir_.path() / "moved");
  std::filesystem::copy_file(project, dir_.path() / "moved" / "s.tir");
  // Opening a pipe for writing normally waits for a reader, and the command runs inside this
  // process, so it has to be recognised as no regular file before such an open or the test would
  // hang.
  ASSERT_EQ(mkfifo(dir_.File("pipe.avi").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.path() / "folder.avi");
  const struct {
    std::vector<std::string> words;
    const char* reason;
  } cases[] = {
      {{dir_.File("moved/s.tir"), "moved.ma"}, "the picture size is unknown"},
      {{project, "missing/s.ma"}, "No such file or directory"},
      {{project, "s.MA"}, "the file name must end in .txt"},
      {{project, "pipe.avi", "--kind", "movie"}, "pipe.avi: it is not a regular file"},
      {{project, "folder.avi", "--kind", "movie"}, "folder.avi: it is not a regular file"},
  };
  for (const auto& c : cases) {
    // The second word is the output name in every case, which tells the cases apart in a failure
    // report.
    SCOPED_TRACE(c.words[1]);
    std::vector<std::string> words = {"export"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(Run(words), 1);
    EXPECT_EQ(errors_.rfind("tirn-cli export: ", 0), 0u) << errors_;
    EXPECT_NE(errors_.find(c.reason), std::string::npos) << errors_;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("moved.ma")));
  // The pipe must still be a pipe: a writer that renamed a finished file over it would have turned
  // it into a regular one.
  EXPECT_EQ(std::filesystem::status(dir_.File("pipe.avi")).type(), std::filesystem::file_type::fifo);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "folder.avi"));
  // The camera text file needs no picture size.
  EXPECT_EQ(Run({"export", dir_.File("moved/s.tir"), "moved.txt"}), 0) << errors_;
}

}  // namespace
