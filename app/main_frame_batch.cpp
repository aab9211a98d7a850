// The main frame's Batch Tracking command: a script of projects tracked, solved and saved
// unattended, and a summary of what became of each.
#include <QApplication>
#include <optional>
#include <string>

#include "app/main_frame.h"
#include "base/prompts.h"
#include "model/batch_tracking.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/win_app.h"
#include "views/tirn_view.h"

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

}  // namespace

void CMainFrame::OnBatchTracking() {
  SysManger::BatchTrackingManger* runner = SysManger::BatchRunner();
  CameraMotion* model = tirn::GlobalModel();
  if (runner == nullptr || model == nullptr) return;
  // The batch leaves the last of its projects in the window.
  if (!OfferToSaveWork()) return;
  tirn::FileRequest request;
  // The script is read: the dialog offers existing files.
  request.filter = kScriptFilter;
  request.title = "Import Script File";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return;

  SysManger::BatchSummary summary;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  {
    const QuietPromptsScope quiet;
    summary = runner->RunScript(chosen->path);
  }
  QApplication::restoreOverrideCursor();

  // The model now holds the last project that loaded: the window follows it.
  if (summary.script_read && summary.Count(SysManger::BatchProjectResult::Outcome::kSkipped) <
                                 static_cast<int>(summary.projects.size())) {
    setWindowTitle(QString::fromStdString(model->project_path));
    // What the batch saved is on disk; what it could not solve is not to be written over a file.
    TakeProjectAsSaved();
    SyncPlayRange();
    UpdateProjectTree(kTreeProject);
    if (view_) view_->ResetSceneView();
  }
  const std::string text = summary.script_read ? BatchSummaryText(summary) : summary.script_problem;
  tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
}
