// The picture-library calls as the pipeline module makes them: through the picture module, opened
// on the first picture read or written.
#include <string>

#include "base/deferred_module.h"
#include "cli/library_modules.h"

namespace tirn {
namespace {

// The module's calls, or null with `why` saying why they cannot be had (asked once per process).
const cli::PictureLibraryCalls* PictureCalls(std::string& why) {
  static std::string failure;
  static const cli::PictureLibraryCalls* const calls = [] {
    void* entry = OpenModuleEntry(cli::kPicturesModuleFile, cli::kPicturesModuleEntry, failure);
    return entry ? reinterpret_cast<decltype(&tirn_cli_picture_library)>(entry)() : nullptr;
  }();
  if (calls == nullptr) why = failure;
  return calls;
}

}  // namespace

bool ReadPictureWithLibrary(const std::string& path, Picture& picture, std::string& why) {
  const cli::PictureLibraryCalls* calls = PictureCalls(why);
  return calls != nullptr && calls->read(path, picture, why);
}

bool WritePictureWithLibrary(const std::string& path, const Picture& picture, int jpeg_quality,
                             std::string& why) {
  const cli::PictureLibraryCalls* calls = PictureCalls(why);
  return calls != nullptr && calls->write(path, picture, jpeg_quality, why);
}

}  // namespace tirn
