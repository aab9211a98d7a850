// Saves that are interrupted or meet links and leftovers: the previous file survives, no
// temporary stays behind, and a link is written through to the file it names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "support/child_process.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::ScratchDir;
using tirn::test::WriteFileBytes;

// Names of the folder's entries other than the given ones.
std::vector<std::string> OtherEntries(const ScratchDir& folder, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

TEST(InterruptedSaves, ASignalDuringASaveRemovesTheTemporaryAndEndsTheProcess) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDir folder;
    const std::string target = folder.File("p.tir");
    WriteFileBytes(target, "previous");
    const tirn::test::ChildResult result = tirn::test::RunInChild(
        [&] {
          tirn::test::ResetInterruptSignalsToDefault();
          tirn::InstallSaveInterruptHandlers();
          tirn::AtomicFileWriter writer(target);
          if (!writer.WriteText("half of a new project") || std::fflush(writer.Stream()) != 0) return 2;
          if (access(writer.TemporaryPath().c_str(), F_OK) != 0) return 3;
          raise(signal_number);
          return 4;  // the signal must end the process
        },
        20.0);
    EXPECT_EQ(result.signal, signal_number) << "exit code " << result.exit_code;
    EXPECT_EQ(ReadFileBytes(target), "previous");
    EXPECT_EQ(OtherEntries(folder, {"p.tir"}), std::vector<std::string>());
  }
}

// Picture and movie libraries create the temporary again by its name. A signal that another
// thread takes while such a writer is about to open it must not remove the temporary first and
// leave the writer's new file behind when the process ends.
TEST(InterruptedSaves, ASignalWhileAWriterOpensTheTemporaryByNameLeavesNoTemporary) {
  ScratchDir folder;
  const std::string target = folder.File("frame.png");
  WriteFileBytes(target, "previous");
  const tirn::test::ChildResult result = tirn::test::RunInChild(
      [&] {
        tirn::test::ResetInterruptSignalsToDefault();
        tirn::InstallSaveInterruptHandlers();
        // A thread that takes the signal; this one blocks it from here on.
        std::thread([] {
          for (;;) pause();
        }).detach();
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        tirn::AtomicFileWriter writer(target, true);
        writer.OpenByName([&](const std::string& temporary) {
          kill(getpid(), SIGTERM);
          // The handler runs on the other thread while this writer has not opened its file yet.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          std::FILE* file = std::fopen(temporary.c_str(), "wb");
          if (file == nullptr) return false;
          std::fputs("new picture", file);
          return std::fclose(file) == 0;
        });
        // Held here until the handler has removed the temporaries and ended the process.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return 4;
      },
      20.0);
  EXPECT_EQ(result.signal, SIGTERM) << "exit code " << result.exit_code;
  EXPECT_EQ(ReadFileBytes(target), "previous");
  EXPECT_EQ(OtherEntries(folder, {"frame.png"}), std::vector<std::string>());
}

TEST(InterruptedSaves, ASaveBeyondTheFileSizeLimitFailsAndTheProgramGoesOn) {
  ScratchDir folder;
  for (const char* name : {"p.tir", "p.tirb"}) {
    SCOPED_TRACE(name);
    const std::string target = folder.File(name);
    WriteFileBytes(target, "previous");
    const tirn::test::ChildResult result = tirn::test::RunInChild(
        [&] {
          tirn::InstallSaveInterruptHandlers();
          tirn::test::RecordedPrompts prompts;
          tirn::test::HeapModel model;
          tirn::test::BuildSampleProject(*model, folder.path().string(), true);
          const rlimit limit{1000, RLIM_INFINITY};  // the sample project takes several kB
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
          if (model->SaveProject(target)) return 3;
          return prompts.Texts().size() == 1 && prompts.Texts()[0] == "无法保存工程文件！" ? 0 : 4;
        },
        20.0);
    EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(ReadFileBytes(target), "previous");
  }
  EXPECT_EQ(OtherEntries(folder, {"p.tir", "p.tirb"}), std::vector<std::string>());
}

TEST(InterruptedSaves, TemporariesOfEndedProcessesGoWithTheNextSaveOfTheirTarget) {
  ScratchDir folder;
  const std::string target = folder.File("p.tir");
  // A process id that no process holds now.
  pid_t dead = 0;
  for (pid_t candidate = 999999; candidate > 300000 && dead == 0; --candidate) {
    if (kill(candidate, 0) != 0 && errno == ESRCH) dead = candidate;
  }
  ASSERT_NE(dead, 0);
  const std::string stale = ".p.tir.tmp" + std::to_string(dead) + "_0";
  const std::string live = ".p.tir.tmp" + std::to_string(getppid()) + "_0";  // a running process
  const std::vector<std::string> unrelated = {".p.tir.tmpnotes", ".q.tir.tmp" + std::to_string(dead) + "_0",
                                              "p.tir.tmp" + std::to_string(dead) + "_0"};
  for (const std::string& name : unrelated) WriteFileBytes(folder.File(name), "x");
  WriteFileBytes(folder.File(stale), "half");
  WriteFileBytes(folder.File(live), "half");

  tirn::AtomicFileWriter writer(target);
  ASSERT_TRUE(writer.WriteText("new"));
  ASSERT_TRUE(writer.Commit());
  EXPECT_FALSE(std::filesystem::exists(folder.File(stale)));
  EXPECT_TRUE(std::filesystem::exists(folder.File(live)));
  for (const std::string& name : unrelated) EXPECT_TRUE(std::filesystem::exists(folder.File(name))) << name;
  EXPECT_EQ(ReadFileBytes(target), "new");
}

TEST(InterruptedSaves, SavingOntoALinkWritesThroughToTheFileItNames) {
  ScratchDir folder;
  std::filesystem::create_directory(folder.path() / "real");
  tirn::test::RecordedPrompts prompts;
  tirn::test::HeapModel model;
  tirn::test::BuildSampleProject(*model, folder.path().string(), false);
  tirn::test::CurrentDirectoryGuard restore;  // loads move the current directory
  const struct {
    const char* link;
    const char* link_target;  // as stored in the link, relative to the link's folder
    const char* file;         // the file that must receive the save
    bool file_exists;
  } cases[] = {
      {"p.tir", "real/p.tir", "real/p.tir", true},
      {"p.tirb", "real/p.tirb", "real/p.tirb", true},
      {"chain.tir", "p.tir", "real/p.tir", true},              // a link to a link
      {"dangling.tir", "real/new.tir", "real/new.tir", false},  // the file is made
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string file = folder.File(c.file);
    if (c.file_exists) WriteFileBytes(file, "previous");
    ASSERT_EQ(symlink(c.link_target, folder.File(c.link).c_str()), 0);
    ASSERT_TRUE(model->SaveProject(folder.File(c.link)));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File(c.link)));
    EXPECT_EQ(std::filesystem::read_symlink(folder.File(c.link)).string(), c.link_target);
    EXPECT_NE(ReadFileBytes(file), "previous");
    EXPECT_EQ(ReadFileBytes(file), ReadFileBytes(folder.File(c.link)));
    tirn::test::HeapModel loaded;
    EXPECT_TRUE(loaded->LoadProject(file, true));
    EXPECT_EQ(loaded->GetFrameCount(), model->GetFrameCount());
  }
  EXPECT_TRUE(prompts.Texts().empty());
}

TEST(InterruptedSaves, APipeOrAFolderInThePlaceOfTheFileIsNeverReplaced) {
  ScratchDir folder;
  ASSERT_EQ(mkfifo(folder.File("pipe.tir").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(folder.File("folder.tirb")));
  ASSERT_EQ(symlink("pipe.tir", folder.File("link.tir").c_str()), 0);
  ASSERT_EQ(symlink("loop.tir", folder.File("loop.tir").c_str()), 0);  // a link to itself
  tirn::test::RecordedPrompts prompts;
  tirn::test::HeapModel model;
  tirn::test::BuildSampleProject(*model, folder.path().string(), false);
  const std::vector<std::string> names = {"pipe.tir", "folder.tirb", "link.tir", "loop.tir"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(model->SaveProject(folder.File(name)));
  }
  EXPECT_EQ(std::filesystem::status(folder.File("pipe.tir")).type(), std::filesystem::file_type::fifo);
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("folder.tirb")));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.tir")));
  EXPECT_EQ(std::filesystem::read_symlink(folder.File("loop.tir")).string(), "loop.tir");
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>(4, "无法保存工程文件！"));
  EXPECT_EQ(OtherEntries(folder, names), std::vector<std::string>());
}

// A user who may write the folder but not the file (a read-only file of the user's own, or
// another user's file that only its owner may write, in a shared folder) cannot replace it: the
// save is refused naming the file, which keeps its bytes and its owner. As the administrator the
// checks run in a child that takes an ordinary user's identity; an ordinary user checks the
// file of the user's own.
TEST(InterruptedSaves, AFileThisUserMayNotWriteIsNotReplaced) {
  ScratchDir folder;
  const bool administrator = geteuid() == 0;
  const uid_t saver = 65534;  // nobody, when the administrator runs the test
  const std::string shared = folder.File("shared");
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);  // everyone may add, rename and remove files
  std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  struct Case {
    const char* name;
    mode_t mode;
    bool owned_by_other;  // else by the user who saves
  };
  std::vector<Case> cases = {{"own-read-only.tir", 0444, false}};
  if (administrator) {
    cases.push_back({"others-owner-only.tir", 0644, true});
    cases.push_back({"others-read-only.tir", 0444, true});
  }
  for (const Case& c : cases) {
    const std::string path = shared + "/" + c.name;
    WriteFileBytes(path, "previous");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (administrator && !c.owned_by_other) {
      ASSERT_EQ(chown(path.c_str(), saver, saver), 0);
    }
  }
  const tirn::test::ChildResult result = tirn::test::RunInChild(
      [&] {
        if (administrator && (setgid(saver) != 0 || setuid(saver) != 0)) return 2;
        int failures = 0;
        for (const Case& c : cases) {
          const std::string path = shared + "/" + c.name;
          tirn::AtomicFileWriter writer(path);
          const bool refused = !writer.IsOpen() && !writer.Commit() &&
                               writer.Error() == "cannot replace " + path + ": the file is read-only to this user";
          if (!refused) std::fprintf(stderr, "%s: %s\n", c.name, writer.Error().c_str());
          failures += refused ? 0 : 1;
        }
        return failures == 0 ? 0 : 3;
      },
      20.0);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 0);
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = shared + "/" + c.name;
    names.push_back(c.name);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(ReadFileBytes(path), "previous");
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    if (administrator) {
      EXPECT_EQ(status.st_uid, c.owned_by_other ? 0u : saver);
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(shared)) {
    EXPECT_NE(std::find(names.begin(), names.end(), entry.path().filename().string()), names.end())
        << entry.path();
  }
}

// The administrator may write any file; replacing another user's keeps it theirs.
TEST(InterruptedSaves, AFileReplacedForAnotherUserKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only the administrator may save another user's file";
  ScratchDir folder;
  const std::string path = folder.File("p.tir");
  WriteFileBytes(path, "previous");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  tirn::AtomicFileWriter writer(path);
  ASSERT_TRUE(writer.WriteText("new"));
  ASSERT_TRUE(writer.Commit()) << writer.Error();
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

}  // namespace
