// A processing run stopped in any stage, on a solved project: the project is as it was before
// "Process" (tracks, points, cameras), the window shows it and says so, the project counts as
// unchanged, and Save and Export write what they wrote before the run. A click aimed at "Stop"
// that lands on "Process" as the run ends starts nothing.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <string>
#include <vector>

#include "app/camera_page.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/pipeline_fixture.h"
#include "app/project_pages.h"
#include "app/tirn_doc.h"
#include "base/math_types.h"
#include "model/video_frame.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "support/scratch_dir.h"
#include "views/command_tree_wnd.h"

namespace {

using tirn::PromptAnswer;
using tirn::test::PipelineFixture;
using tirn::test::ReadFileBytes;

constexpr char kStoppedText[] = "Stopped: the project is as it was before Process";
const int kCameraBoxes[] = {CCameraPage::kIdFocal,        CCameraPage::kIdRotationX,
                            CCameraPage::kIdRotationY,    CCameraPage::kIdRotationZ,
                            CCameraPage::kIdTranslationX, CCameraPage::kIdTranslationY,
                            CCameraPage::kIdTranslationZ};

class StoppedRunTest : public PipelineFixture {
 protected:
  ~StoppedRunTest() override { tirn::SetMessageObserver(nullptr); }

  CPropertySheetXPWnd& Sheet() { return *frame()->property_bar()->GetPropertySheet(); }
  // The camera page's focal length, angles and centre.
  std::vector<std::string> CameraBoxes() {
    std::vector<std::string> texts;
    for (int id : kCameraBoxes) {
      auto* box = tirn::controls::FindControl<QLineEdit>(Sheet().camera_page(), id);
      texts.push_back(box ? box->text().toStdString() : "<no box>");
    }
    return texts;
  }
  // What the page shows for each frame of the model as it is now.
  static std::vector<std::vector<std::string>> ModelCameras() {
    std::vector<std::vector<std::string>> cameras;
    for (int32_t i = 0; i < Model().GetFrameCount(); ++i) {
      const VideoFrame& f = *Model().GetFrame(i);
      double angle[3];
      tirn::FactorEulerZYX(f.GetInverseRotation(), &angle[0], &angle[1], &angle[2]);
      const Eigen::Vector3d centre = f.GetCameraCenter();
      std::vector<std::string> texts = {Shown(std::fabs(f.K(0, 0)) * f.focal_scale)};
      for (double value : {angle[0], angle[1], angle[2], centre.x(), centre.y(), centre.z()}) {
        texts.push_back(Shown(value));
      }
      cameras.push_back(texts);
    }
    return cameras;
  }
  static std::string Shown(double value) {
    return tirn::inspector_parts::FloatText(value).toStdString();
  }
  // The Project bar's automatic-track group, with its count.
  std::string TrackGroupText() const {
    return frame()->project_bar()->GetTreeWnd()->auto_tracks_group()->text(0).toStdString();
  }
  std::string StatusText() const { return frame()->statusBar()->currentMessage().toStdString(); }
  void Export(const std::string& path) {
    prompts_.QueueFile(tirn::FileAnswer{path});
    ASSERT_TRUE(frame()->Execute(tirn::kIdExport));
  }
};

// What the window showed at the end of a stopped run, with the dialog still open.
struct Seen {
  std::string end_text;
  std::string status;
  std::string track_group;
  std::vector<std::string> camera;
  int frame = -1;
  bool pressed = false;
};

TEST_F(StoppedRunTest, AStopInAnyStageLeavesTheProjectAsItWasBeforeProcess) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  tirn::test::ScratchDir dir("tirn-stopped-run");
  // The truck's true cameras, points and tracks, saved as the user's own project.
  ASSERT_TRUE(frame()->LoadProject(TruckTruthProject(), true));
  const std::string shot = dir.File("shot.tir");
  prompts_.QueueFile(tirn::FileAnswer{shot, true});
  ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProjectAs));
  const std::string saved = ReadFileBytes(shot);
  ASSERT_NO_FATAL_FAILURE(Export(dir.File("before.txt")));
  const std::string exported = ReadFileBytes(dir.File("before.txt"));
  ASSERT_FALSE(exported.empty());

  struct Row {
    const char* stage;
    // Stop as the dialog shows this stage, or at this frame of the tracking.
    const char* stage_text;
    int tracking_frame;
  };
  const Row rows[] = {
      {"tracking", nullptr, 10},
      {"key frames", "Processing: Select Golden Tracks and Key Frames...", -1},
      {"solve", "Processing: Solve Camera...", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stage);
    ASSERT_TRUE(frame()->LoadProject(shot, true));
    play()->SetCurrentFrame(20);
    QCoreApplication::processEvents();
    ASSERT_EQ(Sheet().GetActivePage(), Sheet().camera_page());
    const std::vector<std::vector<std::string>> cameras = ModelCameras();
    ASSERT_EQ(CameraBoxes(), cameras[20]);
    const std::string track_group = TrackGroupText();
    const size_t tracks = Model().linker->all_tracks.size();
    ASSERT_GT(tracks, 100u);
    ASSERT_NE(track_group.find("/" + std::to_string(tracks) + ")"), std::string::npos) << track_group;
    const uint64_t digest = Model().ContentDigest();

    prompts_.QueueAnswer(PromptAnswer::kOk);  // the run discards the solved cameras
    prompts_.QueueAnswer(PromptAnswer::kOk);  // really stop
    Seen seen;
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      auto& process = dynamic_cast<CTrackDlg&>(dialog);
      auto stop = [&] {
        if (seen.pressed) return;
        seen.pressed = true;
        process.OnStop();
      };
      if (row.stage_text != nullptr) {
        QObject::connect(process.status_line(), &tirn::StatusLine::textShown, &process,
                         [&](const QString& text) {
                           if (text == row.stage_text) stop();
                         });
      } else {
        // From the dialog's own loop, as a click would come, once the tracker shows the frame.
        tirn::SetMessageObserver([&](QObject*, uint32_t message, uintptr_t wparam, intptr_t) {
          if (message == tirn::kMsgViewFrame && static_cast<int>(wparam) == row.tracking_frame) {
            QTimer::singleShot(0, &process, stop);
          }
        });
      }
      process.OnProcess();
      WaitForRun(process);
      tirn::SetMessageObserver(nullptr);
      QCoreApplication::processEvents();
      seen.end_text = process.end_text();
      seen.status = StatusText();
      seen.track_group = TrackGroupText();
      seen.camera = CameraBoxes();
      seen.frame = play()->GetCurrentFrame();
      process.ClickCancel();
    });
    tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdQuickTrack)); });
    EXPECT_TRUE(seen.pressed);
    EXPECT_EQ(seen.end_text, kStoppedText);
    EXPECT_EQ(seen.status, kStoppedText);
    // Before the dialog closes, the Project bar and the camera page (at the frame the run moved
    // to) show the project as it was.
    EXPECT_EQ(seen.track_group, track_group);
    ASSERT_GE(seen.frame, 0);
    EXPECT_EQ(seen.camera, cameras[seen.frame]) << "frame " << seen.frame;

    EXPECT_EQ(Model().linker->all_tracks.size(), tracks);
    EXPECT_TRUE(Model().IsCameraSolved());
    EXPECT_EQ(Model().ContentDigest(), digest);
    // Nothing to save: Exit would not ask, and Save writes the same file.
    EXPECT_FALSE(app_->document()->IsModified());
    ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProject));
    EXPECT_EQ(ReadFileBytes(shot), saved);
    const std::string after = dir.File(std::string("after-") + row.stage + ".txt");
    ASSERT_NO_FATAL_FAILURE(Export(after));
    EXPECT_EQ(ReadFileBytes(after), exported) << "the cameras and points of the project before";
  }
}

// "Process" takes the place of "Stop" when a run ends: a click aimed at "Stop" a moment too late
// starts nothing; a click a moment later does.
TEST_F(StoppedRunTest, AClickOnProcessAsTheRunEndsStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(SampleFirstFrame(), 0, 4));
  bool started_at_once = true;
  bool started_later = false;
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    process.OnProcess();
    WaitForRun(process);
    ASSERT_FALSE(process.process_button()->isHidden());
    QTest::mouseClick(process.process_button(), Qt::LeftButton);
    started_at_once = process.IsRunning();
    WaitForRun(process);
    QTest::qWait(700);
    QTest::mouseClick(process.process_button(), Qt::LeftButton);
    started_later = process.IsRunning();
    WaitForRun(process);
    process.ClickCancel();
  });
  tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdTrackFeature)); });
  EXPECT_FALSE(started_at_once);
  EXPECT_TRUE(started_later);
}

}  // namespace
