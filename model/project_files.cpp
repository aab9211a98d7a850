// Project load and save: the format is chosen by the path's extension.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/atomic_file.h"
#include "base/string_helpers.h"
#include "model/camera_motion.h"
#include "model/camera_value_limits.h"
#include "model/project_data.h"
#include "model/track_binary_file_parser.h"
#include "model/track_file_parser.h"
#include "model/track_linker.h"

namespace {

// Exactly ".tirb", case-sensitive: "x.TIRB" is a text project.
bool IsBinaryProjectPath(const std::string& path) { return ExtractExtension(path) == ".tirb"; }

// The path as the project remembers it. A load moves the current directory, so a relative path
// is made absolute first; otherwise a later save to the remembered path would land elsewhere.
std::string RememberedPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

}  // namespace

bool CameraMotion::LoadProject(const std::string& path, bool load_descriptors) {
  const std::string remembered = RememberedPath(path);
  auto load_with = [&](auto&& parser) {
    const bool done = parser.LoadProject(path, load_descriptors);
    load_problem_ = done ? std::string() : parser.Problem();
    load_problem_shown_ = !done && parser.ProblemShown();
    return done;
  };
  const bool loaded = IsBinaryProjectPath(path) ? load_with(CTrackBinaryFileParser(this))
                                                : load_with(CTrackFileParser(this));
  if (loaded) {
    project_path = remembered;
    UpdateProjectTitle();
  }
  return loaded;
}

bool CameraMotion::SaveProject(const std::string& path) {
  auto save_with = [&](auto&& parser) {
    const bool done = parser.SaveProject(path);
    save_problem_ = done ? std::string() : parser.Problem();
    return done;
  };
  const bool saved = IsBinaryProjectPath(path) ? save_with(CTrackBinaryFileParser(this))
                                               : save_with(CTrackFileParser(this));
  if (saved) {
    project_path = RememberedPath(path);
    UpdateProjectTitle();
  }
  return saved;
}

bool CameraMotion::WriteProject(tirn::AtomicFileWriter& file, const std::string& path) {
  auto write_with = [&](auto&& parser) {
    const bool done = parser.WriteProject(file, path);
    save_problem_ = done ? std::string() : parser.Problem();
    return done;
  };
  return IsBinaryProjectPath(path) ? write_with(CTrackBinaryFileParser(this))
                                   : write_with(CTrackFileParser(this));
}

namespace tirn {

bool RefuseUnstorableProject(const CameraMotion& model, const std::string& path, std::string& problem) {
  // A file the readers would refuse is not written: the previous one stays loadable.
  const std::string unstorable = UnstorableCameraValue(model);
  if (unstorable.empty()) return false;
  const std::string text = "Cannot save the project to " + path + ": " + unstorable;
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  ShowProjectMessage(text);
  problem = unstorable;
  return true;
}

bool CommitProjectFile(AtomicFileWriter& file, std::string& problem) {
  if (file.Commit()) return true;
  std::printf("%s\n", file.Error().c_str());
  ShowProjectMessage("无法保存工程文件！");
  problem = file.Error();
  return false;
}

}  // namespace tirn

uint64_t CameraMotion::ContentDigest() const {
  // The text the project file would hold (the sequence named absolutely), so whatever a save
  // keeps changes the digest and nothing else does.
  char* text = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  if (memory == nullptr) return 0;
  if (GetFrameCount() > 0 || HasTracks()) {
    CTrackFileParser(const_cast<CameraMotion*>(this)).WriteProjectText(memory, sequence_pattern);
  }
  std::fclose(memory);
  const uint64_t digest = std::hash<std::string_view>()(std::string_view(text, size));
  std::free(text);
  return digest;
}

bool StructureMotion::HasTracks() const {
  return (linker && !linker->all_tracks.empty()) || !manual_tracks.empty();
}
