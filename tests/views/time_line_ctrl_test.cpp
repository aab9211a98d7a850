// The time line in its bar: ruler and overview ticks at two zoom levels, every drag mode with the
// knob's limits, seeking through the play control (also refused frames and from a worker
// thread), the track rows against the tracks' observed frames, and the rows kept while the
// processing worker has the model.
#include "views/time_line_ctrl.h"

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <thread>

#include "app/tirn_resources.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/startup.h"
#include "model/track_linker.h"
#include "platform/model_gate.h"
#include "platform/private_messages.h"
#include "platform/resources.h"
#include "support/gui_test_app.h"
#include "views/command_tree_wnd.h"
#include "views/play_control.h"
#include "views/time_line_bar.h"
#include "views/time_line_rows_check.h"

namespace {

const QRgb kTick = qRgb(0, 64, 137);
const QRgb kCursor = qRgb(0, 41, 91);

// Only the time line of the main window's displays exists.
class TimeLineHost : public tirn::PlayControlHost {
 public:
  explicit TimeLineHost(CTimeLineCtrl* line) : line_(line) {}
  CTimeLineCtrl* GetTimeLineCtrl() override { return line_; }
  CGraphCtrl* GetGraphRuler() override { return nullptr; }
  QObject* GetInspectorSheet() override { return nullptr; }
  CViewToolBar* GetViewToolBar() override { return nullptr; }
  tirn::TimerWindow* GetActiveTimerView() override { return nullptr; }

 private:
  CTimeLineCtrl* line_;
};

class TimeLineTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  TimeLineTest()
      : globals_(tirn::CoreStartupSteps()), bar_(&play_, resources_), host_(bar_.time_line()) {
    tirn::RegisterTirnStrings();
    play_.SetHost(&host_);
    bar_.resize(1002, 302);
  }
  ~TimeLineTest() override { play_.SetHost(nullptr); }

  void Show(int frames) {
    bar_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar_));
    // The floating bar's own frame takes a few pixels.
    bar_.resize(bar_.width() + 800 - Line().width(), bar_.height());
    QCoreApplication::processEvents();
    ASSERT_EQ(Line().width(), 800);
    play_.SetFrameCount(frames);
    play_.SetCurrentFrame(0);
  }
  CTimeLineCtrl& Line() { return *bar_.time_line(); }
  int H() { return Line().height(); }
  QImage Picture() { return Line().grab().toImage(); }
  static QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
  static bool IsTickColumn(const QImage& image, int x) {
    return At(image, x, 17) == (kTick & 0xFFFFFF);  // below the labels
  }

  void Press(int x, int y) { QTest::mousePress(&Line(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y)); }
  void MoveTo(int x, int y) {
    // A move with the button held, as a drag delivers it.
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), Line().mapToGlobal(QPointF(x, y)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&Line(), &move);
  }
  void Release(int x, int y) {
    QTest::mouseRelease(&Line(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
  }
  // The knob of a 100-frame sequence zoomed to frames 45..54 by its two handles.
  void ZoomTo45Plus10() {
    Press(2, H() - 5);
    ASSERT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragKnobStart);
    MoveTo(45 * 8, H() - 5);
    Release(45 * 8, H() - 5);
    Press(795, H() - 5);
    ASSERT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragKnobEnd);
    MoveTo(55 * 8, H() - 5);
    Release(55 * 8, H() - 5);
    ASSERT_EQ(Line().visible_start(), 45);
    ASSERT_EQ(Line().visible_length(), 10);
  }

  static void AddTrack(const std::vector<int>& frames) {
    auto* track = new SIFTMatchSet(tirn::GlobalModel());
    track->state = 0;
    for (int f : frames) {
      TrackObservation observation;
      observation.frame = f;
      track->AddObservation(observation);
    }
    auto& tracks = tirn::GlobalModel()->linker->all_tracks;
    track->index = static_cast<int>(tracks.size());
    tracks.push_back(track);
  }
  // Lists the tracks in the bar's tree with their rows showing.
  void ShowTrackRows() {
    tirn::SendPrivateMessage(bar_.tree(), tirn::kMsgAutoTrackItem, 2, 0);
    CCommandTreeWnd& tree = *bar_.tree();
    tree.collapseItem(tree.sequences_group());
    tree.expandItem(tree.auto_tracks_group());
    tree.expandItem(tree.auto_tracks_group()->child(0));
  }

  tirn::ProcessGlobals globals_;
  CPlayControl play_;
  tirn::ResourceSet resources_;
  CTimeLineBar bar_;
  TimeLineHost host_;
};

TEST_F(TimeLineTest, TicksFollowTheZoom) {
  ASSERT_NO_FATAL_FAILURE(Show(100));
  play_.SetCurrentFrame(50);  // the cursor head away from the columns looked at
  QImage picture = Picture();
  EXPECT_DOUBLE_EQ(Line().ruler_scale(), 8.0);
  EXPECT_DOUBLE_EQ(Line().overview_scale(), 8.0);
  EXPECT_EQ(Line().RulerTickStep(), 4);
  EXPECT_EQ(Line().OverviewTickStep(), 4);
  for (int f = 0; f < 100; ++f) {
    SCOPED_TRACE(f);
    // A tick every 4 frames, a second line beside it (and a label) every 20.
    EXPECT_EQ(IsTickColumn(picture, 8 * f), f % 4 == 0);
    EXPECT_EQ(IsTickColumn(picture, 8 * f + 1), f % 20 == 0);
  }

  ASSERT_NO_FATAL_FAILURE(ZoomTo45Plus10());
  picture = Picture();
  EXPECT_DOUBLE_EQ(Line().ruler_scale(), 80.0);
  EXPECT_EQ(Line().RulerTickStep(), 1);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(IsTickColumn(picture, 80 * i));
    EXPECT_EQ(IsTickColumn(picture, 80 * i + 1), i == 0 || i == 5) << "frames 45 and 50";
  }
  // Overview ticks only outside the knob (frames 45..55 at 8 pixels each).
  const int y = H() - 3;
  EXPECT_EQ(At(picture, 40 * 8, y), kTick & 0xFFFFFF);
  EXPECT_EQ(At(picture, 60 * 8, y), kTick & 0xFFFFFF);
  EXPECT_NE(At(picture, 48 * 8, y), kTick & 0xFFFFFF);
}

TEST_F(TimeLineTest, RulerDragSeeksWithinTheVisibleRange) {
  ASSERT_NO_FATAL_FAILURE(Show(100));
  Press(100, 10);
  EXPECT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragSeekRuler);
  EXPECT_EQ(play_.GetCurrentFrame(), 12);
  MoveTo(200, 150);  // the rows seek as the ruler does
  EXPECT_EQ(play_.GetCurrentFrame(), 25);
  EXPECT_EQ(Line().current_frame(), 25);
  MoveTo(900, 150);  // past the last visible frame
  EXPECT_EQ(play_.GetCurrentFrame(), 25);
  Release(900, 150);
  EXPECT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragNone);
  const int cursor = static_cast<int>(25 * 8 + 4.5);
  EXPECT_EQ(At(Picture(), cursor, 100), kCursor & 0xFFFFFF);
}

TEST_F(TimeLineTest, OverviewPressesSeekAndClampToTheSequence) {
  ASSERT_NO_FATAL_FAILURE(Show(100));
  ASSERT_NO_FATAL_FAILURE(ZoomTo45Plus10());
  struct Case {
    int x;
    int frame;
  };
  // Frame = x / 8 rounded; presses left of half a frame give frame 0, right of the last frame
  // give the last one.
  for (const Case& c : {Case{3, 0}, Case{4, 1}, Case{100, 13}, Case{799, 99}}) {
    SCOPED_TRACE(c.x);
    play_.SetCurrentFrame(50);
    Press(c.x, H() - 5);
    EXPECT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragSeekOverview);
    EXPECT_EQ(play_.GetCurrentFrame(), c.frame);
    Release(c.x, H() - 5);
  }
  EXPECT_EQ(At(Picture(), 99 * 8, H() - 10), kCursor & 0xFFFFFF)
      << "outside the knob the overview marks the current frame";
  Press(100, H() - 5);
  MoveTo(300, H() - 5);
  EXPECT_EQ(play_.GetCurrentFrame(), 38);
  MoveTo(810, H() - 5);  // frame 101 is past the sequence
  EXPECT_EQ(play_.GetCurrentFrame(), 38);
  Release(810, H() - 5);
  EXPECT_EQ(Line().visible_start(), 45) << "seeking leaves the knob";
}

TEST_F(TimeLineTest, KnobMovesWithinTheSequenceAndItsEndsTradePlaces) {
  ASSERT_NO_FATAL_FAILURE(Show(100));
  ASSERT_NO_FATAL_FAILURE(ZoomTo45Plus10());
  // Knob pixels 360..439: the handles are its outer 16 pixels.
  Press(400, H() - 5);
  EXPECT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragKnob);
  EXPECT_EQ(play_.GetCurrentFrame(), 0) << "a press on the knob does not seek";
  MoveTo(480, H() - 5);
  EXPECT_EQ(Line().visible_start(), 55);
  MoveTo(800, H() - 5);  // 50 frames on would leave the sequence
  EXPECT_EQ(Line().visible_start(), 55) << "the knob stays at its last valid place";
  MoveTo(700, H() - 5);
  EXPECT_EQ(Line().visible_start(), 82);
  MoveTo(-400, H() - 5);
  EXPECT_EQ(Line().visible_start(), 82);
  MoveTo(40, H() - 5);
  EXPECT_EQ(Line().visible_start(), 0);
  EXPECT_EQ(Line().visible_length(), 10);
  Release(40, H() - 5);

  // The start handle dragged past the end drags the end, and back.
  Press(2, H() - 5);  // knob 0..79
  ASSERT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragKnobStart);
  MoveTo(5 * 8, H() - 5);
  EXPECT_EQ(Line().visible_start(), 5);
  EXPECT_EQ(Line().visible_length(), 5);
  MoveTo(9 * 8, H() - 5);
  EXPECT_EQ(Line().visible_start(), 9);
  EXPECT_EQ(Line().visible_length(), 1) << "one frame is the shortest knob";
  MoveTo(10 * 8, H() - 5);
  EXPECT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragKnobEnd);
  EXPECT_EQ(Line().visible_length(), 1);
  MoveTo(20 * 8, H() - 5);
  EXPECT_EQ(Line().visible_start(), 9);
  EXPECT_EQ(Line().visible_length(), 11);
  MoveTo(4 * 8, H() - 5);
  EXPECT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragKnobStart);
  MoveTo(4 * 8, H() - 5);
  EXPECT_EQ(Line().visible_start(), 4);
  EXPECT_EQ(Line().visible_length(), 16);
  MoveTo(120 * 8, H() - 5);
  EXPECT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragKnobEnd);
  MoveTo(120 * 8, H() - 5);
  EXPECT_EQ(Line().visible_length(), 16) << "the end stays inside the sequence";
  Release(120 * 8, H() - 5);
  EXPECT_EQ(Line().drag_mode(), CTimeLineCtrl::kDragNone);

  // A new frame count shows the whole sequence again.
  play_.SetFrameCount(60);
  EXPECT_EQ(Line().visible_start(), 0);
  EXPECT_EQ(Line().visible_length(), 60);
}

TEST_F(TimeLineTest, RefusedFramesMoveOnlyTheRulersOwnCursor) {
  ASSERT_NO_FATAL_FAILURE(Show(100));
  play_.SetCurrentFrame(7);
  play_.SetFrameCount(0);
  EXPECT_EQ(Line().frame_count(), 50) << "an empty sequence shows 50 frames";
  Press(160, 10);  // 16 pixels per frame
  Release(160, 10);
  EXPECT_EQ(Line().current_frame(), 10);
  EXPECT_EQ(play_.GetCurrentFrame(), 7);
}

TEST_F(TimeLineTest, FramesFromAWorkerArePaintedOnTheInterfaceThread) {
  ASSERT_NO_FATAL_FAILURE(Show(100));
  std::vector<bool> on_gui_thread;
  QObject::connect(&Line(), &CTimeLineCtrl::currentFrameShown, &Line(), [&](int) {
    on_gui_thread.push_back(QThread::currentThread() == qApp->thread());
  });
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0};
  std::thread worker([&] {
    tirn::ModelGate::Hold holding;  // as the processing worker does
    for (int f = 1; f <= 5; ++f) accepted += play_.SetCurrentFrame(f);
    accepted += play_.SetCurrentFrame(500);  // refused
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(accepted.load(), 5);
  EXPECT_EQ(Line().current_frame(), 5);
  EXPECT_EQ(on_gui_thread, std::vector<bool>(5, true));
}

TEST_F(TimeLineTest, RowsShowTheFramesEachTrackIsObservedIn) {
  ASSERT_NO_FATAL_FAILURE(Show(30));
  AddTrack({3, 4, 5, 9, 10});
  AddTrack({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
            24, 25, 26, 27, 28, 29});
  AddTrack({12});
  AddTrack({});
  AddTrack({20, 18, 19, 25, 26});  // observations out of order
  EXPECT_EQ(CTimeLineCtrl::TrackSpans(*tirn::GlobalModel()->linker->all_tracks[0]),
            (std::vector<std::pair<int, int>>{{3, 5}, {9, 10}}));
  EXPECT_EQ(CTimeLineCtrl::TrackSpans(*tirn::GlobalModel()->linker->all_tracks[4]),
            (std::vector<std::pair<int, int>>{{18, 20}, {25, 26}}));
  ShowTrackRows();
  int rows = 0;
  EXPECT_TRUE(tirn::test::RowsMatchObservations(bar_, *tirn::GlobalModel(), &rows));
  EXPECT_EQ(rows, 5);

  // A selected row is filled across the zone.
  CCommandTreeWnd& tree = *bar_.tree();
  QTreeWidgetItem* third = tree.auto_tracks_group()->child(0)->child(2);
  tree.setCurrentItem(third);
  const QImage picture = Picture();
  const int offset = Line().mapFromGlobal(tree.viewport()->mapToGlobal(QPoint(0, 0))).y();
  const int y = tree.visualItemRect(third).top() + offset + 2;
  EXPECT_EQ(At(picture, 700, y), qRgb(119, 143, 173) & 0xFFFFFF);
  EXPECT_TRUE(picture.save("time-line-rows.png"));

  // A track removed from the model takes its row with it, though the tree still lists it.
  delete tirn::GlobalModel()->linker->all_tracks.back();
  tirn::GlobalModel()->linker->all_tracks.pop_back();
  EXPECT_TRUE(tirn::test::RowsMatchObservations(bar_, *tirn::GlobalModel(), &rows));
  EXPECT_EQ(rows, 4);
}

TEST_F(TimeLineTest, WithoutTracksTheMiddleShowsOnlyTheCursor) {
  ASSERT_NO_FATAL_FAILURE(Show(30));
  tirn::SendPrivateMessage(bar_.tree(), tirn::kMsgProjectItem, 2, 0);
  play_.SetCurrentFrame(3);
  const QImage picture = Picture();
  const int cursor = static_cast<int>(3 * Line().ruler_scale() + (Line().ruler_scale() + 1) / 2);
  for (int y = CTimeLineCtrl::kRulerHeight; y < H() - CTimeLineCtrl::kRulerHeight; ++y) {
    for (int x = 0; x < Line().width(); ++x) {
      const QRgb pixel = At(picture, x, y);
      if (x == cursor) {
        ASSERT_EQ(pixel, kCursor & 0xFFFFFF) << y;
        continue;
      }
      // The background is a grey-beige gradient: red and green within a few levels.
      ASSERT_LE(std::abs(qRed(pixel) - qGreen(pixel)), 5) << x << "," << y;
    }
  }
}

TEST_F(TimeLineTest, RowsStayAsTheyWereWhileTheWorkerHasTheModel) {
  ASSERT_NO_FATAL_FAILURE(Show(30));
  AddTrack({2, 3, 4});
  ShowTrackRows();
  const QImage before = Picture();
  EXPECT_FALSE(Line().background_cache().isNull());
  std::atomic<int> stage{0};
  std::thread worker([&] {
    tirn::ModelGate::Hold holding;
    // The worker changes the track while it holds the model.
    TrackObservation observation;
    observation.frame = 10;
    tirn::GlobalModel()->linker->all_tracks[0]->AddObservation(observation);
    observation.frame = 11;
    tirn::GlobalModel()->linker->all_tracks[0]->AddObservation(observation);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
  });
  while (stage != 1) std::this_thread::yield();
  const QImage during = Picture();
  stage = 2;
  worker.join();
  const QImage after = Picture();
  const QRect zone(0, CTimeLineCtrl::kRulerHeight, Line().width(),
                   H() - 2 * CTimeLineCtrl::kRulerHeight);
  EXPECT_EQ(during.copy(zone), before.copy(zone));
  EXPECT_NE(after.copy(zone), before.copy(zone));
  int rows = 0;
  EXPECT_TRUE(tirn::test::RowsMatchObservations(bar_, *tirn::GlobalModel(), &rows));
  EXPECT_EQ(rows, 1);
}

}  // namespace
