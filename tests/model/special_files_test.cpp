// Folders, pipes and devices where a project, a track file or the settings file is expected:
// each reader refuses them at once instead of blocking or reading without end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "support/child_process.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::ScratchDir;

struct SpecialFile {
  const char* kind;
  const char* reason;  // what the project readers say about it
  std::function<bool(const std::string& path)> make;
  bool is_device;
};

const SpecialFile kSpecialFiles[] = {
    {"folder", "folder", [](const std::string& path) { return std::filesystem::create_directory(path); }, false},
    {"pipe", "pipe", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }, false},
    // An endless device: a reader that reads to the end never stops.
    {"link to /dev/zero", "device",
     [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; }, true},
    {"link to /dev/null", "device",
     [](const std::string& path) { return symlink("/dev/null", path.c_str()) == 0; }, true},
};

// Child exit codes.
constexpr int kRefused = 0;
constexpr int kAccepted = 1;
constexpr int kWrongReason = 2;

struct Reader {
  const char* name;
  const char* file_name;
  bool writes;  // writes the file back: never tried on a link to a real device
  std::function<int(const std::string& path, const char* reason)> read;
};

int LoadProjectInChild(const std::string& path, const char* reason) {
  tirn::test::RecordedPrompts prompts;
  tirn::test::HeapModel model;
  if (model->LoadProject(path, true)) return kAccepted;
  return model->LoadProblem().find(reason) == std::string::npos || model->LoadProblemShown()
             ? kWrongReason
             : kRefused;
}

const Reader kReaders[] = {
    {"text project", "x.tir", false, LoadProjectInChild},
    {"binary project", "x.tirb", false, LoadProjectInChild},
    {"upper-case extension, read as text", "x.TIRB", false, LoadProjectInChild},
    {"feature tracks", "tracks.txt", false,
     [](const std::string& path, const char*) {
       tirn::test::RecordedPrompts prompts;
       tirn::test::HeapModel model;
       model->SetupImageSequence({"/nonexistent/img01.png", 1, 4, 1});
       return model->ImportFeatureTracks(path) ? kAccepted : kRefused;
     }},
    {"settings", "params", true,
     [](const std::string& path, const char*) {
       std::filesystem::current_path(std::filesystem::path(path).parent_path());
       const GeneralParameter settings("params", "=");
       return settings.Entries().empty() ? kRefused : kAccepted;
     }},
};

TEST(SpecialFiles, EveryReaderRefusesThemAtOnce) {
  for (const SpecialFile& special : kSpecialFiles) {
    for (const Reader& reader : kReaders) {
      if (reader.writes && special.is_device) continue;
      SCOPED_TRACE(std::string(reader.name) + " that is a " + special.kind);
      ScratchDir folder;
      const std::string path = folder.File(reader.file_name);
      ASSERT_TRUE(special.make(path));
      // In a child: a reader that blocks or reads without end is stopped there.
      const tirn::test::ChildResult result = tirn::test::RunInChild(
          [&] { return reader.read(path, special.reason); }, 20.0);
      EXPECT_FALSE(result.timed_out) << "the reader blocked or read without end";
      EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
      EXPECT_EQ(result.exit_code, kRefused)
          << (result.exit_code == kAccepted ? "accepted" : "refused without naming the kind of file");
    }
  }
}

}  // namespace
