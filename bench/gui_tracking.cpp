// Times the feature-tracking stage as the desktop application runs it: the process dialog's
// worker tracks the sequence while every tracked frame is shown (play control, time line, view)
// on the user-interface thread. It prints the stage's own "Feature Tracking Running time" line for
// a maximised window and for an 800 x 600 one, next to the same stage run without any window in
// the same process, so the cost of showing the frames stands apart.
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/bench_gui_tracking FIRST_IMAGE FIRST LAST
//       2>/dev/null   (the tracker reports on the standard error)
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSurfaceFormat>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>

#include "app/app_main.h"
#include "app/main_frame.h"
#include "app/track_dialog.h"
#include "base/prompts.h"
#include "base/timing.h"
#include "model/camera_motion.h"
#include "model/current_frame.h"
#include "model/global_model.h"
#include "platform/dialog.h"
#include "platform/resource_ids.h"
#include "support/bench_process.h"
#include "tracking/tracking_services.h"
#include "views/tirn_view.h"

namespace {

// Runs `body` with the standard output going to a file and returns what was printed.
template <typename Body>
std::string PrintedBy(Body body) {
  tirn::bench::CapturedStdout captured;
  body();
  std::string text;
  for (const std::string& line : captured.Lines()) text += line + "\n";
  return text;
}

double StageSeconds(const std::string& printed) {
  const std::string key = "Feature Tracking Running time:";
  const size_t at = printed.find(key);
  return at == std::string::npos ? -1.0 : std::stod(printed.substr(at + key.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_gui_tracking FIRST_IMAGE FIRST LAST\n");
    return 2;
  }
  const std::string first_image = argv[1];
  const int first = std::atoi(argv[2]);
  const int last = std::atoi(argv[3]);

  tirn::InstallTrackingServices();
  CTirnView::LimitSoftwareRasterThreads();
  QSurfaceFormat::setDefaultFormat(CTirnView::SurfaceFormat());
  int qt_argc = 1;
  QApplication qt(qt_argc, argv);
  std::setlocale(LC_NUMERIC, "C");

  CTirnApp::Options options;
  options.arguments = QStringList{QStringLiteral("tirn")};
  options.show_splash = false;
  CTirnApp* app = nullptr;
  tirn::ProcessGlobals globals(tirn::TirnStartupSteps(options, app));
  tirn::RecordingPrompts prompts;
  tirn::SetPromptService(&prompts);
  tirn::ScriptedModalRunner dialogs;
  tirn::SetModalRunner(&dialogs);
  if (!app->InitInstance()) return 1;
  CMainFrame* frame = app->main_frame();
  CameraMotion* model = tirn::GlobalModel();
  if (!model->SetupImageSequence({first_image, first, last, 1})) return 1;
  std::printf("sequence: %s, frames %d..%d (%d frames, %dx%d)\n", first_image.c_str(), first, last,
              model->GetFrameCount(), model->image_width, model->image_height);

  // The stage without a window: the model's own operation, the frames going nowhere.
  auto run_headless = [&] {
    tirn::CurrentFrameSink& shown = tirn::CurrentFrameService();
    tirn::RecordingFrameSink nowhere;
    tirn::SetCurrentFrameService(&nowhere);
    const double started = tirn::WallClockSeconds();
    PrintedBy([&] { model->TrackFeatures(-1, -1); });
    std::printf("model's TrackFeatures, no window: %.3f s\n", tirn::WallClockSeconds() - started);
    tirn::SetCurrentFrameService(&shown);
  };

  auto run_dialog = [&](const char* label) {
    QCoreApplication::processEvents();
    dialogs.Queue([](tirn::Dialog& dialog) {
      auto& process = dynamic_cast<CTrackDlg&>(dialog);
      process.OnProcess();
      while (process.IsRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      process.ClickCancel();
    });
    const int drawn_before = frame->view()->render_count();
    const std::string printed = PrintedBy([&] { frame->Execute(tirn::kIdTrackFeature); });
    std::printf(
        "process dialog, %s (view %dx%d): Feature Tracking Running time %.3f s, %d drawings\n",
        label, frame->view()->width(), frame->view()->height(), StageSeconds(printed),
        frame->view()->render_count() - drawn_before);
  };
  for (int pass = 0; pass < 2; ++pass) {
    run_headless();
    run_dialog("maximised window");
    frame->showNormal();
    frame->setGeometry(0, 0, 800, 600);
    run_dialog("800x600 window");
    // Without a window manager the maximised state alone keeps the window's size.
    frame->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    frame->showMaximized();
  }

  frame->close();
  app->ExitInstance();
  tirn::SetModalRunner(nullptr);
  tirn::SetPromptService(nullptr);
  return 0;
}
