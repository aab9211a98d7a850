// Image preview and transparent bitmap statics.
#include "app/controls/image_controls.h"

#include <QBitmap>
#include <QPainter>

#include "app/controls/control_painting.h"
#include "image/picture.h"

namespace tirn::controls {

// Copies the pixels, so the result does not depend on the picture's lifetime. An invalid picture
// gives a null image.
QImage PictureToImage(const tirn::Picture& picture) {
  if (!picture.IsValid()) return QImage();
  QImage image(picture.Width(), picture.Height(), QImage::Format_RGB888);
  for (int y = 0; y < picture.Height(); ++y) {
    // Stored rows run bottom-up with blue, green, red bytes.
    const uint8_t* from = picture.StoredRow(picture.Height() - 1 - y);
    // Fetched per row because QImage pads rows to four bytes: 5 pixels take 15 bytes of 16.
    uint8_t* to = image.scanLine(y);
    for (int x = 0; x < picture.Width(); ++x) {
      to[3 * x] = from[3 * x + 2];
      to[3 * x + 1] = from[3 * x + 1];
      to[3 * x + 2] = from[3 * x];
    }
  }
  return image;
}

}  // namespace tirn::controls

// Qt no longer clears the background, so paintEvent has to fill the whole widget itself.
CImagePreviewStatic::CImagePreviewStatic(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CImagePreviewStatic::SetImage(const QString& file_name) {
  if (file_name.isEmpty()) return;
  // Cleared before loading so that a failed load cannot leave the old picture under the new name.
  image_ = QImage();
  tirn::Picture picture;
  if (picture.Load(file_name.toStdString())) image_ = tirn::controls::PictureToImage(picture);
  file_name_ = file_name;
  update();
}

// A 400 x 300 image in a 200 x 100 widget compares 60000 with 40000 and takes the full height: 100
// * 400 / 300 = 133 wide, at x = 33. The wide type keeps the products from overflowing. A very
// flat or narrow image can round to zero size, which paintEvent skips.
QRect CImagePreviewStatic::ImageRect() const {
  if (image_.isNull() || image_.width() == 0 || image_.height() == 0) return QRect();
  const long long w = width(), h = height(), iw = image_.width(), ih = image_.height();
  // w / h <= iw / ih, compared without division.
  if (w * ih <= iw * h) {
    const int shown = static_cast<int>(w * ih / iw);
    return QRect(0, static_cast<int>((h - shown) / 2), static_cast<int>(w), shown);
  }
  const int shown = static_cast<int>(h * iw / ih);
  return QRect(static_cast<int>((w - shown) / 2), 0, shown, static_cast<int>(h));
}

void CImagePreviewStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  tirn::controls::FillSolid(painter, rect(), tirn::controls::ButtonFaceColor());
  const QRect target = ImageRect();
  if (target.isEmpty()) return;
  // The target already has the image's proportions up to rounding, so the ratio need not be kept
  // again.
  painter.drawImage(target.topLeft(), image_.scaled(target.size(), Qt::IgnoreAspectRatio,
                                                    Qt::SmoothTransformation));
}

// Only exact magenta is masked; near shades stay visible. The mask goes on the member, leaving the
// caller's pixmap unchanged, and a null bitmap clears the control.
void CTransparentImage::SetBitmap(const QPixmap& bitmap) {
  bitmap_ = bitmap;
  if (!bitmap_.isNull()) {
    bitmap_.setMask(bitmap_.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
  }
  update();
}

// Drawn unscaled from the top left corner, with no fill, so the parent shows through the masked
// pixels.
void CTransparentImage::paintEvent(QPaintEvent*) {
  if (bitmap_.isNull()) return;
  QPainter(this).drawPixmap(0, 0, bitmap_);
}
