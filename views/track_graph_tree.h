// CTrackGraphTreeWnd, the parameter tree of the camera graph: the camera's translation, rotation
// and focal length as groups and leaves, of which the user selects the leaves to plot.
#pragma once

#include <memory>
#include <vector>

#include "app/controls/tree_controls.h"

class CTrackGraphTreeWnd : public CTreeCtrlEx {
 public:
  // What each tree item stands for: the parameter bits it covers and its axis (-1 for a group).
  struct ItemRecord {
    QTreeWidgetItem* item = nullptr;
    int bits = 0;
    int axis = -1;
    QString text;  // stays empty
  };

  explicit CTrackGraphTreeWnd(QWidget* parent = nullptr);
  ~CTrackGraphTreeWnd() override;

  // Fills the tree (camera parameters; translation, rotation with their axes; focal), selects
  // the translation's X-Axis, expands the root and both groups and puts the caret on the root.
  void BuildTree();
  // A leaf is marked and kept; a group selects each of its leaves not yet selected.
  void SelectItem(QTreeWidgetItem* item);
  // A selected leaf is unmarked and dropped; anything else is selected.
  void ToggleItem(QTreeWidgetItem* item);
  void ClearSelection();
  // The OR of the bits of the selected leaves.
  int GetSelectedFlags() const;
  // Windows repainted at once after every change of the selection made by a click.
  void AddListener(QWidget* window) { listeners_.push_back(window); }
  void SetRepaintListeners(bool on) { repaint_listeners_ = on; }

  const ItemRecord* RecordOf(const QTreeWidgetItem* item) const;
  // The item of the label under its parent's path, e.g. {"Roration", "Y-Axis"}; null when none.
  QTreeWidgetItem* FindItem(const std::vector<QString>& path) const;
  const std::vector<QTreeWidgetItem*>& selected_items() const { return selected_; }
  QTreeWidgetItem* root() const { return root_; }
  bool IsSelected(const QTreeWidgetItem* item) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QTreeWidgetItem* AddItem(int string_id, int bits, int axis, int image, QTreeWidgetItem* parent);
  void Mark(QTreeWidgetItem* item, bool on);
  void RepaintListeners();

  std::vector<QTreeWidgetItem*> selected_;
  QTreeWidgetItem* root_ = nullptr;
  std::vector<QWidget*> listeners_;
  bool repaint_listeners_ = true;
  CTCImageList image_list_;
  std::vector<std::unique_ptr<ItemRecord>> records_;
};
