// libFuzzer entry point for the text project, binary project and feature-track readers.
#include <cstddef>
#include <cstdint>

#include "support/project_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tirn::test::FuzzProjectReaders(data, size);
  return 0;
}
