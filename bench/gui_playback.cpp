// Frames per second of playback in the desktop application's 2D view, for a 640 x 360 and a
// 1280 x 720 sequence: the play control's 40 ms timer drives the view as Play Forwards does, and
// every frame shown is counted; frames skipped because their time had passed are counted apart.
// It prints, per size, the first pass through the sequence (the pictures come from the disk
// through the read-ahead), later passes (the pictures in memory), and the same first pass with
// every picture read when it is shown (no cache), next to what one picture costs to decode and
// one frame to draw. The timer holds playback at 25 frames/s at most.
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/bench_gui_playback [FOLDER]
//
// FOLDER keeps the rendered sequences between runs (default: a folder in the temporary
// directory). Start it from a scratch folder: the application keeps "params" where it starts.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSurfaceFormat>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/main_frame.h"
#include "base/prompts.h"
#include "base/timing.h"
#include "image/picture.h"
#include "image/picture_cache.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/video_frame.h"
#include "platform/dialog.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "support/scene_tool.h"
#include "views/play_control.h"
#include "views/tirn_view.h"

namespace {

// CPU time of the whole process (every thread: the renderer's, the picture readers') and of the
// user-interface thread alone, which has 40 ms for each frame.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// Renders the sample preset at `size` into folder/sample-SIZE once; the path of its first frame.
std::string RenderedSample(const std::filesystem::path& folder, const std::string& size) {
  const std::filesystem::path target = folder / ("sample-" + size);
  const std::string first = (target / "frame0000.png").string();
  if (!std::filesystem::exists(first)) {
    std::printf("rendering the sample at %s into %s ...\n", size.c_str(), target.c_str());
    std::fflush(stdout);
    if (tirn::kit::RunSceneToolQuietly({"--size", size, "--supersampling", "1", "sample",
                                        target.string()}) != 0) {
      return std::string();
    }
  }
  return first;
}

struct PlayFigures {
  int frames = 0;
  int64_t skipped = 0;
  double seconds = 0.0;
  double cpu_seconds = 0.0;
  double interface_cpu_seconds = 0.0;
  double PerSecond() const { return seconds > 0.0 ? frames / seconds : 0.0; }
};

// Plays from frame 0 until `stop_after` frames were shown, playback ended or `max_seconds`
// passed.
PlayFigures Play(CPlayControl& play, int stop_after, double max_seconds) {
  int shown = 0;
  tirn::SetMessageObserver([&shown](QObject*, uint32_t message, uintptr_t, intptr_t) {
    if (message == tirn::kMsgViewFrame) ++shown;
  });
  play.SetCurrentFrame(0);
  QCoreApplication::processEvents();
  shown = 0;
  QElapsedTimer clock;
  const double cpu_start = CpuSeconds();
  const double interface_start = ThreadCpuSeconds();
  clock.start();
  play.PlayForward();
  // Playing once ends at the last frame, however many were skipped on the way.
  while (shown < stop_after && play.IsPlaying() && clock.elapsed() < max_seconds * 1000.0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  play.Stop();
  PlayFigures figures;
  figures.frames = shown;
  figures.skipped = play.GetSkippedFrames();
  figures.seconds = clock.nsecsElapsed() / 1e9;
  figures.cpu_seconds = CpuSeconds() - cpu_start;
  figures.interface_cpu_seconds = ThreadCpuSeconds() - interface_start;
  tirn::SetMessageObserver(nullptr);
  return figures;
}

void PrintFigures(const char* what, const PlayFigures& f) {
  const double frames = std::max(f.frames, 1);
  std::printf("  %-42s %5.1f frames/s  (%3d frames in %5.2f s, %lld skipped; CPU a frame: "
              "%5.1f ms in all, %4.1f ms on the interface thread)\n",
              what, f.PerSecond(), f.frames, f.seconds, static_cast<long long>(f.skipped),
              1000.0 * f.cpu_seconds / frames, 1000.0 * f.interface_cpu_seconds / frames);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() / "tirn-bench-playback";
  std::filesystem::create_directories(folder);

  CTirnView::LimitSoftwareRasterThreads();
  QSurfaceFormat::setDefaultFormat(CTirnView::SurfaceFormat());
  int qt_argc = 1;
  QApplication qt(qt_argc, argv);
  std::setlocale(LC_NUMERIC, "C");

  std::vector<std::pair<std::string, std::string>> sequences;
  for (const char* size : {"640x360", "1280x720"}) {
    const std::string first = RenderedSample(folder, size);
    if (first.empty()) {
      std::fprintf(stderr, "cannot render the sample at %s\n", size);
      return 1;
    }
    sequences.emplace_back(size, first);
  }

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
  CTirnView* view = frame->view();
  CPlayControl& play = *app->GetPlayControl();
  CameraMotion* model = tirn::GlobalModel();
  frame->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
  frame->showMaximized();
  QCoreApplication::processEvents();

  for (const auto& [size, first] : sequences) {
    if (!model->SetupImageSequence({first, 0, 59, 1})) return 1;
    tirn::SyncPlayControlFrameCount();
    play.SetFrameCount(model->GetFrameCount());
    const int count = model->GetFrameCount();
    std::printf("%s: %d frames of %dx%d in a %dx%d view\n", size.c_str(), count, model->image_width,
                model->image_height, view->width(), view->height());

    // One picture's read and decode, the median of a few, in thread CPU time.
    std::vector<double> decode;
    for (int i = 0; i < 9; ++i) {
      tirn::Picture picture;
      const double started = ThreadCpuSeconds();
      picture.Load(model->GetFrame(i)->image_file_name);
      decode.push_back(ThreadCpuSeconds() - started);
    }
    std::sort(decode.begin(), decode.end());
    std::printf("  one picture read and decoded: %.1f ms CPU\n", 1000.0 * decode[decode.size() / 2]);

    // Every picture read as it is shown, as the view did before it kept pictures.
    view->SetPictureCache(std::make_unique<tirn::PictureCache>(0, 0));
    play.SetPlayOnce();
    PrintFigures("every picture read when shown (no cache)", Play(play, count - 1, 30.0));

    // The view's own cache, empty at the start: the first pass reads ahead from the disk.
    view->SetPictureCache(nullptr);
    PrintFigures("first pass, read ahead from the disk", Play(play, count - 1, 30.0));
    play.SetPlayLoop();
    PrintFigures("looping, pictures in memory", Play(play, 3 * count, 30.0));
    // Where the time of a frame goes: the same loop without the picture drawn, and without the
    // time line (which repaints the window once more for every frame).
    frame->Execute(tirn::kIdShowImage);
    PrintFigures("looping, picture not drawn", Play(play, 2 * count, 30.0));
    frame->Execute(tirn::kIdShowImage);
    frame->Execute(tirn::kIdBarTimeLine);
    PrintFigures("looping, time line bar hidden", Play(play, 2 * count, 30.0));
    frame->Execute(tirn::kIdBarTimeLine);
    std::printf("  cache: %zu pictures, %.0f MB of %.0f MB\n", view->picture_cache().PictureCount(),
                view->picture_cache().BytesUsed() / 1048576.0,
                view->picture_cache().budget_bytes() / 1048576.0);
  }

  prompts.QueueAnswer(tirn::PromptAnswer::kNo);  // no "save changes?" for the bench's project
  frame->close();
  app->ExitInstance();
  tirn::SetModalRunner(nullptr);
  tirn::SetPromptService(nullptr);
  return 0;
}
