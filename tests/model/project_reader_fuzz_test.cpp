// A bounded mutation run over the project and track fixtures through all three readers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "support/project_fuzz.h"
#include "support/scratch_dir.h"

namespace {

std::vector<std::string> Seeds() {
  const char* root = std::getenv("TIRN_TEST_DATA");
  const std::filesystem::path folder = std::filesystem::path(root ? root : "tests/data") / "projectfiles";
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".tir" || extension == ".tirb" || extension == ".txt") {
      seeds.push_back(tirn::test::ReadFileBytes(entry.path().string()));
    }
  }
  std::sort(seeds.begin(), seeds.end());  // directory order varies; the run must not
  return seeds;
}

// One random edit of the kinds that break counts and structure: flipped bytes, cuts, repeats,
// deletions and numbers replaced by extreme ones.
std::string Mutate(std::string input, std::mt19937& random) {
  static const char* const kNumbers[] = {"-1", "0", "16", "20", "2147483647", "-2147483648",
                                         "99999999999", "1e308", "nan", "-0", "1.#INF00"};
  auto pick = [&random](size_t n) { return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    const size_t at = pick(input.size() + 1);
    switch (pick(9)) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        input.resize(at);
        break;
      case 2:
        input.insert(at, input.substr(pick(input.size() + 1), pick(64)));
        break;
      case 3:
        input.erase(at, pick(32));
        break;
      case 4: {  // replace the digit run at or after `at` by an extreme number
        const size_t digit = input.find_first_of("0123456789", at);
        if (digit == std::string::npos) break;
        const size_t end = input.find_first_not_of("0123456789.-", digit);
        input.replace(digit, (end == std::string::npos ? input.size() : end) - digit, kNumbers[pick(11)]);
        break;
      }
      case 6: {  // a binary header value (first, step, last, motion type, camera model, then the
                 // six intrinsics) set to 0, -1, nan, a tiny or a huge number
        const size_t pattern_end = input.find('\n', input.find('\n') + 1);
        if (input.rfind("#camera track binary", 0) != 0 || pattern_end == std::string::npos) break;
        const size_t field = pick(11);
        const size_t field_at = pattern_end + 1 + (field < 5 ? 4 * field : 20 + 8 * (field - 5));
        if (field < 5) {
          const int32_t values[] = {0, -1, 1, 0x7fffffff, static_cast<int32_t>(0x80000000u), 0x1113};
          const int32_t value = values[pick(6)];
          if (field_at + 4 <= input.size()) input.replace(field_at, 4, reinterpret_cast<const char*>(&value), 4);
        } else {
          const double values[] = {0.0, -1.0, std::nan(""), 4.9e-324, 1e-300, 1e300, 1e-3, 100.0, 0.5};
          const double value = values[pick(9)];
          if (field_at + 8 <= input.size()) input.replace(field_at, 8, reinterpret_cast<const char*>(&value), 8);
        }
        break;
      }
      case 7: {  // a text section given twice or left out
        static const char* const kSections[] = {"Image Sequence", "Motion Type", "intrinsic parameter",
                                                "Feature Tracks", "Manual Tracks", "Track Color",
                                                "Match Link", "Camera Track", "Unposed Frames"};
        const std::string name = kSections[pick(9)];
        const size_t begin = input.find("<" + name + ">");
        const size_t close = input.find("</" + name + ">", begin == std::string::npos ? 0 : begin);
        if (begin == std::string::npos || close == std::string::npos) break;
        const size_t end = close + name.size() + 3;
        if (pick(2) == 0) {
          input.erase(begin, end - begin);
        } else {
          input.insert(pick(2) == 0 ? end : input.size(), input.substr(begin, end - begin) + "\n");
        }
        break;
      }
      default:  // little-endian int32 extremes for the binary reader
        if (at + 4 <= input.size()) {
          const char value[2][4] = {{'\xff', '\xff', '\xff', '\x7f'}, {'\xff', '\xff', '\xff', '\xff'}};
          input.replace(at, 4, value[pick(2)], 4);
        }
        break;
    }
  }
  return input;
}

TEST(ProjectReaderFuzz, MutatedFixturesNeverBreakAModel) {
  const std::vector<std::string> seeds = Seeds();
  ASSERT_GT(seeds.size(), 20u);
  for (const std::string& seed : seeds) {
    tirn::test::FuzzProjectReaders(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  // Bounded in count and in time; a sanitizer build gets through fewer inputs.
  std::mt19937 random(20261214);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0;
  int accepted = 0;
  for (; runs < 50000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    const std::string input = Mutate(seeds[static_cast<size_t>(runs) % seeds.size()], random);
    accepted += tirn::test::FuzzProjectReaders(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  std::printf("%d mutated inputs, %d readings accepted\n", runs, accepted);
  EXPECT_GT(runs, 100);
  EXPECT_GT(accepted, runs / 50);  // the edits must leave enough inputs that reach the commit
}

}  // namespace
