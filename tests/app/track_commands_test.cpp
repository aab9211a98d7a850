// The track and camera editing commands in the running window: the Edit menu's states, the
// refusals of bad ranges, factors and files, and the selection dropped with the tracks it named.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/app_fixture.h"
#include "app/track_edit_dialogs.h"
#include "model/camera_motion.h"
#include "model/current_frame.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "platform/resource_ids.h"
#include "support/solve_scenes.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::AppFixture;

// Drives the Edit menu's track and camera commands through the main window and checks what they do
// to the global model. A test starts the application, puts a synthetic orbit of points straight
// into the model, queues the dialog script or file answer that a command will ask for, and then
// executes the command by its id. The answer must be queued first, because the dialog runs inside
// Execute. Recorded messages add up over a whole test, so the expected message counts are running
// totals.
class TrackCommandsTest : public AppFixture {
 protected:
  void StartOnKitScene() {
    // A fatal failure leaves just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // again.
    ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
    // Twelve tracks over frames 0 to 11; the expected track counts, the preset end "11" and the
    // out-of-range frame 12 below all rest on these sizes.
    tirn::kit::LoadPointCloudScene(tirn::kit::OrbitPointCloud(12, 12, 30.0),
                                   {.true_intrinsics = true, .true_poses = true},
                                   tirn::GlobalModel(), &truth_);
    // The scene went into the model behind the window's back, so the play control has to be
    // brought up to date by hand.
    tirn::SyncPlayControlFrameCount();
  }
  CameraMotion& model() const { return *tirn::GlobalModel(); }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& message : prompts_.Messages()) texts.push_back(message.text);
    return texts;
  }
  // Runs the command with a dialog script that types into the boxes, then presses OK.
  void RunWithBoxes(int id, std::vector<std::pair<int, const char*>> boxes) {
    // The boxes are captured by value; their texts stay bare pointers, so they must outlive the
    // Execute call below, as string literals do.
    dialogs_.Queue([boxes](tirn::Dialog& dialog) {
      for (const auto& [box_id, text] : boxes) {
        // A box is found by its Qt object name, which is the control id written in decimal.
        auto* box = dialog.findChild<QLineEdit*>(QString::number(box_id));
        ASSERT_NE(box, nullptr) << box_id;
        box->setText(QString::fromUtf8(text));
      }
      dialog.ClickOk();
    });
    // True means the command was handled, not that its input was accepted: refused ranges and
    // factors pass here too.
    EXPECT_TRUE(frame()->Execute(id));
  }

  tirn::kit::ModelTruth truth_;
};

TEST_F(TrackCommandsTest, EditMenuOffersItsCommandsWhenTheyCanAct) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int id : {tirn::kIdEstimateTrackColor, tirn::kIdClearTrackColor, tirn::kIdReEstimate3DPoints}) {
    EXPECT_FALSE(frame()->Query(id).enabled()) << id << " on an empty project";
  }
  tirn::kit::LoadPointCloudScene(tirn::kit::OrbitPointCloud(12, 12, 30.0), {}, tirn::GlobalModel(),
                                 &truth_);
  EXPECT_TRUE(frame()->Query(tirn::kIdEstimateTrackColor).enabled());
  EXPECT_TRUE(frame()->Query(tirn::kIdReEstimate3DPoints).enabled());
  EXPECT_FALSE(frame()->Query(tirn::kIdClearTrackColor).enabled()) << "no colours yet";
  // One colour per track, set by hand, is enough to enable the Clear item without running the
  // estimate.
  model().track_colors.resize(model().linker->all_tracks.size());
  EXPECT_TRUE(frame()->Query(tirn::kIdClearTrackColor).enabled());
  EXPECT_TRUE(frame()->Execute(tirn::kIdClearTrackColor));
  EXPECT_TRUE(model().track_colors.empty());
}

TEST_F(TrackCommandsTest, BadRangesFactorsAndFilesAreRefusedAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(StartOnKitScene());
  const Eigen::Matrix4d pose = model().GetFrame(5)->pose;

  // Straighten: the end is preset to the last frame; empty and backward ranges are refused.
  dialogs_.Queue([](tirn::Dialog& dialog) {
    auto& straight = dynamic_cast<CameraTrajectoryStraightDialog&>(dialog);
    EXPECT_EQ(straight.box(CameraTrajectoryStraightDialog::kIdEnd)->text(), QStringLiteral("11"));
    EXPECT_EQ(straight.box(CameraTrajectoryStraightDialog::kIdIterations)->text(), QStringLiteral("10"));
    dialog.ClickCancel();
  });
  EXPECT_TRUE(frame()->Execute(tirn::kIdStraightenCameraTrajectory));
  // In turn: an empty range, a backward one, a start before frame 0, and an end one past the last
  // frame, 11.
  for (auto [start, end] : {std::pair{"5", "5"}, {"6", "2"}, {"-1", "4"}, {"0", "12"}}) {
    RunWithBoxes(tirn::kIdStraightenCameraTrajectory,
                 {{CameraTrajectoryStraightDialog::kIdStart, start},
                  {CameraTrajectoryStraightDialog::kIdEnd, end}});
  }
  // One message for each refused range; the cancelled dialog before them added none.
  EXPECT_EQ(prompts_.Messages().size(), 4u);
  EXPECT_EQ(model().GetFrame(5)->pose, pose);
  EXPECT_TRUE(model().linked_key_frames.empty()) << "no key frames were picked for a refused range";

  // Scale Translate: 0 would flatten the scene for good; 2 doubles it.
  const Eigen::Vector3d point = model().linker->all_tracks[0]->GetPoint();
  RunWithBoxes(tirn::kIdScaleTranslate, {{CScaleDialog::kIdScaleFactor, "0"}});
  EXPECT_EQ(prompts_.Messages().size(), 5u);
  EXPECT_EQ(model().GetFrame(5)->pose, pose);
  RunWithBoxes(tirn::kIdScaleTranslate, {{CScaleDialog::kIdScaleFactor, "2"}});
  // Doubling the points and the translation while keeping the rotation leaves every projection
  // unchanged. Multiplying by 2 is exact in floating point, so plain equality holds.
  const Eigen::Vector3d doubled = 2.0 * pose.block<3, 1>(0, 3);
  EXPECT_EQ(model().GetFrame(5)->GetTranslation(), doubled);
  EXPECT_EQ(model().linker->all_tracks[0]->GetPoint(), 2.0 * point);

  // A manual-track file with a frame past the sequence adds nothing.
  const std::string bad = start_folder_.File("bad-tracks.txt");
  // The first track is valid, at frame 0, and the second sits at frame 12; the empty list below
  // shows that the good track is not kept either.
  tirn::test::WriteFileBytes(bad, "2\n1 0 -1 0 0 1\n0 5 5\n1 0 -1 0 0 1\n12 5 5\n");
  prompts_.QueueFile(tirn::FileAnswer{bad});
  EXPECT_TRUE(frame()->Execute(tirn::kIdLoadManualTracks));
  EXPECT_TRUE(model().manual_tracks.empty());
  ASSERT_EQ(prompts_.Messages().size(), 6u);
  EXPECT_NE(MessageTexts().back().find("frame 12"), std::string::npos) << MessageTexts().back();
}

TEST_F(TrackCommandsTest, DeletingAndReducingTracksDropsASelectionOfThem) {
  ASSERT_NO_FATAL_FAILURE(StartOnKitScene());
  SelectedTrackWord() = 3 | kSelectedAutoTrack;
  SelectedTrackList() = {3, 4};
  RunWithBoxes(tirn::kIdReduceTracks, {{CEstimate3DPointsDialog::kIdMinTrackLength, "5"}});
  // Nothing was removed, yet the selection must still go.
  EXPECT_EQ(model().linker->all_tracks.size(), 12u) << "every track is long enough";
  EXPECT_EQ(SelectedTrackWord(), 0u);
  EXPECT_TRUE(SelectedTrackList().empty());

  EXPECT_TRUE(frame()->Execute(tirn::kIdAutoTracksToManual));
  ASSERT_EQ(model().manual_tracks.size(), 12u);
  SelectedTrackWord() = 11 | kSelectedManualTrack;
  EXPECT_TRUE(frame()->Execute(tirn::kIdDeleteAutoTracks));
  EXPECT_EQ(SelectedTrackWord(), 11 | kSelectedManualTrack) << "a manual selection stays";
  EXPECT_TRUE(model().linker->all_tracks.empty());
  EXPECT_TRUE(frame()->Execute(tirn::kIdDeleteManualTracks));
  EXPECT_EQ(SelectedTrackWord(), 0u);
  EXPECT_FALSE(model().HasTracks());

  // Key frames every tenth frame of the twelve: 0, 10, 11.
  EXPECT_TRUE(frame()->Execute(tirn::kIdKeyFramesEveryTenth));
  // 0 and 10 are the multiples of ten; 11 is there as the last frame.
  EXPECT_EQ(model().linked_key_frames, (std::vector<int32_t>{0, 10, 11}));
}

}  // namespace
