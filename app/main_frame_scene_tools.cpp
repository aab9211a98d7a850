// The developer commands of the scene's own frame, the segment solve of two manual tracks and the
// key-camera animation.
#include <cstdio>
#include <optional>
#include <string>

#include "advanced/articulated_point_files.h"
#include "app/animation_dialog.h"
#include "app/main_frame.h"
#include "base/prompts.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/scene_coord_manager.h"
#include "model/track_linker.h"
#include "platform/win_app.h"
#include "views/tirn_view.h"

namespace {

void ShowSceneToolMessage(const std::string& text) {
  tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
}

// The 3D point of the track the view or the explorer selected, if it has one.
std::optional<tirn::Vec3> SelectedTrackPoint(std::string* why) {
  const CameraMotion* model = tirn::GlobalModel();
  const uint32_t word = SelectedTrackWord();
  // The low 28 bits of the word are the place in a track list, and the flag bits tell which list.
  // The mask leaves no sign bit, so the index cannot be negative and only its upper end is tested
  // below.
  const int32_t index = static_cast<int32_t>(word & 0x0FFFFFFF);
  const MatchSet* track = nullptr;
  if (model && (word & kSelectedAutoTrack) && model->linker &&
      index < static_cast<int32_t>(model->linker->all_tracks.size())) {
    track = model->linker->all_tracks[static_cast<size_t>(index)];
  } else if (model && (word & kSelectedManualTrack) &&
             index < static_cast<int32_t>(model->manual_tracks.size())) {
    track = model->manual_tracks[static_cast<size_t>(index)];
  }
  // Reached with no model, no selection, or an index past the end of its list, as can happen when
  // the list has shrunk since the selection. All of them get the same advice.
  if (track == nullptr) {
    *why = "Select a track first (double-click its feature in the 2D view or pick it in the project tree).";
    return std::nullopt;
  }
  if (!track->HasPoint()) {
    *why = "The selected track has no 3D point.";
    return std::nullopt;
  }
  // The coordinates are copied, so a point collected from here does not follow the track when it
  // is estimated again.
  return tirn::Vec3(track->X, track->Y, track->Z);
}

}  // namespace

// The solve comes before the file dialog, so a project that cannot be solved is reported without
// first asking for a name. The two point lists it leaves in the input are what gets written.
void CMainFrame::OnOutputArticulatedPoints() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  tirn::ArticulatedPointInput input;
  std::string error;
  if (!tirn::SolveArticulatedPointsOfProject(*model, &input, &error)) {
    ShowSceneToolMessage(error);
    return;
  }
  tirn::FileRequest request;
  request.save = true;
  request.default_extension = "txt";
  request.filter = "Text Files(*.txt)|*.txt|All Files(*.*)|*.*||";
  request.title = "Output Points";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return;
  // The text is emptied because the test after the write goes by the text alone; anything left
  // from the solve would be shown as a write failure.
  error.clear();
  tirn::WriteArticulatedPointFiles(chosen->path, input.points_a, input.points_b, &error);
  if (!error.empty()) ShowSceneToolMessage(error);
}

void CMainFrame::OnAddSceneCoordPoint() {
  std::string why;
  const std::optional<tirn::Vec3> point = SelectedTrackPoint(&why);
  if (!point) {
    ShowSceneToolMessage(why);
    return;
  }
  // A reference to the manager's own list, so the point lands in the state that the fitting
  // commands share. Points are not compared: picking one track twice adds its point twice.
  std::vector<tirn::Vec3>& points = tirn::SceneCoordManager().selected_points;
  points.push_back(*point);
  std::printf("scene coordinate points: %zu\n", points.size());
}

void CMainFrame::OnClearSceneCoordPoints() { tirn::SceneCoordManager().selected_points.clear(); }

// These commands pass no model and redraw nothing. The model is handed to the manager only in
// OnUpdateCoordinateSystem, which also refreshes the view.
void CMainFrame::OnFitCoordinateSystem() { tirn::SceneCoordManager().FitCoordinateSystem(); }
void CMainFrame::OnFitXAxis() { tirn::SceneCoordManager().FitXAxis(); }
void CMainFrame::OnFitZAxis() { tirn::SceneCoordManager().FitZAxis(); }
void CMainFrame::OnFitXZPlane() { tirn::SceneCoordManager().FitXZPlane(); }
void CMainFrame::OnSetOrigin() { tirn::SceneCoordManager().SetOrigin(); }
void CMainFrame::OnReverseXAxis() { tirn::SceneCoordManager().ReverseXAxis(); }
void CMainFrame::OnReverseZAxis() { tirn::SceneCoordManager().ReverseZAxis(); }

void CMainFrame::OnUpdateCoordinateSystem() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  SysManger::CSceneCoordManager& manager = tirn::SceneCoordManager();
  manager.UpdateCoordinateSystem(*model);
  // The chosen points were in the old coordinates.
  manager.selected_points.clear();
  // The view is set up anew for the changed coordinates before it is repainted.
  if (view_) {
    view_->ResetSceneView();
    view_->update();
  }
}

void CMainFrame::OnKeyCameraAnimation() {
  // Made at the first call and kept, so later calls bring back the same dialog with its state.
  // show() does not block, and raise() brings a dialog that is already open to the front.
  if (!animation_dialog_) animation_dialog_ = new CAnimationDialog(view_, this);
  animation_dialog_->show();
  animation_dialog_->raise();
}
