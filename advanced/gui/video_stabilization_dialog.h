// "Video Stabilization": the motion model, view warping, smoothness weights, range and first
// output file of a stabilisation, with its three steps as buttons and as one run.
#pragma once

#include <string>

#include "advanced/stabilisation_steps.h"
#include "platform/dialog.h"

class QAbstractButton;
class QLineEdit;
class QPushButton;

class CVideoStabilizationDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 344;
  static constexpr int kIdCameraModel = 1341;
  static constexpr int kIdHomographyModel = 1091;
  static constexpr int kIdAffineModel = 1092;
  static constexpr int kIdGaussianFiltering = 1342;
  static constexpr int kIdLinearOptimization = 1094;
  static constexpr int kIdConstantDepth = 1334;
  static constexpr int kIdPlanarImpostor = 1335;
  static constexpr int kIdOutputFile = 1347;
  static constexpr int kIdRotationWeight = 1343;
  static constexpr int kIdZoomWeight = 1344;
  static constexpr int kIdTranslationWeight = 1345;
  static constexpr int kIdRange = 1346;
  static constexpr int kIdMotionFiltering = 1059;
  static constexpr int kIdMotionCompensation = 1060;
  static constexpr int kIdViewWarpingOutput = 1381;
  static constexpr int kIdRunSteps = 1380;
  static constexpr int kIdFile = 1089;
  static constexpr int kIdEvaluateSmoothness = 1354;

  explicit CVideoStabilizationDialog(QWidget* parent = nullptr);

  // Step 1: the 3D smoothing of the solved path, or the 2D motion estimation.
  void OnMotionFiltering();
  // Step 2, with the values of the last exchange: the frames' warps into their reference cameras,
  // or the 2D smoothing with the range.
  void OnMotionCompensation();
  // Step 3: writes the stabilised pictures; a frame that could not be written is reported.
  void OnViewWarpingOutput();
  // Steps 1 to 3 after checking the output file and the project.
  void OnRunSteps();
  void OnOutputFile();
  void OnEvaluateSmoothness();

  // The values as the steps read them.
  tirn::StabilisationSettings Settings() const;

  int motion_model = tirn::kStabiliseCameraPath;
  int motion_filtering = 1;  // 0 Gaussian, 1 linear optimisation; shown only
  int view_warping = tirn::kWarpPlanarImpostor;
  std::string output_file;
  double rotation_weight = 100.0;
  double zoom_weight = 100.0;
  double translation_weight = 2.0;
  int range = 10;

  // The control with the resource id, or null.
  QAbstractButton* button(int id) const;
  QLineEdit* edit(int id) const;

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  void ShowMessage(const std::string& text) const;
  void BuildLayout();

  QAbstractButton* models_[3];
  QAbstractButton* filterings_[2];
  QAbstractButton* warpings_[2];
  QLineEdit* output_;
  QLineEdit* rotation_;
  QLineEdit* zoom_;
  QLineEdit* translation_;
  QLineEdit* range_;
  QPushButton* motion_filtering_button_;
  QPushButton* motion_compensation_button_;
  QPushButton* warping_output_button_;
  QPushButton* run_steps_button_;
  QPushButton* file_button_;
  QPushButton* evaluate_button_;
};
