// Focal-length and camera-path files, the reprojection statistic and ground-truth paths.
#include "export/camera_path_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "base/math_types.h"
#include "base/text_numbers.h"
#include "export/export_files.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// The frame's own scale multiplies the focal entry of K, so 1000 with a scale of 1.2 gives 1200.
// The absolute value keeps the written focal length positive even if K carries a negative sign.
double FrameFocalLength(const VideoFrame& frame) {
  return std::fabs(frame.K(0, 0) * frame.focal_scale);
}

// Both files place a frame by its line alone: a frame left unposed keeps its line, with "nan"
// for every number, the value numeric tools read as missing.
constexpr double kUnposedValue = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// There is no count line here, unlike in the camera path file: the first line already belongs to
// frame 0.
bool WriteFocalLengthFile(const CameraMotion& model, const std::string& path) {
  if (const std::string unsolved = UnsolvedCameras(model); !unsolved.empty()) {
    return RefuseExport(path, "focal lengths", unsolved, ExportFailureReport::kMessageBox);
  }
  return WriteExportFile(path, "focal lengths", ExportFailureReport::kMessageBox,
                         [&](std::FILE* file) {
                           for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
                             const VideoFrame& frame = *model.GetFrame(i);
                             std::fprintf(file, "%f\n",
                                          IsFramePosed(frame) ? FrameFocalLength(frame) : kUnposedValue);
                           }
                         });
}

// After the frame count, each line holds focal length, three angles, then the centre.
// ReadGroundTruthFile expects no count and takes the centre before the angles, so this output is
// not its input format.
bool WriteCameraFile(const CameraMotion& model, const std::string& path) {
  if (const std::string unsolved = UnsolvedCameras(model); !unsolved.empty()) {
    return RefuseExport(path, "camera path", unsolved, ExportFailureReport::kMessageBox);
  }
  return WriteExportFile(
      path, "camera path", ExportFailureReport::kMessageBox, [&](std::FILE* file) {
        std::fprintf(file, "%d\n", model.GetFrameCount());
        for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
          const VideoFrame& frame = *model.GetFrame(i);
          const bool posed = IsFramePosed(frame);
          // The angles describe the camera-to-world rotation, the same direction ApplyGroundTruth
          // builds from its angles.
          const Eigen::Vector3d angles = posed ? EulerZYXFromRotation(frame.GetInverseRotation())
                                               : Eigen::Vector3d::Constant(kUnposedValue);
          const Eigen::Vector3d centre = posed ? frame.GetCameraCenter() : Eigen::Vector3d::Constant(kUnposedValue);
          std::fprintf(file, "%f ", posed ? FrameFocalLength(frame) : kUnposedValue);
          std::fprintf(file, "%f %f %f ", angles[0], angles[1], angles[2]);
          std::fprintf(file, "%f %f %f\n", centre[0], centre[1], centre[2]);
        }
      });
}

// Pools the squared errors of all camera frames before taking one root, so a frame weighs by its
// number of projections and not equally: a sum of 50 over 200 projections gives 0.5.
ReprojectionStatistic ComputeReprojectionStatistic(const CameraMotion& model) {
  double sum = 0.0;
  int projections = 0;
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    const auto* frame = dynamic_cast<const CameraFrame*>(model.GetFrame(i));
    // Frames of another type carry no reprojection error and add nothing to either total.
    if (frame == nullptr) continue;
    int32_t count = 0;
    sum += frame->SumSquaredReprojectionError(count);
    projections += count;
  }
  ReprojectionStatistic statistic;
  statistic.total_rmse = std::sqrt(sum / projections);
  statistic.projections = projections;
  // Points are counted by the same selection and HasPoint test as in the camera text export, so
  // the two numbers agree for the same model.
  for (const MatchSet* track : SelectedAutomaticTracks(model)) {
    if (track->HasPoint()) ++statistic.points;
  }
  return statistic;
}

void PrintReprojectionStatistic(const ReprojectionStatistic& statistic) {
  ScopedCLocale c_locale;
  std::printf("total rmse:%f\n", statistic.total_rmse);
  std::printf("image projections:%d\n", statistic.projections);
  std::printf("3D Point:%d\n", statistic.points);
}

// Reads seven whitespace-separated numbers per frame: focal length, centre, angles. Line breaks
// have no meaning, and anything after the last needed number is ignored. The first bad or missing
// token refuses the whole file, so a caller never gets a partial path. A frame_count of 0 gives an
// empty list, not a refusal, once the file opens.
std::optional<std::vector<GroundTruthCamera>> ReadGroundTruthFile(const std::string& path,
                                                                  int frame_count,
                                                                  std::string* problem) {
  auto refuse = [&](const std::string& why) -> std::optional<std::vector<GroundTruthCamera>> {
    if (problem) *problem = "The ground-truth file " + path + " " + why;
    return std::nullopt;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse("cannot be opened.");
  std::vector<GroundTruthCamera> cameras;
  // A negative count cast to size_t would ask for an enormous reservation, hence the clamp.
  cameras.reserve(static_cast<size_t>(std::max(frame_count, 0)));
  std::string token;
  for (int i = 0; i < frame_count; ++i) {
    double values[7];
    for (int k = 0; k < 7; ++k) {
      // Frames are numbered from 0 in the messages: with 3 frames and only 16 numbers, frames 0
      // and 1 use 14 and the text says it ends at frame 2 of 3.
      if (!(in >> token)) {
        return refuse("ends at frame " + std::to_string(i) + " of " + std::to_string(frame_count) +
                      ": it needs seven numbers per frame.");
      }
      const std::optional<double> value = ParseFiniteToken(token);
      if (!value) {
        // The quoted token is cut to 40 characters, so a file without whitespace cannot flood the
        // message.
        return refuse("holds \"" + token.substr(0, 40) + "\" at frame " + std::to_string(i) +
                      ", which is not a finite number.");
      }
      values[k] = *value;
    }
    GroundTruthCamera camera;
    camera.focal = values[0];
    camera.centre = {values[1], values[2], values[3]};
    camera.angles = {values[4], values[5], values[6]};
    cameras.push_back(camera);
  }
  return cameras;
}

// Overwrites the focal scale and pose of every frame with the given cameras. The checks come
// before the first write, so a refused call leaves the model as it was.
GroundTruthResult ApplyGroundTruth(CameraMotion& model,
                                   const std::vector<GroundTruthCamera>& cameras) {
  GroundTruthResult result;
  const int32_t count = model.GetFrameCount();
  if (count == 0 || static_cast<int32_t>(cameras.size()) != count) return result;
  // fx is the divisor for every focal scale below; the negated comparison also turns away NaN.
  if (!(model.fx > 0.0) || !std::isfinite(model.fx)) return result;
  // Must be read before the loop, which replaces the last frame's pose.
  const double old_distance = model.GetFrame(count - 1)->GetCameraCenter().norm();
  for (int32_t i = 0; i < count; ++i) {
    VideoFrame& frame = *model.GetFrame(i);
    const GroundTruthCamera& camera = cameras[static_cast<size_t>(i)];
    const Eigen::Vector3d centre(camera.centre[0], camera.centre[1], camera.centre[2]);
    const Eigen::Matrix3d R =
        RotationFromEulerZYX(camera.angles[0], camera.angles[1], camera.angles[2]);
    // The focal length is stored relative to the model's fx: 1250 with an fx of 1000 becomes 1.25.
    frame.focal_scale = camera.focal / model.fx;
    frame.SetInversePose(R, centre);
    // The frame holds its pose in both directions, and they must describe one camera. Inverting
    // X_world = R X_camera + centre gives the rotation R.transpose() and the translation
    // -R.transpose() * centre.
    frame.SetPose(R.transpose(), -R.transpose() * centre);
  }
  // Every frame now holds a given camera: none stays unposed.
  MarkFramesUnposed(&model, {});
  result.applied = true;
  const double new_distance = model.GetFrame(count - 1)->GetCameraCenter().norm();
  // Ratio of the last camera's distance from the origin before and after: 2 before and 10 now
  // gives 0.2. It is only reported, not applied to the model. A last camera at the origin would
  // divide by zero, so the result then keeps its initial scale.
  if (new_distance > 0.0) result.scale = old_distance / new_distance;
  return result;
}

}  // namespace tirn
