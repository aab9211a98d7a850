// The key-camera dialog: its key table, the key files, and playback and capture on timers.
#include "app/animation_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/controls/combo_list_ctrl.h"
#include "base/prompts.h"
#include "base/string_helpers.h"
#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/win_app.h"
#include "views/opengl_views.h"
#include "views/tirn_view.h"

namespace {

// Keeps camera keys as table rows of text and turns them into a fly-through of the 3D view. Rows
// are parsed into keys, expanded by the generate step into the shared animation list, and timer
// ticks then apply that list to the view one entry at a time. Playback and capture read the
// generated list and not the table, so an edited row has no effect on them until the animation is
// generated again. Both timers step through the list with the same index.
constexpr int kColumnCount = 12;
constexpr char kCameraFilter[] = "Text Files(*.txt)|*.txt||";
constexpr char kCaptureFilter[] =
    "Tiff Image Files(*.PNG; *.TIF; *.TIFF; *.GIF)|*.PNG;*.TIF;*.TIFF;*.GIF|JPEG Files(*.JPEG; "
    "*.JPG; *.JPE)|*.JPEG;*.JPG;*.JPE|BMP Files(*.BMP;*.DIB)|*.bmp;*.dib|All Files(*.*)|*.*||";

// The key value each column edits, in display order after the index and the frames.
double* ColumnValue(AnimationKey& key, int column) {
  // The result points into the key, so one mapping serves both reading and writing; column 4, for
  // example, gives position[1]. Column 0 gives null, and callers dereference without a test, so
  // their loops must start at 1 or later.
  switch (column) {
    case 1: return &key.frames;
    case 2: return &key.scale;
    case 3: case 4: case 5: return &key.position[column - 3];
    case 6: case 7: case 8: return &key.pivot[column - 6];
    case 9: case 10: case 11: return &key.angles[column - 9];
    default: return nullptr;
  }
}

void ShowAnimationMessage(const std::string& text) {
  tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
}

}  // namespace

CAnimationDialog::CAnimationDialog(C3DToolView* view, QWidget* parent)
    : tirn::Dialog(parent), view_(view) {
  setWindowTitle(QStringLiteral("Key-Camera Animation"));
  list_ = new CComboListCtrl(this);
  list_->setObjectName(QStringLiteral("1292"));
  struct Button {
    int id;
    const char* text;
    void (CAnimationDialog::*handler)();
  };
  const Button buttons[] = {
      {kIdInsert, "Insert", &CAnimationDialog::OnInsert},
      {kIdDelete, "Delete", &CAnimationDialog::OnDelete},
      {kIdAppend, "Append", &CAnimationDialog::OnAppend},
      {kIdShow, "Show", &CAnimationDialog::OnShow},
      {kIdSetCameraAsCurrentFrame, "Set Camera as Current Frame", nullptr},
      {kIdGenerate, "Generate Animation", &CAnimationDialog::OnGenerateAnimation},
      {kIdPlay, "Play", &CAnimationDialog::OnPlay},
      {kIdCapture, "Capture Animation", &CAnimationDialog::OnCaptureAnimation},
      {kIdImportCamera, "Import Camera", &CAnimationDialog::OnImportCamera},
      {kIdExportCamera, "Export Camera", &CAnimationDialog::OnExportCamera},
      {kIdImportCameraVrml, "Import Camera (Vrml Coord)", &CAnimationDialog::OnImportCameraVrml},
  };
  auto* grid = new QGridLayout;
  int slot = 0;
  for (const Button& b : buttons) {
    auto* push = new QPushButton(QString::fromUtf8(b.text), this);
    // The id doubles as the object name, which is how button() finds the widget again.
    push->setObjectName(QString::number(b.id));
    // Keeps the Enter key from pressing one of these buttons by default while a cell or another
    // control has the focus.
    push->setAutoDefault(false);
    // The handler pointer is copied into the lambda because the button table is local to the
    // constructor and is gone when a click arrives.
    if (b.handler) connect(push, &QPushButton::clicked, this, [this, h = b.handler] { (this->*h)(); });
    // Four buttons to a row: slot 6 lands in row 1, column 2.
    grid->addWidget(push, slot / 4, slot % 4);
    ++slot;
  }
  auto* ok_cancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(ok_cancel, &QDialogButtonBox::accepted, this, [this] { ClickOk(); });
  connect(ok_cancel, &QDialogButtonBox::rejected, this, [this] { ClickCancel(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(grid);
  layout->addWidget(ok_cancel);
  resize(800, 420);

  // Setting the intervals starts nothing; the play and capture commands start their own timer.
  play_timer_.setInterval(kPlayTimerMs);
  capture_timer_.setInterval(kCaptureTimerMs);
  connect(&play_timer_, &QTimer::timeout, this, [this] { PlayTick(); });
  connect(&capture_timer_, &QTimer::timeout, this, [this] { CaptureTick(); });
  InitOnce();
}

QPushButton* CAnimationDialog::button(int id) const {
  return findChild<QPushButton*>(QString::number(id));
}

bool CAnimationDialog::OnInitDialog() {
  static const char* const kHeaders[kColumnCount] = {"Index", "frames", "scale", "cx", "cy", "cz",
                                                     "rx",    "ry",     "rz",    "tx", "ty", "tz"};
  list_->setColumnCount(kColumnCount);
  QStringList headers;
  for (const char* h : kHeaders) headers << QString::fromUtf8(h);
  list_->setHorizontalHeaderLabels(headers);
  for (int c = 0; c < kColumnCount; ++c) list_->setColumnWidth(c, 60);
  list_->SetReadOnlyColumn(0, true);
  // Digits and the decimal point, and a minus: positions and angles are often negative.
  list_->SetValidEditChars(QStringLiteral("0123456789.-"));
  list_->EnableComboVScroll(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  return tirn::Dialog::OnInitDialog();
}

// Frames go through atoi, so "12.5" gives 12 and text without a leading number gives 0. A row
// outside the table gives a default key, which OnShow relies on when nothing is selected.
AnimationKey CAnimationDialog::ReadKeyFromRow(int row) const {
  AnimationKey key;
  if (row < 0 || row >= list_->rowCount()) return key;
  for (int c = 1; c < kColumnCount; ++c) {
    const std::string text = list_->CellText(row, c).toStdString();
    *ColumnValue(key, c) = c == 1 ? static_cast<double>(std::atoi(text.c_str())) : TextToDouble(text);
  }
  return key;
}

void CAnimationDialog::AddRowFromKey(const AnimationKey& key) {
  list_->clearSelection();
  const int row = list_->rowCount();
  list_->insertRow(row);
  list_->setItem(row, 0, new QTableWidgetItem(QString::number(row + 1)));
  list_->setItem(row, 1, new QTableWidgetItem(QStringLiteral("30")));
  // ColumnValue needs a key it may change, hence the copy. The loop starts at 2 because the frame
  // count of the given key is not used.
  AnimationKey copy = key;
  for (int c = 2; c < kColumnCount; ++c) {
    char text[64];
    // The table holds text with seven decimals, so a value read back is rounded: 0.12345678
    // returns as 0.1234568.
    std::snprintf(text, sizeof text, "%.7f", *ColumnValue(copy, c));
    list_->setItem(row, c, new QTableWidgetItem(QString::fromUtf8(text)));
  }
  list_->selectRow(row);
  list_->setCurrentCell(row, 0);
}

// The new row goes before the current row, but only if that row is also selected; otherwise it
// goes to the end. Its value cells stay empty until the user types into them.
void CAnimationDialog::OnInsert() {
  int at = -1;
  const QList<QTableWidgetItem*> selected = list_->selectedItems();
  for (QTableWidgetItem* item : selected)
    if (item->row() == list_->currentRow()) at = item->row();
  list_->clearSelection();
  const int count = list_->rowCount();
  const int row = at >= 0 ? at : count;
  list_->insertRow(row);
  list_->setItem(row, 0, new QTableWidgetItem(QString::number(count + 1)));
  list_->selectRow(row);
  list_->setCurrentCell(row, 0);
}

void CAnimationDialog::OnDelete() {
  QList<int> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows << index.row();
  // Rows are removed from the bottom up, since each removal shifts the rows below it. With rows 1
  // and 3 selected, removing 1 first would turn 3 into 2 and the wrong row would go.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  for (int row : rows) list_->removeRow(row);
}

// Without a view the key takes the values of a default transform. The view has no frame count to
// give, so that field keeps its default.
AnimationKey CAnimationDialog::CurrentViewKey() const {
  SceneTransform t;
  if (view_) view_->GetSceneTransform(t);
  AnimationKey key;
  for (int i = 0; i < 3; ++i) {
    key.position[i] = t.position[i];
    key.angles[i] = t.angles[i];
    key.pivot[i] = t.pivot[i];
  }
  key.scale = t.scale;
  return key;
}

// The reverse of CurrentViewKey. The transform starts from defaults and not from the view's
// present state, and the key's frame count plays no part.
void CAnimationDialog::ApplyKey(const AnimationKey& key) {
  if (!view_) return;
  SceneTransform t;
  for (int i = 0; i < 3; ++i) {
    t.position[i] = key.position[i];
    t.angles[i] = key.angles[i];
    t.pivot[i] = key.pivot[i];
  }
  t.scale = key.scale;
  view_->SetSceneTransform(t);
}

void CAnimationDialog::OnAppend() { AddRowFromKey(CurrentViewKey()); }

void CAnimationDialog::OnShow() {
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  // With no selection, row -1 yields the default key, and the view is set to that. With several
  // rows selected, the first one listed is shown.
  ApplyKey(ReadKeyFromRow(rows.isEmpty() ? -1 : rows.front().row()));
}

void CAnimationDialog::OnGenerateAnimation() {
  std::vector<AnimationKey> rows;
  for (int r = 0; r < list_->rowCount(); ++r) rows.push_back(ReadKeyFromRow(r));
  // Replaces the list as a whole. A timer that is running picks up the new list at its next tick,
  // where ApplyNextKey tests the index against the new size.
  tirn::Animation().keys = tirn::GenerateAnimation(rows);
}

// The index is not moved here after a key is applied; each tick handler advances it once its own
// work is done. CaptureTick depends on this, because it numbers the picture with the index of the
// key just shown. An empty list counts as the end and stops the timer at the first tick.
bool CAnimationDialog::ApplyNextKey(QTimer& timer) {
  const std::vector<AnimationKey>& keys = tirn::Animation().keys;
  if (index_ >= static_cast<int>(keys.size())) {
    timer.stop();
    index_ = 0;
    return true;
  }
  std::printf("%d", index_);
  ApplyKey(keys[static_cast<size_t>(index_)]);
  return false;
}

void CAnimationDialog::OnPlay() {
  index_ = 0;
  play_timer_.start();
}

void CAnimationDialog::PlayTick() {
  if (ApplyNextKey(play_timer_)) return;
  // Stops right after the last key instead of waiting for one more tick: with three keys, the
  // third tick shows key 2 and ends playback.
  if (++index_ >= static_cast<int>(tirn::Animation().keys.size())) {
    play_timer_.stop();
    index_ = 0;
  }
}

void CAnimationDialog::OnCaptureAnimation() {
  tirn::FileRequest request;
  request.save = true;
  request.filter = kCaptureFilter;
  request.title = "Save";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  // Cancelling returns before the path, the index or the timer is touched.
  if (!chosen) return;
  capture_path_ = chosen->path;
  index_ = 0;
  capture_timer_.start();
}

void CAnimationDialog::CaptureTick() {
  if (ApplyNextKey(capture_timer_)) return;
  // CaptureImage is reached through CTirnView, so any other kind of view, or none, gives null here
  // and ends the capture below as a failure.
  auto* view = dynamic_cast<CTirnView*>(view_);
  tirn::Picture picture;
  // The number is set on a fresh copy at each tick, so the chosen path stays unchanged as the
  // pattern for the next picture.
  std::string name = capture_path_;
  SetFileNameFrameNumber(name, index_);
  if (view == nullptr || !view->CaptureImage(picture) || !picture.Save(name, 100)) {
    // The timer stops before the message is shown; otherwise further ticks could fire while it is
    // open and report the same failure again.
    capture_timer_.stop();
    index_ = 0;
    ShowAnimationMessage("Capture Animation stopped: cannot write " + name + ".");
    return;
  }
  if (++index_ >= static_cast<int>(tirn::Animation().keys.size())) {
    capture_timer_.stop();
    index_ = 0;
  }
}

// False means there is no key to add, either because the user cancelled, which is silent, or
// because the file could not be read, which has already been reported.
bool CAnimationDialog::ImportKey(AnimationKey* key) {
  tirn::FileRequest request;
  request.filter = kCameraFilter;
  request.default_extension = "txt";
  request.title = "Save Camera";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return false;
  std::string error;
  if (!tirn::ReadCameraKeyFile(chosen->path, key, &error)) {
    ShowAnimationMessage(error);
    return false;
  }
  return true;
}

void CAnimationDialog::OnImportCamera() {
  AnimationKey key;
  if (ImportKey(&key)) AddRowFromKey(key);
}

void CAnimationDialog::OnImportCameraVrml() {
  AnimationKey key;
  if (!ImportKey(&key)) return;
  // The conversion needs the model; without one, the key is added just as it was read.
  if (const CameraMotion* model = tirn::GlobalModel()) key = tirn::ConvertVrmlCamera(*model, key);
  AddRowFromKey(key);
}

void CAnimationDialog::OnExportCamera() {
  tirn::FileRequest request;
  request.save = true;
  request.filter = kCameraFilter;
  request.default_extension = "txt";
  request.title = "Save Camera";
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return;
  std::string error;
  // Writes the view's present transform, not the selected row; to export a row, show it first.
  if (!tirn::WriteCameraKeyFile(chosen->path, CurrentViewKey(), &error)) ShowAnimationMessage(error);
}
