// The project tree: its fixed nodes, the rebuild from the model, the item messages it takes and
// sends, and the double-click, Check, Delete and context-menu handling.
#include "views/command_tree_wnd.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "app/controls/bitmap_resources.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/startup.h"
#include "model/track_linker.h"
#include "platform/frame_window.h"
#include "platform/model_gate.h"
#include "platform/string_table.h"
#include "platform/win_app.h"
#include "views/play_control.h"

namespace {

namespace ctl = tirn::controls;

// String table ids of the node texts. The stems for a sequence, track, camera or primitive get a
// number appended by Numbered; the group texts are shown as loaded, with a count added on the
// track groups.
constexpr int kIdsUntitled = 42851;
constexpr int kIdsImageSequences = 42845;
constexpr int kIdsAutoTracks = 42853;
constexpr int kIdsAuto = 42854;
constexpr int kIdsCameras = 42855;
constexpr int kIdsManualTracks = 42856;
constexpr int kIdsManual = 42857;
constexpr int kIdsPrimitives = 32877;
constexpr int kIdsSequence = 32849;
constexpr int kIdsCamera = 32854;
constexpr int kIdsPrimitive = 32856;

// Menu resource ids kept in each node's record; CreateContextMenuAt hands the id to the menu
// factory. The primitives group has no constant here and is inserted with menu id 0.
constexpr int kMenuProject = 296;
constexpr int kMenuSequences = 270;
constexpr int kMenuTrackGroup = 289;
constexpr int kMenuCameras = 291;
constexpr int kMenuSequence = 287;
constexpr int kMenuTrack = 290;
constexpr int kMenuCamera = 292;
constexpr int kMenuPrimitive = 293;

// Item data roles beside Qt::UserRole, which holds the record pointer. They remember the two image
// numbers behind the composed icon, so that one half can be changed later without losing the
// other.
constexpr int kNodeImageRole = Qt::UserRole + 1;
constexpr int kStateImageRole = Qt::UserRole + 2;

std::string Numbered(const std::string& stem, int n) { return stem + std::to_string(n); }

bool IsTrackKind(int kind) {
  return kind == static_cast<int>(tirn::kMsgAutoTrackItem) ||
         kind == static_cast<int>(tirn::kMsgManualTrackItem);
}

// Kinds whose nodes of a real object can be the bold active one.
bool HasActiveItem(int kind) {
  return kind == static_cast<int>(tirn::kMsgSequenceItem) || IsTrackKind(kind) ||
         kind == static_cast<int>(tirn::kMsgCameraItem) ||
         kind == static_cast<int>(tirn::kMsgPrimitiveItem);
}

void SetBold(QTreeWidgetItem* node, bool bold) {
  // Starts from the node's present font, so that only the weight changes.
  QFont font = node->font(0);
  font.setBold(bold);
  node->setFont(0, font);
}

// A setting of the store that is on when not zero; off without a store or key.
bool SettingOn(const char* key) {
  // Stays 0 when there is no store or GetInt leaves it alone, which makes a missing setting count
  // as off.
  int value = 0;
  if (const GeneralParameter* params = tirn::GlobalParameters()) params->GetInt(key, value);
  return value != 0;
}

}  // namespace

// Leaves the tree empty: the nodes come from BuildTree, and until then project_node_ is null and
// OnPrivateMessage ignores what it gets. The two track label stems are loaded once here, because
// BuildTrackNodes needs them for every track.
CCommandTreeWnd::CCommandTreeWnd(CPlayControl* play, const tirn::ResourceSet& resources,
                                 QWidget* parent)
    : CTreeCtrlEx(parent),
      play_(play),
      track_menu_commands_(*this, resources),
      automatic_label_(tirn::LoadResString(kIdsAuto)),
      manual_label_(tirn::LoadResString(kIdsManual)) {
  // OnDoubleClickSelected toggles group nodes itself; Qt's own expansion on top of that would undo
  // the toggle.
  setExpandsOnDoubleClick(false);
  // Two 16-pixel images side by side, the size that ComposedIcon paints.
  setIconSize(QSize(32, 16));
  setUniformRowHeights(true);
  OnCommand(kIdCheck, [this] { OnCheck(); });
  OnCommand(kIdDelete, [this] { OnDelete(); });
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
    // Nodes without a state image, such as single tracks, keep none; the others swap the left half
    // of their icon and keep the right one.
    if (StateImageOf(node) != kStateNone) SetNodeImage(node, NodeImageOf(node), kStateExpanded);
    RedrawListeners();
  });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* node) {
    if (StateImageOf(node) != kStateNone) SetNodeImage(node, NodeImageOf(node), kStateCollapsed);
    RedrawListeners();
  });
  // Wheel, scroll bar and keyboard scrolling all move the rows the time line draws beside.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { RedrawListeners(); });
}

CCommandTreeWnd::~CCommandTreeWnd() {
  // Goes first, so that scroll or redraw signals raised while the nodes disappear reach no other
  // window.
  listeners_.clear();
  // The nodes go with the widget; their records must not be reached from them any more.
  active_items_.clear();
  clear();
  node_records_.clear();
}

// --- nodes and images ---

ProjectTreeItem* CCommandTreeWnd::Record(const QTreeWidgetItem* node) {
  return reinterpret_cast<ProjectTreeItem*>(ItemData(node));
}

int CCommandTreeWnd::NodeImageOf(const QTreeWidgetItem* node) {
  return node ? node->data(0, kNodeImageRole).toInt() : -1;
}

int CCommandTreeWnd::StateImageOf(const QTreeWidgetItem* node) {
  return node ? node->data(0, kStateImageRole).toInt() : kStateNone;
}

// Icons are cached by the pair of image numbers, so thousands of track nodes share a few pixmaps.
// The cache is valid only for the present image lists, which is why BuildTree empties it after
// loading them.
QIcon CCommandTreeWnd::ComposedIcon(int image, int state) {
  // The state image stands left of the node image, as the tree control draws the two lists.
  const auto key = std::make_pair(image, state);
  const auto found = icons_.find(key);
  if (found != icons_.end()) return found->second;
  QPixmap both(32, 16);
  both.fill(Qt::transparent);
  {
    QPainter painter(&both);
    // Without a state the left half stays transparent, which keeps the node images of all rows
    // aligned.
    if (state != kStateNone) painter.drawPixmap(0, 0, state_images_.GetImage(state));
    painter.drawPixmap(16, 0, node_images_.GetImage(image));
  }
  // The painter's scope has ended by now: a pixmap must not be copied into an icon while a painter
  // is still active on it.
  QIcon icon(both);
  icons_.emplace(key, icon);
  return icon;
}

void CCommandTreeWnd::SetNodeImage(QTreeWidgetItem* node, int image, int state) {
  node->setData(0, kNodeImageRole, image);
  node->setData(0, kStateImageRole, state);
  node->setIcon(0, ComposedIcon(image, state));
}

// Creates a node together with a record that the tree owns. An index of 0 or more names an object
// of the model, a negative one a group or a block of tracks.
QTreeWidgetItem* CCommandTreeWnd::InsertNode(const std::string& text, int kind, int menu_id,
                                             int index, int image, int state,
                                             QTreeWidgetItem* parent, bool last) {
  auto record = std::make_unique<ProjectTreeItem>();
  record->kind = kind;
  record->menu_id = menu_id;
  record->index = index;
  record->label = text;
  QTreeWidgetItem* node = InsertItemEx(QString::fromStdString(text),
                                       reinterpret_cast<uintptr_t>(record.get()), image, image,
                                       parent, last);
  record->item = node;
  SetNodeImage(node, image, state);
  // Moving the unique_ptr into the map leaves the record at its address, so the raw pointer
  // already stored in the node stays valid.
  node_records_[node] = std::move(record);
  return node;
}

// Makes a detached node for a track whose record lives in one of the record vectors. The caller
// inserts it, and the vector must not grow or be reassigned while the node exists, since the node
// keeps the address of the element.
QTreeWidgetItem* CCommandTreeWnd::MakeNode(ProjectTreeItem* record, int image, int state) {
  auto* node = new QTreeWidgetItem();
  node->setText(0, QString::fromStdString(record->label));
  node->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(record)));
  SetNodeImage(node, image, state);
  record->item = node;
  return node;
}

// Cuts all ties to a node and its subtree before deletion. Children go first, because deleting a
// QTreeWidgetItem deletes its children without telling this class.
void CCommandTreeWnd::ForgetNode(QTreeWidgetItem* node) {
  for (int i = 0; i < node->childCount(); ++i) ForgetNode(node->child(i));
  for (auto& [kind, active] : active_items_) {
    // The map entry is kept with a null value, since erasing it would disturb the running loop.
    // Users of active_items_ therefore check for null as well as for a missing entry.
    if (active == node) active = nullptr;
  }
  const auto owned = node_records_.find(node);
  // Ownership decides what happens: a record in node_records_ dies with its node, while a track
  // record stays in its vector and only loses the link to the node.
  if (owned != node_records_.end()) {
    node_records_.erase(owned);
  } else if (ProjectTreeItem* record = Record(node)) {
    record->item = nullptr;  // a track record outlives its node
  }
}

void CCommandTreeWnd::DeleteNode(QTreeWidgetItem* node) {
  if (node == nullptr) return;
  // Must come before the delete, because it still reads the node's children and data.
  ForgetNode(node);
  delete node;
}

void CCommandTreeWnd::DeleteAllNodes() {
  while (topLevelItemCount() > 0) DeleteNode(topLevelItem(0));
  // The fixed node pointers now dangle and are reset together; OnPrivateMessage relies on
  // project_node_ being null while no tree stands.
  project_node_ = sequences_group_ = auto_tracks_group_ = manual_tracks_group_ = nullptr;
  cameras_group_ = primitives_group_ = nullptr;
  active_items_.clear();
}

// --- the fixed tree ---

void CCommandTreeWnd::BuildTree() {
  DeleteAllNodes();
  state_images_.Create(16, 16);
  const QPixmap collapsed = QPixmap::fromImage(ctl::LoadBitmapResource(ctl::kIconNodeCollapsed));
  // The collapsed picture is added twice so that the expanded one comes third, at index 2. Index 0
  // is only a filler if kStateNone is 0, since ComposedIcon draws nothing for kStateNone.
  state_images_.Add(collapsed);
  state_images_.Add(collapsed);
  state_images_.Add(QPixmap::fromImage(ctl::LoadBitmapResource(ctl::kIconNodeExpanded)));
  node_images_.CreateFromBitmap(ctl::kBitmapProjectNodes, 16, 16, QColor(Qt::white));
  node_images_.Add(QPixmap::fromImage(ctl::LoadBitmapResource(ctl::kIconSpareNodeFirst)));
  node_images_.Add(QPixmap::fromImage(ctl::LoadBitmapResource(ctl::kIconSpareNodeSecond)));
  SetImageList(node_images_);
  icons_.clear();

  // Reads project_node_ when it is called, not when it is defined, so the project node has to be
  // inserted before the first group. Groups carry index -1, which keeps them from being taken for
  // an object.
  const auto group = [this](int text_id, uint32_t kind, int menu_id, int image) {
    return InsertNode(tirn::LoadResString(text_id), static_cast<int>(kind), menu_id, -1, image,
                      kStateCollapsed, project_node_, true);
  };
  project_node_ = InsertNode(tirn::LoadResString(kIdsUntitled), tirn::kMsgProjectItem,
                             kMenuProject, 0, kImageProject, kStateCollapsed, nullptr, true);
  sequences_group_ = group(kIdsImageSequences, tirn::kMsgSequenceItem, kMenuSequences,
                           kImageSequences);
  auto_tracks_group_ = group(kIdsAutoTracks, tirn::kMsgAutoTrackItem, kMenuTrackGroup,
                             kImageTrackGroup);
  manual_tracks_group_ = group(kIdsManualTracks, tirn::kMsgManualTrackItem, kMenuTrackGroup,
                               kImageTrackGroup);
  cameras_group_ = group(kIdsCameras, tirn::kMsgCameraItem, kMenuCameras, kImageCameras);
  primitives_group_ = group(kIdsPrimitives, tirn::kMsgPrimitiveItem, 0, kImagePrimitives);
  // The fixed nodes show their text without keeping it; the project and the track groups get
  // a label when they are filled from the model.
  for (QTreeWidgetItem* node : {project_node_, sequences_group_, auto_tracks_group_,
                                manual_tracks_group_, cameras_group_, primitives_group_}) {
    Record(node)->label.clear();
  }
  expandItem(project_node_);
}

// --- listeners ---

void CCommandTreeWnd::AddListener(QObject* window) { listeners_.emplace_back(window); }

// Sends a message to each listener that still exists. Outgoing messages carry a record pointer in
// lparam (or 0 for no primitive), whereas those coming into OnItemMessage carry an index. In
// wparam, 0 stands for selected, 1 for delete, 2 for added or rebuilt and 3 for renamed.
void CCommandTreeWnd::NotifyListeners(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // A copy: a listener may add listeners while it handles the message.
  const std::vector<QPointer<QObject>> targets = listeners_;
  for (const QPointer<QObject>& listener : targets) {
    // The QPointer turns null when its window is destroyed, even if an earlier listener in this
    // loop caused that.
    if (listener) tirn::SendPrivateMessage(listener.data(), message, wparam, lparam);
  }
}

// Repaints at once instead of queueing an update, so that windows drawn beside the rows keep step
// with the scrolling. Listeners that are not widgets are passed over, and redraw_listeners_
// switches the whole step off.
void CCommandTreeWnd::RedrawListeners() {
  if (!redraw_listeners_) return;
  for (const QPointer<QObject>& listener : listeners_) {
    if (auto* window = qobject_cast<QWidget*>(listener.data())) window->repaint();
  }
}

// --- finding, selecting, removing ---

QTreeWidgetItem* CCommandTreeWnd::FindChild(QTreeWidgetItem* parent, int index) const {
  if (parent == nullptr) return nullptr;
  for (int i = 0; i < parent->childCount(); ++i) {
    const ProjectTreeItem* record = Record(parent->child(i));
    if (record != nullptr && record->index == index) return parent->child(i);
  }
  return nullptr;
}

QTreeWidgetItem* CCommandTreeWnd::SelectChild(QTreeWidgetItem* parent, int index) {
  if (QTreeWidgetItem* node = FindChild(parent, index)) {
    setCurrentItem(node);
    scrollToItem(node);
    MarkActiveItem(node);
    ProjectTreeItem* record = Record(node);
    NotifyListeners(static_cast<uint32_t>(record->kind), 0, reinterpret_cast<intptr_t>(record));
    return node;
  }
  // Only an object of the parent's own kind stands in: a hidden track from its record, or "no
  // primitive" for a primitive index that names none.
  const ProjectTreeItem* parent_record = Record(parent);
  const int kind = parent_record ? parent_record->kind : 0;
  if (index >= 0 && IsTrackKind(kind)) {
    // A track hidden by the settings has a filled record but no node, so listeners can still be
    // told which track was chosen.
    std::vector<ProjectTreeItem>& records =
        kind == static_cast<int>(tirn::kMsgAutoTrackItem) ? automatic_records_ : manual_records_;
    if (static_cast<size_t>(index) < records.size()) {
      NotifyListeners(static_cast<uint32_t>(kind), 0,
                      reinterpret_cast<intptr_t>(&records[static_cast<size_t>(index)]));
    }
  } else if (index < 0 && kind == static_cast<int>(tirn::kMsgPrimitiveItem)) {
    NotifyListeners(tirn::kMsgPrimitiveItem, 0, 0);
  }
  return nullptr;
}

QTreeWidgetItem* CCommandTreeWnd::ActiveItem(int kind) const {
  const auto found = active_items_.find(kind);
  return found == active_items_.end() ? nullptr : found->second;
}

void CCommandTreeWnd::MarkActiveItem(QTreeWidgetItem* node) {
  const ProjectTreeItem* record = Record(node);
  // Groups and blocks are skipped here by their negative index, yet the tree still takes the focus
  // below.
  if (record != nullptr && record->index >= 0 && HasActiveItem(record->kind)) {
    // There is one active node per kind, so a bold camera and a bold sequence can stand side by
    // side. A first lookup creates a null entry.
    QTreeWidgetItem*& active = active_items_[record->kind];
    if (active != nullptr) SetBold(active, false);
    active = node;
    SetBold(node, true);
  }
  setFocus(Qt::OtherFocusReason);
}

// A negative index empties the parent; otherwise one child goes and later indexes move down. With
// indexes 3, 2, 1, 0 and index 1, the child with 1 is deleted, 2 becomes 1 and 3 becomes 2.
// Returns false when there is no parent or no child at or above the index.
bool CCommandTreeWnd::RemoveChildren(QTreeWidgetItem* parent, int index) {
  if (parent == nullptr) return false;
  if (index < 0) {
    while (parent->childCount() > 0) DeleteNode(parent->child(0));
    return true;
  }
  std::vector<QTreeWidgetItem*> collected;
  for (int i = 0; i < parent->childCount(); ++i) {
    const ProjectTreeItem* record = Record(parent->child(i));
    if (record != nullptr && record->index >= index) collected.push_back(parent->child(i));
  }
  if (collected.empty()) return false;
  // The child of the index goes (children may stand newest first); the ones above it close the
  // gap, keeping their texts.
  const auto gone = std::min_element(collected.begin(), collected.end(),
                                     [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
                                       return Record(a)->index < Record(b)->index;
                                     });
  // Taken out of the list before the deletion, because DeleteNode also frees the record and the
  // loop below would otherwise write to it.
  QTreeWidgetItem* removed = *gone;
  collected.erase(gone);
  DeleteNode(removed);
  for (QTreeWidgetItem* node : collected) --Record(node)->index;
  return true;
}

// Starts a walk over the rows in view, continued with GetNextVisibleItemData until it returns
// null. A caller can thus line up its own drawing with the tree's rows.
ProjectTreeItem* CCommandTreeWnd::GetFirstVisibleItemData() const {
  QTreeWidgetItem* node = itemAt(0, 0);
  if (node == nullptr || visualItemRect(node).top() >= viewport()->height()) return nullptr;
  return Record(node);
}

ProjectTreeItem* CCommandTreeWnd::GetNextVisibleItemData(const ProjectTreeItem* record) const {
  // A hidden track's record has no node and so no row to continue from.
  if (record == nullptr || record->item == nullptr) return nullptr;
  QTreeWidgetItem* next = itemBelow(record->item);
  // itemBelow also returns rows scrolled out below the viewport, so the position ends the walk.
  if (next == nullptr || visualItemRect(next).top() >= viewport()->height()) return nullptr;
  return Record(next);
}

// --- building from the model ---

std::string CCommandTreeWnd::ManualTrackName(int index) {
  return Numbered(tirn::LoadResString(kIdsManual), index);
}

// Bundles what differs between the two track kinds: group node, record vector, model list, group
// text and label stem. Any kind but the manual one counts as automatic. The list pointer is null
// without a model, or without a linker for automatic tracks, and callers treat that as no tracks.
CCommandTreeWnd::TrackKind CCommandTreeWnd::TrackKindOf(uint32_t kind) {
  const CameraMotion* model = tirn::GlobalModel();
  if (kind == tirn::kMsgManualTrackItem) {
    return {manual_tracks_group_, &manual_records_, model ? &model->manual_tracks : nullptr,
            kIdsManualTracks, &manual_label_};
  }
  return {auto_tracks_group_, &automatic_records_,
          model && model->linker ? &model->linker->all_tracks : nullptr, kIdsAutoTracks,
          &automatic_label_};
}

void CCommandTreeWnd::Rebuild() {
  // Before the record vectors are emptied: ForgetNode writes into the track records, which must
  // still exist then.
  DeleteAllNodes();
  automatic_records_.clear();
  manual_records_.clear();
  BuildTree();
  const CameraMotion* model = tirn::GlobalModel();

  ProjectTreeItem* project = Record(project_node_);
  project->label = model ? model->project_title : std::string();
  if (project->label.empty()) project->label = tirn::LoadResString(kIdsUntitled);
  project_node_->setText(0, QString::fromStdString(project->label));
  NotifyListeners(tirn::kMsgProjectItem, 2, reinterpret_cast<intptr_t>(project));

  if (FindChild(sequences_group_, 0) == nullptr) {
    const std::string text = Numbered(tirn::LoadResString(kIdsSequence), 0);
    InsertNode(text, tirn::kMsgSequenceItem, kMenuSequence, 0, kImageSequences, kStateNone,
               sequences_group_, false);
  }
  NotifyListeners(tirn::kMsgSequenceItem, 2,
                  reinterpret_cast<intptr_t>(Record(FindChild(sequences_group_, 0))));
  expandItem(sequences_group_);
  SelectChild(sequences_group_, 0);

  BuildTrackNodes(tirn::kMsgAutoTrackItem);
  BuildTrackNodes(tirn::kMsgManualTrackItem);
  AddCamera();
  // SelectChild made the sequence and then the camera current on the way; the project ends up as
  // the current row, while those two keep their bold mark.
  setCurrentItem(project_node_);
}

// Fills one track group from the model in blocks of kTracksPerBlock tracks. Every track gets a
// record, even a hidden one, but only shown tracks get a node.
void CCommandTreeWnd::BuildTrackNodes(uint32_t kind) {
  const bool hide_good = SettingOn("Hide Good Track");
  const bool hide_bad = SettingOn("Hide Bad Track");
  const TrackKind tracks = TrackKindOf(kind);
  const int count = tracks.tracks ? static_cast<int>(tracks.tracks->size()) : 0;
  // Rounds up: exactly kTracksPerBlock tracks give 1 block, one more gives 2, and none gives 0.
  const int blocks = count > 0 ? (count - 1) / kTracksPerBlock + 1 : 0;
  // Sets the final size before any address is taken, since the nodes and listeners below receive
  // pointers to the elements. Nodes of an earlier filling must be gone by now.
  tracks.records->assign(static_cast<size_t>(count), ProjectTreeItem{});

  setUpdatesEnabled(false);
  int good_count = 0;
  int highest_good = -1;
  // Runs from the last block to the first, because each block is inserted with `last` false. The
  // lowest tracks thus end up on top, the order RefreshTrackImages counts on.
  for (int b = blocks - 1; b >= 0; --b) {
    const int first = kTracksPerBlock * b;
    const int last = std::min(count, kTracksPerBlock * (b + 1)) - 1;
    // Block b gets index -(b + 1), so block 0 is -1 and block 1 is -2. This keeps block indexes
    // apart from track indexes, and OnItemMessage computes the same number to find a track's
    // block.
    QTreeWidgetItem* block =
        InsertNode(std::to_string(first) + "-" + std::to_string(last), static_cast<int>(kind),
                   kMenuTrackGroup, -(b + 1), kImageBlock, kStateCollapsed, tracks.group, false);
    // One insertion for the whole block: the tracks stand in ascending order in it.
    QList<QTreeWidgetItem*> nodes;
    nodes.reserve(last - first + 1);
    for (int i = first; i <= last; ++i) {
      ProjectTreeItem& record = (*tracks.records)[static_cast<size_t>(i)];
      record.kind = static_cast<int>(kind);
      record.menu_id = kMenuTrack;
      record.index = i;
      record.label = Numbered(*tracks.stem, i);
      // A track is good when its state is not negative. Good tracks are counted even if hidden, so
      // the figures in the group's text don't depend on the settings.
      const bool good = (*tracks.tracks)[static_cast<size_t>(i)]->state >= 0;
      if (good) {
        ++good_count;
        highest_good = std::max(highest_good, i);
      }
      if (good ? !hide_good : !hide_bad) {
        nodes.push_back(MakeNode(&record, good ? kImageSelectedTrack : kImageRejectedTrack,
                                 kStateNone));
      }
    }
    block->addChildren(nodes);
  }
  setUpdatesEnabled(true);

  if (count > 0) {
    // Listeners hear of one track per filling: the good one with the highest index, or track 0 if
    // none is good.
    ProjectTreeItem& reported =
        (*tracks.records)[static_cast<size_t>(highest_good >= 0 ? highest_good : 0)];
    NotifyListeners(kind, 2, reinterpret_cast<intptr_t>(&reported));
  }
  ShowTrackCount(tracks, good_count, count);
}

// Writes the group's text as name(counted/total), for example "(12/40)" after the name for 12
// counted tracks of 40. With no tracks the bare name stands.
void CCommandTreeWnd::ShowTrackCount(const TrackKind& tracks, int counted, int count) {
  ProjectTreeItem* group = Record(tracks.group);
  group->label = tirn::LoadResString(tracks.group_text_id);
  if (count > 0) {
    group->label += "(" + std::to_string(counted) + "/" + std::to_string(count) + ")";
  }
  tracks.group->setText(0, QString::fromStdString(group->label));
}

// Updates the track icons and the count in place, without replacing nodes, so expanded blocks stay
// open.
void CCommandTreeWnd::RefreshTrackImages(uint32_t kind) {
  // With tracks hidden, the nodes no longer match the list one to one, so counting along would
  // pair them wrongly; everything is rebuilt instead.
  if (SettingOn("Hide Good Track") || SettingOn("Hide Bad Track")) {
    Rebuild();
    return;
  }
  const TrackKind tracks = TrackKindOf(kind);
  const CameraMotion* model = tirn::GlobalModel();
  const int count = tracks.tracks ? static_cast<int>(tracks.tracks->size()) : 0;
  const int min_length = model ? model->min_track_length : 0;
  // Pairs the nodes with the list in order; the test is the track's length, not its state.
  setUpdatesEnabled(false);
  int next = 0;
  int long_count = 0;
  for (int b = 0; b < tracks.group->childCount() && next < count; ++b) {
    QTreeWidgetItem* block = tracks.group->child(b);
    // `next` runs on across the blocks and is the track's position in the model list. Testing it
    // against count in both loops stops the walk if the list has become shorter than the tree.
    for (int i = 0; i < block->childCount() && next < count; ++i, ++next) {
      const bool long_enough =
          (*tracks.tracks)[static_cast<size_t>(next)]->GetObservationCount() >= min_length;
      if (long_enough) ++long_count;
      SetNodeImage(block->child(i), long_enough ? kImageSelectedTrack : kImageRejectedTrack,
                   kStateNone);
    }
  }
  setUpdatesEnabled(true);
  ShowTrackCount(tracks, long_count, count);
  AddCamera();
}

// Inserts camera 0 only if it is missing, but reports and selects it each time, so repeated calls
// add no second node.
void CCommandTreeWnd::AddCamera() {
  if (FindChild(cameras_group_, 0) == nullptr) {
    const std::string text = Numbered(tirn::LoadResString(kIdsCamera), 0);
    InsertNode(text, tirn::kMsgCameraItem, kMenuCamera, 0, kImageCameras, kStateNone,
               cameras_group_, false);
  }
  NotifyListeners(tirn::kMsgCameraItem, 2,
                  reinterpret_cast<intptr_t>(Record(FindChild(cameras_group_, 0))));
  expandItem(cameras_group_);
  SelectChild(cameras_group_, 0);
}

void CCommandTreeWnd::AddPrimitive() {
  // The child count serves as the next index. That holds because RemoveChildren closes gaps: after
  // removing one of three primitives the indexes are 0 and 1, and the new one gets 2.
  const int n = primitives_group_->childCount();
  const std::string text = Numbered(tirn::LoadResString(kIdsPrimitive), n);
  QTreeWidgetItem* node = InsertNode(text, tirn::kMsgPrimitiveItem, kMenuPrimitive, n,
                                     kImagePrimitives, kStateNone, primitives_group_, false);
  NotifyListeners(tirn::kMsgPrimitiveItem, 2, reinterpret_cast<intptr_t>(Record(node)));
  expandItem(primitives_group_);
  SelectChild(primitives_group_, n);
}

// Reports the primitive with this index without moving the selection or the bold mark. If there is
// none, the bold mark is taken away and listeners get a null record.
void CCommandTreeWnd::SyncPrimitive(int index) {
  if (QTreeWidgetItem* node = FindChild(primitives_group_, index)) {
    NotifyListeners(tirn::kMsgPrimitiveItem, 0, reinterpret_cast<intptr_t>(Record(node)));
    return;
  }
  QTreeWidgetItem*& active = active_items_[tirn::kMsgPrimitiveItem];
  if (active != nullptr) SetBold(active, false);
  active = nullptr;
  NotifyListeners(tirn::kMsgPrimitiveItem, 0, 0);
}

void CCommandTreeWnd::RenameProject() {
  const CameraMotion* model = tirn::GlobalModel();
  SetNodeText(project_node_, model ? model->project_title : std::string());
  NotifyListeners(tirn::kMsgProjectItem, 3, reinterpret_cast<intptr_t>(Record(project_node_)));
}

// Changes label and shown text together, because listeners read the record while the user sees the
// node.
void CCommandTreeWnd::SetNodeText(QTreeWidgetItem* node, const std::string& text) {
  if (ProjectTreeItem* record = Record(node)) record->label = text;
  node->setText(0, QString::fromStdString(text));
}

bool CCommandTreeWnd::SetChildText(QTreeWidgetItem* parent, int index, const std::string& text) {
  QTreeWidgetItem* node = FindChild(parent, index);
  if (node == nullptr) return false;
  SetNodeText(node, text);
  return true;
}

void CCommandTreeWnd::SetProjectText(const std::string& text) {
  if (project_node_ != nullptr) SetNodeText(project_node_, text);
}

bool CCommandTreeWnd::SetSequenceText(int index, const std::string& text) {
  return SetChildText(sequences_group_, index, text);
}

bool CCommandTreeWnd::SetCameraText(int index, const std::string& text) {
  return SetChildText(cameras_group_, index, text);
}

bool CCommandTreeWnd::SetAutoTrackGroupChildText(int index, const std::string& text) {
  return SetChildText(auto_tracks_group_, index, text);
}

// --- messages ---

intptr_t CCommandTreeWnd::OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Built at creation; a message before that has no nodes to work on.
  if (project_node_ != nullptr) OnItemMessage(message, wparam, lparam);
  return 0;
}

void CCommandTreeWnd::OnItemMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Incoming messages carry the object's index in lparam, not a record pointer.
  const int index = static_cast<int>(lparam);
  switch (message) {
    case tirn::kMsgProjectItem:
      if (wparam == 2) Rebuild();
      if (wparam == 3) RenameProject();
      break;
    case tirn::kMsgSequenceItem:
      if (wparam == 0) SelectChild(sequences_group_, index);
      if (wparam == 1) RemoveChildren(sequences_group_, index);
      if (wparam == 2) Rebuild();
      break;
    case tirn::kMsgAutoTrackItem:
    case tirn::kMsgManualTrackItem: {
      QTreeWidgetItem* group =
          message == tirn::kMsgAutoTrackItem ? auto_tracks_group_ : manual_tracks_group_;
      if (wparam == 0) {
        // Two steps, as tracks stand one level below their block. Track 0 gives block index -1,
        // and track kTracksPerBlock gives -2. The first call selects and reports the block, the
        // second the track.
        QTreeWidgetItem* block = SelectChild(group, -(index / kTracksPerBlock) - 1);
        SelectChild(block, index);
      }
      if (wparam == 1) RemoveChildren(group, index);
      if (wparam == 2) Rebuild();
      if (wparam == 3) RefreshTrackImages(message);
      RedrawListeners();
      break;
    }
    case tirn::kMsgCameraItem:
      if (wparam == 0) SelectChild(cameras_group_, index);
      if (wparam == 1) RemoveChildren(cameras_group_, index);
      if (wparam == 2) AddCamera();
      break;
    case tirn::kMsgPrimitiveItem:
      if (wparam == 0) SelectChild(primitives_group_, index);
      if (wparam == 1) RemoveChildren(primitives_group_, index);
      if (wparam == 2) AddPrimitive();
      if (wparam == 3) SyncPrimitive(index);
      break;
    default:
      break;
  }
}

// --- user actions ---

const MatchSet* CCommandTreeWnd::TrackOf(const ProjectTreeItem& record) const {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr || record.index < 0) return nullptr;
  const std::vector<MatchSet*>* tracks = nullptr;
  if (record.kind == static_cast<int>(tirn::kMsgAutoTrackItem)) {
    if (model->linker) tracks = &model->linker->all_tracks;
  } else if (record.kind == static_cast<int>(tirn::kMsgManualTrackItem)) {
    tracks = &model->manual_tracks;
  }
  if (tracks == nullptr || static_cast<size_t>(record.index) >= tracks->size()) return nullptr;
  return (*tracks)[static_cast<size_t>(record.index)];
}

void CCommandTreeWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    OnDoubleClickSelected();
    event->accept();
    return;
  }
  CTreeCtrlEx::mouseDoubleClickEvent(event);
}

void CCommandTreeWnd::OnDoubleClickSelected() {
  QTreeWidgetItem* node = currentItem();
  ProjectTreeItem* record = reinterpret_cast<ProjectTreeItem*>(GetSelectedItemData());
  if (record == nullptr) return;
  node = record->item ? record->item : node;
  RedrawListeners();
  // The project has index 0 rather than a negative one, so its kind is tested as well; it opens
  // and closes like a group.
  if (record->index < 0 || record->kind == static_cast<int>(tirn::kMsgProjectItem)) {
    node->setExpanded(!node->isExpanded());
    return;
  }
  if (IsTrackKind(record->kind)) {
    // The tree is rebuilt only after commands that tell it: a track deleted since then leaves
    // its node behind, and that node names no track any more.
    tirn::ModelGate::TryRead reading;
    if (!reading) return;
    const MatchSet* track = TrackOf(*record);
    if (track == nullptr) return;
    // Moves the play position only when the track has no observation in the current frame, and
    // then to the frame of its first observation. The count test makes sure that observation 0
    // exists.
    if (play_ != nullptr && track->GetObservationCount() > 0 &&
        track->CountObservedFrames({play_->GetCurrentFrame()}) == 0) {
      play_->SetCurrentFrame(track->GetObservation(0)->frame);
    }
  }
  const auto message = static_cast<uint32_t>(record->kind);
  NotifyListeners(message, 0, reinterpret_cast<intptr_t>(record));
  // The active view of the main window gets the same message directly, after the listeners.
  if (tirn::WinApp* app = tirn::WinApp::Current()) {
    if (tirn::FrameWindow* frame = app->main_window()) {
      tirn::SendPrivateMessage(dynamic_cast<QObject*>(frame->GetActiveView()), message, 0,
                               reinterpret_cast<intptr_t>(record));
    }
  }
  MarkActiveItem(node);
}

// Does what a double-click does for the listeners and the bold mark, but neither moves the play
// position nor expands a group nor tells the active view.
void CCommandTreeWnd::OnCheck() {
  ProjectTreeItem* record = reinterpret_cast<ProjectTreeItem*>(GetSelectedItemData());
  if (record == nullptr) return;
  RedrawListeners();
  NotifyListeners(static_cast<uint32_t>(record->kind), 0, reinterpret_cast<intptr_t>(record));
  MarkActiveItem(record->item);
}

// Only asks for the deletion, by sending wparam 1 to the listeners. No row is removed here: that
// happens when a message leads to RemoveChildren or Rebuild.
void CCommandTreeWnd::OnDelete() {
  ProjectTreeItem* record = reinterpret_cast<ProjectTreeItem*>(GetSelectedItemData());
  if (record == nullptr) return;
  RedrawListeners();
  NotifyListeners(static_cast<uint32_t>(record->kind), 1, reinterpret_cast<intptr_t>(record));
  MarkActiveItem(record->item);
}

QMenu* CCommandTreeWnd::CreateContextMenuAt(const QPoint& viewport_point) {
  // Goes by the row under the pointer, which need not be the selected one. Without a record there
  // or without a menu factory there is no menu.
  const ProjectTreeItem* record = Record(ItemContentAt(viewport_point));
  if (record == nullptr || !context_menus_) return nullptr;
  // The track menu's Check and Delete are the tree's own commands.
  const bool track = IsTrackKind(record->kind) && record->index >= 0;
  // Track groups and blocks have a track kind but a negative index, so their menu comes without
  // the tree's commands.
  return context_menus_(record->menu_id, track ? &track_menu_commands_ : nullptr, this);
}

void CCommandTreeWnd::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  // A menu asked for by keyboard is swallowed, since the event has been accepted already.
  if (event->reason() != QContextMenuEvent::Mouse) return;
  if (QMenu* menu = CreateContextMenuAt(event->pos())) {
    // popup returns at once while the menu is still open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }
}
