// The process dialog: its checks, control states, option buttons and the pipeline worker.
#include "app/track_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QStatusBar>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "app/controls/control_painting.h"
#include "app/dialog_parts.h"
#include "app/main_frame.h"
#include "app/neighbour_services.h"
#include "app/pipeline_option_dialogs.h"
#include "app/pipeline_settings.h"
#include "app/printed_lines.h"
#include "app/process_run_summary.h"
#include "app/tirn_app.h"
#include "app/window_wording.h"
#include "base/prompts.h"
#include "base/text_numbers.h"
#include "base/timing.h"
#include "bundle/bundle_tunables.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/project_snapshot.h"
#include "model/track_linker.h"
#include "model/startup.h"
#include "model/track_progress.h"
#include "platform/model_gate.h"
#include "platform/private_messages.h"
#include "platform/string_table.h"
#include "platform/win_app.h"
#include "pose/triangulation.h"
#include "solve/camera_tracker.h"
#include "tracking/feature_tracking_manager.h"
#include "views/tirn_view.h"

namespace {

namespace parts = tirn::dialog_parts;

tirn::PrintedLines* PrintedLinesOfApp() {
  CTirnApp* app = CTirnApp::Instance();
  return app ? app->printed_lines() : nullptr;
}

// String ids of the dialog's texts.
constexpr int kIdsNotImported = 32965;
constexpr int kIdsCantLink = 32964;
constexpr int kIdsCantSolve = 32963;
constexpr int kIdsReallyStop = 32966;
constexpr int kIdsCantStop = 32967;
constexpr int kIdsTrackStage = 32969;
constexpr int kIdsSelectStage = 32970;
constexpr int kIdsSolveStage = 32971;
constexpr int kIdsNoProcessing = 32972;

// How long "Process", shown where "Stop" was, ignores clicks after a run ended: long enough for
// a click aimed at "Stop" as the run ended, short enough not to be felt.
constexpr qint64 kStopClickGuardMs = 600;

// The end text of a run that was stopped, or ended by an error, and gave the project back.
constexpr char kProjectAsBefore[] = ": the project is as it was before Process";

// The tracker's line for a run that ended before the last frame, which a Stop also makes: a
// stopped run says so instead.
constexpr char kTrackingEndedEarly[] = "Tracking ended early:";
constexpr char kTrackingStopped[] = "Tracking stopped by Stop.";

void ShowTrackDialogMessage(int string_id) {
  tirn::PromptService().ShowMessage(tirn::LoadResString(string_id), tirn::ApplicationTitle(),
                                    tirn::PromptButtons::kOk);
}

}  // namespace

namespace tirn {

StatusLine::StatusLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, QColor(controls::kTextColor));
  setPalette(colours);
}

void StatusLine::ShowText(const QString& text) {
  setText(text);
  emit textShown(text);
}

}  // namespace tirn

CTrackDlg::CTrackDlg(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Track Dialog"));
  if (const CameraMotion* model = tirn::GlobalModel()) min_track_length = model->min_track_length;

  const unsigned check = CButtonEx::kStyleAutoCheckBox;
  track_box_ = parts::MakeButton(this, kIdTrackBox, QStringLiteral("1) Track Feature"), check);
  select_box_ = parts::MakeButton(this, kIdSelectBox,
                                  QStringLiteral("2) Select Superior Tracks and Key Frames"), check);
  solve_box_ = parts::MakeButton(this, kIdSolveBox, QStringLiteral("3) Solve Camera"), check);
  adjust_box_ = parts::MakeButton(this, kIdAdjustBox, QStringLiteral("4) Adjustment"), check);
  const unsigned push = CButtonEx::kStylePushButton;
  feature_ = parts::MakeButton(this, kIdFeatureOptions, QStringLiteral("Feature"), push);
  camera_ = parts::MakeButton(this, kIdCameraOptions, QStringLiteral("Camera"), push);
  process_ = parts::MakeButton(this, kIdProcess, QStringLiteral("Process"), push);
  stop_ = parts::MakeButton(this, kIdStop, QStringLiteral("Stop"), push);
  exit_ = parts::MakeButton(this, kIdExit, QStringLiteral("Exit"), push);
  progress_ = new QProgressBar(this);
  tirn::controls::SetControlId(progress_, kIdProgress);
  progress_->setTextVisible(false);
  status_ = new tirn::StatusLine(QStringLiteral("Current Process:"), this);
  tirn::controls::SetControlId(status_, kIdStatus);
  // A long refusal wraps inside the dialog instead of widening it past the screen.
  status_->setWordWrap(true);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  auto* stages = new QGridLayout;
  stages->addWidget(track_box_, 0, 0);
  stages->addWidget(feature_, 0, 1);
  stages->addWidget(select_box_, 1, 0);
  stages->addWidget(solve_box_, 2, 0);
  stages->addWidget(camera_, 2, 1);
  stages->addWidget(adjust_box_, 3, 0);
  // "Process" and "Stop" share one place; only one of them is shown.
  auto* run_buttons = new QGridLayout;
  run_buttons->addWidget(process_, 0, 0);
  run_buttons->addWidget(stop_, 0, 0);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addLayout(run_buttons);
  buttons->addWidget(exit_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(stages);
  layout->addWidget(progress_);
  layout->addWidget(status_);
  layout->addLayout(buttons);

  connect(status_, &tirn::StatusLine::textShown, this, [this] { FitStatusLine(); });
  connect(process_, &QAbstractButton::clicked, this, [this] {
    if (idle_since_.isValid() && idle_since_.elapsed() < kStopClickGuardMs) return;
    OnProcess();
  });
  connect(stop_, &QAbstractButton::clicked, this, [this] { OnStop(); });
  connect(feature_, &QAbstractButton::clicked, this, [this] { OnFeatureOptions(); });
  connect(camera_, &QAbstractButton::clicked, this, [this] { OnCameraOptions(); });
  connect(exit_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  progress_display_ = std::make_unique<tirn::WidgetProgressBar>(progress_, this);
}

CTrackDlg::~CTrackDlg() {
  StopAndJoin();
  DetachProgress();
}

void CTrackDlg::DoDataExchange(tirn::DataExchange& dx) {
  dx.Check(adjust_box_, adjust_stage);
  dx.Check(solve_box_, solve_stage);
  dx.Check(track_box_, track_stage);
  dx.Check(select_box_, select_stage);
}

bool CTrackDlg::OnInitDialog() {
  tirn::Dialog::OnInitDialog();
  EnableControls(true);
  if (QWidget* owner = parentWidget()) {
    adjustSize();
    move(owner->geometry().center() - rect().center());
  }
  return true;
}

void CTrackDlg::FitStatusLine() {
  if (!isVisible()) return;
  // Only the height follows the text: the width stays as the dialog was laid out.
  const int needed = heightForWidth(width());
  if (needed <= height()) return;
  resize(width(), needed);
  // Grown downwards, it is moved up when its bottom would leave the screen.
  if (const QScreen* shown_on = screen()) {
    const QRect room = shown_on->availableGeometry();
    const QRect outer = frameGeometry();
    if (outer.bottom() > room.bottom()) {
      move(x(), std::max(room.top(), y() - (outer.bottom() - room.bottom())));
    }
  }
}

void CTrackDlg::EnableControls(bool idle) {
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    child->setEnabled(idle);
    if (QWidget* parent = child->parentWidget()) parent->update();
  }
  stop_->setVisible(!idle);
  stop_->setEnabled(!idle);
  process_->setVisible(idle);
  exit_->setVisible(true);
  progress_->setEnabled(true);
  status_->setEnabled(true);
}

bool CTrackDlg::CheckStages() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return false;
  if (track_stage && model->GetFrameCount() == 0) {
    ShowTrackDialogMessage(kIdsNotImported);
    return false;
  }
  const bool has_tracks = model->HasTracks();
  if (select_stage && !track_stage && !has_tracks) {
    ShowTrackDialogMessage(kIdsCantLink);
    return false;
  }
  if (solve_stage && !(track_stage && select_stage) && !has_tracks) {
    ShowTrackDialogMessage(kIdsCantSolve);
    return false;
  }
  // An adjustment without tracks would refine cameras from nothing.
  if (adjust_stage && !track_stage && !has_tracks) {
    ShowTrackDialogMessage(kIdsCantSolve);
    return false;
  }
  run_start_ = -1;
  run_end_ = -1;
  if (track_stage && (start_frame != -1 || end_frame != -1)) {
    // A typed range is kept inside the sequence; one that runs backwards is refused.
    const int last = model->GetFrameCount() - 1;
    run_start_ = std::clamp(start_frame, 0, last);
    run_end_ = std::clamp(end_frame, 0, last);
    if (run_start_ > run_end_) {
      tirn::PromptService().ShowMessage(
          "The tracking range starts at frame " + std::to_string(run_start_) +
              ", after its end at frame " + std::to_string(run_end_) +
              ". Choose the frames again under \"Feature\".",
          tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
      return false;
    }
  }
  return true;
}

bool CTrackDlg::ConfirmReplacingCameras() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr || !model->IsCameraSolved()) return true;
  if (!track_stage && !select_stage && !solve_stage) return true;  // an adjustment refines them
  return tirn::PromptService().ShowMessage(
             "The project has solved cameras; this run discards them. Continue?",
             tirn::ApplicationTitle(), tirn::PromptButtons::kOkCancel) == tirn::PromptAnswer::kOk;
}

void CTrackDlg::OnProcess() {
  if (running_) return;
  UpdateData(true);
  if (!CheckStages()) return;
  if (!ConfirmReplacingCameras()) return;
  solve_ran |= solve_stage;
  select_ran |= select_stage;
  track_ran |= track_stage;
  stop_requested_ = false;
  record_ = RunRecord();
  // The previous worker has made its last call to this thread already.
  if (worker_.joinable()) worker_.join();
  CameraMotion* model = tirn::GlobalModel();
  // Nothing else changes the model until the worker starts: a Stop gives this copy back.
  snapshot_ = std::make_unique<tirn::ProjectSnapshot>(*model);
  model->progress->Attach(progress_display_.get());
  // Selection and adjustment learn of a Stop through the run, not the status word.
  model->BeginStoppableRun();
  running_ = true;
  try {
    worker_ = std::thread([this] { ProcessThreadProc(); });
  } catch (const std::exception& e) {
    // Nothing runs: the dialog stays idle.
    std::printf("Cannot start the processing thread: %s\n", e.what());
    running_ = false;
    snapshot_.reset();
    model->EndStoppableRun();
    DetachProgress();
    return;
  }
  EnableControls(false);
}

void CTrackDlg::OnStop() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr || !running_) return;
  // The worker waits at its next stop check while the user decides, so the run neither moves on
  // nor ends under the question.
  model->RequestPause();
  stop_question_open_ = true;
  const tirn::PromptAnswer answer = tirn::PromptService().ShowMessage(
      tirn::LoadResString(kIdsReallyStop), tirn::ApplicationTitle(), tirn::PromptButtons::kOkCancel);
  stop_question_open_ = false;
  // A stage that does not stop to check may have ended the run meanwhile: nothing to stop then.
  if (answer == tirn::PromptAnswer::kOk && running_) {
    if (model->Stop()) {
      stop_requested_ = true;
    } else {
      ShowTrackDialogMessage(kIdsCantStop);
    }
  }
  model->Resume();
}

void CTrackDlg::OnCancel() {
  if (running_) return;
  if (worker_.joinable()) worker_.join();
  DetachProgress();
  EndDialog(tirn::kIdCancel);
}

void CTrackDlg::DetachProgress() {
  if (CameraMotion* model = tirn::GlobalModel(); model && model->progress) model->progress->Detach();
}

void CTrackDlg::StopAndJoin() {
  if (running_) {
    stop_requested_ = true;
    if (CameraMotion* model = tirn::GlobalModel()) {
      model->Stop();
      model->Resume();
    }
    // The worker still needs this thread for its calls until it has switched the dialog idle.
    while (running_) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (worker_.joinable()) worker_.join();
}

void CTrackDlg::OnFeatureOptions() {
  CFeatureTrackingDialog dialog(this);
  dialog.min_track_length = min_track_length;
  if (dialog.DoModal() == tirn::kIdOk) {
    min_track_length = dialog.min_track_length;
    // "All Frames" tracks the whole sequence whatever the range boxes hold.
    if (dialog.AllFramesChosen()) {
      start_frame = -1;
      end_frame = -1;
    } else {
      start_frame = dialog.start_frame;
      end_frame = dialog.end_frame;
    }
    std::printf("m_iStart:%d, m_iEnd:%d\n", start_frame, end_frame);
    // Kept for the next run of the program as well.
    GeneralParameter* store = tirn::GlobalParameters();
    FeatureTrackingManager* manager = FeatureTrackingManager::Instance();
    if (store != nullptr && manager != nullptr) {
      tirn::StoreFeatureSettings(*store, *manager, min_track_length);
      store->Save(store->FilePath());
    }
  }
  feature_->update();
}

void CTrackDlg::OnCameraOptions() {
  CTrackCameraDialog dialog(this);
  if (dialog.DoModal() != tirn::kIdOk) return;
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  model->optimize_initial_frames = dialog.optimize_initial_frames != 0;
  model->smoothness_constraint = dialog.smoothness_constraint != 0;
  model->smoothness_weight = dialog.smoothness_weight;
  model->manual_track_weight = dialog.manual_track_weight;
  model->full_adjust_iterations = dialog.full_adjust_iterations;
  model->full_adjustment = dialog.full_bundle_adjust != 0;
  outlier_threshold = dialog.outlier_threshold;
  tirn::BundleTunables().HighRMSEThreshold = dialog.high_rmse_threshold;
  std::printf("optimize initial frames:%d\n", model->optimize_initial_frames ? 1 : 0);
  std::printf("smoothness constraint:%d\n", model->smoothness_constraint ? 1 : 0);
  std::printf("smoothness weight:%f\n", model->smoothness_weight);
  std::printf("ManualTrack weight:%f\n", model->manual_track_weight);
  std::printf("Full Adjustment:%d\n", model->full_adjustment ? 1 : 0);
  std::printf("Full Adjust Iter:%d\n", model->full_adjust_iterations);
  if (GeneralParameter* store = tirn::GlobalParameters()) {
    tirn::StoreCameraSettings(*store, *model);
    store->Save(store->FilePath());
  }
}

// --- the worker ---

void CTrackDlg::ProcessThreadProc() noexcept {
  {
    // The interface reads the model only while this thread waits for it.
    tirn::ModelGate::Hold hold;
    try {
      RunStages();
    } catch (const std::exception& e) {
      std::printf("Processing stopped by an error: %s\n", e.what());
      record_.error = e.what();
    } catch (...) {
      std::printf("Processing stopped by an unknown error.\n");
      record_.error = "an unknown error";
    }
    try {
      PutProjectBack();
    } catch (...) {
      // Only memory can fail it; the run's end is still shown, without the "as before" words.
    }
    try {
      FinishRun();
    } catch (...) {
      // FinishRun's calls do not throw; the flag below still frees the dialog.
    }
  }
  std::fflush(stdout);
  if (running_) tirn::CallOnGuiThread([this] { running_ = false; });
}

void CTrackDlg::ShowStage(int string_id, const char* line) {
  const QString text = tirn::LoadResQString(string_id);
  tirn::CallOnGuiThread([this, &text] {
    progress_->setValue(0);
    status_->ShowText(text);
  });
  std::printf("%s", line);
}

void CTrackDlg::RunStages() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  model->min_track_length = min_track_length;
  bool select_allowed = true;
  bool solve_allowed = true;
  tirn::PrintedLines* printed = PrintedLinesOfApp();
  if (track_stage && !stop_requested_) {
    ShowStage(kIdsTrackStage, "Start Tracking Feature\n");
    const double started = tirn::WallClockSeconds();
    if (printed != nullptr) {
      // Lines arrive after they are printed, so the words are chosen by the stop flag as they
      // arrive; the Mark below waits for the last of the tracking's lines before this ends.
      printed->Mark();
      printed->SetRewording([this](const std::string& line) {
        return stop_requested_ && line.rfind(kTrackingEndedEarly, 0) == 0 ? kTrackingStopped : line;
      });
    }
    const bool tracked = model->TrackFeatures(run_start_, run_end_);
    if (printed != nullptr) {
      printed->Mark();
      printed->SetRewording(nullptr);
    }
    std::printf("Feature Tracking Running time:%f seconds\n", tirn::WallClockSeconds() - started);
    std::printf("Finished Tracking Feature\n");
    select_allowed = tracked;
    record_.tracked = true;
  }
  if (select_stage && select_allowed && !stop_requested_) {
    ShowStage(kIdsSelectStage, "Start Selecting Key Frames\n");
    const uint64_t mark = printed ? printed->Mark() : 0;
    model->min_track_length = min_track_length;
    const bool tracks_selected = model->SelectTracks();
    solve_allowed = tracks_selected && model->SelectKeyFrames();
    std::printf("Finished Selecting Key Frames\n");
    record_.selected = true;
    if (!solve_allowed) {
      record_.selection_failed = true;
      const std::string fallback =
          tracks_selected ? "no key frames could be chosen from the tracks"
                          : tirn::FormatC("no track is at least %d frames long", min_track_length);
      record_.failure =
          tirn::FailureReason(printed ? printed->LinesSince(mark) : std::vector<std::string>(), fallback);
    }
  }
  if (solve_stage && solve_allowed && !stop_requested_) {
    ShowStage(kIdsSolveStage, "Start Solving Camera\n");
    const uint64_t mark = printed ? printed->Mark() : 0;
    record_.solve_ran = true;
    record_.solved = model->SolveCamera();
    std::printf("Finished Solving Camera\n");
    if (!record_.solved) {
      // The solve keeps its refusal; its printed lines (the model test's copies among them) are
      // read only when it kept none.
      record_.failure = tirn::LastSolveRefusal();
      if (record_.failure.empty()) {
        record_.failure = tirn::FailureReason(
            printed ? printed->LinesSince(mark) : std::vector<std::string>(),
            "the solve found no cameras");
      }
    }
  }
  if (adjust_stage && !stop_requested_) {
    RunAdjustment();
    record_.adjusted = true;
  }
}

void CTrackDlg::PutProjectBack() {
  // Whatever the stages got done before the Stop is undone too: the user asked for the project
  // as it was, not for part of a run. A run that ended normally drops the copy.
  std::unique_ptr<tirn::ProjectSnapshot> snapshot = std::move(snapshot_);
  if (!stop_requested_ && record_.error.empty()) return;
  CameraMotion* model = tirn::GlobalModel();
  record_.put_back = snapshot != nullptr && model != nullptr && snapshot->RestoreInto(*model);
  if (!record_.put_back) return;
  // The Output bar ends with the words of the status bar.
  if (record_.error.empty()) {
    std::printf("Stopped%s.\n", kProjectAsBefore);
  } else {
    std::printf("The project is as it was before the run.\n");
  }
}

std::string CTrackDlg::EndText() const {
  const CameraMotion* model = tirn::GlobalModel();
  const std::string as_before = record_.put_back ? kProjectAsBefore : "";
  if (!record_.error.empty()) return "Stopped by an error (" + record_.error + ")" + as_before;
  if (stop_requested_) return "Stopped" + as_before;
  if (model == nullptr) return tirn::LoadResString(kIdsNoProcessing);
  if (solve_stage && (record_.selection_failed || (record_.solve_ran && !record_.solved))) {
    return "Solve failed: " + tirn::InWindowWords(record_.failure);
  }
  if (record_.adjusted) return tirn::AdjustedText(*model);
  if (record_.solve_ran) return tirn::SolvedText(*model);
  if (record_.selection_failed) return "Selection failed: " + tirn::InWindowWords(record_.failure);
  if (record_.selected) return tirn::SelectedText(*model);
  if (record_.tracked) return tirn::TrackedText(*model);
  return tirn::LoadResString(kIdsNoProcessing);
}

void CTrackDlg::RunAdjustment() {
  CameraMotion* model = tirn::GlobalModel();
  ShowStage(kIdsSolveStage, "Start Adjustment\n");
  if (model->linked_key_frames.empty()) model->SelectKeyFrames();
  if (model->linker) {
    const std::vector<MatchSet*> selected = model->linker->selected_tracks;
    for (MatchSet* track : selected) {
      if (track->status == 3 || track->status == -1) TriangulateTrack(track, outlier_threshold);
    }
  }
  model->RefineCamera();
  std::printf("Finish Adjustment\n");
}

void CTrackDlg::FinishRun() {
  // No progress reaches the bar once the run is over, whatever the dialog does next.
  DetachProgress();
  if (CameraMotion* model = tirn::GlobalModel()) model->EndStoppableRun();
  // The view places its scene on the user-interface thread and waits for it.
  if (CTirnApp* app = CTirnApp::Instance()) {
    if (CTirnView* view = app->GetActiveView()) view->ResetSceneView();
  }
  const std::string text = EndText();
  tirn::CallOnGuiThread([this, &text] {
    end_text_ = text;
    const QString shown = QString::fromStdString(text);
    status_->ShowText(shown);
    if (CTirnApp* app = CTirnApp::Instance(); app && app->main_frame()) {
      app->main_frame()->statusBar()->showMessage(shown);
      // The run solved, replaced or discarded the cameras: the inspector, the graph and the
      // time line show what the model holds now, not what they showed before the run, and the
      // explorer lists its tracks and cameras while the status bar tells of them.
      app->main_frame()->RefreshModelViews();
      app->main_frame()->UpdateProjectTree(RunTreeFlags());
    }
    EnableControls(true);
    idle_since_.start();
    running_ = false;
    // A stop question asked while a stage that never stops to check ran to its end is moot.
    if (stop_question_open_) {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
    }
  });
}

int CTrackDlg::RunTreeFlags() const {
  if (track_stage) return CMainFrame::kTreeAutoTracks;
  if (select_stage) return CMainFrame::kTreeTrackRefresh;
  if (solve_stage) return CMainFrame::kTreeCamera;
  return 0;
}
