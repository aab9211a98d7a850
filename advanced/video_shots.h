// Video matching: which automatic tracks of several solved videos of one scene are the same scene
// points, read from and written back to a video-shots file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "advanced/tagged_section_parser.h"

class CameraMotion;

namespace tirn {

// A track of video A that is the same scene point as a track of video B. Videos are numbered by
// their position in the file's list, tracks by their position in their project's list of
// automatic tracks.
struct VideoTrackMatch {
  int32_t video_a = 0;
  int32_t video_b = 0;
  int32_t track_a = 0;
  int32_t track_b = 0;
  bool good = false;  // set by the joint registration of a video set
};

// The videos of a video-shots or video-set file: one model per listed project, which holds the
// project only while an operation works on that video. A video's number is its position.
class VideoList {
 public:
  VideoList();
  ~VideoList();
  VideoList(const VideoList&) = delete;
  VideoList& operator=(const VideoList&) = delete;

  std::vector<std::unique_ptr<CameraMotion>> videos;
  // Each video's project path as the file lists it (written back as it was) and as it is opened
  // (relative paths taken from the file's folder).
  std::vector<std::string> listed_paths;
  std::vector<std::string> project_paths;
  // What makes the file unfit for a run that writes (see CheckVideoListFile), one line each.
  std::vector<std::string> problems;

  // Adds a video whose project path is `listed` as written in the list file `list_file`.
  void AddVideo(const std::string& list_file, const std::string& listed);
  void ClearVideoList();
  int32_t VideoCount() const { return static_cast<int32_t>(videos.size()); }
  CameraMotion& Video(int32_t number) { return *videos[static_cast<size_t>(number)]; }
  const std::string& ProjectPath(int32_t number) const {
    return project_paths[static_cast<size_t>(number)];
  }
};

// The checks every file that lists videos must pass before a run writes anything, one line per
// problem into `list.problems`: each of `sections` given at most once, the "<Camera Tracks>"
// section closed (not cut) and its count equal to the projects it lists, the "<Track Matches>"
// section (when there is one) closed with four whole numbers per match of its count, nothing
// after the last tag (a cut inside a tag), no path holding a NUL byte, and no project listed
// twice. Projects are compared by device and inode, so one file reached under two names,
// through a link or a hard link, counts once: a run would otherwise work on it twice.
void CheckVideoListFile(CTaggedSectionParser& parser, VideoList& list,
                        const std::vector<std::string>& sections);
// "the file cannot be used: " and the problems, joined.
std::string JoinedListProblems(const std::vector<std::string>& problems);

// Loads a video's project, descriptors included (so that saving it back keeps them); false,
// with `problem` naming the project and why, when it cannot be loaded.
bool LoadVideo(VideoList& list, int32_t number, std::string* problem);
// Empties a video's model after its work.
void UnloadVideo(VideoList& list, int32_t number);

// The videos of a video-shots file and the track matches found between them.
struct VideoShots : VideoList {
  std::vector<VideoTrackMatch> matches;

  // Drops the videos and the matches.
  void ClearVideos();
};

// What a video-matching run did.
struct VideoMatchingReport {
  bool written = false;   // the file was rewritten with the run's matches
  std::string problem;    // why nothing was written (the file could not be read, has no video
                          // list, a pair could not be matched, or it could not be written)
  int32_t pairs_matched = 0;
  // One line per pair of videos that could not be matched, and why.
  std::vector<std::string> skipped_pairs;
  int32_t matches = 0;
};

// Track pairs a pair of videos must yield before its matches are kept.
inline constexpr int32_t kMinVideoPairMatches = 101;

// Reads and writes video-shots files: a "<Camera Tracks>" section with the number of videos and
// one project path per line, and a "<Track Matches>" section with the number of matches and one
// "a b ta tb" line per match. The reader takes only the video list; the matches are always
// recomputed.
class CVideoShotsParser : public CTaggedSectionParser {
 public:
  explicit CVideoShotsParser(VideoShots* shots) : shots_(shots) {}

  // Reads the video list of the file into the record (replacing the videos it held) and checks
  // the file (CheckVideoListFile). False, with the record emptied and LoadError() saying why,
  // when the file cannot be read or has no "<Camera Tracks>" section.
  bool Parse(const std::string& path);
  void ReadCameraTracks();
  // Writes the record's videos and matches; false, with `error` set, when the file cannot be
  // written (the previous file then stays as it was).
  bool WriteFile(const std::string& path, std::string* error = nullptr);

 private:
  VideoShots* shots_;
};

// Matches every pair of videos of the file (a < b, in list order) and rewrites the file with the
// matches when every pair could be matched. A file that cannot be read, lists no videos or fails
// the checks of CheckVideoListFile is left as it is; a pair with a video whose project cannot be
// loaded, or whose tracks carry no descriptors, is reported, and the file then keeps what it held.
VideoMatchingReport MatchVideos(VideoShots& shots, const std::string& path);

// Matches two loaded videos: up to ten blocks of their two-video map, the tracks of each block's
// frames paired by descriptors and epipolar geometry. The pairs become matches of the record when
// there are more than 100 of them. Returns the number of track pairs found; -1, with `problem`
// set, when the tracks cannot be matched.
int32_t MatchVideoPair(VideoShots& shots, int32_t video_a, int32_t video_b,
                       std::string* problem = nullptr);

}  // namespace tirn
