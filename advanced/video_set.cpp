// The video-set file's reader and the move of each video into the set's common frame.
#include "advanced/video_set.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/atomic_file.h"
#include "base/text_numbers.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

void VideoSet::Clear() {
  ClearVideoList();
  transforms.clear();
  has_transform.clear();
  matches.clear();
  good_matches.clear();
  warnings.clear();
}

// The parser fills this set directly and clears it before opening the file, so after a failure the
// earlier contents are gone. True means only that the file was read; faults in its sections are
// collected in `problems`, which the caller must look at.
bool VideoSet::Load(const std::string& path, std::string* problem) {
  CVideoSetParser parser(this);
  if (parser.Parse(path)) return true;
  if (problem) *problem = path + " cannot be read: " + parser.LoadError() + ".";
  return false;
}

// Angles are in radians. The product turns about x first, then y, then z, and changing its order
// gives another rotation for the same three numbers. With x = y = 0 and z = pi/2, the point (1, 0,
// 0) goes to (0, 1, 0).
Eigen::Matrix3d TransformRotation(double x, double y, double z) {
  Eigen::Matrix3d rz, ry, rx;
  rz << std::cos(z), -std::sin(z), 0, std::sin(z), std::cos(z), 0, 0, 0, 1;
  ry << std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y);
  rx << 1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x);
  return rz * ry * rx;
}

// The camera tracks must be read first: the transforms are stored by video number into arrays
// sized there, and the match sections drop entries by comparing them with the video count.
bool CVideoSetParser::Parse(const std::string& path) {
  set_->Clear();
  if (!Load(path)) return false;
  std::printf("%s\n", path.c_str());
  ReadCameraTracks();
  ReadGlobalTransformations();
  ReadTrackMatches();
  ReadGoodTrackMatches();
  CheckSections();
  return true;
}

// Goes over the section words again, apart from the readers. Those take numbers leniently and stop
// quietly when a section ends early, whereas this pass records each deviation in `problems`, and
// ApplyLoadedTransforms refuses a set that has one.
void CVideoSetParser::CheckSections() {
  std::vector<std::string>& problems = set_->problems;
  CheckVideoListFile(*this, *set_,
                     {"Camera Tracks", "Global Transformations", "Track Matches", "Good Track Matches",
                      "Video Transformations"});
  const int32_t videos = set_->VideoCount();
  int32_t count = 0;
  if (const auto words = SectionWords("Global Transformations", count, problems); words && count >= 0) {
    // A count of 2 needs 14 numbers. The comparison with the number of videos is made only when
    // the section agrees with its own count, so one wrong count is not reported twice.
    if (words->size() != static_cast<size_t>(count) * 7) {
      problems.push_back(FormatC("<Global Transformations> gives a count of %d but holds %zu "
                                 "numbers (7 per transform)",
                                 count, words->size()));
    } else if (count != videos) {
      problems.push_back(FormatC("<Global Transformations> gives %d transforms for %d videos: "
                                 "every video needs one (1 0 0 0 0 0 0 leaves a video as it is)",
                                 count, videos));
    }
    for (size_t k = 0; k < words->size(); ++k) {
      // Each transform is a scale, three angles and three translations. Word 11 belongs to
      // transform 11 / 7 = 1 and has position 11 % 7 = 4, its first translation. The angles at
      // positions 1 to 3 need only be finite, as any size of angle gives a rotation.
      const int32_t entry = static_cast<int32_t>(k / 7);
      const std::optional<double> value = ParseFiniteToken((*words)[k]);
      const std::string& word = (*words)[k];
      if (!value) {
        problems.push_back(FormatC("transform %d: \"", entry) + word + "\" is not a finite number");
      } else if (k % 7 == 0 && !(*value >= kMinTransformScale && *value <= kMaxTransformScale)) {
        problems.push_back(FormatC("transform %d: the scale ", entry) + word +
                           FormatC(" is not between %g and %g", kMinTransformScale,
                                   kMaxTransformScale));
      } else if (k % 7 >= 4 && std::fabs(*value) > kMaxTransformTranslation) {
        problems.push_back(FormatC("transform %d: the translation ", entry) + word +
                           FormatC(" is beyond %g", kMaxTransformTranslation));
      }
    }
  }
  CheckMatchSection("Good Track Matches", problems);
}

void CVideoSetParser::ReadCameraTracks() {
  for (const std::string& line : ReadListSection("Camera Tracks")) set_->AddVideo(path_, line);
  // Sized by the videos the set holds after the loop, not by the lines read, so that both arrays
  // can be indexed by video number. The flags start false and turn true only when a complete
  // transform is stored.
  set_->transforms.resize(static_cast<size_t>(set_->VideoCount()));
  set_->has_transform.resize(static_cast<size_t>(set_->VideoCount()), false);
}

// Returns false only when the section runs out of tokens, and then nothing is stored, as the
// values are first gathered in `v`. A transform for a video beyond the list still returns true, so
// the caller goes on. `number` must not be negative, since only the upper bound is tested here.
bool CVideoSetParser::ReadTransformValues(const TaggedSection& section, int32_t number) {
  double v[7];
  for (double& value : v) {
    if (!ReadSectionToken(section)) return false;
    value = ParseDoubleC(token_);
  }
  // Tested after all seven values are consumed, so that a skipped transform leaves the reading
  // position at the start of the next one.
  if (number >= set_->VideoCount()) {
    set_->warnings.push_back(FormatC("transform %d skipped: the set has %d videos", number,
                                     set_->VideoCount()));
    std::printf("%s\n", set_->warnings.back().c_str());
    return true;
  }
  SimilarityTransform& transform = set_->transforms[static_cast<size_t>(number)];
  transform.s = v[0];
  transform.R = TransformRotation(v[1], v[2], v[3]);
  transform.t = Eigen::Vector3d(v[4], v[5], v[6]);
  set_->has_transform[static_cast<size_t>(number)] = true;
  std::printf("scale:%f, rotate: %f, %f, %f, translate:%f, %f, %f\n", v[0], v[1], v[2], v[3], v[4],
              v[5], v[6]);
  return true;
}

void CVideoSetParser::ReadGlobalTransformations() {
  // Searching from the start of the file lets the sections stand in any order.
  read_position_ = 0;
  const TaggedSection section = FindSection("Global Transformations");
  int32_t count = 0;
  if (!ReadSectionCount(section, count)) return;
  std::printf("count:%d\n", count);
  // Entries carry no video number here: the i-th transform is for video i. When the section ends
  // early, the complete transforms before that point stay stored.
  for (int32_t i = 0; i < count; ++i) {
    if (!ReadTransformValues(section, i)) break;
  }
}

// The first two numbers of an entry are videos and the last two are tracks. Only the videos are
// checked here, because the track counts are known only once the projects are loaded;
// MissingMatchedTrack checks the tracks against such counts.
void CVideoSetParser::ReadMatchSection(const std::string& name, std::vector<VideoTrackMatch>& out) {
  out.clear();
  read_position_ = 0;
  const TaggedSection section = FindSection(name);
  int32_t count = 0;
  if (!ReadSectionCount(section, count)) return;
  std::printf("count:%d\n", count);
  int32_t outside = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t v[4];
    bool complete = true;
    for (int32_t& value : v) {
      // Once a token is missing, the short circuit stops further reading and `complete` stays
      // false, so a half-read entry is dropped and the loop ends.
      complete = complete && ReadSectionToken(section);
      if (complete) value = ParseIntLenient(token_);
    }
    if (!complete) break;
    // All four numbers are consumed by now, so skipping the entry does not shift the ones after
    // it. With 3 videos, an entry naming video 3 is counted as outside, and all such entries share
    // one warning.
    if (v[0] < 0 || v[0] >= set_->VideoCount() || v[1] < 0 || v[1] >= set_->VideoCount()) {
      ++outside;
      continue;
    }
    out.push_back({v[0], v[1], v[2], v[3], false});
  }
  if (outside > 0) {
    set_->warnings.push_back(FormatC("%d entries of \"%s\" skipped: they name videos outside the "
                                     "list of %d",
                                     outside, name.c_str(), set_->VideoCount()));
    std::printf("%s\n", set_->warnings.back().c_str());
  }
}

void CVideoSetParser::ReadTrackMatches() {
  ReadMatchSection("Track Matches", set_->matches);
  std::printf("all matches:%d\n", static_cast<int32_t>(set_->matches.size()));
}

void CVideoSetParser::ReadGoodTrackMatches() {
  ReadMatchSection("Good Track Matches", set_->good_matches);
  std::printf("good matches:%d\n", static_cast<int32_t>(set_->good_matches.size()));
}

void CVideoSetParser::ReadVideoTransformations() {
  read_position_ = 0;
  const TaggedSection section = FindSection("Video Transformations");
  int32_t count = 0;
  if (!ReadSectionCount(section, count)) return;
  std::printf("count:%d\n", count);
  for (int32_t i = 0; i < count; ++i) {
    if (!ReadSectionToken(section)) break;
    const int32_t flag = ParseIntLenient(token_);
    if (!ReadSectionToken(section)) break;
    const int32_t number = ParseIntLenient(token_);
    if (flag == 0 && number >= 0) {
      if (!ReadTransformValues(section, number)) break;
    } else {
      // The seven values are read and dropped so that the position stays in step. Each record is
      // eleven tokens long: flag, number, seven values and the two passed over below.
      for (int32_t k = 0; k < 7; ++k) ReadSectionToken(section);
    }
    ReadSectionToken(section);
    ReadSectionToken(section);
  }
}

GlobalTransformReport ApplyGlobalTransforms(VideoSet& set, const std::string& path) {
  GlobalTransformReport report;
  if (!set.Load(path, &report.problem)) return report;
  report.read = true;
  // Copied before the transforms are applied, so the warnings of reading come first in the report
  // and later messages follow them. `read` stays true even if applying is then refused, with the
  // reason in `problem`.
  report.skipped = set.warnings;
  ApplyLoadedTransforms(set, report);
  return report;
}

namespace {

// Whether every camera and point of the model is a finite number.
bool SceneValuesFinite(const CameraMotion& video) {
  // Checked on the moved scene rather than on the transform, because finite coordinates multiplied
  // by a finite scale can still overflow. Null frames are passed over.
  for (const VideoFrame* frame : video.frames) {
    if (frame && (!frame->pose.allFinite() || !frame->inverse_pose.allFinite())) return false;
  }
  if (video.linker) {
    for (const MatchSet* track : video.linker->all_tracks) {
      if (!std::isfinite(track->X) || !std::isfinite(track->Y) || !std::isfinite(track->Z)) {
        return false;
      }
    }
  }
  // Manual tracks are held apart from the linker's list, and a model without a linker may still
  // have them.
  for (const MatchSet* track : video.manual_tracks) {
    if (!std::isfinite(track->X) || !std::isfinite(track->Y) || !std::isfinite(track->Z)) return false;
  }
  return true;
}

}  // namespace

// Projects are loaded and unloaded one after another, so the set need not fit in memory at once.
// The check stops at the first failure; the counts of videos not reached, or without a linker,
// stay 0.
bool EveryProjectLoads(VideoSet& set, std::string* problem, std::vector<int32_t>* track_counts) {
  if (track_counts) track_counts->assign(static_cast<size_t>(set.VideoCount()), 0);
  for (int32_t i = 0; i < set.VideoCount(); ++i) {
    std::string why;
    const bool loaded = LoadVideo(set, i, &why);
    if (loaded && track_counts && set.Video(i).linker) {
      (*track_counts)[static_cast<size_t>(i)] = static_cast<int32_t>(set.Video(i).linker->all_tracks.size());
    }
    // Unloading comes before the result is tested, so a load that failed halfway is released too.
    // The track count has to be taken before this point.
    UnloadVideo(set, i);
    if (!loaded) {
      if (problem) *problem = FormatC("video %d: ", i) + why + ".";
      return false;
    }
  }
  return true;
}

// Returns a message for the first entry that names a missing track, or an empty string when there
// is none. A video outside `track_counts` counts as having 0 tracks, so any track of it is
// reported. With 40 tracks, numbers 0 to 39 pass and 40 does not.
std::string MissingMatchedTrack(const std::vector<VideoTrackMatch>& matches, const std::string& section,
                                const std::vector<int32_t>& track_counts) {
  auto tracks_of = [&](int32_t video) {
    return video >= 0 && static_cast<size_t>(video) < track_counts.size() ? track_counts[static_cast<size_t>(video)]
                                                                           : 0;
  };
  for (const VideoTrackMatch& m : matches) {
    for (const auto [video, track] : {std::pair{m.video_a, m.track_a}, std::pair{m.video_b, m.track_b}}) {
      if (track >= 0 && track < tracks_of(video)) continue;
      return "<" + section + FormatC("> entry \"%d %d %d %d\" names track %d of video %d, which has %d automatic "
                                     "tracks",
                                     m.video_a, m.video_b, m.track_a, m.track_b, track, video, tracks_of(video));
    }
  }
  return "";
}

// Works in two phases: every project is moved and written to its temporary first, and only then
// are the temporaries put in place. A failure in the first phase therefore changes no project
// file.
void ApplyLoadedTransforms(VideoSet& set, GlobalTransformReport& report) {
  if (!set.problems.empty()) {
    report.problem = JoinedListProblems(set.problems);
    return;
  }
  // Each moved project waits in a temporary beside its file until every one is written; an
  // early return removes them all and leaves every project as it was.
  std::vector<std::pair<int32_t, std::unique_ptr<AtomicFileWriter>>> staged;
  std::vector<std::string> untransformed;
  for (int32_t i = 0; i < set.VideoCount(); ++i) {
    // Such a video is not loaded at all. Its message is kept aside until the files are in place,
    // so a run that is given up does not list it.
    if (!set.has_transform[static_cast<size_t>(i)]) {
      untransformed.push_back(FormatC("video %d left as it was: the set gives it no transform", i));
      continue;
    }
    std::string problem;
    if (!LoadVideo(set, i, &problem)) {
      report.problem = FormatC("video %d: ", i) + problem + ".";
      UnloadVideo(set, i);
      return;
    }
    CameraMotion& video = set.Video(i);
    const SimilarityTransform& transform = set.transforms[static_cast<size_t>(i)];
    // M holds only the rotation and translation; the scale is applied by the separate call after
    // it. The order matters, because the translation is then scaled along with the scene.
    Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
    M.topLeftCorner<3, 3>() = transform.R;
    M.topRightCorner<3, 1>() = transform.t;
    video.TransformScene(M);
    video.ScaleScene(transform.s);
    if (!SceneValuesFinite(video)) {
      report.problem = FormatC("video %d: its transform takes cameras or points beyond the range "
                               "of numbers.",
                               i);
      UnloadVideo(set, i);
      return;
    }
    // Written straight into the temporary that Commit puts in its place: a save of its own would
    // make a temporary of the temporary, which a killed run would leave under a name that no later
    // save recognises.
    auto file = std::make_unique<AtomicFileWriter>(set.ProjectPath(i));
    const bool written = video.WriteProject(*file, set.ProjectPath(i));
    // The scene is released as soon as it is written, so only the temporaries, not the loaded
    // models, pile up over the videos. The writer outlives it, and its error text is still
    // available below.
    UnloadVideo(set, i);
    if (!written) {
      report.problem = FormatC("video %d: ", i) + set.ProjectPath(i) + " cannot be written" +
                       (file->Error().empty() ? "" : ": " + file->Error()) + ".";
      return;
    }
    staged.emplace_back(i, std::move(file));
  }
  for (auto& [i, file] : staged) {
    // Commits stand on their own: a file that cannot be replaced is reported and the rest go on.
    // With three staged and the second failing, `saved` is 2 and `skipped` gains one line, while
    // `problem` stays empty.
    if (file->Commit()) {
      ++report.saved;
    } else {
      report.skipped.push_back(FormatC("video %d not saved: ", i) + file->Error());
    }
  }
  for (const std::string& line : untransformed) report.skipped.push_back(line);
  for (const std::string& line : report.skipped) std::printf("%s\n", line.c_str());
}

}  // namespace tirn
