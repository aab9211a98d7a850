// The project and track pages of the inspector, and the row builders the inspector pages share.
#include "app/project_pages.h"

#include <cstdio>

#include "app/controls/button_controls.h"
#include "app/controls/combo_ex.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/dialog_parts.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "platform/model_gate.h"
#include "platform/string_table.h"

namespace {

// Supplies row builders that inspector pages lay themselves out with, and two read-only pages
// built from them. A builder creates a control and registers its design rectangle and two anchors
// with the page, so that later resizing needs no code here. When activated, both pages try to take
// the model gate for reading and leave the shown texts alone if they don't get it. The project
// page passes its state strings through the data exchange, while the track page writes straight
// into its boxes. The track page picks its track by object_index and its observation by
// current_frame, which the lookup may move.
constexpr int kProjectPageWidth = 170;
constexpr int kProjectPageHeight = 200;
constexpr int kTrackPageWidth = 170;
// Page sizes use the same design units as the row rectangles and must enclose the last group: here
// it ends at 112 + 210 = 322 of 330, and on the project page at 88 + 92 = 180 of 200.
constexpr int kTrackPageHeight = 330;

// The format must take exactly one double. Text beyond 63 characters is cut off, but the longest
// "%f" of a finite float, 47 characters with its sign, fits.
QString Formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return QString::fromLatin1(text);
}

}  // namespace

namespace tirn::inspector_parts {

QLabel* Label(ResizablePage* page, const char* text, const QRect& design, int id, QPointF anchor) {
  QLabel* label = dialog_parts::MakeColouredLabel(page, QString::fromUtf8(text), id);
  page->AddAnchor(label, design, anchor, anchor);
  return label;
}

// Only the horizontal anchors vary. Both vertical fractions are 0, so the box keeps its height and
// its distance from the top.
CEditEx* ValueBox(ResizablePage* page, int id, const QRect& design, double left, double right) {
  auto* box = new CEditEx(page);
  controls::SetControlId(box, id);
  page->AddAnchor(box, design, QPointF(left, 0.0), QPointF(right, 0.0));
  return box;
}

// The sample words come from StatusText, so the room follows the string table. The list repeats
// the cases of that switch; a status added there has to be added here too, or its word is not
// measured.
CEditEx* StatusBox(ResizablePage* page, int id, const QRect& design) {
  CEditEx* box = ValueBox(page, id, design);
  QStringList words;
  for (int status : {-1, 1, 2, 3}) words << QString::fromStdString(CTrackPage::StatusText(status));
  page->SetSampleTexts(box, words);
  return box;
}

CComboEx* ChoiceBox(ResizablePage* page, int id, const QRect& design,
                    std::initializer_list<const char*> items) {
  auto* box = new CComboEx(page);
  controls::SetControlId(box, id);
  for (const char* item : items) box->addItem(QString::fromUtf8(item));
  page->AddAnchor(box, design, kAnchorTopLeft, kAnchorTopRight);
  return box;
}

// The widget is never meant to be seen. It stays hidden and serves only as a rectangle that the
// page's anchors keep up to date.
QWidget* SheetPlaceholder(ResizablePage* page, int id, const QRect& design, QPointF bottom_right) {
  auto* placeholder = new QWidget(page);
  controls::SetControlId(placeholder, id);
  placeholder->hide();
  page->AddAnchor(placeholder, design, kAnchorTopLeft, bottom_right);
  return placeholder;
}

// Lowering puts the frame beneath its sibling widgets, so it cannot cover rows or take their
// clicks, whichever was created first.
void Group(ResizablePage* page, const char* title, int id, const QRect& design) {
  auto* group = new CStaticGroup(QString::fromUtf8(title), page);
  controls::SetControlId(group, id);
  group->lower();
  page->AddAnchor(group, design, kAnchorTopLeft, kAnchorTopRight);
}

// Both arrays are outputs and need room for three pointers. Rows are 22 apart: with top = 80 the
// angle boxes sit at 100, 122 and 144 and the translation boxes at 188, 210 and 232. Nothing is
// connected to the "radian" box here; that is left to the caller.
CButtonEx* TransformRows(ResizablePage* page, int top, CEditEx* rotation[3],
                         CEditEx* translation[3]) {
  Label(page, "Rotation", QRect(12, top, 70, 18), 1182);
  CButtonEx* radian = dialog_parts::MakeButton(page, 1103, QStringLiteral("radian"),
                                               CButtonEx::kStyleAutoCheckBox);
  page->AddAnchor(radian, QRect(96, top, 64, 18), kAnchorTopRight, kAnchorTopRight);
  const char* axes[3] = {"X", "Y", "Z"};
  // The label ids are not evenly spaced and so are listed, while the box ids below are consecutive
  // in X, Y, Z order, which lets a page compute a box's id from its axis.
  const int rotation_label_ids[3] = {1184, 1187, 1189};
  const int translation_label_ids[3] = {1160, 1161, 1162};
  for (int i = 0; i < 3; ++i) {
    const int y = top + 20 + 22 * i;
    Label(page, axes[i], QRect(20, y + 2, 12, 18), rotation_label_ids[i]);
    rotation[i] = ValueBox(page, 1262 + i, QRect(36, y, 124, 20));
  }
  Label(page, "Translation", QRect(12, top + 88, 70, 18), 1183);
  for (int i = 0; i < 3; ++i) {
    const int y = top + 108 + 22 * i;
    Label(page, axes[i], QRect(20, y + 2, 12, 18), translation_label_ids[i]);
    translation[i] = ValueBox(page, 1259 + i, QRect(36, y, 124, 20));
  }
  return radian;
}

// The cast drops the digits a float cannot hold before printing: 16777217 shows as
// 16777216.000000.
QString FloatText(double value) { return Formatted("%f", static_cast<float>(value)); }

// The first and last frames are read from the two ends, so the observations must be in ascending
// frame order. For a track seen in frames 10, 11 and 14, frame 5 becomes 10 with index 0, and
// frame 20 becomes 14 with index 2.
int ShownObservation(const MatchSet& track, int& current_frame) {
  const int count = track.GetObservationCount();
  const int first = track.GetObservation(0)->frame;
  const int last = track.GetObservation(count - 1)->frame;
  if (current_frame < first) {
    current_frame = first;
    return 0;
  }
  if (current_frame > last) {
    current_frame = last;
    return count - 1;
  }
  for (int i = 0; i < count; ++i) {
    if (track.GetObservation(i)->frame == current_frame) return i;
  }
  // The track skips this frame. With observations in 10, 11 and 14 and current frame 12, index 0
  // is returned and current_frame stays 12, so callers must take the frame of the values from the
  // observation itself.
  return 0;
}

}  // namespace tirn::inspector_parts

namespace rows = tirn::inspector_parts;

// --- CProjectPage ---

CProjectPage::CProjectPage(QWidget* parent)
    : tirn::InspectorPage(QStringLiteral("Project"), QSize(kProjectPageWidth, kProjectPageHeight),
                          parent) {
  rows::Group(this, "General", 1071, QRect(4, 4, 162, 76));
  rows::Label(this, "Label", QRect(12, 26, 40, 18), 1121);
  label_box_ = rows::ValueBox(this, kIdLabel, QRect(56, 24, 104, 20));
  rows::Label(this, "File", QRect(12, 52, 40, 18), 1116);
  file_box_ = rows::ValueBox(this, kIdFile, QRect(56, 50, 104, 20));
  rows::Group(this, "State", 1117, QRect(4, 88, 162, 92));
  // The three state texts given here stand only until the page is first activated with a readable
  // model, when string table words replace them.
  sequence_line_ = rows::Label(this, "Sequence: Not imported", QRect(12, 110, 150, 18),
                                kIdSequenceState);
  tracks_line_ = rows::Label(this, "Tracks: Not tracked", QRect(12, 132, 150, 18), kIdTracksState);
  camera_line_ = rows::Label(this, "Camera: Not solved", QRect(12, 154, 150, 18), kIdCameraState);
}

// Only the state lines are exchanged. The label and file boxes are not listed, so they have to be
// set directly.
void CProjectPage::DoDataExchange(tirn::DataExchange& dx) {
  dx.Text(tracks_line_, tracks_state);
  dx.Text(sequence_line_, sequence_state);
  dx.Text(camera_line_, camera_state);
}

bool CProjectPage::OnInitDialog() {
  const bool done = tirn::InspectorPage::OnInitDialog();
  label_box_->setText(tirn::LoadResQString(kIdsUntitled));
  file_box_->setText(tirn::LoadResQString(kIdsNotSaved));
  return done;
}

bool CProjectPage::OnSetActive() {
  // The guard has to stay in scope for the whole method, because the model is read right down to
  // the last branch.
  tirn::ModelGate::TryRead reading;
  const CameraMotion* model = tirn::GlobalModel();
  if (!reading || model == nullptr) return true;  // the worker has the model: keep what shows
  UpdateData(true);
  // The title alone decides whether the project counts as saved; with an empty one the path is not
  // looked at, and both boxes change together.
  if (model->project_title.empty()) {
    label_box_->setText(tirn::LoadResQString(kIdsUntitled));
    file_box_->setText(tirn::LoadResQString(kIdsNotSaved));
  } else {
    label_box_->setText(QString::fromStdString(label));
    file_box_->setText(QString::fromStdString(model->project_path));
  }
  // Without frames the tracks and camera are reported as missing without asking the model about
  // them.
  if (model->GetFrameCount() > 0) {
    sequence_state = tirn::LoadResString(kIdsSequenceImported);
    tracks_state = tirn::LoadResString(model->HasTracks() ? kIdsTracksTracked : kIdsTracksNotTracked);
    camera_state =
        tirn::LoadResString(model->IsCameraSolved() ? kIdsCameraSolved : kIdsCameraNotSolved);
  } else {
    sequence_state = tirn::LoadResString(kIdsSequenceNotImported);
    tracks_state = tirn::LoadResString(kIdsTracksNotTracked);
    camera_state = tirn::LoadResString(kIdsCameraNotSolved);
  }
  // The new strings reach the labels only through this exchange, so it must come after the
  // assignments.
  UpdateData(false);
  return true;
}

// --- CTrackPage ---

CTrackPage::CTrackPage(QWidget* parent)
    : tirn::InspectorPage(QStringLiteral("Track"), QSize(kTrackPageWidth, kTrackPageHeight), parent) {
  rows::Group(this, "General", 1071, QRect(4, 4, 162, 100));
  rows::Label(this, "Label", QRect(12, 26, 40, 18), 1121);
  label_box_ = rows::ValueBox(this, kIdLabel, QRect(56, 24, 104, 20));
  hidden_ = tirn::dialog_parts::MakeButton(this, kIdHidden, QStringLiteral("Hidden"),
                                           CButtonEx::kStyleAutoCheckBox);
  AddAnchor(hidden_, QRect(96, 50, 64, 18), tirn::kAnchorTopRight, tirn::kAnchorTopRight);
  rows::Label(this, "Frame", QRect(12, 76, 34, 18), 1122);
  // Frame and Range share the added width. If the page grows by 40, this box's right edge moves by
  // 20, while the Range box's left edge moves by 20 and its right one by 40, so both gain 20. The
  // X and Y boxes below are paired likewise.
  frame_box_ = rows::ValueBox(this, kIdFrame, QRect(46, 74, 36, 20), 0.0, 0.5);
  rows::Label(this, "Range", QRect(86, 76, 34, 18), 1240, tirn::kAnchorTopCentre);
  range_box_ = rows::ValueBox(this, kIdRange, QRect(120, 74, 40, 20), 0.5, 1.0);

  rows::Group(this, "Computation Result", 1190, QRect(4, 112, 162, 210));
  rows::Label(this, "2D Coordinates", QRect(12, 132, 140, 18), 1176);
  rows::Label(this, "X", QRect(12, 154, 12, 18), 1152);
  x2_ = rows::ValueBox(this, kIdX2, QRect(26, 152, 56, 20), 0.0, 0.5);
  rows::Label(this, "Y", QRect(86, 154, 12, 18), 1154, tirn::kAnchorTopCentre);
  y2_ = rows::ValueBox(this, kIdY2, QRect(100, 152, 60, 20), 0.5, 1.0);
  rows::Label(this, "3D Coordinates", QRect(12, 178, 140, 18), 1177);
  rows::Label(this, "X", QRect(12, 198, 12, 18), 1157);
  x3_ = rows::ValueBox(this, kIdX3, QRect(26, 196, 134, 20));
  rows::Label(this, "Y", QRect(12, 220, 12, 18), 1158);
  y3_ = rows::ValueBox(this, kIdY3, QRect(26, 218, 134, 20));
  rows::Label(this, "Z", QRect(12, 242, 12, 18), 1159);
  z3_ = rows::ValueBox(this, kIdZ3, QRect(26, 240, 134, 20));
  rows::Label(this, "Error Level", QRect(12, 266, 70, 18), 1178);
  error_level_ = rows::StatusBox(this, kIdErrorLevel, QRect(84, 264, 76, 20));
  rows::Label(this, "Residual", QRect(12, 288, 70, 18), 1160);
  residual_ = rows::ValueBox(this, kIdResidual, QRect(84, 286, 76, 20));
  rows::Label(this, "Average Res", QRect(12, 310, 70, 18), 1161);
  average_ = rows::ValueBox(this, kIdAverage, QRect(84, 308, 76, 20));
}

// Any status without a case, 0 included, gives an empty string, which leaves the error level box
// blank.
std::string CTrackPage::StatusText(int status) {
  switch (status) {
    case -1:
      return tirn::LoadResString(32957);
    case 1:
      return tirn::LoadResString(32958);
    case 2:
      return tirn::LoadResString(32959);
    case 3:
      return tirn::LoadResString(32960);
    default:
      return std::string();
  }
}

// The result of Reload is ignored on purpose of activation: the page still opens, with its earlier
// texts, when the model cannot be read.
bool CTrackPage::OnSetActive() {
  Reload();
  return tirn::InspectorPage::OnSetActive();
}

// The label, frame and range boxes are not touched; Reload sets those separately.
void CTrackPage::ClearValues() {
  for (CEditEx* box : {x2_, y2_, x3_, y3_, z3_, error_level_, residual_, average_}) box->clear();
}

bool CTrackPage::Reload() {
  // Taken before the model pointer is used and held until return, since the track, observation and
  // frame references below all point into the model.
  tirn::ModelGate::TryRead reading;
  CameraMotion* model = tirn::GlobalModel();
  if (!reading || model == nullptr) return false;
  const std::vector<MatchSet*>* tracks = model->linker ? &model->linker->all_tracks : nullptr;
  if (tracks == nullptr || tracks->empty()) {
    label_box_->setText(QString::fromStdString(label));
    return true;
  }
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
  if (object_index < 0 || object_index >= static_cast<int>(tracks->size())) {
    ClearValues();
    return true;
  }
  const MatchSet& track = *(*tracks)[static_cast<size_t>(object_index)];
  const int count = track.GetObservationCount();
  // This test must precede the reads below: both the end frames and ShownObservation need at least
  // one observation.
  if (count == 0) {
    // Nothing was observed: nothing to show beyond the label.
    ClearValues();
    label_box_->setText(QString::fromStdString(label));
    return true;
  }
  const int first = track.GetObservation(0)->frame;
  const int last = track.GetObservation(count - 1)->frame;
  // The call may move current_frame into the track's range, so the frame box is filled only
  // afterwards. The pictured frame is looked up by seen.frame, which differs from current_frame
  // where the track has a gap.
  const TrackObservation& seen = *track.GetObservation(rows::ShownObservation(track, current_frame));
  const VideoFrame* frame = model->GetFrameOrNull(seen.frame);
  if (frame == nullptr) return true;
  frame_box_->setText(QString::number(current_frame));
  range_box_->setText(QStringLiteral("%1-%2").arg(first).arg(last));
  // Nothing of the track shown before stays: only what this one has is filled in.
  ClearValues();
  std::string status;
  // An observation whose index lies outside the frame's feature list leaves all result boxes
  // blank, the status included.
  if (seen.feature_index >= 0 && seen.feature_index < static_cast<int>(frame->features.size())) {
    const FeaturePoint& feature = frame->features[static_cast<size_t>(seen.feature_index)];
    x2_->setText(rows::FloatText(feature.x));
    y2_->setText(rows::FloatText(feature.y));
    // Status and 3D point are read through the feature's own link, not through the track selected
    // above. A feature with no link shows just its 2D coordinates.
    if (const MatchSet* own = feature.track) {
      status = StatusText(own->status);
      // A track without a point (never triangulated, or an outlier) has no 3D coordinates and
      // no residuals: the values its point holds then are none.
      if (own->HasPoint()) {
        x3_->setText(rows::FloatText(own->X));
        y3_->setText(rows::FloatText(own->Y));
        z3_->setText(rows::FloatText(own->Z));
        // The residual of the feature in the frame it was observed in, which is the current
        // frame unless the track skips it.
        residual_->setText(Formatted("%.3f pixels", frame->ComputeReprojectionError(feature)));
        average_->setText(Formatted("%.3f pixels", ComputeTrackRMSE(*own)));
      }
    }
  }
  error_level_->setText(QString::fromStdString(status));
  label_box_->setText(QString::fromStdString(label));
  return true;
}
