// Video matching over the videos of a video-shots file, and the file's reader and writer.
#include "advanced/video_shots.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>

#include "advanced/block_search.h"
#include "advanced/similarity_map.h"
#include "advanced/track_correspondence.h"
#include "base/atomic_file.h"
#include "base/text_numbers.h"
#include "model/camera_motion.h"

namespace tirn {

namespace {

// Block searches per pair of videos, and the new track pairs a block must add to go on.
constexpr int32_t kVideoPairBlockLimit = 10;
// The pairs of a block that falls short still count: blocks adding 80, 40 and 12 pairs stop the
// search after the third with 132 pairs.
constexpr int32_t kMinPairsPerBlock = 30;

}  // namespace

// Defined here rather than in the header because the unique_ptr members need the complete
// CameraMotion type, which the header only forward-declares.
VideoList::VideoList() = default;
VideoList::~VideoList() = default;

void VideoList::ClearVideoList() {
  videos.clear();
  listed_paths.clear();
  project_paths.clear();
  problems.clear();
}

// Runs after the list has been read, since it looks at the parsed paths as well as at the
// sections. Problems are appended and none ends the checks, so one run reports them all.
void CheckVideoListFile(CTaggedSectionParser& parser, VideoList& list,
                        const std::vector<std::string>& sections) {
  parser.CheckSectionsGivenOnce(sections, list.problems);
  parser.CheckListSection("Camera Tracks", list.problems);
  // A file that does not exist is told apart by its path; it cannot be loaded anyway.
  std::map<std::string, int32_t> projects;
  for (int32_t i = 0; i < list.VideoCount(); ++i) {
    // The system would read the path only up to the NUL, and a rewrite would carry the rest on.
    if (list.listed_paths[static_cast<size_t>(i)].find('\0') != std::string::npos) {
      list.problems.push_back(FormatC("the path of video %d holds a NUL byte, which no file name holds: the "
                                      "file is damaged",
                                      i));
      continue;
    }
    struct stat status;
    std::string key;
    if (stat(list.ProjectPath(i).c_str(), &status) == 0) {
      // Device and inode together identify a file. The casts to uintmax_t match %ju whatever width
      // the platform gives these types.
      key = FormatC("file %ju:%ju", static_cast<uintmax_t>(status.st_dev),
                    static_cast<uintmax_t>(status.st_ino));
    } else {
      std::error_code error;
      // Normalises a path even when its last parts do not exist, so "a/../b" and "b" in one folder
      // give the same key. If that fails, the path's text is compared as it stands.
      const std::filesystem::path resolved =
          std::filesystem::weakly_canonical(list.ProjectPath(i), error);
      key = "path " + (error ? list.ProjectPath(i) : resolved.string());
    }
    // emplace keeps the first holder of a key, so a project listed as videos 0, 2 and 5 is
    // reported as 0 and 2, then 0 and 5.
    const auto [at, added] = projects.emplace(key, i);
    if (!added) {
      list.problems.push_back(FormatC("videos %d and %d are the same project ", at->second, i) +
                              list.ProjectPath(i));
    }
  }
  parser.CheckMatchSection("Track Matches", list.problems);
  parser.CheckNothingAfterLastTag(list.problems);
}

std::string JoinedListProblems(const std::vector<std::string>& problems) {
  std::string text = "the file cannot be used: ";
  for (size_t i = 0; i < problems.size(); ++i) text += (i > 0 ? "; " : "") + problems[i];
  return text + ".";
}

// ClearVideoList leaves the matches alone, and they refer to videos by number, so they have to go
// together with the list.
void VideoShots::ClearVideos() {
  ClearVideoList();
  matches.clear();
}

// On success `problem` is left untouched, so callers can chain several loads on one string and
// test it for emptiness afterwards.
bool LoadVideo(VideoList& list, int32_t number, std::string* problem) {
  CameraMotion& video = list.Video(number);
  if (video.LoadProject(list.ProjectPath(number), true)) return true;
  if (problem) {
    *problem = list.ProjectPath(number) + " cannot be loaded";
    if (!video.LoadProblem().empty()) *problem += ": " + video.LoadProblem();
  }
  return false;
}

// The model object stays in the list, so the video keeps its number and LoadVideo can fill it
// again.
void UnloadVideo(VideoList& list, int32_t number) {
  CameraMotion& video = list.Video(number);
  video.ClearFeatureTracks();
  video.Clear();
}

// The three lists grow together, which lets one number index the model, the listed path and the
// resolved path.
void VideoList::AddVideo(const std::string& list_file, const std::string& listed) {
  auto video = std::make_unique<CameraMotion>();
  video->Initialize();
  videos.push_back(std::move(video));
  listed_paths.push_back(listed);
  project_paths.push_back(ResolveListedPath(list_file, listed));
}

// True means only that the video list was read. What CheckVideoListFile finds goes into the
// record's problems, which the caller must look at before writing.
bool CVideoShotsParser::Parse(const std::string& path) {
  shots_->ClearVideos();
  if (!Load(path)) return false;
  std::printf("%s\n", path.c_str());
  read_position_ = 0;
  if (!FindSection("Camera Tracks").Found()) {
    load_error_ = "it has no \"<Camera Tracks>\" section";
    return false;
  }
  ReadCameraTracks();
  CheckVideoListFile(*this, *shots_, {"Camera Tracks", "Track Matches"});
  return true;
}

void CVideoShotsParser::ReadCameraTracks() {
  for (const std::string& line : ReadListSection("Camera Tracks")) shots_->AddVideo(path_, line);
}

// Both counts are taken from the lists written below them, so they agree with the lines that
// follow. The paths go out as listed, not as resolved, and a match's `good` flag is not saved.
bool CVideoShotsParser::WriteFile(const std::string& path, std::string* error) {
  std::string text = "<Camera Tracks>\n" + std::to_string(shots_->VideoCount()) + "\n";
  for (const std::string& listed : shots_->listed_paths) text += listed + "\n";
  text += "</Camera Tracks>\n\n<Track Matches>\n" + std::to_string(shots_->matches.size()) + "\n";
  for (const VideoTrackMatch& m : shots_->matches) {
    text += FormatC("%d %d %d %d\n", m.video_a, m.video_b, m.track_a, m.track_b);
  }
  text += "</Track Matches>\n";
  AtomicFileWriter writer(path);
  // Commit comes last and runs only when the whole text was written, so a failed write does not
  // replace the previous file.
  if (writer.IsOpen() && writer.WriteText(text) && writer.Commit()) return true;
  if (error) *error = writer.Error();
  return false;
}

// Both videos must be loaded beforehand. The pairs gather in a local set and reach the record only
// after the last block, so a failure midway adds no matches.
int32_t MatchVideoPair(VideoShots& shots, int32_t video_a, int32_t video_b,
                       std::string* problem) {
  CameraMotion& a = shots.Video(video_a);
  CameraMotion& b = shots.Video(video_b);
  SimilarityMap map;
  if (!BuildVideoPairMap(a, b, map)) {
    if (problem) *problem = "the tracks carry no feature descriptors";
    return -1;
  }
  const int32_t na = a.GetFrameCount();
  const int32_t nb = b.GetFrameCount();
  VisitedMask visited;
  // The mask spans the frames of both videos on each axis: 100 and 150 frames give 250 x 250. It
  // is created once, outside the loop, so that each search receives the state left by the earlier
  // ones.
  visited.Create(na + nb, na + nb, 1, 0);
  TrackPairSet pairs;
  std::vector<int32_t> list_a, list_b;
  for (int32_t repetition = 0; repetition < kVideoPairBlockLimit; ++repetition) {
    // A map without a positive cell between the videos offers no further block.
    if (!FindSimilarBlockAcross(map, list_a, list_b, na, nb, a.min_track_length,
                                b.min_track_length, visited)) {
      break;
    }
    std::string pair_problem;
    const int32_t added = CollectTrackPairs(a, b, list_a, list_b, pairs, &pair_problem);
    if (!pair_problem.empty()) {
      if (problem) *problem = pair_problem;
      return -1;
    }
    std::printf("Add Count:%d\n", added);
    if (added < kMinPairsPerBlock) {
      std::printf("Stop!!!\n");
      break;
    }
  }
  std::printf("Track pairs:%d\n", static_cast<int32_t>(pairs.size()));
  // A smaller set is dropped, yet its size is still returned: 40 pairs add no matches, but the
  // caller counts the videos as matched, not skipped.
  if (static_cast<int32_t>(pairs.size()) >= kMinVideoPairMatches) {
    for (const auto& [track_a, track_b] : pairs) {
      shots.matches.push_back({video_a, video_b, track_a, track_b, false});
    }
  }
  return static_cast<int32_t>(pairs.size());
}

// The projects themselves are not saved here; the one file written is the list, and only after
// every pair went through.
VideoMatchingReport MatchVideos(VideoShots& shots, const std::string& path) {
  VideoMatchingReport report;
  CVideoShotsParser parser(&shots);
  if (!parser.Parse(path)) {
    report.problem = path + " cannot be read as a video-shots file: " + parser.LoadError() + ".";
    return report;
  }
  if (!shots.problems.empty()) {
    report.problem = path + ": " + JoinedListProblems(shots.problems);
    return report;
  }
  if (shots.VideoCount() == 0) {
    report.problem = path + " lists no videos.";
    return report;
  }
  // Each pair loads its two videos afresh and empties them afterwards, so at most two projects are
  // held at a time. Four videos make 6 pairs, and each video is loaded three times.
  for (int32_t ia = 0; ia < shots.VideoCount(); ++ia) {
    for (int32_t ib = ia + 1; ib < shots.VideoCount(); ++ib) {
      std::string problem;
      // The chain stops at the first failure, so `problem` holds the reason of the step that
      // failed and the matching never sees a video that did not load.
      if (LoadVideo(shots, ia, &problem) && LoadVideo(shots, ib, &problem) &&
          MatchVideoPair(shots, ia, ib, &problem) >= 0) {
        ++report.pairs_matched;
      }
      if (!problem.empty()) {
        const std::string line = FormatC("videos %d and %d not matched: ", ia, ib) + problem;
        std::printf("%s\n", line.c_str());
        report.skipped_pairs.push_back(line);
      }
      // Runs after failures too, so nothing of this pair remains when the next one loads.
      UnloadVideo(shots, ia);
      UnloadVideo(shots, ib);
    }
  }
  // Set before the file is written, so the report can show matches even when `written` stays
  // false.
  report.matches = static_cast<int32_t>(shots.matches.size());
  // The file is rewritten whole from this run's matches: with a pair missing, the matches the
  // file held for it would be lost, so the file keeps everything it held.
  if (!report.skipped_pairs.empty()) {
    // The total is n(n - 1) / 2 unordered pairs: 5 videos give 10.
    report.problem = path + FormatC(" keeps the matches it held: %zu of %d pairs of videos could not be matched.",
                                    report.skipped_pairs.size(),
                                    shots.VideoCount() * (shots.VideoCount() - 1) / 2);
    return report;
  }
  std::string error;
  if (!parser.WriteFile(path, &error)) {
    report.problem = path + " cannot be written: " + error;
    return report;
  }
  report.written = true;
  return report;
}

}  // namespace tirn
