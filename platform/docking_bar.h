// A docking bar: a dockable window with a caption, a command id and a starting size.
#pragma once

#include <QDockWidget>
#include <QRect>
#include <QString>
#include <QWidget>

namespace tirn {

class DockingBar : public QDockWidget {
 public:
  // A bar without a gripper shows no caption strip while docked; tabbed bars still show their
  // caption on the tab.
  DockingBar(const QString& caption, int id, const QRect& rect, bool gripper,
             QWidget* parent = nullptr);

  int id() const { return id_; }
  bool has_gripper() const { return gripper_; }
  QSize sizeHint() const override;
  // Sets the bar's smallest size.
  void SetMinSize(const QSize& size);

 private:
  int id_;
  QRect rect_;
  bool gripper_;
};

// A bar's body that holds one pane one pixel inside a frame in the button-shadow colour.
class FramedPane : public QWidget {
 public:
  explicit FramedPane(QWidget* parent = nullptr) : QWidget(parent) {}
  // The pane becomes a child of the body and follows its size.
  void SetPane(QWidget* pane);
  QWidget* pane() const { return pane_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* pane_ = nullptr;
};

}  // namespace tirn
