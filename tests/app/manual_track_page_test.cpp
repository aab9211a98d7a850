// The inspector's manual-track page in the running window: it joins the sheet with the project's
// manual tracks, where its refresh puts the current frame and what it shows, the buttons that act
// only on a selected manual track that still exists and never while the worker holds the model,
// Delete Track (renumbering, the explorer rebuilt, the selection dropped), the tracking target
// kept within the sequence, and Estimate 3D against a kit scene's true point. A picture of the
// page is written into the test's working folder (inspector-manual-track.png).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QTreeWidgetItem>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixture.h"
#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/manual_track_page.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "platform/data_exchange.h"
#include "platform/model_gate.h"
#include "platform/private_messages.h"
#include "support/solve_scenes.h"
#include "views/command_tree_wnd.h"
#include "views/explorer_protocol.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::AppFixture;

class ManualTrackPageTest : public AppFixture {
 protected:
  ~ManualTrackPageTest() override { SelectedTrackWord() = 0; }

  // Fifty frames and one manual track per list, observed in the listed frames at (f, 2 f) and
  // locked as a load makes every manual track; then the explorer is rebuilt, which brings the
  // page into the inspector.
  void StartWithTracks(const std::vector<std::vector<int>>& tracks) {
    ASSERT_NO_FATAL_FAILURE(Start());
    model().CreateFrames(50);
    for (const std::vector<int>& seen : tracks) AddManualTrack(seen);
    model().RebuildManualFeatures();
    SelectedTrackWord() = 0;
    frame()->UpdateProjectTree(CMainFrame::kTreeAutoTracks);
    ASSERT_NE(Page(), nullptr);
  }
  ManualMatchSet* AddManualTrack(const std::vector<int>& seen) {
    auto* track = new ManualMatchSet(&model());
    for (int f : seen) track->AddObservation({f, -1, float(f), float(2 * f), 0});
    track->index = static_cast<int32_t>(model().manual_tracks.size());
    track->locked = 1;
    model().manual_tracks.push_back(track);
    return track;
  }
  CameraMotion& model() const { return *tirn::GlobalModel(); }
  CPropertySheetXPWnd& Sheet() const { return *frame()->property_bar()->GetPropertySheet(); }
  CManualTrackPage* Page() const { return Sheet().manual_track_page(); }
  std::string Text(int id) const { return Page()->box(id)->text().toStdString(); }
  QLineEdit* Plain(int id) const {
    return tirn::controls::FindControl<QLineEdit>(Page(), id);
  }
  void Click(int id) { Page()->button(id)->click(); }
  // The explorer's choice of manual track i, as the tree tells the inspector.
  void ChooseInExplorer(int i) {
    ProjectTreeItem record{nullptr, static_cast<int>(tirn::kMsgManualTrackItem), 0, i,
                           "Manual" + std::to_string(i)};
    tirn::SendPrivateMessage(&Sheet(), tirn::kMsgManualTrackItem, 0,
                             reinterpret_cast<intptr_t>(&record));
  }
  void ShowFrame(int f) {
    tirn::SendPrivateMessage(&Sheet(), tirn::kMsgInspectorFrame, 0, f);
  }
  std::vector<int> ObservationCounts() const {
    std::vector<int> counts;
    for (const MatchSet* t : model().manual_tracks) counts.push_back(t->GetObservationCount());
    return counts;
  }
};

TEST_F(ManualTrackPageTest, RefreshMovesTheFrameOntoTheTrackAndShowsItsObservation) {
  std::vector<int> ten_to_forty;
  for (int f = 10; f <= 40; ++f) ten_to_forty.push_back(f);
  ASSERT_NO_FATAL_FAILURE(StartWithTracks({ten_to_forty, {10, 12}}));
  ASSERT_TRUE(Sheet().Contains(Page())) << "the project's manual tracks bring in the page";
  model().manual_tracks[0]->SetPoint({1.5, 2.5, 3.5}, 3);
  model().manual_tracks[1]->status = 0;

  struct Case {
    int track;
    int frame;
    int shown_frame;
    const char* x;
    const char* range;
    const char* status;
  };
  const Case cases[] = {
      {0, 5, 10, "10.000000", "10-40", "Outlier"},   // before the track: its first frame
      {0, 100, 40, "40.000000", "10-40", "Outlier"}, // after it: its last frame
      {0, 25, 25, "25.000000", "10-40", "Outlier"},
      {1, 11, 11, "10.000000", "10-12", ""},  // a skipped frame stays, the first observation shows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "track " << c.track << " frame " << c.frame);
    ChooseInExplorer(c.track);
    ASSERT_EQ(Sheet().GetActivePage(), Page());
    ShowFrame(c.frame);
    EXPECT_EQ(Page()->current_frame, c.shown_frame);
    EXPECT_EQ(Text(CManualTrackPage::kIdFrame), std::to_string(c.shown_frame));
    EXPECT_EQ(Text(CManualTrackPage::kId2DX), c.x);
    EXPECT_EQ(Text(CManualTrackPage::kIdRange), c.range);
    EXPECT_EQ(Text(CManualTrackPage::kIdErrorLevel), c.status);
    EXPECT_EQ(Text(CManualTrackPage::kIdLabel), "Manual" + std::to_string(c.track));
    EXPECT_EQ(Text(CManualTrackPage::kIdResidual), "not set");
    EXPECT_EQ(Text(CManualTrackPage::kIdAverageResidual), "not set");
  }
  ChooseInExplorer(0);  // at frame 11, which the first track observes
  EXPECT_EQ(Text(CManualTrackPage::kIdFrame), "11");
  EXPECT_EQ(Text(CManualTrackPage::kId2DY), "22.000000");
  EXPECT_EQ(Text(CManualTrackPage::kId3DZ), "3.500000");
  // A picture of the page for the eye, in the test's working folder.
  frame()->property_bar()->raise();
  QCoreApplication::processEvents();
  EXPECT_TRUE(frame()->property_bar()->grab().save(QStringLiteral("inspector-manual-track.png")));

  // The track the page shows is gone (an index past the list): the results empty, the frame and
  // range stay.
  Page()->object_index = 7;
  Page()->Refresh();
  EXPECT_EQ(Text(CManualTrackPage::kId2DX), "");
  EXPECT_EQ(Text(CManualTrackPage::kId3DZ), "");
  EXPECT_EQ(Text(CManualTrackPage::kIdErrorLevel), "");
  EXPECT_EQ(Text(CManualTrackPage::kIdFrame), "11");
  EXPECT_EQ(Text(CManualTrackPage::kIdRange), "10-40");
}

TEST_F(ManualTrackPageTest, ButtonsActOnlyOnASelectedManualTrackThatExistsAndStayInTheSequence) {
  ASSERT_NO_FATAL_FAILURE(StartWithTracks({{1, 2, 3, 4, 5}, {2, 3}, {3, 4}, {1, 3, 5}, {4}}));
  ChooseInExplorer(0);  // the page in front, as it is when the user reaches its buttons
  Page()->box(CManualTrackPage::kIdEraseFirst)->setText(QStringLiteral("2"));
  Page()->box(CManualTrackPage::kIdEraseLast)->setText(QStringLiteral("4"));
  Plain(CManualTrackPage::kIdPointX)->setText(QStringLiteral("7"));
  Page()->box(CManualTrackPage::kIdFrameCount)->setText(QStringLiteral("3"));
  const std::vector<int> before = ObservationCounts();

  // Nothing selected, an automatic track, and a manual index past the list (a selection that
  // outlived its track).
  for (uint32_t word : {0u, 0u | kSelectedAutoTrack, 3u | kSelectedAutoTrack, 9u | kSelectedManualTrack}) {
    SCOPED_TRACE(word);
    SelectedTrackWord() = word;
    for (int id : {CManualTrackPage::kIdTracking, CManualTrackPage::kIdErase,
                   CManualTrackPage::kIdAdjust, CManualTrackPage::kIdSet3D,
                   CManualTrackPage::kIdEstimate3D, CManualTrackPage::kIdDeleteTrack}) {
      Click(id);
    }
    Page()->OnPropagate();
    EXPECT_EQ(ObservationCounts(), before);
    for (const MatchSet* t : model().manual_tracks) EXPECT_EQ(t->X, 0.0);
    EXPECT_EQ(SelectedTrackWord(), word) << "a selection that names no manual track stays";
  }

  // While the worker holds the model the buttons leave it alone, even with a track selected.
  SelectedTrackWord() = 0u | kSelectedManualTrack;
  {
    std::atomic<int> stage{0};
    std::thread worker([&] {
      tirn::ModelGate::Hold holding;
      stage = 1;
      while (stage != 2) std::this_thread::yield();
    });
    while (stage != 1) std::this_thread::yield();
    for (int id : {CManualTrackPage::kIdErase, CManualTrackPage::kIdSet3D,
                   CManualTrackPage::kIdDeleteTrack}) {
      Click(id);
    }
    stage = 2;
    worker.join();
    EXPECT_EQ(ObservationCounts(), before);
    EXPECT_EQ(model().manual_tracks[0]->X, 0.0);
    EXPECT_EQ(SelectedTrackWord(), 0u | kSelectedManualTrack);
  }

  Click(CManualTrackPage::kIdErase);
  EXPECT_EQ(ObservationCounts().front(), 2) << "frames 2 to 4 erased";
  Click(CManualTrackPage::kIdSet3D);
  EXPECT_EQ(model().manual_tracks[0]->X, 7.0);
  EXPECT_EQ(Plain(CManualTrackPage::kIdPointX)->text(), QStringLiteral("7"));

  // Delete Track on track 2 of 5: four tracks numbered 0 to 3, no feature naming the deleted
  // one, the explorer rebuilt with four manual tracks and the selection cleared.
  const MatchSet* fourth = model().manual_tracks[3];
  SelectedTrackWord() = 2u | kSelectedManualTrack;
  Click(CManualTrackPage::kIdDeleteTrack);
  ASSERT_EQ(model().manual_tracks.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(model().manual_tracks[i]->index, i);
  EXPECT_EQ(model().manual_tracks[2], fourth);
  EXPECT_EQ(SelectedTrackWord(), 0u);
  for (const VideoFrame* f : model().frames) {
    for (const FeaturePoint& p : f->manual_features) {
      EXPECT_NE(std::find(model().manual_tracks.begin(), model().manual_tracks.end(), p.track),
                model().manual_tracks.end());
    }
  }
  QTreeWidgetItem* group = frame()->project_bar()->GetTreeWnd()->manual_tracks_group();
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->childCount(), 1);
  EXPECT_EQ(group->child(0)->text(0).toStdString(), "0-3");
  EXPECT_EQ(group->child(0)->childCount(), 4);
  // A second click has no selection left to act on.
  Click(CManualTrackPage::kIdDeleteTrack);
  EXPECT_EQ(model().manual_tracks.size(), 4u);

  // The frame Tracking and Multi-Tracking run to stays within the fifty frames.
  Page()->current_frame = 30;
  const std::pair<const char*, int> targets[] = {
      {"50", 49}, {"-100", 0}, {"5", 35}, {"abc", 30}, {"", 30}, {"7 frames", 37}};
  for (const auto& [text, target] : targets) {
    Page()->box(CManualTrackPage::kIdFrameCount)->setText(QString::fromUtf8(text));
    EXPECT_EQ(Page()->TrackingTarget(), target) << text;
  }
  model().CreateFrames(0);
  Page()->box(CManualTrackPage::kIdFrameCount)->setText(QStringLiteral("50"));
  EXPECT_EQ(Page()->TrackingTarget(), 0) << "an empty sequence";
}

// The X, Y and Z boxes of Set 3D take the point of each track chosen anew: a point typed or shown
// for one track never reaches another through Set 3D, while a new frame of the same track keeps
// what was typed.
TEST_F(ManualTrackPageTest, TheSet3DBoxesTakeThePointOfEachNewlyChosenTrack) {
  ASSERT_NO_FATAL_FAILURE(StartWithTracks({{1, 2, 3}, {2, 3, 4}, {3, 4}}));
  model().manual_tracks[0]->SetPoint({1.5, 2.5, 3.5}, 1);
  model().manual_tracks[1]->SetPoint({-7.0, 8.25, 90.0}, 2);
  auto boxes = [this] {
    std::vector<std::string> texts;
    for (int id : {CManualTrackPage::kIdPointX, CManualTrackPage::kIdPointY,
                   CManualTrackPage::kIdPointZ}) {
      texts.push_back(Plain(id)->text().toStdString());
    }
    return texts;
  };
  using Texts = std::vector<std::string>;
  ChooseInExplorer(0);
  EXPECT_EQ(boxes(), (Texts{"1.5", "2.5", "3.5"}));
  Plain(CManualTrackPage::kIdPointX)->setText(QStringLiteral("42"));
  ShowFrame(3);
  EXPECT_EQ(boxes(), (Texts{"42", "2.5", "3.5"})) << "another frame of the same track";

  ChooseInExplorer(1);
  EXPECT_EQ(boxes(), (Texts{"-7", "8.25", "90"}));
  SelectedTrackWord() = 1u | kSelectedManualTrack;
  Click(CManualTrackPage::kIdSet3D);
  EXPECT_EQ(model().manual_tracks[1]->GetPoint(), Eigen::Vector3d(-7.0, 8.25, 90.0))
      << "Set 3D without typing keeps the track's own point";
  // A track that was never given one shows the point it holds.
  ChooseInExplorer(2);
  const MatchSet& third = *model().manual_tracks[2];
  EXPECT_EQ(boxes(), (Texts{tirn::FormatExchangeDouble(third.X),
                            tirn::FormatExchangeDouble(third.Y),
                            tirn::FormatExchangeDouble(third.Z)}));
  ChooseInExplorer(0);
  EXPECT_EQ(boxes(), (Texts{"1.5", "2.5", "3.5"})) << "not the 42 typed for it before";
}

TEST_F(ManualTrackPageTest, Estimate3DFindsTheTruePointOfAKitTrack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  tirn::kit::ModelTruth truth;
  tirn::kit::ModelOptions known_cameras;
  known_cameras.true_poses = true;
  tirn::kit::LoadPointCloudScene(tirn::kit::OrbitPointCloud(6, 8, 30.0), known_cameras, &model(),
                                 &truth);
  // A manual copy of automatic track 0, whose observations are exact projections.
  const MatchSet& automatic = *model().linker->all_tracks[0];
  auto* track = new ManualMatchSet(&model());
  track->CopyFrom(automatic);
  track->X = track->Y = track->Z = 0.0;
  track->status = -1;
  track->index = 0;
  track->locked = 1;
  model().manual_tracks.push_back(track);
  model().RebuildManualFeatures();
  frame()->UpdateProjectTree(CMainFrame::kTreeAutoTracks);
  ASSERT_NE(Page(), nullptr);
  ChooseInExplorer(0);

  SelectedTrackWord() = 0u | kSelectedManualTrack;
  Click(CManualTrackPage::kIdEstimate3D);
  const Eigen::Vector3d& point = truth.points[static_cast<size_t>(truth.track_points[0])];
  EXPECT_NEAR(track->X, point.x(), 1e-6 * truth.scene_size);
  EXPECT_NEAR(track->Y, point.y(), 1e-6 * truth.scene_size);
  EXPECT_NEAR(track->Z, point.z(), 1e-6 * truth.scene_size);
  EXPECT_EQ(track->status, 1) << "re-projects within the threshold";
  EXPECT_NEAR(Plain(CManualTrackPage::kIdPointX)->text().toDouble(), point.x(), 1e-4 * truth.scene_size)
      << "the page's boxes show the result";
}

}  // namespace
