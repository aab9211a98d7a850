// The developer command table, the "Developer" menu built from it, and the main frame's map of
// its handlers.
#include "app/developer_commands.h"

#include "advanced/gui/video_set_commands.h"
#include "app/main_frame.h"
#include "platform/resource_ids.h"

// Adding a developer command: give its row (id, menu text, &CMainFrame::OnSomething) in the group
// where the user looks for it, declare the handler in main_frame.h and define it in the file of
// its feature. A row whose handler is still null shows disabled; filling in the handler is all it
// takes to enable it. Ids are the program's command ids; the texts are what the menu shows.
// Items that no window handles at all (Undo, Redo, the split views, masks, the reference view and
// the tool ids 2200-2204) are left out, so every item here runs something once it is built.
const std::vector<DeveloperGroup>& DeveloperCommandTable() {
  static const std::vector<DeveloperGroup> table = {
      {"",
       {
           {tirn::kIdBatchTracking, "Batch Tracking", &CMainFrame::OnBatchTracking},
       }},
      {"Tracking",
       {
           {tirn::kIdConstantPositionTracking, "Constant Position Tracking",
            &CMainFrame::OnConstantPositionTracking},
           {tirn::kIdStraightenCameraTrajectory, "Straighten Camera Trajectory",
            &CMainFrame::OnStraightenCameraTrajectory},
           {tirn::kIdRepairEstimate, "Repair Estimate", &CMainFrame::OnRepairEstimate},
           {33017, "Solve Planar Transform", nullptr},
           {0, "", nullptr},
           {tirn::kIdKeyFramesEveryTenth, "Key Frames Every Tenth",
            &CMainFrame::OnKeyFramesEveryTenth},
           {tirn::kIdTriangulationReport, "Triangulation Report",
            &CMainFrame::OnTriangulationReport},
           {tirn::kIdScaleTranslate, "Scale Translate", &CMainFrame::OnScaleTranslate},
       }},
      {"Tracks",
       {
           {tirn::kIdReEstimate3DPoints, "ReEstimate 3D Points", &CMainFrame::OnReEstimate3DPoints},
           {tirn::kIdReduceTracks, "Reduce Tracks", &CMainFrame::OnReduceTracks},
           {tirn::kIdInterpolateTracks, "Interpolate Tracks", &CMainFrame::OnInterpolateTracks},
           {0, "", nullptr},
           {tirn::kIdDeleteAutoTracks, "Delete Auto Tracks", &CMainFrame::OnDeleteAutoTracks},
           {tirn::kIdDeleteManualTracks, "Delete Manual Tracks",
            &CMainFrame::OnDeleteManualTracks},
           {tirn::kIdAutoTracksToManual, "Auto Tracks To Manual",
            &CMainFrame::OnAutoTracksToManual},
           {0, "", nullptr},
           {tirn::kIdLoadManualTracks, "Load Manual Tracks", &CMainFrame::OnLoadManualTracks},
           {tirn::kIdOutputManualTracks, "Output Manual Tracks",
            &CMainFrame::OnOutputManualTracks},
       }},
      {"Output",
       {
           {tirn::kIdOutputVideo, "Output Video", &CMainFrame::OnOutputVideo},
           {tirn::kIdOutputSequence, "Output Sequence", &CMainFrame::OnOutputSequence},
           {tirn::kIdCaptureImage, "Capture Image", &CMainFrame::OnCaptureImage},
           {0, "", nullptr},
           {tirn::kIdOutputFocalLength, "Output Focal Length", &CMainFrame::OnOutputFocalLength},
           {tirn::kIdOutputCamera, "Output Camera", &CMainFrame::OnOutputCamera},
           {tirn::kIdLoadGroundTruth, "Load Ground Truth", &CMainFrame::OnLoadGroundTruth},
           {tirn::kIdStatisticResult, "Statistic Result", &CMainFrame::OnStatisticResult},
           {0, "", nullptr},
           {tirn::kIdOutputTrackLifetime, "Output Track Lifetime",
            &CMainFrame::OnOutputTrackLifetime},
           {tirn::kIdOutputTrackLifetimeHistogram, "Output Track Lifetime Histogram",
            &CMainFrame::OnOutputTrackLifetimeHistogram},
           {tirn::kIdOutput3DPoints, "Output 3D points", &CMainFrame::OnOutput3DPoints},
           {tirn::kIdOutputPhotoTourismProject, "Output Photo Tourism Prj",
            &CMainFrame::OnOutputPhotoTourismProject},
           {33011, "Output Articulated Points", &CMainFrame::OnOutputArticulatedPoints},
       }},
      {"Relation",
       {
           {32980, "Sequential Matching Map", &CMainFrame::OnSequentialMatchingMap},
           {32981, "Full Matching Map", &CMainFrame::OnFullMatchingMap},
           {32982, "SubSeq Matching Map", &CMainFrame::OnSubSeqMatchingMap},
           {32983, "Match&&Merge", &CMainFrame::OnMatchAndMerge},
           {0, "", nullptr},
           {tirn::kIdWarpInitialImage, "Warp Initial Image", &CMainFrame::OnWarpInitialImage},
       }},
      {"Videos",
       {
           {tirn::kIdVideosMatching, "Matching", &CMainFrame::OnVideosMatching},
           {tirn::kIdVideosBundleAdjustment, "Bundle Adjustment",
            &CMainFrame::OnVideosBundleAdjustment},
       }},
      {"Scene Coordinate",
       {
           {tirn::kIdAddSceneCoordPoint, "Add Selected Track Point", &CMainFrame::OnAddSceneCoordPoint},
           {tirn::kIdClearSceneCoordPoints, "Clear Points", &CMainFrame::OnClearSceneCoordPoints},
           {0, "", nullptr},
           {32990, "Fit Coordinate System", &CMainFrame::OnFitCoordinateSystem},
           {32994, "Fit X-Axis", &CMainFrame::OnFitXAxis},
           {32995, "Fit Z-Axis", &CMainFrame::OnFitZAxis},
           {33001, "Fit XZ-Plane", &CMainFrame::OnFitXZPlane},
           {32996, "Set Origin", &CMainFrame::OnSetOrigin},
           {32997, "Reverse X-Axis", &CMainFrame::OnReverseXAxis},
           {32998, "Reverse Z-Axis", &CMainFrame::OnReverseZAxis},
           {32999, "Update Coordinate System", &CMainFrame::OnUpdateCoordinateSystem},
       }},
      {"View",
       {
           {tirn::kIdSetViewSize, "Set View Size", &CMainFrame::OnSetViewSize},
           {tirn::kIdKeyCameraAnimation, "Key-Camera Animation", &CMainFrame::OnKeyCameraAnimation},
           // The view's own display switch; no frame handler.
           {tirn::kIdShowReprojectionErrors, "&Re-projection Errors", nullptr},
       }},
  };
  return table;
}

namespace tirn {

namespace {

std::vector<MenuItem> MenuItemsOf(const std::vector<DeveloperCommand>& commands) {
  std::vector<MenuItem> items;
  for (const DeveloperCommand& command : commands) {
    items.push_back(command.id == 0 ? MenuItem::Separator()
                                    : MenuItem::Command(command.id, command.text));
  }
  return items;
}

}  // namespace

MenuResource DeveloperMenu() {
  std::vector<MenuItem> items;
  for (const DeveloperGroup& group : DeveloperCommandTable()) {
    std::vector<MenuItem> commands = MenuItemsOf(group.commands);
    if (*group.title == '\0') {
      items.insert(items.end(), commands.begin(), commands.end());
      items.push_back(MenuItem::Separator());
    } else {
      items.push_back(MenuItem::Popup(group.title, std::move(commands)));
    }
  }
  return {kMenuDeveloper, {MenuItem::Popup("&Developer", std::move(items))}};
}

}  // namespace tirn

void CMainFrame::MapDeveloperCommands() {
  for (const DeveloperGroup& group : DeveloperCommandTable()) {
    for (const DeveloperCommand& command : group.commands) {
      if (command.id == 0 || command.handler == nullptr) continue;
      OnCommand(command.id, [this, handler = command.handler] { (this->*handler)(); });
    }
  }
}
