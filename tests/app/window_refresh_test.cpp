// What the window shows after a command has changed the model: the Property bar, the Parameters
// Graph, the time line and the view follow at once, and the status bar says what the command did
// or why it did nothing. Pictures of the window go to the test's folder (refresh-*.png).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "advanced/gui/video_stabilization_dialog.h"
#include "app/camera_page.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/manual_track_page.h"
#include "app/pipeline_fixture.h"
#include "app/project_pages.h"
#include "app/scene_page.h"
#include "app/track_edit_dialogs.h"
#include "base/math_types.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "views/command_tree_wnd.h"
#include "views/explorer_protocol.h"
#include "views/graph_wnd.h"
#include "views/time_line_bar.h"
#include "views/time_line_ctrl.h"
#include "views/tirn_view.h"
#include "views/track_graph_bar.h"
#include "views/virtual_object.h"

namespace {

using tirn::PromptAnswer;
using tirn::test::PipelineFixture;

constexpr int kAddVirtualCubeCommand = 33025;

class WindowRefreshTest : public PipelineFixture {
 protected:
  WindowRefreshTest() : picture_folder_(std::filesystem::current_path()) {}

  CPropertySheetXPWnd& Sheet() { return *frame()->property_bar()->GetPropertySheet(); }
  static std::string Text(QWidget* page, int id) {
    auto* box = tirn::controls::FindControl<QLineEdit>(page, id);
    return box ? box->text().toStdString() : std::string("<no box>");
  }
  static std::string Shown(double value) { return tirn::inspector_parts::FloatText(value).toStdString(); }
  std::string StatusText() const { return frame()->statusBar()->currentMessage().toStdString(); }
  void Send(uint32_t message, uintptr_t wparam, const ProjectTreeItem* record) {
    tirn::SendPrivateMessage(&Sheet(), message, wparam, reinterpret_cast<intptr_t>(record));
  }
  void StartWithTruck() { ASSERT_NO_FATAL_FAILURE(StartWithProject(TruckTruthProject())); }
  // The kit's orbit with its true cameras and tracks: a shot the solve solves again.
  static std::string OrbitTruthProject() {
    return std::filesystem::path(RenderedPreset("orbit", "320x180", "truth.tir")).parent_path() /
           "truth.tir";
  }
  void StartWithProject(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(StartSmall());
    ASSERT_TRUE(frame()->LoadProject(path, false));
    QCoreApplication::processEvents();
  }
  void Picture(const char* name) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame()->grab().save(QString::fromStdString((picture_folder_ / name).string())));
  }
  // The focal length, rotation and centre boxes of the camera page.
  std::vector<std::string> CameraBoxes() {
    std::vector<std::string> texts;
    for (int id : {CCameraPage::kIdFocal, CCameraPage::kIdRotationX, CCameraPage::kIdRotationY,
                   CCameraPage::kIdRotationZ, CCameraPage::kIdTranslationX,
                   CCameraPage::kIdTranslationY, CCameraPage::kIdTranslationZ}) {
      texts.push_back(Text(Sheet().camera_page(), id));
    }
    return texts;
  }
  // The same values as the model holds them for `frame`.
  static std::vector<std::string> ModelCamera(int frame) {
    const VideoFrame& f = *Model().GetFrame(frame);
    double angle[3];
    tirn::FactorEulerZYX(f.GetInverseRotation(), &angle[0], &angle[1], &angle[2]);
    const Eigen::Vector3d centre = f.GetCameraCenter();
    return {Shown(std::fabs(f.K(0, 0)) * f.focal_scale), Shown(angle[0]), Shown(angle[1]),
            Shown(angle[2]), Shown(centre.x()), Shown(centre.y()), Shown(centre.z())};
  }
  // Runs Solve Camera; with `stop`, Stop is pressed (and confirmed) as soon as the dialog shows
  // the solve stage, before the solver's first stop check (the key-frame choice it starts with). The texts are read when the run has
  // ended, with the dialog still open.
  void SolveAgain(bool stop, std::vector<std::string>* boxes_at_end, float* axis_span_at_end) {
    // "this run discards them", asked when there are solved cameras.
    if (Model().IsCameraSolved()) prompts_.QueueAnswer(PromptAnswer::kOk);
    if (stop) prompts_.QueueAnswer(PromptAnswer::kOk);  // really stop
    const QString solve_stage = QStringLiteral("Processing: Solve Camera...");
    dialogs_.Queue([&, stop, solve_stage](tirn::Dialog& dialog) {
      auto& process = dynamic_cast<CTrackDlg&>(dialog);
      bool pressed = false;
      if (stop) {
        QObject::connect(process.status_line(), &tirn::StatusLine::textShown, &process,
                         [&](const QString& text) {
                           if (text != solve_stage || pressed) return;
                           pressed = true;
                           process.OnStop();
                         });
      }
      process.OnProcess();
      WaitForRun(process);
      EXPECT_EQ(pressed, stop);
      QCoreApplication::processEvents();
      *boxes_at_end = CameraBoxes();
      *axis_span_at_end =
          frame()->graph_bar()->axis()->maximum() - frame()->graph_bar()->axis()->minimum();
      process.ClickCancel();
    });
    ASSERT_TRUE(frame()->Execute(tirn::kIdSolveCamera));
  }

  std::filesystem::path picture_folder_;
};

// A user's road: Export refuses an unsolved sequence; a solved project; Solve Camera again,
// stopped during the solve: the Property bar and the graph show the solved cameras as they were
// and Export writes them; a solve that runs to its end shows its cameras at once.
TEST_F(WindowRefreshTest, AStoppedSolveLeavesTheSolvedCamerasOnScreenAndASolveShowsItsCamerasAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  // Export writes nothing for a sequence without cameras and says why, in a message and in the
  // status bar.
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(RenderedPreset("orbit", "320x180", "truth.tir"), 0, 4));
  const std::string exported = start_folder_.File("cameras.txt");
  prompts_.QueueFile(tirn::FileAnswer{exported});
  const size_t messages_before = prompts_.Messages().size();
  ASSERT_TRUE(frame()->Execute(tirn::kIdExport));
  EXPECT_FALSE(std::filesystem::exists(exported));
  ASSERT_EQ(prompts_.Messages().size(), messages_before + 1);
  const std::string why = prompts_.Messages().back().text;
  EXPECT_NE(why.find("the project has no solved cameras: solve the camera first"), std::string::npos)
      << why;
  EXPECT_EQ(StatusText(), why);

  ASSERT_TRUE(frame()->LoadProject(OrbitTruthProject(), false));
  QCoreApplication::processEvents();
  ASSERT_TRUE(Model().IsCameraSolved());
  ASSERT_EQ(Sheet().GetActivePage(), Sheet().camera_page());
  frame()->graph_bar()->show();
  frame()->graph_bar()->raise();
  QCoreApplication::processEvents();
  constexpr int kShownFrame = 20;
  play()->SetCurrentFrame(kShownFrame);
  QCoreApplication::processEvents();
  const std::vector<std::string> solved = ModelCamera(kShownFrame);
  ASSERT_EQ(CameraBoxes(), solved);
  const float solved_axis_span =
      frame()->graph_bar()->axis()->maximum() - frame()->graph_bar()->axis()->minimum();
  ASSERT_GT(solved_axis_span, 0.0f);

  std::vector<std::string> boxes;
  float axis_span = 0.0f;
  ASSERT_NO_FATAL_FAILURE(SolveAgain(true, &boxes, &axis_span));
  ASSERT_TRUE(Model().IsCameraSolved()) << "the Stop gives the solved cameras back";
  EXPECT_EQ(StatusText(), "Stopped: the project is as it was before Process");
  // Not a focal length or a pose of the interrupted solve: the solved ones, as before.
  EXPECT_EQ(boxes, solved);
  EXPECT_EQ(boxes, ModelCamera(kShownFrame));
  EXPECT_EQ(axis_span, solved_axis_span) << "the graph scales to the solved path";
  Picture("refresh-stopped-solve.png");

  // Export writes the solved cameras.
  prompts_.QueueFile(tirn::FileAnswer{exported});
  ASSERT_TRUE(frame()->Execute(tirn::kIdExport));
  EXPECT_TRUE(std::filesystem::exists(exported));

  // A solve run to its end: the page shows its cameras before the dialog closes.
  ASSERT_NO_FATAL_FAILURE(SolveAgain(false, &boxes, &axis_span));
  ASSERT_TRUE(Model().IsCameraSolved());
  EXPECT_EQ(boxes, ModelCamera(kShownFrame));
  EXPECT_NE(std::atof(boxes[4].c_str()), 0.0);
  EXPECT_GT(axis_span, 0.0f) << "the graph scales to the solved path";
  Picture("refresh-solved-again.png");
}

TEST_F(WindowRefreshTest, LoadedManualTracksAreListedAtOnceAndTheStatusBarCountsThem) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(TruckFirstFrame(), 0, 9));
  const std::string file = start_folder_.File("manual.txt");
  tirn::test::WriteFileBytes(file,
                             "2\n"
                             "3 0 -1 0 0 0\n0 10 20\n1 11 21\n2 12 22\n"
                             "2 0 -1 0 0 0\n4 50 60\n5 51 61\n");
  prompts_.QueueFile(tirn::FileAnswer{file});
  ASSERT_TRUE(frame()->Execute(tirn::kIdLoadManualTracks));
  ASSERT_EQ(Model().manual_tracks.size(), 2u);
  for (CCommandTreeWnd* tree : {frame()->project_bar()->GetTreeWnd(), frame()->time_line_bar()->tree()}) {
    ASSERT_EQ(tree->manual_records().size(), 2u);
    EXPECT_NE(tree->manual_records()[1].item, nullptr);
  }
  EXPECT_EQ(StatusText(), "Loaded 2 manual tracks from \"" + file + "\".");

  // A refused file adds nothing and says why in the status bar as well as in its message.
  tirn::test::WriteFileBytes(file, "1\n1 0 -1 0 0 0\n99 5 5\n");
  prompts_.QueueFile(tirn::FileAnswer{file});
  ASSERT_TRUE(frame()->Execute(tirn::kIdLoadManualTracks));
  EXPECT_EQ(Model().manual_tracks.size(), 2u);
  EXPECT_EQ(StatusText(), prompts_.Messages().back().text);
  EXPECT_NE(StatusText().find("frame 99"), std::string::npos) << StatusText();
}

class ManualPageRefreshTest : public WindowRefreshTest {
 protected:
  // The truck's longest automatic track copied as manual track 0, chosen in the view and shown
  // on the manual page, with the time line in front.
  void StartWithManualTrack() {
    ASSERT_NO_FATAL_FAILURE(StartWithTruck());
    const MatchSet* longest = nullptr;
    for (const MatchSet* track : Model().linker->all_tracks) {
      if (longest == nullptr || track->GetObservationCount() > longest->GetObservationCount()) {
        longest = track;
      }
    }
    ASSERT_NE(longest, nullptr);
    ASSERT_GE(longest->GetObservationCount(), 30);
    auto* manual = new ManualMatchSet(&Model());
    manual->CopyFrom(*longest);
    manual->index = 0;
    Model().manual_tracks.push_back(manual);
    Model().RebuildManualFeatures();
    first_ = manual->GetObservation(0)->frame;
    last_ = manual->GetObservation(manual->GetObservationCount() - 1)->frame;
    ASSERT_EQ(last_ - first_ + 1, manual->GetObservationCount()) << "an unbroken track";
    frame()->UpdateProjectTree(CMainFrame::kTreeAutoTracks);
    SelectedTrackWord() = 0 | kSelectedManualTrack;
    record_ = ProjectTreeItem{nullptr, static_cast<int>(tirn::kMsgManualTrackItem), 0, 0, "Manual0"};
    Send(tirn::kMsgManualTrackItem, 2, &record_);
    Send(tirn::kMsgManualTrackItem, 0, &record_);
    ASSERT_EQ(Sheet().GetActivePage(), Sheet().manual_track_page());
    // A floating bar tall enough for the track's row between the ruler and the overview strip.
    frame()->time_line_bar()->show();
    frame()->time_line_bar()->setFloating(true);
    frame()->time_line_bar()->resize(900, 300);
    frame()->time_line_bar()->raise();
    CCommandTreeWnd* tree = frame()->time_line_bar()->tree();
    ASSERT_EQ(tree->manual_records().size(), 1u);
    QTreeWidgetItem* node = tree->manual_records()[0].item;
    ASSERT_NE(node, nullptr);
    for (QTreeWidgetItem* up = node->parent(); up != nullptr; up = up->parent()) tree->expandItem(up);
    tree->scrollToItem(node, QAbstractItemView::PositionAtTop);
    // The rows as they stand before the edits.
    frame()->time_line_bar()->time_line()->update();
    QCoreApplication::processEvents();
  }
  CManualTrackPage& Page() { return *Sheet().manual_track_page(); }
  MatchSet& Track() { return *Model().manual_tracks[0]; }
  void Press(int button, std::vector<std::pair<int, std::string>> boxes = {}) {
    for (const auto& [id, text] : boxes) Page().box(id)->setText(QString::fromStdString(text));
    QTest::mouseClick(Page().button(button), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // Whether the time line's last painted picture has the green bar of the manual track's row
  // between the frame and the next (a span's bar ends at its last frame's left edge).
  bool BarShownAt(int frame_number) {
    CTimeLineCtrl& line = *frame()->time_line_bar()->time_line();
    CCommandTreeWnd* tree = frame()->time_line_bar()->tree();
    QTreeWidgetItem* node = tree->manual_records()[0].item;
    const int offset = line.mapFromGlobal(tree->viewport()->mapToGlobal(QPoint(0, 0))).y();
    const QRect item = tree->visualItemRect(node);
    const int y = item.top() + offset + item.height() - 3;
    const int x = static_cast<int>((frame_number - line.visible_start() + 0.5) * line.ruler_scale());
    const QImage& picture = line.background_cache();
    return picture.valid(x, y) && picture.pixelColor(x, y) == QColor(0, 255, 0);
  }

  int first_ = 0;
  int last_ = 0;
  ProjectTreeItem record_;
};

TEST_F(ManualPageRefreshTest, EraseLeavesAGapOnTheTimeLineAndTrackingUpdatesTheRange) {
  ASSERT_NO_FATAL_FAILURE(StartWithManualTrack());
  const int gap_first = first_ + 8;
  const int gap_last = first_ + 12;
  ASSERT_TRUE(BarShownAt(gap_first + 2));

  Press(CManualTrackPage::kIdErase, {{CManualTrackPage::kIdEraseFirst, std::to_string(gap_first)},
                                     {CManualTrackPage::kIdEraseLast, std::to_string(gap_last)}});
  EXPECT_EQ(Track().GetObservationCount(), last_ - first_ + 1 - 5);
  for (int f = gap_first; f <= gap_last; ++f) EXPECT_FALSE(BarShownAt(f)) << "erased frame " << f;
  EXPECT_TRUE(BarShownAt(gap_first - 2));
  EXPECT_TRUE(BarShownAt(gap_last + 2));
  EXPECT_EQ(StatusText(), "Erased 5 observations in frames " + std::to_string(gap_first) + "-" +
                              std::to_string(gap_last) + "; the track covers frames " +
                              std::to_string(first_) + "-" + std::to_string(last_) + " (" +
                              std::to_string(Track().GetObservationCount()) + " observations).");
  EXPECT_TRUE(frame()->time_line_bar()->grab().save(
      QString::fromStdString((picture_folder_ / "refresh-erase-gap.png").string())));

  // A range without observations: nothing erased, and the status bar says so.
  Press(CManualTrackPage::kIdErase, {{CManualTrackPage::kIdEraseFirst, std::to_string(gap_first)},
                                     {CManualTrackPage::kIdEraseLast, std::to_string(gap_last)}});
  EXPECT_EQ(StatusText(), "Erase did nothing: the track has no observation in frames " +
                              std::to_string(gap_first) + "-" + std::to_string(gap_last) + ".");

  // Cut the tail, then track it again from the new last frame.
  const int tail = first_ + 20;
  Press(CManualTrackPage::kIdErase, {{CManualTrackPage::kIdEraseFirst, std::to_string(tail)},
                                     {CManualTrackPage::kIdEraseLast, std::to_string(last_)}});
  EXPECT_EQ(Text(&Page(), CManualTrackPage::kIdRange),
            std::to_string(first_) + "-" + std::to_string(tail - 1));
  play()->SetCurrentFrame(tail - 1);
  QCoreApplication::processEvents();
  const int before = Track().GetObservationCount();
  Press(CManualTrackPage::kIdTracking, {{CManualTrackPage::kIdFrameCount, "6"}});
  const int reached = Track().GetObservation(Track().GetObservationCount() - 1)->frame;
  ASSERT_GT(Track().GetObservationCount(), before) << "the walk matched no frame";
  EXPECT_EQ(Text(&Page(), CManualTrackPage::kIdRange),
            std::to_string(first_) + "-" + std::to_string(reached));
  EXPECT_TRUE(BarShownAt(reached - 1)) << "the tracked frames get their bar";
  EXPECT_EQ(StatusText().rfind("Tracking: frames " + std::to_string(tail - 1) + " to " +
                                   std::to_string(reached),
                               0),
            0u)
      << StatusText();

  // Adjust at a frame the track does not see refuses, and the status bar says why.
  play()->SetCurrentFrame(gap_first + 1);
  QCoreApplication::processEvents();
  Press(CManualTrackPage::kIdAdjust);
  EXPECT_EQ(StatusText(), "Manual track not refined at frame " + std::to_string(gap_first + 1) +
                              ": no observation in this frame");

  // Without a chosen manual track each button says what is missing.
  SelectedTrackWord() = 0;
  for (int button : {CManualTrackPage::kIdTracking, CManualTrackPage::kIdErase,
                     CManualTrackPage::kIdAdjust}) {
    frame()->statusBar()->clearMessage();
    Press(button);
    EXPECT_NE(StatusText().find("select a manual track first"), std::string::npos) << button;
  }
}

TEST_F(WindowRefreshTest, TrackEditingCommandsRedrawTheViewAndSayWhatTheyDid) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  const size_t tracks = Model().linker->all_tracks.size();
  ASSERT_GT(tracks, 0u);
  ASSERT_TRUE(frame()->Execute(tirn::kIdEstimateTrackColor));
  EXPECT_EQ(StatusText(), "Estimated the colours of " + std::to_string(tracks) + " tracks from " +
                              std::to_string(Model().GetFrameCount()) + " frames.");

  // Estimate 3D Points for every track seen in at least 30 frames, redrawn without a resize.
  int long_tracks = 0;
  for (const MatchSet* track : Model().linker->all_tracks) long_tracks += track->GetObservationCount() >= 30;
  ASSERT_GT(long_tracks, 0);
  QCoreApplication::processEvents();
  const int drawn = frame()->view()->render_count();
  auto estimate = [&](int min_length) {
    dialogs_.Queue([min_length](tirn::Dialog& dialog) {
      auto& points = dynamic_cast<CEstimate3DPointsDialog&>(dialog);
      points.min_track_length = min_length;
      points.always_re_estimate = 1;
      points.UpdateData(false);
      dialog.ClickOk();
    });
    ASSERT_TRUE(frame()->Execute(tirn::kIdReEstimate3DPoints));
    QCoreApplication::processEvents();
  };
  ASSERT_NO_FATAL_FAILURE(estimate(30));
  EXPECT_GT(frame()->view()->render_count(), drawn) << "the view was not redrawn";
  EXPECT_EQ(StatusText(), "Estimated the 3D points of " + std::to_string(long_tracks) +
                              " tracks (seen in at least 30 frames).");
  ASSERT_NO_FATAL_FAILURE(estimate(1000));
  EXPECT_EQ(StatusText(), "No 3D points estimated: no track is seen in at least 1000 frames.");
}

// The cube's values on the 3D scene page are the ones its file saves.
TEST_F(WindowRefreshTest, TheCubesPageShowsThePlacementItsFileSaves) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  ASSERT_TRUE(frame()->Execute(kAddVirtualCubeCommand));
  QCoreApplication::processEvents();
  C3DScenePage& page = *Sheet().scene_page();
  ASSERT_EQ(Sheet().GetActivePage(), &page);
  EXPECT_EQ(Text(&page, C3DScenePage::kIdLabel), "Primitive0");
  const std::string vof = start_folder_.File("objects.vof");
  prompts_.QueueFile(tirn::FileAnswer{vof});
  ASSERT_TRUE(frame()->Execute(tirn::kIdSaveVirtualObjects));
  std::ifstream file(vof);
  int count = 0, type = -1;
  double half_size = 0.0, position[3] = {0.0, 0.0, 0.0}, scale = 0.0;
  ASSERT_TRUE(file >> count >> type >> half_size >> position[0] >> position[1] >> position[2] >> scale);
  ASSERT_EQ(count, 1);
  const int boxes[3] = {C3DScenePage::kIdTranslationX, C3DScenePage::kIdTranslationY,
                        C3DScenePage::kIdTranslationZ};
  for (int i = 0; i < 3; ++i) {
    const double shown = std::atof(Text(&page, boxes[i]).c_str());
    EXPECT_NEAR(shown, position[i], 1e-5 * std::max(1.0, std::fabs(position[i]))) << "axis " << i;
  }
  EXPECT_NEAR(std::atof(Text(&page, C3DScenePage::kIdScale).c_str()), scale, 1e-4);
  Picture("refresh-cube-page.png");

  // Without a primitive chosen the page shows the scene itself under "Scene".
  Send(tirn::kMsgPrimitiveItem, 0, nullptr);
  EXPECT_EQ(Text(&page, C3DScenePage::kIdLabel), "Scene");
  EXPECT_EQ(Text(&page, C3DScenePage::kIdTranslationX), Shown(frame()->view()->scene().position.x()));
}

TEST_F(WindowRefreshTest, VideoStabilizationSaysWhatItWroteOrWhyItWroteNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWithTruck());
  const std::string first_picture = start_folder_.File("stable/frame000.jpg");
  std::filesystem::create_directories(std::filesystem::path(first_picture).parent_path());
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& stabilization = dynamic_cast<CVideoStabilizationDialog&>(dialog);
    stabilization.edit(CVideoStabilizationDialog::kIdOutputFile)->clear();
    stabilization.OnRunSteps();
    EXPECT_EQ(StatusText(), tirn::kOutputFileEmpty);
    stabilization.edit(CVideoStabilizationDialog::kIdOutputFile)
        ->setText(QString::fromStdString(first_picture));
    stabilization.OnRunSteps();
    dialog.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdVideoStabilization));
  const std::string frames = std::to_string(Model().GetFrameCount());
  EXPECT_EQ(StatusText().rfind("Stabilization: " + frames + " pictures written in ", 0), 0u)
      << StatusText();
  EXPECT_NE(StatusText().find("the first to \"" + first_picture + "\""), std::string::npos)
      << StatusText();
}

// A project named on the command line shows its scene in the 3D view at once, as it does when
// loaded from the File menu.
TEST_F(WindowRefreshTest, AProjectNamedOnTheCommandLineShowsItsSceneAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", QString::fromStdString(TruckTruthProject())}));
  ASSERT_TRUE(Model().IsCameraSolved());
  frame()->showNormal();
  frame()->setGeometry(0, 0, 800, 600);
  QCoreApplication::processEvents();
  CTirnView& view = *frame()->view();
  ASSERT_TRUE(frame()->Execute(tirn::kIdView3D));
  auto point_pixels = [&](const char* name) {
    view.Render();
    const QImage drawn = view.grabFramebuffer();
    EXPECT_TRUE(drawn.save(QString::fromStdString((picture_folder_ / name).string())));
    int count = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor c = drawn.pixelColor(x, y);
        count += c.red() > 200 && c.green() > 200 && c.blue() < 100;
      }
    }
    return count;
  };
  const int at_start = point_pixels("refresh-command-line-3d.png");

  prompts_.QueueFile(tirn::FileAnswer{TruckTruthProject(), false});
  ASSERT_TRUE(frame()->Execute(tirn::kIdLoadProject));
  QCoreApplication::processEvents();
  const int reloaded = point_pixels("refresh-reloaded-3d.png");
  EXPECT_GT(reloaded, 20) << "the loaded scene shows its points";
  EXPECT_GE(at_start, reloaded / 2) << "the scene was not placed at start-up";
}

}  // namespace
