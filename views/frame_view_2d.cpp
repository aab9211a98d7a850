// The 2D frame view's fit, conversions, frame camera, overlays and pan-and-zoom tool.
#include "views/frame_view_2d.h"

#include <GL/glu.h>

#include <QFont>
#include <QFontMetrics>
#include <QOpenGLContext>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "base/math_types.h"
#include "image/picture.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "views/opengl_views.h"
#include "views/view_message.h"

// Takes the smaller of the two client/image ratios so that the whole picture fits, centres it,
// then scales about that centre. A 1920x1080 picture in an 800x600 client gives sv 0.556 and sh
// 0.417, so it becomes 800x450 with top 75. At zoom 2 the rectangle is (-400, -150, 1200, 750),
// larger than the client, and pixel_zoom is 0.833.
ImageFit ComputeImageFit(const ClientRect& client, int image_width, int image_height, float zoom) {
  ImageFit fit;
  const int client_height = client.Height();
  // Without a picture size the ratios below would divide by zero, so only the zoom and the
  // viewport bottom are set.
  if (image_width <= 0 || image_height <= 0) {
    fit.pixel_zoom = zoom;
    fit.viewport_bottom = client_height;
    return fit;
  }
  const double sv = static_cast<double>(client.Height()) / image_height;
  const double sh = static_cast<double>(client.Width()) / image_width;
  double scale = 0.0;
  ClientRect r;
  if (sv < sh) {
    scale = sv;
    const int w = static_cast<int>(image_width * sv + 0.5);
    const int left = client.left + (client.Width() - w) / 2;
    r = {left, client.top, left + w, client.bottom};
  } else {
    scale = sh;
    const int h = static_cast<int>(image_height * sh + 0.5);
    const int top = client.top + (client.Height() - h) / 2;
    r = {client.left, top, client.right, top + h};
  }
  // Zoom about the centre of the fitted rectangle.
  const float cx = static_cast<float>(r.left + r.right) / 2.0f;
  const float cy = static_cast<float>(r.top + r.bottom) / 2.0f;
  auto zoomed = [zoom](float c, int edge) { return static_cast<int>(c + (edge - c) * zoom); };
  fit.rect = {zoomed(cx, r.left), zoomed(cy, r.top), zoomed(cx, r.right), zoomed(cy, r.bottom)};
  fit.viewport_left = fit.rect.left;
  // OpenGL counts the viewport from the bottom edge upwards, while client rows count downwards.
  // When zoomed in, this offset may be negative.
  fit.viewport_bottom = client_height - fit.rect.bottom;
  fit.viewport_width = fit.rect.Width();
  fit.viewport_height = fit.rect.Height();
  fit.pixel_zoom = static_cast<float>(scale * zoom);
  return fit;
}

// Sets up image coordinates with the origin at the lower left, one unit per image pixel. The
// raster position is transformed by the matrices and viewport in force when it is set, so it has
// to come last of these.
void ApplyImageFit(const ImageFit& fit, int image_width, int image_height) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluOrtho2D(0.0, image_width - 1.0, 0.0, image_height - 1.0);
  glViewport(fit.viewport_left, fit.viewport_bottom, fit.viewport_width, fit.viewport_height);
  glPixelZoom(fit.pixel_zoom, fit.pixel_zoom);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glRasterPos2i(0, 0);
  glDisable(GL_DEPTH_TEST);
}

// Draws the picture as a textured quad and uploads its pixels only when the picture differs from
// the last one. Returns false, with nothing drawn, when there is no current context, no valid
// picture or a side that is too long for a texture. Sides below 2 are refused too, since the range
// 0 .. W - 1 would be empty.
bool FramePictureTexture::Draw(const std::shared_ptr<const tirn::Picture>& picture,
                               const ImageFit& fit) {
  const QOpenGLContext* context = QOpenGLContext::currentContext();
  if (context == nullptr || picture == nullptr || !picture->IsValid()) return false;
  const int w = picture->Width();
  const int h = picture->Height();
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  if (w < 2 || h < 2 || w > max_side || h > max_side) return false;
  if (context != context_) {
    // A new context (the view was re-created) knows nothing of the old texture.
    texture_ = 0;
    // Forces a new upload, even when the same picture is drawn again in the new context.
    uploaded_.reset();
    context_ = context;
  }
  if (texture_ == 0) glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // Comparing pointers is enough because uploaded_ shares ownership: the old picture stays alive,
  // so a new one cannot appear at its address.
  if (picture != uploaded_) {
    pixels_.resize(static_cast<size_t>(w) * h);
    const uint8_t* bgr = picture->Pixels().data();
    for (uint32_t& pixel : pixels_) {
      // Packs three bytes into an opaque 0xAARRGGBB word, the layout GL_BGRA with the reversed
      // 8888 type reads. Bytes 10 20 30 (hex) become 0xFF302010.
      pixel = 0xFF000000u | uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | uint32_t{bgr[0]};
      bgr += 3;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The existing storage can be refilled only if the size is unchanged. The test of uploaded_
    // matters as well: after a context change or Release, width_ and height_ still hold the old
    // size, but the new texture has no storage.
    if (w == width_ && h == height_ && uploaded_) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels_.data());
    } else {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                   pixels_.data());
    }
    uploaded_ = picture;
    width_ = w;
    height_ = h;
  }
  // The fit's projection maps 0 .. W - 1 onto the viewport; the picture's pixels are pixel_zoom
  // window pixels wide from the raster position (0, 0), as glDrawPixels lays them.
  const double right = w * fit.pixel_zoom * (w - 1.0) / fit.viewport_width;
  const double top = h * fit.pixel_zoom * (h - 1.0) / fit.viewport_height;
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBegin(GL_QUADS);
  // The first stored row goes to the bottom edge, so rows run upwards.
  glTexCoord2d(0.0, 0.0);
  glVertex2d(0.0, 0.0);
  glTexCoord2d(1.0, 0.0);
  glVertex2d(right, 0.0);
  glTexCoord2d(1.0, 1.0);
  glVertex2d(right, top);
  glTexCoord2d(0.0, 1.0);
  glVertex2d(0.0, top);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// A texture name means something only in the context that made it. With another context current,
// or none, the name is merely forgotten, because deleting it there could hit an unrelated texture.
void FramePictureTexture::Release() {
  if (texture_ != 0 && QOpenGLContext::currentContext() == context_) glDeleteTextures(1, &texture_);
  texture_ = 0;
  uploaded_.reset();
  context_ = nullptr;
}

// Inverts the fit; the resulting y counts from the bottom of the image. With the 800x450 fit above
// (viewport bottom 75), client point (402, 300) flips to row 299 and gives (964, 537). The result
// is not clamped, so points outside the picture can give negative or too large values. pixel_zoom
// must not be 0.
ImagePoint ClientToImage(int x, int y, int client_height, const ImageFit& fit) {
  const int flipped_y = client_height - y - 1;
  return {static_cast<int>((x - fit.viewport_left) / fit.pixel_zoom),
          static_cast<int>((flipped_y - fit.viewport_bottom) / fit.pixel_zoom)};
}

// The pose takes world points to camera points as R * X + t, so the camera centre is -R^T * t. The
// camera looks along its +z axis and its y axis points down, hence the negated up vector. With R
// the identity and t = (0, 0, 5), the eye is (0, 0, -5) and the target (0, 0, -4).
void LoadFrameCameraModelview(const VideoFrame& frame) {
  const Eigen::Matrix3d r = frame.pose.block<3, 3>(0, 0);
  const Eigen::Vector3d t = frame.pose.block<3, 1>(0, 3);
  const Eigen::Vector3d c = r.transpose() * -t;
  const Eigen::Matrix3d r_inverse = tirn::Inverse3(r);
  const Eigen::Vector3d target = c + r_inverse * Eigen::Vector3d(0.0, 0.0, 1.0);
  const Eigen::Vector3d up = r_inverse * Eigen::Vector3d(0.0, -1.0, 0.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(c.x(), c.y(), c.z(), target.x(), target.y(), target.z(), up.x(), up.y(), up.z());
}

// Replaces the projection that ApplyImageFit loads, so drawing in image pixels afterwards needs
// ApplyImageFit again. The aspect ratio comes from the image, not from the rounded viewport.
void SetFrameCamera(const VideoFrame& frame, double vertical_fov_deg, const ImageFit& fit,
                    int image_width, int image_height) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(vertical_fov_deg, static_cast<double>(image_width) / image_height, 0.1, 500000.0);
  glViewport(fit.viewport_left, fit.viewport_bottom, fit.viewport_width, fit.viewport_height);
  LoadFrameCameraModelview(frame);
  glDisable(GL_LIGHTING);
}

QImage FrameLabelImage(int frame_number) {
  const QString text = QString::asprintf("Frame %d", frame_number);
  QFont font(QStringLiteral("Times New Roman"));
  font.setPixelSize(24);
  font.setBold(true);
  font.setStyleHint(QFont::Serif);
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(text) + 8;
  const int height = metrics.height() + 8;
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(QColor(0, 64, 0));
    painter.drawRect(QRect(0, 0, width, height));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, width, height), Qt::AlignCenter | Qt::TextSingleLine, text);
  }
  // OpenGL takes the rows from the bottom up; every pixel half transparent.
  QImage rgba = image.convertToFormat(QImage::Format_RGBA8888).mirrored(false, true);
  // Alpha is overwritten only after the conversion to RGBA8888, whose colours are not
  // premultiplied; this suits the GL_SRC_ALPHA blending in DrawFrameLabel.
  for (int y = 0; y < rgba.height(); ++y) {
    uchar* row = rgba.scanLine(y);
    for (int x = 0; x < rgba.width(); ++x) row[4 * x + 3] = 128;
  }
  return rgba;
}

// Expects the image-pixel projection of ApplyImageFit: the raster position is (5, 5) in image
// units, and the current glPixelZoom scales the label too.
void DrawFrameLabel(const QImage& label_rgba) {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glRasterPos2i(5, 5);
  // The window stays opaque: only the colour is blended, the buffer's alpha is left alone.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
  glDrawPixels(label_rgba.width(), label_rgba.height(), GL_RGBA, GL_UNSIGNED_BYTE,
               label_rgba.constBits());
  // The mask also governs glClear, so leaving it set would keep later clears from touching alpha.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_BLEND);
}

namespace {

// A missing track counts as not good, so DrawFeatureCrosses shows its feature in red.
bool IsGoodTrack(const MatchSet* track) {
  if (track == nullptr || track->state < 0 || track->state > 2) return false;
  return track->status == 1 || track->status == 2 || track->status == -1;
}

// Emits two separate segments, so it must run between glBegin(GL_LINES) and glEnd.
void PlusVertices(double x, double y, double arm) {
  glVertex2d(x, y - arm);
  glVertex2d(x, y + arm);
  glVertex2d(x - arm, y);
  glVertex2d(x + arm, y);
}

}  // namespace

void DrawFeatureCrosses(const std::vector<FeaturePoint>& features, int image_height, double arm) {
  glBegin(GL_LINES);
  for (const FeaturePoint& feature : features) {
    if (IsGoodTrack(feature.track)) {
      glColor3f(0.0f, 1.0f, 0.0f);
    } else {
      glColor3f(1.0f, 0.0f, 0.0f);
    }
    // Feature rows count from the top, the projection's from the bottom: in a 1080-row image, y =
    // 0 is drawn at 1079.
    PlusVertices(feature.x, image_height - 1 - feature.y, arm);
  }
  glEnd();
}

// Uses the caller's current colour, and draws nothing for a feature without a track.
void DrawPlus(const FeaturePoint& feature, int image_height, double arm) {
  if (feature.track == nullptr) return;
  glBegin(GL_LINES);
  PlusVertices(feature.x, image_height - 1 - feature.y, arm);
  glEnd();
}

void DrawSquare(const FeaturePoint& feature, int image_height, double half_side) {
  if (feature.track == nullptr) return;
  const double x = feature.x;
  const double y = image_height - 1 - feature.y;
  // The fill mode stays set after the call.
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glBegin(GL_POLYGON);
  glVertex2d(x - half_side, y - half_side);
  glVertex2d(x - half_side, y + half_side);
  glVertex2d(x + half_side, y + half_side);
  glVertex2d(x + half_side, y - half_side);
  glEnd();
}

// --- CShapeTool ---

bool CShapeTool::OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  const int x = tirn::PointX(lparam);
  const int y = tirn::PointY(lparam);
  switch (message) {
    case tirn::kMsgKeyDown:
      tirn::RecordKeyState(static_cast<int>(wparam), true);
      return OnKeyDown(static_cast<int>(wparam), lparam);
    case tirn::kMsgKeyUp:
      tirn::RecordKeyState(static_cast<int>(wparam), false);
      return true;
    case tirn::kMsgMouseMove:
      return OnMouseMove(wparam, x, y);
    case tirn::kMsgLButtonDown:
      return OnLButtonDown(wparam, x, y);
    case tirn::kMsgLButtonUp:
      return OnLButtonUp(wparam, x, y);
    case tirn::kMsgLButtonDblClk:
      return OnLButtonDblClk(wparam, x, y);
    case tirn::kMsgRButtonDown:
      return OnRButtonDown(wparam, x, y);
    case tirn::kMsgRButtonUp:
      return OnRButtonUp(wparam, x, y);
    case tirn::kMsgMouseWheel:
      return OnMouseWheel(wparam, tirn::WheelDelta(wparam));
    default:
      return false;
  }
}

// Capture keeps the moves and the button release coming while the pointer is outside the window.
// The stored point is the base for the first move.
bool CShapeTool::OnLButtonDown(uintptr_t, int x, int y) {
  if (view_) view_->SetCapture();
  dragging = true;
  last_x = x;
  last_y = y;
  return false;
}

bool CShapeTool::OnLButtonUp(uintptr_t, int, int) {
  dragging = false;
  if (view_) view_->ReleaseCapture();
  return false;
}

// Adds only the step since the last move. Pressing at (100, 100) and moving to (110, 95), then
// (130, 90), adds 30 and -10 to the pan.
bool CShapeTool::OnMouseMove(uintptr_t, int x, int y) {
  if (!dragging) return false;
  pan_x += x - last_x;
  pan_y += y - last_y;
  last_x = x;
  last_y = y;
  return true;
}

// The step is added, not multiplied: a delta of 120 takes zoom 1.0 to 1.12. The lower limit keeps
// the zoom positive.
bool CShapeTool::OnMouseWheel(uintptr_t, int delta) {
  zoom = std::clamp(zoom + static_cast<float>(delta) * 0.001f, 0.2f, 10.0f);
  return true;
}

// Space resets the zoom and pan but does not end a drag. Other keys change nothing here, yet also
// return true.
bool CShapeTool::OnKeyDown(int key, intptr_t) {
  if (key == tirn::kKeySpace) {
    zoom = 1.0f;
    pan_x = 0;
    pan_y = 0;
  }
  return true;
}

bool CShapeTool::OnRButtonDown(uintptr_t, int, int) { return false; }
bool CShapeTool::OnRButtonUp(uintptr_t, int, int) { return false; }
bool CShapeTool::OnLButtonDblClk(uintptr_t, int, int) { return false; }
