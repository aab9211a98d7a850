// A project that replaces another in the model (loaded, or a sequence imported) keeps nothing of
// the other's manual tracks, so its next save writes only its own.
#include <gtest/gtest.h>

#include <string>

#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::BuildSampleProject;
using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;

// Keeps the first `keep` manual tracks of the model and drops the others with their features.
void KeepManualTracks(CameraMotion& model, size_t keep) {
  while (model.manual_tracks.size() > keep) {
    delete model.manual_tracks.back();
    model.manual_tracks.pop_back();
  }
  model.RebuildManualFeatures();
}

size_t ManualFeatureCount(const CameraMotion& model) {
  size_t count = 0;
  for (const VideoFrame* frame : model.frames) count += frame->manual_features.size();
  return count;
}

TEST(ProjectSwitch, ManualTracksOfThePreviousProjectDoNotCarryOver) {
  tirn::test::ScratchDir dir;
  tirn::test::CurrentDirectoryGuard restore;  // loads move the current directory
  tirn::test::RecordedPrompts prompts;
  const struct {
    const char* name;
    const char* file;      // the project that replaces the open one; empty: a sequence is imported
    size_t manual_tracks;  // the replacing project's own
  } rows[] = {
      {"text project without manual tracks", "none.tir", 0},
      {"binary project without manual tracks", "none.tirb", 0},
      {"text project with one manual track", "one.tir", 1},
      {"binary project with one manual track", "one.tirb", 1},
      {"imported sequence", "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (*row.file != '\0') {
      HeapModel other;
      BuildSampleProject(*other, dir.path().string(), false);
      KeepManualTracks(*other, row.manual_tracks);
      ASSERT_TRUE(other->SaveProject(dir.File(row.file)));
    }
    // The open project has two manual tracks with features in frames 0 to 5.
    HeapModel model;
    BuildSampleProject(*model, dir.path().string(), false);
    ASSERT_EQ(model->manual_tracks.size(), 2u);
    if (*row.file != '\0') {
      ASSERT_TRUE(model->LoadProject(dir.File(row.file), true));
    } else {
      model->SetupImageSequence({dir.path().string() + "/other/b001.png", 1, 4, 1});
    }
    ASSERT_EQ(model->manual_tracks.size(), row.manual_tracks);
    for (size_t i = 0; i < row.manual_tracks; ++i) {
      EXPECT_EQ(model->manual_tracks[i]->index, static_cast<int32_t>(i));
    }
    EXPECT_EQ(ManualFeatureCount(*model), row.manual_tracks * 3) << "each sample track has 3 frames";
    tirn::test::ExpectFeaturesMatchTracks(*model);

    // The next save writes the replacing project's manual tracks only.
    const std::string saved = dir.File("saved.tir");
    ASSERT_TRUE(model->SaveProject(saved));
    const std::string text = ReadFileBytes(saved);
    const size_t section = text.find("<Manual Tracks>\n");
    if (row.manual_tracks == 0) {
      EXPECT_EQ(section, std::string::npos) << text;
    } else {
      ASSERT_NE(section, std::string::npos);
      const std::string head = "<Manual Tracks>\n" + std::to_string(row.manual_tracks) + "\n\n";
      EXPECT_EQ(text.compare(section, head.size(), head), 0) << text.substr(section, 40);
    }
  }
}

}  // namespace
