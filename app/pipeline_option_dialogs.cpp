// The feature-tracking and camera option dialogs of the process dialog.
#include "app/pipeline_option_dialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cstdio>

#include "app/controls/control_painting.h"
#include "app/dialog_parts.h"
#include "app/sift_preview.h"
#include "bundle/bundle_tunables.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/video_frame.h"
#include "tracking/feature_tracking_manager.h"

namespace {

namespace parts = tirn::dialog_parts;

// Dialog groups of the radio buttons: each group clears only its own members.
constexpr int kGroupFrames = 1;
// The group number also goes to MakeButton, so a new set of radio buttons needs a number of its
// own.
constexpr int kGroupAlgorithm = 2;
constexpr int kGroupMask = 3;

// The tracking settings the preview borrows the manager for.
struct FeatureTrackingSettings {
  // The algorithm and the mask are not among these fields, so saving and restoring this struct
  // leaves the manager's mode and maskMode alone; OnOK sets those two itself.
  int32_t quality;
  int32_t max_count;
  int32_t min_distance;
  bool filter;
  float presmooth;
  float start_octave;
  bool gpu;

  // Filled by position: quality, max_count and min_distance share one type, so reordering the
  // fields would still compile and silently swap them. The lists in DrawPreview and OnOK depend on
  // the same order.
  static FeatureTrackingSettings Of(const FeatureTrackingManager& m) {
    return {m.quality, m.maxFeatureCount, m.minFeatureDistance, m.filterEnabled,
            m.presmoothSigma, m.startOctaveSigma, m.useGPU};
  }
  // Changes the manager's fields only; both callers follow it with ApplyParameters to pass the
  // values on to the trackers.
  void WriteTo(FeatureTrackingManager& m) const {
    m.quality = quality;
    m.maxFeatureCount = max_count;
    m.minFeatureDistance = min_distance;
    m.filterEnabled = filter;
    m.presmoothSigma = presmooth;
    m.startOctaveSigma = start_octave;
    m.useGPU = gpu;
  }
};

}  // namespace

// --- CFeatureTrackingDialog ---

CFeatureTrackingDialog::CFeatureTrackingDialog(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Feature Tracking Properties"));
  // Without a manager the members keep their defaults from the class, mostly zero, and the dialog
  // can still be built.
  if (FeatureTrackingManager* manager = FeatureTrackingManager::Instance()) {
    max_feature_count = manager->maxFeatureCount;
    quality = manager->quality;
    min_feature_distance = manager->minFeatureDistance;
    presmooth_sigma = manager->presmoothSigma;
    start_octave_sigma = manager->startOctaveSigma;
    // The flags become 0 or 1 because the check box exchange works on int members.
    filter_enabled = manager->filterEnabled ? 1 : 0;
    use_gpu = manager->useGPU ? 1 : 0;
    algorithm = manager->mode;
    mask = manager->maskMode;
    manager->ApplyParameters();
  }

  // A titled row of three radio buttons with consecutive ids, one dialog group.
  auto radio_row = [this](const char* title, int first_id, const char* const (&names)[3],
                          int group, CButtonEx* (&buttons)[3]) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    auto* row = new QHBoxLayout(box);
    for (int i = 0; i < 3; ++i) {
      // Ids count up from first_id: kIdSift is 1290, so the row gets 1290, 1291 and 1292, which
      // must stay equal to kIdSift, kIdKlt and kIdHybrid. The position in the array is also the
      // value the radio exchange stores.
      buttons[i] = parts::MakeButton(this, first_id + i, QString::fromUtf8(names[i]),
                                     CButtonEx::kStyleAutoRadioButton, group);
      // Adding the button to the row's layout makes the group box its parent in place of the
      // dialog.
      row->addWidget(buttons[i]);
    }
    return box;
  };
  const char* const algorithm_names[3] = {"SIFT", "KLT", "Hybrid"};
  const char* const mask_names[3] = {"NULL", "Inside", "Outside"};
  QGroupBox* algorithm_box =
      radio_row("Algorithm", kIdSift, algorithm_names, kGroupAlgorithm, algorithms_);
  QGroupBox* mask_box = radio_row("Mask", kIdMaskNone, mask_names, kGroupMask, masks_);

  auto* option_box = new QGroupBox(QStringLiteral("Option"), this);
  auto* option_layout = new QGridLayout(option_box);
  // This pair has no member and takes no part in DoDataExchange; AllFramesChosen reads the button
  // itself.
  all_frames_ = parts::MakeButton(this, kIdAllFrames, QStringLiteral("All Frames"),
                                  CButtonEx::kStyleAutoRadioButton, kGroupFrames);
  selected_frames_ = parts::MakeButton(this, kIdSelectedFrames, QStringLiteral("Selected Frames"),
                                       CButtonEx::kStyleAutoRadioButton, kGroupFrames);
  start_ = parts::MakeNumberEdit(this, kIdStart, false);
  end_ = parts::MakeNumberEdit(this, kIdEnd, false);
  min_track_length_ = parts::MakeNumberEdit(this, kIdMinTrackLength, true);
  option_layout->addWidget(all_frames_, 0, 0);
  option_layout->addWidget(selected_frames_, 0, 1);
  option_layout->addWidget(parts::MakeColouredLabel(this, QStringLiteral("Start")), 1, 0);
  option_layout->addWidget(start_, 1, 1);
  option_layout->addWidget(parts::MakeColouredLabel(this, QStringLiteral("End")), 2, 0);
  option_layout->addWidget(end_, 2, 1);
  option_layout->addWidget(parts::MakeColouredLabel(this, QStringLiteral("Minimum Track Length")),
                           3, 0);
  option_layout->addWidget(min_track_length_, 3, 1);

  auto* settings_box = new QGroupBox(QStringLiteral("Parameters"), this);
  auto* settings = new QGridLayout(settings_box);
  max_feature_count_ = parts::MakeNumberEdit(this, kIdMaxFeatureCount, true);
  quality_ = parts::MakeNumberEdit(this, kIdQuality, true);
  min_distance_ = parts::MakeNumberEdit(this, kIdMinDistance, true);
  presmooth_ = parts::MakeNumberEdit(this, kIdPresmoothSigma, true);
  start_octave_ = parts::MakeNumberEdit(this, kIdStartOctaveSigma, true);
  slider_ = new QSlider(Qt::Horizontal, this);
  tirn::controls::SetControlId(slider_, kIdQualitySlider);
  enable_filter_ = parts::MakeButton(this, kIdEnableFilter, QStringLiteral("Enable Filter"),
                                     CButtonEx::kStyleAutoCheckBox);
  use_gpu_ = parts::MakeButton(this, kIdUseGpu, QStringLiteral("Use GPU"),
                               CButtonEx::kStyleAutoCheckBox);
  // No GPU detector exists in this program: the box stays hidden.
  use_gpu_->hide();
  int row = 0;
  // Captures row by reference, so the slider and check boxes placed by hand carry on the same
  // count: the feature count takes row 0, quality 1, the slider 2 across both columns, the next
  // three fields 3 to 5 and the check boxes 6.
  auto add_row = [&](const char* label, QWidget* field) {
    settings->addWidget(parts::MakeColouredLabel(this, QString::fromUtf8(label)), row, 0);
    // The increment belongs to the second call, so the label and its field land in the same row.
    settings->addWidget(field, row++, 1);
  };
  add_row("Maximum Feature Count", max_feature_count_);
  add_row("Quality", quality_);
  settings->addWidget(slider_, row++, 0, 1, 2);
  add_row("Minimum Feature Distance", min_distance_);
  add_row("Image Presmooth Sigma", presmooth_);
  add_row("Start Octave Sigma", start_octave_);
  settings->addWidget(enable_filter_, row, 0);
  settings->addWidget(use_gpu_, row++, 1);

  preview_ = new CSiftPreview(this);
  tirn::controls::SetControlId(preview_, kIdPreviewPane);
  preview_->setMinimumSize(320, 240);
  auto* preview_button = parts::MakeButton(this, kIdPreview, QStringLiteral("Preview"),
                                           CButtonEx::kStylePushButton);

  auto* left = new QVBoxLayout;
  left->addWidget(algorithm_box);
  left->addWidget(settings_box);
  left->addWidget(mask_box);
  left->addWidget(option_box);
  auto* right = new QVBoxLayout;
  right->addWidget(preview_, 1);
  right->addWidget(preview_button, 0, Qt::AlignRight);
  auto* columns = new QHBoxLayout;
  columns->addLayout(left);
  // Only the preview's column has a stretch factor, so extra width goes to the picture and not to
  // the settings.
  columns->addLayout(right, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns, 1);
  layout->addWidget(parts::MakeOkCancel(this));

  connect(all_frames_, &QAbstractButton::clicked, this, [this] { OnAllFrames(); });
  connect(selected_frames_, &QAbstractButton::clicked, this, [this] { OnSelectedFrames(); });
  connect(enable_filter_, &QAbstractButton::clicked, this, [this] { OnEnableFilter(); });
  connect(use_gpu_, &QAbstractButton::clicked, this, [this] { OnUseGpu(); });
  // valueChanged also fires when code moves the slider, not just the user, which is why
  // OnInitDialog blocks it while setting the start value.
  connect(slider_, &QSlider::valueChanged, this, [this] { OnSliderMoved(); });
  connect(preview_button, &QAbstractButton::clicked, this, [this] { OnPreview(); });
}

// Runs in both directions: UpdateData(true) reads the controls into the members, UpdateData(false)
// writes the members to the controls. The slider is left out, and its handler passes its value
// through the quality member.
void CFeatureTrackingDialog::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(start_, start_frame);
  dx.Text(end_, end_frame);
  dx.Text(min_track_length_, min_track_length);
  dx.Text(max_feature_count_, max_feature_count);
  dx.Text(quality_, quality);
  dx.Text(min_distance_, min_feature_distance);
  dx.Text(presmooth_, presmooth_sigma);
  dx.Text(start_octave_, start_octave_sigma);
  dx.Check(enable_filter_, filter_enabled);
  dx.Check(use_gpu_, use_gpu);
  // Stores the index of the ticked button, so the array order gives the meaning: KLT at index 1
  // makes algorithm 1.
  dx.Radio({algorithms_[0], algorithms_[1], algorithms_[2]}, algorithm);
  dx.Radio({masks_[0], masks_[1], masks_[2]}, mask);
}

bool CFeatureTrackingDialog::OnInitDialog() {
  tirn::Dialog::OnInitDialog();
  // The dialog opens on the whole range whatever start_frame and end_frame hold, with both boxes
  // locked to match.
  all_frames_->SetChecked(1);
  selected_frames_->SetChecked(0);
  start_->EnableEdit(false);
  end_->EnableEdit(false);
  {
    // Without the blocker, setting the range or value could run OnSliderMoved, which reads every
    // control back into the members while the dialog is still being set up.
    const QSignalBlocker quiet(slider_);
    // Has to come before setValue, which clamps to the current range: a new slider ends at 99, so
    // a quality of 100 would show as 99.
    slider_->setRange(0, 100);
    slider_->setValue(quality);
  }
  enable_filter_->SetChecked(filter_enabled);
  use_gpu_->SetChecked(use_gpu);
  if (const FeatureTrackingManager* manager = FeatureTrackingManager::Instance()) {
    mask = manager->maskMode;
  }
  // Draws from the members as loaded, so the first preview appears without a click.
  DrawPreview();
  return true;
}

bool CFeatureTrackingDialog::AllFramesChosen() const { return all_frames_->GetCheck() != 0; }

// Locking the boxes does not clear them: their numbers still reach start_frame and end_frame. Code
// using the range must therefore ask AllFramesChosen first.
void CFeatureTrackingDialog::OnAllFrames() {
  all_frames_->SetChecked(1);
  selected_frames_->SetChecked(0);
  start_->EnableEdit(false);
  end_->EnableEdit(false);
}

// Unlocks the boxes with whatever they already hold, -1 in both unless the members were set before
// opening.
void CFeatureTrackingDialog::OnSelectedFrames() {
  selected_frames_->SetChecked(1);
  all_frames_->SetChecked(0);
  start_->EnableEdit(true);
  end_->EnableEdit(true);
}

// Flips the member instead of reading the box, so the two must agree before each click;
// OnInitDialog and the data exchange keep them in step. Going from 1 to 0 locks the distance and
// count boxes, going back unlocks them.
void CFeatureTrackingDialog::OnEnableFilter() {
  filter_enabled = filter_enabled ? 0 : 1;
  min_distance_->EnableEdit(filter_enabled != 0);
  max_feature_count_->EnableEdit(filter_enabled != 0);
  std::printf("Enable:%d\n", filter_enabled);
}

void CFeatureTrackingDialog::OnSliderMoved() {
  // Reads all the boxes first, because the UpdateData(false) below rewrites them from the members
  // and would otherwise undo typed values not yet read.
  UpdateData(true);
  // Set after the read, which brings in the old number: with 30 in the box and the slider moved to
  // 45, quality becomes 30, then 45, and the box ends at 45.
  quality = slider_->value();
  UpdateData(false);
}

// Takes the state from the box after the click, where OnEnableFilter flips its member.
void CFeatureTrackingDialog::OnUseGpu() { use_gpu = use_gpu_->GetCheck(); }

void CFeatureTrackingDialog::OnPreview() {
  // DrawPreview uses the members and not the boxes, so typed values have to be read in first.
  UpdateData(true);
  DrawPreview();
}

// Lends the dialog's settings to the shared manager for one detection: save, write, apply, detect,
// then restore and apply again. If the manager has quality 10 and the dialog 40, it holds 40
// during the detection and 10 afterwards. The chosen algorithm and mask are not lent.
void CFeatureTrackingDialog::DrawPreview() {
  FeatureTrackingManager* manager = FeatureTrackingManager::Instance();
  if (manager == nullptr) return;
  const FeatureTrackingSettings kept = FeatureTrackingSettings::Of(*manager);
  const FeatureTrackingSettings shown{quality,          max_feature_count,  min_feature_distance,
                                      filter_enabled != 0, presmooth_sigma, start_octave_sigma,
                                      use_gpu != 0};
  shown.WriteTo(*manager);
  manager->ApplyParameters();
  const CameraMotion* model = tirn::GlobalModel();
  // With no model or no frame 0 the detection is skipped, but control still reaches the restore
  // below. A return added here would leave the dialog's settings in the manager.
  if (const VideoFrame* first = model ? model->GetFrame(0) : nullptr) {
    preview_->DetectFeatures(first->image_file_name);
  }
  kept.WriteTo(*manager);
  // Needed a second time because the trackers were given the preview's values above; restoring the
  // fields alone would not take those back.
  manager->ApplyParameters();
}

void CFeatureTrackingDialog::OnOK() {
  // A failed read keeps the dialog open and leaves the manager untouched.
  if (!UpdateData(true)) return;
  if (FeatureTrackingManager* manager = FeatureTrackingManager::Instance()) {
    // Mode and mask are set apart from the rest, as the settings struct does not carry them. The
    // frame range and minimum track length are not written to the manager; they stay in the
    // members for the code that opened the dialog.
    manager->SetMode(algorithm);
    manager->maskMode = mask;
    const FeatureTrackingSettings chosen{quality,          max_feature_count,  min_feature_distance,
                                         filter_enabled != 0, presmooth_sigma, start_octave_sigma,
                                         use_gpu != 0};
    chosen.WriteTo(*manager);
    manager->ApplyParameters();
  }
  // Reached without a manager too, so OK still closes the dialog.
  EndDialog(tirn::kIdOk);
}

// --- CTrackCameraDialog ---

CTrackCameraDialog::CTrackCameraDialog(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Track Camera"));
  // Copies the model's options once, at construction; later changes to the model do not show here.
  // Without a model these members stay 0.
  if (const CameraMotion* model = tirn::GlobalModel()) {
    optimize_initial_frames = model->optimize_initial_frames ? 1 : 0;
    smoothness_constraint = model->smoothness_constraint ? 1 : 0;
    smoothness_weight = model->smoothness_weight;
    manual_track_weight = model->manual_track_weight;
    full_adjust_iterations = model->full_adjust_iterations;
    full_bundle_adjust = model->full_adjustment ? 1 : 0;
  }
  // Comes from the adjustment's tunables and not the model, so it is filled even when there is no
  // model. The outlier threshold has neither source and starts at 6.0 in each new dialog.
  high_rmse_threshold = tirn::BundleTunables().HighRMSEThreshold.load();

  auto edit = [this](int id) {
    auto* box = new QLineEdit(this);
    tirn::controls::SetControlId(box, id);
    return box;
  };
  optimize_initial_ = parts::MakeButton(this, kIdOptimizeInitialFrames,
                                        QStringLiteral("Optimize Initial Frames Selection"),
                                        CButtonEx::kStyleAutoCheckBox);
  smoothness_ = parts::MakeButton(this, kIdSmoothness, QStringLiteral("Smoothness Constraint"),
                                  CButtonEx::kStyleAutoCheckBox);
  manual_track_ = parts::MakeButton(this, kIdManualTrack, QStringLiteral("Manual Track"),
                                    CButtonEx::kStyleAutoCheckBox);
  full_adjust_ = parts::MakeButton(this, kIdFullBundleAdjust, QStringLiteral("Full Bundle Adjust"),
                                   CButtonEx::kStyleAutoCheckBox);
  smoothness_weight_ = edit(kIdSmoothnessWeight);
  manual_weight_ = edit(kIdManualTrackWeight);
  iterations_ = edit(kIdIterations);
  full_adjust_count_ = edit(kIdFullAdjustCount);
  outlier_ = edit(kIdOutlierThreshold);
  high_rmse_ = edit(kIdHighRmseThreshold);

  auto* grid = new QGridLayout;
  int row = 0;
  // The row number goes up with the last widget of a row, so a check box and the value beside it
  // share one: smoothness and its weight are both in row 1, the full adjustment and its count in
  // row 4.
  grid->addWidget(optimize_initial_, row++, 0, 1, 2);
  grid->addWidget(smoothness_, row, 0);
  grid->addWidget(smoothness_weight_, row++, 1);
  grid->addWidget(manual_track_, row, 0);
  grid->addWidget(manual_weight_, row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("Iteration Number"), this), row, 0);
  grid->addWidget(iterations_, row++, 1);
  grid->addWidget(full_adjust_, row, 0);
  grid->addWidget(full_adjust_count_, row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("Init Outlier Threshold"), this), row, 0);
  grid->addWidget(outlier_, row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("High RMSE Threshold"), this), row, 0);
  grid->addWidget(high_rmse_, row++, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(parts::MakeOkCancel(this));
}

// Values go no further than the members: this class has no OK handler of its own and writes
// nothing back to the model or the tunables.
void CTrackCameraDialog::DoDataExchange(tirn::DataExchange& dx) {
  dx.Check(optimize_initial_, optimize_initial_frames);
  dx.Check(smoothness_, smoothness_constraint);
  dx.Text(smoothness_weight_, smoothness_weight);
  dx.Text(manual_weight_, manual_track_weight);
  dx.Text(iterations_, full_adjust_iterations);
  dx.Check(full_adjust_, full_bundle_adjust);
  dx.Text(full_adjust_count_, full_adjust_count);
  dx.Text(outlier_, outlier_threshold);
  dx.Text(high_rmse_, high_rmse_threshold);
}
