// Entry point of tirn-cli's picture module: the picture files read and written by OpenImageIO.
#include "cli/library_modules.h"

extern "C" const tirn::cli::PictureLibraryCalls* tirn_cli_picture_library() {
  static const tirn::cli::PictureLibraryCalls calls{
      &tirn::ReadPictureWithLibrary, &tirn::WritePictureWithLibrary};
  return &calls;
}
