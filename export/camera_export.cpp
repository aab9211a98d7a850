// The export dispatcher, which picks a camera writer by the file's extension, and the camera text
// file: every frame's K, camera-to-world rotation and camera centre (zeros for a frame left
// unposed), then the 3D points.
#include <cstdio>
#include <vector>

#include "export/export_files.h"
#include "image/image_helpers.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"

bool CameraMotion::Export(const std::string& path, int32_t flags, double scale) const {
  // Only the text after the last '.' counts, compared exactly: "a.TXT" and "a.txt.bak" are not
  // camera files, and neither is a name without a dot in a folder whose name holds one.
  const std::string extension = GetFileExtension(path);
  if (extension == "ms") return Export3dsMaxScript(path, flags, scale);
  if (extension == "ma") return ExportMayaAscii(path, flags, scale);
  if (extension == "txt") return ExportCameraText(path, flags, scale);
  const std::string why = "the file name must end in .txt (camera text file), .ms (3ds max script) or .ma "
                          "(Maya ASCII scene)";
  tirn::RecordExportFailure(why);
  std::printf("Cannot export to %s: %s\n", path.c_str(), why.c_str());
  std::fflush(stdout);
  return false;
}

namespace {

// What the camera text file holds of one frame; an unposed frame has no camera.
struct CameraTextRow {
  int32_t frame;
  bool posed;
  Eigen::Matrix3d K;
  Eigen::Matrix3d R;
  Eigen::Vector3d T;
};

}  // namespace

bool CameraMotion::ExportCameraText(const std::string& path, int32_t flags, double scale) const {
  const char* const what = "camera text file";
  const std::string unsolved = tirn::UnsolvedCameras(*this);
  if (!unsolved.empty()) return tirn::RefuseExport(path, what, unsolved);
  // Every number is computed and checked first: a file is written whole or not at all.
  tirn::ExportValueCheck check;
  check.Finite({scale}, "the scale", "", -1);
  std::vector<CameraTextRow> rows;
  if (flags & 1) {
    for (int32_t i = 0; i < GetFrameCount(); ++i) {
      const VideoFrame* frame = frames[i];
      if (!tirn::IsFramePosed(*frame)) {
        rows.push_back({i, false, Eigen::Matrix3d::Zero(), Eigen::Matrix3d::Zero(), Eigen::Vector3d::Zero()});
        continue;
      }
      CameraTextRow row{i, true, frame->GetIntrinsicMatrix(), frame->GetInverseRotation(),
                        frame->GetCameraCenter() * scale};
      check.Finite(row.K.data(), 9, "the intrinsic matrix", "frame", i);
      check.Finite(row.R.data(), 9, "the rotation", "frame", i);
      check.Finite({row.T.x(), row.T.y(), row.T.z()}, "the scaled camera centre", "frame", i);
      rows.push_back(row);
    }
  }
  std::vector<Eigen::Vector3d> points;
  if (flags & 2) {
    for (const MatchSet* track : tirn::SelectedAutomaticTracks(*this)) {
      if (!track->HasPoint()) continue;
      points.push_back(track->GetPoint() * scale);
      check.Finite({points.back().x(), points.back().y(), points.back().z()}, "the scaled 3D point", "track",
                   track->index);
    }
  }
  if (!check.Passed()) return tirn::RefuseExport(path, what, check.Problem());
  // The blocks carry no frame numbers: a reader takes the n-th block as frame n, so every frame
  // keeps its block. That of a frame the solve left unposed holds zeros, after a comment line
  // saying so: finite numbers every reader parses, and no camera (a camera's K ends in 1 and its
  // R is a rotation), where "nan" would stop many readers.
  return tirn::WriteExportFile(path, what, tirn::ExportFailureReport::kPrintedLine, [&](std::FILE* file) {
    if (flags & 1) {
      std::fputs("#Camera Parameters: K   R   T ------  X_world = R X_camera + T\n", file);
      std::fputs("#K (intrinsic matrix): the first 3*3 matrix \n", file);
      std::fputs("#R (rotational matrix): the second 3*3 matrix \n", file);
      std::fputs("#T (translation vector): the final line \n\n", file);
      std::fprintf(file, "%d\n\n", static_cast<int32_t>(rows.size()));
      for (const CameraTextRow& row : rows) {
        if (!row.posed) {
          std::fprintf(file, "#Frame %d: no camera, the solve left it unposed: every number is 0\n", row.frame);
        }
        for (int r = 0; r < 3; ++r) {
          std::fprintf(file, "%.7lf\t%.7lf\t%.7lf\t\n", row.K(r, 0), row.K(r, 1), row.K(r, 2));
        }
        for (int r = 0; r < 3; ++r) {
          std::fprintf(file, "%.10lf\t%.10lf\t%.10lf\t\n", row.R(r, 0), row.R(r, 1), row.R(r, 2));
        }
        std::fprintf(file, "%.10lf\t%.10lf\t%.10lf\t\n\n\n", row.T.x(), row.T.y(), row.T.z());
        std::putchar('\n');
      }
      std::fputc('\n', file);
    }
    if (flags & 2) {
      std::fputs("#3D Scene Points: x   y   z\n", file);
      std::fprintf(file, "%d\n\n", static_cast<int32_t>(points.size()));
      for (const Eigen::Vector3d& point : points) {
        std::fprintf(file, "%.7f\t%.7f\t%.7f\n", point.x(), point.y(), point.z());
      }
    }
  });
}
