// The main view: rendering in both modes, message routing to the tools, mode switches, display
// switches, playback timer, scene placement from the first camera and picture capture.
#include "views/tirn_view.h"

#include <GL/glu.h>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/prompts.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/startup.h"
#include "model/track_linker.h"
#include "platform/model_gate.h"
#include "platform/resource_ids.h"
#include "platform/win_app.h"
#include "views/play_control.h"
#include "views/tool_manager.h"
#include "views/view_message.h"

uint32_t& SelectedTrackWord() {
  static uint32_t word = 0;
  return word;
}

std::vector<int32_t>& SelectedTrackList() {
  static std::vector<int32_t> list;
  return list;
}

namespace {

// Decoded pictures the view keeps: about 190 frames of 1280 x 720, or the whole of a short plate.
constexpr size_t kPictureCacheBytes = size_t{512} << 20;
// Pictures read ahead while playing (about two seconds) and after a step.
constexpr int kPlayReadAhead = 48;
constexpr int kStepReadAhead = 12;

// A 1280 x 720 PNG takes 20 to 60 ms to decode: three readers keep ahead of 25 frames/s on a
// machine that has the cores; fewer where they would only compete with the drawing.
int PictureReaders() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 8 ? 3 : cores >= 4 ? 2 : 1;
}

std::unique_ptr<tirn::PictureCache> MakePictureCache() {
  return std::make_unique<tirn::PictureCache>(kPictureCacheBytes, PictureReaders());
}

}  // namespace

CTirnView::CTirnView(CPlayControl* play, QWidget* parent)
    : C3DToolView(parent),
      play_(play),
      timers_([this](int id) { OnTimer(id); }, this),
      shape_tool_(std::make_unique<CShapeTool>(this)),
      pictures_(MakePictureCache()) {
  setFocusPolicy(Qt::ClickFocus);
  // Moves without a button reach the tools as well.
  setMouseTracking(true);
  MapCommands();
  if (play_) play_->SetActiveView(this);
}

CTirnView::~CTirnView() {
  if (play_ && play_->GetActiveView() == this) play_->SetActiveView(nullptr);
  if (isValid()) {
    makeCurrent();
    picture_texture_.Release();
    doneCurrent();
  }
}

int CTirnView::CurrentFrame() const { return play_ ? play_->GetCurrentFrame() : -1; }

// --- commands ---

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
  // The frame label shows from the next redraw; the scene axes at once.
  OnCommand(tirn::kIdShowFrameIndex, [this] { options_.frame_index = !options_.frame_index; });
  OnUpdateCommandUi(tirn::kIdShowFrameIndex,
                    [this](tirn::CommandUi& ui) { ui.SetCheck(options_.frame_index); });
  OnCommand(tirn::kIdShowSceneCoordinate, [this] {
    options_.scene_coordinate = !options_.scene_coordinate;
    repaint();
  });
  OnUpdateCommandUi(tirn::kIdShowSceneCoordinate,
                    [this](tirn::CommandUi& ui) { ui.SetCheck(options_.scene_coordinate); });
  // The two mode commands have no update handler: neither item is ever ticked.
  OnCommand(tirn::kIdView2D, [this] { OnView2D(); });
  OnCommand(tirn::kIdView3D, [this] { OnView3D(); });
}

void CTirnView::StoreSavedTransform() {
  scene().GetTransform(saved_transform_.position, saved_transform_.scale, saved_transform_.pivot,
                       saved_transform_.rotation);
}

void CTirnView::OnView2D() {
  // The 2D pass draws objects without the scene transform; the 3D one waits for the way back.
  if (options_.mode_3d) {
    StoreSavedTransform();
    scene().ResetTransform();
  }
  options_.mode_3d = false;
  update();
}

void CTirnView::OnView3D() {
  if (!options_.mode_3d) {
    scene().SetTransform(saved_transform_.position, saved_transform_.scale, saved_transform_.pivot,
                         saved_transform_.rotation);
  }
  options_.mode_3d = true;
  OnSize3D(width(), height());
  update();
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
  if (options_.mode_3d) OnSize3D(width(), height());
  update();
}

void CTirnView::OnInitialUpdate(const std::vector<QObject*>& trees) {
  if (!listeners().empty()) return;
  for (QObject* tree : trees) {
    if (tree) AddListener(tree);
  }
}

// --- scene placement ---

void CTirnView::ResetSceneView() {
  // The processing worker calls this at the end of a run; the scene belongs to this thread.
  tirn::CallOnGuiThread([this] {
    const CameraMotion* model = tirn::GlobalModel();
    const VideoFrame* first = model ? model->GetFrame(0) : nullptr;
    if (first == nullptr) return;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    int count = 0;
    if (model->linker) {
      for (const MatchSet* track : model->linker->all_tracks) {
        if (!track->HasPoint()) continue;
        const Eigen::Vector3d p = track->GetPoint();
        if ((p.array().abs() < 10000.0).all()) {
          sum += p;
          ++count;
        }
      }
    }
    // Without a reconstructed point the scene turns about the world origin.
    VirtualObjectScene& s = scene();
    s.pivot = count > 0 ? Eigen::Vector3d(sum / count) : Eigen::Vector3d::Zero();
    // Frame 0 left unposed has no camera to look through: the first posed frame stands in.
    const VideoFrame* camera = first;
    if (!tirn::IsFramePosed(*first)) {
      const std::vector<int32_t> posed = tirn::PosedFrames(*model);
      if (!posed.empty()) camera = model->GetFrame(posed.front());
    }
    s.SetFromCamera(camera->GetIntrinsicMatrix(), camera->GetRotation(), camera->GetTranslation());
    if (!options_.mode_3d) {
      StoreSavedTransform();
      s.ResetTransform();
      trackball().SetBounds(width(), height());
    }
    update();
  });
}

// --- drawing ---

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

void CTirnView::initializeGL() {}

void CTirnView::resizeGL(int width, int height) {
  // A new size comes with a new buffer: whatever was drawn ahead is gone.
  drawn_ahead_ = false;
  if (options_.mode_3d) OnSize3D(width, height);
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
  // While the processing worker works on the model the buffer keeps the last picture; the worker
  // lets go of the model whenever it waits for this thread, and the frames it shows come then.
  const tirn::ModelGate::TryRead reading;
  if (!reading) return;
  glClearColor(settings_.bg_red / 255.0f, settings_.bg_green / 255.0f, settings_.bg_blue / 255.0f,
               1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const int frame = CurrentFrame();
  VirtualObjectScene& s = scene();
  s.current_frame = frame;
  s.point_size = settings_.point_size;
  s.line_width = settings_.line_size;
  if (options_.mode_3d) {
    ApplyProjection3D();
    s.camera_frame = frame;
    s.show_points = s.show_objects = s.show_cameras = s.show_camera_path = true;
    s.all_cameras = false;
    s.show_world_axes = s.show_object_axes = options_.scene_coordinate;
    s.show_all_points = options_.predictions_all;
    s.show_current_points = options_.predictions_live;
    s.Render(GL_SMOOTH, GL_FILL);
  } else {
    s.show_points = false;
    s.show_objects = true;
    s.show_cameras = s.show_camera_path = s.all_cameras = false;
    s.show_world_axes = s.show_object_axes = false;
    Draw2D();
  }
  glFlush();
  ++render_count_;
  last_rendered_frame_ = frame;
}

bool CTirnView::LoadFramePicture(const std::string& path) {
  std::string why;
  frame_picture_ = pictures_->Get(path, &why);
  if (frame_picture_ && frame_picture_->IsValid()) return true;
  frame_picture_.reset();
  ReportMissingPicture(path, why);
  return false;
}

void CTirnView::ReportMissingPicture(const std::string& path, const std::string& why) {
  // Once per folder: a sequence that moved misses every picture, and a message per frame step
  // would stand between the user and the fix.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!reported_missing_folders_.insert(folder).second) return;
  const std::string text =
      "image missing!\n\nThe pictures of this project cannot be read from the folder \"" + folder +
      "\" (" + why + ").\nThe view shows the tracks and points on a blank frame. File > "
      "Relink Pictures... points the project at the folder that holds the pictures now.";
  // After the paint: a message box opened inside a paint would be painted over and reopened by
  // every redraw under it.
  QMetaObject::invokeMethod(
      this,
      [text] {
        tirn::PromptService().ShowMessage(text, tirn::ApplicationTitle(), tirn::PromptButtons::kOk);
      },
      Qt::QueuedConnection);
}

void CTirnView::SetPictureCache(std::unique_ptr<tirn::PictureCache> cache) {
  frame_picture_.reset();
  pictures_ = cache ? std::move(cache) : MakePictureCache();
}

void CTirnView::OnPicturesRelinked() {
  pictures_->Clear();
  frame_picture_.reset();
  reported_missing_folders_.clear();
  update();
}

void CTirnView::ReadAheadFrom(const CameraMotion& model, int frame) {
  const int count = model.GetFrameCount();
  if (play_ == nullptr || count <= 1 || model.IsBusy()) return;
  if (previous_frame_ >= 0 && frame != previous_frame_) {
    // A step from the last frame to the first (or back) wraps; it keeps its direction.
    const int forward = (frame - previous_frame_ + count) % count;
    step_direction_ = forward <= count / 2 ? 1 : -1;
  }
  previous_frame_ = frame;
  const bool playing = play_->IsPlaying() != 0;
  int direction = playing ? (play_->IsForward() ? 1 : -1) : step_direction_;
  const int wanted = std::min(playing ? kPlayReadAhead : kStepReadAhead, count - 1);
  std::vector<std::string> paths;
  paths.reserve(static_cast<size_t>(wanted));
  int f = frame;
  for (int k = 0; k < wanted; ++k) {
    int next = f + direction;
    if (next < 0 || next >= count) {
      if (playing && play_->GetLoopMode() == CPlayControl::kAutoReverse) {
        direction = -direction;
        next = f + direction;
      } else if (playing && play_->GetLoopMode() == CPlayControl::kOnce) {
        break;
      } else {
        next = (next + count) % count;
      }
    }
    f = next;
    paths.push_back(model.GetFrame(f)->image_file_name);
  }
  pictures_->ReadAhead(std::move(paths));
}

void CTirnView::Draw2D() {
  glDisable(GL_DEPTH_TEST);
  CameraMotion* model = tirn::GlobalModel();
  const int frame_index = CurrentFrame();
  auto* frame = model ? dynamic_cast<CameraFrame*>(model->GetFrame(frame_index)) : nullptr;
  if (frame == nullptr) return;
  const bool have_picture = LoadFramePicture(frame->image_file_name);
  ReadAheadFrom(*model, frame_index);
  int w = 0;
  int h = 0;
  if (have_picture) {
    w = frame_picture_->Width();
    h = frame_picture_->Height();
    model->image_width = w;
    model->image_height = h;
  } else {
    // A blank frame of the picture's size, as far as the project knows it, under the tracks.
    w = frame->width > 0 ? frame->width : model->image_width;
    h = frame->height > 0 ? frame->height : model->image_height;
    if (w <= 0 || h <= 0) {
      w = static_cast<int>(std::lround(2.0 * model->cx + 1.0));
      h = static_cast<int>(std::lround(2.0 * model->cy + 1.0));
    }
    if (w <= 1 || h <= 1) return;
  }
  drew_blank_frame_ = !have_picture;

  const ClientRect client{shape_tool_->pan_x, shape_tool_->pan_y, shape_tool_->pan_x + width(),
                          shape_tool_->pan_y + height()};
  fit_ = ComputeImageFit(client, w, h, shape_tool_->zoom);
  ApplyImageFit(fit_, w, h);
  options_.pixel_zoom = fit_.pixel_zoom;

  if (options_.image && have_picture && !picture_texture_.Draw(frame_picture_, fit_)) {
    // The picture's rows are bottom-up and unpadded.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glDrawPixels(w, h, GL_BGR, GL_UNSIGNED_BYTE, frame_picture_->Pixels().data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  } else if (!have_picture) {
    glColor3f(0.25f, 0.25f, 0.25f);
    glRectf(0.0f, 0.0f, static_cast<float>(w - 1), static_cast<float>(h - 1));
  }
  if (options_.frame_index) {
    // The labels are drawn text: made once per frame number and kept, playback shows them again.
    auto label = labels_.find(frame_index);
    if (label == labels_.end()) {
      if (labels_.size() >= kKeptLabels) labels_.clear();
      label = labels_.emplace(frame_index, FrameLabelImage(frame_index)).first;
    }
    DrawFrameLabel(label->second);
  }
  if (options_.auto_tracks) {
    glLineWidth(2.0f);
    DrawFeatureCrosses(frame->features, h, 3.0);
    glLineWidth(3.0f);
    glPointSize(13.0f);
    const std::vector<int32_t>& marked = SelectedTrackList();
    if (!marked.empty()) {
      for (const FeaturePoint& feature : frame->features) {
        if (feature.track == nullptr ||
            std::find(marked.begin(), marked.end(), feature.track->index) == marked.end()) {
          continue;
        }
        glColor3f(1.0f, 1.0f, 1.0f);
        DrawPlus(feature, h, 7.0);
        glColor3f(1.0f, 0.0f, 1.0f);
        DrawSquare(feature, h, 4.0);
      }
    }
  }
  if (!options_.predictions_all && !options_.predictions_live) return;
  // Predictions and objects are drawn through the frame's camera: a frame left unposed has none.
  if (!tirn::IsFramePosed(*frame)) return;

  const double fov = frame->GetVerticalFieldOfView();
  SetFrameCamera(*frame, fov, fit_, w, h);
  frame->Draw3DPoints(options_.predictions_all, options_.predictions_live);
  VirtualObjectScene& s = scene();
  if (!s.show_objects) return;
  for (int i = 0; i < s.ObjectCount(); ++i) {
    SetFrameCamera(*frame, fov, fit_, w, h);
    s.PrepareObject(i);
    s.objects[i]->show_axes = false;
    s.objects[i]->Draw(GL_SMOOTH, GL_FILL);
  }
}

bool CTirnView::CaptureImage(tirn::Picture& image) {
  if (!isValid()) return false;
  drawn_ahead_ = false;
  const QImage shot = grabFramebuffer().convertToFormat(QImage::Format_RGB888);
  if (shot.isNull()) return false;
  image.Create(shot.width(), shot.height());
  for (int y = 0; y < shot.height(); ++y) {
    const uchar* source = shot.constScanLine(y);
    uint8_t* target = image.StoredRow(shot.height() - 1 - y);
    for (int x = 0; x < shot.width(); ++x) {
      target[3 * x] = source[3 * x + 2];
      target[3 * x + 1] = source[3 * x + 1];
      target[3 * x + 2] = source[3 * x];
    }
  }
  return true;
}

// --- picking ---

void CTirnView::PickObject(int x, int y) {
  if (options_.mode_3d) {
    C3DToolView::PickObject(x, y);
  } else {
    const CameraMotion* model = tirn::GlobalModel();
    const VideoFrame* frame = model ? model->GetFrame(CurrentFrame()) : nullptr;
    if (frame == nullptr || !isValid()) return;
    makeCurrent();
    const int viewport[4] = {fit_.viewport_left, fit_.viewport_bottom, fit_.viewport_width,
                             fit_.viewport_height};
    const double aspect = model->image_height > 0
                              ? static_cast<double>(model->image_width) / model->image_height
                              : 1.0;
    VirtualObjectScene& s = scene();
    s.selected_object = RunSelection(
        x, height() - y - 1, viewport,
        [&] {
          gluPerspective(frame->GetVerticalFieldOfView(), aspect, settings_.near_plane,
                         settings_.far_plane);
        },
        [&] {
          LoadFrameCameraModelview(*frame);
          for (int i = 0; i < s.ObjectCount(); ++i) {
            glLoadName(static_cast<GLuint>(i));
            s.objects[i]->show_axes = false;
            s.objects[i]->Draw(GL_SMOOTH, GL_FILL);
          }
        });
    doneCurrent();
  }
  if (scene().selected_object >= 0) {
    SendToListeners(tirn::kMsgPrimitiveItem, 0, scene().selected_object);
  }
}

void CTirnView::OnLButtonDblClk(int x, int y) {
  if (options_.mode_3d) return;
  SelectedTrackWord() = 0;
  SelectedTrackList().clear();
  const CameraMotion* model = tirn::GlobalModel();
  const VideoFrame* frame = model ? model->GetFrame(CurrentFrame()) : nullptr;
  if (frame != nullptr) {
    const ImagePoint p = ClientToImage(x, y, height(), fit_);
    if (model->HasTracks()) {
      int best = -1;
      int best_distance = 200;
      for (const FeaturePoint& feature : frame->features) {
        if (feature.track == nullptr) continue;
        const int qx = static_cast<int>(feature.x);
        const int qy = static_cast<int>(frame->height - 1 - feature.y);
        // The box's right and bottom edges are outside it.
        if (qx < p.x - 5 || qx >= p.x + 5 || qy < p.y - 5 || qy >= p.y + 5) continue;
        const int distance = (qx - p.x) * (qx - p.x) + (qy - p.y) * (qy - p.y);
        if (distance < best_distance) {
          best = feature.track->index;
          best_distance = distance;
        }
      }
      if (best != -1) {
        SelectedTrackWord() = static_cast<uint32_t>(best) | kSelectedAutoTrack;
        SelectedTrackList() = {best};
        SendToListeners(tirn::kMsgAutoTrackItem, 0, best);
        update();
      }
    }
  }
  setFocus();
}

// --- messages ---

intptr_t CTirnView::DefWindowProc(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  ToolManagerNS::CToolManagerFrame* frame = ToolFrame();
  ToolManagerNS::CTool* tool = frame ? frame->GetActiveTool() : nullptr;
  const CameraMotion* model = tirn::GlobalModel();
  if (tool == nullptr && !options_.mode_3d && model && model->GetFrameCount() > 0) {
    shape_tool_->OnMessage(message, wparam, lparam);
  }
  // With no tool picked the 3D view still turns, moves and zooms its scene.
  if (tool == nullptr && options_.mode_3d) navigator_.OnMessage(*this, message, wparam, lparam);
  const auto* item = reinterpret_cast<const ProjectTreeItem*>(lparam);
  switch (message) {
    case tirn::kMsgViewFrame:
      Render();
      break;
    case tirn::kMsgAutoTrackItem:
      if (wparam == 0 && item != nullptr) {
        SelectedTrackWord() = static_cast<uint32_t>(item->index) | kSelectedAutoTrack;
        SelectedTrackList() = {item->index};
      }
      break;
    case tirn::kMsgManualTrackItem:
      if (wparam == 0 && item != nullptr) {
        SelectedTrackWord() = static_cast<uint32_t>(item->index) | kSelectedManualTrack;
        SelectedTrackList().clear();
      }
      break;
    case tirn::kMsgPrimitiveItem:
      if (wparam == 0 && item != nullptr) scene().selected_object = item->index;
      break;
    default:
      break;
  }
  if (tool != nullptr && tool->OnViewMessage(this, message, wparam, lparam) != 1) {
    SendToListeners(tirn::kMsgPrimitiveItem, 3, scene().selected_object);
  }
  update();
  return 0;
}

intptr_t CTirnView::OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return DefWindowProc(message, wparam, lparam);
}

void CTirnView::OnTimer(int id) {
  if (id == tirn::kPlayTimerId && play_) {
    play_->OnPlayTimer(std::chrono::steady_clock::now());
    update();
  }
  DefWindowProc(tirn::kMsgTimer, static_cast<uintptr_t>(id), 0);
}

void CTirnView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const tirn::ViewMessage m = tirn::MouseMessage(tirn::kMsgLButtonDown, *event);
    DefWindowProc(m.message, m.wparam, m.lparam);
  } else if (event->button() == Qt::RightButton) {
    const tirn::ViewMessage m = tirn::MouseMessage(tirn::kMsgRButtonDown, *event);
    DefWindowProc(m.message, m.wparam, m.lparam);
  } else if (event->button() == Qt::MiddleButton) {
    const tirn::ViewMessage m = tirn::MouseMessage(tirn::kMsgMButtonDown, *event);
    DefWindowProc(m.message, m.wparam, m.lparam);
  }
}

void CTirnView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    setFocus();
    const tirn::ViewMessage m = tirn::MouseMessage(tirn::kMsgLButtonUp, *event);
    DefWindowProc(m.message, m.wparam, m.lparam);
  } else if (event->button() == Qt::RightButton) {
    const tirn::ViewMessage m = tirn::MouseMessage(tirn::kMsgRButtonUp, *event);
    DefWindowProc(m.message, m.wparam, m.lparam);
  } else if (event->button() == Qt::MiddleButton) {
    const tirn::ViewMessage m = tirn::MouseMessage(tirn::kMsgMButtonUp, *event);
    DefWindowProc(m.message, m.wparam, m.lparam);
  }
}

void CTirnView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  OnLButtonDblClk(p.x(), p.y());
  const tirn::ViewMessage m = tirn::MouseMessage(tirn::kMsgLButtonDblClk, *event);
  DefWindowProc(m.message, m.wparam, m.lparam);
}

void CTirnView::mouseMoveEvent(QMouseEvent* event) {
  const tirn::ViewMessage m = tirn::MouseMessage(tirn::kMsgMouseMove, *event);
  DefWindowProc(m.message, m.wparam, m.lparam);
}

void CTirnView::wheelEvent(QWheelEvent* event) {
  const tirn::ViewMessage m = tirn::WheelMessage(*event);
  DefWindowProc(m.message, m.wparam, m.lparam);
}

void CTirnView::keyPressEvent(QKeyEvent* event) {
  const tirn::ViewMessage m = tirn::KeyMessage(true, *event);
  if (m.message == 0) {
    C3DToolView::keyPressEvent(event);
    return;
  }
  tirn::RecordKeyState(static_cast<int>(m.wparam), true);
  if (options_.mode_3d && m.wparam == tirn::kKeySpace) scene().ResetTransform();
  DefWindowProc(m.message, m.wparam, m.lparam);
  // The frame-stepping keys go on to the main window, which steps the play control.
  if (IsFrameStepKey(*event)) event->ignore();
}

bool CTirnView::IsFrameStepKey(const QKeyEvent& event) {
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  switch (event.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
      return true;
    default:
      return false;
  }
}

void CTirnView::keyReleaseEvent(QKeyEvent* event) {
  const tirn::ViewMessage m = tirn::KeyMessage(false, *event);
  if (m.message == 0) {
    C3DToolView::keyReleaseEvent(event);
    return;
  }
  tirn::RecordKeyState(static_cast<int>(m.wparam), false);
  DefWindowProc(m.message, m.wparam, m.lparam);
}

void CTirnView::focusOutEvent(QFocusEvent* event) {
  tirn::ReleaseRecordedKeys();
  C3DToolView::focusOutEvent(event);
}

void CTirnView::contextMenuEvent(QContextMenuEvent* event) {
  if (!context_menu_factory_) return;
  if (QMenu* menu = context_menu_factory_(tirn::kMenuEdit, this)) {
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }
}
