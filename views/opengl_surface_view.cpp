// The OpenGL view's native window: context, kept picture buffer, presentation, and the window's
// input handed to the widget.
#include "views/opengl_surface_view.h"

#include <QApplication>
#include <QBackingStore>
#include <QContextMenuEvent>
#include <QCursor>
#include <QExposeEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

// The native window. It draws nothing itself: exposures and update requests go to the view,
// input goes to the view's widget.
class COpenglView::SurfaceWindow : public QWindow {
 public:
  explicit SurfaceWindow(COpenglView* view) : view_(view) {
    setSurfaceType(QSurface::OpenGLSurface);
    // The picture is kept with its alpha in the view's buffer; the window itself is opaque.
    QSurfaceFormat format = COpenglView::SurfaceFormat();
    format.setAlphaBufferSize(0);
    setFormat(format);
    // Keyboard focus stays with the main window and its focus widget (the view): a click here
    // must not move it into this window, where the main window's keys would not be seen.
    setFlag(Qt::WindowDoesNotAcceptFocus);
  }

 protected:
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::UpdateRequest:
        view_->OnSurfaceUpdate();
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        ForwardMouse(static_cast<QMouseEvent*>(event));
        return true;
      case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        QWheelEvent copy(wheel->position(), wheel->globalPosition(), wheel->pixelDelta(),
                         wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
                         wheel->inverted(), wheel->source(), wheel->pointingDevice());
        QApplication::sendEvent(view_, &copy);
        return true;
      }
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        QApplication::sendEvent(view_, event);
        return true;
      default:
        return QWindow::event(event);
    }
  }

  void exposeEvent(QExposeEvent*) override {
    if (isExposed()) view_->OnSurfaceUpdate();
  }

 private:
  // A mouse event of this window as the widget would have received it (the window covers the
  // widget, so the positions are the same), with the focus and context menu a widget window
  // gives a press.
  void ForwardMouse(QMouseEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
      if (view_->focusPolicy() & Qt::ClickFocus) view_->setFocus(Qt::MouseFocusReason);
      if (!view_->window()->isActiveWindow()) view_->window()->activateWindow();
    }
    const QPointF in_window = view_->mapTo(view_->window(), event->position());
    QMouseEvent copy(event->type(), event->position(), in_window, event->globalPosition(),
                     event->button(), event->buttons(), event->modifiers(),
                     event->pointingDevice());
    QApplication::sendEvent(view_, &copy);
    if (event->type() == QEvent::MouseButtonPress && event->button() == Qt::RightButton) {
      QContextMenuEvent menu(QContextMenuEvent::Mouse, event->position().toPoint(),
                             event->globalPosition().toPoint(), event->modifiers());
      QApplication::sendEvent(view_, &menu);
    }
  }

  COpenglView* view_;
};

COpenglView::COpenglView(QWidget* parent) : QWidget(parent) {
  surface_ = new SurfaceWindow(this);
  container_ = QWidget::createWindowContainer(surface_, this);
  // Focus and drops stay with the widgets: the view takes the focus, the main window the drops.
  container_->setFocusPolicy(Qt::NoFocus);
  container_->setAcceptDrops(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(container_);
  // The window covers the widget: nothing of the widget itself is ever painted.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
}

COpenglView::~COpenglView() {
  if (context_ != nullptr) {
    // The buffer belongs to the context: release it while the context is current.
    context_->makeCurrent(surface_);
    buffer_.reset();
    context_->doneCurrent();
  }
}

QSurfaceFormat COpenglView::SurfaceFormat() {
  QSurfaceFormat format;
  // Without the compatibility profile Mesa hands out a core context in which the view's
  // immediate-mode drawing and selection picking show nothing.
  format.setVersion(2, 1);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setAlphaBufferSize(8);
  format.setDepthBufferSize(24);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

void COpenglView::LimitSoftwareRasterThreads() {
  // llvmpipe starts a rasteriser thread per core. Playback redraws the view every frame; on a
  // busy machine eight threads mostly wait on each other: four cost 12-18% less CPU a frame at
  // the same frame rate. Hardware drivers ignore the variable.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::string threads = std::to_string(std::min(cores, 4u));
  setenv("LP_NUM_THREADS", threads.c_str(), /*overwrite=*/0);
}

QWindow* COpenglView::surface_window() const { return surface_; }

bool COpenglView::isValid() const { return context_ != nullptr && context_->isValid(); }

bool COpenglView::Initialize() {
  if (context_ != nullptr) return true;
  if (surface_->handle() == nullptr) return false;
  auto context = std::make_unique<QOpenGLContext>();
  context->setFormat(surface_->requestedFormat());
  if (!context->create() || !context->makeCurrent(surface_)) return false;
  context_ = std::move(context);
  BindBuffer();
  initializeGL();
  context_->functions()->glViewport(0, 0, buffer_->width(), buffer_->height());
  resizeGL(width(), height());
  needs_paint_ = true;
  return true;
}

void COpenglView::BindBuffer() {
  const qreal ratio = devicePixelRatioF();
  const QSize size(std::max(1, qRound(width() * ratio)), std::max(1, qRound(height() * ratio)));
  if (buffer_ == nullptr || buffer_->size() != size) {
    buffer_ = std::make_unique<QOpenGLFramebufferObject>(
        size, QOpenGLFramebufferObject::CombinedDepthStencil);
    needs_paint_ = true;
  }
  buffer_->bind();
}

void COpenglView::makeCurrent() {
  if (!isValid()) return;
  context_->makeCurrent(surface_);
  BindBuffer();
}

void COpenglView::doneCurrent() {
  if (isValid()) context_->doneCurrent();
}

void COpenglView::PaintBuffer() {
  makeCurrent();
  context_->functions()->glViewport(0, 0, buffer_->width(), buffer_->height());
  paintGL();
  needs_paint_ = false;
}

void COpenglView::Present() {
  if (!isValid() || buffer_ == nullptr || !surface_->isExposed()) return;
  context_->makeCurrent(surface_);
  // The picture is copied pixel for pixel onto the window's own buffer.
  const QRect area(QPoint(0, 0), buffer_->size());
  QOpenGLFramebufferObject::blitFramebuffer(nullptr, area, buffer_.get(), area,
                                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
  context_->swapBuffers(surface_);
  ++presented_count_;
  buffer_->bind();
}

void COpenglView::OnSurfaceUpdate() {
  if (!Initialize()) return;
  if (needs_paint_) PaintBuffer();
  Present();
}

void COpenglView::update() {
  needs_paint_ = true;
  surface_->requestUpdate();
}

void COpenglView::repaint() {
  if (!Initialize()) return;
  PaintBuffer();
  Present();
}

QImage COpenglView::grabFramebuffer() {
  if (!Initialize()) return QImage();
  PaintBuffer();
  // The buffer is read as it is, the screen catches up at the next update.
  surface_->requestUpdate();
  return buffer_->toImage();
}

bool COpenglView::event(QEvent* event) {
  // The window shows the widget's cursor.
  if (event->type() == QEvent::CursorChange) surface_->setCursor(cursor());
  return QWidget::event(event);
}

void COpenglView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Initialize();
}

void COpenglView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!isValid()) return;
  makeCurrent();  // a buffer of the new size
  context_->functions()->glViewport(0, 0, buffer_->width(), buffer_->height());
  resizeGL(width(), height());
  update();
}

void COpenglView::paintEvent(QPaintEvent*) {
  QBackingStore* store = window()->backingStore();
  if (store == nullptr || redirected(nullptr) == store->paintDevice()) {
    // A repaint of the widget on screen (from the window system or through the widget's own
    // update) redraws the picture in the window.
    update();
    return;
  }
  // The widget is rendered into a picture (a screenshot of the main window): the window's
  // picture goes into it, as it is now.
  if (!isValid()) return;
  makeCurrent();
  const QImage picture = buffer_->toImage();
  QPainter painter(this);
  painter.drawImage(rect(), picture);
}
