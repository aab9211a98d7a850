// Frames a solve left unposed in both project files: kept through save, load and conversion, left
// out of the exports of a loaded project, and files without them loading as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "export/export_files.h"
#include "export/export_fixture.h"
#include "export/package_key_times.h"
#include "model/posed_frames.h"
#include "model/project_data.h"
#include "model/track_binary_file_parser.h"
#include "model/track_file_parser.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::BuildSampleProject;
using tirn::test::CaptureStdout;
using tirn::test::CurrentDirectoryGuard;
using tirn::test::ExpectSameProject;
using tirn::test::HeapModel;
using tirn::test::MaxScriptKeyTimes;
using tirn::test::MayaKeyTimes;
using tirn::test::ReadFileBytes;
using tirn::test::RecordedPrompts;
using tirn::test::ScratchDir;

std::vector<int32_t> Unposed(const CameraMotion& model) { return tirn::UnposedFrameNumbers(model); }

class ProjectUnposedFramesTest : public ::testing::Test {
 protected:
  // The sample project with frame 3 left unposed where its camera is, and frame 7 left unposed by
  // a solve that never placed it: its pose holds no numbers.
  void BuildSpoiled(CameraMotion& model) {
    BuildSampleProject(model, dir_.path().string(), true);
    tirn::MarkFramesUnposed(&model, {3, 7});
    model.GetFrame(7)->pose(0, 3) = std::numeric_limits<double>::quiet_NaN();
  }

  ScratchDir dir_;
  CurrentDirectoryGuard restore_;
  RecordedPrompts prompts_;
};

TEST_F(ProjectUnposedFramesTest, BothFormatsKeepTheUnposedFramesThroughSaveAndLoad) {
  for (const char* name : {"p.tir", "p.tirb"}) {
    SCOPED_TRACE(name);
    HeapModel original;
    BuildSpoiled(*original);
    ASSERT_TRUE(original->SaveProject(dir_.File(name))) << original->SaveProblem();
    HeapModel loaded;
    ASSERT_TRUE(loaded->LoadProject(dir_.File(name), true)) << loaded->LoadProblem();
    EXPECT_EQ(Unposed(*loaded), (std::vector<int32_t>{3, 7}));
    // A frame left where it was keeps its camera; the frame without one gets a plain camera that
    // the marks keep from use.
    EXPECT_EQ(loaded->GetFrame(3)->pose, original->GetFrame(3)->pose);
    EXPECT_TRUE(loaded->GetFrame(7)->pose.allFinite());
    // Saved again, the same bytes.
    const std::string again = dir_.File(std::string("again.") + (name[5] == 'b' ? "tirb" : "tir"));
    ASSERT_TRUE(loaded->SaveProject(again));
    EXPECT_EQ(ReadFileBytes(again), ReadFileBytes(dir_.File(name)));
  }
  EXPECT_TRUE(prompts_.Texts().empty());
}

TEST_F(ProjectUnposedFramesTest, ConversionKeepsTheUnposedFramesBothWays) {
  HeapModel original;
  BuildSpoiled(*original);
  ASSERT_TRUE(original->SaveProject(dir_.File("a.tir")));
  // text -> binary -> text
  HeapModel model;
  ASSERT_TRUE(model->LoadProject(dir_.File("a.tir"), true));
  ASSERT_TRUE(model->SaveProject(dir_.File("b.tirb")));
  HeapModel binary;
  ASSERT_TRUE(binary->LoadProject(dir_.File("b.tirb"), true));
  EXPECT_EQ(Unposed(*binary), (std::vector<int32_t>{3, 7}));
  ASSERT_TRUE(binary->SaveProject(dir_.File("c.tir")));
  HeapModel text;
  ASSERT_TRUE(text->LoadProject(dir_.File("c.tir"), true));
  EXPECT_EQ(Unposed(*text), (std::vector<int32_t>{3, 7}));
  ExpectSameProject(*model, *text, true);
  EXPECT_EQ(ReadFileBytes(dir_.File("a.tir")), ReadFileBytes(dir_.File("c.tir")));
}

TEST_F(ProjectUnposedFramesTest, ProjectsWithoutUnposedFramesAreStoredAndLoadedAsBefore) {
  HeapModel model;
  BuildSampleProject(*model, dir_.path().string(), false);
  ASSERT_TRUE(model->SaveProject(dir_.File("p.tir")));
  ASSERT_TRUE(model->SaveProject(dir_.File("p.tirb")));
  EXPECT_EQ(ReadFileBytes(dir_.File("p.tir")).find("Unposed"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir_.File("p.tirb")).find("unposed"), std::string::npos);
  // The fixtures were written before the marks: every frame is posed after a load, also after a
  // model whose frames were unposed.
  const char* root = std::getenv("TIRN_TEST_DATA");
  const std::string folder = std::string(root ? root : "tests/data") + "/projectfiles/";
  for (const char* name : {"good.tir", "good.tirb"}) {
    SCOPED_TRACE(name);
    HeapModel loaded;
    BuildSpoiled(*loaded);
    ASSERT_TRUE(loaded->LoadProject(folder + name, true)) << loaded->LoadProblem();
    EXPECT_TRUE(Unposed(*loaded).empty());
    EXPECT_GT(loaded->GetFrameCount(), 0);
  }
}

TEST_F(ProjectUnposedFramesTest, DamagedUnposedFramesAreRefusedAndTheModelKept) {
  HeapModel original;
  BuildSpoiled(*original);
  ASSERT_TRUE(original->SaveProject(dir_.File("p.tir")));
  const std::string text = ReadFileBytes(dir_.File("p.tir"));
  const std::string section = "<Unposed Frames>\n2\n3 7\n</Unposed Frames>\n";
  ASSERT_NE(text.find(section), std::string::npos) << text;
  const struct {
    const char* replacement;
    const char* problem;
  } cases[] = {
      {"<Unposed Frames>\n2\n3 10\n</Unposed Frames>\n", "the unposed frame 10 is no frame"},
      {"<Unposed Frames>\n2\n7 3\n</Unposed Frames>\n", "not in rising order"},
      {"<Unposed Frames>\n3\n3 7\n</Unposed Frames>\n", "the section ends before unposed frame 2"},
      {"<Unposed Frames>\n1\n3 7\n</Unposed Frames>\n", "\"7\" follows the 1 unposed frames"},
      {"<Unposed Frames>\n2\n3 7\n</Unposed Frames>\n<Unposed Frames>\n0\n</Unposed Frames>\n",
       "the section <Unposed Frames> is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replacement);
    std::string damaged = text;
    damaged.replace(damaged.find(section), section.size(), c.replacement);
    tirn::test::WriteFileBytes(dir_.File("d.tir"), damaged);
    HeapModel loaded;
    BuildSampleProject(*loaded, dir_.path().string(), true);
    HeapModel reference;
    BuildSampleProject(*reference, dir_.path().string(), true);
    EXPECT_FALSE(loaded->LoadProject(dir_.File("d.tir"), true));
    EXPECT_NE(loaded->LoadProblem().find(c.problem), std::string::npos) << loaded->LoadProblem();
    ExpectSameProject(*reference, *loaded, true);
  }
  // The binary block: a frame beyond the sequence.
  ASSERT_TRUE(original->SaveProject(dir_.File("p.tirb")));
  std::string binary = ReadFileBytes(dir_.File("p.tirb"));
  const size_t tag = binary.find("#unposed frames\n");
  ASSERT_NE(tag, std::string::npos);
  ASSERT_EQ(binary.size(), tag + 16 + 12);
  binary[binary.size() - 4] = 10;
  tirn::test::WriteFileBytes(dir_.File("d.tirb"), binary);
  HeapModel loaded;
  EXPECT_FALSE(loaded->LoadProject(dir_.File("d.tirb"), true));
  EXPECT_NE(loaded->LoadProblem().find("the unposed frame (byte"), std::string::npos) << loaded->LoadProblem();
}

TEST_F(ProjectUnposedFramesTest, ExportsOfALoadedProjectLeaveTheUnposedFrameOut) {
  // The kit's orbit, saved and loaded once so that its numbers are those a text file holds.
  HeapModel kit;
  tirn::test::BuildKitExportModel(*kit, "orbit", 6);
  for (MatchSet* track : kit->linker->all_tracks) track->status = 1;
  HeapModel original;
  bool loaded_kit = false;
  CaptureStdout([&] {
    loaded_kit = kit->SaveProject(dir_.File("kit.tir")) && original->LoadProject(dir_.File("kit.tir"), true);
  });
  ASSERT_TRUE(loaded_kit) << kit->SaveProblem() << original->LoadProblem();
  for (int32_t i = 0; i < original->GetFrameCount(); ++i) {
    original->GetFrame(i)->width = kit->GetFrame(i)->width;
    original->GetFrame(i)->height = kit->GetFrame(i)->height;
  }
  tirn::MarkFramesUnposed(original.model.get(), {2});
  const std::vector<int> kept = {0, 1, 3, 4, 5};
  bool written = false;
  CaptureStdout([&] { written = original->Export(dir_.File("original.txt"), 3, 1.0); });
  ASSERT_TRUE(written);
  for (const char* name : {"p.tir", "p.tirb"}) {
    SCOPED_TRACE(name);
    CaptureStdout([&] { written = original->SaveProject(dir_.File(name)); });
    ASSERT_TRUE(written) << original->SaveProblem();
    HeapModel loaded;
    bool exported = false;
    CaptureStdout([&] {
      if (!loaded->LoadProject(dir_.File(name), true)) return;
      // The kit's pictures are not on disk: the sizes the load would read from them.
      for (int32_t i = 0; i < loaded->GetFrameCount(); ++i) {
        loaded->GetFrame(i)->width = kit->GetFrame(i)->width;
        loaded->GetFrame(i)->height = kit->GetFrame(i)->height;
      }
      exported = loaded->Export(dir_.File("cameras.ms"), 3, 1.0) &&
                 loaded->Export(dir_.File("cameras.ma"), 3, 1.0) && loaded->Export(dir_.File("cameras.txt"), 3, 1.0);
    });
    ASSERT_TRUE(exported) << loaded->LoadProblem() << tirn::LastExportFailure();
    EXPECT_EQ(MaxScriptKeyTimes(ReadFileBytes(dir_.File("cameras.ms"))), kept);
    EXPECT_EQ(MayaKeyTimes(ReadFileBytes(dir_.File("cameras.ma")), "Camera_1_1_translateX"), kept);
    // The camera text file of the loaded project is the one of the solved model.
    EXPECT_EQ(ReadFileBytes(dir_.File("cameras.txt")), ReadFileBytes(dir_.File("original.txt")));
  }
}

TEST_F(ProjectUnposedFramesTest, TheParsersSaveTheProjectThroughTheSameCommit) {
  HeapModel model;
  BuildSpoiled(*model);
  ASSERT_TRUE(model->SaveProject(dir_.File("through_model.tir")));
  ASSERT_TRUE(model->SaveProject(dir_.File("through_model.tirb")));
  // The named save of each parser writes what the project's save writes, whatever the name ends in.
  ASSERT_TRUE(CTrackFileParser(model.model.get()).SaveProject(dir_.File("text.tir")));
  ASSERT_TRUE(CTrackBinaryFileParser(model.model.get()).SaveProject(dir_.File("binary.tirb")));
  EXPECT_EQ(ReadFileBytes(dir_.File("text.tir")), ReadFileBytes(dir_.File("through_model.tir")));
  EXPECT_EQ(ReadFileBytes(dir_.File("binary.tirb")), ReadFileBytes(dir_.File("through_model.tirb")));
  ASSERT_TRUE(CTrackBinaryFileParser(model.model.get()).SaveProject(dir_.File("binary.dat")));
  EXPECT_EQ(ReadFileBytes(dir_.File("binary.dat")), ReadFileBytes(dir_.File("through_model.tirb")));

  // An unwritable place: nothing is made, and the parser says why.
  CTrackFileParser nowhere(model.model.get());
  CaptureStdout([&] { EXPECT_FALSE(nowhere.SaveProject(dir_.File("no/such/folder/p.tir"))); });
  EXPECT_FALSE(nowhere.Problem().empty());

  // A failed save leaves the previous file whole and no temporary beside it.
  tirn::test::WriteFileBytes(dir_.File("kept.tir"), "previous");
  model->fx = std::numeric_limits<double>::infinity();
  CTrackFileParser parser(model.model.get());
  CaptureStdout([&] { EXPECT_FALSE(parser.SaveProject(dir_.File("kept.tir"))); });
  EXPECT_NE(parser.Problem().find("the intrinsic fx"), std::string::npos) << parser.Problem();
  EXPECT_EQ(ReadFileBytes(dir_.File("kept.tir")), "previous");
  CTrackBinaryFileParser binary(model.model.get());
  CaptureStdout([&] { EXPECT_FALSE(binary.SaveProject(dir_.File("kept.tir"))); });
  EXPECT_EQ(ReadFileBytes(dir_.File("kept.tir")), "previous");
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kept")) << entry.path();
  }
}

}  // namespace
