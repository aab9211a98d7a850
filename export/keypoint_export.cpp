// The key-point file: the reliable track points with colour, descriptor and observations, after
// the focal length and the frame list, for tools that match pictures against the reconstruction.
#include <cmath>
#include <cstdio>

#include "export/export_files.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/project_data.h"
#include "model/video_frame.h"
#include "tracking/feature_tracking_manager.h"

namespace {

// Points this far out are failed triangulations (near-parallel rays), not scene points.
constexpr double kKeypointMaxCoordinate = 10000.0;
// The descriptor length announced when no point is written, that of the SIFT keys.
constexpr int32_t kKeypointDefaultDescriptorLength = 64;

bool IsReliableKeypointTrack(const MatchSet& track) {
  return track.HasPoint() && std::fabs(track.X) < kKeypointMaxCoordinate &&
         std::fabs(track.Y) < kKeypointMaxCoordinate && std::fabs(track.Z) < kKeypointMaxCoordinate;
}

void RefuseKeypointFile(const std::string& why) {
  tirn::RecordExportFailure(why);
  std::printf("%s\n", why.c_str());
  std::fflush(stdout);
  tirn::ShowProjectMessage(why);
}

}  // namespace

bool CameraMotion::Export3DPoints(const std::string& path) const {
  const FeatureTrackingManager* manager = FeatureTrackingManager::Instance();
  if (manager != nullptr && manager->mode == 1) {
    std::printf("No key points written: KLT tracks carry no descriptors\n");
    tirn::RecordExportFailure("KLT tracks carry no descriptors: key points need SIFT or hybrid tracks");
    return false;
  }
  if (GetFrameCount() == 0) {
    RefuseKeypointFile("Cannot write the key points: the project has no frames");
    return false;
  }
  // The focal length and the points come from the solve: before one there is neither.
  if (const std::string unsolved = tirn::UnsolvedCameras(*this); !unsolved.empty()) {
    RefuseKeypointFile("Cannot write the key points: " + unsolved);
    return false;
  }
  // The focal length is written in units of the picture width.
  if (image_width <= 0) {
    RefuseKeypointFile("Cannot write the key points: the picture size is unknown: the sequence's first "
                       "picture " + GetFrame(0)->image_file_name + " was not read");
    return false;
  }
  const std::vector<MatchSet*>& tracks = tirn::AllAutomaticTracks(*this);
  int32_t reliable = 0;
  int32_t descriptor_length = kKeypointDefaultDescriptorLength;
  for (const MatchSet* track : tracks) {
    if (!IsReliableKeypointTrack(*track)) continue;
    const auto* described = dynamic_cast<const DescriptorMatchSet*>(track);
    if (described == nullptr || described->GetDescriptor() == nullptr) {
      RefuseKeypointFile(tirn::FormatC("Cannot write the key points: track %d has a 3D point but no "
                                       "descriptor",
                                       track->index));
      return false;
    }
    ++reliable;
    descriptor_length = described->GetDescriptorLength();
  }
  // The focal length of the first posed frame: that of frame 0 when the solve left it unposed
  // is no result. UnsolvedCameras has made sure there is one.
  const VideoFrame& focal_frame = *GetFrame(tirn::PosedFrames(*this).front());
  return tirn::WriteExportFile(path, "key points", tirn::ExportFailureReport::kMessageBox,
                               [&](std::FILE* file) {
    std::fprintf(file, "%f\n", tirn::EffectiveFocal(focal_frame) / image_width);
    std::fprintf(file, "%d\n", descriptor_length);
    std::fprintf(file, "%d\n", reliable);
    std::fprintf(file, "%d\n", GetFrameCount());
    for (const VideoFrame* frame : frames) std::fprintf(file, "%s\n", frame->image_file_name.c_str());
    for (size_t p = 0; p < tracks.size(); ++p) {
      const MatchSet& track = *tracks[p];
      if (!IsReliableKeypointTrack(track)) continue;
      std::fprintf(file, "%.16f\t %.16f\t%.16f\n", track.X, track.Y, track.Z);
      // Colours exist only once estimated or loaded; a track without one is written black.
      const TrackColor color = p < track_colors.size() ? track_colors[p] : TrackColor();
      std::fprintf(file, "%d\t%d\t%d\n", color.red, color.green, color.blue);
      const SIFT::CKeypoint& key = *dynamic_cast<const DescriptorMatchSet&>(track).GetDescriptor();
      const int32_t length = key.GetDimensionCount();
      for (int32_t j = 0; j < length; ++j) {
        const size_t at = static_cast<size_t>(j);
        std::fprintf(file, "%.3f\t", at < key.descriptor.size() ? key.descriptor[at] : 0.0f);
      }
      std::fputc('\n', file);
      const int32_t count = track.GetObservationCount();
      std::fprintf(file, "%d\n", count);
      for (int32_t j = 0; j < count; ++j) {
        const TrackObservation* observation = track.GetObservation(j);
        std::fprintf(file, "%d %f %f\t", observation->frame, observation->x, observation->y);
      }
      std::fputc('\n', file);
    }
  });
}
