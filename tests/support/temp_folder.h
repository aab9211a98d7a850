// A fresh folder under the system's temporary directory, removed with everything in it at the end
// of the scope.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace tirn::kit {

class TempFolder {
 public:
  explicit TempFolder(const std::string& tag = "tirn") {
    std::random_device device;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(device()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tirn::kit
