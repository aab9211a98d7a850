// What the file fuzz runner's children do with batch scripts, video-shots and video-set files,
// and with numbered pictures written over complete ones until a signal ends the writer.
#include "support/file_fuzz_children.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "advanced/numbered_picture_output.h"
#include "advanced/video_set.h"
#include "advanced/video_shots.h"
#include "base/atomic_file.h"
#include "image/picture.h"
#include "model/batch_tracking.h"
#include "support/child_process.h"
#include "support/loaded_model_checks.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace tirn::test {
namespace {

constexpr int kOldPictureWidth = 24;
constexpr int kOldPictureHeight = 16;
constexpr int kNewPictureWidth = 320;
constexpr int kNewPictureHeight = 240;

std::string FramePicture(const std::string& folder, int frame) {
  return folder + "/frame" + std::to_string(frame) + ".png";
}

Picture PlainPicture(int width, int height, uint8_t shade) {
  Picture picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.SetPixelColor(x, y, {static_cast<uint8_t>(x * 7 + shade), static_cast<uint8_t>(y * 5),
                                   shade, 0});
    }
  }
  return picture;
}

std::vector<std::string> ListedProjects(const std::string& folder) {
  return {folder + "/" + kFuzzListedText, folder + "/" + kFuzzListedBinary};
}

std::vector<std::string> BytesOf(const std::vector<std::string>& paths) {
  std::vector<std::string> bytes;
  for (const std::string& path : paths) bytes.push_back(ReadFileBytes(path));
  return bytes;
}

}  // namespace

bool ParseFuzzRunOptions(const std::vector<std::string>& args, FuzzRunOptions* options,
                         std::string* cli, const char* usage, std::FILE* err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const bool valued = i + 1 < args.size();
    if (args[i] == "--seed" && valued) {
      options->seed = static_cast<uint32_t>(std::stoul(args[++i]));
    } else if (args[i] == "--inputs" && valued) {
      options->max_inputs = std::stol(args[++i]);
    } else if (args[i] == "--keep" && valued) {
      options->keep = args[++i];
    } else if (args[i] == "--cli" && valued && cli) {
      *cli = args[++i];
    } else if (!args[i].empty() && std::isdigit(static_cast<unsigned char>(args[i][0]))) {
      options->seconds = std::stod(args[i]);
    } else {
      std::fprintf(err, "%s\n", usage);
      return false;
    }
  }
  return true;
}

ListFileSeed FuzzBatchScriptSeed() {
  ListFileSeed seed{"script.txt", std::string("2\n") + kFuzzListedText + "\n" + kFuzzListedBinary + "\n", 0};
  // A cut before the last path's first byte leaves fewer paths than the count.
  seed.complete_at = seed.bytes.find(kFuzzListedBinary) + 1;
  return seed;
}

ListFileSeed FuzzVideoShotsSeed() {
  // A cut anywhere before the last closing tag leaves a section open: match-videos must refuse it
  // rather than rewrite the file with the videos it could read. Cut right after the video list,
  // the file is a whole one without matches.
  ListFileSeed seed{"shots.txt",
                    std::string("<Camera Tracks>\n2\n") + kFuzzListedText + "\n" + kFuzzListedBinary +
                        "\n</Camera Tracks>\n\n<Track Matches>\n2\n0 1 0 0\n0 1 1 1\n</Track Matches>\n",
                    0};
  seed.complete_at = seed.bytes.rfind('>') + 1;
  seed.whole_at = seed.bytes.find("</Camera Tracks>") + std::strlen("</Camera Tracks>");
  return seed;
}

std::string FuzzVideoListTransforms() {
  return "<Global Transformations>\n2\n2 0 0 0 0 0 0\n1 0 0 0 0 0 0\n</Global Transformations>\n";
}

std::vector<ListFileCase> FuzzVideoListCases() {
  const std::string a = kFuzzListedText;
  const std::string b = kFuzzListedBinary;
  auto list = [](const std::string& count, const std::vector<std::string>& paths) {
    std::string text = "<Camera Tracks>\n" + count + "\n";
    for (const std::string& path : paths) text += path + "\n";
    return text + "</Camera Tracks>\n";
  };
  const std::string videos = list("2", {a, b});
  auto hard_link = [a](const std::string& folder) {
    return link((folder + "/" + a).c_str(), (folder + "/hard.tir").c_str()) == 0;
  };
  auto symbolic_link = [a](const std::string& folder) {
    return symlink(a.c_str(), (folder + "/soft.tir").c_str()) == 0;
  };
  const std::string matches = "<Track Matches>\n1\n0 1 0 0\n</Track Matches>\n";
  const std::string transforms = FuzzVideoListTransforms();
  return {
      {"a count above the paths", list("3", {a, b}), {}, false},
      {"a count beyond the whole numbers", list("99999999999", {a, b}), {}, false},
      {"a count below the paths", list("1", {a, b}), {}, false},
      {"a path listed twice", list("2", {a, a}), {}, false},
      {"another spelling of a path", list("2", {a, "./" + a}), {}, false},
      {"a symbolic link to a listed project", list("2", {a, "soft.tir"}), symbolic_link, false},
      {"a hard link to a listed project", list("2", {a, "hard.tir"}), hard_link, false},
      {"a second video list", videos + list("1", {b}), {}, false},
      {"matches given twice", videos + matches + matches, {}, false},
      // Video matching reads no transforms (and writes none back).
      {"a second set of transforms", videos + transforms + transforms, {}, true},
  };
}

ListFileSeed FuzzVideoSetSeed() {
  // The transforms come last: a cut anywhere before their closing tag leaves a section open or
  // a video without its transform.
  ListFileSeed seed{"set.txt",
                    std::string("<Camera Tracks>\n2\n") + kFuzzListedText + "\n" + kFuzzListedBinary +
                        "\n</Camera Tracks>\n<Track Matches>\n1\n0 1 0 0\n</Track Matches>\n"
                        "<Global Transformations>\n2\n2 0.1 -0.2 0.3 1 -2 0.5\n1 0 0 0 0 0 0\n"
                        "</Global Transformations>\n",
                    0};
  seed.complete_at = seed.bytes.rfind('>') + 1;
  return seed;
}

int ReadBatchScriptInFuzzChild(const std::string& path) {
  std::string problem;
  const std::optional<SysManger::BatchScript> script = SysManger::ReadBatchScript(path, &problem);
  if (!script) return problem.empty() ? kFuzzAcceptedBrokenModel : kFuzzRefused;
  if (script->count_disagrees) return problem.empty() ? kFuzzAcceptedBrokenModel : kFuzzRefused;
  if (!problem.empty() || static_cast<int>(script->paths.size()) != script->declared) {
    return kFuzzAcceptedBrokenModel;
  }
  for (const std::string& listed : script->paths) {
    if (listed.empty() || listed[0] != '/' || listed.find('\0') != std::string::npos) {
      return kFuzzAcceptedUnsoundValue;
    }
  }
  return kFuzzAccepted;
}

namespace {

// The file's bytes when it is a regular file; its type otherwise (a pipe or device is not read).
std::string FileState(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (std::filesystem::is_regular_file(status)) return ReadFileBytes(path);
  return "type " + std::to_string(static_cast<int>(status.type()));
}

}  // namespace

namespace {

// The count the file's video list declares; -1 when it has none that reads.
int32_t DeclaredVideoCount(const std::string& path) {
  VideoShots probe;
  CVideoShotsParser parser(&probe);
  int32_t count = -1;
  std::vector<std::string> ignored;
  if (parser.Parse(path)) parser.SectionWords("Camera Tracks", count, ignored);
  return count;
}

}  // namespace

int MatchVideosInFuzzChild(const std::string& path) {
  const std::string before = FileState(path);
  const int32_t declared = DeclaredVideoCount(path);
  VideoShots shots;
  const VideoMatchingReport report = MatchVideos(shots, path);
  // A refused file keeps every byte.
  if (!report.written) return FileState(path) == before ? kFuzzRefused : kFuzzRefusedChangedModel;
  // What the writer wrote must read again and pass the checks, with every video the file declared
  // (not only those a lenient reader took from a cut or miscounted list).
  VideoShots again;
  CVideoShotsParser parser(&again);
  if (!parser.Parse(path) || !again.problems.empty() || again.listed_paths != shots.listed_paths ||
      again.VideoCount() != declared) {
    return kFuzzAcceptedBrokenModel;
  }
  return kFuzzAccepted;
}

int ApplyVideoSetInFuzzChild(const std::string& path, const std::string& folder) {
  const std::vector<std::string> projects = ListedProjects(folder);
  const std::vector<std::string> before = BytesOf(projects);
  VideoSet set;
  GlobalTransformReport report;
  report.read = set.Load(path);
  bool every_video_moves = report.read && set.VideoCount() > 0;
  for (bool has : set.has_transform) every_video_moves = every_video_moves && has;
  std::string unloadable;
  const bool loads = report.read && EveryProjectLoads(set, &unloadable);
  if (report.read && loads) ApplyLoadedTransforms(set, report);
  const bool unchanged = BytesOf(projects) == before;
  // A set refused, or one that moved nothing: every project as it was.
  if (!loads || !report.problem.empty() || report.saved == 0) {
    return unchanged ? kFuzzRefused : kFuzzRefusedChangedModel;
  }
  // Some videos moved and others not: a second run would move the first ones twice.
  if (!every_video_moves || report.saved != set.VideoCount()) return kFuzzAcceptedBrokenModel;
  for (int32_t i = 0; i < set.VideoCount(); ++i) {
    HeapModel moved;
    if (!moved->LoadProject(set.ProjectPath(i), true)) return kFuzzAcceptedBrokenModel;
    if (!FindUnsoundValue(*moved).empty()) return kFuzzAcceptedUnsoundValue;
  }
  return kFuzzAccepted;
}

bool PrepareInterruptedPictures(const std::string& folder, const InterruptedPictureWrite& run) {
  const Picture earlier = PlainPicture(kOldPictureWidth, kOldPictureHeight, 40);
  for (int i = 0; i < kFuzzPictureFrames; ++i) {
    if (i == run.pipe_at) {
      if (mkfifo(FramePicture(folder, i).c_str(), 0600) != 0) return false;
    } else if (!earlier.Save(FramePicture(folder, i))) {
      return false;
    }
  }
  return true;
}

int WritePicturesInFuzzChild(const std::string& folder, const InterruptedPictureWrite& run) {
  tirn::test::InterruptSelfDuringSaves(run.signal_number, run.delay_ms);
  for (int pass = 0; pass < 1000; ++pass) {
    WriteNumberedPictures(kFuzzPictureFrames, FramePicture(folder, 0), 90, nullptr,
                          [pass](int frame, Picture& out, std::string&) {
                            out = PlainPicture(kNewPictureWidth, kNewPictureHeight,
                                               static_cast<uint8_t>(pass + frame));
                            return true;
                          });
  }
  return kFuzzAccepted;  // the signal never came
}

std::string CheckInterruptedPictures(const std::string& folder, const InterruptedPictureWrite& run) {
  for (int i = 0; i < kFuzzPictureFrames; ++i) {
    const std::string path = FramePicture(folder, i);
    if (i == run.pipe_at) {
      struct stat status;
      if (lstat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return "the pipe in the place of frame " + std::to_string(i) + " was replaced";
      }
      continue;
    }
    Picture picture;
    if (!picture.Load(path)) return "frame " + std::to_string(i) + " was cut: " + picture.LastError();
    const bool earlier = picture.Width() == kOldPictureWidth && picture.Height() == kOldPictureHeight;
    const bool later = picture.Width() == kNewPictureWidth && picture.Height() == kNewPictureHeight;
    if (!earlier && !later) return "frame " + std::to_string(i) + " has neither size";
  }
  const std::string left = LeftoverTemporary(folder);
  return left.empty() ? "" : "a temporary was left: " + left;
}

std::string LeftoverTemporary(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 1 && name[0] == '.' && name.find(".tmp") != std::string::npos) return name;
  }
  return "";
}

}  // namespace tirn::test
