// The export dispatcher, which picks a camera writer by the file's extension, and the camera text
// file: every frame's K, camera-to-world rotation and camera centre, then the 3D points.
#include <cstdio>

#include "export/export_files.h"
#include "image/image_helpers.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"

bool CameraMotion::Export(const std::string& path, int32_t flags, double scale) const {
  // Only the text after the last '.' counts, compared exactly: "a.TXT" and "a.txt.bak" are not
  // camera files, and neither is a name without a dot in a folder whose name holds one.
  const std::string extension = GetFileExtension(path);
  if (extension == "ms") return Export3dsMaxScript(path, flags, scale);
  if (extension == "ma") return ExportMayaAscii(path, flags, scale);
  if (extension == "txt") return ExportCameraText(path, flags, scale);
  std::printf("Cannot export to %s: the file name must end in .txt (camera text file), .ms (3ds max "
              "script) or .ma (Maya ASCII scene)\n",
              path.c_str());
  std::fflush(stdout);
  return false;
}

bool CameraMotion::ExportCameraText(const std::string& path, int32_t flags, double scale) const {
  return tirn::WriteExportFile(path, "camera text file", tirn::ExportFailureReport::kPrintedLine,
                               [&](std::FILE* file) {
    if (flags & 1) {
      std::fputs("#Camera Parameters: K   R   T ------  X_world = R X_camera + T\n", file);
      std::fputs("#K (intrinsic matrix): the first 3*3 matrix \n", file);
      std::fputs("#R (rotational matrix): the second 3*3 matrix \n", file);
      std::fputs("#T (translation vector): the final line \n\n", file);
      std::fprintf(file, "%d\n\n", GetFrameCount());
      for (const VideoFrame* frame : frames) {
        const Eigen::Matrix3d K = frame->GetIntrinsicMatrix();
        const Eigen::Matrix3d R = frame->GetInverseRotation();
        const Eigen::Vector3d T = frame->GetCameraCenter() * scale;
        for (int r = 0; r < 3; ++r) {
          std::fprintf(file, "%.7lf\t%.7lf\t%.7lf\t\n", K(r, 0), K(r, 1), K(r, 2));
        }
        for (int r = 0; r < 3; ++r) {
          std::fprintf(file, "%.10lf\t%.10lf\t%.10lf\t\n", R(r, 0), R(r, 1), R(r, 2));
        }
        std::fprintf(file, "%.10lf\t%.10lf\t%.10lf\t\n\n\n", T.x(), T.y(), T.z());
        std::putchar('\n');
      }
      std::fputc('\n', file);
    }
    if (flags & 2) {
      std::fputs("#3D Scene Points: x   y   z\n", file);
      const std::vector<MatchSet*>& tracks = tirn::SelectedAutomaticTracks(*this);
      int32_t count = 0;
      for (const MatchSet* track : tracks) count += track->HasPoint() ? 1 : 0;
      std::fprintf(file, "%d\n\n", count);
      for (const MatchSet* track : tracks) {
        if (!track->HasPoint()) continue;
        std::fprintf(file, "%.7f\t%.7f\t%.7f\n", track->X * scale, track->Y * scale, track->Z * scale);
      }
    }
  });
}
