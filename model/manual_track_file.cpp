// Reading and writing the manual-track text files.
#include "model/manual_track_file.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "base/text_numbers.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// The whole file is held in memory before parsing, so its size is capped at 2^30 bytes.
constexpr uint64_t kMaxManualTrackFileBytes = uint64_t{1} << 30;

// One track as read from the file, kept apart from the model until the whole text has parsed.
struct ParsedTrack {
  int32_t state = 0;
  int32_t status = -1;
  Eigen::Vector3d point = Eigen::Vector3d::Zero();
  std::vector<TrackObservation> observations;
};

// Whitespace-separated tokens of the file, read one at a time.
class TokenReader {
 public:
  // The text is not copied: it must outlive the reader and every token Next returns, since tokens
  // are views into it.
  explicit TokenReader(std::string_view text) : text_(text) {}

  std::optional<std::string_view> Next() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    const size_t start = pos_;
    while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // Tokens left can be no more than half the bytes left (each needs a separator but the last).
  size_t MaxTokensLeft() const { return (text_.size() - pos_) / 2 + 1; }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
  std::string_view text_;
  size_t pos_ = 0;
};

// The value is written only on success; both failures put what was expected into problem, so
// callers can return at once.
bool ReadInt(TokenReader& reader, const char* what, int32_t& value, std::string& problem) {
  const std::optional<std::string_view> token = reader.Next();
  if (!token) {
    problem = std::string("the file ends before ") + what;
    return false;
  }
  const std::optional<int32_t> parsed = ParseIntToken(*token);
  if (!parsed) {
    problem = std::string(what) + " \"" + std::string(*token) + "\" is not a whole number";
    return false;
  }
  value = *parsed;
  return true;
}

bool ReadReal(TokenReader& reader, const char* what, double& value, std::string& problem) {
  const std::optional<std::string_view> token = reader.Next();
  if (!token) {
    problem = std::string("the file ends before ") + what;
    return false;
  }
  const std::optional<double> parsed = ParseFiniteToken(*token);
  if (!parsed) {
    problem = std::string(what) + " \"" + std::string(*token) + "\" is not a finite number";
    return false;
  }
  value = *parsed;
  return true;
}

bool ReadCount(TokenReader& reader, const char* what, int32_t& count, std::string& problem) {
  if (!ReadInt(reader, what, count, problem)) return false;
  // Checked before the caller sizes a vector by the count, as each item takes at least one token.
  // A file holding just "2000000000" has 0 bytes left after it, so at most 0 / 2 + 1 = 1 is
  // accepted and the count is refused without allocating.
  if (count < 0 || static_cast<size_t>(count) > reader.MaxTokensLeft()) {
    problem = std::string(what) + " " + std::to_string(count) + " does not fit the file";
    return false;
  }
  return true;
}

bool ParseTracks(std::string_view text, int32_t frame_count, std::vector<ParsedTrack>& tracks,
                 std::string& problem) {
  TokenReader reader(text);
  int32_t track_count = 0;
  if (!ReadCount(reader, "the track count", track_count, problem)) return false;
  tracks.resize(track_count);
  for (int32_t t = 0; t < track_count; ++t) {
    ParsedTrack& track = tracks[t];
    int32_t observation_count = 0;
    double x = 0.0, y = 0.0, z = 0.0;
    const std::string where = " of track " + std::to_string(t);
    // The order of these calls is the order of the fields in the file. The first failure ends the
    // chain, so problem keeps the message of the field that failed.
    if (!ReadCount(reader, ("the observation count" + where).c_str(), observation_count, problem) ||
        !ReadInt(reader, ("the state" + where).c_str(), track.state, problem) ||
        !ReadInt(reader, ("the point status" + where).c_str(), track.status, problem) ||
        !ReadReal(reader, ("X" + where).c_str(), x, problem) ||
        !ReadReal(reader, ("Y" + where).c_str(), y, problem) ||
        !ReadReal(reader, ("Z" + where).c_str(), z, problem)) {
      return false;
    }
    track.point = {x, y, z};
    track.observations.resize(observation_count);
    for (TrackObservation& observation : track.observations) {
      double px = 0.0, py = 0.0;
      if (!ReadInt(reader, ("a frame" + where).c_str(), observation.frame, problem) ||
          !ReadReal(reader, ("an x" + where).c_str(), px, problem) ||
          !ReadReal(reader, ("a y" + where).c_str(), py, problem)) {
        return false;
      }
      // LoadManualTracks uses the frame of each observation without a null check, so the range has
      // to be settled here. In a model without frames every observation is refused.
      if (observation.frame < 0 || observation.frame >= frame_count) {
        problem = "frame " + std::to_string(observation.frame) + where +
                  " is outside the sequence (0 to " + std::to_string(frame_count - 1) + ")";
        return false;
      }
      observation.x = static_cast<float>(px);
      observation.y = static_cast<float>(py);
    }
  }
  return true;
}

}  // namespace

// Works in two passes: the file is parsed in full first, and the model is touched only when that
// succeeded, so a bad file adds no tracks or features. New tracks are appended to those already
// there.
bool LoadManualTracks(CameraMotion& model, const std::string& path, std::string& problem) {
  std::vector<char> bytes;
  if (!ReadRegularFile(path, bytes, problem, kMaxManualTrackFileBytes)) return false;
  std::vector<ParsedTrack> parsed;
  if (!ParseTracks(std::string_view(bytes.data(), bytes.size()), model.GetFrameCount(), parsed,
                   problem)) {
    return false;
  }
  for (ParsedTrack& entry : parsed) {
    auto* track = new ManualMatchSet(&model);
    // The index is the track's place in manual_tracks, so it is taken before the push_back below.
    // With five tracks present the first new one gets 5.
    track->index = static_cast<int32_t>(model.manual_tracks.size());
    track->state = entry.state;
    track->status = entry.status;
    track->X = entry.point.x();
    track->Y = entry.point.y();
    track->Z = entry.point.z();
    // The point comes from the file: outlier marking leaves its status alone.
    track->locked = 1;
    for (TrackObservation& observation : entry.observations) {
      VideoFrame* frame = model.GetFrame(observation.frame);
      // The size before the push_back is the position the new feature will have in its frame. It
      // must be set before AddObservation is given the observation, so that the track can find its
      // feature.
      observation.feature_index = static_cast<int32_t>(frame->manual_features.size());
      FeaturePoint feature(observation.x, observation.y);
      // The back link from feature to track is set before push_back, because the frame stores a
      // copy of the feature.
      feature.track = track;
      frame->manual_features.push_back(feature);
      track->AddObservation(observation);
    }
    model.manual_tracks.push_back(track);
  }
  return true;
}

bool WriteManualTracks(const CameraMotion& model, const std::string& path, std::string& problem) {
  // Opened before any text is built, so a path that cannot be written is reported without
  // formatting all tracks.
  AtomicFileWriter writer(path);
  if (!writer.IsOpen()) {
    problem = writer.Error();
    return false;
  }
  // Lives to the end of the function and so spans every FormatC call below; keep it above the
  // first one.
  const ScopedCLocale c_locale;
  std::string text = FormatC("%d\n\n", static_cast<int>(model.manual_tracks.size()));
  for (const MatchSet* track : model.manual_tracks) {
    const int32_t count = track->GetObservationCount();
    text += FormatC("%d\n", count);
    for (int32_t k = 0; k < count; ++k) {
      const TrackObservation* observation = track->GetObservation(k);
      // PixelToNormalized changes both values in place, so they start as the pixel position and
      // keep it when the frame is not found.
      double nx = observation->x;
      double ny = observation->y;
      if (const VideoFrame* frame = model.GetFrame(observation->frame)) frame->PixelToNormalized(nx, ny);
      // Ten fields per observation: frame, pixel position, then 200, the normalized position times
      // 200, 200 again and the constants 1 0 0. A normalized x of 0.25 is written as 50.000000.
      text += FormatC("%d %.5f %.5f %f %f %f %f %d %d %d\n", observation->frame, observation->x,
                      observation->y, 200.0, nx * 200.0, ny * 200.0, 200.0, 1, 0, 0);
    }
    text += "\n\n";
  }
  // Commit runs only once the whole text was accepted; a failure in either step returns the
  // writer's own message.
  if (!writer.WriteText(text) || !writer.Commit()) {
    problem = writer.Error();
    return false;
  }
  return true;
}

}  // namespace tirn
