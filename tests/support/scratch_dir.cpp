// A fresh temporary folder per test, removed with everything in it afterwards.
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace tirn::test {

// Gives each ScratchDir a unique folder under the system temp directory, deletes it on
// destruction, and adds whole-file byte helpers for tests.
ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tirn-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the path is stored only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace tirn::test
