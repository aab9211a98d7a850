// Entry point of tirn-cli's vision module: the OpenCV routines of the core.
#include "cli/library_modules.h"

extern "C" const tirn::cli::VisionLibraryCalls* tirn_cli_vision_library() {
  static const tirn::cli::VisionLibraryCalls calls{&tirn::FitFundamentalEightPointWithLibrary,
                                                   &tirn::FitFundamentalRansacWithLibrary,
                                                   &tirn::PlanarPosesWithLibrary};
  return &calls;
}
