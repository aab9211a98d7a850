// The export dispatcher and the camera text file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

#include "base/atomic_file.h"
#include "export/export_files.h"
#include "export/export_fixture.h"
#include "support/capture_output.h"
#include "support/child_process.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;

// Two frames (the second with focal scale 1.5, turned a quarter about Z, centre (1, 2, 3)) and
// three selected tracks with points among five.
void BuildTwoFrameProject(CameraMotion& m) {
  m.CreateFrames(2);
  Eigen::Matrix3d K;
  K << 800, 0, 320, 0, 800, 240, 0, 0, 1;
  for (int32_t i = 0; i < 2; ++i) {
    // Both frames get the same matrix, so the differing focal lengths in the expected text come
    // from the focal scale alone.
    m.GetFrame(i)->SetIntrinsicMatrix(K);
    m.GetFrame(i)->width = 640;
    m.GetFrame(i)->height = 480;
  }
  // Multiplies the focal lengths only: 800 * 1.5 gives the 1200 in the second frame's matrix,
  // while the centre stays at 320, 240.
  m.GetFrame(1)->focal_scale = 1.5;
  Eigen::Matrix3d quarter;
  // Appears unchanged as R in the expected text, so the helper is given the camera-to-world
  // rotation.
  quarter << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  tirn::test::SetExportCamera(*m.GetFrame(1), quarter, Eigen::Vector3d(1, 2, 3));
  // The last argument decides whether a point is exported: those with 1 or 2 are written, those
  // with -1 or 3 are not. The nines and eights must therefore never reach a file.
  tirn::test::AddExportTrack(m, {1, 2, 3}, 1);
  tirn::test::AddExportTrack(m, {9, 9, 9}, -1);
  tirn::test::AddExportTrack(m, {-0.5, 0.25, 10}, 2);
  tirn::test::AddExportTrack(m, {8, 8, 8}, 3);
  tirn::test::AddExportTrack(m, {0, 0, 5}, 1);
}

// The camera part for scale 2. Only T is scaled: the centre (1, 2, 3) becomes (2, 4, 6), while K
// and R stay as they are. K has 7 decimals, R and T have 10. Two blank lines follow each frame and
// one more ends the section.
const char kCameraSection[] =
    "#Camera Parameters: K   R   T ------  X_world = R X_camera + T\n"
    "#K (intrinsic matrix): the first 3*3 matrix \n"
    "#R (rotational matrix): the second 3*3 matrix \n"
    "#T (translation vector): the final line \n"
    "\n"
    "2\n"
    "\n"
    "800.0000000\t0.0000000\t320.0000000\t\n"
    "0.0000000\t800.0000000\t240.0000000\t\n"
    "0.0000000\t0.0000000\t1.0000000\t\n"
    "1.0000000000\t0.0000000000\t0.0000000000\t\n"
    "0.0000000000\t1.0000000000\t0.0000000000\t\n"
    "0.0000000000\t0.0000000000\t1.0000000000\t\n"
    "0.0000000000\t0.0000000000\t0.0000000000\t\n"
    "\n"
    "\n"
    "1200.0000000\t0.0000000\t320.0000000\t\n"
    "0.0000000\t1200.0000000\t240.0000000\t\n"
    "0.0000000\t0.0000000\t1.0000000\t\n"
    "0.0000000000\t-1.0000000000\t0.0000000000\t\n"
    "1.0000000000\t0.0000000000\t0.0000000000\t\n"
    "0.0000000000\t0.0000000000\t1.0000000000\t\n"
    "2.0000000000\t4.0000000000\t6.0000000000\t\n"
    "\n"
    "\n"
    "\n";

// The point part for scale 2: the count of written points, then each position doubled, so (-0.5,
// 0.25, 10) becomes (-1, 0.5, 20). The order is that of the tracks, with the skipped ones leaving
// no gap.
const char kPointSection[] =
    "#3D Scene Points: x   y   z\n"
    "3\n"
    "\n"
    "2.0000000\t4.0000000\t6.0000000\n"
    "-1.0000000\t0.5000000\t20.0000000\n"
    "0.0000000\t0.0000000\t10.0000000\n";

TEST(CameraTextFile, FlagsChooseTheSectionsAndScaleMovesOnlyLengths) {
  tirn::test::ScratchDir dir;
  HeapModel model;
  BuildTwoFrameProject(*model);
  // Flag bit 1 asks for cameras and bit 2 for points, so 3 gives both in that order. With 0 the
  // export still succeeds and leaves an empty file.
  const struct {
    int32_t flags;
    std::string expected;
  } cases[] = {
      {0, ""},
      {1, kCameraSection},
      {2, kPointSection},
      {3, std::string(kCameraSection) + kPointSection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::string path = dir.File("cameras" + std::to_string(c.flags) + ".txt");
    std::string printed;
    bool written = false;
    printed = tirn::test::CaptureStdout([&] { written = model->Export(path, c.flags, 2.0); });
    ASSERT_TRUE(written);
    EXPECT_EQ(ReadFileBytes(path), c.expected);
    // The blank lines on standard output come from the camera part only, so two frames print two
    // and a points-only export prints none.
    EXPECT_EQ(printed, (c.flags & 1) ? "\n\n" : "");  // one empty line per frame written
  }
}

TEST(CameraTextFile, ProjectWithoutFramesOrPointsWritesZeroCounts) {
  tirn::test::ScratchDir dir;
  HeapModel empty;
  // Both headings and a count of 0 are still written, so a reader finds the two sections even with
  // nothing in them.
  ASSERT_TRUE(empty->ExportCameraText(dir.File("e.txt"), 3, 1.0));
  EXPECT_EQ(ReadFileBytes(dir.File("e.txt")),
            "#Camera Parameters: K   R   T ------  X_world = R X_camera + T\n"
            "#K (intrinsic matrix): the first 3*3 matrix \n"
            "#R (rotational matrix): the second 3*3 matrix \n"
            "#T (translation vector): the final line \n\n0\n\n\n"
            "#3D Scene Points: x   y   z\n0\n\n");
}

// A camera text file read back as numbers: frame count, then K, R and T per frame, then points.
struct CameraTextFile {
  std::vector<Eigen::Matrix3d> K, R;
  std::vector<Eigen::Vector3d> T, points;
};

// Parses a file written with both parts; with the points missing it returns false. Blank lines and
// headings are skipped, so it doesn't depend on the spacing that the exact-text tests pin down.
bool ReadCameraTextFile(const std::string& text, CameraTextFile* out) {
  std::istringstream in(text);
  std::string line;
  auto next_data_line = [&](std::string* l) {
    while (std::getline(in, *l)) {
      if (!l->empty() && (*l)[0] != '#') return true;
    }
    return false;
  };
  if (!next_data_line(&line)) return false;
  // std::stoi throws on a line that doesn't start with a number, so such a file fails the test by
  // exception and not through the false return.
  const int frames = std::stoi(line);
  for (int i = 0; i < frames; ++i) {
    // Seven data lines per frame: rows 0 to 2 are K, rows 3 to 5 are R and row 6 is T.
    Eigen::Matrix<double, 7, 3> rows;
    for (int r = 0; r < 7; ++r) {
      if (!next_data_line(&line)) return false;
      std::istringstream values(line);
      for (int c = 0; c < 3; ++c) values >> rows(r, c);
    }
    out->K.push_back(rows.topRows<3>());
    out->R.push_back(rows.middleRows<3>(3));
    // T is stored as a row in the text and turned into a column vector here.
    out->T.push_back(rows.row(6).transpose());
  }
  if (!next_data_line(&line)) return false;
  const int points = std::stoi(line);
  for (int j = 0; j < points; ++j) {
    if (!next_data_line(&line)) return false;
    std::istringstream values(line);
    Eigen::Vector3d p;
    values >> p.x() >> p.y() >> p.z();
    out->points.push_back(p);
  }
  return true;
}

TEST(CameraTextFile, KitSceneReadsBackAsItsTruth) {
  tirn::test::ScratchDir dir;
  HeapModel model;
  const tirn::kit::ModelTruth truth = tirn::test::BuildKitExportModel(*model, "orbit", 5);
  model->linker->selected_tracks[0]->status = 3;  // an outlier is not written
  // An ASSERT inside the lambda leaves only the lambda, so after a failed export the lines below
  // still run.
  tirn::test::CaptureStdout([&] { ASSERT_TRUE(model->Export(dir.File("kit.txt"), 3, 0.5)); });
  CameraTextFile file;
  ASSERT_TRUE(ReadCameraTextFile(ReadFileBytes(dir.File("kit.txt")), &file));
  ASSERT_EQ(file.K.size(), truth.cameras.size());
  for (size_t i = 0; i < truth.cameras.size(); ++i) {
    SCOPED_TRACE(i);
    const tirn::kit::Camera& camera = truth.cameras[i];
    // The tolerances follow the printed digits: rounding to 7 decimals is off by at most 0.5e-7,
    // and to 10 decimals by at most 0.5e-10.
    EXPECT_LT((file.K[i] - camera.K).cwiseAbs().maxCoeff(), 1e-7);
    // The truth holds the world-to-camera rotation. The inverse of a rotation is its transpose,
    // which is what the file must contain.
    EXPECT_LT((file.R[i] - camera.R.transpose()).cwiseAbs().maxCoeff(), 1e-10);  // camera to world
    // T in the file is the camera's centre in the world, times the export scale of 0.5.
    EXPECT_LT((file.T[i] - 0.5 * camera.Centre()).cwiseAbs().maxCoeff(), 1e-10);
  }
  const std::vector<MatchSet*>& tracks = model->linker->selected_tracks;
  // One fewer than the tracks, because the first was marked as an outlier above. Track j therefore
  // matches written point j - 1.
  ASSERT_EQ(file.points.size(), tracks.size() - 1);
  for (size_t j = 1; j < tracks.size(); ++j) {
    // The track's index looks up the number of its scene point, which in turn selects the true
    // position.
    const Eigen::Vector3d& truth_point = truth.points[truth.track_points[tracks[j]->index]];
    EXPECT_LT((file.points[j - 1] - 0.5 * truth_point).cwiseAbs().maxCoeff(), 1e-7);
  }
}

TEST(ExportDispatcher, OnlyExactLowerCaseExtensionsAreWritten) {
  tirn::test::ScratchDir dir;
  HeapModel model;
  BuildTwoFrameProject(*model);
  std::filesystem::create_directory(dir.path() / "shots.v2");
  // In shots.v2/cameras the only dot is in the folder name, so a search for the last dot in the
  // whole path would wrongly find an extension there.
  const std::string refused[] = {"a.TXT", "a.txt.bak", "a.MA", "a.Ms", "shots.v2/cameras", "noextension"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    // Starts as the wrong answer, so the check passes only if Export really returned false.
    bool written = true;
    const std::string printed =
        tirn::test::CaptureStdout([&] { written = model->Export(dir.File(name), 3, 1.0); });
    EXPECT_FALSE(written);
    EXPECT_NE(printed.find("must end in .txt"), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(dir.File(name)));
  }
  // Nothing else was created, not even a temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  for (const char* name : {"a.txt", "a.ms", "a.ma"}) {
    SCOPED_TRACE(name);
    tirn::test::CaptureStdout([&] { EXPECT_TRUE(model->Export(dir.File(name), 3, 1.0)); });
    EXPECT_TRUE(std::filesystem::exists(dir.File(name)));
  }
  // Two frames are numbered 0 and 1, hence the range from 0f to 1f.
  EXPECT_EQ(ReadFileBytes(dir.File("a.ms")).rfind("animationRange = interval 0f 1f\n", 0), 0u);
  EXPECT_NE(ReadFileBytes(dir.File("a.ma")).find("requires maya \"4.0\";"), std::string::npos);
}

TEST(ExportDispatcher, AFileThatCannotBeWrittenIsReportedAndKeepsTheOldOne) {
  tirn::test::ScratchDir dir;
  HeapModel model;
  BuildTwoFrameProject(*model);
  // The folder named missing is never made, so each of the three writers fails on a path it can't
  // create a file in.
  for (const char* name : {"missing/a.txt", "missing/a.ms", "missing/a.ma"}) {
    SCOPED_TRACE(name);
    bool written = true;
    const std::string printed =
        tirn::test::CaptureStdout([&] { written = model->Export(dir.File(name), 3, 1.0); });
    EXPECT_FALSE(written);
    EXPECT_NE(printed.find("Cannot write the "), std::string::npos) << printed;
  }
  // A folder in the way of the final name: the write fails at the end and the folder stays.
  std::filesystem::create_directory(dir.path() / "taken.txt");
  tirn::test::CaptureStdout([&] { EXPECT_FALSE(model->Export(dir.File("taken.txt"), 3, 1.0)); });
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "taken.txt"));
  // Only the folder in the way is left, so the failed write cleaned up its temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A project whose frames no solve has placed (never solved, or a stopped run discarded the solve)
// would give every frame the identity camera: each writer refuses it, whatever parts are asked
// for, names the cause and leaves the file that was there.
TEST(ExportDispatcher, AProjectWithoutSolvedCamerasIsRefusedAndTheOldFileStays) {
  tirn::test::ScratchDir dir;
  HeapModel model;
  BuildTwoFrameProject(*model);
  // Frame 0 already has the identity camera in this project, and that alone exports well. It takes
  // the second frame at identity too before the project counts as unsolved.
  model->GetFrame(1)->pose.setIdentity();
  for (const char* name : {"a.txt", "a.ms", "a.ma"}) {
    // Flag 2 asks for points alone and must be refused as well, although no camera would be
    // written.
    for (int32_t flags : {1, 2, 3}) {
      SCOPED_TRACE(std::string(name) + " flags " + std::to_string(flags));
      // Written anew each round, so one round's damage to the file can't hide in the next.
      tirn::test::WriteFileBytes(dir.File(name), "old");
      bool written = true;
      const std::string printed =
          tirn::test::CaptureStdout([&] { written = model->Export(dir.File(name), flags, 1.0); });
      EXPECT_FALSE(written);
      EXPECT_NE(tirn::LastExportFailure().find("no solved cameras"), std::string::npos);
      EXPECT_NE(printed.find("no solved cameras"), std::string::npos) << printed;
      EXPECT_EQ(ReadFileBytes(dir.File(name)), "old");
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// A value that cannot be written as a number, or a picture size the writer needs and lacks: the
// export is refused naming the cause, and an earlier file of the name stays as it was.
TEST(ExportDispatcher, UnknownPictureSizesAndNonFiniteValuesAreRefusedNamingTheCause) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row damages a good project in one way and lists which writers must notice. A scale of
  // 1e308 turns a coordinate of 2 into 2e308, past the largest double of about 1.8e308. The point
  // at depth 1.6e308 is still finite, so only the ma writer, which computes an image plane behind
  // it, has to refuse.
  const struct {
    const char* name;
    std::function<void(CameraMotion&)> damage;
    double scale;
    std::vector<std::string> refusing;  // the extensions that refuse; the others write
    const char* cause;
  } cases[] = {
      {"pictures not found",
       [](CameraMotion& m) {
         // The text format carries no picture size, so only the other two writers refuse.
         for (VideoFrame* frame : m.frames) frame->width = frame->height = 0;
       },
       1.0, {"ms", "ma"}, "the picture size is unknown"},
      {"a scale that makes the points infinite", [](CameraMotion&) {}, 1e308, {"txt", "ms", "ma"},
       "inf, not a finite number"},
      {"a pose that is not a number",
       [nan](CameraMotion& m) {
         m.GetFrame(1)->pose(0, 3) = nan;
         // Recomputes the inverses from the damaged pose; otherwise they would keep their earlier
         // finite values and the two would disagree.
         m.UpdateInversePoses();
       },
       1.0, {"txt", "ms", "ma"}, "of frame 1 is"},
      {"a point so far that the image plane behind it is infinite",
       [](CameraMotion& m) { m.linker->selected_tracks[0]->Z = 1.6e308; }, 1.0, {"ma"},
       "the image-plane depth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and model for each case keep one case's damage out of the next.
    tirn::test::ScratchDir dir;
    HeapModel model;
    BuildTwoFrameProject(*model);
    c.damage(*model);
    for (const char* extension : {"txt", "ms", "ma"}) {
      SCOPED_TRACE(extension);
      const std::string path = dir.File(std::string("out.") + extension);
      tirn::test::WriteFileBytes(path, "earlier");
      bool written = false;
      const std::string printed = tirn::test::CaptureStdout([&] { written = model->Export(path, 3, c.scale); });
      const bool refuses = std::find(c.refusing.begin(), c.refusing.end(), extension) != c.refusing.end();
      EXPECT_EQ(written, !refuses) << printed;
      if (refuses) {
        EXPECT_EQ(ReadFileBytes(path), "earlier");
        EXPECT_NE(printed.find(c.cause), std::string::npos) << printed;
        EXPECT_NE(tirn::LastExportFailure().find(c.cause), std::string::npos) << tirn::LastExportFailure();
      } else {
        const std::string text = ReadFileBytes(path);
        EXPECT_NE(text, "earlier");
        // A plain substring search over the whole file, so a longer word containing either one
        // would fail it too.
        for (const char* word : {"nan", "inf"}) EXPECT_EQ(text.find(word), std::string::npos) << word;
      }
    }
    // The three out files and nothing more, whether they were rewritten or refused.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);  // no temporaries
  }
}

// Past the file-size limit every writer fails with the system's reason, and the old file stays.
TEST(ExportDispatcher, AWriteBeyondTheFileSizeLimitSaysWhy) {
  tirn::test::ScratchDir dir;
  for (const char* name : {"big.txt", "big.ms", "big.ma"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    tirn::test::WriteFileBytes(path, "earlier");
    // Run in a child because the size limit would otherwise stay in force for the rest of the test
    // program.
    const tirn::test::ChildResult result = tirn::test::RunInChild(
        [&] {
          tirn::InstallSaveInterruptHandlers();
          HeapModel model;
          // Forty frames make each of the three formats outgrow the 2000 bytes allowed.
          tirn::test::BuildKitExportModel(*model, "orbit", 40);
          const rlimit limit{2000, RLIM_INFINITY};  // each file takes several kB
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
          bool written = true;
          tirn::test::CaptureStdout([&] { written = model->Export(path, 3, 1.0); });
          if (written) return 3;
          // Exit code 0 needs both a failed export and the system's own reason in the message; 2
          // to 4 tell the other outcomes apart.
          return tirn::LastExportFailure().find("File too large") != std::string::npos ? 0 : 4;
        },
        20.0);
    EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(ReadFileBytes(path), "earlier");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

}  // namespace
