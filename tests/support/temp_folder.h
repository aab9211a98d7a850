// Names the scene kit's tests use for the shared scratch folder and file writer.
#pragma once

#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace tirn::kit {

using TempFolder = tirn::test::ScratchDir;

// Writes text byte for byte (no line-end translation).
inline void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
  tirn::test::WriteFileBytes(path.string(), text);
}

}  // namespace tirn::kit
