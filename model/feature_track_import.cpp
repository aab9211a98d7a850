// Reading the feature-track text file that the feature-track writer produces.
#include "model/feature_track_import.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/file_parser.h"
#include "base/text_numbers.h"
#include "model/camera_motion.h"

namespace tirn {
namespace {

// Reads a feature-track text word by word into track records, then appends them to the model's
// automatic tracks. Words hands out one number at a time and remembers why a read failed, and
// ParseFeatureTrackText builds the records and stops at the first fault. ImportFeatureTracks
// touches the model only after the whole text has parsed, so a file is taken entirely or not at
// all.
class Words {
 public:
  explicit Words(std::string_view text) { parser_.LoadFromMemory(text.data(), text.size()); }

  size_t RemainingBytes() const {
    // The minimum keeps the difference from going below zero, which the cast would turn into a
    // huge size.
    return static_cast<size_t>(parser_.FileSize() - std::min(parser_.ReadPosition(), parser_.FileSize()));
  }
  std::optional<int32_t> Int() {
    if (!parser_.ReadToken()) return std::nullopt;
    return ParseIntToken(parser_.Token());
  }
  // A finite number in single precision too: observations are kept as floats.
  std::optional<double> Real() {
    ended_ = !parser_.ReadToken();
    if (ended_) return std::nullopt;
    const std::optional<double> value = ParseFiniteToken(parser_.Token());
    // A value such as 1e300 is finite as a double but not as a float, so it is refused here
    // instead of becoming an infinite coordinate.
    if (!value || !std::isfinite(static_cast<float>(*value))) return std::nullopt;
    return value;
  }
  // Whether the last Real() found the end of the text rather than a word that is no number.
  bool Ended() const { return ended_; }
  const std::string& Last() const { return parser_.Token(); }

 private:
  CFileParser parser_;
  bool ended_ = false;
};

TrackFileResult Damaged(std::string& problem, std::vector<TrackRecord>& tracks, std::string why) {
  problem = std::move(why);
  // Tracks parsed before the fault are dropped, so the caller never sees part of a file.
  tracks.clear();
  return TrackFileResult::kDamaged;
}

}  // namespace

TrackFileResult ParseFeatureTrackText(std::string_view text, int64_t frame_count,
                                      int32_t min_track_length, std::vector<TrackRecord>& tracks,
                                      std::string& problem) {
  tracks.clear();
  Words words(text);
  const std::optional<int32_t> count = words.Int();
  if (!count) return TrackFileResult::kNoCount;
  // A count of 0 or below skips the loop and yields kTracks with an empty list, which is a valid
  // file.
  for (int32_t i = 0; i < *count; ++i) {
    const std::string which = "track " + std::to_string(i + 1);
    const std::optional<int32_t> observations = words.Int();
    // Nothing more is read once the observation count or the flag has failed; the values after it
    // stay empty, and the one test below covers them all.
    const std::optional<int32_t> flag = observations ? words.Int() : std::nullopt;
    std::optional<double> point[3];
    for (auto& value : point) value = flag ? words.Real() : std::nullopt;
    if (!observations || !flag || !point[0] || !point[1] || !point[2]) {
      return Damaged(problem, tracks, "the head of " + which + " is missing or not finite numbers");
    }
    if (*observations < 0) return Damaged(problem, tracks, "negative observation count in " + which);
    TrackRecord track;
    // With a minimum of 3, a track of 2 observations gets -1 and one of 3 gets 0. The count
    // announced in the head decides, before any observation is read.
    track.state = *observations < min_track_length ? -1 : 0;
    track.status = *flag == 1 ? 1 : -1;
    track.X = *point[0];
    track.Y = *point[1];
    track.Z = *point[2];
    // Three words of two bytes at least per observation bound what is reserved.
    track.observations.reserve(std::min<size_t>(static_cast<size_t>(*observations),
                                                words.RemainingBytes() / 6 + 1));
    for (int32_t j = 0; j < *observations; ++j) {
      TrackObservation observation;
      const std::optional<int32_t> frame = words.Int();
      const std::optional<double> x = frame ? words.Real() : std::nullopt;
      const std::optional<double> y = x ? words.Real() : std::nullopt;
      // Ended() describes the last Real(), so it is asked only when the frame index was read;
      // otherwise it would report on an earlier number. A frame index that is no integer also
      // counts as an early end.
      if (!y && (!frame || words.Ended())) {
        return Damaged(problem, tracks, "the observations of " + which + " end early");
      }
      if (!y) {
        return Damaged(problem, tracks, "observation " + std::to_string(j + 1) + " of " + which + " holds \"" +
                                            words.Last() + "\", not a finite number");
      }
      if (*frame < 0 || *frame >= frame_count) {
        return Damaged(problem, tracks,
                       which + " names frame " + std::to_string(*frame) + " of a sequence of " +
                           std::to_string(frame_count) + " frames");
      }
      observation.frame = *frame;
      observation.x = static_cast<float>(*x);
      observation.y = static_cast<float>(*y);
      track.observations.push_back(observation);
    }
    tracks.push_back(std::move(track));
  }
  return TrackFileResult::kTracks;
}

}  // namespace tirn

bool CameraMotion::ImportFeatureTracks(const std::string& path) {
  CFileParser file;
  if (!file.Load(path)) return false;  // an unreadable file adds nothing and shows nothing
  std::vector<tirn::TrackRecord> tracks;
  std::string problem;
  // The view borrows the file's buffer, so the parser object has to stay alive until the parse is
  // done.
  const std::string_view text(file.Contents().data(), file.Contents().size());
  switch (tirn::ParseFeatureTrackText(text, GetFrameCount(), min_track_length, tracks, problem)) {
    case tirn::TrackFileResult::kNoCount:
      // A text with no leading count is turned down without a message, while a damaged one is
      // reported to the user.
      return false;
    case tirn::TrackFileResult::kDamaged:
      tirn::ShowProjectMessage("Cannot import the feature tracks of " + path + ": " + problem);
      return false;
    case tirn::TrackFileResult::kTracks:
      break;
  }
  tirn::AppendAutomaticTracks(*this, std::move(tracks));
  return true;
}
