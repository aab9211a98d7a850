// The start-up splash window.
#include "app/splash_screen.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

// Shows a picture cut to its own outline, with optional text, for a limited time and without
// blocking the caller. Create and the setters only store what Show and paintEvent read later, so
// they come before Show; SetBitmap also gives the window its size and shape. Closing only hides
// the window, so its owner still has to delete it.
CSplashScreenEx::CSplashScreenEx()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setObjectName(QStringLiteral("Splash"));
}

bool CSplashScreenEx::Create(QWidget* parent, const QString& text, int display_ms, int style) {
  // Passing the current flags again keeps this a separate frameless window; setParent without them
  // would turn it into a child widget.
  if (parent) setParent(parent, windowFlags());
  text_ = text;
  display_ms_ = display_ms;
  style_ = style;
  return true;
}

void CSplashScreenEx::SetBitmap(const QPixmap& picture, const QColor& transparent) {
  picture_ = picture;
  resize(picture.size());
  setMask(picture.createMaskFromColor(transparent, Qt::MaskInColor));
}

void CSplashScreenEx::SetTextFont(const QString& family, int point_size, bool bold) {
  font_ = QFont(family, point_size, bold ? QFont::Bold : QFont::Normal);
}

void CSplashScreenEx::Show() {
  if (style_ & kCentreScreen) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      // Needs the size set by SetBitmap. A 331 x 370 picture on a 1920 x 1080 area at the origin
      // goes to (959 - 165, 539 - 184) = (794, 355).
      move(screen->availableGeometry().center() - rect().center());
    }
  }
  if (style_ & kFadeIn) {
    // Made transparent before show(), or the window would flash up opaque ahead of the fade.
    setWindowOpacity(0.0);
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(400);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
  show();
  raise();
  // The time runs from here, so it includes the fade. With the window as context, the call is
  // dropped if the window is destroyed first.
  QTimer::singleShot(display_ms_, this, [this] { close(); });
}

void CSplashScreenEx::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, picture_);
  if (text_.isEmpty()) return;
  painter.setFont(font_);
  painter.setPen(text_color_);
  painter.drawText(text_rect_, text_flags_, text_);
}

QPixmap CSplashScreenEx::DefaultPicture() {
  // The corners keep the transparent grey, so the window shows a rounded card.
  QPixmap picture(331, 370);
  picture.fill(QColor(128, 128, 128));
  QPainter painter(&picture);
  // Smoothed edges would mix card and grey into colours that the exact match in SetBitmap does not
  // cut out, leaving a fringe.
  painter.setRenderHint(QPainter::Antialiasing, false);
  QLinearGradient fill(0, 0, 0, picture.height());
  fill.setColorAt(0.0, QColor(0, 96, 160));
  fill.setColorAt(1.0, QColor(222, 223, 228));
  painter.setBrush(fill);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRect(0, 0, picture.width() - 1, picture.height() - 1), 24, 24);
  painter.setPen(Qt::white);
  QFont title(QStringLiteral("Sans Serif"), 40, QFont::Bold);
  painter.setFont(title);
  painter.drawText(QRect(0, 90, picture.width(), 80), Qt::AlignCenter, QStringLiteral("TIRN"));
  painter.setFont(QFont(QStringLiteral("Sans Serif"), 14));
  painter.drawText(QRect(0, 170, picture.width(), 30), Qt::AlignCenter,
                   QStringLiteral("camera tracker 1.1"));
  return picture;
}
