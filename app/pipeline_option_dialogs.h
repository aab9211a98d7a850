// The process dialog's option dialogs: CFeatureTrackingDialog (tracker, its settings, the tracking
// range and the minimum track length) and CTrackCameraDialog (camera-solve and adjustment
// options).
#pragma once

#include "platform/dialog.h"

class CButtonEx;
class CEditEx;
class CSiftPreview;
class QLineEdit;
class QSlider;

class CFeatureTrackingDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 191;
  static constexpr int kIdStart = 1069;
  static constexpr int kIdEnd = 1070;
  static constexpr int kIdMinTrackLength = 1101;
  static constexpr int kIdMaxFeatureCount = 1075;
  static constexpr int kIdQuality = 1285;
  static constexpr int kIdQualitySlider = 1284;
  static constexpr int kIdMinDistance = 1074;
  static constexpr int kIdPresmoothSigma = 1365;
  static constexpr int kIdStartOctaveSigma = 1366;
  static constexpr int kIdEnableFilter = 1289;
  static constexpr int kIdUseGpu = 1103;
  static constexpr int kIdSift = 1290;
  static constexpr int kIdKlt = 1291;
  static constexpr int kIdHybrid = 1292;
  static constexpr int kIdMaskNone = 1293;
  static constexpr int kIdMaskInside = 1294;
  static constexpr int kIdMaskOutside = 1295;
  static constexpr int kIdAllFrames = 1050;
  static constexpr int kIdSelectedFrames = 1051;
  static constexpr int kIdPreviewPane = 1367;
  static constexpr int kIdPreview = 1059;

  // Takes its values from the tracking manager and pushes the manager's settings into its
  // trackers once.
  explicit CFeatureTrackingDialog(QWidget* parent = nullptr);

  void OnAllFrames();
  void OnSelectedFrames();
  void OnEnableFilter();
  void OnSliderMoved();
  void OnUseGpu();
  void OnPreview();
  // Whether "All Frames" is ticked.
  bool AllFramesChosen() const;

  int start_frame = -1;
  int end_frame = -1;
  int min_track_length = 20;
  int max_feature_count = 0;
  int quality = 0;
  int min_feature_distance = 0;
  float presmooth_sigma = 0.0f;
  float start_octave_sigma = 0.0f;
  int filter_enabled = 0;
  int use_gpu = 0;
  int algorithm = 0;  // 0 SIFT, 1 KLT, 2 hybrid
  int mask = 0;       // 0 none, 1 inside, 2 outside

  CSiftPreview* preview() const { return preview_; }
  QSlider* slider() const { return slider_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  // Detects and marks frame 0's features with the dialog's settings, leaving the manager's own
  // settings as they were.
  void DrawPreview();

  CEditEx* start_;
  CEditEx* end_;
  CEditEx* min_track_length_;
  CEditEx* max_feature_count_;
  CEditEx* quality_;
  CEditEx* min_distance_;
  CEditEx* presmooth_;
  CEditEx* start_octave_;
  QSlider* slider_;
  CButtonEx* enable_filter_;
  CButtonEx* use_gpu_;
  CButtonEx* algorithms_[3];
  CButtonEx* masks_[3];
  CButtonEx* all_frames_;
  CButtonEx* selected_frames_;
  CSiftPreview* preview_;
};

class CTrackCameraDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 343;
  static constexpr int kIdOptimizeInitialFrames = 1103;
  static constexpr int kIdSmoothness = 1104;
  static constexpr int kIdManualTrack = 1105;
  static constexpr int kIdFullBundleAdjust = 1106;
  static constexpr int kIdSmoothnessWeight = 1349;
  static constexpr int kIdManualTrackWeight = 1350;
  static constexpr int kIdIterations = 1352;
  static constexpr int kIdFullAdjustCount = 1353;
  static constexpr int kIdOutlierThreshold = 1354;
  static constexpr int kIdHighRmseThreshold = 1355;

  // Takes its values from the global model and the adjustment's high-RMSE setting.
  explicit CTrackCameraDialog(QWidget* parent = nullptr);

  int optimize_initial_frames = 0;
  int smoothness_constraint = 0;
  double smoothness_weight = 0.0;
  double manual_track_weight = 0.0;
  int full_adjust_iterations = 0;
  int full_bundle_adjust = 0;
  int full_adjust_count = 10;  // shown beside "Full Bundle Adjust", read by nothing
  double outlier_threshold = 6.0;
  double high_rmse_threshold = 0.0;

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  CButtonEx* optimize_initial_;
  CButtonEx* smoothness_;
  CButtonEx* manual_track_;
  CButtonEx* full_adjust_;
  QLineEdit* smoothness_weight_;
  QLineEdit* manual_weight_;
  QLineEdit* iterations_;
  QLineEdit* full_adjust_count_;
  QLineEdit* outlier_;
  QLineEdit* high_rmse_;
};
