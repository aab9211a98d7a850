// CTirnView: the main view. In 2D mode it shows the current frame's picture with its tracks,
// predicted points and virtual objects; in 3D mode the scene of cameras, points and objects. It
// renders when the play control sends it a new frame, runs the playback timer, keeps the display
// switches, hands every mouse and key message to the active tool (or its own pan-and-zoom tool)
// and tells the explorer trees about selections.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image/picture.h"
#include "image/picture_cache.h"
#include "platform/private_messages.h"
#include "platform/window_timer.h"
#include "views/explorer_protocol.h"
#include "views/frame_view_2d.h"
#include "views/opengl_views.h"
#include "views/scene_navigator.h"

class CameraMotion;
class CPlayControl;
class QKeyEvent;
class QMenu;

// The display switches of the view, one flag each.
struct ViewDisplayOptions {
  bool image = true;
  bool auto_tracks = true;
  bool manual_tracks = true;
  bool predictions_all = false;
  bool predictions_live = true;
  bool reprojection_errors = true;
  bool frame_index = true;
  bool mode_3d = false;
  bool scene_coordinate = false;
  float pixel_zoom = 1.0f;  // written by the 2D pass
};

// The process-wide track selection: 0 none, index | 0x10000000 for an automatic track, index |
// 0x20000000 for a manual track; and the automatic tracks the 2D pass marks.
uint32_t& SelectedTrackWord();
std::vector<int32_t>& SelectedTrackList();
inline constexpr uint32_t kSelectedAutoTrack = 0x10000000;
inline constexpr uint32_t kSelectedManualTrack = 0x20000000;

class CTirnView : public C3DToolView, public tirn::MessageReceiver, public tirn::TimerWindow {
 public:
  // Registers itself as the play control's view; leaves it again when destroyed.
  explicit CTirnView(CPlayControl* play, QWidget* parent = nullptr);
  ~CTirnView() override;

  // Draws now, before returning.
  void Render();
  // Reads the planes, point and line sizes and the background from the settings store, redoes
  // the size handling and redraws.
  void ApplyViewSettings();
  // Places the scene as frame 0's camera sees it (the first posed frame's when frame 0 was left
  // unposed), turning about the mean of the reconstructed points; in 2D mode the placement waits as the saved 3D transform. Any thread: the work is
  // done on the user-interface thread, without drawing.
  void ResetSceneView();
  // The picture as drawn now: 24 bits, rows bottom-up, blue, green, red.
  bool CaptureImage(tirn::Picture& image);
  // The window procedure's default path: the active tool (or the pan-and-zoom tool), the view's
  // own private messages, the listeners, and a redraw.
  intptr_t DefWindowProc(uint32_t message, uintptr_t wparam, intptr_t lparam);
  // Selects the track of the automatic feature nearest to the client position within 5 pixels.
  void OnLButtonDblClk(int x, int y);
  // After the frame's bars exist: the explorer trees become the listeners unless some are set.
  void OnInitialUpdate(const std::vector<QObject*>& trees);
  // Pop-up menus by resource id for the context menu; the caller owns the menu.
  void SetContextMenuFactory(std::function<QMenu*(int menu_id, QWidget* parent)> factory) {
    context_menu_factory_ = std::move(factory);
  }

  // Left, Right, Home and End without Ctrl or Alt: the keys that step through the frames.
  static bool IsFrameStepKey(const QKeyEvent& event);

  void PickObject(int x, int y) override;
  bool Is3DMode() const override { return options_.mode_3d; }
  float PixelZoom() const override { return options_.pixel_zoom; }
  int CurrentFrame() const override;

  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void SetTimer(int id, int period_ms) override { timers_.Set(id, period_ms); }
  void KillTimer(int id) override { timers_.Kill(id); }
  bool IsTimerActive(int id) const override { return timers_.IsActive(id); }

  const ViewDisplayOptions& options() const { return options_; }
  CShapeTool& shape_tool() { return *shape_tool_; }
  const ImageFit& image_fit() const { return fit_; }
  // The transform kept for 3D mode while the view shows 2D.
  struct SavedTransform {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    double scale = 1.0;
    Eigen::Vector3d pivot = Eigen::Vector3d::Zero();
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  };
  const SavedTransform& saved_transform() const { return saved_transform_; }
  // Frames drawn so far and the current frame of the last drawing.
  int render_count() const { return render_count_; }
  int last_rendered_frame() const { return last_rendered_frame_; }
  // Whether the last 2D drawing showed a blank frame because the picture could not be read.
  bool drew_blank_frame() const { return drew_blank_frame_; }
  // The decoded frame pictures the 2D pass shows, read ahead in the direction of play.
  tirn::PictureCache& picture_cache() { return *pictures_; }
  // Replaces the picture cache; null makes a new one of the view's own size.
  void SetPictureCache(std::unique_ptr<tirn::PictureCache> cache);
  // The pictures moved (relinked): forget what was read and what was said about missing ones.
  void OnPicturesRelinked();

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void OnTimer(int id);

 private:
  void DrawScene();
  void Draw2D();
  // The current frame's picture from the cache; false when it cannot be read (said once per
  // folder).
  bool LoadFramePicture(const std::string& path);
  void ReportMissingPicture(const std::string& path, const std::string& why);
  // Hands the cache the pictures that come next: many in the direction of play while playing, a
  // few in the direction of the last step otherwise; nothing while a processing run works.
  void ReadAheadFrom(const CameraMotion& model, int frame);
  void MapCommands();
  void MapToggle(int id, bool ViewDisplayOptions::*flag);
  void OnView2D();
  void OnView3D();
  void StoreSavedTransform();

  CPlayControl* play_;
  tirn::WindowTimers timers_;
  std::unique_ptr<CShapeTool> shape_tool_;
  CSceneNavigator navigator_;
  ViewDisplayOptions options_;
  SavedTransform saved_transform_;
  ImageFit fit_;
  std::unique_ptr<tirn::PictureCache> pictures_;
  std::shared_ptr<const tirn::Picture> frame_picture_;
  std::set<std::string> reported_missing_folders_;
  int previous_frame_ = -1;
  int step_direction_ = 1;
  bool drew_blank_frame_ = false;
  FramePictureTexture picture_texture_;
  static constexpr size_t kKeptLabels = 2000;
  std::map<int, QImage> labels_;
  std::function<QMenu*(int, QWidget*)> context_menu_factory_;
  int render_count_ = 0;
  int last_rendered_frame_ = -1;
  bool drawn_ahead_ = false;
};
