// Track lifetime, lifetime histogram and photo-tourism project files.
#include "export/track_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/export_files.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/project_data.h"
#include "model/video_frame.h"

namespace {

// Frame numbers at or above this leave a track's first frame at its starting value.
constexpr int32_t kLifetimeFirstFrameStart = 10000;

template <typename Writer>
bool WriteForGlobalProject(const std::string& path, Writer writer) {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) {
    std::printf("Cannot write %s: no project is open\n", path.c_str());
    return false;
  }
  return writer(*model, path);
}

}  // namespace

bool WriteTrackLifetime(const CameraMotion& model, const std::string& path) {
  return tirn::WriteExportFile(path, "track lifetimes", tirn::ExportFailureReport::kMessageBox,
                               [&](std::FILE* file) {
    const std::vector<MatchSet*>& tracks = tirn::AllAutomaticTracks(model);
    for (size_t i = 0; i < tracks.size(); ++i) {
      int32_t first = kLifetimeFirstFrameStart;
      int32_t last = 0;
      for (int32_t j = 0; j < tracks[i]->GetObservationCount(); ++j) {
        first = std::min(first, tracks[i]->GetObservation(j)->frame);
        last = std::max(last, tracks[i]->GetObservation(j)->frame);
      }
      std::fprintf(file, "%d %d %d\n", static_cast<int32_t>(i), first, last);
    }
  });
}

bool WriteTrackLifetime(const std::string& path) {
  return WriteForGlobalProject(path, [](const CameraMotion& m, const std::string& p) {
    return WriteTrackLifetime(m, p);
  });
}

bool WriteTrackLifetimeHistogram(const CameraMotion& model, const std::string& path) {
  const std::vector<MatchSet*>& tracks = tirn::AllAutomaticTracks(model);
  const int32_t frame_count = model.GetFrameCount();
  // One counter per length up to the longest track, and at least one per frame, so neither long
  // tracks nor long sequences run past the table.
  int32_t longest = 0;
  for (const MatchSet* track : tracks) longest = std::max(longest, track->GetObservationCount());
  std::vector<int32_t> counts(static_cast<size_t>(std::max(frame_count, longest + 1)), 0);
  for (const MatchSet* track : tracks) ++counts[static_cast<size_t>(track->GetObservationCount())];
  return tirn::WriteExportFile(path, "track lifetime histogram",
                               tirn::ExportFailureReport::kMessageBox, [&](std::FILE* file) {
    for (int32_t i = 0; i < frame_count; ++i) std::fprintf(file, "%d %d\n", i, counts[i]);
  });
}

bool WriteTrackLifetimeHistogram(const std::string& path) {
  return WriteForGlobalProject(path, [](const CameraMotion& m, const std::string& p) {
    return WriteTrackLifetimeHistogram(m, p);
  });
}

bool WritePhotoTourismProject(const CameraMotion& model, const std::string& path) {
  std::printf("Begin Save project File\n");
  std::fflush(stdout);
  if (model.GetFrameCount() == 0) {
    tirn::RecordExportFailure("the project has no frames");
    tirn::ShowProjectMessage("数据为空,无法保存!");
    return false;
  }
  // Without a solve every frame would be written with the identity camera.
  if (const std::string unsolved = tirn::UnsolvedCameras(model); !unsolved.empty()) {
    return tirn::RefuseExport(path, "photo-tourism project", unsolved, tirn::ExportFailureReport::kMessageBox);
  }
  tirn::AtomicFileWriter writer(path);
  if (writer.IsOpen()) {
    tirn::ScopedCLocale c_locale;
    std::FILE* file = writer.Stream();
    std::fputs("#camera tracking: photo tourism project file\n", file);
    std::fputs("<Image Set>\n", file);
    // Every frame keeps its block, so that the count bounds the frame numbers the tags and the
    // observations give. A frame left unposed has no camera: its focal lengths, principal point
    // and pose are written as zeros (a pose without its final 1 is no rigid motion), and none of
    // its observations is written.
    const std::vector<int32_t> posed = tirn::PosedFrames(model);
    std::fprintf(file, "%d\n", model.GetFrameCount());
    for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
      const VideoFrame& frame = *model.GetFrame(i);
      const bool has_camera = std::binary_search(posed.begin(), posed.end(), i);
      const Eigen::Matrix4d pose = has_camera ? Eigen::Matrix4d(frame.pose) : Eigen::Matrix4d::Zero();
      std::fprintf(file, "<FRAME%d>\n", i);
      std::fprintf(file, "%s\n", frame.image_file_name.c_str());
      if (has_camera) {
        std::fprintf(file, "%lf\t%lf\t%lf\t%lf\t\n", std::fabs(frame.K(0, 0) * frame.focal_scale),
                     std::fabs(frame.K(1, 1) * frame.focal_scale), frame.K(0, 2), frame.K(1, 2));
      } else {
        std::fprintf(file, "%lf\t%lf\t%lf\t%lf\t\n", 0.0, 0.0, 0.0, 0.0);
      }
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) std::fprintf(file, "%.10lf\t", pose(r, c));
        std::fputc('\n', file);
      }
      std::fprintf(file, "</FRAME%d>\n", i);
    }
    std::fputs("</Image Set>\n", file);
    std::fputs("<Feature Tracks>\n", file);
    // Only points refined by bundle adjustment; triangulated-only ones are not trusted here.
    const std::vector<MatchSet*>& tracks = tirn::AllAutomaticTracks(model);
    const auto refined = std::count_if(tracks.begin(), tracks.end(),
                                       [](const MatchSet* track) { return track->status == 1; });
    std::fprintf(file, "%d\n\n", static_cast<int32_t>(refined));
    for (const MatchSet* track : tracks) {
      if (track->status != 1) continue;
      std::fprintf(file, "%d\t%.7f\t%.7f\t%.7f\n", tirn::CountObservationsIn(*track, posed), track->X,
                   track->Y, track->Z);
      tirn::WriteObservationRows(file, *track, &posed);
      std::fputs("\n\n", file);
    }
    std::fputs("</Feature Tracks>\n", file);
    if (writer.Commit()) {
      tirn::ReportExportSuccess();
      return true;
    }
  }
  std::printf("%s\n", writer.Error().c_str());
  tirn::RecordExportFailure(writer.Error());
  tirn::ShowProjectMessage("无法保存工程文件！");
  return false;
}

bool WritePhotoTourismProject(const std::string& path) {
  return WriteForGlobalProject(path, [](const CameraMotion& m, const std::string& p) {
    return WritePhotoTourismProject(m, p);
  });
}
