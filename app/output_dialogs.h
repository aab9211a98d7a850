// The dialogs of the output commands: COutputSequenceDialog (the picture name pattern, frame
// range, step and JPEG quality of an image-sequence output) and CSetViewSizeDialog (the client
// size the view is set to).
#pragma once

#include <string>

#include "platform/dialog.h"

class CButtonEx;
class QLineEdit;

class COutputSequenceDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 335;
  static constexpr int kIdPath = 1300;
  static constexpr int kIdStart = 1301;
  static constexpr int kIdEnd = 1302;
  static constexpr int kIdStep = 1303;
  static constexpr int kIdJpegQuality = 1304;
  static constexpr int kIdBrowse = 1059;

  explicit COutputSequenceDialog(QWidget* parent = nullptr);

  // Asks for the first picture's name and shows it as the pattern.
  void OnBrowse();

  std::string path_pattern;
  int start_frame = 0;
  int step = 1;
  int end_frame = 0;
  int jpeg_quality = 100;

  QLineEdit* box(int id) const;

 protected:
  // A step below 1 is refused here: the output would never pass its end frame.
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  QLineEdit* path_;
  QLineEdit* start_;
  QLineEdit* step_;
  QLineEdit* end_;
  QLineEdit* quality_;
  CButtonEx* browse_;
};

class CSetViewSizeDialog : public tirn::Dialog {
 public:
  static constexpr int kIdd = 350;
  static constexpr int kIdWidth = 1362;
  static constexpr int kIdHeight = 1363;

  explicit CSetViewSizeDialog(QWidget* parent = nullptr);

  int width = 640;
  int height = 480;

  QLineEdit* width_box() const { return width_; }
  QLineEdit* height_box() const { return height_; }

 protected:
  void DoDataExchange(tirn::DataExchange& dx) override;

 private:
  QLineEdit* width_;
  QLineEdit* height_;
};

// The picture filter of the output commands' file dialogs.
extern const char kOutputImageFilter[];
