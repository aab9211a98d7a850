// What the file fuzz runner's children do with batch scripts, video-shots and video-set files,
// and with numbered pictures written over complete ones until a signal ends the writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tirn::test {

// Child exit codes. An accepted project adds the number of camera exports it wrote (0 to 3).
inline constexpr int kFuzzRefused = 0;
inline constexpr int kFuzzRefusedChangedModel = 3;
inline constexpr int kFuzzAcceptedBrokenModel = 4;
inline constexpr int kFuzzAcceptedUnsoundValue = 5;
inline constexpr int kFuzzBadExport = 6;
// Accepted, but saved in the other format it does not load: the readers' checks disagree.
inline constexpr int kFuzzAcceptedUnconvertible = 7;
inline constexpr int kFuzzAccepted = 10;
inline constexpr int kFuzzAcceptedExportsMax = kFuzzAccepted + 3;

// The projects a video-shots or video-set input lists, copied beside it before each load: a text
// project with tracks and a solved binary one.
inline constexpr char kFuzzListedText[] = "a.tir";
inline constexpr char kFuzzListedBinary[] = "b.tirb";

// Seeds: a batch script of two projects, a video-shots file and a video-set file listing the two
// projects above. `complete_at` is the length below which a prefix of the seed is a cut file that
// must be refused (0: cuts may be taken either way).
// The options both fuzz runners take: [SECONDS] [--seed N] [--inputs N] [--keep FOLDER], and
// --cli PROGRAM where `cli` is given.
struct FuzzRunOptions {
  double seconds = 60.0;
  uint32_t seed = 0;
  long max_inputs = -1;  // no limit
  std::string keep;
};
// Reads `args` over `options` (their defaults); false, after printing `usage`, on a word it does
// not know.
bool ParseFuzzRunOptions(const std::vector<std::string>& args, FuzzRunOptions* options,
                         std::string* cli, const char* usage, std::FILE* err);

struct ListFileSeed {
  std::string file_name;
  std::string bytes;
  size_t complete_at = 0;
  // A cut here, or in the blank space that follows, leaves a shorter whole file (every section it
  // holds closed); npos when none does.
  size_t whole_at = std::string::npos;
};
ListFileSeed FuzzBatchScriptSeed();
ListFileSeed FuzzVideoShotsSeed();
ListFileSeed FuzzVideoSetSeed();

// Lists of videos that every run must refuse, as a video-shots file and as a video set (with the
// transforms below added where it has none), leaving the file and every project as they were:
// miscounted lists, a project listed twice (by one path, another spelling, a symbolic or a hard
// link made by `make_links` in the input's folder) and sections given twice.
struct ListFileCase {
  std::string kind;
  std::string bytes;
  std::function<bool(const std::string& folder)> make_links;  // empty for none
  bool set_only = false;  // a fault only of video sets
};
std::vector<ListFileCase> FuzzVideoListCases();
// A "<Global Transformations>" section for the two listed projects.
std::string FuzzVideoListTransforms();

// Reads the batch script: a refusal must say why; an accepted script names as many absolute
// paths as its count, or says that its count disagrees with them (a refusal for the run).
int ReadBatchScriptInFuzzChild(const std::string& path);
// Matches the videos of the file and writes it back: a file left alone keeps its bytes, and a
// file written back must read again with the same videos.
int MatchVideosInFuzzChild(const std::string& path);
// Moves the listed projects by the set's transforms: a set that is refused (or that gives some
// video no transform) leaves every project's bytes; an accepted one leaves projects that load
// with sound values.
int ApplyVideoSetInFuzzChild(const std::string& path, const std::string& folder);

// Numbered pictures "frame0.png" .. written over complete ones, with a pipe in the place of one
// of them (or none), until `signal_number` comes `delay_ms` after the start.
struct InterruptedPictureWrite {
  int signal_number = 0;
  int delay_ms = 0;
  int pipe_at = -1;  // the frame whose picture is a pipe, or -1
};
inline constexpr int kFuzzPictureFrames = 6;
// In the parent: the complete pictures (and the pipe) the writer meets.
bool PrepareInterruptedPictures(const std::string& folder, const InterruptedPictureWrite& run);
// In the child: writes the pictures again and again until the signal ends it.
int WritePicturesInFuzzChild(const std::string& folder, const InterruptedPictureWrite& run);
// In the parent, after the child ended: empty when every picture holds the earlier picture or a
// complete new one, the pipe is still a pipe and no temporary is left; else what is wrong.
std::string CheckInterruptedPictures(const std::string& folder, const InterruptedPictureWrite& run);

// The first entry of the folder that a writer's temporary would leave (a hidden ".NAME.tmp..."
// file), or empty.
std::string LeftoverTemporary(const std::string& folder);

}  // namespace tirn::test
