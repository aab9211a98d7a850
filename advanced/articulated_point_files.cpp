// Inputs of the segment solve from the project's manual tracks, and its numbered point files.
#include "advanced/articulated_point_files.h"

#include <algorithm>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/string_helpers.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// Turns two manual tracks into the inputs of the segment solve and writes pairs of points to
// numbered text files. Preparation checks the tracks, places starting points on viewing rays and
// adds anchors and a length. The solve then overwrites the point lists of that same input, so
// after success they hold results and no longer starting points. Failures come back as false or a
// short count, with the reason in the error string.
constexpr double kFirstDepth = 130.0;
constexpr double kLastDepth = 146.0;
constexpr int kMaxPointFiles = 101;

std::vector<Vec3> StartingPoints(const StructureMotion& model, const MatchSet& track) {
  // Entries beyond the frames of the solve, and those whose frame is not found, stay at the
  // origin, so indices still match the observations.
  std::vector<Vec3> points(static_cast<size_t>(track.GetObservationCount()), Vec3::Zero());
  const int last = kArticulatedFrames - 1;
  for (int k = 0; k < std::min(kArticulatedFrames, track.GetObservationCount()); ++k) {
    const TrackObservation& o = *track.GetObservation(k);
    const VideoFrame* frame = model.GetFrame(o.frame);
    if (frame == nullptr) continue;
    double x = o.x, y = o.y;
    frame->PixelToNormalized(x, y);
    // Linear blend over the frames: with last = 18, k = 0 gives 130, k = 9 gives 138 and k = 18
    // gives 146.
    const double d = ((last - k) * kFirstDepth + k * kLastDepth) / last;
    points[k] = Vec3(x * d, y * d, d);
  }
  return points;
}

}  // namespace

bool PrepareArticulatedPointInput(StructureMotion& model, ArticulatedPointInput* input,
                                  std::string* error) {
  // Index 2 is read below, so three tracks are required although the second is not used.
  if (model.manual_tracks.size() < 3) {
    *error = "The segment solve reads the first and the third manual track; the project has " +
             std::to_string(model.manual_tracks.size()) + " manual tracks.";
    return false;
  }
  // Filled locally and moved out at the end, so a refusal leaves the caller's input untouched.
  ArticulatedPointInput in;
  in.track_a = model.manual_tracks[0];
  in.track_b = model.manual_tracks[2];
  if (in.track_a->GetObservationCount() < kArticulatedFrames ||
      in.track_b->GetObservationCount() < kArticulatedFrames) {
    *error = "The first and the third manual track need " + std::to_string(kArticulatedFrames) +
             " observations each (they have " + std::to_string(in.track_a->GetObservationCount()) +
             " and " + std::to_string(in.track_b->GetObservationCount()) + ").";
    return false;
  }
  in.points_a = StartingPoints(model, *in.track_a);
  in.points_b = StartingPoints(model, *in.track_b);
  in.anchors_a = {{0, 130.6178}, {kArticulatedFrames - 1, 146.8089}};
  in.anchors_b = {{0, 130.6}};
  // Two tracks that start at the same image position give length 0, which the solver refuses.
  in.segment_length = (in.points_b[0] - in.points_a[0]).norm();
  *input = std::move(in);
  return true;
}

bool SolveArticulatedPointsOfProject(StructureMotion& model, ArticulatedPointInput* input,
                                     std::string* error, ArticulatedSolveReport* report) {
  if (!PrepareArticulatedPointInput(model, input, error)) return false;
  return ArticulatedSFM::SparsePointsSolver::SolveArticulatedPoints(
      model, *input->track_a, *input->track_b, input->points_a, input->points_b, input->anchors_a,
      input->anchors_b, input->segment_length, error, report);
}

int WriteArticulatedPointFiles(const std::string& first_path, const std::vector<Vec3>& points_a,
                               const std::vector<Vec3>& points_b, std::string* error) {
  // The shorter list sets the count: lists of 19 and 25 points give 19 files.
  const int count =
      std::min<int>(kMaxPointFiles, static_cast<int>(std::min(points_a.size(), points_b.size())));
  std::string path = first_path;
  for (int i = 0; i < count; ++i) {
    // Advances the previous name, not the first one, so the step is 1 on each pass and the first
    // file keeps the given name.
    if (i > 0) OffsetFileNameFrameNumber(path, 1);
    char text[400];
    const Vec3& a = points_a[i];
    const Vec3& b = points_b[i];
    std::snprintf(text, sizeof text, "%d\n%d\n%f %f %f\n%f %f %f\n%d %d\n", 2, 1, a.x(), a.y(),
                  a.z(), b.x(), b.y(), b.z(), 0, 1);
    AtomicFileWriter writer(path);
    if (!writer.IsOpen() || !writer.WriteText(text) || !writer.Commit()) {
      *error = "Cannot write " + path + ": " + writer.Error();
      // The files before this one are already committed and stay on disk.
      return i;
    }
  }
  return count;
}

}  // namespace tirn
