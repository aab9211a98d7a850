// CTrackBinaryFileParser: the binary project file (".tirb") with little-endian fixed-width fields.
#include "model/track_binary_file_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  // The stream is borrowed: this class writes to it but neither opens nor closes it.
  explicit FieldWriter(std::FILE* file) : file_(file) {}

  // Nothing is returned to the caller; a write that fails shows only in the stream's own error
  // indicator.
  void Bytes(const void* data, size_t size) { std::fwrite(data, 1, size, file_); }
  void U8(uint8_t value) { Bytes(&value, 1); }
  // Negative numbers go out as their two's complement bits, so -1 becomes FF FF FF FF and I32 of
  // the reader gets -1 back.
  void I32(int32_t value) { Unsigned(static_cast<uint32_t>(value), 4); }
  // Stores the bit pattern unchanged. Unlike F64 it does not filter the value, so the caller must
  // pass a finite number: ReadTrack refuses a track with a NaN or infinite float.
  void F32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Unsigned(bits, 4);
  }
  void F64(double value) {
    // Parse refuses a file that holds a real that is not finite, so each double passes through
    // FiniteOrZero before it is stored.
    value = tirn::FiniteOrZero(value);
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Unsigned(bits, 8);
  }

 private:
  void Unsigned(uint64_t bits, int size) {
    uint8_t bytes[8];
    // Shifting takes the low byte first whatever the byte order of the machine: 0x1112 in four
    // bytes is written as 12 11 00 00.
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    Bytes(bytes, static_cast<size_t>(size));
  }

  std::FILE* file_;
};

}  // namespace

namespace tirn {

// Reads little-endian fields from memory or from an open file, a block at a time, so a load
// reads no more of a file than its fields take; every read checks the bytes that remain.
class BinaryFieldReader {
 public:
  // Keeps only a view, so the bytes must outlive the reader. fd_ stays -1, which is what sends the
  // reads down the memory branch.
  explicit BinaryFieldReader(std::string_view bytes) : memory_(bytes), size_(bytes.size()) {}
  // `size` is the file's size when it was opened: counts are checked against it.
  BinaryFieldReader(int fd, uint64_t size) : fd_(fd), size_(static_cast<size_t>(size)) {}

  // Counts up to the size given at construction, not what the file can still deliver. The position
  // moves only after a check against this value, so the subtraction cannot wrap below zero.
  size_t Remaining() const { return size_ - position_; }
  size_t Position() const { return position_; }
  // Set when the file ended or failed before its size: the read that hit it returned false.
  const std::string& ReadError() const { return read_error_; }

  // Reads up to a line feed and drops one carriage return before it. A line of exactly max_length
  // characters still passes, because the loop allows one more byte for its end; with a limit of 3,
  // "abc" and a line feed is accepted and "abcd" is not. A carriage return counts towards the
  // limit. After a failure the bytes already read stay consumed.
  bool Line(std::string& text, size_t max_length) {
    text.clear();
    char c = 0;
    while (text.size() <= max_length && Take(&c, 1)) {
      if (c == '\n') {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return true;
      }
      text.push_back(c);
    }
    return false;
  }
  // As in the other field reads, a failure leaves the caller's value as it was.
  bool U8(uint8_t& value) {
    char c = 0;
    if (!Take(&c, 1)) return false;
    value = static_cast<uint8_t>(c);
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
  // True when the next bytes are `text`; they are taken then, else nothing is.
  bool TakeIfNext(std::string_view text) {
    // Too few bytes left simply means no match. It must be tested before Fill, which relies on the
    // requested bytes lying within the file's size.
    if (Remaining() < text.size()) return false;
    if (fd_ < 0) {
      if (memory_.substr(position_, text.size()) != text) return false;
      position_ += text.size();
      return true;
    }
    // A read failure looks like a missing text here, but it is kept in read_error_. The unread
    // bytes then make the tail check of Parse refuse the file, and Load puts the read error into
    // the message.
    if (!Fill(text.size())) return false;
    if (std::string_view(buffer_.data() + buffer_at_, text.size()) != text) return false;
    // The place in the buffer and the position in the file move together, and only after a match.
    // If they drifted apart, Remaining would no longer describe the bytes that the buffer holds
    // next.
    buffer_at_ += text.size();
    position_ += text.size();
    return true;
  }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;

  // Makes `size` bytes (at most a block) available in the buffer from buffer_at_.
  bool Fill(size_t size) {
    // Most small fields end here, without a system call.
    if (buffer_.size() - buffer_at_ >= size) return true;
    // Moves the unread rest to the front, so a field that straddles two blocks becomes contiguous
    // and the buffer does not grow with the file. With 4 unread bytes and a request for 8, those 4
    // are kept and reading continues behind them.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_at_));
    buffer_at_ = 0;
    const size_t kept = buffer_.size();
    // After the erase the buffer starts at position_, so Remaining includes the kept bytes.
    // Callers have already checked that `size` bytes remain, hence `wanted` is at least `size` and
    // the resize drops nothing unread.
    const size_t wanted = std::min<size_t>(std::max(kBlockBytes, size), Remaining());
    buffer_.resize(wanted);
    size_t done = kept;
    // Each read asks for the rest of the block, but the loop stops once the requested bytes are
    // there. A short read is therefore no error.
    while (done < size) {
      const ssize_t got = read(fd_, buffer_.data() + done, wanted - done);
      // A signal interrupted the call before it delivered anything, so it is repeated.
      if (got < 0 && errno == EINTR) continue;
      // Zero means end of file. As the request lies within the size measured at opening, the file
      // must have shrunk since then.
      if (got <= 0) {
        read_error_ = got < 0 ? std::strerror(errno) : "the file became shorter while it was read";
        buffer_.resize(done);
        return false;
      }
      done += static_cast<size_t>(got);
    }
    // Cuts off the part of the block that no read has filled; otherwise later calls would take its
    // zero bytes for file content.
    buffer_.resize(done);
    return true;
  }
  bool Take(char* out, size_t size) {
    // A read is all or nothing: when too little is left, neither the output nor the position
    // changes.
    if (Remaining() < size) return false;
    if (fd_ < 0) {
      std::memcpy(out, memory_.data() + position_, size);
    } else {
      if (!Fill(size)) return false;
      std::memcpy(out, buffer_.data() + buffer_at_, size);
      buffer_at_ += size;
    }
    position_ += size;
    return true;
  }
  bool Unsigned(uint64_t& bits, int size) {
    uint8_t bytes[8];
    if (!Take(reinterpret_cast<char*>(bytes), static_cast<size_t>(size))) return false;
    bits = 0;
    // The widening to 64 bits must come before the shift, since shifting a byte promoted to int by
    // 32 or more is undefined.
    for (int i = 0; i < size; ++i) bits |= uint64_t{bytes[i]} << (8 * i);
    return true;
  }

  std::string_view memory_;
  // -1 marks a reader over memory. A real descriptor is borrowed: Load opens and closes it.
  int fd_ = -1;
  size_t size_ = 0;
  // The offset from the start of the input, used in messages and for Remaining; buffer_at_ is the
  // matching offset inside the current block.
  size_t position_ = 0;
  std::vector<char> buffer_;
  size_t buffer_at_ = 0;
  std::string read_error_;
};

}  // namespace tirn

namespace {

using FieldReader = tirn::BinaryFieldReader;

// The tag line of the block of unposed frames that may follow the track colours: written only
// when a solve left frames unposed, so other projects are stored as before.
constexpr char kUnposedFramesTag[] = "#unposed frames\n";

// Observation count, state and status, then X, Y and Z: 36 bytes. It is the smallest size of a
// track, which lets ReadTrackList bound a track count before reserving memory.
constexpr size_t kTrackHeadBytes = 3 * 4 + 3 * 8;
constexpr size_t kObservationBytes = 3 * 4;
// One focal length followed by 16 pose values, 136 bytes in all. It has to change together with
// what WriteProjectBytes writes per frame.
constexpr size_t kCameraBytes = 17 * 8;
constexpr size_t kMaxPatternBytes = 4096;

// The order of the fields must match ReadTrack. The record does not hold the descriptor length,
// which stands once before the whole list, so every track of a list has to write the same number
// of descriptor values.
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
  // Taken before the first read, so that messages give the byte where the track starts and not the
  // one where reading stopped.
  const size_t start = in.Position();
  const std::string record = RecordAt(what, start);
  int32_t count = 0;
  // The chain reads the fields in stored order and stops at the first one that is cut off.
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
  // Dividing the remaining bytes avoids an overflow that multiplying the count could cause. With
  // 1200 bytes left, at most 100 observations pass, so a damaged count of two thousand million is
  // refused before the reserve below.
  if (static_cast<size_t>(count) > in.Remaining() / kObservationBytes) {
    problem = record + ": observation count " + std::to_string(count) + " exceeds the file";
    return false;
  }
  if (keep_observations) track.observations.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TrackObservation observation;
    const size_t at = in.Position();
    // The results are not tested because the count check has shown that these 12 bytes lie within
    // the size.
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
    // Observations that are not kept are still read and checked: the next record starts behind
    // them, and the reader has no way to skip.
    if (keep_observations) track.observations.push_back(observation);
  }
  if (descriptor_length <= 0) return true;
  if (static_cast<size_t>(descriptor_length) > in.Remaining() / 4) {
    problem = "the file ends inside the descriptor of " + record;
    return false;
  }
  // The values are read even when the descriptor is not wanted, for the same reason as the
  // observations: the next track starts after them.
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
  // Each track takes at least 36 bytes, so 360 remaining bytes allow 10 tracks at most. This keeps
  // the reserve below in proportion to the file.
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

// The commit runs only when WriteProject succeeded, so a refused project is not committed. The
// reason for either failure ends up in problem_.
bool CTrackBinaryFileParser::SaveProject(const std::string& path) {
  problem_.clear();
  tirn::AtomicFileWriter file(path);
  return WriteProject(file, path) && tirn::CommitProjectFile(file, problem_);
}

bool CTrackBinaryFileParser::WriteProject(tirn::AtomicFileWriter& file, const std::string& path) {
  // Tested first, so that a refused project puts no bytes into the stream.
  if (tirn::RefuseUnstorableProject(*model_, path, problem_)) return false;
  const std::string pattern = tirn::PatternForProjectFile(model_->sequence_pattern, path);
  // The reader takes a pattern line of kMaxPatternBytes at most.
  const bool pattern_fits = pattern.size() <= kMaxPatternBytes;
  // A line end inside the pattern would cut its line short, and the reader would take the rest of
  // the text for the frame range and the numbers after it.
  if (!file.IsOpen() || pattern.find_first_of("\r\n") != std::string::npos || !pattern_fits) {
    if (!file.Error().empty()) std::printf("%s\n", file.Error().c_str());
    tirn::ShowProjectMessage("无法保存工程文件！");
    // Once the file is open and the pattern fits, a line end is the only cause left. A pattern
    // that is both too long and broken by a line end is reported as too long.
    problem_ = !file.IsOpen() ? file.Error()
               : pattern_fits ? tirn::kPatternWithLineEnd
                              : "the sequence pattern is longer than " + std::to_string(kMaxPatternBytes) + " bytes";
    return false;
  }
  WriteProjectBytes(file.Stream(), pattern);
  return true;
}

// This sequence of writes defines the format. Apart from the two tagged or flagged kinds of block,
// nothing marks where a field begins, so each change here needs the same change in Parse.
void CTrackBinaryFileParser::WriteProjectBytes(std::FILE* file, const std::string& pattern) const {
  const CameraMotion& model = *model_;
  FieldWriter out(file);
  // The size less one leaves out the terminating zero of the string.
  out.Bytes(kHeader, sizeof kHeader - 1);
  out.U8('\n');
  out.Bytes(pattern.data(), pattern.size());
  out.U8('\n');
  // The step stands between the first and the last frame, and Parse reads it in that place.
  out.I32(model.first_frame);
  out.I32(model.frame_step);
  out.I32(model.last_frame);
  out.I32(model.motion_type);
  out.I32(model.camera_model);
  for (double value : {model.fx, model.fy, model.cx, model.cy, model.skew_ratio, model.aspect_ratio}) {
    out.F64(value);
  }

  // A zero byte stands for the whole list: neither a descriptor length nor a track count follows
  // it.
  if (!model.linker || model.linker->all_tracks.empty()) {
    out.U8(0);
  } else {
    out.U8(1);
    // A negative length is stored as 0, meaning no descriptors, because the reader refuses a
    // negative one.
    const int32_t descriptor_length = std::max(tirn::SavedDescriptorLength(model), 0);
    out.I32(descriptor_length);
    out.I32(static_cast<int32_t>(model.linker->all_tracks.size()));
    for (const MatchSet* track : model.linker->all_tracks) WriteTrack(out, *track, descriptor_length);
  }
  if (model.manual_tracks.empty()) {
    out.U8(0);
  } else {
    out.U8(1);
    // Unlike the feature tracks, this list has no descriptor length in front of its count; both
    // sides use 0.
    out.I32(static_cast<int32_t>(model.manual_tracks.size()));
    for (const MatchSet* track : model.manual_tracks) WriteTrack(out, *track, 0);
  }

  out.I32(model.min_track_length);
  // The reader accepts this count only if it is 0 or equals the number of frames that follows from
  // the first, last and step values written above.
  out.I32(model.GetFrameCount());
  for (const VideoFrame* frame : model.frames) {
    const tirn::StoredCamera camera = tirn::CameraForProjectFile(model, *frame);
    out.F64(camera.focal);
    for (double value : camera.pose) out.F64(value);
  }
  out.I32(static_cast<int32_t>(model.track_colors.size()));
  for (const TrackColor& color : model.track_colors) {
    out.U8(color.red);
    out.U8(color.green);
    out.U8(color.blue);
  }
  // A block after the colours: older readers refuse bytes there, saying so, rather than load
  // the unposed frames' stored cameras as results.
  const std::vector<int32_t> unposed = tirn::UnposedFrameNumbers(model);
  if (!unposed.empty()) {
    out.Bytes(kUnposedFramesTag, sizeof kUnposedFramesTag - 1);
    out.I32(static_cast<int32_t>(unposed.size()));
    for (int32_t frame : unposed) out.I32(frame);
  }
}

// Fills staged_ and problem_ only. Handing the result to the model is done by Load, not here.
bool CTrackBinaryFileParser::ParseProject(std::string_view bytes, const std::string& project_path,
                                          bool load_descriptors, bool points_only) {
  FieldReader in(bytes);
  return Parse(in, project_path, load_descriptors, points_only);
}

bool CTrackBinaryFileParser::Parse(tirn::BinaryFieldReader& in, const std::string& project_path,
                                   bool load_descriptors, bool points_only) {
  // All values read go into staged_, so a file refused halfway through leaves the model's own
  // fields unassigned.
  staged_ = tirn::ProjectDataFromModel(*model_);
  problem_.clear();
  std::string line;
  // The size of the header constant counts its terminating zero, which leaves room for a carriage
  // return before the line feed. Load uses header_matched_ to decide whether a failure is shown to
  // the user.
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
  // The order matches both `intrinsics` and `limited`, whose first four entries are the same, so
  // one index serves for both loops.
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
    // Entries 0 and 1 are focal lengths, 2 and 3 the principal point; each kind has its own
    // limits.
    const std::string problem = i < 2 ? tirn::FocalLengthProblem(limited[i]) : tirn::PrincipalPointProblem(limited[i]);
    if (!problem.empty()) {
      problem_ = model_record + ": the intrinsic " + kIntrinsicNames[i] + " " + problem;
      return false;
    }
  }
  staged_.has_intrinsics = true;
  const int64_t frame_count = tirn::SequenceFrameCount(staged_.first, staged_.last, staged_.step);
  // Must come before the cameras are set up, because that allocates one record per frame of the
  // range even when the file stores no cameras.
  if (!tirn::IsAcceptableSequenceRange(staged_.first, staged_.last, staged_.step)) {
    problem_ = "the sequence range holds too many frames";
    return false;
  }

  uint8_t present = 0;
  if (!in.U8(present)) {
    problem_ = "the file ends before the feature tracks";
    return false;
  }
  // Any value other than 0 counts as present.
  if (present != 0) {
    int32_t descriptor_length = 0;
    if (!in.I32(descriptor_length)) {
      problem_ = "the file ends before the descriptor length";
      return false;
    }
    // 0 passes and means tracks without descriptors. 128 passes too, while 100 leaves a remainder
    // of 4 and is refused.
    if (descriptor_length < 0 || descriptor_length % 16 != 0) {
      problem_ = "descriptor length " + std::to_string(descriptor_length) + " is not a multiple of 16";
      return false;
    }
    // A points-only load drops the descriptors and observations of the feature tracks but keeps
    // their states and 3D points.
    if (!ReadTrackList(in, staged_.tracks, frame_count, descriptor_length,
                       load_descriptors && !points_only, !points_only, "feature track", problem_)) {
      return false;
    }
  }
  if (!in.U8(present)) {
    problem_ = "the file ends before the manual tracks";
    return false;
  }
  // Manual tracks keep their observations in a points-only load as well.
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
    // The camera count follows the four bytes of the minimum track length, hence the offset.
    problem_ = RecordAt("the camera count", counts_at + 4) + " " + std::to_string(camera_count) +
               " does not match a sequence of " + std::to_string(frame_count) + " frames";
    return false;
  }
  if (static_cast<size_t>(camera_count) > in.Remaining() / kCameraBytes) {
    problem_ = "the file ends inside the cameras";
    return false;
  }
  // Sized by the frames, not by the stored cameras, so each frame has a record even when the file
  // holds none. Only the records filled below are marked present.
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
    // Set last, after the focal length and the whole pose have passed their checks.
    camera.present = true;
  }

  int32_t color_count = 0;
  if (!in.I32(color_count)) {
    problem_ = "the file ends before the track colours";
    return false;
  }
  // A colour takes three bytes, so 300 remaining bytes allow 100 colours at most. The check comes
  // before the vector is allocated.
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
  staged_.colors = std::move(colors);
  // Without the tag no bytes are taken, and anything left is judged by the tail check below.
  if (in.TakeIfNext(kUnposedFramesTag) && !ReadUnposedFrames(in, frame_count)) return false;
  // The colours, or the unposed frames, end every save: bytes after them mean a count above read
  // less than was written, or a tail that is no part of the project. They are not read.
  if (in.Remaining() != 0) {
    problem_ = std::to_string(in.Remaining()) + " bytes follow the track colours (byte " +
               std::to_string(in.Position()) + "): a count of the file is damaged, or the file has a tail "
               "that is no part of the project";
    return false;
  }
  // The checks of values that the text reader makes as well, so both formats load the same.
  if (const std::string problem = tirn::ProjectDataProblem(staged_); !problem.empty()) {
    problem_ = problem;
    return false;
  }
  return true;
}

// Expects the tag line to have been taken already, so the next field is the count.
bool CTrackBinaryFileParser::ReadUnposedFrames(tirn::BinaryFieldReader& in, int64_t frame_count) {
  const size_t at = in.Position();
  int32_t count = 0;
  if (!in.I32(count)) {
    problem_ = "the file ends inside the unposed frames";
    return false;
  }
  // The numbers must rise strictly within the sequence, so there cannot be more of them than
  // frames.
  if (count < 0 || count > frame_count || static_cast<size_t>(count) > in.Remaining() / 4) {
    problem_ = RecordAt("the unposed frame count", at) + " " + std::to_string(count) +
               " does not fit a sequence of " + std::to_string(frame_count) + " frames or the file";
    return false;
  }
  std::vector<int32_t> frames(static_cast<size_t>(count));
  for (int32_t& frame : frames) {
    const size_t frame_at = in.Position();
    in.I32(frame);
    // Each number after the first is compared with the one before it in the vector. For 3, 5, 5
    // the second 5 is refused, so duplicates fail as well as a wrong order.
    if (frame < 0 || frame >= frame_count || (&frame != frames.data() && frame <= *(&frame - 1))) {
      problem_ = RecordAt("the unposed frame", frame_at) + " " + std::to_string(frame) +
                 " is no frame of a sequence of " + std::to_string(frame_count) +
                 " frames in rising order";
      return false;
    }
  }
  staged_.unposed_frames = std::move(frames);
  return true;
}

bool CTrackBinaryFileParser::Load(const std::string& path, bool load_descriptors, bool points_only) {
  // Both flags are cleared here because a file that cannot be opened returns before Parse, and
  // results of an earlier load would otherwise remain.
  problem_shown_ = false;
  header_matched_ = false;
  // Read field by field from the file: a file longer than its content (a tail appended, a
  // damaged count) costs no more than the content.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    problem_ = std::strerror(errno);
    return false;
  }
  struct stat status;
  // Only a regular file has a size that can serve as the bound for every count in Parse.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    problem_ = tirn::NotARegularFile(path);
    if (problem_.empty()) problem_ = "it is not a regular file";
    return false;
  }
  FieldReader in(fd, static_cast<uint64_t>(status.st_size));
  const bool parsed = Parse(in, path, load_descriptors, points_only);
  // The reader is not used for reading after this; only its stored error text is still needed.
  close(fd);
  if (!parsed) {
    // The read error is the cause and goes first, with the place where parsing stopped in
    // brackets, as in "the file became shorter while it was read (the file ends before the track
    // colours)".
    if (!in.ReadError().empty()) problem_ = in.ReadError() + " (" + problem_ + ")";
    // A file without the header fails without a message; problem_shown_ then stays false and
    // problem_ holds the reason.
    if (header_matched_) {
      tirn::ShowProjectMessage("Cannot load the project file " + path + ": " + problem_);
      problem_shown_ = true;
    }
    return false;
  }
  // The one place where a load changes the model, reached only after the whole file has been
  // accepted.
  tirn::CommitProjectData(*model_, std::move(staged_));
  // Replaces the moved-from data with a fresh, empty project.
  staged_ = tirn::ProjectData();
  // Relative names resolve from the project's folder from now on, as after a text load.
  const std::string folder = ExtractDirectory(path);
  // This changes the working directory of the whole process. A failure is only printed, since the
  // project itself is already loaded.
  if (!folder.empty() && chdir(folder.c_str()) != 0) std::printf("cannot enter %s\n", folder.c_str());
  return true;
}

bool CTrackBinaryFileParser::LoadProject(const std::string& path, bool load_descriptors) {
  return Load(path, load_descriptors, false);
}

bool CTrackBinaryFileParser::LoadProjectPointsOnly(const std::string& path) {
  return Load(path, false, true);
}
