// Static picture controls: CImagePreviewStatic shows an image file scaled to fit (the image
// sequence pages show the first frame with it); CTransparentImage shows a bitmap with magenta as
// the transparent colour.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace tirn {
class Picture;
}

namespace tirn::controls {
// A frame picture as a Qt image (top row first).
QImage PictureToImage(const tirn::Picture& picture);
}  // namespace tirn::controls

class CImagePreviewStatic : public QWidget {
 public:
  explicit CImagePreviewStatic(QWidget* parent = nullptr);

  // With an empty name nothing changes. Otherwise the previous image is dropped, the file is
  // read through the project's picture type and the name kept; an unreadable file leaves no
  // image, so nothing is drawn.
  void SetImage(const QString& file_name);
  const QString& file_name() const { return file_name_; }
  const QImage& image() const { return image_; }
  // Where the image is drawn: scaled uniformly to span the full width (centred vertically) when
  // the client is no wider in proportion than the image, else the full height (centred
  // horizontally). Empty without an image.
  QRect ImageRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QString file_name_;
};

// A bitmap static whose magenta (255, 0, 255) pixels are transparent. Without a bitmap it paints
// nothing of its own.
class CTransparentImage : public QWidget {
 public:
  explicit CTransparentImage(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetBitmap(const QPixmap& bitmap);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap bitmap_;
};
