// A project file read into plain records, checked whole, then committed to the model in one step.
#include "model/project_data.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/math_types.h"
#include "base/prompts.h"
#include "base/text_numbers.h"
#include "model/current_frame.h"
#include "model/camera_value_limits.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

// Copies the scalar settings and leaves everything else at its default. has_intrinsics stays
// false, so the fx to skew_ratio copied here reach the model at commit only if that flag is set
// later, while aspect_ratio is committed either way.
ProjectData ProjectDataFromModel(const CameraMotion& model) {
  ProjectData data;
  data.pattern = model.sequence_pattern;
  data.first = model.first_frame;
  data.last = model.last_frame;
  data.step = model.frame_step;
  data.motion_type = model.motion_type;
  data.camera_model = model.camera_model;
  data.focal_estimated = model.focal_estimated;
  data.fx = model.fx;
  data.fy = model.fy;
  data.cx = model.cx;
  data.cy = model.cy;
  data.skew_ratio = model.skew_ratio;
  data.aspect_ratio = model.aspect_ratio;
  return data;
}

// Counts both ends of the range: 0 to 10 by 3 gives 10 / 3 + 1 = 4 frames (0, 3, 6, 9). A step
// below 1 counts as 1, and a negative result becomes 0.
int64_t SequenceFrameCount(int64_t first, int64_t last, int64_t step) {
  if (step < 1) step = 1;
  const int64_t count = (last - first) / step + 1;
  return count > 0 ? count : 0;
}

bool IsAcceptableSequenceRange(int32_t first, int32_t last, int32_t step) {
  // Subtracted in 64 bits because two int32 values can lie further apart than int32 holds:
  // -2000000000 to 2000000000 spans 4000000000 and is refused.
  const int64_t span = int64_t{last} - int64_t{first};
  if (span < INT32_MIN || span > INT32_MAX) return false;
  // The limit is on frames, not on the span: 0 to 1999999 by 2 makes exactly 1000000 frames and
  // passes. A range that makes no frame passes too.
  return SequenceFrameCount(first, last, step) <= kMaxProjectFrames;
}

namespace {

// Gives the track its observations and appends a feature per observation to the frame's array.
void AttachObservations(CameraMotion& model, MatchSet& track, std::vector<TrackObservation>& list,
                        bool manual) {
  for (TrackObservation& observation : list) {
    VideoFrame* frame = model.GetFrame(observation.frame);
    if (!frame) continue;  // checked before commit; kept as a guard
    // A feature_index only has meaning within its own array, so manual and automatic observations
    // are numbered separately.
    std::vector<FeaturePoint>& features = manual ? frame->manual_features : frame->features;
    // The size before the push_back is the position the new feature will take. It has to be set
    // before AddObservation receives the observation, since FindFeatureInFrame and PairArrays get
    // from a track to its feature through this index.
    observation.feature_index = static_cast<int32_t>(features.size());
    FeaturePoint feature(observation.x, observation.y);
    feature.track = &track;
    features.push_back(feature);
    track.AddObservation(observation);
  }
}

void CopyTrackFields(const TrackRecord& record, MatchSet& track) {
  track.state = record.state;
  track.status = record.status;
  track.X = record.X;
  track.Y = record.Y;
  track.Z = record.Z;
}

}  // namespace

void AppendAutomaticTracks(CameraMotion& model, std::vector<TrackRecord>&& tracks) {
  if (!model.linker) {
    model.linker = MakeTrackLinker();
    model.linker->SetOwner(&model);
  }
  model.linker->all_tracks.reserve(model.linker->all_tracks.size() + tracks.size());
  for (TrackRecord& record : tracks) {
    auto* track = new SIFTMatchSet(&model);
    CopyTrackFields(record, *track);
    AttachObservations(model, *track, record.observations, false);
    // Decided by the flag, not by the size: a record with an empty descriptor still gets a
    // keypoint, of dimension 0.
    if (record.has_descriptor) {
      auto* key = new SIFT::CKeypoint();
      // Read before the move on the next line, which takes the values out of the record.
      key->dimension = static_cast<int32_t>(record.descriptor.size());
      key->descriptor = std::move(record.descriptor);
      track->SetDescriptor(key);
    }
    // The index equals the track's position in all_tracks: with 5 tracks already there, the first
    // record becomes number 5.
    track->index = static_cast<int32_t>(model.linker->all_tracks.size());
    model.linker->all_tracks.push_back(track);
  }
}

void CommitProjectData(CameraMotion& model, ProjectData&& data) {
  // A starting value, so the previous project's length does not carry over; a length given by the
  // file replaces it further down.
  model.min_track_length = 3;
  // Has to come before the rest: it makes the frames that features and cameras are attached to,
  // and it sets intrinsics and empties manual tracks, so values written earlier would be lost.
  model.SetupImageSequence({data.pattern, data.first, data.last, data.step});
  model.motion_type = data.motion_type;
  model.camera_model = data.camera_model;
  model.focal_estimated = data.focal_estimated;
  if (data.has_intrinsics) {
    model.fx = data.fx;
    model.fy = data.fy;
    model.cx = data.cx;
    model.cy = data.cy;
    model.skew_ratio = data.skew_ratio;
  }
  model.aspect_ratio = data.aspect_ratio;
  if (data.sync_play_range) SyncPlayControlFrameCount();

  AppendAutomaticTracks(model, std::move(data.tracks));
  if (data.colors) model.track_colors = std::move(*data.colors);
  for (TrackRecord& record : data.manual_tracks) {
    auto* track = new ManualMatchSet(&model);
    CopyTrackFields(record, *track);
    // Set for manual tracks only; AppendAutomaticTracks leaves the field as the constructor made
    // it.
    track->locked = 1;
    AttachObservations(model, *track, record.observations, true);
    track->index = static_cast<int32_t>(model.manual_tracks.size());
    model.manual_tracks.push_back(track);
  }
  // By now the tracks and the file's own minimum length are in the model, so the selection is
  // rebuilt from the loaded state.
  if (data.min_track_length) model.min_track_length = *data.min_track_length;
  if (data.rebuild_selected_tracks) model.RebuildSelectedTracks();

  const int32_t frame_count = model.GetFrameCount();
  // Bounded by both counts: with 100 frames and 80 records, frames 80 to 99 keep the camera of the
  // set-up.
  for (int32_t i = 0; i < frame_count && i < static_cast<int32_t>(data.cameras.size()); ++i) {
    const CameraRecord& camera = data.cameras[static_cast<size_t>(i)];
    if (!camera.present) continue;
    VideoFrame* frame = model.GetFrame(i);
    // Undoes EffectiveFocal: a stored focal of 1200 with fx 1000 gives scale 1.2, and K00 times
    // 1.2 is 1200 again. model.fx must therefore hold its final value before this loop.
    const double scale = camera.focal / model.fx;
    // Without a focal length to divide by (a picture that could not be read) keep scale 1.
    frame->focal_scale = std::isfinite(scale) ? scale : 1.0;
    frame->pose = Mat4FromRowMajor(camera.pose);
  }
  // Runs after the loop because the inverses are derived from the poses just read.
  model.UpdateInversePoses();
  // Called even with an empty list, which clears the marks of all frames.
  MarkFramesUnposed(&model, data.unposed_frames);
  const Eigen::Matrix3d K = model.GetIntrinsicMatrix();
  for (VideoFrame* frame : model.frames) {
    // Set directly: SetIntrinsicMatrix would reset the focal scale just read.
    frame->K = K;
    // Last, because it needs the frame's K and focal scale in place and the features already
    // attached.
    frame->UpdateNormalizedCoordinates();
  }
}

void ApplyModelKeyword(const std::string& word, int32_t& motion_type, int32_t& camera_model,
                       int32_t& focal_estimated) {
  // The value is OR-ed in unshifted, so each constant must lie inside its nibble_mask; a bit
  // outside it would alter a neighbouring setting.
  struct Keyword {
    const char* text;
    int32_t nibble_mask;
    int32_t value;
  };
  static const Keyword kKeywords[] = {
      {"FOCAL_KNOWN", 0xF, FOCAL_KNOWN},
      {"FOCAL_CONSTANT", 0xF, FOCAL_CONSTANT},
      {"FOCAL_VARIABLE", 0xF, FOCAL_VARIABLE},
      {"ASPECT_KNOWN", 0xF0, ASPECT_KNOWN},
      {"ASPECT_CONSTANT", 0xF0, ASPECT_CONSTANT},
      {"ASPECT_VARIABLE", 0xF0, ASPECT_VARIABLE},
      {"PRINCIPAL_KNOWN", 0xF00, PRINCIPAL_KNOWN},
      {"PRINCIPAL_CONSTANT", 0xF00, PRINCIPAL_CONSTANT},
      {"PRINCIPAL_VARIABLE", 0xF00, PRINCIPAL_VARIABLE},
      {"SKEW_KNOWN", 0xF000, SKEW_KNOWN},
      {"SKEW_CONSTANT", 0xF000, SKEW_CONSTANT},
      {"SKEW_VARIABLE", 0xF000, SKEW_VARIABLE},
  };
  if (word == "ROTATION_ONLY") {
    motion_type = ROTATION_ONLY;
    return;
  }
  if (word == "FREE_MOVE") {
    motion_type = FREE_MOVE;
    return;
  }
  for (const Keyword& keyword : kKeywords) {
    if (word != keyword.text) continue;
    // Clears the named nibble, then sets it: a keyword with mask 0xF0 and value 0x20 would turn
    // 0x1111 into 0x1121. The last mask drops anything above 16 bits.
    camera_model = ((camera_model & ~keyword.nibble_mask) | keyword.value) & 0xFFFF;
    if (keyword.nibble_mask == 0xF) focal_estimated = keyword.value == FOCAL_KNOWN ? 0 : 1;
    return;
  }
}

void ShowProjectMessage(const std::string& text) {
  PromptService().ShowMessage(text, "TIRN", PromptButtons::kOk);
}

std::string PatternForProjectFile(const std::string& pattern, const std::string& project_path) {
  if (pattern.empty() || project_path.empty()) return pattern;
  std::error_code error;
  // Both paths are made absolute against the current directory, so a relative pattern is taken
  // from there and not from the project's folder. The error_code overloads report failure without
  // throwing, and the pattern is then stored unchanged.
  const std::filesystem::path base = std::filesystem::absolute(project_path, error);
  if (error) return pattern;
  const std::filesystem::path target = std::filesystem::absolute(pattern, error);
  if (error) return pattern;
  const std::filesystem::path relative =
      target.lexically_normal().lexically_relative(base.lexically_normal().parent_path());
  // Empty when no relative path exists between the two, for example under different root names.
  if (relative.empty()) return pattern;
  const std::string text = relative.string();
  // A path that climbs already starts with ".." and is kept; others get "./", so /p/seq/a.png
  // saved in /p becomes "./seq/a.png".
  return text.rfind("..", 0) == 0 ? text : "./" + text;
}

std::string PatternFromProjectFile(const std::string& stored, const std::string& project_path) {
  std::string pattern = stored;
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  if (pattern.empty()) return pattern;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(project_path, error).parent_path();
  if (error) return pattern;
  // Joining and normalising turns "../b/a.png" in folder /p into /b/a.png. An absolute stored
  // pattern replaces the folder in the join and so keeps its own location.
  return (folder / pattern).lexically_normal().string();
}

int32_t SavedDescriptorLength(const CameraMotion& model) {
  if (!model.save_descriptors || !model.linker || model.linker->all_tracks.empty()) return -1;
  // The first track alone sets the length for the whole file; DescriptorValuesForSave fits the
  // others to it.
  const auto* first = dynamic_cast<const DescriptorMatchSet*>(model.linker->all_tracks.front());
  if (!first || !first->GetDescriptor()) return -1;
  const int32_t length = first->GetDescriptorLength();
  // 0 differs from -1: descriptors are saved, but without values.
  if (length <= 0) return 0;
  // Rounds up: 100 gives 115 / 16 * 16 = 112, while 128 stays 128.
  return (length + 15) / 16 * 16;
}

std::vector<float> DescriptorValuesForSave(const MatchSet& track, int32_t length) {
  // A negative length is taken as 0, since the cast to size_t would make it enormous.
  std::vector<float> values(static_cast<size_t>(length > 0 ? length : 0), 0.0f);
  const auto* described = dynamic_cast<const DescriptorMatchSet*>(&track);
  const SIFT::CKeypoint* key = described ? described->GetDescriptor() : nullptr;
  if (!key) return values;
  // Covers both cutting and padding: with length 112 and 100 stored values, the last 12 stay zero.
  const size_t available = std::min(values.size(), key->descriptor.size());
  for (size_t i = 0; i < available; ++i) values[i] = static_cast<float>(FiniteOrZero(key->descriptor[i]));
  return values;
}

double EffectiveFocal(const VideoFrame& frame) { return std::fabs(frame.K(0, 0) * frame.focal_scale); }

StoredCamera CameraForProjectFile(const CameraMotion& model, const VideoFrame& frame) {
  StoredCamera camera;
  camera.focal = EffectiveFocal(frame);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) camera.pose[row * 4 + column] = frame.pose(row, column);
  }
  // A posed frame is returned unexamined, so a damaged value in it still reaches the save's checks
  // instead of being hidden by the plain camera.
  if (IsFramePosed(frame)) return camera;
  if (FocalLengthProblem(camera.focal).empty() && CheckCameraPose(camera.pose).problem.empty()) return camera;
  camera.focal = model.fx;
  // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix, so this writes the identity.
  for (int k = 0; k < 16; ++k) camera.pose[k] = k % 5 == 0 ? 1.0 : 0.0;
  return camera;
}

// The numbers count from 0, as MarkFramesUnposed takes them when the file is committed again.
std::vector<int32_t> UnposedFrameNumbers(const CameraMotion& model) {
  std::vector<int32_t> unposed;
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    if (!IsFramePosed(*model.GetFrame(i))) unposed.push_back(i);
  }
  return unposed;
}

}  // namespace tirn
