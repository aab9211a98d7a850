// The main frame's Batch Tracking command: a script of projects tracked, solved and saved
// unattended, and a summary of what became of each.
#include <QApplication>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/main_frame.h"
#include "app/tirn_app.h"
#include "app/tirn_doc.h"
#include "base/prompts.h"
#include "model/batch_tracking.h"
#include "model/camera_motion.h"
#include "model/current_frame.h"
#include "model/global_model.h"
#include "platform/win_app.h"

namespace {

const char kScriptFilter[] = "Text Files(*.txt)|*.txt|All Files(*.*)|*.*||";

// The summary box: the counts, then one line for each project that was not done.
std::string BatchSummaryText(const SysManger::BatchSummary& summary) {
  std::string text = SysManger::BatchSummaryLine(summary) + ".";
  if (!summary.script_problem.empty()) text += "\n" + summary.script_problem;
  for (const SysManger::BatchProjectResult& project : summary.projects) {
    if (project.outcome == SysManger::BatchProjectResult::Outcome::kDone) continue;
    text += "\n" + project.path + " " + SysManger::BatchOutcomeWord(project.outcome) + ": " +
            project.reason;
  }
  return text;
}

// Messages of the project readers are kept, not shown, while the batch runs: a box would stop
// the run until someone answers it. Each one is in its project's line of the summary.
class QuietPromptsScope {
 public:
  QuietPromptsScope() : previous_(&tirn::PromptService()) { tirn::SetPromptService(&recorder_); }
  ~QuietPromptsScope() { tirn::SetPromptService(previous_); }

 private:
  tirn::Prompts* previous_;
  tirn::RecordingPrompts recorder_;
};

// What the batch leaves of the window's surroundings: the trackers move a current frame of the
// batch's projects, not the window's, and each load enters its project's folder.
class BatchSurroundingsScope {
 public:
  BatchSurroundingsScope() : previous_frames_(&tirn::CurrentFrameService()) {
    tirn::SetCurrentFrameService(&frames_);
    std::error_code error;
    folder_ = std::filesystem::current_path(error);
  }
  ~BatchSurroundingsScope() {
    tirn::SetCurrentFrameService(previous_frames_);
    std::error_code error;
    if (!folder_.empty()) std::filesystem::current_path(folder_, error);
  }

 private:
  tirn::CurrentFrameSink* previous_frames_;
  tirn::RecordingFrameSink frames_;
  std::filesystem::path folder_;
};

// The options of the Camera dialog, which no project file holds: the batch solves with the
// user's, as the window's solves do.
void CopySolveOptions(const CameraMotion& from, CameraMotion& to) {
  to.optimize_initial_frames = from.optimize_initial_frames;
  to.smoothness_constraint = from.smoothness_constraint;
  to.smoothness_weight = from.smoothness_weight;
  to.manual_track_weight = from.manual_track_weight;
  to.full_adjust_iterations = from.full_adjust_iterations;
  to.full_adjustment = from.full_adjustment;
  to.solve_random_seed = from.solve_random_seed;
  to.save_descriptors = from.save_descriptors;
}

// Whether the batch saved the project at `path` (the file the window has open).
bool SavedByBatch(const SysManger::BatchSummary& summary, const std::string& path) {
  using Outcome = SysManger::BatchProjectResult::Outcome;
  if (path.empty()) return false;
  for (const SysManger::BatchProjectResult& project : summary.projects) {
    if (project.outcome != Outcome::kDone && project.outcome != Outcome::kFocalOpen) continue;
    std::error_code error;
    if (std::filesystem::equivalent(project.path, path, error)) return true;
  }
  return false;
}

}  // namespace

void CMainFrame::OnBatchTracking() {
  SysManger::BatchTrackingManger* runner = SysManger::BatchRunner();
  const CameraMotion* shown = tirn::GlobalModel();
  if (runner == nullptr || shown == nullptr) return;
  tirn::FileRequest request;
  // The script is read: the dialog offers existing files.
  request.filter = kScriptFilter;
  request.title = "Import Script File";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return;

  // The batch loads, tracks, solves, saves and clears its projects in a model of its own: the
  // project the window holds stays as it is, with its unsaved changes, and a save from the
  // window never writes a project the batch emptied.
  auto batch_model = std::make_unique<CameraMotion>();
  CopySolveOptions(*shown, *batch_model);
  SysManger::BatchSummary summary;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  {
    const QuietPromptsScope quiet;
    const BatchSurroundingsScope surroundings;
    summary = runner->RunScript(chosen->path, *batch_model);
  }
  QApplication::restoreOverrideCursor();
  batch_model.reset();

  std::string text = summary.script_read ? BatchSummaryText(summary) : summary.script_problem;
  // The file the window has open was rewritten: the window shows what is in it now, unless it
  // holds changes of the user's, which are kept (and which a save would write over the batch's).
  const std::string open_path = shown->project_path;
  if (SavedByBatch(summary, open_path)) {
    const CTirnDoc* document = app_->document();
    const bool changed_here = document != nullptr && document->IsProjectModified();
    if (!changed_here && LoadProject(open_path, true)) {
      text += "\nThe window shows " + open_path + " as the batch saved it.";
    } else {
      text += "\nThe batch saved " + open_path + ", which is open here" +
              (changed_here ? " with unsaved changes: the window keeps them"
                            : ": the window keeps it as it was") +
              ", and saving it replaces what the batch saved.";
    }
  }
  tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
}
