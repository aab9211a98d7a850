// CTirnView: the main OpenGL view. It clears to the background colour, renders when the play
// control sends it a new frame, runs the playback timer and keeps the display switches.
#pragma once

#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <memory>

#include "platform/command_target.h"
#include "platform/private_messages.h"
#include "platform/window_timer.h"

class CPlayControl;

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

// View settings shared by all views, with their defaults until the settings store is applied.
struct ViewSettings {
  float near_plane = 0.1f;
  float far_plane = 100000.0f;
  float point_size = 1.5f;
  float line_size = 1.5f;
  int bg_red = 0;
  int bg_green = 0;
  int bg_blue = 0;
};

class CTirnView : public QOpenGLWidget,
                  public tirn::CommandTarget,
                  public tirn::MessageReceiver,
                  public tirn::TimerWindow {
 public:
  // Registers itself as the play control's view; leaves it again when destroyed.
  explicit CTirnView(CPlayControl* play, QWidget* parent = nullptr);
  ~CTirnView() override;

  // The OpenGL 2.1 compatibility format the view needs (immediate mode, display lists, picking).
  static QSurfaceFormat SurfaceFormat();

  // Draws now, before returning.
  void Render();
  // Reads the near and far planes, point and line sizes and the background from the settings
  // store, then redraws.
  void ApplyViewSettings();

  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void SetTimer(int id, int period_ms) override { timers_.Set(id, period_ms); }
  void KillTimer(int id) override { timers_.Kill(id); }
  bool IsTimerActive(int id) const override { return timers_.IsActive(id); }

  const ViewDisplayOptions& options() const { return options_; }
  const ViewSettings& settings() const { return settings_; }
  // Frames drawn so far and the current frame of the last drawing.
  int render_count() const { return render_count_; }
  int last_rendered_frame() const { return last_rendered_frame_; }

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;
  void OnTimer(int id);

 private:
  // Clears to the background colour (the 2D and 3D passes join here when they exist).
  void DrawScene();
  void MapCommands();
  void MapToggle(int id, bool ViewDisplayOptions::*flag);

  CPlayControl* play_;
  tirn::WindowTimers timers_;
  ViewDisplayOptions options_;
  ViewSettings settings_;
  int render_count_ = 0;
  int last_rendered_frame_ = -1;
  bool drawn_ahead_ = false;
};
