// CTimeLineCtrl, the time line: a frame ruler over a zoomable range with the current-frame
// cursor, the frame spans of the tracks listed in the tree beside it, and an overview strip of
// the whole sequence with the range knob. CGraphCtrl is the same control as the ruler of the
// camera parameter graph, without track rows.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <utility>
#include <vector>

class CCommandTreeWnd;
class CGraphWnd;
class CTrackGraphTreeWnd;
class CPlayControl;
class MatchSet;
class QPainter;

class CTimeLineCtrl : public QWidget {
  Q_OBJECT

 public:
  // What a drag does, from the press to the release of the left button.
  enum DragMode {
    kDragNone = 0,
    kDragSeekRuler = 1,   // seeking on the ruler or the rows
    kDragKnob = 2,        // moving the range knob
    kDragKnobStart = 3,   // moving the knob's start
    kDragKnobEnd = 4,     // moving the knob's end
    kDragSeekOverview = 5,  // seeking on the overview strip
  };
  // Heights of the ruler above the rows and of the overview strip below them.
  static constexpr int kRulerHeight = 20;
  static constexpr int kOverviewHeight = 19;
  static constexpr int kKnobHandlePx = 16;

  explicit CTimeLineCtrl(QWidget* parent = nullptr);
  ~CTimeLineCtrl() override;

  // Clicks and drags seek through the play control (none: only the cursor here moves).
  void SetPlayControl(CPlayControl* play) { play_ = play; }
  // The tree whose visible track nodes get rows; none for the graph ruler.
  void SetRowTree(CCommandTreeWnd* tree) { tree_ = tree; }

  // Resets the knob to the whole sequence and the cursor to frame 0; repaints now.
  void SetFrameCount(int count);
  // Moves the cursor (the play control has checked the range); repaints now. From another
  // thread the call is carried to the control's own thread first.
  void SetCurrentFrame(int frame);

  int current_frame() const { return current_frame_; }
  int frame_count() const { return frame_count_; }
  int visible_start() const { return visible_start_; }
  int visible_length() const { return visible_length_; }
  int drag_mode() const { return drag_mode_; }
  // Pixels per frame of the ruler and of the overview strip, as the last paint used them.
  double ruler_scale() const { return ruler_scale_; }
  double overview_scale() const { return overview_scale_; }
  // Frames between ruler ticks and between overview ticks: the smallest power of two at least
  // 20 pixels wide (1 when the control has no width).
  int RulerTickStep() const;
  int OverviewTickStep() const;
  // The last painted picture, kept to show while the model cannot be read.
  const QImage& background_cache() const { return cache_; }

  // The frame spans of a track: its observed frames in ascending order cut into runs of
  // consecutive frames, each as (first, last).
  static std::vector<std::pair<int, int>> TrackSpans(const MatchSet& track);

 signals:
  void currentFrameShown(int frame);
  void frameCountShown(int count);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  // The colour of the ruler's frame numbers.
  virtual QColor RulerLabelColor() const { return QColor(100, 100, 150); }
  // Draws the middle zone between the ruler and the overview strip.
  virtual void DrawMiddleZone(QPainter& painter);

 private:
  void RepaintNow();
  void Seek(int frame);
  void DrawPicture(QPainter& painter);
  void DrawTicks(QPainter& painter);
  void DrawKnob(QPainter& painter);
  void DrawCursor(QPainter& painter);
  void DrawTrackRows(QPainter& painter);
  void DrawTrackRow(QPainter& painter, const QRect& row, const MatchSet& track, bool selected);
  // Rulers recompute their scales from the width on every paint; the mouse uses the same ones.
  void UpdateScales();

  CPlayControl* play_ = nullptr;
  CCommandTreeWnd* tree_ = nullptr;
  int drag_mode_ = kDragNone;
  int current_frame_ = 0;
  int frame_count_ = 50;
  int visible_length_ = 50;
  int visible_start_ = 0;
  bool knob_hit_ = false;
  int press_x_ = 0;
  int press_y_ = 0;
  int start_at_press_ = 0;
  QImage cache_;
  double ruler_scale_ = 0.0;
  double overview_scale_ = 0.0;
};

// The ruler of the camera parameter graph: its middle zone plots the parameters chosen in the
// parameter tree over the visible posed frames, the curve broken where frames were left unposed
// (graph_ctrl.cpp).
class CGraphCtrl : public CTimeLineCtrl {
  Q_OBJECT

 public:
  // Parameter bits: camera centre x, y, z; Z-Y-X angles of the camera-to-world rotation about
  // x, y, z; focal length in pixels.
  enum Parameter {
    kCentreX = 1,
    kCentreY = 2,
    kCentreZ = 4,
    kAngleX = 8,
    kAngleY = 16,
    kAngleZ = 32,
    kFocal = 64,
  };

  explicit CGraphCtrl(QWidget* parent = nullptr) : CTimeLineCtrl(parent) {}

  // The tree whose selected parameters are plotted, and the value axis that shows their range.
  void SetParameterTree(CTrackGraphTreeWnd* tree) { parameter_tree_ = tree; }
  void SetValueAxis(CGraphWnd* axis) { axis_ = axis; }

  // The parameter of the model's frame, rounded to float; 0 for an unknown bit, a frame outside
  // the frame list or no model.
  static float GetParameterValue(unsigned frame, int bit);
  // The curve colour of the parameter.
  static QColor CurveColor(int bit);

  // The range of the last plot (the sentinels when nothing was selected).
  float plot_minimum() const { return minimum_; }
  float plot_maximum() const { return maximum_; }

 protected:
  QColor RulerLabelColor() const override { return QColor(50, 50, 50); }
  void DrawMiddleZone(QPainter& painter) override;

 private:
  void DrawCurves(QPainter& painter);
  void DrawCurve(QPainter& painter, int bit, const QRect& plot);

  CTrackGraphTreeWnd* parameter_tree_ = nullptr;
  CGraphWnd* axis_ = nullptr;
  float minimum_ = 0.0f;
  float maximum_ = 1.0f;
  std::vector<bool> shown_;  // per frame in view: posed, so its values are plotted
};
