// Opening a document: the project load of the main frame.
#include "app/tirn_doc.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

#include "app/main_frame.h"
#include "base/prompts.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/win_app.h"
#include "views/tirn_view.h"

namespace {

// Guards unsaved work around opening, starting and closing a project, whose data lives in the
// global model rather than in the document. A digest of the model, taken when the project counts
// as saved, is compared with a fresh one to detect changes; without a model the digest is 0.
// OnNewDocument and OnOpenDocument both go through SaveModified, and a false from it stops them
// before anything is replaced.
uint64_t ProjectDigest() {
  const CameraMotion* model = tirn::GlobalModel();
  return model ? model->ContentDigest() : 0;
}

// "Save changes to ...?" with Yes, No and Cancel.
tirn::PromptAnswer AskYesNoCancel(const std::string& text) {
  return tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(),
                                           tirn::PromptButtons::kYesNoCancel);
}

}  // namespace

CTirnDoc::CTirnDoc(CMainFrame* frame) : frame_(frame) { SetProjectSaved(); }

bool CTirnDoc::OnNewDocument() { return SaveModified(); }

bool CTirnDoc::IsProjectModified() const {
  // An empty project holds nothing to save (and a save would refuse it).
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr || (model->GetFrameCount() == 0 && !model->HasTracks())) return false;
  // There is no changed flag to maintain: once the digest is back at the stored value, the project
  // counts as unmodified again.
  return ProjectDigest() != saved_project_digest_;
}

bool CTirnDoc::AreObjectsModified() const {
  const CTirnView* view = frame_ ? frame_->view() : nullptr;
  return view != nullptr && view->scene().ObjectsChanged();
}

void CTirnDoc::SetProjectSaved() { saved_project_digest_ = ProjectDigest(); }

// Both questions are independent: No to the project still leads on to the objects. Cancelling at
// the second does not undo a project save made at the first. No leaves the stored digest alone, so
// a later call asks again while the project still differs.
bool CTirnDoc::SaveModified() {
  if (IsProjectModified()) {
    const CameraMotion* model = tirn::GlobalModel();
    const std::string name = model && !model->project_title.empty()
                                 ? "\"" + model->project_title + "\""
                                 : std::string("the untitled project");
    switch (AskYesNoCancel("Save changes to " + name + "?")) {
      case tirn::PromptAnswer::kYes:
        if (frame_ == nullptr || !frame_->SaveProjectNow()) return false;
        break;
      case tirn::PromptAnswer::kNo:
        break;
      default:
        return false;
    }
  }
  if (AreObjectsModified()) {
    switch (AskYesNoCancel("The virtual objects have changed. Save them to a file?")) {
      case tirn::PromptAnswer::kYes:
        // frame_ and its view need no check here, because AreObjectsModified is true only when
        // both exist.
        if (!frame_->view()->OnSaveVirtualObjects()) return false;
        break;
      case tirn::PromptAnswer::kNo:
        break;
      default:
        return false;
    }
  }
  return true;
}

bool CTirnDoc::IsProjectPath(const std::string& path) {
  // Matches anywhere in the path, folder names included, and in lower case only, unlike the
  // extension test below.
  if (path.find(".tirp") != std::string::npos) return true;
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/data/v1.2/shot" has no extension and is
  // refused, while "shot.TIRB" passes after lowering.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == "tir" || extension == "tirb";
}

bool CTirnDoc::OnOpenDocument(const std::string& path) {
  // Checked before SaveModified, so a path that cannot be opened never triggers the save
  // questions.
  if (!IsProjectPath(path)) {
    tirn::PromptService().ShowMessage(
        "\"" + path + "\" is not a TIRN project; only .tir and .tirb files can be opened.",
        tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
    return false;
  }
  if (frame_ == nullptr) return false;
  if (!SaveModified()) return false;
  if (!frame_->LoadProject(path, true)) {
    frame_->ReportLoadFailure(path);
    return false;
  }
  return true;
}

bool CTirnDoc::OnSaveDocument(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.close();
  // One test covers both steps: a failed open or close sets the stream's fail state, and it stays
  // set.
  return !file.fail();
}

bool CTirnDoc::DoFileSave() {
  tirn::FileRequest request;
  request.save = true;
  request.initial_name = "Untitled";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  // Cancelling returns false without a message; only a failed write is reported.
  if (!chosen) return false;
  if (!OnSaveDocument(chosen->path)) {
    tirn::PromptService().ShowMessage("Failed to save the document \"" + chosen->path + "\".",
                                      tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
    return false;
  }
  return true;
}
