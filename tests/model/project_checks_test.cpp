// The checks both project readers share: sections given twice or missing, values outside the
// ranges the solve takes, tails after the content; a refused file leaves the model as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "model/camera_value_limits.h"
#include "model/project_data.h"
#include "model/track_binary_file_parser.h"
#include "model/track_file_parser.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::BuildSampleProject;
using tirn::test::CurrentDirectoryGuard;
using tirn::test::ExpectSameProject;
using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;
using tirn::test::RecordedPrompts;
using tirn::test::ScratchDir;
using tirn::test::WriteFileBytes;

// Builds three models with the same content. One is saved in both formats as the source of the
// files to damage, one takes the loads, and one is left alone as the picture of what a refused
// load must leave behind. Each test alters a copy of the saved bytes and goes through
// ExpectRefused, which checks the message and then compares the loading model with the untouched
// one.
class ProjectChecksTest : public ::testing::Test {
 protected:
  ProjectChecksTest() {
    BuildSampleProject(*sample_, dir_.path().string(), true);
    BuildSampleProject(*model_, dir_.path().string(), true);
    BuildSampleProject(*reference_, dir_.path().string(), true);
    // The descriptor cases look for descriptor values in the saved text, so the sample has to be
    // written with them.
    sample_->save_descriptors = true;
    EXPECT_TRUE(sample_->SaveProject(dir_.File("sample.tir")));
    EXPECT_TRUE(sample_->SaveProject(dir_.File("sample.tirb")));
  }

  // Loads `bytes` as `name` into the model: refused naming `problem`, the model kept.
  void ExpectRefused(const std::string& name, const std::string& bytes, const std::string& problem) {
    WriteFileBytes(dir_.File(name), bytes);
    EXPECT_FALSE(model_->LoadProject(dir_.File(name), true));
    EXPECT_NE(model_->LoadProblem().find(problem), std::string::npos) << model_->LoadProblem();
    ExpectSameProject(*reference_, *model_, true);
  }

  // Members are destroyed in reverse order, so the models and the directory guard go before the
  // scratch directory does.
  ScratchDir dir_;
  CurrentDirectoryGuard restore_;
  RecordedPrompts prompts_;
  HeapModel sample_, model_, reference_;
};

TEST_F(ProjectChecksTest, ATextSectionGivenTwiceIsRefused) {
  const std::string text = ReadFileBytes(dir_.File("sample.tir"));
  for (const char* name : {"Image Sequence", "Motion Type", "intrinsic parameter", "Feature Tracks",
                           "Manual Tracks", "Track Color", "Match Link", "Camera Track"}) {
    SCOPED_TRACE(name);
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">\n";
    const size_t begin = text.find(open);
    // Includes the line end after the closing tag, so the copied piece is a complete section and
    // the repetition is the one thing wrong with the file.
    const size_t end = text.find(close) + close.size();
    ASSERT_NE(begin, std::string::npos);
    // The copy after the first, and the copy at the end of the file.
    std::string twice = text;
    twice.insert(end, text.substr(begin, end - begin));
    ExpectRefused("twice.tir", twice, "the section " + open + " is given twice");
  }
}

TEST_F(ProjectChecksTest, FeatureTracksAreRequiredInFilesThatAlwaysWriteThem) {
  // A project without tracks writes an empty section now, and loads back without tracks.
  HeapModel bare;
  // The sequence runs from picture 1 to picture 4 in steps of 1. Nothing else is set, so the file
  // shows how a project without tracks is written.
  bare->SetupImageSequence({dir_.path().string() + "/seq/img001.png", 1, 4, 1});
  ASSERT_TRUE(bare->SaveProject(dir_.File("bare.tir")));
  const std::string bare_text = ReadFileBytes(dir_.File("bare.tir"));
  EXPECT_NE(bare_text.find("<Feature Tracks>\n0\n\n</Feature Tracks>\n"), std::string::npos) << bare_text;
  // This load succeeds and replaces the sample content, so the tracks that model_ held before must
  // be gone.
  ASSERT_TRUE(model_->LoadProject(dir_.File("bare.tir"), true));
  EXPECT_TRUE(model_->linker->all_tracks.empty());

  std::string text = ReadFileBytes(dir_.File("sample.tir"));
  const size_t begin = text.find("<Feature Tracks>");
  const size_t end = text.find("</Feature Tracks>\n") + std::strlen("</Feature Tracks>\n");
  text.erase(begin, end - begin);
  // The successful load above left the bare project in model_. The sample is built again, since
  // ExpectRefused compares with the reference model.
  BuildSampleProject(*model_, dir_.path().string(), true);
  ExpectRefused("cut.tir", text, "the section <Feature Tracks> is missing");
  // A file of an older revision (no revision line after the header) without tracks leaves it out.
  const std::string revision = "#camera track project file\n#revision 1.1\n";
  ASSERT_EQ(text.compare(0, revision.size(), revision), 0);
  // Removes the second line alone. The header's line end is at index 26 and both lines together
  // have 41 characters, so 41 - 26 - 1 = 14 characters go, which is the revision line with its
  // line end. The same missing section is then accepted.
  text.erase(text.find('\n') + 1, revision.size() - text.find('\n') - 1);
  WriteFileBytes(dir_.File("older.tir"), text);
  EXPECT_TRUE(model_->LoadProject(dir_.File("older.tir"), true)) << model_->LoadProblem();
  EXPECT_TRUE(model_->linker->all_tracks.empty());
}

TEST_F(ProjectChecksTest, TextValuesOutsideTheSolvesRangesAreRefused) {
  const std::string text = ReadFileBytes(dir_.File("sample.tir"));
  // Each entry swaps a piece of the sample text for a bad value. In the sample fy equals fx times
  // the aspect ratio, 1200.5 * 1.25 = 1500.625, so an aspect of 0 is reported as a focal length fy
  // of 0 and not as a bad ratio.
  const struct {
    const char* from;
    const char* to;
    const char* problem;
  } cases[] = {
      {"0.000000\t0.015625\t", "-160000000000000000000000000000.000000\t0.015625\t", "descriptor value 0 of feature track 0 is -1.6e+29"},
      {"0.000000\t0.015625\t", "600\t0.015625\t", "descriptor value 0 of feature track 0 is 600"},
      {"0.0010000\t1.2500000\t", "0.0010000\t0.0000000\t", "the focal length fy 0"},
      {"0.0010000\t1.2500000\t", "0.0010000\t1000.0000000\t", "the aspect ratio 1000"},
      {"0.0010000\t1.2500000\t", "1000.0000000\t1.2500000\t", "the intrinsic skew 1000"},
      {"1200.5000000\t", "0.0000000001\t", "the intrinsic fx 1e-10 is below"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string damaged = text;
    // Makes sure the piece still occurs in the sample. If the text layout changed, the replacement
    // below would have no valid place to start.
    ASSERT_NE(damaged.find(c.from), std::string::npos);
    // Changes the first occurrence only, which is why the descriptor messages name value 0 of
    // track 0.
    damaged.replace(damaged.find(c.from), std::strlen(c.from), c.to);
    ExpectRefused("bad.tir", damaged, c.problem);
  }
}

// Puts a little-endian value at a byte of the binary file.
template <typename T>
void Put(std::string& bytes, size_t at, T value) {
  // Copies raw bytes, because the header's text lines can leave a number at an unaligned address.
  // The type of the value decides how many bytes are overwritten, hence the explicit int32_t in
  // the cases. The caller has to keep the position and width inside the string.
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST_F(ProjectChecksTest, BinaryHeaderValuesTheTextReaderRefusesAreRefused) {
  const std::string bytes = ReadFileBytes(dir_.File("sample.tirb"));
  // After the header line and the pattern line: first, step, last, motion type, camera model,
  // then fx, fy, cx, cy, skew, aspect.
  const size_t model_at = bytes.find('\n', bytes.find('\n') + 1) + 1;
  // Five four-byte integers come first, so the reals start 20 bytes later. Each real takes 8
  // bytes: fy is at +8, skew at +32 and the aspect ratio at +40.
  const size_t reals_at = model_at + 5 * 4;
  // The tiny focal lengths are positive, so a test against zero alone would let them through. A
  // NaN makes ordered comparisons false, so a check that asks whether the value is too small or
  // too large would miss it; its message is matched without the number.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* problem;
  } cases[] = {
      {"fx about 0", [&](std::string& b) { Put(b, reals_at, 4.9e-324); }, "the intrinsic fx 4.94066e-324 is below"},
      {"fy about 0", [&](std::string& b) { Put(b, reals_at + 8, 1e-300); }, "the intrinsic fy 1e-300 is below"},
      {"aspect 0", [&](std::string& b) { Put(b, reals_at + 40, 0.0); }, "the aspect ratio 0 is not"},
      {"aspect nan", [&](std::string& b) { Put(b, reals_at + 40, std::nan("")); }, "aspect ratio"},
      {"skew huge", [&](std::string& b) { Put(b, reals_at + 32, 1e300); }, "the intrinsic skew 1e+300"},
      {"camera model all ones", [&](std::string& b) { Put(b, model_at + 16, int32_t{-1}); }, "the camera model 0xffffffff"},
      {"camera model 0", [&](std::string& b) { Put(b, model_at + 16, int32_t{0}); }, "the camera model 0x0"},
      {"motion type huge", [&](std::string& b) { Put(b, model_at + 12, int32_t{0x7fffffff}); }, "the motion type 2147483647"},
      {"motion type -1", [&](std::string& b) { Put(b, model_at + 12, int32_t{-1}); }, "the motion type -1"},
      {"step 0", [&](std::string& b) { Put(b, model_at + 4, int32_t{0}); }, "the step 0 is below 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the intact bytes, so damage does not add up and the message belongs to
    // this one change.
    std::string damaged = bytes;
    c.damage(damaged);
    ExpectRefused("bad.tirb", damaged, c.problem);
  }
}

TEST_F(ProjectChecksTest, ATailAfterTheContentIsRefusedWithoutReadingIt) {
  // Both formats: text after the last section, bytes after the last block.
  ExpectRefused("tail.tir", ReadFileBytes(dir_.File("sample.tir")) + "stray words\n", "text follows the last section");
  const std::string bytes = ReadFileBytes(dir_.File("sample.tirb"));
  ExpectRefused("tail.tirb", bytes + std::string(5000, '\0'), "5000 bytes follow the track colours");
  // A sparse tail of a gigabyte: refused from the file's size, not by reading the tail.
  WriteFileBytes(dir_.File("sparse.tirb"), bytes);
  // Lengthens the file by 2^30 = 1073741824 bytes without writing them, the very number the
  // message has to give. The 64-bit type keeps the sum from depending on the width of int.
  std::filesystem::resize_file(dir_.File("sparse.tirb"), bytes.size() + (uint64_t{1} << 30));
  EXPECT_FALSE(model_->LoadProject(dir_.File("sparse.tirb"), true));
  EXPECT_NE(model_->LoadProblem().find("1073741824 bytes follow"), std::string::npos) << model_->LoadProblem();
  ExpectSameProject(*reference_, *model_, true);
  // Blank lines after the last section are no tail.
  WriteFileBytes(dir_.File("blank.tir"), ReadFileBytes(dir_.File("sample.tir")) + "\r\n\n  \n");
  EXPECT_TRUE(model_->LoadProject(dir_.File("blank.tir"), true)) << model_->LoadProblem();
}

TEST_F(ProjectChecksTest, OneCheckServesBothReaders) {
  tirn::ProjectData data = tirn::ProjectDataFromModel(*sample_);
  data.has_intrinsics = true;
  // The undamaged data has to pass first, or a message in the cases below could come from
  // something other than the damage.
  EXPECT_EQ(tirn::ProjectDataProblem(data), "");
  // The sample has ten frames, numbered 0 to 9, so 10 is the first number past the end. The camera
  // model 0x1113 differs from valid words only in its last digit.
  const struct {
    const char* name;
    std::function<void(tirn::ProjectData&)> damage;
    const char* problem;
  } cases[] = {
      {"motion", [](tirn::ProjectData& d) { d.motion_type = 2; }, "the motion type 2"},
      {"model", [](tirn::ProjectData& d) { d.camera_model = 0x1113; }, "the camera model 0x1113"},
      {"aspect", [](tirn::ProjectData& d) { d.aspect_ratio = 0.0; }, "the aspect ratio 0"},
      {"unposed", [](tirn::ProjectData& d) { d.unposed_frames = {10}; }, "the unposed frame 10"},
      {"descriptor", [](tirn::ProjectData& d) {
         // Appends an otherwise default track with a single descriptor value, so the message
         // depends on that value's range and not on the sample's own tracks.
         d.tracks.emplace_back();
         d.tracks.back().descriptor = {-600.0f};
       }, "descriptor value 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tirn::ProjectData damaged = data;
    c.damage(damaged);
    EXPECT_NE(tirn::ProjectDataProblem(damaged).find(c.problem), std::string::npos) << tirn::ProjectDataProblem(damaged);
  }
}

}  // namespace
