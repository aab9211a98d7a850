// tirn-file-fuzz: damaged and special files through the readers of outside files, for a while;
// `tirn-file-fuzz pictures ...` runs the picture round instead, `tirn-file-fuzz writers ...` the
// full-disk round of the picture writers.
#include <cstdio>
#include <string>
#include <vector>

#include "support/file_fuzz.h"
#include "support/picture_fuzz.h"
#include "support/writer_fuzz.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "pictures") {
    return tirn::test::RunPictureFuzz({args.begin() + 1, args.end()}, stdout, stderr);
  }
  if (!args.empty() && args.front() == "writers") {
    return tirn::test::RunWriterFuzz({args.begin() + 1, args.end()}, stdout, stderr);
  }
  return tirn::test::RunFileFuzz(args, stdout, stderr);
}
