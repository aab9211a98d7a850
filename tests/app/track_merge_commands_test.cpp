// The Match&Merge and relation-map commands with their "Track Merge" dialog and "Relation Map"
// file choice, run with scripted answers on the global project.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "advanced/gui/relation_map_commands.h"
#include "advanced/gui/track_merge_dialog.h"
#include "app/app_fixture.h"
#include "app/explorer_bars.h"
#include "views/command_tree_wnd.h"
#include "app/main_frame.h"
#include "base/prompts.h"
#include "image/picture.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "platform/dialog.h"
#include "platform/private_messages.h"
#include "support/gui_test_app.h"
#include "support/quiet_output.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"

namespace {

using tirn::test::MakePieceModel;
using tirn::test::MakeRigidScene;
using tirn::test::Quietly;
using tirn::test::TrackPiece;

// Sixty points followed over frames 0..9 and again over 20..29: one block to merge.
std::unique_ptr<CameraMotion> TwoStretchProject(bool descriptors) {
  // Thirty frames and sixty points, matching the frame and point numbers in the pieces below.
  const tirn::test::RigidScene scene = MakeRigidScene(30, 60, 43);
  std::vector<TrackPiece> pieces;
  // A piece is a point with its first and last frame. Both loops use the same point numbers, so
  // tracks p and p + 60 follow one point, making 120 tracks with nothing seen in frames 10 to 19.
  for (int p = 0; p < 60; ++p) pieces.push_back({p, 0, 9});
  for (int p = 0; p < 60; ++p) pieces.push_back({p, 20, 29});
  std::unique_ptr<CameraMotion> model = MakePieceModel(scene, pieces);
  model->min_track_length = 5;
  if (!descriptors) {
    for (MatchSet* track : model->linker->all_tracks) {
      // The cast is unchecked and relies on MakePieceModel building its tracks as SIFTMatchSet.
      static_cast<SIFTMatchSet*>(track)->SetDescriptor(nullptr);
    }
  }
  return model;
}

// Runs the commands without a main window, by putting a scripted dialog runner, a prompt recorder
// and a project of its own into the global slots. The constructor notes the previous global model
// before a test can replace it.
class TrackMergeCommandsTest : public ::testing::Test {
 protected:
  TrackMergeCommandsTest() : previous_model_(tirn::GlobalModel()) {
    // Qt needs its application object before the first widget is created.
    tirn::test::GuiApplication();
    tirn::SetModalRunner(&runner_);
    tirn::SetPromptService(&prompts_);
  }
  // The body runs before the members are destroyed, so the global slots let go of the runner, the
  // prompts and the project while these still exist.
  ~TrackMergeCommandsTest() override {
    tirn::SetPromptService(nullptr);
    tirn::SetModalRunner(nullptr);
    tirn::SetGlobalModel(previous_model_);
  }

  // The fixture owns the project and the global pointer borrows it. A second call destroys the
  // earlier project, so pointers into that one must not be used afterwards.
  void UseProject(std::unique_ptr<CameraMotion> model) {
    model_ = std::move(model);
    tirn::SetGlobalModel(model_.get());
  }

  static void SetBox(tirn::Dialog& dialog, int id, const char* text) {
    // Casting to a reference throws std::bad_cast if some other dialog was opened.
    dynamic_cast<CTrackMergeDialog&>(dialog).Box(id)->setText(QString::fromLatin1(text));
  }

  CameraMotion* previous_model_;
  std::unique_ptr<CameraMotion> model_;
  tirn::ScriptedModalRunner runner_;
  tirn::RecordingPrompts prompts_;
  tirn::test::ScratchDir dir_;
};

TEST_F(TrackMergeCommandsTest, TheDialogShowsItsDefaultsAndTheMergeRunsWithItsValues) {
  UseProject(TwoStretchProject(true));
  std::vector<std::string> shown;
  runner_.Queue([&](tirn::Dialog& dialog) {
    auto& merge = dynamic_cast<CTrackMergeDialog&>(dialog);
    for (int id : {CTrackMergeDialog::kIdMergePass, CTrackMergeDialog::kIdBlockNumber,
                   CTrackMergeDialog::kIdBlockThreshold, CTrackMergeDialog::kIdBlockRange,
                   CTrackMergeDialog::kIdAnnCount, CTrackMergeDialog::kIdMatchThreshold}) {
      // Read before the pass count is changed to "1" below, so the list holds the dialog's own
      // defaults, in the order of the ids above.
      shown.push_back(merge.Box(id)->text().toStdString());
    }
    SetBox(dialog, CTrackMergeDialog::kIdMergePass, "1");
    dialog.ClickOk();
  });
  EXPECT_TRUE(Quietly([] { return tirn::RunMatchAndMergeCommand(); }));
  EXPECT_EQ(shown, (std::vector<std::string>{"2", "10", "0.5", "3", "3", "30"}));
  EXPECT_EQ(runner_.titles(), std::vector<std::string>{"Track Merge"});
  // Each joined pair removes one track: a perfect merge leaves 60 of the 120, and 70 means that at
  // least 50 of the 60 pairs were joined.
  EXPECT_LE(model_->linker->all_tracks.size(), 70u);
  EXPECT_TRUE(prompts_.Messages().empty());
}

TEST_F(TrackMergeCommandsTest, WhatCannotRunChangesNothing) {
  // The first row is refused by the dialog itself, the second has a valid count and is refused by
  // the tracks it would work on.
  const struct {
    const char* name;
    bool descriptors;
    const char* ann_count;
    const char* message;
  } cases[] = {
      {"no neighbour: the dialog stays open", true, "0", "Please enter an integer between 1 and"},
      {"tracks without descriptors", false, "3", "carries no feature descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorder for each row, so that the count of one message below belongs to this row alone.
    tirn::RecordingPrompts prompts;
    tirn::SetPromptService(&prompts);
    UseProject(TwoStretchProject(c.descriptors));
    bool stayed_open = false;
    runner_.Queue([&](tirn::Dialog& dialog) {
      SetBox(dialog, CTrackMergeDialog::kIdAnnCount, c.ann_count);
      dialog.ClickOk();
      stayed_open = !dialog.ended();
      // After a refused OK the dialog still waits; Cancel ends it so that the command can return.
      if (stayed_open) dialog.ClickCancel();
    });
    EXPECT_FALSE(Quietly([] { return tirn::RunMatchAndMergeCommand(); }));
    // Put back before the ASSERT below, which could leave the test while the global slot still
    // points to the local recorder.
    tirn::SetPromptService(&prompts_);
    ASSERT_EQ(prompts.Messages().size(), 1u);
    EXPECT_NE(prompts.Messages()[0].text.find(c.message), std::string::npos)
        << prompts.Messages()[0].text;
    EXPECT_EQ(model_->linker->all_tracks.size(), 120u);
    EXPECT_NE(model_->frames[3]->features[0].next, -1);  // features not rebuilt
  }
}

TEST_F(TrackMergeCommandsTest, RelationMapsAreDrawnIntoTheChosenPicture) {
  UseProject(TwoStretchProject(true));
  const struct {
    int command;
    const char* file;
  } cases[] = {{tirn::kIdSequentialMatchingMap, "sequential.png"},
               {tirn::kIdFullMatchingMap, "full.png"},
               {tirn::kIdSubSeqMatchingMap, "sub.bmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    tirn::FileAnswer answer;
    answer.path = dir_.File(c.file);
    prompts_.QueueFile(answer);
    Quietly([&] { tirn::RunRelationMapCommand(c.command); });
    tirn::Picture picture;
    ASSERT_TRUE(picture.Load(answer.path));
    // One column for each of the project's 30 frames.
    EXPECT_EQ(picture.Width(), 30);
  }
  // Taken before the cancelled choice below, so the count covers just the three drawn maps.
  const std::vector<tirn::FileRequest> requests = prompts_.FileRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].title, "Relation Map");
  EXPECT_TRUE(requests[0].save);
  EXPECT_TRUE(prompts_.Messages().empty());

  // A cancelled choice draws nothing; a project without descriptors has only the co-visibility.
  Quietly([] { tirn::RunRelationMapCommand(tirn::kIdFullMatchingMap); });
  UseProject(TwoStretchProject(false));
  tirn::FileAnswer answer;
  answer.path = dir_.File("refused.png");
  prompts_.QueueFile(answer);
  Quietly([] { tirn::RunRelationMapCommand(tirn::kIdFullMatchingMap); });
  EXPECT_FALSE(std::filesystem::exists(answer.path));
  // This one message belongs to the refusal; the cancelled choice before it gave none.
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_NE(prompts_.Messages()[0].text.find("feature descriptors"), std::string::npos);
}

// The Developer menu's Match&&Merge item runs the merge on the project in the window, then lists
// the automatic tracks again and lets go of the colours of the old track list.
class TrackMergeFromTheMenuTest : public tirn::test::AppFixture {};

TEST_F(TrackMergeFromTheMenuTest, MergesTheProjectAndListsItsTracksAgain) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  CameraMotion* app_model = tirn::GlobalModel();
  std::unique_ptr<CameraMotion> model = TwoStretchProject(true);
  // One entry for each of the 120 tracks, so that the clearing after the merge can be seen.
  model->track_colors.assign(model->linker->all_tracks.size(), TrackColor{});
  // The window's project is swapped for one owned by this test, so the old pointer must be back in
  // place before the local model is destroyed.
  tirn::SetGlobalModel(model.get());
  QObject* tree = frame()->project_bar()->GetTreeWnd();
  std::vector<std::pair<uint32_t, uintptr_t>> messages;
  tirn::SetMessageObserver([&](QObject* target, uint32_t message, uintptr_t wparam, intptr_t) {
    if (target == tree) messages.emplace_back(message, wparam);
  });
  dialogs_.Queue([](tirn::Dialog& dialog) { dialog.ClickOk(); });
  const bool handled = Quietly([&] { return frame()->Execute(tirn::kIdMatchAndMerge); });
  // Removed before the tree is refreshed again below, since those messages would land in the list
  // too.
  tirn::SetMessageObserver(nullptr);
  const size_t tracks_after = model->linker->all_tracks.size();
  const bool colours_cleared = model->track_colors.empty();
  // The window lists the tracks of its own project again before this one goes.
  tirn::SetGlobalModel(app_model);
  frame()->UpdateProjectTree(CMainFrame::kTreeAutoTracks);
  EXPECT_TRUE(handled);
  EXPECT_EQ(dialogs_.titles(), std::vector<std::string>{"Track Merge"});
  EXPECT_LE(tracks_after, 70u);
  EXPECT_TRUE(colours_cleared);
  // Comparing the whole list also proves that the tree got no second message during the command.
  EXPECT_EQ(messages, (std::vector<std::pair<uint32_t, uintptr_t>>{{tirn::kMsgAutoTrackItem, 2}}));
}

}  // namespace
