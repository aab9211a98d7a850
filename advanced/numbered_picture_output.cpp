// Writes one picture per frame under consecutive numbered file names.
#include "advanced/numbered_picture_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/string_helpers.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "tracking/worker_threads.h"

namespace tirn {
namespace {

struct FrameOutcome {
  bool written = false;
  bool skipped = false;  // not tried: an earlier picture stopped the run
  bool stops = false;    // a failed write that stops the run
  std::string why;
};

// True when a picture that cannot be written failed because of what stands in its own place (a
// pipe, a folder, a device or a read-only file): the next name may well be written. Any other
// failure (a folder that takes no file, a full disk, a file-size limit) would meet every later
// picture as well.
bool OnlyThisTargetIsRefused(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  return !S_ISREG(status.st_mode) || faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

// The path with links and "." and ".." resolved as far as it exists (the rest is kept as
// written), so that two names of one file compare equal.
std::string ResolvedPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (!error) return resolved.string();
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// The file's device and inode, which name it whatever links lead to it; nothing when it does
// not exist.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::make_pair(status.st_dev, status.st_ino);
}

}  // namespace

std::vector<std::string> FramePictureFiles(const StructureMotion& model) {
  std::vector<std::string> files;
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    if (const VideoFrame* frame = model.GetFrame(i)) files.push_back(frame->image_file_name);
  }
  return files;
}

std::vector<std::string> NumberedPicturePaths(int frame_count, const std::string& first_path) {
  std::vector<std::string> paths;
  std::string path = first_path;
  for (int i = 0; i < frame_count; ++i) {
    paths.push_back(path);
    OffsetFileNameFrameNumber(path, 1);
  }
  return paths;
}

std::string OutputOverwritingASource(const std::vector<std::string>& outputs,
                                     const std::vector<std::string>& sources) {
  std::map<std::string, const std::string*> source_names;
  std::map<std::pair<dev_t, ino_t>, const std::string*> source_files;
  for (const std::string& source : sources) {
    source_names.emplace(ResolvedPath(source), &source);
    if (const auto identity = FileIdentity(source)) source_files.emplace(*identity, &source);
  }
  for (const std::string& output : outputs) {
    const std::string* source = nullptr;
    if (const auto named = source_names.find(ResolvedPath(output)); named != source_names.end()) {
      source = named->second;
    } else if (const auto identity = FileIdentity(output)) {
      if (const auto same = source_files.find(*identity); same != source_files.end()) {
        source = same->second;
      }
    }
    if (source != nullptr) return output + " is the input picture " + *source;
  }
  return "";
}

PictureSequenceReport WriteNumberedPictures(int frame_count, const std::string& first_path,
                                            int jpeg_quality, const char* progress_format,
                                            const FramePictureMaker& make,
                                            const std::vector<std::string>& sources) {
  PictureSequenceReport report;
  report.frames_asked = std::max(frame_count, 0);
  const std::vector<std::string> paths = NumberedPicturePaths(report.frames_asked, first_path);
  if (const std::string overlap = OutputOverwritingASource(paths, sources); !overlap.empty()) {
    const std::string why = overlap + ": nothing was written";
    std::printf("%s\n", why.c_str());
    report.RecordFailure(why);
    report.failures = report.frames_asked;
    return report;
  }
  // The first frame whose picture could not be written for a reason the later ones would meet as
  // well: the frames after it that are not written yet are skipped, those before it still tried.
  std::atomic<int32_t> stopped_at{std::numeric_limits<int32_t>::max()};
  auto make_and_save = [&](int32_t i) {
    FrameOutcome outcome;
    outcome.skipped = i > stopped_at.load();
    if (outcome.skipped) return outcome;
    Picture picture;
    if (!make(i, picture, outcome.why)) return outcome;
    outcome.skipped = i > stopped_at.load();
    if (outcome.skipped) return outcome;
    if (!picture.Save(paths[i], jpeg_quality)) {
      outcome.why = picture.LastError();
      outcome.stops = !OnlyThisTargetIsRefused(paths[i]);
      for (int32_t first = stopped_at.load(); outcome.stops && i < first;) {
        if (stopped_at.compare_exchange_weak(first, i)) break;
      }
      return outcome;
    }
    outcome.written = true;
    return outcome;
  };
  // The calling thread only waits for the frames in order, so the workers get every thread. Each
  // holds one source and one output picture; a few frames ahead keep them busy.
  const int32_t threads = TrackingThreads();
  const int32_t workers = threads > 1 ? std::min(threads, report.frames_asked) : 0;
  FramePrefetch<FrameOutcome> frames(report.frames_asked, workers, 2 * std::max(workers, 1),
                                     make_and_save);
  for (int i = 0; i < report.frames_asked; ++i) {
    const FrameOutcome outcome = frames.Take();
    if (outcome.written) {
      ++report.frames_written;
    } else if (outcome.skipped) {
      ++report.failures;
      continue;
    } else {
      std::printf("Frame %d not written: %s\n", i, outcome.why.c_str());
      report.RecordFailure(outcome.why);
      if (outcome.stops && report.stopped_by.empty()) report.stopped_by = outcome.why;
    }
    if (progress_format != nullptr) std::printf(progress_format, i);
  }
  return report;
}

}  // namespace tirn
