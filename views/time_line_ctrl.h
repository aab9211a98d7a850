// CTimeLineCtrl, the frame ruler with the current-frame cursor, and CGraphCtrl, the same ruler
// over the camera parameter graph.
#pragma once

#include <QWidget>

class CTimeLineCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CTimeLineCtrl(QWidget* parent = nullptr);

  // Resets the ruler to the whole sequence and the cursor to frame 0; repaints now.
  void SetFrameCount(int count);
  // Moves the cursor (the play control has checked the range); repaints now.
  void SetCurrentFrame(int frame);

  int current_frame() const { return current_frame_; }
  int frame_count() const { return frame_count_; }
  int visible_start() const { return visible_start_; }
  int visible_length() const { return visible_length_; }

 signals:
  void currentFrameShown(int frame);
  void frameCountShown(int count);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int current_frame_ = 0;
  int frame_count_ = 50;
  int visible_length_ = 50;
  int visible_start_ = 0;
};

class CGraphCtrl : public CTimeLineCtrl {
  Q_OBJECT

 public:
  explicit CGraphCtrl(QWidget* parent = nullptr) : CTimeLineCtrl(parent) {}
};
