// Reading an outside file whole: regular files only, and never more than the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tirn {

// Reads the file at path into bytes. Refuses, with a short reason in why, anything that is not a
// regular file once links are followed (a folder, a pipe, a device, a socket), a file larger than
// max_bytes, and a read error. Opening never waits for a pipe's writer, and reading stops at the
// size the file had when it was opened, so a file that keeps growing cannot fill the memory.
bool ReadRegularFile(const std::string& path, std::vector<char>& bytes, std::string& why,
                     uint64_t max_bytes);

// Why the path is not a regular file once links are followed ("it is a folder", "it is a pipe,
// not a file", the system's reason when it cannot be looked at, such as "No such file or
// directory"); empty for a regular file.
std::string NotARegularFile(const std::string& path);

}  // namespace tirn
