// The main frame's output commands: the view as a movie or a numbered picture sequence (one frame
// per output-timer tick), a captured picture, the camera path and statistics as text, ground
// truth read back, and the track and key-point files.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/output_dialogs.h"
#include "app/tirn_app.h"
#include "base/prompts.h"
#include "base/string_helpers.h"
#include "export/avi_movie_writer.h"
#include "export/camera_path_files.h"
#include "export/track_statistics.h"
#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/resource_ids.h"
#include "platform/string_table.h"
#include "platform/win_app.h"
#include "views/play_control.h"
#include "views/tirn_view.h"

namespace {

const char kOutputTextFilter[] = "Text Files(*.txt)|*.txt|All Files(*.*)|*.*||";
// Frames per second of a movie of the view.
constexpr int32_t kOutputVideoRate = 25;

std::optional<tirn::FileAnswer> ChooseOutputFile(const char* title, bool save = true,
                                                 const char* default_extension = "txt",
                                                 const char* filter = kOutputTextFilter) {
  tirn::FileRequest request;
  request.save = save;
  request.default_extension = default_extension;
  request.filter = filter;
  request.title = title;
  return tirn::PromptService().ChooseFile(request);
}

}  // namespace

void CMainFrame::ShowOutputMessage(const std::string& text) {
  tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
}

bool CMainFrame::CaptureView(int width, int height, tirn::Picture& picture) {
  tirn::Picture shot;
  if (view_ == nullptr || width <= 0 || height <= 0 || !view_->CaptureImage(shot)) return false;
  if (shot.Width() < width || shot.Height() < height) return false;
  // Rows are stored bottom-up: the first `height` stored rows are the bottom of the view.
  picture.Create(width, height);
  for (int row = 0; row < height; ++row) {
    std::memcpy(picture.StoredRow(row), shot.StoredRow(row),
                static_cast<size_t>(picture.RowBytes()));
  }
  return true;
}

void CMainFrame::FinishOutput() {
  if (output_.movie) {
    if (!output_.movie->Close()) {
      ShowOutputMessage("The movie " + output_.movie->file_name() +
                        " could not be finished: " + output_.movie->LastError());
    }
    output_.movie.reset();
  }
  if (output_wait_cursor_) {
    QApplication::restoreOverrideCursor();
    output_wait_cursor_ = false;
  }
  StopOutputTimer();
}

// --- movie ---

void CMainFrame::OnOutputVideo() {
  const std::optional<tirn::FileAnswer> chosen =
      ChooseOutputFile("Output Video", true, "avi", "avi Files(*.avi)|*.avi|All Files(*.*)|*.*||");
  if (!chosen || view_ == nullptr) return;
  // One output at a time: one still running ends here, its movie finished.
  FinishOutput();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  output_wait_cursor_ = true;
  auto movie = std::make_unique<AviMovieWriter>();
  movie->SetRate(kOutputVideoRate);
  movie->SetFormatFromWindow(view_->width(), view_->height());
  movie->SetFileName(chosen->path);
  const int32_t opened = movie->Open();
  if (opened != 0) {
    // Nothing was written: a failed or cancelled movie leaves any earlier file as it was.
    const std::string why =
        opened == 1 ? "Output Video cancelled: no compressor was chosen." : movie->LastError();
    movie->Close(false);
    FinishOutput();
    ShowOutputMessage(why);
    return;
  }
  output_.index = 0;
  output_.width = movie->format().width;
  output_.height = movie->format().height;
  output_.movie = std::move(movie);
  StartOutputTimer([this] { OutputVideoTimerProc(); });
}

void CMainFrame::OutputVideoTimerProc() {
  std::printf("%d", output_.index);
  std::fflush(stdout);
  const CameraMotion* model = tirn::GlobalModel();
  const int count = model ? model->GetFrameCount() : 0;
  if (!output_.movie || output_.index < 0 || output_.index >= count) {
    FinishOutput();
    output_.index = 0;
    return;
  }
  app_->GetPlayControl()->SetCurrentFrame(output_.index);
  tirn::Picture frame;
  const bool captured = CaptureView(output_.width, output_.height, frame);
  if (!captured || output_.movie->WriteFrame(frame.Pixels().data()) < 0) {
    const std::string why = captured ? output_.movie->LastError()
                                     : "The view could not be captured for frame " +
                                           std::to_string(output_.index) + ".";
    FinishOutput();
    output_.index = 0;
    ShowOutputMessage(why);
    return;
  }
  ++output_.index;
}

// --- picture sequence ---

void CMainFrame::OnOutputSequence() {
  const CameraMotion* model = tirn::GlobalModel();
  if (view_ == nullptr) return;
  COutputSequenceDialog dialog(this);
  dialog.start_frame = 0;
  dialog.step = 1;
  dialog.end_frame = (model ? model->GetFrameCount() : 0) - 1;
  // The dialog refuses a step below 1, which would never reach the end frame.
  if (dialog.DoModal() != tirn::kIdOk || dialog.step < 1) return;
  FinishOutput();
  output_.width = view_->width();
  output_.height = view_->height();
  output_.start = dialog.start_frame;
  output_.end = dialog.end_frame;
  output_.step = dialog.step;
  output_.pattern = dialog.path_pattern;
  output_.jpeg_quality = dialog.jpeg_quality;
  output_.index = output_.start;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  output_wait_cursor_ = true;
  StartOutputTimer([this] { OutputSequenceTimerProc(); });
}

void CMainFrame::OutputSequenceTimerProc() {
  OutputRun& run = output_;
  std::printf("%d", run.index);
  std::fflush(stdout);
  if (run.index == run.start) run.counter = 0;
  if (run.index < run.start || run.index > run.end) {
    FinishOutput();
    run.index = -1;
    return;
  }
  app_->GetPlayControl()->SetCurrentFrame(run.index);
  tirn::Picture picture;
  std::string name = run.pattern;
  SetFileNameFrameNumber(name, run.counter);
  if (!CaptureView(run.width, run.height, picture) || !picture.Save(name, run.jpeg_quality)) {
    // Every later picture would fail the same way: the output stops at the first one.
    FinishOutput();
    run.index = -1;
    ShowOutputMessage("Cannot write the picture " + name + ".");
    return;
  }
  ++run.counter;
  // The end frame is always written; a step that passes it ends the output at the next tick.
  if (run.index >= run.end || run.index + run.step < run.end) {
    run.index += run.step;
  } else {
    run.index = run.end;
  }
}

// --- single picture ---

void CMainFrame::OnCaptureImage() {
  // The chosen name is written, so the dialog offers new names.
  const std::optional<tirn::FileAnswer> chosen =
      ChooseOutputFile("Capture Image", true, "", kOutputImageFilter);
  if (!chosen || view_ == nullptr) return;
  tirn::Picture picture;
  if (!CaptureView(view_->width(), view_->height(), picture)) {
    ShowOutputMessage("The view could not be captured.");
    return;
  }
  if (!picture.Save(chosen->path))
    ShowOutputMessage("Cannot write the picture " + chosen->path + ".");
}

// --- text files ---

void CMainFrame::OnOutputFocalLength() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  if (const auto chosen = ChooseOutputFile("Output Focal Length")) {
    tirn::WriteFocalLengthFile(*model, chosen->path);
  }
}

void CMainFrame::OnOutputCamera() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  if (const auto chosen = ChooseOutputFile("Output Focal Length"))
    tirn::WriteCameraFile(*model, chosen->path);
}

void CMainFrame::OnStatisticResult() {
  if (const CameraMotion* model = tirn::GlobalModel()) {
    tirn::PrintReprojectionStatistic(tirn::ComputeReprojectionStatistic(*model));
  }
}

void CMainFrame::OnLoadGroundTruth() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  if (model->GetFrameCount() == 0) {
    ShowOutputMessage(tirn::LoadResString(tirn::kIdsLoadSequenceFirst));
    return;
  }
  // The file is read, so the dialog offers existing files.
  const auto chosen = ChooseOutputFile("Output Focal Length", false);
  if (!chosen) return;
  // The whole file is read before any frame changes: a short or damaged file changes nothing.
  std::string problem;
  const auto cameras = tirn::ReadGroundTruthFile(chosen->path, model->GetFrameCount(), &problem);
  if (!cameras) {
    ShowOutputMessage(problem);
    return;
  }
  const tirn::GroundTruthResult result = tirn::ApplyGroundTruth(*model, *cameras);
  if (!result.applied) {
    ShowOutputMessage(
        "The ground truth cannot be applied: the project's focal length is not a "
        "positive number.");
    return;
  }
  if (result.scale) {
    std::printf("scale:%f\n", *result.scale);
  } else {
    std::printf("scale: none, the last camera centre of the ground truth is the origin\n");
  }
  if (view_) view_->update();
}

void CMainFrame::OnOutputTrackLifetime() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  if (const auto chosen = ChooseOutputFile("Output Track Lifetime"))
    WriteTrackLifetime(*model, chosen->path);
}

void CMainFrame::OnOutputTrackLifetimeHistogram() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  if (const auto chosen = ChooseOutputFile("Output Track Lifetime Histogram")) {
    WriteTrackLifetimeHistogram(*model, chosen->path);
  }
}

void CMainFrame::OnOutput3DPoints() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  if (const auto chosen =
          ChooseOutputFile("Output Keypoints", true, "txt", "Text Files(*.txt)|*.txt||")) {
    model->Export3DPoints(chosen->path);
  }
}

void CMainFrame::OnOutputPhotoTourismProject() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  if (const auto chosen = ChooseOutputFile("Relation Map", true, "")) {
    WritePhotoTourismProject(*model, chosen->path);
  }
}
