// "Video Stabilization": the settings and steps of a stabilisation of the project's frames.
#include "advanced/gui/video_stabilization_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <climits>

#include "advanced/video_stabilization_manager.h"
#include "base/prompts.h"
#include "base/text_numbers.h"
#include "base/timing.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/frame_window.h"
#include "platform/win_app.h"

namespace {

// Lays out the stabilisation settings and runs the three steps on the global model. An exchange
// moves values between the controls and the public members, and Settings copies those members for
// each step, so a step sees only what the last exchange read. Steps 1 and 3 make an exchange
// themselves, step 2 does not. The steps must run in order, and the combined run checks its needs
// before starting them. Results go to the status bar, problems also to a message box.
constexpr char kOutputFileFilter[] =
    "jpg Files(*.jpg)|*.jpg|bmp Files(*.bmp)|*.bmp|All Files(*.*)|*.*||";

// The object name is the id as text, which is what button() and edit() search for. Returning the
// same pointer type lets a control be created and named in one expression.
template <typename Control>
Control* Named(Control* control, int id) {
  control->setObjectName(QString::number(id));
  return control;
}

QRadioButton* Radio(QWidget* parent, int id, const char* text) {
  return Named(new QRadioButton(QString::fromUtf8(text), parent), id);
}

QLineEdit* Edit(QWidget* parent, int id) { return Named(new QLineEdit(parent), id); }

QPushButton* Button(QWidget* parent, int id, const char* text) {
  auto* button = Named(new QPushButton(QString::fromUtf8(text), parent), id);
  // Push buttons in a Qt dialog are auto-default unless told otherwise, and Enter in an edit box
  // could then start a step.
  button->setAutoDefault(false);
  return button;
}

// The group is owned by parent, so it needs no deletion here. Checking one button of a group
// unchecks the others in it.
void Exclusive(QWidget* parent, std::initializer_list<QAbstractButton*> buttons) {
  auto* group = new QButtonGroup(parent);
  for (QAbstractButton* b : buttons) group->addButton(b);
}

}  // namespace

CVideoStabilizationDialog::CVideoStabilizationDialog(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("Video Stabilization"));
  setFont(QFont(QStringLiteral("Times New Roman"), 9));
  // The layout must be built before the connections, since the button pointers have no value until
  // BuildLayout sets them.
  BuildLayout();
  connect(motion_filtering_button_, &QPushButton::clicked, this, [this] { OnMotionFiltering(); });
  connect(motion_compensation_button_, &QPushButton::clicked, this,
          [this] { OnMotionCompensation(); });
  connect(warping_output_button_, &QPushButton::clicked, this, [this] { OnViewWarpingOutput(); });
  connect(run_steps_button_, &QPushButton::clicked, this, [this] { OnRunSteps(); });
  connect(file_button_, &QPushButton::clicked, this, [this] { OnOutputFile(); });
  connect(evaluate_button_, &QPushButton::clicked, this, [this] { OnEvaluateSmoothness(); });
}

void CVideoStabilizationDialog::BuildLayout() {
  // Motion model, with the smoothness weights of the 3D model against a similarity weight of 1.
  auto* model_box = Named(new QGroupBox(QStringLiteral("Motion Model Selection"), this), 1337);
  models_[0] = Radio(model_box, kIdCameraModel, "3D Camera Model");
  models_[1] = Radio(model_box, kIdHomographyModel, "Homography Model");
  models_[2] = Radio(model_box, kIdAffineModel, "Affine Model");
  Exclusive(this, {models_[0], models_[1], models_[2]});
  rotation_ = Edit(model_box, kIdRotationWeight);
  zoom_ = Edit(model_box, kIdZoomWeight);
  translation_ = Edit(model_box, kIdTranslationWeight);
  auto* weights = new QGridLayout;
  // The heading sits in row 0 and spans columns 1 to 3, above the weight, the colon and the fixed
  // 1; the weights therefore start at row 1.
  weights->addWidget(new QLabel(QStringLiteral("Smoothness   :   Similarity"), model_box), 0, 1, 1, 3);
  const std::pair<const char*, QLineEdit*> rows[] = {
      {"Rotation", rotation_}, {"Zoom", zoom_}, {"Translation", translation_}};
  int row = 1;
  for (const auto& [label, box] : rows) {
    weights->addWidget(new QLabel(QString::fromUtf8(label), model_box), row, 0);
    weights->addWidget(box, row, 1);
    weights->addWidget(new QLabel(QStringLiteral(":"), model_box), row, 2);
    weights->addWidget(new QLabel(QStringLiteral("1"), model_box), row, 3);
    ++row;
  }
  auto* model_layout = new QVBoxLayout(model_box);
  model_layout->addWidget(models_[0]);
  model_layout->addLayout(weights);
  model_layout->addWidget(models_[1]);
  model_layout->addWidget(models_[2]);

  auto* filtering_box = Named(new QGroupBox(QStringLiteral("Motion Filtering"), this), 1338);
  // The position in the array is the value exchanged: 0 for Gaussian, 1 for linear optimisation.
  // Reordering the buttons would change the meaning of motion_filtering.
  filterings_[0] = Radio(filtering_box, kIdGaussianFiltering, "Gaussian Filtering");
  filterings_[1] = Radio(filtering_box, kIdLinearOptimization, "Linear Optimization");
  Exclusive(this, {filterings_[0], filterings_[1]});
  range_ = Edit(filtering_box, kIdRange);
  auto* range_row = new QHBoxLayout;
  range_row->addWidget(new QLabel(QStringLiteral("Range"), filtering_box));
  range_row->addWidget(range_);
  auto* filtering_layout = new QVBoxLayout(filtering_box);
  filtering_layout->addWidget(filterings_[0]);
  filtering_layout->addLayout(range_row);
  filtering_layout->addWidget(filterings_[1]);

  auto* warping_box = Named(new QGroupBox(QStringLiteral("View Warping"), this), 1339);
  warpings_[0] = Radio(warping_box, kIdConstantDepth, "Constant depth");
  warpings_[1] = Radio(warping_box, kIdPlanarImpostor, "Planar Impostor");
  Exclusive(this, {warpings_[0], warpings_[1]});
  auto* warping_layout = new QVBoxLayout(warping_box);
  warping_layout->addWidget(warpings_[0]);
  warping_layout->addWidget(warpings_[1]);

  auto* output_box = Named(new QGroupBox(QStringLiteral("Output"), this), 1340);
  file_button_ = Button(output_box, kIdFile, "File");
  output_ = Edit(output_box, kIdOutputFile);
  auto* output_layout = new QHBoxLayout(output_box);
  output_layout->addWidget(file_button_);
  // The stretch of 1 gives the spare width to the path and leaves the button at its own size.
  output_layout->addWidget(output_, 1);

  auto* steps_box = new QGroupBox(QStringLiteral("Steps"), this);
  motion_filtering_button_ = Button(steps_box, kIdMotionFiltering, "Motion Filtering");
  motion_compensation_button_ = Button(steps_box, kIdMotionCompensation, "Motion Compenstation");
  // In button text a doubled ampersand shows as one, while a single one would mark a shortcut key.
  warping_output_button_ = Button(steps_box, kIdViewWarpingOutput, "View Warping && Output");
  run_steps_button_ = Button(steps_box, kIdRunSteps, "Run Steps 1-3");
  auto* steps_layout = new QGridLayout(steps_box);
  steps_layout->addWidget(new QLabel(QStringLiteral("Step 1"), steps_box), 0, 0);
  steps_layout->addWidget(motion_filtering_button_, 0, 1);
  steps_layout->addWidget(new QLabel(QStringLiteral("Step 2"), steps_box), 0, 2);
  steps_layout->addWidget(motion_compensation_button_, 0, 3);
  steps_layout->addWidget(new QLabel(QStringLiteral("Step 3"), steps_box), 1, 0);
  steps_layout->addWidget(warping_output_button_, 1, 1);
  steps_layout->addWidget(run_steps_button_, 1, 3);

  // The smoothness measure is kept for development; nothing shows its button.
  evaluate_button_ = Button(this, kIdEvaluateSmoothness, "Evaluate Smoothness");
  // An explicitly hidden widget stays hidden when its dialog is shown, yet it can still be found
  // by its id.
  evaluate_button_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // The button box creates these two itself, so they get their ids afterwards instead of through
  // Button.
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QString::number(tirn::kIdOk));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QString::number(tirn::kIdCancel));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { ClickOk(); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { ClickCancel(); });
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(evaluate_button_);
  bottom->addStretch(1);
  bottom->addWidget(buttons);

  auto* top = new QGridLayout;
  // The motion model box spans both rows, beside the filtering and warping boxes stacked in the
  // second column.
  top->addWidget(model_box, 0, 0, 2, 1);
  top->addWidget(filtering_box, 0, 1);
  top->addWidget(warping_box, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(output_box);
  layout->addWidget(steps_box);
  layout->addLayout(bottom);
}

QAbstractButton* CVideoStabilizationDialog::button(int id) const {
  return findChild<QAbstractButton*>(QString::number(id));
}

QLineEdit* CVideoStabilizationDialog::edit(int id) const {
  return findChild<QLineEdit*>(QString::number(id));
}

// The order of the buttons in each list must match the values of the member it is exchanged with.
// The range comes last, so the other values have been transferred by the time a bad range is
// refused.
void CVideoStabilizationDialog::DoDataExchange(tirn::DataExchange& dx) {
  dx.Radio({models_[0], models_[1], models_[2]}, motion_model);
  dx.Radio({filterings_[0], filterings_[1]}, motion_filtering);
  dx.Radio({warpings_[0], warpings_[1]}, view_warping);
  dx.Text(output_, output_file);
  dx.Text(rotation_, rotation_weight);
  dx.Text(translation_, translation_weight);
  dx.Text(zoom_, zoom_weight);
  // A negative range has no smoothing window: it is refused and the last range stays.
  int typed_range = range;
  // The text goes into a copy first. With a range of 10 and -3 typed, the copy becomes -3, the
  // check refuses it and range is still 10.
  dx.Text(range_, typed_range);
  dx.MinMaxInt(typed_range, 0, INT_MAX);
  range = typed_range;
}

// Copies the members without an exchange, so callers wanting freshly typed values call
// UpdateData(true) first. The filtering choice is not passed on, so it has no effect on the steps.
tirn::StabilisationSettings CVideoStabilizationDialog::Settings() const {
  tirn::StabilisationSettings s;
  s.motion_model = motion_model;
  s.view_warping = view_warping;
  s.rotation_weight = rotation_weight;
  s.zoom_weight = zoom_weight;
  s.translation_weight = translation_weight;
  s.range = range;
  s.output_file = output_file;
  return s;
}

void CVideoStabilizationDialog::ShowMessage(const std::string& text) const {
  // The status bar keeps the reason after the box is closed.
  tirn::ShowStatusMessage(text);
  tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
}

void CVideoStabilizationDialog::OnMotionFiltering() {
  UpdateData(true);
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  // What is missing depends on the chosen motion model, so this check has to follow the exchange
  // that reads the choice.
  const std::string missing = tirn::MissingForMotionModel(*model, motion_model);
  if (!missing.empty()) {
    ShowMessage(missing);
    return;
  }
  tirn::RunMotionFiltering(*model, Settings());
  tirn::ShowStatusMessage("Stabilization: motion filtered over " +
                          std::to_string(model->GetFrameCount()) + " frames.");
}

// There is no exchange here, so a range typed after step 1 has no effect on this step until some
// other handler reads the controls.
void CVideoStabilizationDialog::OnMotionCompensation() {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  if (!tirn::RunMotionCompensation(*model, Settings())) {
    ShowMessage(tirn::kNegativeRange);
    return;
  }
  tirn::ShowStatusMessage("Stabilization: motion compensated over " +
                          std::to_string(model->GetFrameCount()) + " frames.");
}

void CVideoStabilizationDialog::OnViewWarpingOutput() {
  // This exchange picks up a file name typed since the earlier steps, and the success message
  // below quotes the same name.
  UpdateData(true);
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  // Timing starts after the exchange and covers only the warping and writing.
  const double started = tirn::WallClockSeconds();
  const tirn::PictureSequenceReport report = tirn::RunViewWarpingOutput(*model, Settings());
  if (!report.Succeeded()) {
    ShowMessage(report.Summary());
    return;
  }
  // The time is shown with one decimal, so 12.34 seconds reads as 12.3.
  tirn::ShowStatusMessage("Stabilization: " + std::to_string(report.frames_written) +
                          " pictures written in " +
                          tirn::FormatC("%.1f", tirn::WallClockSeconds() - started) +
                          " s, the first to \"" + output_file + "\".");
}

// The step handlers return nothing, so a problem met inside one would not keep the next from
// running. The file name, the model and its data are therefore checked here, before the first
// step.
void CVideoStabilizationDialog::OnRunSteps() {
  UpdateData(true);
  // Testing the name first avoids filtering and compensating a whole sequence that then has
  // nowhere to be written.
  if (output_file.empty()) {
    ShowMessage(tirn::kOutputFileEmpty);
    return;
  }
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return;
  const std::string missing = tirn::MissingForMotionModel(*model, motion_model);
  if (!missing.empty()) {
    ShowMessage(missing);
    return;
  }
  // Step 2 relies on the values exchanged by this call, and step 3 comes last because it writes
  // the pictures that the first two prepare.
  OnMotionFiltering();
  OnMotionCompensation();
  OnViewWarpingOutput();
}

void CVideoStabilizationDialog::OnOutputFile() {
  // Reads all controls first, because the UpdateData(false) below writes each member back and
  // would otherwise overwrite text typed since the last exchange.
  UpdateData(true);
  tirn::FileRequest request;
  request.save = true;
  request.default_extension = "jpg";
  request.filter = kOutputFileFilter;
  request.initial_name = output_file;
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  // Cancelling leaves the name as it was, though the values read above stay in the members.
  if (!chosen) return;
  output_file = chosen->path;
  UpdateData(false);
}

// Makes no exchange, as it needs only the model and the manager, and does nothing when either is
// absent.
void CVideoStabilizationDialog::OnEvaluateSmoothness() {
  const CameraMotion* model = tirn::GlobalModel();
  const SysManger::CVideoStabilizationManger* manager = tirn::GlobalStabilizationManager();
  if (model == nullptr || manager == nullptr) return;
  manager->EvaluateSmoothness(*model);
}
