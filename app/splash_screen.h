// CSplashScreenEx: a frameless picture window shown at start-up that fades in and closes itself.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

class CSplashScreenEx : public QWidget {
 public:
  // Style bits of the splash window.
  static constexpr int kFadeIn = 0x1;
  static constexpr int kCentreScreen = 0x4;
  static constexpr int kShadow = 0x8;

  CSplashScreenEx();

  // No parent, the text to draw (may be empty), how long it stays and its style bits.
  bool Create(QWidget* parent, const QString& text, int display_ms, int style);
  // The picture; pixels of the transparent colour are cut out of the window.
  void SetBitmap(const QPixmap& picture, const QColor& transparent);
  void SetTextFont(const QString& family, int point_size, bool bold);
  void SetTextRect(const QRect& rect) { text_rect_ = rect; }
  void SetTextColor(const QColor& color) { text_color_ = color; }
  void SetTextFormat(int flags) { text_flags_ = flags; }
  // Shows the window at once; it closes itself after the display time.
  void Show();

  // The program's splash picture (bitmap 325).
  static QPixmap DefaultPicture();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int display_ms_ = 5000;
  int style_ = 0;
  QPixmap picture_;
  QFont font_;
  QRect text_rect_;
  QColor text_color_ = Qt::black;
  int text_flags_ = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
};
