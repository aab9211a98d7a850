// The picture cache: a picture is read once while its file stays the same, read-ahead fills the
// cache in the order asked and within the budget, and a missing or changed file is never served
// from memory.
#include "image/picture_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "picture_fixtures.h"
#include "support/scratch_dir.h"

namespace {

using tirn::Picture;
using tirn::PictureCache;

constexpr int kSide = 16;
constexpr size_t kPictureBytes = 3 * kSide * kSide;

// Frame i is a flat picture whose blue byte is i, so what was read shows which file it was.
std::vector<std::string> WriteFrames(const tirn::test::ScratchDir& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    Picture picture(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) picture.SetPixelColor(x, y, tirn::PictureColor{uint8_t(i), 1, 2, 0});
    paths.push_back(dir.File("frame" + std::to_string(1000 + i) + ".png"));
    EXPECT_TRUE(picture.Save(paths.back())) << picture.LastError();
  }
  return paths;
}

// Waits (at most 10 s) until the cache holds `count` pictures.
bool WaitForPictures(const PictureCache& cache, size_t count) {
  for (int i = 0; i < 1000 && cache.PictureCount() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cache.PictureCount() >= count;
}

TEST(PictureCache, AFileIsReadOnceWhileItStaysTheSameAndAgainWhenItChanges) {
  tirn::test::ScratchDir dir;
  const std::vector<std::string> paths = WriteFrames(dir, 2);
  PictureCache cache(10 * kPictureBytes, 0);
  const auto first = cache.Get(paths[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetPixelColor(3, 3).blue, 0);
  EXPECT_EQ(cache.Get(paths[0]), first) << "the second look comes from memory";
  EXPECT_EQ(cache.ReadsOnDemand(), 1);

  // Another picture under the same name, written later: the old one must not be shown.
  std::filesystem::copy_file(paths[1], paths[0], std::filesystem::copy_options::overwrite_existing);
  std::filesystem::last_write_time(paths[0], std::filesystem::last_write_time(paths[0]) +
                                                 std::chrono::seconds(2));
  const auto changed = cache.Get(paths[0]);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->GetPixelColor(3, 3).blue, 1);
  EXPECT_EQ(cache.ReadsOnDemand(), 2);

  // A file that went away is not served from memory either, and says why.
  std::filesystem::remove(paths[0]);
  std::string why;
  EXPECT_FALSE(cache.Get(paths[0], &why));
  EXPECT_NE(why.find(paths[0]), std::string::npos) << why;
  EXPECT_EQ(cache.PictureCount(), 0u);
}

TEST(PictureCache, ReadAheadFillsTheCacheSoThePlayerNeverReads) {
  tirn::test::ScratchDir dir;
  const std::vector<std::string> paths = WriteFrames(dir, 12);
  PictureCache cache(100 * kPictureBytes, 2);
  cache.ReadAhead(paths);
  ASSERT_TRUE(WaitForPictures(cache, paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto picture = cache.Get(paths[i]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetPixelColor(0, 0).blue, i);
  }
  EXPECT_EQ(cache.ReadsOnDemand(), 0);
  EXPECT_EQ(cache.ReadsAhead(), static_cast<int64_t>(paths.size()));
  EXPECT_EQ(cache.BytesUsed(), paths.size() * kPictureBytes);
}

TEST(PictureCache, TheBudgetKeepsTheNearestPicturesOfTheList) {
  tirn::test::ScratchDir dir;
  const std::vector<std::string> paths = WriteFrames(dir, 8);
  PictureCache cache(3 * kPictureBytes, 1);
  // Shown before: the least recently used picture goes first.
  ASSERT_TRUE(cache.Get(paths[7]));
  cache.ReadAhead({paths[0], paths[1], paths[2], paths[3], paths[4]});
  ASSERT_TRUE(WaitForPictures(cache, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more may come in
  EXPECT_EQ(cache.PictureCount(), 3u);
  EXPECT_LE(cache.BytesUsed(), cache.budget_bytes());
  const int64_t reads = cache.ReadsAhead();
  for (int i : {0, 1, 2}) EXPECT_TRUE(cache.Get(paths[i])) << i;
  EXPECT_EQ(cache.ReadsOnDemand(), 1) << "the nearest three were in memory";
  EXPECT_LE(reads, 4) << "read-ahead stops when the budget is spent";

  // Moving on: a new list makes room by dropping what it no longer wants.
  cache.ReadAhead({paths[3], paths[4], paths[5]});
  for (int i = 0; i < 1000 && cache.ReadsAhead() < reads + 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int64_t on_demand = cache.ReadsOnDemand();
  for (int i : {3, 4, 5}) EXPECT_TRUE(cache.Get(paths[i])) << i;
  EXPECT_EQ(cache.ReadsOnDemand(), on_demand);
  EXPECT_LE(cache.BytesUsed(), cache.budget_bytes());
}

TEST(PictureCache, MissingFilesAreNotReadAheadOverAndOverAndClearForgetsEverything) {
  tirn::test::ScratchDir dir;
  std::vector<std::string> paths = WriteFrames(dir, 3);
  paths.insert(paths.begin() + 1, dir.File("gone.png"));
  PictureCache cache(100 * kPictureBytes, 1);
  for (int round = 0; round < 5; ++round) cache.ReadAhead(paths);
  ASSERT_TRUE(WaitForPictures(cache, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(cache.ReadsAhead(), 3);
  EXPECT_FALSE(cache.Get(paths[1]));
  cache.Clear();
  EXPECT_EQ(cache.PictureCount(), 0u);
  EXPECT_EQ(cache.BytesUsed(), 0u);
}

}  // namespace
