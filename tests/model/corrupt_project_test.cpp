// Damaged project and feature-track files are refused without touching the model in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "model/track_binary_file_parser.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::BuildSampleProject;
using tirn::test::ExpectSameProject;
using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;
using tirn::test::RecordedPrompts;
using tirn::test::WriteFileBytes;

std::string Fixture(const std::string& name) {
  const char* root = std::getenv("TIRN_TEST_DATA");
  return std::string(root ? root : "tests/data") + "/projectfiles/" + name;
}

class CorruptProjectTest : public ::testing::Test {
 protected:
  CorruptProjectTest() {
    BuildSampleProject(*model_, dir_.path().string(), true);
    BuildSampleProject(*reference_, dir_.path().string(), true);
  }

  tirn::test::ScratchDir dir_;
  tirn::test::CurrentDirectoryGuard restore_;
  RecordedPrompts prompts_;
  HeapModel model_;      // loads are tried on this one
  HeapModel reference_;  // built the same way, never loaded into
};

TEST_F(CorruptProjectTest, DamagedProjectsAreRefusedAndTheModelStaysAsItWas) {
  const struct {
    const char* name;
    const char* message;  // start of the message shown; empty for a silent refusal
  } cases[] = {
      {"bad_frame_index.tir", "Cannot load the project file"},
      {"negative_frame_index.tir", "Cannot load the project file"},
      {"huge_track_count.tir", "Cannot load the project file"},
      {"huge_observation_count.tir", "Cannot load the project file"},
      {"huge_count_at_section_end.tir", "Cannot load the project file"},
      {"huge_frame_range.tir", "Cannot load the project file"},
      {"overflowing_frame_range.tir", "Cannot load the project file"},
      {"kpts20.tir", "Cannot load the project file"},
      {"negative_kpts.tir", "Cannot load the project file"},
      {"negative_track_count.tir", "Cannot load the project file"},
      {"negative_observation_count.tir", "Cannot load the project file"},
      {"negative_colour_count.tir", "Cannot load the project file"},
      {"too_many_colours.tir", "Cannot load the project file"},
      {"short_descriptor.tir", "Cannot load the project file"},
      {"truncated.tir", "Cannot load the project file"},
      {"unclosed_camera.tir", "Cannot load the project file"},
      {"four_intrinsics.tir", "Cannot load the project file"},
      {"bad_number.tir", "Cannot load the project file"},
      {"garbage.tir", "Cannot load the project file"},
      {"not_a_project.tir", "This is not camera track Project File!"},
      {"bad_frame_index.tirb", "Cannot load the project file"},
      {"huge_track_count.tirb", "Cannot load the project file"},
      {"huge_observation_count.tirb", "Cannot load the project file"},
      {"huge_frame_range.tirb", "Cannot load the project file"},
      {"kpts20.tirb", "Cannot load the project file"},
      {"negative_counts.tirb", "Cannot load the project file"},
      {"negative_track_count.tirb", "Cannot load the project file"},
      {"camera_count_above_frames.tirb", "Cannot load the project file"},
      {"huge_colour_count.tirb", "Cannot load the project file"},
      {"truncated.tirb", "Cannot load the project file"},
      {"garbage.tirb", "Cannot load the project file"},
      {"not_a_project.tirb", ""},  // a wrong binary header is refused silently
      {"missing.tir", ""},         // so is a file that cannot be opened
  };
  const std::filesystem::path before = std::filesystem::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t shown = prompts_.Texts().size();
    EXPECT_FALSE(model_->LoadProject(Fixture(c.name), true));
    ExpectSameProject(*reference_, *model_, true);
    EXPECT_EQ(model_->project_path, "");
    EXPECT_EQ(std::filesystem::current_path(), before);
    const std::vector<std::string> texts = prompts_.Texts();
    if (*c.message) {
      ASSERT_EQ(texts.size(), shown + 1);
      EXPECT_EQ(texts.back().rfind(c.message, 0), 0u) << texts.back();
    } else {
      EXPECT_EQ(texts.size(), shown);
    }
  }
}

TEST_F(CorruptProjectTest, TheGoodFixturesLoad) {
  for (const char* name : {"good.tir", "good.tirb"}) {
    SCOPED_TRACE(name);
    HeapModel model;
    ASSERT_TRUE(model->LoadProject(Fixture(name), true));
    EXPECT_EQ(model->GetFrameCount(), 4);
    ASSERT_EQ(model->linker->all_tracks.size(), 2u);
    const auto* first = dynamic_cast<const SIFTMatchSet*>(model->linker->all_tracks[0]);
    ASSERT_NE(first->GetDescriptor(), nullptr);
    EXPECT_EQ(first->GetDescriptorLength(), 16);
    EXPECT_EQ(model->linker->selected_tracks.size(), 1u);  // the track of state -1 is not selected
    ASSERT_EQ(model->manual_tracks.size(), 1u);
    EXPECT_EQ(model->manual_tracks[0]->locked, 1);
    EXPECT_EQ(model->GetFrame(3)->manual_features.size(), 1u);
    EXPECT_EQ(model->track_colors.size(), 2u);
    EXPECT_EQ(model->min_track_length, 2);
    EXPECT_EQ(model->GetFrame(2)->pose(2, 3), 2.5);
    EXPECT_EQ(model->GetFrame(2)->GetCameraCenter().z(), -2.5);
    tirn::test::ExpectFeaturesMatchTracks(*model);
  }
  EXPECT_TRUE(prompts_.Texts().empty());
}

// The fixtures are written by a separate script, so they check the readers' field order
// independently of our own writers.
TEST_F(CorruptProjectTest, TheGoodFixturesReadEveryFieldInPlace) {
  struct Expected {
    int32_t state, status;
    double X, Y, Z;
    std::vector<TrackObservation> observations;  // frame, (unused), x, y
    float descriptor_value;                      // all 16 values; unused for manual tracks
  };
  const struct {
    const char* name;
    Expected tracks[2];
    Expected manual;
  } cases[] = {
      {"good.tir",
       {{0, 1, 1, 2, 3, {{0, 0, 10, 20, 0}, {1, 0, 11, 21, 0}, {2, 0, 12, 22, 0}}, 0.5f},
        {-1, -1, 0, 0, 1, {{2, 0, 30, 40, 0}, {3, 0, 31, 41, 0}}, 0.25f}},
       {0, 1, 5, 6, 7, {{1, 0, 50, 60, 0}, {3, 0, 52, 62, 0}}, 0}},
      {"good.tirb",
       {{0, 1, 1, 2, 3, {{0, 0, 10, 20, 0}, {1, 0, 11, 21, 0}, {2, 0, 12, 22, 0}}, 0.5f},
        {-1, -1, 1, 2, 3, {{2, 0, 12, 22, 0}, {3, 0, 13, 23, 0}}, 0.5f}},
       {0, 1, 1, 2, 3, {{1, 0, 11, 21, 0}, {3, 0, 13, 23, 0}}, 0}},
  };
  auto expect_track = [](const MatchSet& track, const Expected& e) {
    EXPECT_EQ(track.state, e.state);
    EXPECT_EQ(track.status, e.status);
    EXPECT_EQ(track.GetPoint(), Eigen::Vector3d(e.X, e.Y, e.Z));
    ASSERT_EQ(track.GetObservationCount(), static_cast<int32_t>(e.observations.size()));
    for (int32_t i = 0; i < track.GetObservationCount(); ++i) {
      EXPECT_EQ(track.GetObservation(i)->frame, e.observations[static_cast<size_t>(i)].frame);
      EXPECT_EQ(track.GetObservation(i)->x, e.observations[static_cast<size_t>(i)].x);
      EXPECT_EQ(track.GetObservation(i)->y, e.observations[static_cast<size_t>(i)].y);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapModel model;
    ASSERT_TRUE(model->LoadProject(Fixture(c.name), true));
    EXPECT_EQ(model->motion_type, FREE_MOVE);
    EXPECT_EQ(model->camera_model, 0x1112);
    EXPECT_EQ(model->first_frame, 1);
    EXPECT_EQ(model->frame_step, 1);
    EXPECT_EQ(model->last_frame, 4);
    EXPECT_EQ(model->fx, 1000.0);
    EXPECT_EQ(model->fy, 1000.0);
    EXPECT_EQ(model->cx, 319.5);
    EXPECT_EQ(model->cy, 239.5);
    EXPECT_EQ(model->skew_ratio, 0.0);
    ASSERT_EQ(model->linker->all_tracks.size(), 2u);
    for (size_t t = 0; t < 2; ++t) {
      SCOPED_TRACE(t);
      expect_track(*model->linker->all_tracks[t], c.tracks[t]);
      const auto* described = dynamic_cast<const SIFTMatchSet*>(model->linker->all_tracks[t]);
      ASSERT_NE(described->GetDescriptor(), nullptr);
      EXPECT_EQ(described->GetDescriptor()->descriptor, std::vector<float>(16, c.tracks[t].descriptor_value));
    }
    ASSERT_EQ(model->manual_tracks.size(), 1u);
    expect_track(*model->manual_tracks[0], c.manual);
    ASSERT_EQ(model->track_colors.size(), 2u);
    EXPECT_EQ(model->track_colors[0].red, 255);
    EXPECT_EQ(model->track_colors[1].green, 255);
    EXPECT_EQ(model->track_colors[1].red, 0);
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_DOUBLE_EQ(model->GetFrame(i)->focal_scale, 1.0);
      EXPECT_EQ(model->GetFrame(i)->pose(2, 3), i + 0.5);
      EXPECT_EQ(model->GetFrame(i)->pose(0, 0), 1.0);
    }
  }
}

TEST_F(CorruptProjectTest, DamagedTrackFilesAddNothing) {
  const struct {
    const char* name;
    bool result;
    bool message;
  } cases[] = {
      {"bad_frame_tracks.txt", false, true},  // frame 4 of four
      {"truncated_tracks.txt", false, true},
      {"negative_observation_tracks.txt", false, true},
      {"huge_observation_tracks.txt", false, true},
      {"garbage_tracks.txt", false, false},     // no track count: not a track file
      {"negative_count_tracks.txt", true, false},  // a negative count adds nothing
      {"missing_tracks.txt", false, false},
  };
  // A four-frame project, so that frame 4 of bad_frame_tracks.txt names no frame.
  HeapModel four;
  HeapModel four_reference;
  ASSERT_TRUE(four->LoadProject(Fixture("good.tir"), true));
  ASSERT_TRUE(four_reference->LoadProject(Fixture("good.tir"), true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t shown = prompts_.Texts().size();
    EXPECT_EQ(four->ImportFeatureTracks(Fixture(c.name)), c.result);
    ExpectSameProject(*four_reference, *four, true);
    EXPECT_EQ(prompts_.Texts().size(), shown + (c.message ? 1 : 0));
  }
  EXPECT_TRUE(four->ImportFeatureTracks(Fixture("good_tracks.txt")));
  EXPECT_EQ(four->linker->all_tracks.size(), 4u);
}

// A copy or save that stops early leaves a prefix of the file. Every place where it stops at a
// line of a section or frame tag must be refused, naming the section, whatever the cut loses.
TEST_F(CorruptProjectTest, TextProjectsCutAtATagAreRefusedNamingTheSection) {
  HeapModel source;
  BuildSampleProject(*source, dir_.path().string(), true);
  ASSERT_TRUE(source->SaveProject(dir_.File("whole.tir")));
  const std::string whole = ReadFileBytes(dir_.File("whole.tir"));
  const size_t complete = whole.find("</Camera Track>\n") + std::strlen("</Camera Track>\n");
  ASSERT_GT(complete, 100u);
  std::vector<size_t> cuts;  // before and after each tag line
  for (size_t at = 0; at < complete; at = whole.find('\n', at) + 1) {
    if (whole[at] != '<') continue;
    cuts.push_back(at);
    if (whole.find('\n', at) + 1 < complete) cuts.push_back(whole.find('\n', at) + 1);
  }
  ASSERT_GT(cuts.size(), 40u);
  for (const size_t cut : cuts) {
    const std::string kept = whole.substr(0, cut);
    SCOPED_TRACE("cut after: " + kept.substr(kept.size() < 40 ? 0 : kept.size() - 40));
    WriteFileBytes(dir_.File("cut.tir"), kept);
    const size_t shown = prompts_.Texts().size();
    EXPECT_FALSE(model_->LoadProject(dir_.File("cut.tir"), true));
    ExpectSameProject(*reference_, *model_, true);
    const std::vector<std::string> texts = prompts_.Texts();
    ASSERT_EQ(texts.size(), shown + 1);
    EXPECT_NE(texts.back().find("the section <"), std::string::npos) << texts.back();
  }
  // The sections every save writes, each named when it is the first one missing.
  for (const char* section : {"Motion Type", "intrinsic parameter", "Match Link", "Camera Track"}) {
    SCOPED_TRACE(section);
    WriteFileBytes(dir_.File("cut.tir"), whole.substr(0, whole.find(std::string("<") + section + ">")));
    EXPECT_FALSE(model_->LoadProject(dir_.File("cut.tir"), true));
    EXPECT_NE(prompts_.Texts().back().find(std::string("<") + section + "> is missing"),
              std::string::npos)
        << prompts_.Texts().back();
  }
  // Only the empty line after the last section may go.
  WriteFileBytes(dir_.File("cut.tir"), whole.substr(0, complete));
  HeapModel fresh;
  EXPECT_TRUE(fresh->LoadProject(dir_.File("cut.tir"), true));
  ExpectSameProject(*source, *fresh, true);
}

TEST_F(CorruptProjectTest, NoPrefixOfABinaryProjectParses) {
  HeapModel source;
  BuildSampleProject(*source, dir_.path().string(), true);
  ASSERT_TRUE(source->SaveProject(dir_.File("whole.tirb")));
  const std::string whole = ReadFileBytes(dir_.File("whole.tirb"));
  CTrackBinaryFileParser parser(model_.model.get());
  ASSERT_TRUE(parser.ParseProject(whole, dir_.File("whole.tirb"), true));
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    if (parser.ParseProject(std::string_view(whole).substr(0, cut), dir_.File("whole.tirb"), true)) {
      ADD_FAILURE() << "a prefix of " << cut << " of " << whole.size() << " bytes parses";
      break;
    }
  }
}

TEST_F(CorruptProjectTest, ANonFiniteFocalLengthIsRefused) {
  HeapModel source;
  BuildSampleProject(*source, dir_.path().string(), false);
  ASSERT_TRUE(source->SaveProject(dir_.File("whole.tir")));
  ASSERT_TRUE(source->SaveProject(dir_.File("whole.tirb")));
  const std::string text = ReadFileBytes(dir_.File("whole.tir"));
  const size_t focal = text.find('\n', text.find("<FRAME2>")) + 1;
  const size_t focal_end = text.find('\n', focal);
  for (const char* spelling : {"nan", "-nan", "inf", "-inf", "infinity", "1e999", "1.#INF00",
                               "-1.#IND00", "1.#QNAN0"}) {
    SCOPED_TRACE(spelling);
    WriteFileBytes(dir_.File("focal.tir"), text.substr(0, focal) + spelling + text.substr(focal_end));
    EXPECT_FALSE(model_->LoadProject(dir_.File("focal.tir"), true));
    ExpectSameProject(*reference_, *model_, true);
    EXPECT_NE(prompts_.Texts().back().find("focal length"), std::string::npos) << prompts_.Texts().back();
  }
  // Binary: the cameras are the last 136-byte blocks before the colours (a count and 3 x 3 bytes).
  const std::string binary = ReadFileBytes(dir_.File("whole.tirb"));
  const size_t camera2 = binary.size() - 4 - 9 - 8 * 136;
  double stored = 0.0;
  std::memcpy(&stored, binary.data() + camera2, 8);
  ASSERT_EQ(stored, tirn::EffectiveFocal(*source->GetFrame(2)));
  for (const double value : {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    std::string damaged = binary;
    std::memcpy(damaged.data() + camera2, &value, 8);  // the machine is little-endian, as the file
    WriteFileBytes(dir_.File("focal.tirb"), damaged);
    EXPECT_FALSE(model_->LoadProject(dir_.File("focal.tirb"), true));
    ExpectSameProject(*reference_, *model_, true);
    EXPECT_NE(prompts_.Texts().back().find("focal length"), std::string::npos) << prompts_.Texts().back();
  }
}

}  // namespace
