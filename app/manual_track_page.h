// The inspector's "Manual Track" page: where the chosen manual track stands in the current frame,
// and its editing buttons (tracking over frames, erasing a range, refinement, deletion and its 3D
// point).
#pragma once

#include <string>

#include "app/inspector_sheet.h"

class CButtonEx;
class CEditEx;
class ManualMatchSet;
class MatchSet;

class CManualTrackPage : public tirn::InspectorPage {
 public:
  static constexpr int kIdd = 342;
  static constexpr int kIdLabel = 1305;
  static constexpr int kIdHidden = 1306;
  static constexpr int kIdFrame = 1307;
  static constexpr int kIdRange = 1308;
  static constexpr int kIdTracking = 1059;
  static constexpr int kIdMultiTracking = 1060;
  static constexpr int kIdFrameCount = 1332;
  static constexpr int kIdSearchRadius = 1339;
  static constexpr int kIdWindowRadius = 1338;
  static constexpr int kIdErase = 1089;
  static constexpr int kIdEraseFirst = 1334;
  static constexpr int kIdEraseLast = 1335;
  static constexpr int kIdAdjust = 1091;
  static constexpr int kIdRefineRange = 1348;
  static constexpr int kIdRefineIterations = 1350;
  static constexpr int kIdRefineSmooth = 1349;
  static constexpr int kIdDeleteTrack = 1090;
  static constexpr int kIdSet3D = 1358;
  static constexpr int kIdEstimate3D = 1359;
  static constexpr int kIdPointX = 1355;
  static constexpr int kIdPointY = 1356;
  static constexpr int kIdPointZ = 1357;
  static constexpr int kId2DX = 1309;
  static constexpr int kId2DY = 1310;
  static constexpr int kId3DX = 1311;
  static constexpr int kId3DY = 1312;
  static constexpr int kId3DZ = 1313;
  static constexpr int kIdErrorLevel = 1314;
  static constexpr int kIdResidual = 1315;
  static constexpr int kIdAverageResidual = 1316;

  explicit CManualTrackPage(QWidget* parent = nullptr);

  bool OnSetActive() override;
  // Reloads the boxes from the chosen track at the current frame (moved onto the track's range).
  void Refresh() override;

  // The buttons.
  void OnTracking();
  void OnMultiTracking();
  void OnErase();
  void OnAdjust();
  void OnDeleteTrack();
  void OnSet3D();
  void OnEstimate3D();
  // Copies the track's position in the current frame over the frames up to the target; no
  // button calls it.
  void OnPropagate();

  // The frame the number in the frame-count box (0 when it holds none) leads to from the current
  // frame, within the sequence (0 without frames).
  int TrackingTarget() const;

  CEditEx* box(int id) const;
  CButtonEx* button(int id) const;

  int search_radius = 10;
  int window_radius = 5;
  double refine_range = 8.0;
  double refine_smooth = 0.5;
  unsigned refine_iterations = 5;
  double point_x = 0.0;
  double point_y = 0.0;
  double point_z = 0.0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  // The manual track the view's selection names; null when it names none or one that is gone.
  // Call it with the model gate tried.
  static ManualMatchSet* SelectedManualTrack();
  // The index part of the selection word.
  static int SelectedIndex();
  void ClearResultBoxes();
  // The X, Y and Z boxes of Set 3D take the point of a track the page has not shown before, so
  // that Set 3D never gives one track the point typed or shown for another.
  void ShowPointOfNewTrack(const MatchSet& track);
  // After an edit: the page, the time line and the view redrawn, and what the edit did (or why
  // it did nothing) in the status bar.
  void ShowEditOutcome(const std::string& text);

  // The track whose point the X, Y and Z boxes were last given, and its place in the list.
  const MatchSet* point_boxes_track_ = nullptr;
  int point_boxes_index_ = -1;
};
