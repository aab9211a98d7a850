// The main view: background clear, frame rendering on the play control's message, playback
// timer and display switches.
#include "views/tirn_view.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "model/general_parameter.h"
#include "model/startup.h"
#include "platform/resource_ids.h"
#include "views/play_control.h"

CTirnView::CTirnView(CPlayControl* play, QWidget* parent)
    : QOpenGLWidget(parent), play_(play), timers_([this](int id) { OnTimer(id); }, this) {
  setFormat(SurfaceFormat());
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);
  setFocusPolicy(Qt::ClickFocus);
  // The constructor takes only the planes; the rest waits for the first ApplyViewSettings.
  if (const GeneralParameter* params = tirn::GlobalParameters()) {
    params->GetFloat("Near Plane", settings_.near_plane);
    params->GetFloat("Far Plane", settings_.far_plane);
  }
  MapCommands();
  if (play_) play_->SetActiveView(this);
}

CTirnView::~CTirnView() {
  if (play_ && play_->GetActiveView() == this) play_->SetActiveView(nullptr);
}

QSurfaceFormat CTirnView::SurfaceFormat() {
  QSurfaceFormat format;
  // Without the compatibility profile Mesa hands out a core context in which the view's
  // immediate-mode drawing and selection picking show nothing.
  format.setVersion(2, 1);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setAlphaBufferSize(8);
  format.setDepthBufferSize(24);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

void CTirnView::MapToggle(int id, bool ViewDisplayOptions::*flag) {
  OnCommand(id, [this, flag] {
    options_.*flag = !(options_.*flag);
    update();
  });
  OnUpdateCommandUi(id, [this, flag](tirn::CommandUi& ui) { ui.SetCheck(options_.*flag); });
}

void CTirnView::MapCommands() {
  MapToggle(tirn::kIdShowImage, &ViewDisplayOptions::image);
  MapToggle(tirn::kIdShowAutoTracks, &ViewDisplayOptions::auto_tracks);
  MapToggle(tirn::kIdShowManualTracks, &ViewDisplayOptions::manual_tracks);
  MapToggle(tirn::kIdShowAllPredictions, &ViewDisplayOptions::predictions_all);
  MapToggle(tirn::kIdShowLivePredictions, &ViewDisplayOptions::predictions_live);
  MapToggle(tirn::kIdShowReprojectionErrors, &ViewDisplayOptions::reprojection_errors);
  MapToggle(tirn::kIdShowFrameIndex, &ViewDisplayOptions::frame_index);
  MapToggle(tirn::kIdShowSceneCoordinate, &ViewDisplayOptions::scene_coordinate);
  // The two mode commands have no update handler: neither item is ever ticked.
  OnCommand(tirn::kIdView2D, [this] {
    options_.mode_3d = false;
    update();
  });
  OnCommand(tirn::kIdView3D, [this] {
    options_.mode_3d = true;
    update();
  });
}

void CTirnView::Render() {
  // The frame is drawn into the view's buffer here and now, so a caller (the play control) finds
  // it drawn when the call returns. A repaint request would not do: Qt defers it while the
  // previous picture is still on its way to the screen.
  if (isValid()) {
    makeCurrent();
    DrawScene();
    drawn_ahead_ = true;
  }
  update();  // puts the drawn picture on screen
}

void CTirnView::ApplyViewSettings() {
  if (const GeneralParameter* params = tirn::GlobalParameters()) {
    params->GetFloat("Near Plane", settings_.near_plane);
    params->GetFloat("Far Plane", settings_.far_plane);
    params->GetFloat("Point Size", settings_.point_size);
    params->GetFloat("Line Size", settings_.line_size);
    params->GetInt("Bg Red Channel", settings_.bg_red);
    params->GetInt("Bg Green Channel", settings_.bg_green);
    params->GetInt("Bg Blue Channel", settings_.bg_blue);
  }
  update();
}

intptr_t CTirnView::OnPrivateMessage(uint32_t message, uintptr_t, intptr_t) {
  if (message == tirn::kMsgViewFrame) Render();
  return 0;
}

void CTirnView::OnTimer(int id) {
  if (id == tirn::kPlayTimerId && play_) {
    play_->OnTimerStep();
    update();
  }
}

void CTirnView::initializeGL() {}

void CTirnView::resizeGL(int, int) {
  // A new size comes with a new buffer: whatever was drawn ahead is gone.
  drawn_ahead_ = false;
}

void CTirnView::paintGL() {
  // Render has drawn this picture already; the buffer keeps it (partial-update mode).
  if (drawn_ahead_) {
    drawn_ahead_ = false;
    return;
  }
  DrawScene();
}

void CTirnView::DrawScene() {
  QOpenGLFunctions* gl = context()->functions();
  gl->glClearColor(settings_.bg_red / 255.0f, settings_.bg_green / 255.0f,
                   settings_.bg_blue / 255.0f, 1.0f);
  gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ++render_count_;
  last_rendered_frame_ = play_ ? play_->GetCurrentFrame() : -1;
}
