// The "Project" bar (the project explorer) and the "Property" bar (the object inspector), with
// the windows that the rest of the program addresses in them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/docking_bar.h"
#include "platform/private_messages.h"

class CCommandTreeWnd;
class CPlayControl;

namespace tirn {

class ResourceSet;

// The inspector's sheet window: the receiver of the current-frame message 0x671 and the
// project tree's listener. It keeps the kind, index and label of the last item the tree reported
// (the record itself lives only as long as the call) and passes each item message on.
class InspectorSheet : public QWidget, public MessageReceiver {
  Q_OBJECT

 public:
  struct ShownItem {
    uint32_t message = 0;  // 0x9F3..0x9F9, 0 before the first item
    uintptr_t wparam = 0;
    int index = 0;
    std::string label;     // "Scene" when no primitive is selected
  };

  explicit InspectorSheet(QWidget* parent = nullptr);
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  int current_frame() const { return current_frame_; }
  const ShownItem& shown_item() const { return shown_item_; }

 signals:
  void currentFrameShown(int frame);
  // An item message of the explorer, with the record's index and label.
  void explorerItem(unsigned message, unsigned wparam, int index, const QString& label);

 private:
  int current_frame_ = 0;
  ShownItem shown_item_;
};

}  // namespace tirn

// The "Project" bar: the project explorer's tree, framed by a one-pixel line.
class CCommandBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 114;
  // The tree's double-clicks seek through the play control; its track menu comes from the
  // resources.
  CCommandBar(CPlayControl* play, const tirn::ResourceSet& resources, QWidget* parent = nullptr);
  CCommandTreeWnd* GetTreeWnd() const { return tree_; }

 private:
  CCommandTreeWnd* tree_;
};

class CPropertyBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 116;
  explicit CPropertyBar(QWidget* parent = nullptr);
  tirn::InspectorSheet* sheet() const { return sheet_; }

 private:
  tirn::InspectorSheet* sheet_;
};
