// CSiftPreview: a picture pane that shows which features the SIFT detector finds on one image
// with the current detector settings, each marked by a green cross, and how many.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "image/picture.h"

class CSiftPreview : public QWidget {
 public:
  explicit CSiftPreview(QWidget* parent = nullptr);

  // Loads the picture, detects its keys with the process-wide SIFT settings, marks them in the
  // picture and repaints. A file that cannot be read leaves no picture and the count of whatever
  // the detector found on nothing.
  void DetectFeatures(const std::string& path);

  // Marks each key position (x, y; origin top left, y down) with a 5-pixel cross of
  // RGB(0, 255, 0) painted into the picture, clipped at its edges.
  static void MarkFeatures(tirn::Picture& picture, const std::vector<std::pair<float, float>>& keys);
  // The largest rectangle of the picture's proportions inside the client, centred across the
  // spare side; empty for a picture without width or height.
  static QRect FitRect(const QRect& client, int picture_width, int picture_height);

  const tirn::Picture& picture() const { return picture_; }
  int feature_count() const { return feature_count_; }
  // "%d Features" with the count of the last detection.
  QString Caption() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  tirn::Picture picture_;
  int feature_count_ = 0;
};
