// COpenglView: a widget whose picture is drawn with OpenGL into a native window of its own, with
// a 2.1 compatibility context, a kept picture buffer, and the widget's own input events.
#pragma once

#include <QSurfaceFormat>
#include <QWidget>
#include <cstdint>
#include <memory>

class QImage;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QWindow;

// An OpenGL window with a 2.1 compatibility context: immediate mode, display lists and
// selection picking.
//
// The view draws into a native window of its own, placed in the widget by a window container,
// so that a redraw puts only the view's pixels on screen and the rest of the main window keeps
// its plain raster updates. Drawing goes into a frame buffer the view keeps (what was drawn stays
// until the next drawing, as with a partial-update OpenGL widget); the window shows a copy of it.
// The mouse, wheel and key events the window receives reach this widget as if they were its own,
// so subclasses and tests handle them as widget events.
class COpenglView : public QWidget {
 public:
  explicit COpenglView(QWidget* parent = nullptr);
  ~COpenglView() override;
  static QSurfaceFormat SurfaceFormat();
  // Caps Mesa's software rasteriser at four threads unless the user set LP_NUM_THREADS; call
  // before the application object opens the display.
  static void LimitSoftwareRasterThreads();

  // Whether the context exists: from the first time the view is shown.
  bool isValid() const;
  // Makes the context current with the view's buffer bound; nothing before isValid().
  void makeCurrent();
  void doneCurrent();
  QOpenGLContext* context() const { return context_.get(); }
  // Draws the view (paintGL) into its buffer and returns the picture.
  QImage grabFramebuffer();
  // Asks for a redraw: paintGL runs and the picture goes on screen when events are next handled.
  void update();
  // Redraws and puts the picture on screen before returning.
  void repaint();
  // The native window that shows the picture.
  QWindow* surface_window() const;
  // Pictures put on screen so far.
  int64_t presented_count() const { return presented_count_; }

 protected:
  virtual void initializeGL() {}
  virtual void resizeGL(int /*width*/, int /*height*/) {}
  virtual void paintGL() {}

  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class SurfaceWindow;

  // Creates the context once the window exists; false before.
  bool Initialize();
  // Binds the buffer, made anew at the widget's size when it has none or another size.
  void BindBuffer();
  // Runs paintGL into the buffer with the viewport on the whole view.
  void PaintBuffer();
  // Copies the buffer to the window and swaps, when the window is on screen.
  void Present();
  // The window's update request or exposure: redraws if asked to, then presents.
  void OnSurfaceUpdate();

  SurfaceWindow* surface_ = nullptr;  // owned by the container
  QWidget* container_ = nullptr;
  std::unique_ptr<QOpenGLContext> context_;
  std::unique_ptr<QOpenGLFramebufferObject> buffer_;
  bool needs_paint_ = true;
  int64_t presented_count_ = 0;
};
