// The SIFT preview pane: detection, marks painted into the picture, the fitted picture and the
// count caption.
#include "app/sift_preview.h"

#include <QFont>
#include <QPainter>

#include "app/controls/control_painting.h"
#include "app/controls/image_controls.h"
#include "model/match_set.h"
#include "tracking/sift/sift_image.h"
#include "tracking/sift/sift_keygen.h"
#include "tracking/sift/sift_matcher.h"

namespace {
// Runs the SIFT detector on one picture file and shows the result scaled to fit the pane.
// DetectFeatures loads the picture, makes a grey copy for the detector, paints the marks into the
// colour picture's own pixels, stores the count and asks for a repaint. paintEvent works from that
// stored picture and count, so resizing the pane repeats no detection.
const tirn::PictureColor kSiftMarkColor{0, 255, 0, 0};  // blue, green, red
constexpr int kSiftMarkArm = 2;
}  // namespace

CSiftPreview::CSiftPreview(QWidget* parent) : QWidget(parent) {}

void CSiftPreview::DetectFeatures(const std::string& path) {
  picture_.Load(path);
  FloatGrayImage gray;
  ConvertImageToFloatGray(picture_, gray);
  std::vector<SIFT::CKeypoint*> keys;
  SIFT::SIFTKeyGen generator;
  generator.GenerateKeys(gray, keys);
  std::vector<std::pair<float, float>> positions;
  positions.reserve(keys.size());
  for (const SIFT::CKeypoint* key : keys) positions.emplace_back(key->x, key->y);
  MarkFeatures(picture_, positions);
  feature_count_ = static_cast<int>(keys.size());
  // The keys are deleted here; their positions were copied above, so the marks do not depend on
  // them.
  for (SIFT::CKeypoint* key : keys) delete key;
  update();
}

void CSiftPreview::MarkFeatures(tirn::Picture& picture,
                                const std::vector<std::pair<float, float>>& keys) {
  const int height = picture.Height();
  for (const auto& [x, y] : keys) {
    // Column and stored row (counted from the bottom), both rounded by truncating after + 0.5.
    const int c = static_cast<int>(x + 0.5);
    // Turns y, counted down from the top, into a row counted up from the bottom: with height 480
    // and y 10.2, 479 - 10.2 + 0.5 = 469.3 gives row 469.
    const int r = static_cast<int>(height - 1 - y + 0.5);
    // Each arm is tested by the one coordinate it keeps fixed, so a key just outside one edge
    // still gets the part of its cross that reaches in.
    if (r >= 0 && r < height) {
      for (int i = c - kSiftMarkArm; i <= c + kSiftMarkArm; ++i) picture.SetPixelColor(i, r, kSiftMarkColor);
    }
    if (c >= 0 && c < picture.Width()) {
      for (int j = r - kSiftMarkArm; j <= r + kSiftMarkArm; ++j) picture.SetPixelColor(c, j, kSiftMarkColor);
    }
  }
}

QRect CSiftPreview::FitRect(const QRect& client, int picture_width, int picture_height) {
  if (picture_width <= 0 || picture_height <= 0) return QRect();
  const float sh = static_cast<float>(client.height()) / static_cast<float>(picture_height);
  const float sw = static_cast<float>(client.width()) / static_cast<float>(picture_width);
  // The smaller scale decides, so neither side overflows. A 400 x 400 picture in a 400 x 200
  // client has sh 0.5 and sw 1, becomes 200 wide and starts 100 from the left.
  if (sh < sw) {
    const int width = static_cast<int>(picture_width * sh + 0.5f);
    return QRect(client.left() + (client.width() - width) / 2, client.top(), width, client.height());
  }
  const int height = static_cast<int>(picture_height * sw + 0.5f);
  return QRect(client.left(), client.top() + (client.height() - height) / 2, client.width(), height);
}

QString CSiftPreview::Caption() const { return QString::asprintf("%d Features", feature_count_); }

void CSiftPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect client = rect();
  painter.fillRect(client, tirn::controls::ButtonFaceColor());
  if (picture_.IsValid()) {
    const QRect target = FitRect(client, picture_.Width(), picture_.Height());
    // Without smoothing, scaling does not blend the thin marks with the pixels around them.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, tirn::controls::PictureToImage(picture_));
  }
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(15);
  font.setBold(true);
  font.setStyleHint(QFont::SansSerif, QFont::PreferOutline);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.drawText(client, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, Caption());
}
