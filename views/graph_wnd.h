// CGraphWnd, the value axis of the camera parameter graph: six labelled ticks from the plotted
// maximum at the top to the minimum at the bottom.
#pragma once

#include <QWidget>

class CGraphWnd : public QWidget {
 public:
  explicit CGraphWnd(QWidget* parent = nullptr);

  // Stores the smaller value as the minimum and the larger as the maximum; repaints.
  void SetRange(float a, float b);
  float minimum() const { return minimum_; }
  float maximum() const { return maximum_; }
  // The label of tick i (0 at the top .. 5 at the bottom): "%f" cut to nine characters. A range
  // narrower than kFlatRange (a constant curve, drawn at mid height) is labelled as a span around
  // its value, so the ticks read as a scale instead of six equal numbers.
  QString TickLabel(int i) const;
  // The narrowest width that shows every tick label whole: nine digits in the label font, beside
  // the ticks; never below `minimum_width`.
  int PreferredWidth(int minimum_width) const;

  // Below this range every point of a curve lies at mid height.
  static constexpr double kFlatRange = 1e-7;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float minimum_ = 0.0f;
  float maximum_ = 1.0f;
};
