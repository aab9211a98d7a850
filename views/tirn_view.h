// CTirnView: the main view. In 2D mode it shows the current frame's picture with its tracks,
// predicted points and virtual objects; in 3D mode the scene of cameras, points and objects. It
// renders when the play control sends it a new frame, runs the playback timer, keeps the display
// switches, hands every mouse and key message to the active tool (or its own pan-and-zoom tool)
// and tells the explorer trees about selections.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image/picture.h"
#include "platform/private_messages.h"
#include "platform/window_timer.h"
#include "views/explorer_protocol.h"
#include "views/frame_view_2d.h"
#include "views/opengl_views.h"

class CPlayControl;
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
  // Places the scene as frame 0's camera sees it, turning about the mean of the reconstructed
  // points; in 2D mode the placement waits as the saved 3D transform. Any thread: the work is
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
  // The current frame's picture, read again only when its path changes; false when it cannot
  // be read (said once per path).
  bool LoadFramePicture(const std::string& path);
  void MapCommands();
  void MapToggle(int id, bool ViewDisplayOptions::*flag);
  void OnView2D();
  void OnView3D();
  void StoreSavedTransform();

  CPlayControl* play_;
  tirn::WindowTimers timers_;
  std::unique_ptr<CShapeTool> shape_tool_;
  ViewDisplayOptions options_;
  SavedTransform saved_transform_;
  ImageFit fit_;
  // The frame picture, kept while its path stays the same.
  tirn::Picture frame_picture_;
  std::string frame_picture_path_;
  std::set<std::string> reported_missing_;
  QImage label_;
  int label_frame_ = -1;
  std::function<QMenu*(int, QWidget*)> context_menu_factory_;
  int render_count_ = 0;
  int last_rendered_frame_ = -1;
  bool drawn_ahead_ = false;
};
