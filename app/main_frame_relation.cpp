// The main frame's relation-map, Match&Merge and video-set commands: the pictures of how the
// frames relate through the tracks, the merging of tracks that follow one scene point, and the
// tracks and frame that several videos of one scene share.
#include "advanced/gui/relation_map_commands.h"
#include "advanced/gui/video_set_commands.h"
#include "app/main_frame.h"
#include "model/camera_motion.h"
#include "model/global_model.h"

void CMainFrame::OnSequentialMatchingMap() {
  tirn::RunRelationMapCommand(tirn::kIdSequentialMatchingMap);
}

void CMainFrame::OnFullMatchingMap() { tirn::RunRelationMapCommand(tirn::kIdFullMatchingMap); }

void CMainFrame::OnSubSeqMatchingMap() {
  tirn::RunRelationMapCommand(tirn::kIdSubSeqMatchingMap);
}

void CMainFrame::OnMatchAndMerge() {
  if (!tirn::RunMatchAndMergeCommand()) return;
  // The track list changed: the explorers list the automatic tracks again, and the colours,
  // picked from the pictures per track, are taken again when next asked for.
  UpdateProjectTree(kTreeAutoTracks);
  if (CameraMotion* model = tirn::GlobalModel()) model->track_colors.clear();
}

void CMainFrame::OnVideosMatching() { tirn::RunVideosMatchingCommand(); }

void CMainFrame::OnVideosBundleAdjustment() { tirn::RunVideosBundleAdjustmentCommand(); }
