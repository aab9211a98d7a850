// CAnimationDialog: the key-camera table of the 3D view. Keys are collected from the view, typed
// or read from camera files; Generate makes the eased fly-through, Play shows it in the view and
// Capture renders each of its frames into a numbered picture.
#pragma once

#include <QTimer>
#include <string>

#include "model/key_camera_animation.h"
#include "platform/dialog.h"

class C3DToolView;
class CComboListCtrl;
class QPushButton;

class CAnimationDialog : public tirn::Dialog {
 public:
  // Command ids of the dialog's buttons.
  static constexpr int kIdInsert = 1059;
  static constexpr int kIdDelete = 1089;
  static constexpr int kIdAppend = 1293;
  static constexpr int kIdShow = 1294;
  static constexpr int kIdGenerate = 1295;
  static constexpr int kIdPlay = 1296;
  static constexpr int kIdCapture = 1297;
  static constexpr int kIdImportCamera = 1298;
  static constexpr int kIdExportCamera = 1299;
  static constexpr int kIdSetCameraAsCurrentFrame = 1300;
  static constexpr int kIdImportCameraVrml = 1304;
  static constexpr int kPlayTimerMs = 40;
  static constexpr int kCaptureTimerMs = 100;

  // The view whose transform the keys are read from and applied to.
  explicit CAnimationDialog(C3DToolView* view, QWidget* parent = nullptr);

  void OnInsert();
  void OnDelete();
  void OnAppend();
  void OnShow();
  void OnGenerateAnimation();
  void OnPlay();
  void OnCaptureAnimation();
  void OnImportCamera();
  void OnImportCameraVrml();
  void OnExportCamera();

  // Key of a table row: integer frames, decimals elsewhere, empty cells as 0.
  AnimationKey ReadKeyFromRow(int row) const;
  // Appends a selected, focused row holding the key with frames "30".
  void AddRowFromKey(const AnimationKey& key);

  CComboListCtrl* key_list() const { return list_; }
  QPushButton* button(int id) const;
  bool IsPlaying() const { return play_timer_.isActive(); }
  bool IsCapturing() const { return capture_timer_.isActive(); }
  int next_index() const { return index_; }

 protected:
  bool OnInitDialog() override;

 private:
  void PlayTick();
  void CaptureTick();
  // Applies the animation key at the shared index and advances it; true at the end of the list,
  // where the index returns to 0 and the timer stops.
  bool ApplyNextKey(QTimer& timer);
  void ApplyKey(const AnimationKey& key);
  AnimationKey CurrentViewKey() const;
  bool ImportKey(AnimationKey* key);

  C3DToolView* view_;
  CComboListCtrl* list_;
  QTimer play_timer_;
  QTimer capture_timer_;
  int index_ = 0;  // the next animation frame, shared by play and capture
  std::string capture_path_;
};
