// The manual-track page of the inspector.
#include "app/manual_track_page.h"

#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/dialog_parts.h"
#include "app/main_frame.h"
#include "app/manual_track_outcome.h"
#include "app/printed_lines.h"
#include "app/project_pages.h"
#include "app/tirn_app.h"
#include "base/prompts.h"
#include "base/text_numbers.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_editing.h"
#include "platform/data_exchange.h"
#include "platform/frame_window.h"
#include "platform/model_gate.h"
#include "platform/win_app.h"
#include "pose/triangulation.h"
#include "tracking/manual_track_walks.h"
#include "tracking/matching/global_matching_bp.h"
#include "views/tirn_view.h"

namespace {

namespace manual_rows = tirn::inspector_parts;

// Shows the chosen manual track in the inspector and turns button presses into edits of that
// track. The edit handlers follow one path: read the typed values, try the model gate in an inner
// block, resolve the selection word to a track, edit it, and word the outcome while the gate is
// still held. The block closes before ShowEditOutcome, which redraws the views and calls Refresh,
// which tries the gate for itself. Boxes listed in DoDataExchange reach the members through
// UpdateData; the frame-count and erase boxes are parsed directly by the code that needs them.
constexpr int kManualPageWidth = 170;
constexpr int kManualPageHeight = 644;
// Multi-Tracking walks every track with the default window search, whatever the radius boxes say.
constexpr int kMultiTrackingSearchRadius = 10;
constexpr int kMultiTrackingWindowRadius = 5;
// Estimate 3D calls a point an outlier when it re-projects worse than this, in pixels.
constexpr double kEstimatePointThresholdPx = 10.0;
// The refinement looks at one key frame on each side of the current frame.
constexpr int kRefineKeysPerSide = 1;
// Keeps the low 28 bits of the selection word, which hold the index. The top four bits are
// dropped, so a flag up there cannot leak into the number: 0x10000003 masks to 3.
constexpr uint32_t kSelectedTrackIndexBits = 0x0FFFFFFF;

// The frames of the sequence that see the track: a point needs two rays.
int SeenFrames(const CameraMotion& model, const MatchSet& track) {
  int seen = 0;
  for (int k = 0; k < track.GetObservationCount(); ++k) {
    // The comparison adds 1 or 0. An observation whose frame the model does not return adds
    // nothing, so a track with three observations, one of them on such a frame, counts as 2.
    seen += model.GetFrameOrNull(track.GetObservation(k)->frame) != nullptr;
  }
  return seen;
}

// An edit of the plain kind (typing allowed, no own colours) that keeps its place.
QLineEdit* ManualPagePlainBox(tirn::ResizablePage* page, int id, const QRect& design,
                              QPointF right = tirn::kAnchorTopLeft) {
  // The page is the Qt parent and so deletes the box. With the default for `right`, both corners
  // hang on the top left and the box keeps its width; kAnchorTopRight makes it widen with the
  // page.
  auto* box = new QLineEdit(page);
  tirn::controls::SetControlId(box, id);
  page->AddAnchor(box, design, tirn::kAnchorTopLeft, right);
  return box;
}

// Creates a push button under the given id and anchors it like the plain boxes. It connects
// nothing: the constructor's handler table finds the button again by that id.
CButtonEx* ManualPageButton(tirn::ResizablePage* page, int id, const char* text, const QRect& design,
                            QPointF right = tirn::kAnchorTopLeft) {
  CButtonEx* button = tirn::dialog_parts::MakeButton(page, id, QString::fromUtf8(text),
                                                     CButtonEx::kStylePushButton);
  page->AddAnchor(button, design, tirn::kAnchorTopLeft, right);
  return button;
}

}  // namespace

// Builds the three groups from top to bottom in design coordinates, then connects the buttons. The
// connecting loop must stay last, because it looks each button up by id and uses the result at
// once. The groups leave a margin of 4: 4 + 162 + 4 gives the width 170, and the last group ends
// at 424 + 216 = 640 of 644.
CManualTrackPage::CManualTrackPage(QWidget* parent)
    : tirn::InspectorPage(QStringLiteral("Manual Track"), QSize(kManualPageWidth, kManualPageHeight),
                          parent) {
  manual_rows::Group(this, "General", 1317, QRect(4, 4, 162, 96));
  manual_rows::Label(this, "Label", QRect(12, 24, 40, 18), 1318);
  manual_rows::ValueBox(this, kIdLabel, QRect(56, 22, 104, 20));
  CButtonEx* hidden = tirn::dialog_parts::MakeButton(this, kIdHidden, QStringLiteral("Hidden"),
                                                     CButtonEx::kStyleAutoCheckBox);
  AddAnchor(hidden, QRect(96, 46, 64, 18), tirn::kAnchorTopRight, tirn::kAnchorTopRight);
  manual_rows::Label(this, "Frame", QRect(12, 72, 34, 18), 1319);
  // The two closing numbers are the horizontal anchors of the left and right edge as fractions of
  // the width. Frame takes 0 to 0.5 and Range 0.5 to 1, so both boxes share added width without
  // overlapping.
  manual_rows::ValueBox(this, kIdFrame, QRect(46, 70, 36, 20), 0.0, 0.5);
  manual_rows::Label(this, "Range", QRect(86, 72, 34, 18), 1320, tirn::kAnchorTopCentre);
  manual_rows::ValueBox(this, kIdRange, QRect(120, 70, 40, 20), 0.5, 1.0);

  manual_rows::Group(this, "Editing", 1333, QRect(4, 106, 162, 314));
  ManualPageButton(this, kIdTracking, "Tracking", QRect(12, 126, 60, 22));
  manual_rows::ValueBox(this, kIdFrameCount, QRect(76, 127, 84, 20));
  ManualPageButton(this, kIdMultiTracking, "Multi-Tracking", QRect(12, 152, 90, 22));
  manual_rows::Label(this, "Search Radius", QRect(12, 182, 94, 18), 1337);
  ManualPagePlainBox(this, kIdSearchRadius, QRect(108, 180, 40, 20));
  manual_rows::Label(this, "Window Radius", QRect(12, 206, 94, 18), 1336);
  ManualPagePlainBox(this, kIdWindowRadius, QRect(108, 204, 40, 20));
  ManualPageButton(this, kIdErase, "Erase", QRect(12, 230, 40, 22));
  manual_rows::ValueBox(this, kIdEraseFirst, QRect(56, 231, 29, 20), 0.0, 0.5);
  manual_rows::ValueBox(this, kIdEraseLast, QRect(88, 231, 72, 20), 0.5, 1.0);
  manual_rows::Label(this, "Range", QRect(62, 256, 36, 16));
  manual_rows::Label(this, "Iter", QRect(98, 256, 24, 16));
  manual_rows::Label(this, "Smooth", QRect(122, 256, 46, 16));
  ManualPageButton(this, kIdAdjust, "Adjust", QRect(12, 272, 46, 22));
  ManualPagePlainBox(this, kIdRefineRange, QRect(62, 273, 32, 20));
  ManualPagePlainBox(this, kIdRefineIterations, QRect(98, 273, 20, 20));
  ManualPagePlainBox(this, kIdRefineSmooth, QRect(122, 273, 38, 20));
  ManualPageButton(this, kIdDeleteTrack, "Delete Track", QRect(12, 300, 148, 22),
                   tirn::kAnchorTopRight);
  ManualPageButton(this, kIdSet3D, "Set 3D", QRect(12, 326, 70, 22));
  ManualPageButton(this, kIdEstimate3D, "Estimate 3D", QRect(88, 326, 72, 22));
  const char* axes[3] = {"X", "Y", "Z"};
  for (int i = 0; i < 3; ++i) {
    // A row each, as wide as the result's boxes: a point far from the origin shows its digits.
    manual_rows::Label(this, axes[i], QRect(12, 354 + 22 * i, 10, 18));
    // Relies on kIdPointX, kIdPointY and kIdPointZ being consecutive (1355 to 1357);
    // ShowPointOfNewTrack counts through them the same way. The rows land at 352, 374 and 396.
    ManualPagePlainBox(this, kIdPointX + i, QRect(24, 352 + 22 * i, 136, 20),
                       tirn::kAnchorTopRight);
  }

  manual_rows::Group(this, "Computation Result", 1321, QRect(4, 424, 162, 216));
  manual_rows::Label(this, "2D Coordinates", QRect(12, 442, 100, 18), 1322);
  manual_rows::Label(this, "X", QRect(12, 462, 10, 18), 1323);
  manual_rows::ValueBox(this, kId2DX, QRect(24, 460, 58, 20), 0.0, 0.5);
  manual_rows::Label(this, "Y", QRect(86, 462, 10, 18), 1324, tirn::kAnchorTopCentre);
  manual_rows::ValueBox(this, kId2DY, QRect(100, 460, 60, 20), 0.5, 1.0);
  manual_rows::Label(this, "3D Coordinates", QRect(12, 484, 100, 18), 1325);
  const int axis_label_ids[3] = {1326, 1327, 1328};
  for (int i = 0; i < 3; ++i) {
    manual_rows::Label(this, axes[i], QRect(12, 506 + 22 * i, 10, 18), axis_label_ids[i]);
    // The result ids must be consecutive too: kId3DX + 2 has to be kId3DZ, 1313.
    manual_rows::ValueBox(this, kId3DX + i, QRect(24, 504 + 22 * i, 136, 20));
  }
  manual_rows::Label(this, "Error Level", QRect(12, 574, 78, 18), 1329);
  manual_rows::StatusBox(this, kIdErrorLevel, QRect(92, 572, 68, 20));
  manual_rows::Label(this, "Residual", QRect(12, 596, 78, 18), 1330);
  manual_rows::ValueBox(this, kIdResidual, QRect(92, 594, 68, 20));
  manual_rows::Label(this, "Average Res", QRect(12, 618, 78, 18), 1331);
  manual_rows::ValueBox(this, kIdAverageResidual, QRect(92, 616, 68, 20));

  // A new button needs a line here as well as its ManualPageButton call, or pressing it does
  // nothing.
  const std::pair<int, void (CManualTrackPage::*)()> handlers[] = {
      {kIdTracking, &CManualTrackPage::OnTracking},
      {kIdMultiTracking, &CManualTrackPage::OnMultiTracking},
      {kIdErase, &CManualTrackPage::OnErase},
      {kIdAdjust, &CManualTrackPage::OnAdjust},
      {kIdDeleteTrack, &CManualTrackPage::OnDeleteTrack},
      {kIdSet3D, &CManualTrackPage::OnSet3D},
      {kIdEstimate3D, &CManualTrackPage::OnEstimate3D}};
  for (const auto& [id, handler] : handlers) {
    // The init-capture copies the member pointer into the lambda, since the table is a local that
    // is gone when the constructor returns. Passing `this` as context ends the connection together
    // with the page.
    connect(button(id), &QAbstractButton::clicked, this,
            [this, handler = handler] { (this->*handler)(); });
  }
}

// Opens three value boxes for typing once the base class has done its part. They are the inputs
// that TrackingTarget and OnErase read.
bool CManualTrackPage::OnInitDialog() {
  const bool done = tirn::InspectorPage::OnInitDialog();
  for (int id : {kIdFrameCount, kIdEraseFirst, kIdEraseLast}) box(id)->m_bEditable = true;
  return done;
}

// Finds an edit of this page by control id. Callers use the result without a null check, so the id
// must belong to a CEditEx created in the constructor; the plain QLineEdit boxes are looked up
// separately. The cast lets const methods such as TrackingTarget use it.
CEditEx* CManualTrackPage::box(int id) const {
  return tirn::controls::FindControl<CEditEx>(const_cast<CManualTrackPage*>(this), id);
}

CButtonEx* CManualTrackPage::button(int id) const {
  return tirn::controls::FindControl<CButtonEx>(const_cast<CManualTrackPage*>(this), id);
}

// Pairs each typed box with its member. UpdateData(true) carries the boxes into the members before
// an edit, and UpdateData(false) writes the members back. A box missing here never reaches its
// member through UpdateData.
void CManualTrackPage::DoDataExchange(tirn::DataExchange& dx) {
  auto plain = [this](int id) { return tirn::controls::FindControl<QLineEdit>(this, id); };
  dx.Text(plain(kIdSearchRadius), search_radius);
  dx.Text(plain(kIdWindowRadius), window_radius);
  dx.Text(plain(kIdRefineRange), refine_range);
  dx.Text(plain(kIdRefineSmooth), refine_smooth);
  dx.Text(plain(kIdRefineIterations), refine_iterations);
  dx.Text(plain(kIdPointX), point_x);
  dx.Text(plain(kIdPointY), point_y);
  dx.Text(plain(kIdPointZ), point_z);
}

// The boxes are reloaded first, so the page is up to date when the base class activates it.
bool CManualTrackPage::OnSetActive() {
  Refresh();
  return tirn::InspectorPage::OnSetActive();
}

// Empties the result group only. Label, Frame, Range and the typed inputs keep their text.
void CManualTrackPage::ClearResultBoxes() {
  for (int id : {kId2DX, kId2DY, kId3DX, kId3DY, kId3DZ, kIdErrorLevel, kIdResidual,
                 kIdAverageResidual}) {
    box(id)->clear();
  }
}

// Fills the page from the track at `object_index`, leaving early in several cases that differ in
// what they touch: a busy gate or no model changes nothing, a model without tracks updates the
// label alone, and an index outside the list clears the results but leaves the label. The gate is
// held to the end because `track` and `seen` refer into the model.
void CManualTrackPage::Refresh() {
  tirn::ModelGate::TryRead reading;
  const CameraMotion* model = tirn::GlobalModel();
  if (!reading || model == nullptr) return;  // the worker has the model: keep what shows
  if (!model->HasTracks()) {
    box(kIdLabel)->setText(QString::fromStdString(label));
    return;
  }
  // The index can be out of date, for instance after the last track in the list was deleted, so it
  // is checked before the list is accessed.
  if (object_index < 0 || object_index >= static_cast<int>(model->manual_tracks.size())) {
    ClearResultBoxes();
    return;
  }
  const MatchSet& track = *model->manual_tracks[static_cast<size_t>(object_index)];
  const int count = track.GetObservationCount();
  if (count == 0) {
    // Everything was erased: nothing to show beyond the label.
    ClearResultBoxes();
    box(kIdLabel)->setText(QString::fromStdString(label));
    return;
  }
  // ShownObservation needs at least one observation to choose from, hence the empty case above.
  // The coordinates come from the observation it picks, while the Frame box shows `current_frame`.
  const TrackObservation& seen =
      *track.GetObservation(manual_rows::ShownObservation(track, current_frame));
  // An observation beyond the sequence leaves all boxes as they were.
  if (seen.frame >= model->GetFrameCount()) return;
  box(kIdFrame)->setText(QString::number(current_frame));
  // The range is taken from the first and last observation, so gaps do not show: frames 12, 13 and
  // 40 read "12-40".
  box(kIdRange)->setText(QStringLiteral("%1-%2")
                             .arg(track.GetObservation(0)->frame)
                             .arg(track.GetObservation(count - 1)->frame));
  ShowPointOfNewTrack(track);
  box(kId2DX)->setText(manual_rows::FloatText(seen.x));
  box(kId2DY)->setText(manual_rows::FloatText(seen.y));
  box(kId3DX)->setText(manual_rows::FloatText(track.X));
  box(kId3DY)->setText(manual_rows::FloatText(track.Y));
  box(kId3DZ)->setText(manual_rows::FloatText(track.Z));
  box(kIdErrorLevel)->setText(QString::fromStdString(CTrackPage::StatusText(track.status)));
  box(kIdResidual)->setText(QStringLiteral("not set"));
  box(kIdAverageResidual)->setText(QStringLiteral("not set"));
  box(kIdLabel)->setText(QString::fromStdString(label));
}

// Returns early for the track already shown, so a Refresh after a frame change does not overwrite
// a point being typed. Both address and index are compared: after a deletion the next track slides
// into the same index with another address. The stored pointer is only compared, never
// dereferenced, so it may outlast its track. Members and box texts are set together to keep them
// in agreement.
void CManualTrackPage::ShowPointOfNewTrack(const MatchSet& track) {
  if (&track == point_boxes_track_ && object_index == point_boxes_index_) return;
  point_boxes_track_ = &track;
  point_boxes_index_ = object_index;
  point_x = track.X;
  point_y = track.Y;
  point_z = track.Z;
  const double point[3] = {point_x, point_y, point_z};
  for (int i = 0; i < 3; ++i) {
    tirn::controls::FindControl<QLineEdit>(this, kIdPointX + i)
        ->setText(QString::fromStdString(tirn::FormatExchangeDouble(point[i])));
  }
}

// Does not look at the manual-track flag or the list size, so the number means something only
// after SelectedManualTrack has returned a track. It cannot be negative, as 28 bits fit in an int.
int CManualTrackPage::SelectedIndex() {
  return static_cast<int>(SelectedTrackWord() & kSelectedTrackIndexBits);
}

// Checks the flag, the model and the index in turn. An entry that is not a ManualMatchSet makes
// the cast give null, so callers handle it as if no track were chosen.
ManualMatchSet* CManualTrackPage::SelectedManualTrack() {
  const uint32_t word = SelectedTrackWord();
  CameraMotion* model = tirn::GlobalModel();
  if ((word & kSelectedManualTrack) == 0 || model == nullptr) return nullptr;
  // The selection may outlive its track (deleted, or the project replaced): check the index.
  const auto index = static_cast<size_t>(SelectedIndex());
  if (index >= model->manual_tracks.size()) return nullptr;
  return dynamic_cast<ManualMatchSet*>(model->manual_tracks[index]);
}

// Adds the typed count to the current frame and clamps the sum. With 100 frames and current frame
// 95, a count of 10 gives min(105, 99) = 99, and -200 gives max(0, -105) = 0. The sum is made in
// long long so that a huge count cannot overflow. Clamping to 0 comes last because `last` is -1
// without a model or frames.
int CManualTrackPage::TrackingTarget() const {
  const int n = tirn::ParseIntLenient(box(kIdFrameCount)->text().toStdString());
  const CameraMotion* model = tirn::GlobalModel();
  const long long last = model != nullptr ? model->GetFrameCount() - 1 : -1;
  const long long target = std::min(static_cast<long long>(current_frame) + n, last);
  return static_cast<int>(std::max(0LL, target));
}

// Every button below edits the model, so each tries the model gate first: while the worker runs
// a stage the button does nothing.

void CManualTrackPage::OnTracking() {
  // The frame count is parsed here, and UpdateData then brings in both radii.
  const int target = TrackingTarget();
  UpdateData(true);
  std::string outcome;
  {
    tirn::ModelGate::TryRead writing;
    if (!writing) return;
    ManualMatchSet* track = SelectedManualTrack();
    if (track == nullptr) {
      outcome = tirn::NoManualTrackChosen("Tracking");
    } else {
      // Tracking changes the track in place, so the count has to be taken first for the outcome to
      // tell how much it grew.
      const int before = track->GetObservationCount();
      TrackManualTrack(track, current_frame, target, search_radius, window_radius);
      outcome = tirn::ManualTrackingOutcome(*track, current_frame, target, before);
    }
  }
  ShowEditOutcome(outcome);
}

// Works on the whole list whatever is selected, so it has no check for a chosen track. It skips
// UpdateData because it uses none of the members filled from boxes.
void CManualTrackPage::OnMultiTracking() {
  const int target = TrackingTarget();
  std::string outcome;
  {
    tirn::ModelGate::TryRead writing;
    CameraMotion* model = tirn::GlobalModel();
    if (!writing || model == nullptr) return;
    // Holds one count per track in list order: counts[i] belongs to manual_tracks[i], which is how
    // the outcome can compare before and after.
    std::vector<int> counts;
    for (const MatchSet* track : model->manual_tracks) counts.push_back(track->GetObservationCount());
    TrackAllManualTracks(model->manual_tracks, current_frame, target, kMultiTrackingSearchRadius,
                         kMultiTrackingWindowRadius);
    outcome = tirn::MultiTrackingOutcome(model->manual_tracks, counts, current_frame, target);
  }
  ShowEditOutcome(outcome);
}

// Parses both ends straight from their boxes, which DoDataExchange does not list. A box without a
// number reads as frame 0, as with the frame count.
void CManualTrackPage::OnErase() {
  const int first = tirn::ParseIntLenient(box(kIdEraseFirst)->text().toStdString());
  const int last = tirn::ParseIntLenient(box(kIdEraseLast)->text().toStdString());
  std::string outcome;
  {
    tirn::ModelGate::TryRead writing;
    if (!writing) return;
    ManualMatchSet* track = SelectedManualTrack();
    if (track == nullptr) {
      outcome = tirn::NoManualTrackChosen("Erase");
    } else {
      const int before = track->GetObservationCount();
      track->EraseFrameRange(first, last);
      outcome = tirn::ManualEraseOutcome(*track, first, last, before);
    }
  }
  ShowEditOutcome(outcome);
}

// Refines the track around the current frame and reports from two sources: the lines printed
// meanwhile and a comparison of the observations before and after.
void CManualTrackPage::OnAdjust() {
  UpdateData(true);
  // The refinement prints why it refused; the status bar shows that line too.
  tirn::PrintedLines* printed = CTirnApp::Instance() ? CTirnApp::Instance()->printed_lines() : nullptr;
  // Marks the place in the printed lines before the refinement runs, so that LinesSince leaves out
  // what earlier actions printed.
  const uint64_t mark = printed ? printed->Mark() : 0;
  std::string outcome;
  {
    tirn::ModelGate::TryRead writing;
    if (!writing) return;
    ManualMatchSet* track = SelectedManualTrack();
    if (track == nullptr) {
      outcome = tirn::NoManualTrackChosen("Adjust");
    } else {
      // A full copy, not a reference: the refinement moves observations in place, and the distance
      // moved needs the old positions.
      const std::vector<TrackObservation> before = track->Observations();
      // The iteration count is unsigned and is capped before the cast: 4000000000 becomes
      // 2147483647 instead of turning negative.
      RefineManualTrackBP(track, current_frame, kRefineKeysPerSide, refine_range,
                          static_cast<int32_t>(std::min<unsigned>(refine_iterations, INT32_MAX)),
                          refine_smooth);
      // Pushes out lines still sitting in the stdio buffer before they are collected; otherwise a
      // refusal just printed could be absent from the outcome.
      std::fflush(stdout);
      outcome = tirn::ManualAdjustOutcome(
          printed ? printed->LinesSince(mark) : std::vector<std::string>(), current_frame, before,
          *track);
    }
  }
  ShowEditOutcome(outcome);
}

// Runs after refusals as well as edits, and is called once the handler's gate block has closed. If
// the worker takes the gate in between, Refresh keeps the old boxes, yet the message still
// appears.
void CManualTrackPage::ShowEditOutcome(const std::string& text) {
  // The page's boxes, the time line's bars and the view show the edited track at once.
  tirn::WinApp* app = tirn::WinApp::Current();
  // Casting a null pointer gives null, so without an application or with another kind of main
  // window the redraw is skipped.
  if (auto* frame = dynamic_cast<CMainFrame*>(app != nullptr ? app->main_window() : nullptr)) {
    frame->RefreshModelViews();
  }
  Refresh();
  tirn::ShowStatusMessage(text);
}

// Works in three steps: word the question under the gate, ask with the gate released, then take
// the gate again and delete. Holding it during the prompt would keep it for as long as the user
// thinks.
void CManualTrackPage::OnDeleteTrack() {
  std::string question;
  {
    tirn::ModelGate::TryRead reading;
    if (!reading) return;
    const ManualMatchSet* track = SelectedManualTrack();
    if (track == nullptr) {
      tirn::ShowStatusMessage(tirn::NoManualTrackChosen("Delete Track"));
      return;
    }
    question = tirn::DeleteManualTrackQuestion(*track, SelectedIndex());
  }
  // Nothing brings a deleted track back: the user confirms first.
  if (tirn::PromptService().ShowMessage(question, tirn::ApplicationTitle(),
                                        tirn::PromptButtons::kYesNo) != tirn::PromptAnswer::kYes) {
    tirn::ShowStatusMessage(tirn::KeptManualTrackOutcome(SelectedIndex()));
    return;
  }
  int index = -1;
  int tracks_left = 0;
  {
    tirn::ModelGate::TryRead writing;
    CameraMotion* model = tirn::GlobalModel();
    // The track is looked up afresh, since selection and model may have changed while the prompt
    // was open. No pointer from the first step is reused.
    if (!writing || model == nullptr || SelectedManualTrack() == nullptr) return;
    index = SelectedIndex();
    // Renumbers the later tracks and rebuilds the frames' manual features, so no feature keeps
    // pointing at the deleted track.
    tirn::DeleteManualTrack(*model, static_cast<int32_t>(index));
    // Clearing the word also clears the manual-track flag. Left alone, it would name the track
    // that moved up: after deleting index 2 of 5, the former 3 is the new 2. The index is saved
    // above because the message still needs it.
    SelectedTrackWord() = 0;
    tracks_left = static_cast<int>(model->manual_tracks.size());
  }
  tirn::WinApp* app = tirn::WinApp::Current();
  if (auto* frame = dynamic_cast<CMainFrame*>(app != nullptr ? app->main_window() : nullptr)) {
    frame->UpdateProjectTree(CMainFrame::kTreeAutoTracks);
  }
  ShowEditOutcome(tirn::DeletedManualTrackOutcome(index, tracks_left));
}

// Gives the typed point to the chosen track. Only X, Y and Z are assigned; the track's status
// stays as it was.
void CManualTrackPage::OnSet3D() {
  UpdateData(true);
  std::string outcome;
  {
    tirn::ModelGate::TryRead writing;
    if (!writing) return;
    ManualMatchSet* track = SelectedManualTrack();
    if (track == nullptr) {
      outcome = tirn::NoManualTrackChosen("Set 3D");
    } else {
      track->X = point_x;
      track->Y = point_y;
      track->Z = point_z;
      outcome = tirn::ManualSetPointOutcome(*track);
    }
  }
  // Writes the parsed numbers back so that the boxes show what was stored. Refresh would not do
  // it, as ShowPointOfNewTrack skips a track already shown.
  UpdateData(false);
  ShowEditOutcome(outcome);
}

// Computes the point from the track's observations. The refusals are tested in order, and `model`
// can be dereferenced after the first one because SelectedManualTrack returns null when there is
// no model.
void CManualTrackPage::OnEstimate3D() {
  UpdateData(true);
  std::string outcome;
  {
    tirn::ModelGate::TryRead writing;
    if (!writing) return;
    const CameraMotion* model = tirn::GlobalModel();
    ManualMatchSet* track = SelectedManualTrack();
    if (track == nullptr) {
      outcome = tirn::NoManualTrackChosen("Estimate 3D");
    } else if (!model->IsCameraSolved()) {
      // Rays from unsolved cameras meet nowhere in particular: the point would be meaningless.
      outcome = "Estimate 3D did nothing: solve the camera first; the point comes from the solved "
                "cameras.";
    } else if (SeenFrames(*model, *track) < 2) {
      outcome = "Estimate 3D did nothing: the track must be seen in at least 2 frames.";
    } else {
      const double rmse = TriangulateTrack(track, kEstimatePointThresholdPx);
      // The result is read back from the track into the members, from which UpdateData(false)
      // fills the typed boxes. After a refusal the members still hold what the boxes had.
      point_x = track->X;
      point_y = track->Y;
      point_z = track->Z;
      outcome = tirn::ManualEstimatePointOutcome(*track, rmse);
    }
  }
  UpdateData(false);
  ShowEditOutcome(outcome);
}

// Holds the gate until it returns and does not call ShowEditOutcome, so a caller has to redraw the
// page and views itself. Without a chosen track it does nothing and reports nothing.
void CManualTrackPage::OnPropagate() {
  const int target = TrackingTarget();
  tirn::ModelGate::TryRead writing;
  if (!writing) return;
  if (ManualMatchSet* track = SelectedManualTrack()) {
    PropagateTrackPosition(track, current_frame, target);
  }
}
