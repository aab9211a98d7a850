// The manual-track page's Tracking, Multi-Tracking and Adjust on real pictures: the kit's rendered
// truck shot, whose automatic tracks are the scene points' exact projections, turned into manual
// tracks with Auto Tracks To Manual (so they carry no key marks, like every track the window
// makes). Erased frames are tracked back onto the projections, and a frame pushed off its point is
// pulled back by Adjust.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <cmath>
#include <string>
#include <vector>

#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/manual_track_page.h"
#include "app/pipeline_fixture.h"
#include "model/match_set.h"
#include "platform/private_messages.h"
#include "views/explorer_protocol.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::PipelineFixture;

// The window's tracking on noise-free renders stays this close to the true projection over ten
// frames (it follows the point from frame to frame, so its error adds up).
constexpr double kTrackedWithinPx = 1.0;

class ManualTrackRefineTest : public PipelineFixture {
 protected:
  ~ManualTrackRefineTest() override { SelectedTrackWord() = 0; }

  // The truck's project with every automatic track copied to a manual one; `truth_` keeps the
  // copies as they came (the exact projections).
  void StartWithManualCopies() {
    ASSERT_NO_FATAL_FAILURE(StartSmall());
    ASSERT_TRUE(frame()->LoadProject(TruckTruthProject(), false));
    frame()->OnAutoTracksToManual();
    frame()->UpdateProjectTree(CMainFrame::kTreeAutoTracks);
    QCoreApplication::processEvents();
    ASSERT_FALSE(Model().manual_tracks.empty());
    for (const MatchSet* track : Model().manual_tracks) truth_.push_back(*dynamic_cast<const ManualMatchSet*>(track));
    ASSERT_NE(Page(), nullptr);
  }
  // Manual tracks seen in every frame from `first` to `last`, at most `count` of them.
  static std::vector<int> TracksSeenThrough(int first, int last, size_t count) {
    std::vector<int> found;
    for (size_t i = 0; i < Model().manual_tracks.size() && found.size() < count; ++i) {
      MatchSet& track = *Model().manual_tracks[i];
      bool all = true;
      for (int f = first; f <= last && all; ++f) all = track.FindObservation(f) != nullptr;
      if (all) found.push_back(static_cast<int>(i));
    }
    return found;
  }
  CPropertySheetXPWnd& Sheet() const { return *frame()->property_bar()->GetPropertySheet(); }
  CManualTrackPage* Page() const { return Sheet().manual_track_page(); }
  static ManualMatchSet& Track(int i) { return *dynamic_cast<ManualMatchSet*>(Model().manual_tracks[i]); }
  // The user picks manual track i in the view and the explorer, then moves to frame f.
  void Choose(int i, int f) {
    SelectedTrackWord() = static_cast<uint32_t>(i) | kSelectedManualTrack;
    ProjectTreeItem record{nullptr, static_cast<int>(tirn::kMsgManualTrackItem), 0, i,
                           "Manual" + std::to_string(i)};
    tirn::SendPrivateMessage(&Sheet(), tirn::kMsgManualTrackItem, 0, reinterpret_cast<intptr_t>(&record));
    tirn::SendPrivateMessage(&Sheet(), tirn::kMsgInspectorFrame, 0, f);
    ASSERT_EQ(Sheet().GetActivePage(), Page());
    ASSERT_EQ(Page()->current_frame, f);
  }
  void Type(int id, const char* text) { Page()->box(id)->setText(QString::fromUtf8(text)); }
  void Click(int id) { Page()->button(id)->click(); }
  // How far track i's observation in frame f lies from the true projection.
  double ErrorPx(int i, int f) {
    const TrackObservation* seen = Track(i).FindObservation(f);
    const TrackObservation* truth = truth_[static_cast<size_t>(i)].FindObservation(f);
    if (seen == nullptr || truth == nullptr) return 1e9;
    return std::hypot(seen->x - truth->x, seen->y - truth->y);
  }

  std::vector<ManualMatchSet> truth_;
};

TEST_F(ManualTrackRefineTest, TrackingAndMultiTrackingFillErasedFramesOnThePoint) {
  ASSERT_NO_FATAL_FAILURE(StartWithManualCopies());
  const std::vector<int> tracks = TracksSeenThrough(10, 30, 3);
  ASSERT_EQ(tracks.size(), 3u);

  // Tracking: frames 21 to 30 of the first track erased, then tracked on from frame 20.
  ASSERT_NO_FATAL_FAILURE(Choose(tracks[0], 20));
  Type(CManualTrackPage::kIdEraseFirst, "21");
  Type(CManualTrackPage::kIdEraseLast, "30");
  Click(CManualTrackPage::kIdErase);
  ASSERT_EQ(Track(tracks[0]).FindObservation(25), nullptr);
  Type(CManualTrackPage::kIdFrameCount, "10");
  Click(CManualTrackPage::kIdTracking);
  for (int f = 21; f <= 30; ++f) EXPECT_LT(ErrorPx(tracks[0], f), kTrackedWithinPx) << "frame " << f;

  // Multi-Tracking: frames 11 to 15 of the other two erased, both carried on from frame 10.
  for (int i : {tracks[1], tracks[2]}) {
    ASSERT_NO_FATAL_FAILURE(Choose(i, 10));
    Type(CManualTrackPage::kIdEraseFirst, "11");
    Type(CManualTrackPage::kIdEraseLast, "15");
    Click(CManualTrackPage::kIdErase);
  }
  Type(CManualTrackPage::kIdFrameCount, "5");
  Click(CManualTrackPage::kIdMultiTracking);
  for (int i : {tracks[1], tracks[2]}) {
    for (int f = 11; f <= 15; ++f) EXPECT_LT(ErrorPx(i, f), kTrackedWithinPx) << "track " << i << " frame " << f;
  }
}

TEST_F(ManualTrackRefineTest, AdjustPullsAFramePushedOffItsPointBackOntoIt) {
  ASSERT_NO_FATAL_FAILURE(StartWithManualCopies());
  const std::vector<int> tracks = TracksSeenThrough(5, 35, 2);
  ASSERT_EQ(tracks.size(), 2u);
  // Frame 20 pushed 1.5 px off its point; Adjust pressed at that frame, and at a frame beside it.
  const int adjusted_at[] = {20, 24};
  for (size_t k = 0; k < 2; ++k) {
    const int i = tracks[k];
    const int f = 20;
    SCOPED_TRACE(testing::Message() << "track " << i << " adjusted at frame " << adjusted_at[k]);
    TrackObservation& pushed = *Track(i).FindObservation(f);
    pushed.x += 1.2f;
    pushed.y -= 0.9f;
    ASSERT_GT(ErrorPx(i, f), 1.4);
    ASSERT_NO_FATAL_FAILURE(Choose(i, adjusted_at[k]));
    testing::internal::CaptureStdout();
    Click(CManualTrackPage::kIdAdjust);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("not refined"), std::string::npos) << printed.substr(0, 300);
    EXPECT_NE(printed.find("Energy:"), std::string::npos);
    EXPECT_LT(ErrorPx(i, f), 0.5);
  }
}

}  // namespace
