// One fuzz input through the three readers of outside project data (text, binary, tracks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tirn::test {

// Parses the input as a text project, a binary project and a feature-track file, each into a
// fresh model, commits what parses (sequences of up to 64 frames) and checks that every
// observation names an existing feature of its track and every value is finite and in range, and
// that a project one reader accepted, written in the other format, is accepted by the other
// reader (their checks agree). Traps on a broken model or a disagreement, so a fuzzer or
// a sanitizer reports it; bad input itself is expected and ignored. Returns how many readers
// accepted the input.
int FuzzProjectReaders(const uint8_t* data, size_t size);

}  // namespace tirn::test
