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
  // The label of tick i (0 at the top .. 5 at the bottom): "%f" cut to nine characters.
  QString TickLabel(int i) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float minimum_ = 0.0f;
  float maximum_ = 1.0f;
};
