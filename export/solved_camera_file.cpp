// The solved cameras as a plain per-frame list.
#include "export/solved_camera_file.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "base/math_types.h"
#include "export/export_files.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {
namespace {

// Counts the tracks that have a point, measures the overall reprojection error and writes the
// solved cameras as text. The error and the file both take their frames from PosedFrames, so they
// cover the same cameras.
void WriteShortestNumber(std::FILE* file, double value) {
  // The longest shortest form of a double has 24 characters, as in -1.7976931348623157e+308, so 32
  // suffice. No terminating zero is added, hence the explicit length below.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof(text), value);
  std::fputc(' ', file);
  std::fwrite(text, 1, static_cast<size_t>(result.ptr - text), file);
}

}  // namespace

int32_t CountTrackPoints(const CameraMotion& model) {
  int32_t count = 0;
  // Without a linker the manual tracks are still counted.
  if (model.linker) {
    for (const MatchSet* track : model.linker->all_tracks) count += track->HasPoint() ? 1 : 0;
  }
  for (const MatchSet* track : model.manual_tracks) count += track->HasPoint() ? 1 : 0;
  return count;
}

std::optional<double> OverallReprojectionRmse(const CameraMotion& model) {
  double sum = 0.0;
  long count = 0;
  for (int32_t f : PosedFrames(model)) {
    const VideoFrame* frame = model.GetFrame(f);
    for (const auto* array : {&frame->features, &frame->manual_features}) {
      for (const FeaturePoint& feature : *array) {
        if (!feature.track || !feature.track->HasPoint()) continue;
        const double e = frame->ComputeReprojectionError(feature);
        sum += e * e;
        ++count;
      }
    }
  }
  // Also reached when posed frames exist but none of their features has a track with a point; it
  // keeps the division below from zero.
  if (count == 0) return std::nullopt;
  // The mean runs over observations, not frames: errors of 3 and 4 give sqrt(25 / 2), about 3.54.
  return std::sqrt(sum / static_cast<double>(count));
}

bool WriteSolvedCameraFile(const CameraMotion& model, const std::string& path) {
  if (const std::string unsolved = UnsolvedCameras(model); !unsolved.empty()) {
    return RefuseExport(path, "solved cameras", unsolved);
  }
  const std::vector<int32_t> posed = PosedFrames(model);
  return WriteExportFile(path, "solved cameras", ExportFailureReport::kPrintedLine,
                         [&](std::FILE* file) {
    for (int32_t i : posed) {
      const VideoFrame& frame = *model.GetFrame(i);
      const std::string name = std::filesystem::path(frame.image_file_name).filename().string();
      std::fprintf(file, "%s %d %d", name.c_str(), frame.width, frame.height);
      const Mat3 K = frame.GetIntrinsicMatrix();
      const Mat3 R = frame.GetRotation();
      const Vec3 t = frame.GetTranslation();
      // Matrices go out row by row; with the name and size before them and t after, a line holds 3
      // + 9 + 9 + 3 = 24 fields.
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) WriteShortestNumber(file, K(r, c));
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) WriteShortestNumber(file, R(r, c));
      for (int r = 0; r < 3; ++r) WriteShortestNumber(file, t[r]);
      std::fputc('\n', file);
    }
  });
}

}  // namespace tirn
