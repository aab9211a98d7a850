// CTrackBinaryFileParser: the binary project file (".tirb") with little-endian fixed-width fields.
#include "model/track_binary_file_parser.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/atomic_file.h"
#include "base/file_parser.h"
#include "base/regular_file.h"
#include "base/text_numbers.h"
#include "model/camera_motion.h"
#include "model/camera_value_limits.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace {

// Appends little-endian fields to a stream.
class FieldWriter {
 public:
  explicit FieldWriter(std::FILE* file) : file_(file) {}

  void Bytes(const void* data, size_t size) { std::fwrite(data, 1, size, file_); }
  void U8(uint8_t value) { Bytes(&value, 1); }
  void I32(int32_t value) { Unsigned(static_cast<uint32_t>(value), 4); }
  void F32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Unsigned(bits, 4);
  }
  void F64(double value) {
    value = tirn::FiniteOrZero(value);
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Unsigned(bits, 8);
  }

 private:
  void Unsigned(uint64_t bits, int size) {
    uint8_t bytes[8];
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    Bytes(bytes, static_cast<size_t>(size));
  }

  std::FILE* file_;
};

// Reads little-endian fields from memory; every read checks the bytes that remain.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

  size_t Remaining() const { return bytes_.size() - position_; }
  size_t Position() const { return position_; }

  bool Line(std::string& text, size_t max_length) {
    const size_t end = bytes_.find('\n', position_);
    if (end == std::string_view::npos || end - position_ > max_length) return false;
    text.assign(bytes_.substr(position_, end - position_));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    position_ = end + 1;
    return true;
  }
  bool U8(uint8_t& value) {
    if (Remaining() < 1) return false;
    value = static_cast<uint8_t>(bytes_[position_++]);
    return true;
  }
  bool I32(int32_t& value) {
    uint64_t bits;
    if (!Unsigned(bits, 4)) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
  }
  bool F32(float& value) {
    uint64_t bits;
    if (!Unsigned(bits, 4)) return false;
    const uint32_t narrow = static_cast<uint32_t>(bits);
    std::memcpy(&value, &narrow, 4);
    return true;
  }
  // Reals come as stored, NaN and infinities included: the reader refuses those.
  bool F64(double& value) {
    uint64_t bits;
    if (!Unsigned(bits, 8)) return false;
    std::memcpy(&value, &bits, 8);
    return true;
  }
  bool Skip(size_t size) {
    if (Remaining() < size) return false;
    position_ += size;
    return true;
  }

 private:
  bool Unsigned(uint64_t& bits, int size) {
    if (Remaining() < static_cast<size_t>(size)) return false;
    bits = 0;
    for (int i = 0; i < size; ++i) {
      bits |= uint64_t{static_cast<uint8_t>(bytes_[position_ + static_cast<size_t>(i)])} << (8 * i);
    }
    position_ += static_cast<size_t>(size);
    return true;
  }

  std::string_view bytes_;
  size_t position_ = 0;
};

constexpr size_t kTrackHeadBytes = 3 * 4 + 3 * 8;
constexpr size_t kObservationBytes = 3 * 4;
constexpr size_t kCameraBytes = 17 * 8;
constexpr size_t kMaxPatternBytes = 4096;
// Far above any real project (a million tracks with descriptors is about 1 GiB).
constexpr uint64_t kMaxBinaryProjectBytes = uint64_t{16} << 30;

void WriteTrack(FieldWriter& out, const MatchSet& track, int32_t descriptor_length) {
  const int32_t count = track.GetObservationCount();
  out.I32(count);
  out.I32(track.state);
  out.I32(track.status);
  out.F64(track.X);
  out.F64(track.Y);
  out.F64(track.Z);
  for (int32_t i = 0; i < count; ++i) {
    const TrackObservation* observation = track.GetObservation(i);
    out.I32(observation->frame);
    out.F32(static_cast<float>(tirn::FiniteOrZero(observation->x)));
    out.F32(static_cast<float>(tirn::FiniteOrZero(observation->y)));
  }
  if (descriptor_length > 0) {
    for (float value : tirn::DescriptorValuesForSave(track, descriptor_length)) out.F32(value);
  }
}

// "the NAME at byte N" for messages: a binary file has no lines, so its records are named by
// what they hold and where they start.
std::string RecordAt(const std::string& name, size_t position) {
  return name + " (byte " + std::to_string(position) + ")";
}

// The text of a stored real for messages ("nan", "inf", "-296").
std::string StoredNumberText(double value) { return tirn::FormatC("%g", value); }

// Reads one track; observations must name frames below frame_count, and every real must be a
// finite number.
bool ReadTrack(FieldReader& in, tirn::TrackRecord& track, int64_t frame_count,
               int32_t descriptor_length, bool keep_descriptor, bool keep_observations,
               const std::string& what, std::string& problem) {
  const size_t start = in.Position();
  const std::string record = RecordAt(what, start);
  int32_t count = 0;
  if (!in.I32(count) || !in.I32(track.state) || !in.I32(track.status) || !in.F64(track.X) ||
      !in.F64(track.Y) || !in.F64(track.Z)) {
    problem = "the file ends inside " + record;
    return false;
  }
  if (!std::isfinite(track.X) || !std::isfinite(track.Y) || !std::isfinite(track.Z)) {
    problem = record + ": the 3D point (" + StoredNumberText(track.X) + ", " + StoredNumberText(track.Y) +
              ", " + StoredNumberText(track.Z) + ") is not finite";
    return false;
  }
  if (count < 0) {
    problem = record + ": negative observation count " + std::to_string(count);
    return false;
  }
  if (static_cast<size_t>(count) > in.Remaining() / kObservationBytes) {
    problem = record + ": observation count " + std::to_string(count) + " exceeds the file";
    return false;
  }
  if (keep_observations) track.observations.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TrackObservation observation;
    const size_t at = in.Position();
    in.I32(observation.frame);
    in.F32(observation.x);
    in.F32(observation.y);
    const std::string observation_record = RecordAt("observation " + std::to_string(i) + " of " + what, at);
    if (observation.frame < 0 || observation.frame >= frame_count) {
      problem = observation_record + " names frame " + std::to_string(observation.frame) +
                " of a sequence of " + std::to_string(frame_count) + " frames";
      return false;
    }
    if (!std::isfinite(observation.x) || !std::isfinite(observation.y)) {
      problem = observation_record + ": the position (" + StoredNumberText(observation.x) + ", " +
                StoredNumberText(observation.y) + ") in frame " + std::to_string(observation.frame) +
                " is not finite";
      return false;
    }
    if (keep_observations) track.observations.push_back(observation);
  }
  if (descriptor_length <= 0) return true;
  if (static_cast<size_t>(descriptor_length) > in.Remaining() / 4) {
    problem = "the file ends inside the descriptor of " + record;
    return false;
  }
  std::vector<float> values(static_cast<size_t>(descriptor_length));
  for (float& value : values) {
    in.F32(value);
    if (!std::isfinite(value)) {
      problem = record + ": a descriptor value is " + StoredNumberText(value);
      return false;
    }
  }
  if (!keep_descriptor) return true;
  track.has_descriptor = true;
  track.descriptor = std::move(values);
  return true;
}

bool ReadTrackList(FieldReader& in, std::vector<tirn::TrackRecord>& tracks, int64_t frame_count,
                   int32_t descriptor_length, bool keep_descriptor, bool keep_observations,
                   const char* what, std::string& problem) {
  int32_t count = 0;
  const size_t at = in.Position();
  if (!in.I32(count)) {
    problem = std::string("the file ends before the ") + what + " count";
    return false;
  }
  if (count < 0 || static_cast<size_t>(count) > in.Remaining() / kTrackHeadBytes) {
    problem = RecordAt(std::string("the ") + what + " count", at) + ": " + std::to_string(count) +
              " tracks do not fit the file";
    return false;
  }
  tracks.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    tirn::TrackRecord track;
    if (!ReadTrack(in, track, frame_count, descriptor_length, keep_descriptor, keep_observations,
                   std::string(what) + " " + std::to_string(i), problem)) {
      return false;
    }
    tracks.push_back(std::move(track));
  }
  return true;
}

}  // namespace

bool CTrackBinaryFileParser::WriteProject(tirn::AtomicFileWriter& file, const std::string& path) {
  const CameraMotion& model = *model_;
  const std::string pattern = tirn::PatternForProjectFile(model.sequence_pattern, path);
  if (!file.IsOpen() || pattern.find_first_of("\r\n") != std::string::npos) {
    if (!file.Error().empty()) std::printf("%s\n", file.Error().c_str());
    tirn::ShowProjectMessage("无法保存工程文件！");
    problem_ = file.IsOpen() ? tirn::kPatternWithLineEnd : file.Error();
    return false;
  }
  FieldWriter out(file.Stream());
  out.Bytes(kHeader, sizeof kHeader - 1);
  out.U8('\n');
  out.Bytes(pattern.data(), pattern.size());
  out.U8('\n');
  out.I32(model.first_frame);
  out.I32(model.frame_step);
  out.I32(model.last_frame);
  out.I32(model.motion_type);
  out.I32(model.camera_model);
  for (double value : {model.fx, model.fy, model.cx, model.cy, model.skew_ratio, model.aspect_ratio}) {
    out.F64(value);
  }

  if (!model.linker || model.linker->all_tracks.empty()) {
    out.U8(0);
  } else {
    out.U8(1);
    const int32_t descriptor_length = std::max(tirn::SavedDescriptorLength(model), 0);
    out.I32(descriptor_length);
    out.I32(static_cast<int32_t>(model.linker->all_tracks.size()));
    for (const MatchSet* track : model.linker->all_tracks) WriteTrack(out, *track, descriptor_length);
  }
  if (model.manual_tracks.empty()) {
    out.U8(0);
  } else {
    out.U8(1);
    out.I32(static_cast<int32_t>(model.manual_tracks.size()));
    for (const MatchSet* track : model.manual_tracks) WriteTrack(out, *track, 0);
  }

  out.I32(model.min_track_length);
  out.I32(model.GetFrameCount());
  for (const VideoFrame* frame : model.frames) {
    out.F64(tirn::EffectiveFocal(*frame));
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) out.F64(frame->pose(row, column));
    }
  }
  out.I32(static_cast<int32_t>(model.track_colors.size()));
  for (const TrackColor& color : model.track_colors) {
    out.U8(color.red);
    out.U8(color.green);
    out.U8(color.blue);
  }
  return true;
}

bool CTrackBinaryFileParser::ParseProject(std::string_view bytes, const std::string& project_path,
                                          bool load_descriptors, bool points_only) {
  staged_ = tirn::ProjectDataFromModel(*model_);
  problem_.clear();
  FieldReader in(bytes);
  std::string line;
  header_matched_ = in.Line(line, sizeof kHeader) && line == kHeader;
  if (!header_matched_) {
    problem_ = "the header is missing";
    return false;
  }
  if (!in.Line(line, kMaxPatternBytes)) {
    problem_ = "the sequence pattern line is missing or too long";
    return false;
  }
  staged_.pattern = tirn::PatternFromProjectFile(line, project_path);
  const size_t model_at = in.Position();
  if (!in.I32(staged_.first) || !in.I32(staged_.step) || !in.I32(staged_.last) ||
      !in.I32(staged_.motion_type) || !in.I32(staged_.camera_model) || !in.F64(staged_.fx) ||
      !in.F64(staged_.fy) || !in.F64(staged_.cx) || !in.F64(staged_.cy) ||
      !in.F64(staged_.skew_ratio) || !in.F64(staged_.aspect_ratio)) {
    problem_ = "the file ends inside the camera model";
    return false;
  }
  const std::string model_record = RecordAt("the camera model", model_at);
  // Every save writes a step of at least 1; a smaller one is a damaged number, not a step.
  if (staged_.step < 1) {
    problem_ = model_record + ": the step " + std::to_string(staged_.step) + " is below 1";
    return false;
  }
  const double intrinsics[] = {staged_.fx, staged_.fy, staged_.cx, staged_.cy, staged_.skew_ratio,
                               staged_.aspect_ratio};
  static const char* const kIntrinsicNames[] = {"fx", "fy", "cx", "cy", "skew", "aspect ratio"};
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(intrinsics[i])) {
      problem_ = model_record + ": the intrinsic " + kIntrinsicNames[i] + " is " + StoredNumberText(intrinsics[i]);
      return false;
    }
  }
  // A focal length of zero or below projects nothing; every normalisation would divide by it.
  if (!(staged_.fx > 0.0) || !(staged_.fy > 0.0)) {
    problem_ = model_record + ": the focal lengths fx " + StoredNumberText(staged_.fx) + " and fy " +
               StoredNumberText(staged_.fy) + " must be above 0";
    return false;
  }
  const double limited[] = {staged_.fx, staged_.fy, staged_.cx, staged_.cy};
  for (int i = 0; i < 4; ++i) {
    const std::string problem = i < 2 ? tirn::FocalLengthProblem(limited[i]) : tirn::PrincipalPointProblem(limited[i]);
    if (!problem.empty()) {
      problem_ = model_record + ": the intrinsic " + kIntrinsicNames[i] + " " + problem;
      return false;
    }
  }
  staged_.has_intrinsics = true;
  const int64_t frame_count = tirn::SequenceFrameCount(staged_.first, staged_.last, staged_.step);
  if (!tirn::IsAcceptableSequenceRange(staged_.first, staged_.last, staged_.step)) {
    problem_ = "the sequence range holds too many frames";
    return false;
  }

  uint8_t present = 0;
  if (!in.U8(present)) {
    problem_ = "the file ends before the feature tracks";
    return false;
  }
  if (present != 0) {
    int32_t descriptor_length = 0;
    if (!in.I32(descriptor_length)) {
      problem_ = "the file ends before the descriptor length";
      return false;
    }
    if (descriptor_length < 0 || descriptor_length % 16 != 0) {
      problem_ = "descriptor length " + std::to_string(descriptor_length) + " is not a multiple of 16";
      return false;
    }
    if (!ReadTrackList(in, staged_.tracks, frame_count, descriptor_length,
                       load_descriptors && !points_only, !points_only, "feature track", problem_)) {
      return false;
    }
  }
  if (!in.U8(present)) {
    problem_ = "the file ends before the manual tracks";
    return false;
  }
  if (present != 0 &&
      !ReadTrackList(in, staged_.manual_tracks, frame_count, 0, false, true, "manual track", problem_)) {
    return false;
  }

  int32_t min_track_length = 0;
  int32_t camera_count = 0;
  const size_t counts_at = in.Position();
  if (!in.I32(min_track_length) || !in.I32(camera_count)) {
    problem_ = "the file ends before the cameras";
    return false;
  }
  if (min_track_length < 0) {
    problem_ = RecordAt("the minimum track length", counts_at) + " " + std::to_string(min_track_length) +
               " is negative";
    return false;
  }
  staged_.min_track_length = min_track_length;
  staged_.rebuild_selected_tracks = true;
  // A save writes one camera per frame; a project saved before its sequence had frames has none.
  if (camera_count != frame_count && camera_count != 0) {
    problem_ = RecordAt("the camera count", counts_at + 4) + " " + std::to_string(camera_count) +
               " does not match a sequence of " + std::to_string(frame_count) + " frames";
    return false;
  }
  if (static_cast<size_t>(camera_count) > in.Remaining() / kCameraBytes) {
    problem_ = "the file ends inside the cameras";
    return false;
  }
  staged_.cameras.assign(static_cast<size_t>(frame_count), tirn::CameraRecord());
  for (int32_t i = 0; i < camera_count; ++i) {
    tirn::CameraRecord& camera = staged_.cameras[static_cast<size_t>(i)];
    const std::string record = RecordAt("the camera of frame " + std::to_string(i), in.Position());
    in.F64(camera.focal);
    // A camera without a positive focal length projects nothing; reading it as 0 would hide it.
    if (!std::isfinite(camera.focal) || !(camera.focal > 0.0)) {
      problem_ = record + ": the focal length " + StoredNumberText(camera.focal) + " is not a finite number above 0";
      return false;
    }
    if (const std::string focal = tirn::FocalLengthProblem(camera.focal); !focal.empty()) {
      problem_ = record + ": the focal length " + focal;
      return false;
    }
    for (double& value : camera.pose) {
      in.F64(value);
      if (!std::isfinite(value)) {
        problem_ = record + ": the pose holds " + StoredNumberText(value);
        return false;
      }
    }
    // A pose that is no rotation and translation would project every track wrongly, and a
    // translation near the double range overflows in the exports.
    if (const tirn::CameraPoseProblem pose = tirn::CheckCameraPose(camera.pose); !pose.problem.empty()) {
      problem_ = record + ": " + pose.problem;
      return false;
    }
    camera.present = true;
  }

  int32_t color_count = 0;
  if (!in.I32(color_count)) {
    problem_ = "the file ends before the track colours";
    return false;
  }
  if (color_count < 0 || static_cast<size_t>(color_count) > in.Remaining() / 3) {
    problem_ = "bad track colour count " + std::to_string(color_count);
    return false;
  }
  std::vector<TrackColor> colors(static_cast<size_t>(color_count));
  for (TrackColor& color : colors) {
    in.U8(color.red);
    in.U8(color.green);
    in.U8(color.blue);
  }
  // The colours end every save: bytes after them mean a count above read less than was written.
  if (in.Remaining() != 0) {
    problem_ = std::to_string(in.Remaining()) + " bytes follow the track colours (byte " +
               std::to_string(in.Position()) + "): a count of the file is damaged";
    return false;
  }
  staged_.colors = std::move(colors);
  return true;
}

bool CTrackBinaryFileParser::Load(const std::string& path, bool load_descriptors, bool points_only) {
  problem_shown_ = false;
  header_matched_ = false;
  std::vector<char> bytes;
  std::string why;
  if (!tirn::ReadRegularFile(path, bytes, why, kMaxBinaryProjectBytes)) {
    problem_ = why;
    return false;
  }
  if (!ParseProject(std::string_view(bytes.data(), bytes.size()), path, load_descriptors, points_only)) {
    if (header_matched_) {
      tirn::ShowProjectMessage("Cannot load the project file " + path + ": " + problem_);
      problem_shown_ = true;
    }
    return false;
  }
  bytes.clear();
  bytes.shrink_to_fit();
  tirn::CommitProjectData(*model_, std::move(staged_));
  staged_ = tirn::ProjectData();
  // Relative names resolve from the project's folder from now on, as after a text load.
  const std::string folder = ExtractDirectory(path);
  if (!folder.empty() && chdir(folder.c_str()) != 0) std::printf("cannot enter %s\n", folder.c_str());
  return true;
}

bool CTrackBinaryFileParser::LoadProject(const std::string& path, bool load_descriptors) {
  return Load(path, load_descriptors, false);
}

bool CTrackBinaryFileParser::LoadProjectPointsOnly(const std::string& path) {
  return Load(path, false, true);
}
