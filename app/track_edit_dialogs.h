// The small dialogs of the track and camera editing commands: CEstimate3DPointsDialog,
// CRepairEstimateDialog, CameraTrajectoryStraightDialog and CScaleDialog.
#pragma once

#include "platform/dialog.h"

class CButtonEx;
class QLineEdit;

// Minimum track length, reprojection error threshold and the "Always Re-Estimate" switch of the
// point re-estimation (Reduce Tracks uses only the length).
class CEstimate3DPointsDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 347;
  static constexpr int kIdMinTrackLength = 1352;
  static constexpr int kIdErrorThreshold = 1353;
  static constexpr int kIdAlwaysReEstimate = 1103;

  explicit CEstimate3DPointsDialog(QWidget* parent = nullptr);

  int min_track_length = 3;
  double error_threshold_px = 2.0;
  int always_re_estimate = 0;

  QLineEdit* min_length_box() const { return min_length_; }
  QLineEdit* threshold_box() const { return threshold_; }
  CButtonEx* always_box() const { return always_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  QLineEdit* min_length_;
  QLineEdit* threshold_;
  CButtonEx* always_;
};

// One number that the repair does not use; OK picks key frames when there are none.
class CRepairEstimateDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 349;
  static constexpr int kIdValue = 1361;

  explicit CRepairEstimateDialog(QWidget* parent = nullptr);

  int value = 0;

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  QLineEdit* value_;
};

// The frame range, weight and iterations of the straight-line camera path adjustment.
class CameraTrajectoryStraightDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 354;
  static constexpr int kIdStart = 1373;
  static constexpr int kIdEnd = 1374;
  static constexpr int kIdWeight = 1375;
  static constexpr int kIdIterations = 1376;

  explicit CameraTrajectoryStraightDialog(QWidget* parent = nullptr);

  int start_frame = 0;
  int end_frame = 0;
  double weight = 1.0;
  int iterations = 10;

  QLineEdit* box(int id) const;

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  QLineEdit* start_;
  QLineEdit* end_;
  QLineEdit* weight_;
  QLineEdit* iterations_;
};

// The factor by which the scene's translations and points are scaled.
class CScaleDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 132;
  static constexpr int kIdScaleFactor = 1056;

  explicit CScaleDialog(QWidget* parent = nullptr);

  double scale_factor = 1.0;

  QLineEdit* factor_box() const { return factor_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  QLineEdit* factor_;
};
