// The check of a shared module's file before it is loaded: a whole module passes, one cut
// anywhere past its first bytes is named as cut, and files that are no module are left to the
// loader, which names them itself.
#include "base/module_file_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace {

using tirn::ModuleFileProblem;
using tirn::test::ScratchDir;
using tirn::test::WriteFileBytes;

// A copy of this test program, an ELF file laid out as the modules are: headers first, then the
// segments, and the section headers at the very end.
std::string CopyOfOwnProgram(const ScratchDir& dir) {
  const std::string path = dir.File("module.so");
  std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), path);
  return path;
}

TEST(ModuleFileCheck, AWholeModulePassesAndACutOneIsNamed) {
  ScratchDir dir("tirn-module-check");
  const std::string path = CopyOfOwnProgram(dir);
  const uintmax_t size = std::filesystem::file_size(path);
  ASSERT_GT(size, 100000u);
  EXPECT_EQ(ModuleFileProblem(path), "");
  // Longest first: each cut shortens the same copy.
  const uintmax_t cuts[] = {size - 1, size - 64, size / 2, 5000, 100, 64, 63};
  for (const uintmax_t cut : cuts) {
    SCOPED_TRACE(cut);
    std::filesystem::resize_file(path, cut);
    const std::string problem = ModuleFileProblem(path);
    EXPECT_EQ(problem.rfind("the file is cut short: it holds " + std::to_string(cut) + " bytes", 0), 0u)
        << problem;
  }
}

TEST(ModuleFileCheck, FilesThatAreNoModuleAreLeftToTheLoader) {
  ScratchDir dir("tirn-module-check");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "not a module\n"},
      {"only the magic", "\x7f" "ELF"},
      {"32-bit", std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(100, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir.File("module.so"), c.bytes);
    EXPECT_EQ(ModuleFileProblem(dir.File("module.so")), "");
  }
  EXPECT_NE(ModuleFileProblem(dir.File("missing.so")).find("cannot open it"), std::string::npos);
}

}  // namespace
