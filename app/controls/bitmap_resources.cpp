// The program's own bitmaps, drawn once on first use, and the registry that holds them by id.
#include "app/controls/bitmap_resources.h"

#include <QPainter>
#include <QPolygon>
#include <map>
#include <mutex>

#include "app/controls/control_painting.h"

namespace tirn::controls {

namespace {

// Icons of the play bar in button order: goto start, step backward, play backwards, stop, play
// forwards, step forward, goto end. Each is drawn in a 16 x 16 cell without antialiasing, so the
// mask colour stays exact around the glyphs.
QImage DrawPlayButtonStrip(const QColor& ink) {
  QImage strip(7 * 16, 16, QImage::Format_RGB32);
  strip.fill(QColor(kPlayButtonsMaskColor));
  QPainter painter(&strip);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ink);
  auto left_triangle = [&](int x, int right) {
    painter.drawPolygon(QPolygon({QPoint(right, 3), QPoint(right, 12), QPoint(x, 8), QPoint(x, 7)}));
  };
  auto right_triangle = [&](int x, int right) {
    painter.drawPolygon(QPolygon({QPoint(x, 3), QPoint(x, 12), QPoint(right, 8), QPoint(right, 7)}));
  };
  auto bar = [&](int x) { painter.fillRect(QRect(x, 3, 2, 10), ink); };
  bar(0 * 16 + 3);  // goto start
  left_triangle(0 * 16 + 5, 0 * 16 + 12);
  left_triangle(1 * 16 + 3, 1 * 16 + 9);  // step backward
  bar(1 * 16 + 11);
  left_triangle(2 * 16 + 4, 2 * 16 + 12);  // play backwards
  painter.fillRect(QRect(3 * 16 + 4, 4, 8, 8), ink);  // stop
  right_triangle(4 * 16 + 4, 4 * 16 + 12);  // play forwards
  bar(5 * 16 + 3);  // step forward
  right_triangle(5 * 16 + 6, 5 * 16 + 12);
  right_triangle(6 * 16 + 3, 6 * 16 + 10);  // goto end
  bar(6 * 16 + 11);
  return strip;
}

QImage DrawThumbPattern(const QColor& top, const QColor& bottom) {
  QImage pattern(72, 42, QImage::Format_RGB32);
  QPainter painter(&pattern);
  FillGradient(painter, pattern.rect(), top, bottom, Qt::Vertical);
  // Fine grooves make the thumb read as a grip at any position of the pattern.
  for (int x = 1; x < pattern.width(); x += 3) {
    painter.fillRect(QRect(x, 0, 1, pattern.height()), Darken(bottom, 0.9));
  }
  return pattern;
}

// The parameter tree's images: a camera, then a group arrow and three axis squares in the curve
// colours for the translation, a turning arc and three axis discs for the rotation, and a lens.
QImage DrawGraphParameterStrip() {
  QImage strip(10 * 16, 16, QImage::Format_RGB32);
  strip.fill(Qt::white);
  QPainter painter(&strip);
  const QColor axes[3] = {QColor(230, 50, 0), QColor(50, 230, 0), QColor(230, 230, 0)};
  const QColor ink(60, 60, 60);
  painter.fillRect(QRect(2, 5, 10, 8), ink);  // camera body and lens
  painter.fillRect(QRect(12, 7, 3, 4), ink);
  painter.setPen(QPen(ink, 2));
  painter.drawLine(16 + 2, 8, 16 + 13, 8);  // translation arrow
  painter.drawLine(16 + 13, 8, 16 + 9, 4);
  painter.drawLine(16 + 13, 8, 16 + 9, 12);
  painter.drawArc(QRect(5 * 16 + 3, 3, 10, 10), 30 * 16, 280 * 16);  // rotation arc
  painter.setPen(QPen(ink, 1));
  for (int a = 0; a < 3; ++a) {
    painter.fillRect(QRect((2 + a) * 16 + 4, 4, 8, 8), axes[a]);
    painter.setBrush(axes[a]);
    painter.drawEllipse(QRect((6 + a) * 16 + 3, 3, 9, 9));
  }
  painter.setBrush(QColor(50, 50, 50));
  painter.drawEllipse(QRect(9 * 16 + 2, 2, 11, 11));  // focal: a lens
  return strip;
}

struct BitmapRegistry {
  std::mutex mutex;
  std::map<int, QImage> images;
  bool own_drawn = false;
};

BitmapRegistry& TheBitmapRegistry() {
  static BitmapRegistry registry;
  return registry;
}

}  // namespace

void RegisterBitmapResource(int id, const QImage& image) {
  BitmapRegistry& registry = TheBitmapRegistry();
  std::lock_guard lock(registry.mutex);
  registry.images[id] = image;
}

QImage LoadBitmapResource(int id) {
  BitmapRegistry& registry = TheBitmapRegistry();
  std::lock_guard lock(registry.mutex);
  if (!registry.own_drawn) {
    registry.own_drawn = true;
    // Registered ones of the same id win.
    registry.images.try_emplace(kBitmapPlayButtons, DrawPlayButtonStrip(QColor(kButtonTextColor)));
    registry.images.try_emplace(kBitmapPlayButtonsDisabled,
                                DrawPlayButtonStrip(QColor(kDisabledColor)));
    registry.images.try_emplace(kBitmapSliderThumb,
                                DrawThumbPattern(QColor(236, 242, 250), QColor(120, 160, 205)));
    registry.images.try_emplace(kBitmapSliderThumbHot,
                                DrawThumbPattern(QColor(255, 246, 220), QColor(235, 160, 50)));
    registry.images.try_emplace(kBitmapGraphParameters, DrawGraphParameterStrip());
    for (auto& [own_id, image] : DrawExplorerBitmaps()) registry.images.try_emplace(own_id, image);
  }
  const auto it = registry.images.find(id);
  return it == registry.images.end() ? QImage() : it->second;
}

}  // namespace tirn::controls
