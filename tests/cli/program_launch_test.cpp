// The tirn-cli program as users start it: the launcher prints the version without loading a
// command module, project commands run without the pipeline's libraries, pipeline commands load
// the picture, vision and movie libraries only when they call them, and commands run in the
// loaded modules with the same texts and exit codes as the in-process runner, from the build tree,
// from an installed copy and through a symbolic link.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_test_run.h"
#include "model/version.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tirn::test::ReadFileBytes;
using tirn::test::ScratchDir;

struct LaunchOutcome {
  int code = -1;  // exit code, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

std::string ShellQuotedForLaunch(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `program args...` as a separate process; `environment` is prefixed to the command line
// ("NAME=value ..."), its output and errors are caught in files of a scratch folder.
LaunchOutcome LaunchProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& environment = "") {
  const ScratchDir streams("tirn-launch");
  std::string command = environment + " " + ShellQuotedForLaunch(program);
  for (const std::string& a : args) command += " " + ShellQuotedForLaunch(a);
  command += " >" + ShellQuotedForLaunch(streams.File("out")) + " 2>" +
             ShellQuotedForLaunch(streams.File("err")) + " </dev/null";
  const int status = std::system(command.c_str());
  LaunchOutcome outcome;
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadFileBytes(streams.File("out"));
  outcome.err = ReadFileBytes(streams.File("err"));
  return outcome;
}

// The same command line run by the in-process runner, which prints only the command's own
// output: the start-up steps run before it starts capturing.
LaunchOutcome RunLaunchWordsInProcess(const std::vector<std::string>& args) {
  LaunchOutcome outcome;
  outcome.code = tirn::test::RunCliCommand(args.front(), {args.begin() + 1, args.end()},
                                           &outcome.out, &outcome.err);
  return outcome;
}

const std::string kBuiltCliProgram = TIRN_CLI_PROGRAM;

TEST(ProgramLaunch, VersionIsPrintedWithoutLoadingTheCommandModule) {
  // The loader's trace lists every shared object mapped, at start-up or later through dlopen.
  const LaunchOutcome r = LaunchProgram(kBuiltCliProgram, {"--version"}, "LD_DEBUG=files");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("tirn-cli ") + tirn::ProgramVersion() + "\n");
  EXPECT_NE(r.err.find("libc.so"), std::string::npos) << "no loader trace to check";
  for (const char* heavy : {"tirn-cli-", "OpenImageIO", "opencv", "libavcodec", "Qt"}) {
    EXPECT_EQ(r.err.find(heavy), std::string::npos) << heavy << " was loaded";
  }
}

TEST(ProgramLaunch, ProjectCommandsRunWithoutThePipelineLibraries) {
  const std::string project = std::string(std::getenv("TIRN_TEST_DATA")) + "/projectfiles/good.tir";
  const std::vector<std::vector<std::string>> command_lines = {
      {"options"}, {"load", project}, {"--help"}, {"no-such-command"}};
  for (const auto& words : command_lines) {
    SCOPED_TRACE(words.front());
    const LaunchOutcome r = LaunchProgram(kBuiltCliProgram, words, "LD_DEBUG=files");
    EXPECT_EQ(r.code, RunLaunchWordsInProcess(words).code);
    EXPECT_NE(r.err.find("tirn-cli-project.so"), std::string::npos) << "project module not loaded";
    for (const char* heavy :
         {"tirn-cli-commands", "OpenImageIO", "opencv", "libavcodec", "libcholmod", "Qt"}) {
      EXPECT_EQ(r.err.find(heavy), std::string::npos) << heavy << " was loaded";
    }
  }
}

TEST(ProgramLaunch, CommandsPrintAndExitAsTheInProcessRunner) {
  const ScratchDir folder("tirn-launch-import");
  const tirn::Picture picture = tirn::testing::GradientPicture(64, 48);
  for (const char* name : {"shot0001.png", "shot0002.png", "shot0003.png"}) {
    ASSERT_TRUE(picture.Save(folder.File(name)));
  }
  // Whether or not a command runs the start-up steps (reading pictures, refusing a command), the
  // program prints exactly what the in-process runner prints: no settings block of a tracker
  // that the command does not use.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"import", folder.File("shot0001.png"), "--step", "2"},  // reads pictures
      {"load", "/no/such/project.tir"},                         // the project module
      {"no-such-command"},                                      // refused, code 2
  };
  for (const std::vector<std::string>& words : cases) {
    SCOPED_TRACE(words.front());
    const LaunchOutcome launched = LaunchProgram(kBuiltCliProgram, words);
    const LaunchOutcome in_process = RunLaunchWordsInProcess(words);
    EXPECT_EQ(launched.code, in_process.code);
    EXPECT_EQ(launched.err, in_process.err);
    EXPECT_EQ(launched.out, in_process.out);
    EXPECT_EQ(launched.out.find("Parameters of CSiftFeaturePoint"), std::string::npos);
  }
  // Without a command: the help text and code 2.
  const LaunchOutcome bare = LaunchProgram(kBuiltCliProgram, {});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.out, RunLaunchWordsInProcess({"--help"}).out);
}

// A picture written under each name, for the launch tests that read pictures.
void WriteShots(const ScratchDir& folder, const std::vector<std::string>& names) {
  const tirn::Picture picture = tirn::testing::GradientPicture(64, 48);
  for (const std::string& name : names) ASSERT_TRUE(picture.Save(folder.File(name))) << name;
}

TEST(ProgramLaunch, PipelineCommandsLoadHeavyLibrariesOnlyWhenTheyCallThem) {
  const ScratchDir folder("tirn-launch-deferred");
  WriteShots(folder, {"shot0001.png", "shot0002.png", "plate0001.jpg"});
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<const char*> loaded;
    std::vector<const char*> not_loaded;
  };
  const Case cases[] = {
      {"no picture read", {"import", "/no/such0001.png"}, {"tirn-cli-commands"},
       {"OpenImageIO", "opencv", "libavcodec", "tirn-cli-pictures", "tirn-cli-vision"}},
      // PNG frames are decoded by libpng, without the picture library and all it brings.
      {"PNG frames", {"import", folder.File("shot0001.png")}, {"tirn-cli-commands", "libpng"},
       {"OpenImageIO", "opencv", "libavcodec", "tirn-cli-pictures", "tirn-cli-vision"}},
      {"JPEG frames", {"import", folder.File("plate0001.jpg")},
       {"tirn-cli-pictures", "OpenImageIO"}, {"tirn-cli-vision"}},
      {"movie encoders", {"export", "--list-codecs"}, {"libavcodec", "libavformat"},
       {"OpenImageIO", "opencv", "tirn-cli-pictures", "tirn-cli-vision"}},
      // SIFT detection filters with its own Gaussian: frames this small give no keys to match,
      // so nothing here calls the vision library.
      {"SIFT detection",
       {"track", "--sequence", folder.File("shot0001.png"), "1", "2", "--tracker", "sift"},
       {"tirn-cli-commands"},
       {"tirn-cli-vision", "opencv", "OpenImageIO", "libavcodec", "tirn-cli-pictures"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchOutcome r = LaunchProgram(kBuiltCliProgram, c.words, "LD_DEBUG=files");
    EXPECT_EQ(r.code, RunLaunchWordsInProcess(c.words).code);
    for (const char* name : c.loaded) EXPECT_NE(r.err.find(name), std::string::npos) << name << " not loaded";
    for (const char* name : c.not_loaded) EXPECT_EQ(r.err.find(name), std::string::npos) << name << " was loaded";
  }
}

// `cmake --install` of the command-line component into a scratch prefix.
class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string install = ShellQuotedForLaunch(TIRN_CMAKE_COMMAND) + " --install " +
                                ShellQuotedForLaunch(TIRN_BUILD_DIR) + " --component cli --prefix " +
                                ShellQuotedForLaunch(prefix_.path().string()) + " >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    ASSERT_TRUE(fs::is_regular_file(Installed()));
  }
  std::string Installed() const { return prefix_.File("bin/tirn-cli"); }
  ScratchDir prefix_{"tirn-launch-prefix"};
};

TEST_F(InstalledProgram, RunsFromItsFolderAndThroughALink) {
  const LaunchOutcome reference = LaunchProgram(kBuiltCliProgram, {"options"});
  ASSERT_EQ(reference.code, 0) << reference.err;
  // The link sits where the module is not: the launcher must look beside the real program.
  const fs::path link = prefix_.path() / "elsewhere" / "tirn-cli";
  fs::create_directories(link.parent_path());
  fs::create_symlink(Installed(), link);
  for (const std::string& program : {Installed(), link.string()}) {
    SCOPED_TRACE(program);
    const LaunchOutcome version = LaunchProgram(program, {"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("tirn-cli ") + tirn::ProgramVersion() + "\n");
  }
  const LaunchOutcome options = LaunchProgram(link.string(), {"options"});
  EXPECT_EQ(options.code, reference.code);
  EXPECT_EQ(options.out, reference.out);
  EXPECT_EQ(options.err, reference.err);
}

// Removes an installed module; true when it was there.
bool RemoveInstalledModule(const fs::path& prefix, const std::string& file) {
  bool removed = false;
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (entry.path().filename() == file) removed = fs::remove(entry.path());
  }
  return removed;
}

TEST_F(InstalledProgram, WithoutThePipelineModuleOnlyProjectCommandsWork) {
  ASSERT_TRUE(RemoveInstalledModule(prefix_.path(), "tirn-cli-commands.so"));
  EXPECT_EQ(LaunchProgram(Installed(), {"--version"}).code, 0);
  EXPECT_EQ(LaunchProgram(Installed(), {"options"}).code, 0);
  const LaunchOutcome r = LaunchProgram(Installed(), {"import", "/no/such0001.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("tirn-cli: cannot find tirn-cli-commands.so"), std::string::npos) << r.err;
}

TEST_F(InstalledProgram, FindsItsPictureModuleAndSaysSoWithoutIt) {
  const ScratchDir folder("tirn-launch-installed-jpeg");
  WriteShots(folder, {"plate0001.jpg"});
  const std::vector<std::string> words = {"import", folder.File("plate0001.jpg")};
  const LaunchOutcome built = LaunchProgram(kBuiltCliProgram, words);
  ASSERT_EQ(built.code, 0) << built.err;
  const LaunchOutcome installed = LaunchProgram(Installed(), words);
  EXPECT_EQ(installed.code, 0) << installed.err;
  EXPECT_EQ(installed.out, built.out);
  // Without the module the picture cannot be read: the command says why, on standard error too,
  // and fails.
  ASSERT_TRUE(RemoveInstalledModule(prefix_.path(), "tirn-cli-pictures.so"));
  const LaunchOutcome r = LaunchProgram(Installed(), words);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("cannot find tirn-cli-pictures.so"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Importing failed!"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot find tirn-cli-pictures.so"), std::string::npos) << r.err;
  const LaunchOutcome track = LaunchProgram(Installed(), {"track", "--sequence", words[1], "0", "0"});
  EXPECT_EQ(track.code, 1);
  EXPECT_NE(track.err.find("tirn-cli track: cannot read the first picture " + words[1] + ": "), std::string::npos)
      << track.err;
  EXPECT_NE(track.err.find("cannot find tirn-cli-pictures.so"), std::string::npos) << track.err;
}

// The installed module's path, or empty when it is not there.
fs::path InstalledModule(const fs::path& prefix, const std::string& file) {
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (entry.path().filename() == file) return entry.path();
  }
  return {};
}

// A cut module would be mapped all the same and kill the program on its first touch (SIGBUS):
// each is named instead in one line, and the program ends normally. The cut module is what a
// copy that stopped half-way leaves: its first bytes.
TEST_F(InstalledProgram, ACutModuleIsNamedAndNothingCrashes) {
  const ScratchDir folder("tirn-launch-cut");
  WriteShots(folder, {"plate0001.jpg"});
  const struct {
    const char* module;
    std::vector<std::string> words;
  } cases[] = {
      {"tirn-cli-project.so", {"options"}},
      {"tirn-cli-commands.so", {"import", "/no/such0001.png"}},
      {"tirn-cli-pictures.so", {"import", folder.File("plate0001.jpg")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    const fs::path module = InstalledModule(prefix_.path(), c.module);
    ASSERT_FALSE(module.empty());
    const fs::path whole = module.string() + ".whole";
    fs::rename(module, whole);
    for (const size_t length : {size_t{5000}, size_t{100}}) {
      std::ifstream in(whole, std::ios::binary);
      std::string bytes(length, '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(length));
      tirn::test::WriteFileBytes(module.string(), bytes);
      const LaunchOutcome r = LaunchProgram(Installed(), c.words);
      EXPECT_EQ(r.code, 1) << r.err;
      const std::string all = r.out + r.err;
      EXPECT_NE(all.find(std::string(c.module) + ": the file is cut short: it holds " +
                         std::to_string(length) + " bytes"),
                std::string::npos)
          << all;
    }
    fs::rename(whole, module);
  }
}

TEST_F(InstalledProgram, WithoutTheProjectModuleOnlyTheVersionWorks) {
  ASSERT_TRUE(RemoveInstalledModule(prefix_.path(), "tirn-cli-project.so"));
  EXPECT_EQ(LaunchProgram(Installed(), {"--version"}).code, 0);
  for (const char* command : {"options", "import"}) {
    const LaunchOutcome r = LaunchProgram(Installed(), {command});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("tirn-cli: cannot find tirn-cli-project.so"), std::string::npos) << r.err;
  }
}

}  // namespace
