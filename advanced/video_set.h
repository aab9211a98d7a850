// Video sets: several solved videos of one scene, each placed in a common frame by a similarity
// transform, with the tracks they share; read from a video-set file.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "advanced/tagged_section_parser.h"
#include "advanced/video_shots.h"

namespace tirn {

// X' = s (R X + t): a point of a video's own frame in the common frame.
struct SimilarityTransform {
  double s = 1.0;
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
};

// The videos of a video-set file, their transforms into the common frame and their track
// matches (all, and those judged good).
struct VideoSet : VideoList {
  std::vector<SimilarityTransform> transforms;  // one per video
  std::vector<bool> has_transform;              // whether the file gave the video's transform
  std::vector<VideoTrackMatch> matches;
  std::vector<VideoTrackMatch> good_matches;
  // What the reader skipped (entries naming videos that are not in the list).
  std::vector<std::string> warnings;
  // `problems` holds, besides the checks of every video list, a transform value that is not a
  // finite number, a scale or translation out of range, and a transform for each video missing
  // or one too many.

  void Clear();
  // Reads the file into the record; false, with `problem` set, when it cannot be read.
  bool Load(const std::string& path, std::string* problem = nullptr);
};

// What applying a video set's transforms did.
struct GlobalTransformReport {
  bool read = false;    // the file was read
  std::string problem;  // why nothing was done
  int32_t saved = 0;    // projects moved into the common frame and saved
  // One line per video left as it was (no transform, project not loaded or not saved) and per
  // entry of the file that was skipped.
  std::vector<std::string> skipped;
};

// The range of a transform's scale and translation: beyond it a project's values would lose their
// precision or leave the range of numbers the project files hold.
inline constexpr double kMinTransformScale = 1e-6;
inline constexpr double kMaxTransformScale = 1e6;
inline constexpr double kMaxTransformTranslation = 1e9;

// Reads video-set files: the sections "Camera Tracks" (count, one project path per line),
// "Global Transformations" (count, then per video scale, rotations about x, y and z in radians,
// translation), "Track Matches" and "Good Track Matches" (count, then "a b ta tb" per match), in
// any order. Entries are read up to the section's closing tag whatever its count says; what
// disagrees with the file's own counts, or cannot be a transform, is recorded in `problems`.
class CVideoSetParser : public CTaggedSectionParser {
 public:
  explicit CVideoSetParser(VideoSet* set) : set_(set) {}

  bool Parse(const std::string& path);
  void ReadCameraTracks();
  void ReadGlobalTransformations();
  void ReadTrackMatches();
  void ReadGoodTrackMatches();
  // A "Video Transformations" section: per entry a flag, a video number, the seven values of a
  // transform and two words that are skipped; entries flagged 0 set their video's transform.
  void ReadVideoTransformations();

 private:
  // Count, then four integers per match; matches naming videos outside the list are skipped.
  void ReadMatchSection(const std::string& name, std::vector<VideoTrackMatch>& out);
  // The seven values of a transform into video `number`'s entry.
  bool ReadTransformValues(const TaggedSection& section, int32_t number);
  // The strict checks behind `problems`, over the whole file.
  void CheckSections();

  VideoSet* set_;
};

// R = Rz(z) Ry(y) Rx(x), the rotation of a transform entry.
Eigen::Matrix3d TransformRotation(double x, double y, double z);

// Moves every video of the set that has a transform into the common frame (every pose becomes
// pose M^-1 with M = [R | t], every point M X, then translations and points times s) and saves
// its project at its own path, descriptors included. All or nothing: when the set has problems,
// a project cannot be loaded, a moved value is not finite or a moved project cannot be written,
// no project changes and `problem` says why (a second run would otherwise move the others twice).
// The moved projects are written into temporaries beside them first and put in their places
// together at the end. Videos without a transform (left by an estimate) are left as they are and
// reported.
GlobalTransformReport ApplyGlobalTransforms(VideoSet& set, const std::string& path);
// The same for a set already read, adding to the report.
void ApplyLoadedTransforms(VideoSet& set, GlobalTransformReport& report);
// Whether every project of the set loads; false with `problem` naming the first that does not.
// `track_counts`, when given, receives each video's number of automatic tracks.
bool EveryProjectLoads(VideoSet& set, std::string* problem, std::vector<int32_t>* track_counts = nullptr);
// The first entry of `matches` (read from the section `section`) that names a track its video
// does not have, as "<SECTION> entry "a b ta tb" names track T of video V, which has N automatic
// tracks"; empty when every entry names tracks that exist. `track_counts` holds each video's
// number of automatic tracks (EveryProjectLoads).
std::string MissingMatchedTrack(const std::vector<VideoTrackMatch>& matches, const std::string& section,
                                const std::vector<int32_t>& track_counts);

}  // namespace tirn
