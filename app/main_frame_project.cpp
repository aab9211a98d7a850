// The main frame's project commands (import, load, save, export, feature-track files) and the
// commands that open the process dialog.
#include <QFileInfo>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/explorer_bars.h"
#include "app/import_sheet.h"
#include "app/main_frame.h"
#include "app/tirn_app.h"
#include "app/tirn_doc.h"
#include "app/track_dialog.h"
#include "base/prompts.h"
#include "export/export_files.h"
#include "model/camera_motion.h"
#include "model/current_frame.h"
#include "model/global_model.h"
#include "model/video_frame.h"
#include "platform/frame_window.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "platform/string_table.h"
#include "platform/win_app.h"
#include "views/command_tree_wnd.h"
#include "views/time_line_bar.h"
#include "views/tirn_view.h"
#include "views/view_tool_bar.h"

namespace {

// These ids are handed to tirn::LoadResString, so the texts live in the string table and the
// numbers here have to stay in step with it.
constexpr int kIdsImportingFailed = 32962;
constexpr int kIdsLoadProjectTitle = 32985;
constexpr int kIdsSaveProjectTitle = 32986;

const char kLoadProjectFilter[] =
    "TIRN Project(*.tir;*.tirb)|*.tir;*tirb|TIRN Binary Project(*.tirb)|*.tirb|All Files(*.*)|*.*||";
// A filter is a run of label and pattern pairs parted by single bars and closed by a double bar;
// patterns within one pair are parted by semicolons.
const char kSaveProjectFilter[] =
    "TIR Project(*.tir)|*.tir|TIR Binary Project(*.tirb)|*.tirb|All Files(*.*)|*.*||";
// The three endings offered here are also the ones that the fallback text in OnExport names, so a
// new export type has to be added in both places.
const char kExportFilter[] =
    "Camera Track File(*.txt)|*.txt|3D Studio Max (*.ms)|*.ms|Maya (*.ma)|*.ma||";
const char kTrackFileFilter[] = "Text Files(*.txt)|*.txt||";
const char kPictureFilter[] =
    "All Image Files(*.PNG; *.TIF; *.TIFF; *.GIF; *.BMP, *.JPG)|*.PNG;*.TIF;*.TIFF;*.GIF;*.BMP;*.JPG;"
    "*.png;*.tif;*.tiff;*.gif;*.bmp;*.jpg;*.jpeg;*.dpx;*.exr|All Files(*.*)|*.*||";

}  // namespace

// Only the last part of the path is looked at, so a dot in a folder name does not count:
// "/shots.v2/cam" with "ms" becomes "/shots.v2/cam.ms". The extension has to come without its dot,
// which is added here. An empty extension, or a path with no file name at its end, gives the path
// back unchanged.
std::string WithFilterExtension(const std::string& path, const std::string& extension) {
  if (extension.empty()) return path;
  const std::string name = std::filesystem::path(path).filename().string();
  // One dot anywhere in the name counts as an extension, so "take.01" keeps its name whatever type
  // was chosen.
  if (name.empty() || name.find('.') != std::string::npos) return path;
  return path + "." + extension;
}

// Each handler captures this frame by pointer, so none of them may run after the frame is gone.
void CMainFrame::MapProjectCommands() {
  OnCommand(tirn::kIdImportSequence, [this] { OnImportSequence(); });
  OnCommand(tirn::kIdLoadProject, [this] { OnLoadProject(); });
  OnCommand(tirn::kIdSaveProject, [this] { OnSaveProject(); });
  OnCommand(tirn::kIdSaveProjectAs, [this] { OnSaveProjectAs(); });
  OnCommand(tirn::kIdExport, [this] { OnExport(); });
  OnCommand(tirn::kIdImportFeatureTracks, [this] { OnImportFeatureTracks(); });
  OnCommand(tirn::kIdRelinkPictures, [this] { OnRelinkPictures(); });
  OnCommand(tirn::kIdExportFeatureTracks, [this] { OnExportFeatureTracks(); });
  // The flags stand in the order track, select, solve, adjust. Quick Track ticks the first three
  // and leaves the adjustment off; the four commands after it tick one stage each.
  OnCommand(tirn::kIdQuickTrack, [this] { RunProcessDialog(true, true, true, false); });
  OnCommand(tirn::kIdTrackFeature, [this] { RunProcessDialog(true, false, false, false); });
  OnCommand(tirn::kIdKeyFrames, [this] { RunProcessDialog(false, true, false, false); });
  OnCommand(tirn::kIdSolveCamera, [this] { RunProcessDialog(false, false, true, false); });
  OnCommand(tirn::kIdAdjustCamera, [this] { RunProcessDialog(false, false, false, true); });
}

// The four stage fields are filled before DoModal, which blocks until the dialog closes. Its
// result is not read: there is nothing left to apply here after a run.
void CMainFrame::RunProcessDialog(bool track, bool select, bool solve, bool adjust) {
  // Each run tells the project trees what it changed as it ends, with the dialog still open.
  CTrackDlg dialog(this);
  dialog.track_stage = track ? 1 : 0;
  dialog.select_stage = select ? 1 : 0;
  dialog.solve_stage = solve ? 1 : 0;
  dialog.adjust_stage = adjust ? 1 : 0;
  dialog.DoModal();
}

// Gives the play control and the view's tool bar the model's present frame count, or 0 without a
// model. It has to be called again after a command that may change the number of frames, as the
// import and the track interpolation do.
void CMainFrame::SyncPlayRange() {
  const CameraMotion* model = tirn::GlobalModel();
  const int count = model ? model->GetFrameCount() : 0;
  CPlayControl* play = app_->GetPlayControl();
  play->SetFrameCount(count);
  // Back to the first frame, because the old position may lie past the new end: frame 90 means
  // nothing once the sequence has 50 frames.
  play->SetCurrentFrame(0);
  if (view_tool_bar_) view_tool_bar_->SetFrameCount(count);
}

// The reason is read from the model after the failed load, so this has to run before anything else
// replaces the model's load state.
void CMainFrame::ReportLoadFailure(const std::string& path) {
  const CameraMotion* model = tirn::GlobalModel();
  // The user has already seen the reason; a second message for the same failure is held back.
  if (model != nullptr && model->LoadProblemShown()) return;
  const std::string why = model != nullptr ? model->LoadProblem() : std::string();
  // The closing period is added here, so the model's reason has to come without one. With no
  // reason the sentence ends right after the quoted path.
  ReportFileFailure("Failed to load the project \"" + path + "\"" +
                    (why.empty() ? "." : ": " + why + "."));
}

void CMainFrame::ReportFileFailure(const std::string& text) {
  tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
}

// True means the caller may go on and replace the project; without a document there is nothing to
// ask about. On false the import and the load return before they have changed anything.
bool CMainFrame::OfferToSaveWork() {
  CTirnDoc* document = app_->document();
  return document == nullptr || document->SaveModified();
}

// Callers use this only once the state is settled: after a write that succeeded, or after a new
// sequence has been set up. Calling it earlier would mark work as saved that a failed step has not
// stored.
void CMainFrame::TakeProjectAsSaved() {
  if (CTirnDoc* document = app_->document()) document->SetProjectSaved();
}

void CMainFrame::OnImportSequence() {
  // The question comes before the sheet, since SetupImageSequence further down replaces what the
  // open project holds.
  if (!OfferToSaveWork()) return;
  CImportSeqSheet sheet(this);
  // OK alone is not enough: the page must also have marked its entries as valid before they are
  // read.
  if (sheet.DoModal() != tirn::kIdOk || !sheet.page().valid) return;
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  const CGeneralPage& page = sheet.page();
  ImageSequenceSettings settings;
  settings.pattern = page.sequence_path;
  settings.first = page.start_frame;
  settings.last = page.end_frame;
  settings.step = page.step;
  // A failure leaves through here before the path, the window title and the saved state are
  // touched, so those three still belong to the earlier project.
  if (!model->SetupImageSequence(settings)) {
    ReportFileFailure(tirn::LoadResString(kIdsImportingFailed));
    return;
  }
  // A new sequence is a new project: it has no file yet, so a save asks for a name and never
  // lands on the project that was open before.
  model->project_path.clear();
  model->UpdateProjectTitle();
  setWindowTitle(tirn::LoadResQString(tirn::kIdsUntitled));
  TakeProjectAsSaved();
  tirn::SyncPlayControlFrameCount();
  SyncPlayRange();
  // An empty sequence leaves the trees as they are.
  if (model->GetFrameCount() > 0) UpdateProjectTree(kTreeSequence);
}

void CMainFrame::OnLoadProject() {
  if (!OfferToSaveWork()) return;
  tirn::FileRequest request;
  request.default_extension = "tirp";
  request.filter = kLoadProjectFilter;
  request.title = tirn::LoadResString(kIdsLoadProjectTitle);
  request.offer_feature_descriptor = true;
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  // Cancelling the dialog leaves the open project in place, because nothing has been replaced up
  // to this point.
  if (!chosen) return;
  std::printf("%d\n", chosen->feature_descriptor ? 1 : 0);
  if (!LoadProject(chosen->path, chosen->feature_descriptor)) {
    ReportLoadFailure(chosen->path);
    // The scene is placed anew from what is left (a load places it from what it loaded).
    if (view_ != nullptr) view_->ResetSceneView();
  }
}

void CMainFrame::OnSaveProject() { SaveProjectNow(); }

// Returns true only after the project has been written. No model, a cancelled name dialog and a
// failed write all give false, so a caller that is about to discard the project can stop. A
// project without a path is passed on to SaveProjectAsNow, which asks for one.
bool CMainFrame::SaveProjectNow() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return false;
  if (!model->HasProjectPath()) return SaveProjectAsNow();
  // The writer shows its own failure; the title and the trees stay as they are.
  if (!model->SaveProject(model->project_path)) return false;
  TakeProjectAsSaved();
  return true;
}

void CMainFrame::OnSaveProjectAs() { SaveProjectAsNow(); }

// Shares the return rule of SaveProjectNow, which falls back on it. The title, the saved state and
// the trees change only after the write has succeeded, so a cancelled or failed save leaves them
// alone.
bool CMainFrame::SaveProjectAsNow() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return false;
  tirn::FileRequest request;
  request.save = true;
  request.default_extension = "tir";
  request.filter = kSaveProjectFilter;
  request.title = tirn::LoadResString(kIdsSaveProjectTitle);
  request.offer_feature_descriptor = true;
  // The box starts with the choice the model carries, not with a fixed default.
  request.feature_descriptor = model->save_descriptors;
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return false;
  std::printf("%d\n", chosen->feature_descriptor ? 1 : 0);
  // SaveProject takes nothing but the path, so the choice has to be in the model before the call.
  // It stays there for later saves that show no dialog, and also when this write fails.
  model->save_descriptors = chosen->feature_descriptor;
  if (!model->SaveProject(chosen->path)) return false;
  TakeProjectAsSaved();
  // Both trees get the same message, each only if its bar exists.
  if (project_bar_) tirn::SendPrivateMessage(project_bar_->GetTreeWnd(), tirn::kMsgProjectItem, 3, 0);
  if (time_line_bar_) {
    tirn::SendPrivateMessage(time_line_bar_->tree(), tirn::kMsgProjectItem, 3, 0);
  }
  // The title shows the name without its folder: "/work/shot1.tir" gives "shot1.tir".
  setWindowTitle(QFileInfo(QString::fromStdString(chosen->path)).fileName());
  return true;
}

// An export does not count as saving the project: the model is only read and the document's saved
// state is left alone.
void CMainFrame::OnExport() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  tirn::FileRequest request;
  request.save = true;
  request.filter = kExportFilter;
  request.title = "Export Data";
  request.offer_export_options = true;
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return;
  // The writer follows the name's extension; a name typed without one takes the chosen type's.
  const std::string path = WithFilterExtension(chosen->path, chosen->filter_extension);
  // The name with its completed extension is used both for the write and for the message below, so
  // the user reads the path that was really tried.
  if (!model->Export(path, chosen->ExportSelection(), chosen->export_scale)) {
    // The writers only print why; the user of the window gets the same reason in a message.
    const std::string& why = tirn::LastExportFailure();
    // The writer's own reason is preferred; an empty one is replaced by the general conditions for
    // a name that can be written.
    const std::string text =
        "Cannot export to \"" + path + "\": " +
        (why.empty() ? "the name must end in .txt, .ms or .ma and its folder must be writable" : why) +
        ". Nothing was written.";
    tirn::ShowStatusMessage(text);
    ReportFileFailure(text);
  }
}

namespace {

// The feature-track file dialog. Import reads the chosen file, so it offers existing files only.
std::optional<tirn::FileAnswer> ChooseFeatureTrackFile(bool save, const char* title) {
  tirn::FileRequest request;
  request.save = save;
  request.default_extension = "*.txt";
  request.filter = kTrackFileFilter;
  request.title = title;
  // A cancelled dialog gives an empty optional, which both callers take as nothing to do.
  return tirn::PromptService().ChooseFile(request);
}

}  // namespace

void CMainFrame::OnImportFeatureTracks() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  const std::optional<tirn::FileAnswer> chosen =
      ChooseFeatureTrackFile(false, "Import Feature Tracks");
  // A damaged file is reported by the reader; nothing is refreshed afterwards.
  if (chosen) model->ImportFeatureTracks(chosen->path);
}

void CMainFrame::OnExportFeatureTracks() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  const std::optional<tirn::FileAnswer> chosen =
      ChooseFeatureTrackFile(true, "Export Feature Tracks");
  // The writer reports a file it cannot write.
  if (chosen) model->ExportFeatureTracks(chosen->path);
}

// The user points at one picture, but only its folder is used: the model then looks for the
// pictures there. The chosen file name itself is never compared with the expected one.
void CMainFrame::OnRelinkPictures() {
  CameraMotion* model = tirn::GlobalModel();
  // Frame 0 is read just below, so a project without frames has to stop here.
  if (model == nullptr || model->GetFrameCount() == 0) {
    ReportFileFailure(tirn::LoadResString(tirn::kIdsLoadSequenceFirst));
    return;
  }
  const std::string first_name =
      std::filesystem::path(model->GetFrame(0)->image_file_name).filename().string();
  tirn::FileRequest request;
  request.filter = kPictureFilter;
  request.initial_name = first_name;
  request.title = "Relink Pictures: choose " + first_name + " in its new folder";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return;
  // Choosing "/new/b.png" gives "/new"; the file name is dropped.
  const std::string folder = std::filesystem::path(chosen->path).parent_path().string();
  // Read before the relinking, so the failure message can name the folder that stays in use.
  const std::string old_folder = model->PictureFolder();
  if (!model->RelinkPictures(folder)) {
    ReportFileFailure("\"" + first_name + "\" is not in \"" + folder +
                      "\"; the project still reads its pictures from \"" + old_folder + "\".");
    return;
  }
  if (view_ != nullptr) {
    // The view is told first and repainted second, so the repaint comes after it has dealt with
    // the change of folder.
    view_->OnPicturesRelinked();
    view_->update();
  }
  if (project_bar_) UpdateProjectTree(kTreeSequence);
}
