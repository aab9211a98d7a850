// Times the main view's passes in an OpenGL 2.1 context (run under xvfb-run on Mesa llvmpipe):
// the 2D pass over a 1280 x 720 picture with 1,270 feature crosses, and the 3D pass over 10,000
// points and a 60-camera path. Each figure is the median of repeated passes that end with
// glFinish, next to a pass that only clears, so the cost of each part shows.
#include <GL/gl.h>

#include <Eigen/Geometry>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "platform/resource_ids.h"
#include "views/play_control.h"
#include "views/tirn_view.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A picture with some texture, so that the upload is not of a constant block.
bool WriteBenchPicture(const std::string& path) {
  tirn::Picture picture(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = picture.StoredRow(y);
    for (int x = 0; x < kWidth; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 7 + y);
      row[3 * x + 1] = static_cast<uint8_t>((x ^ y) & 0xFF);
      row[3 * x + 2] = static_cast<uint8_t>(y * 3);
    }
  }
  return picture.Save(path);
}

// `frames` cameras on a circle of radius 30 looking at the origin, `points` track points in a
// 20-unit cube around it, each seen in frame 0 at its projection (so frame 0 has `points`
// features), every track with a point.
void FillModel(CameraMotion& model, int frames, int points, const std::string& picture) {
  model.CreateFrames(frames);
  model.image_width = kWidth;
  model.image_height = kHeight;
  Eigen::Matrix3d k;
  k << 1100, 0, kWidth / 2.0, 0, 1100, kHeight / 2.0, 0, 0, 1;
  for (int f = 0; f < frames; ++f) {
    VideoFrame* frame = model.GetFrame(f);
    frame->image_file_name = picture;
    frame->width = kWidth;
    frame->height = kHeight;
    frame->SetIntrinsicMatrix(k);
    const double angle = 2.0 * M_PI * f / frames * 0.5;
    const Eigen::Vector3d centre(30.0 * std::sin(angle), -5.0, -30.0 * std::cos(angle));
    const Eigen::Vector3d forward = -centre.normalized();
    const Eigen::Vector3d right = Eigen::Vector3d::UnitY().cross(forward).normalized();
    const Eigen::Vector3d down = forward.cross(right);
    Eigen::Matrix3d r;
    r.row(0) = right;
    r.row(1) = down;
    r.row(2) = forward;
    frame->SetPose(r, -r * centre);
    frame->SetInversePose(r.transpose(), centre);
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<double> in_cube(-10.0, 10.0);
  VideoFrame* first = model.GetFrame(0);
  for (int i = 0; i < points; ++i) {
    auto* track = new SIFTMatchSet(&model);
    track->index = i;
    track->state = 0;
    track->SetPoint(Eigen::Vector3d(in_cube(random), in_cube(random), in_cube(random)), 1);
    const Eigen::Vector3d u = k * (first->GetRotation() * track->GetPoint() + first->GetTranslation());
    FeaturePoint feature(u.x() / u.z(), u.y() / u.z());
    feature.track = track;
    first->AddFeature(feature);
    model.linker->all_tracks.push_back(track);
    model.linker->selected_tracks.push_back(track);
  }
}

// Milliseconds of `passes` renders, each finished before the clock stops: "median (fastest)".
// On a shared machine the fastest pass says best what the pass itself costs.
std::string PassMs(CTirnView& view, int passes) {
  std::vector<double> ms;
  for (int i = 0; i < passes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    view.Render();
    view.makeCurrent();
    glFinish();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  char text[64];
  std::snprintf(text, sizeof text, "%7.2f ms (%6.2f)", ms[ms.size() / 2], ms.front());
  return text;
}

void Toggle(CTirnView& view, int id) { tirn::ExecuteCommand(view, id); }

}  // namespace

int main(int argc, char** argv) {
  CTirnView::LimitSoftwareRasterThreads();
  QSurfaceFormat::setDefaultFormat(CTirnView::SurfaceFormat());
  QApplication qt(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const int passes = 100;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tirn_bench_view";
  std::filesystem::create_directories(folder);
  const std::string picture = (folder / "frame.png").string();
  if (!WriteBenchPicture(picture)) return 1;

  CPlayControl play;
  CTirnView view(&play);
  view.resize(kWidth, kHeight);
  view.show();
  if (!QTest::qWaitForWindowExposed(&view)) return 1;
  std::printf("GL renderer: %s, view %dx%d, median (fastest) of %d passes each\n",
              reinterpret_cast<const char*>((view.makeCurrent(), glGetString(GL_RENDERER))),
              view.width(), view.height(), passes);

  CameraMotion empty;
  tirn::SetGlobalModel(&empty);
  std::printf("clear only (no frames):                     %s\n", PassMs(view, passes).c_str());

  {
    CameraMotion model;
    FillModel(model, 1, 1270, picture);
    tirn::SetGlobalModel(&model);
    play.SetFrameCount(1);
    const auto start = std::chrono::steady_clock::now();
    play.SetCurrentFrame(0);
    view.makeCurrent();
    glFinish();
    std::printf("2D first pass (reads the picture):         %7.2f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    std::printf("2D pass, picture + 1270 crosses + points:  %s\n", PassMs(view, passes).c_str());
    // What each pass would add if it read the picture again instead of keeping it.
    std::vector<double> reads;
    for (int i = 0; i < 10; ++i) {
      tirn::Picture again;
      const auto read_start = std::chrono::steady_clock::now();
      again.Load(picture);
      reads.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read_start).count());
    }
    std::sort(reads.begin(), reads.end());
    std::printf("reading the picture again (not done):      %7.2f ms (%6.2f)\n", reads[reads.size() / 2],
                reads.front());
    Toggle(view, tirn::kIdShowLivePredictions);
    std::printf("2D pass, picture + 1270 crosses:           %s\n", PassMs(view, passes).c_str());
    Toggle(view, tirn::kIdShowAutoTracks);
    Toggle(view, tirn::kIdShowFrameIndex);
    std::printf("2D pass, picture alone:                    %s\n", PassMs(view, passes).c_str());
    Toggle(view, tirn::kIdShowImage);
    Toggle(view, tirn::kIdShowAutoTracks);
    std::printf("2D pass, 1270 crosses alone:               %s\n", PassMs(view, passes).c_str());
    tirn::SetGlobalModel(&empty);
  }
  {
    CameraMotion model;
    FillModel(model, 60, 10000, picture);
    tirn::SetGlobalModel(&model);
    play.SetFrameCount(60);
    play.SetCurrentFrame(0);
    view.ResetSceneView();
    Toggle(view, tirn::kIdView3D);
    Toggle(view, tirn::kIdShowAllPredictions);
    std::printf("3D pass, 10000 + 10000 points, 60 cameras: %s\n", PassMs(view, passes).c_str());
    Toggle(view, tirn::kIdShowLivePredictions);
    std::printf("3D pass, 10000 points, 60 cameras:         %s\n", PassMs(view, passes).c_str());
    Toggle(view, tirn::kIdShowSceneCoordinate);
    std::printf("3D pass, the same with the world axes:     %s\n", PassMs(view, passes).c_str());
    tirn::SetGlobalModel(&empty);
  }
  tirn::SetGlobalModel(nullptr);
  std::filesystem::remove_all(folder);
  return 0;
}
