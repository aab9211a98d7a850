// The OpenGL view's native window: the picture drawn into the kept buffer reaches the screen,
// update and repaint draw when they should, and the window's input arrives at the widget.
#include "views/opengl_surface_view.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "support/gui_test_app.h"

namespace {

// Clears to its colour in paintGL and writes down every event it receives.
class RecordingView : public COpenglView {
 public:
  RecordingView() { setFocusPolicy(Qt::ClickFocus); }
  QColor colour = Qt::red;
  int paints = 0;
  std::vector<std::string> events;

 protected:
  void paintGL() override {
    ++paints;
    glClearColor(colour.redF(), colour.greenF(), colour.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  void mousePressEvent(QMouseEvent* e) override { Record("press", e); }
  void mouseReleaseEvent(QMouseEvent* e) override { Record("release", e); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Record("double", e); }
  void mouseMoveEvent(QMouseEvent* e) override { Record("move", e); }
  void wheelEvent(QWheelEvent* e) override {
    events.push_back("wheel " + std::to_string(e->angleDelta().y()));
  }
  void keyPressEvent(QKeyEvent* e) override { events.push_back("key " + std::to_string(e->key())); }
  void contextMenuEvent(QContextMenuEvent* e) override {
    events.push_back("menu " + std::to_string(e->x()) + "," + std::to_string(e->y()));
  }

 private:
  void Record(const char* what, QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    events.push_back(std::string(what) + " " + std::to_string(p.x()) + "," + std::to_string(p.y()));
  }
};

class OpenglSurfaceViewTest : public ::testing::Test {
 protected:
  OpenglSurfaceViewTest() {
    tirn::test::GuiApplication();
    view_ = std::make_unique<RecordingView>();
    view_->resize(120, 90);
    view_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_->surface_window()));
  }

  // The colour the screen shows at the centre of the view.
  QColor OnScreen() const {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(view_->surface_window()->winId())
                            .toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2);
  }

  std::unique_ptr<RecordingView> view_;
};

TEST_F(OpenglSurfaceViewTest, UpdateDrawsOnceLaterRepaintAtOnceAndTheScreenShowsTheBuffer) {
  ASSERT_TRUE(view_->isValid());
  EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen() == QColor(Qt::red); }, 3000));

  const int before = view_->paints;
  view_->colour = Qt::blue;
  view_->update();
  view_->update();
  EXPECT_EQ(view_->paints, before) << "update draws when events are next handled";
  EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen() == QColor(Qt::blue); }, 3000));
  EXPECT_EQ(view_->paints, before + 1) << "two requests, one drawing";

  view_->colour = Qt::green;
  view_->repaint();
  EXPECT_EQ(view_->paints, before + 2);
  EXPECT_EQ(OnScreen(), QColor(Qt::green)) << "repaint shows the picture before it returns";

  // What is drawn between makeCurrent and the next drawing stays in the buffer.
  view_->makeCurrent();
  EXPECT_EQ(QOpenGLContext::currentContext(), view_->context());
  glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  view_->doneCurrent();
  view_->colour = Qt::yellow;
  const QImage grabbed = view_->grabFramebuffer();
  EXPECT_EQ(grabbed.size(), QSize(120, 90));
  EXPECT_EQ(grabbed.pixelColor(5, 5), QColor(Qt::yellow));

  EXPECT_EQ(view_->grab().toImage().pixelColor(60, 45), QColor(Qt::yellow))
      << "a screenshot of the widget shows the picture";

  view_->resize(200, 100);
  EXPECT_EQ(view_->grabFramebuffer().size(), QSize(200, 100)) << "the buffer follows the size";
}

TEST_F(OpenglSurfaceViewTest, TheWindowsInputReachesTheWidgetWithFocusAndAContextMenu) {
  QWindow* window = view_->surface_window();
  // Focus lands only in the active window: wait for the activation the display hands out late
  // on a busy machine, so the check below is about the click and not about the timing.
  view_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  view_->clearFocus();
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
  QTest::mouseMove(window, QPoint(40, 25));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(40, 25));
  // The double click as the application makes it from a second press.
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(50, 30),
                    window->mapToGlobal(QPointF(50, 30)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QGuiApplication::sendEvent(window, &twice);
  QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, QPoint(60, 35));
  QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, QPoint(60, 35));
  QWheelEvent wheel(QPointF(10, 10), window->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QGuiApplication::sendEvent(window, &wheel);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QGuiApplication::sendEvent(window, &key);

  const std::vector<std::string> expected{"press 30,20",   "move 40,25", "release 40,25",
                                          "double 50,30",  "press 60,35", "menu 60,35",
                                          "release 60,35", "wheel 120",
                                          "key " + std::to_string(Qt::Key_Home)};
  std::vector<std::string> seen;
  for (const std::string& e : view_->events) {
    if (e.rfind("move", 0) != 0 || e == "move 40,25") seen.push_back(e);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(view_->hasFocus()) << "a click gives the view the focus";

  view_->setCursor(Qt::CrossCursor);
  EXPECT_EQ(window->cursor().shape(), Qt::CrossCursor) << "the window shows the widget's cursor";
}

}  // namespace
