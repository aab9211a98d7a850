// Writes one picture per frame under consecutive numbered file names.
#include "advanced/numbered_picture_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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
  std::string why;
};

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
  auto make_and_save = [&](int32_t i) {
    FrameOutcome outcome;
    Picture picture;
    if (!make(i, picture, outcome.why)) return outcome;
    if (!picture.Save(paths[i], jpeg_quality)) {
      outcome.why = "cannot write " + paths[i] + ": " + picture.LastError();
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
    } else {
      std::printf("Frame %d not written: %s\n", i, outcome.why.c_str());
      report.RecordFailure(outcome.why);
    }
    if (progress_format != nullptr) std::printf(progress_format, i);
  }
  return report;
}

}  // namespace tirn
