// CCommandTreeWnd: the project tree of the explorer and of the time-line bar. It shows the
// project as a fixed hierarchy (project; image sequences, automatic tracks, manual tracks,
// cameras and 3D primitives), updates it on the item messages of the explorer protocol
// (views/explorer_protocol.h) and passes chosen and changed items on to its listeners.
//
// A window becomes a listener with AddListener; it then receives every item message the tree
// sends (0x9F3..0x9F9, lParam a ProjectTreeItem*) in the order the listeners were added.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/controls/tree_controls.h"
#include "platform/command_target.h"
#include "platform/command_widgets.h"
#include "platform/private_messages.h"
#include "views/explorer_protocol.h"

class CPlayControl;
class MatchSet;
class QMenu;

class CCommandTreeWnd : public CTreeCtrlEx,
                        public tirn::MessageReceiver,
                        public tirn::CommandTarget {
 public:
  // Tracks per block node.
  static constexpr int kTracksPerBlock = 10000;
  // Commands of the track context menu, handled by the tree itself.
  static constexpr int kIdCheck = 42934;
  static constexpr int kIdDelete = 32934;

  // Node images (index into the node image list) and state images.
  enum NodeImage {
    kImageProject = 0,
    kImageSequences = 1,
    kImageTrackGroup = 2,
    kImageCameras = 3,
    kImageBlock = 4,
    kImageRejectedTrack = 5,
    kImageSelectedTrack = 6,
    kImagePrimitives = 7,
  };
  enum StateImage { kStateNone = 0, kStateCollapsed = 1, kStateExpanded = 2 };

  // The context-menu manager as the tree uses it: the pop-up registered under a menu resource,
  // its commands run through `commands` (null: the main frame's routing); null when no menu is
  // registered under the id. The caller owns the menu.
  using ContextMenuFactory =
      std::function<QMenu*(int menu_id, tirn::CommandWidgets* commands, QWidget* parent)>;

  // The play control is where a double-click on a track moves the current frame; the resources
  // hold the track context menu whose commands come back to the tree.
  CCommandTreeWnd(CPlayControl* play, const tirn::ResourceSet& resources,
                  QWidget* parent = nullptr);
  ~CCommandTreeWnd() override;

  // Deletes every node, makes both image lists anew and builds the fixed tree: the project node
  // ("Untitled") with its five empty groups, the project node expanded.
  void BuildTree();

  void AddListener(QObject* window);
  const std::vector<QPointer<QObject>>& listeners() const { return listeners_; }
  // Sends the message to every listener that still exists, in the order they were added.
  void NotifyListeners(uint32_t message, uintptr_t wparam, intptr_t lparam);
  // When switched on, the listeners are repainted after scrolling, double-clicks, Check and
  // Delete and every track message (the time line draws its rows against this tree).
  void SetRedrawListeners(bool on) { redraw_listeners_ = on; }
  bool redraw_listeners() const { return redraw_listeners_; }
  void RedrawListeners();

  // The first child of the parent whose record has the index, null when none (or no parent).
  QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, int index) const;
  // Selects, marks and reports the child of that index. Without such a child: a hidden track
  // of the parent's kind is reported from its record (index >= 0), and a negative index reports
  // that no primitive is selected. Returns the node, null when none was found.
  QTreeWidgetItem* SelectChild(QTreeWidgetItem* parent, int index);
  // Shows the node bold as the active one of its kind (sequence, track, camera, primitive) and
  // gives the tree the keyboard focus.
  void MarkActiveItem(QTreeWidgetItem* node);
  // Negative index: removes every child. Otherwise removes the child of that index (the lowest
  // one at or above it) and moves the indices of the children above it down by one; false when
  // no child has an index at or above it.
  bool RemoveChildren(QTreeWidgetItem* parent, int index);
  // The records of the visible nodes from the top of the client area down; null past the last
  // node or below the client area.
  ProjectTreeItem* GetFirstVisibleItemData() const;
  ProjectTreeItem* GetNextVisibleItemData(const ProjectTreeItem* record) const;

  // Deletes every node and builds the tree from the model, telling the listeners what was added.
  void Rebuild();
  // The images and the group text of the tracks of one kind (0x9F6 or 0x9F7) follow their
  // lengths; a full rebuild when a hide setting is on.
  void RefreshTrackImages(uint32_t kind);
  void AddCamera();
  void AddPrimitive();
  void SyncPrimitive(int index);
  // The project node shows the model's project title.
  void RenameProject();
  // The project node, or the child of that index under the image sequences group, the cameras
  // group or the automatic tracks group (whose children are track blocks, indices -1, -2, ...),
  // shows the text, and its record carries it as its label for the listeners. Listeners are not
  // told. False when the group has no child of that index.
  void SetProjectText(const std::string& text);
  bool SetSequenceText(int index, const std::string& text);
  bool SetCameraText(int index, const std::string& text);
  bool SetAutoTrackGroupChildText(int index, const std::string& text);

  // The commands of the track context menu on the selected node.
  void OnCheck();
  void OnDelete();

  void SetContextMenuFactory(ContextMenuFactory factory) { context_menus_ = std::move(factory); }
  // The context menu of the node under the viewport point (its icon, label or state icon), null
  // when there is none or no menu is registered for it. The caller owns the menu.
  QMenu* CreateContextMenuAt(const QPoint& viewport_point);

  // "Manual3": the name the tree gives manual track `index`.
  static std::string ManualTrackName(int index);
  // The record of a node, null for none.
  static ProjectTreeItem* Record(const QTreeWidgetItem* node);
  static int NodeImageOf(const QTreeWidgetItem* node);
  static int StateImageOf(const QTreeWidgetItem* node);

  QTreeWidgetItem* project_node() const { return project_node_; }
  QTreeWidgetItem* sequences_group() const { return sequences_group_; }
  QTreeWidgetItem* auto_tracks_group() const { return auto_tracks_group_; }
  QTreeWidgetItem* manual_tracks_group() const { return manual_tracks_group_; }
  QTreeWidgetItem* cameras_group() const { return cameras_group_; }
  QTreeWidgetItem* primitives_group() const { return primitives_group_; }
  // The bold node of an item kind, null when none.
  QTreeWidgetItem* ActiveItem(int kind) const;
  const std::vector<ProjectTreeItem>& automatic_records() const { return automatic_records_; }
  const std::vector<ProjectTreeItem>& manual_records() const { return manual_records_; }
  const CTCImageList& node_images() const { return node_images_; }
  const CTCImageList& state_images() const { return state_images_; }

  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // A node with a record of its own, inserted first or last under the parent (null: top level).
  QTreeWidgetItem* InsertNode(const std::string& text, int kind, int menu_id, int index,
                              int image, int state, QTreeWidgetItem* parent, bool last);
  // A node that shows a record held elsewhere (a track array).
  QTreeWidgetItem* MakeNode(ProjectTreeItem* record, int image, int state);
  void SetNodeImage(QTreeWidgetItem* node, int image, int state);
  static void SetNodeText(QTreeWidgetItem* node, const std::string& text);
  bool SetChildText(QTreeWidgetItem* parent, int index, const std::string& text);
  QIcon ComposedIcon(int image, int state);
  // Deletes the node with its children, freeing their own records and forgetting them as
  // active nodes.
  void DeleteNode(QTreeWidgetItem* node);
  void DeleteAllNodes();
  void ForgetNode(QTreeWidgetItem* node);
  void BuildTrackNodes(uint32_t kind);
  // The group node, record array, model list and label texts of a track kind.
  struct TrackKind {
    QTreeWidgetItem* group;
    std::vector<ProjectTreeItem>* records;
    const std::vector<MatchSet*>* tracks;
    int group_text_id;
    const std::string* stem;
  };
  TrackKind TrackKindOf(uint32_t kind);
  // The group's text and label: the group text, with "(counted/count)" when there are tracks.
  void ShowTrackCount(const TrackKind& tracks, int counted, int count);
  // The track the record names in the current model list, null when the index is stale.
  const MatchSet* TrackOf(const ProjectTreeItem& record) const;
  void OnItemMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);
  void OnDoubleClickSelected();

  CPlayControl* play_;
  tirn::CommandWidgets track_menu_commands_;
  ContextMenuFactory context_menus_;
  bool redraw_listeners_ = false;
  std::string automatic_label_;
  std::string manual_label_;
  std::vector<ProjectTreeItem> automatic_records_;
  std::vector<ProjectTreeItem> manual_records_;
  // Records of the nodes that are not tracks, owned per node.
  std::map<const QTreeWidgetItem*, std::unique_ptr<ProjectTreeItem>> node_records_;
  QTreeWidgetItem* project_node_ = nullptr;
  QTreeWidgetItem* sequences_group_ = nullptr;
  QTreeWidgetItem* auto_tracks_group_ = nullptr;
  QTreeWidgetItem* manual_tracks_group_ = nullptr;
  QTreeWidgetItem* cameras_group_ = nullptr;
  QTreeWidgetItem* primitives_group_ = nullptr;
  std::map<int, QTreeWidgetItem*> active_items_;  // by item kind
  std::vector<QPointer<QObject>> listeners_;
  CTCImageList state_images_;
  CTCImageList node_images_;
  std::map<std::pair<int, int>, QIcon> icons_;  // by (node image, state image)
};
