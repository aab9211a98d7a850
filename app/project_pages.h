// The inspector's "Project" page (label, file and the state of sequence, tracks and camera) and
// "Track" page (an automatic track at the current frame: its feature, 3D point, status and
// re-projection errors). Both only show values.
#pragma once

#include <QLabel>
#include <initializer_list>
#include <string>

#include "app/inspector_sheet.h"

class CComboEx;
class CEditEx;
class CButtonEx;
class MatchSet;

// Builders of the inspector pages' rows: a coloured label and a value box that shows values
// only (or takes numbers where the page says so), anchored so the box stretches to the right.
namespace tirn::inspector_parts {

// A label at the design rectangle, moving with the anchor (kept in its place by default).
QLabel* Label(ResizablePage* page, const char* text, const QRect& design, int id = 0,
              QPointF anchor = kAnchorTopLeft);
// A value box with typing off at the design rectangle, stretching with the page's width between
// the two horizontal anchor fractions.
CEditEx* ValueBox(ResizablePage* page, int id, const QRect& design, double left = 0.0,
                  double right = 1.0);
// A value box for a track's point status, with room for the widest status word.
CEditEx* StatusBox(ResizablePage* page, int id, const QRect& design);
// A drop-down list of `items` at the design rectangle, stretching with the page's width.
CComboEx* ChoiceBox(ResizablePage* page, int id, const QRect& design,
                    std::initializer_list<const char*> items);
// The hidden widget that marks where a page's nested sheet goes: at the design rectangle, its
// top-left corner fixed and its bottom-right one moving with `bottom_right`.
QWidget* SheetPlaceholder(ResizablePage* page, int id, const QRect& design, QPointF bottom_right);
// A group box stretching with the page's width.
void Group(ResizablePage* page, const char* title, int id, const QRect& design);
// The "Rotation" heading with its "radian" box, the X, Y and Z angle boxes (1262 to 1264) and the
// "Translation" rows (1259 to 1261) of the camera and 3D pages, from `top` down (156 pixels).
// Returns the "radian" box; the boxes come back in X, Y, Z order.
CButtonEx* TransformRows(ResizablePage* page, int top, CEditEx* rotation[3],
                         CEditEx* translation[3]);
// "%f" of the value taken through single precision, the way the value boxes show numbers.
QString FloatText(double value);
// The observation a track page shows for the current frame: before the track's first frame the
// frame moves there and the first observation shows, after its last the frame moves there and the
// last one shows; in between the observation in that frame, or the first one when the track
// skips the frame (which stays). The track has at least one observation.
int ShownObservation(const MatchSet& track, int& current_frame);

}  // namespace tirn::inspector_parts

class CProjectPage : public tirn::InspectorPage {
 public:
  static constexpr int kIdd = 300;
  static constexpr int kIdLabel = 1072;
  static constexpr int kIdFile = 1114;
  static constexpr int kIdSequenceState = 1118;
  static constexpr int kIdTracksState = 1119;
  static constexpr int kIdCameraState = 1120;
  static constexpr int kIdsUntitled = 32949;
  static constexpr int kIdsNotSaved = 32950;
  static constexpr int kIdsSequenceImported = 32951;
  static constexpr int kIdsTracksTracked = 32952;
  static constexpr int kIdsTracksNotTracked = 32953;
  static constexpr int kIdsSequenceNotImported = 32956;
  static constexpr int kIdsCameraSolved = 42954;
  static constexpr int kIdsCameraNotSolved = 42955;

  explicit CProjectPage(QWidget* parent = nullptr);
  bool OnSetActive() override;

  std::string tracks_state;
  std::string sequence_state;
  std::string camera_state;

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;
  bool OnInitDialog() override;

 private:
  CEditEx* label_box_;
  CEditEx* file_box_;
  QLabel* sequence_line_;
  QLabel* tracks_line_;
  QLabel* camera_line_;
};

class CTrackPage : public tirn::InspectorPage {
 public:
  static constexpr int kIdd = 299;
  static constexpr int kIdLabel = 1130;
  static constexpr int kIdHidden = 1136;
  static constexpr int kIdFrame = 1239;
  static constexpr int kIdRange = 1241;
  static constexpr int kIdX2 = 1149;
  static constexpr int kIdY2 = 1150;
  static constexpr int kIdX3 = 2067;
  static constexpr int kIdY3 = 2068;
  static constexpr int kIdZ3 = 2069;
  static constexpr int kIdErrorLevel = 1226;
  static constexpr int kIdResidual = 2077;
  static constexpr int kIdAverage = 2076;

  explicit CTrackPage(QWidget* parent = nullptr);
  bool OnSetActive() override;

  // The status word of a track as the page names it; empty for other values.
  static std::string StatusText(int status);

 private:
  // Reads the model; false while the worker has it (the page keeps what it shows).
  bool Reload();
  void ClearValues();

  CEditEx* label_box_;
  CButtonEx* hidden_;
  CEditEx* frame_box_;
  CEditEx* range_box_;
  CEditEx* x2_;
  CEditEx* y2_;
  CEditEx* x3_;
  CEditEx* y3_;
  CEditEx* z3_;
  CEditEx* error_level_;
  CEditEx* residual_;
  CEditEx* average_;
};
