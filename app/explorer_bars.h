// The "Project" bar (the project explorer) and the "Property" bar (the object inspector), with
// the windows that the rest of the program addresses in them.
#pragma once

#include <cstdint>

#include "platform/docking_bar.h"
#include "platform/private_messages.h"

class QTreeWidget;

namespace tirn {

// The inspector's sheet window: the receiver of the current-frame message 0x671.
class InspectorSheet : public QWidget, public MessageReceiver {
  Q_OBJECT

 public:
  explicit InspectorSheet(QWidget* parent = nullptr);
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  int current_frame() const { return current_frame_; }

 signals:
  void currentFrameShown(int frame);

 private:
  int current_frame_ = 0;
};

}  // namespace tirn

class CCommandBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 114;
  explicit CCommandBar(QWidget* parent = nullptr);
  QTreeWidget* tree() const { return tree_; }

 private:
  QTreeWidget* tree_;
};

class CPropertyBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 116;
  explicit CPropertyBar(QWidget* parent = nullptr);
  tirn::InspectorSheet* sheet() const { return sheet_; }

 private:
  tirn::InspectorSheet* sheet_;
};
