// The helper modules of tirn-cli's pipeline module: each holds one heavy library (pictures:
// OpenImageIO; vision: OpenCV) and is opened the first time a command calls into it, so that a
// command that never reads a picture never maps the picture library and its dependencies.
#pragma once

#include "estimation/vision_library.h"
#include "image/picture_library.h"

namespace tirn::cli {

struct PictureLibraryCalls {
  decltype(&ReadPictureWithLibrary) read;
  decltype(&WritePictureWithLibrary) write;
};

struct VisionLibraryCalls {
  decltype(&FitFundamentalEightPointWithLibrary) fundamental_eight_point;
  decltype(&FitFundamentalRansacWithLibrary) fundamental_ransac;
  decltype(&PlanarPosesWithLibrary) planar_poses;
};

inline constexpr const char* kPicturesModuleFile = "tirn-cli-pictures.so";
inline constexpr const char* kPicturesModuleEntry = "tirn_cli_picture_library";
inline constexpr const char* kVisionModuleFile = "tirn-cli-vision.so";
inline constexpr const char* kVisionModuleEntry = "tirn_cli_vision_library";

}  // namespace tirn::cli

extern "C" const tirn::cli::PictureLibraryCalls* tirn_cli_picture_library();
extern "C" const tirn::cli::VisionLibraryCalls* tirn_cli_vision_library();
