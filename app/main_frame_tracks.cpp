// The main frame's track and camera editing commands: track colours, point re-estimation, the
// deletions and copies of track lists, the manual-track files, the key-frame and camera-path
// repairs and the scene scale.
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/main_frame.h"
#include "app/track_edit_dialogs.h"
#include "base/prompts.h"
#include "bundle/straight_path_adjustment.h"
#include "model/camera_motion.h"
#include "model/camera_solver.h"
#include "model/global_model.h"
#include "model/manual_track_file.h"
#include "model/track_editing.h"
#include "model/track_linker.h"
#include "platform/frame_window.h"
#include "platform/resource_ids.h"
#include "platform/win_app.h"
#include "pose/track_reestimation.h"
#include "solve/position_constant_solve.h"
#include "views/tirn_view.h"

namespace {

// A selection of an automatic track names it by its place in the list, which these commands
// change: the selection and the marked tracks are dropped.
void ForgetAutoTrackSelection() {
  // One word holds either kind of selection, so the flag is tested first: a selected manual track
  // is still valid after the automatic list changed and stays selected.
  if ((SelectedTrackWord() & kSelectedAutoTrack) != 0) SelectedTrackWord() = 0;
  // The marked tracks are dropped whatever kind the selection is.
  SelectedTrackList().clear();
}

// The counterpart for the manual list. It clears only the selection word and leaves the marked
// tracks, which go with the automatic list.
void ForgetManualTrackSelection() {
  if ((SelectedTrackWord() & kSelectedManualTrack) != 0) SelectedTrackWord() = 0;
}

void ShowTrackCommandMessage(const std::string& text) {
  tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
}

// Shared by the manual-track commands: the flag decides between choosing a file to read and naming
// one to write. The result is empty when the user cancels.
std::optional<tirn::FileAnswer> AskTrackFile(bool save, const char* filter) {
  tirn::FileRequest request;
  request.save = save;
  request.default_extension = "txt";
  request.filter = filter;
  return tirn::PromptService().ChooseFile(request);
}

}  // namespace

void CMainFrame::MapTrackCommands() {
  OnCommand(tirn::kIdEstimateTrackColor, [this] { OnEstimateTrackColor(); });
  OnCommand(tirn::kIdClearTrackColor, [this] { OnClearTrackColor(); });
  // Each Edit command is offered when it has something to work on.
  OnUpdateCommandUi(tirn::kIdEstimateTrackColor, [](tirn::CommandUi& ui) {
    const CameraMotion* model = tirn::GlobalModel();
    // The linker may be absent, so it is tested before its track list is read; the order of the
    // three conditions matters.
    ui.Enable(model != nullptr && model->linker && !model->linker->all_tracks.empty());
  });
  OnUpdateCommandUi(tirn::kIdClearTrackColor, [](tirn::CommandUi& ui) {
    const CameraMotion* model = tirn::GlobalModel();
    ui.Enable(model != nullptr && !model->track_colors.empty());
  });
  OnUpdateCommandUi(tirn::kIdReEstimate3DPoints, [](tirn::CommandUi& ui) {
    const CameraMotion* model = tirn::GlobalModel();
    ui.Enable(model != nullptr && model->linker && !model->linker->all_tracks.empty());
  });
}

// For commands that change a track list. Those that delete or thin out tracks first drop the
// selection, so that neither the trees nor the view look up a track by a place that no longer
// fits.
void CMainFrame::RefreshTrackLists() {
  UpdateProjectTree(kTreeAutoTracks | kTreeTrackRefresh);
  if (view_) view_->update();
}

void CMainFrame::OnEstimateTrackColor() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  // An empty colour list after this call is taken to mean that there were no tracks to colour, and
  // the status text below is chosen by it.
  model->EstimateTrackColors();
  if (view_) view_->update();
  tirn::ShowStatusMessage(
      model->track_colors.empty()
          ? std::string("No track colours estimated: the project has no automatic tracks.")
          : "Estimated the colours of " + std::to_string(model->track_colors.size()) +
                " tracks from " + std::to_string(model->GetFrameCount()) + " frames.");
}

void CMainFrame::OnClearTrackColor() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  // An empty list is also what greys out the Clear command, through its update handler above.
  model->track_colors.clear();
  if (view_) view_->update();
}

void CMainFrame::OnReEstimate3DPoints() {
  CEstimate3DPointsDialog dialog(this);
  if (dialog.DoModal() != tirn::kIdOk) return;
  std::printf("MinTrackLength:%d, repErrThreshold:%f\n", dialog.min_track_length,
              dialog.error_threshold_px);
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  // Tracks seen in fewer frames than the minimum are left out. Those that already have a point are
  // estimated again only when the dialog's box is ticked.
  const int32_t estimated = tirn::EstimateTrackPoints(
      *model, dialog.min_track_length, dialog.error_threshold_px, dialog.always_re_estimate != 0);
  // The view draws the new points now, not at its next resize.
  RefreshModelViews();
  if (estimated > 0) {
    tirn::ShowStatusMessage("Estimated the 3D points of " + std::to_string(estimated) +
                            " tracks (seen in at least " + std::to_string(dialog.min_track_length) +
                            " frames).");
  } else {
    // The ending follows the box: with a minimum of 5 and the box off it reads "at least 5 frames
    // without a point already.", since tracks with a point were then passed over.
    tirn::ShowStatusMessage(
        "No 3D points estimated: no track is seen in at least " +
        std::to_string(dialog.min_track_length) + " frames" +
        (dialog.always_re_estimate != 0 ? "." : " without a point already."));
  }
}

void CMainFrame::OnDeleteAutoTracks() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  // The order is delete, forget, refresh: the refresh must not meet a selection that names a
  // deleted track.
  tirn::DeleteAutoTracks(*model);
  ForgetAutoTrackSelection();
  RefreshTrackLists();
}

void CMainFrame::OnDeleteManualTracks() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  // Same order as for the automatic tracks, with the selection of the manual list.
  tirn::DeleteManualTracks(*model);
  ForgetManualTrackSelection();
  RefreshTrackLists();
}

void CMainFrame::OnAutoTracksToManual() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  tirn::AutoTracksToManual(*model);
  RefreshTrackLists();
}

// Borrows the dialog of the point estimation, but only the minimum track length is used; its error
// threshold and its box have no effect here.
void CMainFrame::OnReduceTracks() {
  CEstimate3DPointsDialog dialog(this);
  if (dialog.DoModal() != tirn::kIdOk) return;
  std::printf("MinTrackLength:%d\n", dialog.min_track_length);
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  tirn::ReduceTracks(*model, dialog.min_track_length);
  // Places in the list shift when short tracks go, so an old index could name a different track.
  ForgetAutoTrackSelection();
  RefreshTrackLists();
}

void CMainFrame::OnInterpolateTracks() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  model->InterpolateTracks();
  // The play range is taken from the model again after the interpolation, which also sends the
  // player back to frame 0.
  SyncPlayRange();
  UpdateProjectTree(kTreeSequence);
}

void CMainFrame::OnLoadManualTracks() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  const std::optional<tirn::FileAnswer> chosen =
      AskTrackFile(false, "Manual Track Files (*.txt)|*.txt|All Files (*.*)|*.*||");
  if (!chosen) return;
  std::string problem;
  // Loading adds to the tracks already there, so the old size is kept to report only the new ones:
  // 10 before and 14 after gives 4.
  const size_t before = model->manual_tracks.size();
  if (!tirn::LoadManualTracks(*model, chosen->path, problem)) {
    // The same text goes to the status line and to a message box; the reader's reason must come
    // without a closing period.
    const std::string text =
        "Failed to load the manual tracks \"" + chosen->path + "\": " + problem + ".";
    tirn::ShowStatusMessage(text);
    ShowTrackCommandMessage(text);
    return;
  }
  // The new tracks are listed in the explorer and the time line at once.
  RefreshTrackLists();
  const size_t loaded = model->manual_tracks.size() - before;
  tirn::ShowStatusMessage("Loaded " + std::to_string(loaded) +
                          (loaded == 1 ? " manual track" : " manual tracks") + " from \"" +
                          chosen->path + "\".");
}

void CMainFrame::OnOutputManualTracks() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  // The name is written to, so the dialog also takes a new one.
  const std::optional<tirn::FileAnswer> chosen =
      AskTrackFile(true, "Track Files (*.txt)|*.txt|All Files (*.*)|*.*||");
  if (!chosen) return;
  std::string problem;
  if (!tirn::WriteManualTracks(*model, chosen->path, problem)) {
    // The reason may be empty here, and the sentence then ends after the quoted name.
    const std::string text = "Failed to write the manual tracks \"" + chosen->path + "\"" +
                             (problem.empty() ? "." : ": " + problem + ".");
    tirn::ShowStatusMessage(text);
    ShowTrackCommandMessage(text);
    return;
  }
  const size_t written = model->manual_tracks.size();
  tirn::ShowStatusMessage("Wrote " + std::to_string(written) +
                          (written == 1 ? " manual track" : " manual tracks") + " to \"" +
                          chosen->path + "\".");
}

void CMainFrame::OnRepairEstimate() {
  CRepairEstimateDialog dialog(this);
  if (dialog.DoModal() != tirn::kIdOk) return;
  CameraMotion* model = tirn::GlobalModel();
  if (model != nullptr && model->linked_key_frames.empty()) model->SelectKeyFrames();
}

void CMainFrame::OnStraightenCameraTrajectory() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  CameraTrajectoryStraightDialog dialog(this);
  // Frames count from 0, so 100 frames preset the end to 99.
  dialog.end_frame = model->GetFrameCount() - 1;
  if (dialog.DoModal() != tirn::kIdOk) return;
  // The end is worked out again after the dialog, and the check below uses it rather than the
  // preset. The start must be at least 0 and before the end, and the end not past the last frame;
  // a sequence of a single frame has no such pair and always gets the message.
  const int last = model->GetFrameCount() - 1;
  if (dialog.start_frame < 0 || dialog.start_frame >= dialog.end_frame || dialog.end_frame > last) {
    ShowTrackCommandMessage("The camera path can be straightened only from a start frame to a "
                            "later end frame within 0 to " + std::to_string(last) + ".");
    return;
  }
  // The straightening is given the key-frame list, so one is selected first if the project has
  // none; an existing selection is kept.
  if (model->linked_key_frames.empty()) model->SelectKeyFrames();
  StraightenCameraPath(model, model->linked_key_frames, dialog.start_frame, dialog.end_frame,
                       dialog.weight, dialog.iterations);
  // Through the model's solver, which marks the frames the new poses leave unposed.
  if (model->camera_tracker) model->camera_tracker->SolveFramePosesFocalKnown();
  // Repainted last, after both the straightening and the solver have changed the poses.
  if (view_) view_->update();
}

void CMainFrame::OnConstantPositionTracking() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  TrackPositionConstantCamera(model);
  if (view_) view_->update();
}

void CMainFrame::OnScaleTranslate() {
  CScaleDialog dialog(this);
  if (dialog.DoModal() != tirn::kIdOk) return;
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  // A zero or non-finite factor would destroy the scene beyond undoing.
  if (!std::isfinite(dialog.scale_factor) || dialog.scale_factor == 0.0) {
    ShowTrackCommandMessage("The scale factor must be a finite number other than 0.");
    return;
  }
  // Only 0, infinities and NaN were refused above; a negative factor is passed on to the model.
  model->ScaleScene(dialog.scale_factor);
  if (view_) view_->update();
}

void CMainFrame::OnKeyFramesEveryTenth() {
  CameraMotion* model = tirn::GlobalModel();
  if (model != nullptr) tirn::SetKeyFramesEveryTenth(*model);
}

// Treated as a change of the automatic tracks, whatever its name suggests: the model is handed
// over for writing, the selection is dropped and the lists are refreshed.
void CMainFrame::OnTriangulationReport() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  tirn::TriangulationReport(*model);
  ForgetAutoTrackSelection();
  RefreshTrackLists();
}
