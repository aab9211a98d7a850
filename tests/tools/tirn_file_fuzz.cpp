// tirn-file-fuzz: damaged and special files through the readers of outside files, for a while.
#include <cstdio>
#include <string>
#include <vector>

#include "support/file_fuzz.h"

int main(int argc, char** argv) {
  return tirn::test::RunFileFuzz(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
