// Writing pictures over files that are there: a picture replaces its target only when complete,
// special files are refused at once, and a signal during a write leaves the earlier picture.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "image/picture.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Picture;
using tirn::test::ReadFileBytes;
using tirn::test::ScratchDir;
using tirn::testing::GradientPicture;
using tirn::testing::PatternPicture;

// The folder's entries whose names start with a dot: the writers' temporaries.
std::vector<std::string> HiddenEntries(const ScratchDir& folder) {
  std::vector<std::string> hidden;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') hidden.push_back(name);
  }
  return hidden;
}

TEST(PictureWriting, SpecialFilesAreRefusedAndAFailedWriteKeepsTheEarlierPicture) {
  ScratchDir folder;
  const Picture pattern = PatternPicture(8, 6);
  ASSERT_EQ(mkfifo(folder.File("pipe.png").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(folder.File("folder.png")));
  ASSERT_EQ(symlink("/dev/null", folder.File("null.png").c_str()), 0);
  // The pipe would block the writer until a reader came; each is refused at once.
  const tirn::test::ChildResult refused = tirn::test::RunInChild(
      [&] {
        for (const char* name : {"pipe.png", "folder.png", "null.png"}) {
          if (pattern.Save(folder.File(name))) return 2;
          if (pattern.LastError().find("not a regular file") == std::string::npos) return 3;
        }
        return 0;
      },
      20.0);
  EXPECT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.exit_code, 0);
  struct stat status;
  ASSERT_EQ(stat(folder.File("pipe.png").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // A picture the writer cannot finish (JPEG 2000 needs more pixels than its wavelet levels)
  // and a format nobody writes leave the earlier picture where it was.
  for (const char* name : {"earlier.jp2", "earlier.unknownformat"}) {
    SCOPED_TRACE(name);
    tirn::test::WriteFileBytes(folder.File(name), "earlier picture");
    EXPECT_FALSE(PatternPicture(1, 1).Save(folder.File(name)));
    EXPECT_EQ(ReadFileBytes(folder.File(name)), "earlier picture");
  }
  EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>());
}

TEST(PictureWriting, ASignalDuringAWriteLeavesTheEarlierPictureAndNoTemporary) {
  ScratchDir folder;
  const std::string target = folder.File("frame.png");
  const Picture earlier = PatternPicture(64, 48);
  ASSERT_TRUE(earlier.Save(target));
  const std::string earlier_bytes = ReadFileBytes(target);
  // Large enough that every write takes a while: the signal comes in the middle of one.
  const Picture large = GradientPicture(3000, 2000);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    for (const int delay_ms : {5, 40}) {
      SCOPED_TRACE(std::to_string(signal_number) + " after " + std::to_string(delay_ms) + " ms");
      const tirn::test::ChildResult result = tirn::test::RunInChild(
          [&] {
            tirn::test::InterruptSelfDuringSaves(signal_number, delay_ms);
            for (int i = 0; i < 1000; ++i) large.Save(target);
            return 4;  // the signal must end the process
          },
          60.0);
      EXPECT_EQ(result.signal, signal_number) << "exit code " << result.exit_code;
      EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>());
      // The target holds the earlier picture or a complete new one, never a cut one.
      Picture read;
      ASSERT_TRUE(read.Load(target)) << read.LastError();
      if (read.Width() == earlier.Width()) {
        EXPECT_EQ(ReadFileBytes(target), earlier_bytes);
      } else {
        EXPECT_EQ(read.Width(), large.Width());
        EXPECT_EQ(read.Height(), large.Height());
      }
    }
  }
}

// A kill that cannot be caught leaves the temporary; the next picture written there removes it.
TEST(PictureWriting, TheNextWriteRemovesWhatAKilledWriterLeft) {
  ScratchDir folder;
  const std::string target = folder.File("frame.png");
  const tirn::test::ChildResult killed = tirn::test::RunInChild(
      [&] {
        tirn::AtomicFileWriter writer(target, true);
        if (!writer.IsOpen()) return 2;
        raise(SIGKILL);
        return 3;
      },
      20.0);
  EXPECT_EQ(killed.signal, SIGKILL);
  const std::vector<std::string> left = HiddenEntries(folder);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::filesystem::path(left[0]).extension(), ".png") << left[0];
  ASSERT_TRUE(PatternPicture(8, 6).Save(target));
  EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>());
}

// Noise compresses badly: every format's file of it is several kilobytes.
Picture NoisePicture(int width, int height) {
  Picture picture(width, height);
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture.StoredRow(y);
    for (int i = 0; i < picture.RowBytes(); ++i) {
      state = state * 1664525u + 1013904223u;
      row[i] = static_cast<uint8_t>(state >> 24);
    }
  }
  return picture;
}

// On a full disk, here a file-size limit (of nothing, and of a kilobyte, which cuts each picture
// in its middle), every writer fails its picture, naming it and why, keeps the earlier file byte
// for byte and leaves no temporary. The pictures are written on threads of their own at once, as
// the numbered writers run them: no writer may end the process. (EXR is left to the command
// tests: its library's thread pool, made by an earlier test of this process, is not in the child.)
TEST(PictureWriting, AWriteThatMeetsTheFileSizeLimitKeepsTheEarlierPicture) {
  ScratchDir folder;
  const Picture noise = NoisePicture(96, 64);
  const Picture tiny = PatternPicture(4, 4);
  const struct {
    const char* name;
    const Picture* picture;
  } cases[] = {
      {"noise.png", &noise}, {"noise.jpg", &noise}, {"noise.tif", &noise},  {"noise.bmp", &noise},
      {"noise.tga", &noise}, {"noise.dpx", &noise}, {"noise.ppm", &noise},  {"noise.ico", &noise},
      {"second.jpg", &noise}, {"tiny.png", &tiny},  {"tiny.tif", &tiny},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  for (const auto& c : cases) tirn::test::WriteFileBytes(folder.File(c.name), std::string("earlier ") + c.name);
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1024}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const tirn::test::ChildResult result = tirn::test::RunInChild(
        [&] {
          signal(SIGXFSZ, SIG_IGN);
          const rlimit fsize{limit, limit};
          if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 2;
          std::array<bool, kCases> saved{};
          std::array<std::string, kCases> errors;
          std::vector<std::thread> writers;
          for (size_t i = 0; i < kCases; ++i) {
            writers.emplace_back([&, i] {
              const Picture own = *cases[i].picture;  // each keeps its own last error
              saved[i] = own.Save(folder.File(cases[i].name));
              errors[i] = own.LastError();
            });
          }
          for (std::thread& writer : writers) writer.join();
          int wrong = 0;
          for (size_t i = 0; i < kCases; ++i) {
            // A tiny picture fits under the larger limit.
            if (limit > 0 && cases[i].picture == &tiny) continue;
            const std::string expected = "cannot write " + folder.File(cases[i].name) + ": File too large";
            if (!saved[i] && errors[i] == expected) continue;
            std::fprintf(stderr, "%s: %s\n", cases[i].name, saved[i] ? "written" : errors[i].c_str());
            ++wrong;
          }
          return wrong == 0 ? 0 : 3;
        },
        60.0);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.exit_code, 0);
    for (const auto& c : cases) {
      if (limit > 0 && c.picture == &tiny) continue;
      EXPECT_EQ(ReadFileBytes(folder.File(c.name)), std::string("earlier ") + c.name) << c.name;
    }
    EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>());
  }
}

}  // namespace
