// The explorer protocol: the item messages between the project trees, their listeners, the main
// frame and the view, and the record a tree hands its listeners with them.
//
// Messages (platform/private_messages.h), one per kind of project object: 0x9F3 project, 0x9F4
// image sequence, 0x9F6 automatic track, 0x9F7 manual track, 0x9F8 camera, 0x9F9 3D primitive
// (0x9F5 is unused). All are sent synchronously on the user-interface thread and answered 0.
//
// wParam:
//   0  select. To a tree: lParam is the object's index (0x9F6: the track index). From a tree:
//      the object was chosen (double-click, Check, a pick in the view).
//   1  remove. To a tree: remove the child of that index (-1: all children). From a tree: the
//      user's Delete command names the item (the model is not changed).
//   2  rebuild. To a tree: rebuild it whole from the model (0x9F3, 0x9F4, 0x9F6, 0x9F7) or add
//      one item (0x9F8 the camera, 0x9F9 a primitive). From a tree: an item was added; the
//      inspector adds its page.
//   3  0x9F3: the project was renamed (take the model's title); 0x9F6, 0x9F7: refresh the track
//      images (a full rebuild when a hide setting is on); 0x9F9: the view's selected primitive
//      is lParam (negative: none).
// lParam: sent to a tree, an index or 0; sent by a tree, a ProjectTreeItem pointer (or 0 for
// "no primitive selected"), valid for the duration of the call; sent by the view, a plain index.
//
// Listeners: a tree passes every item message on to its listener windows in the order they
// registered (CCommandTreeWnd::AddListener). The project bar's tree has the inspector sheet as
// listener, the time-line bar's tree the time-line control; the view's listeners are both trees
// (C3DToolView::AddListener). A listener is any QObject that also is a tirn::MessageReceiver;
// windows that take no private messages are skipped.
#pragma once

#include <string>

class QTreeWidgetItem;

// The item data of every project-tree node.
struct ProjectTreeItem {
  QTreeWidgetItem* item = nullptr;  // the node that shows the record; null for a hidden track
  int kind = 0;                     // the node's item message, 0x9F3 to 0x9F9
  int menu_id = 0;                  // context-menu resource, 0 for none
  // Position of the object in its model list; -1 for a group node, -(b + 1) for block b of
  // tracks, 0 for the project node.
  int index = 0;
  std::string label;
};
