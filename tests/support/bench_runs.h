// What the scene benchmarks share: a folder for their output, the solve a user's first run makes
// (constant focal length from the default start), and wall-clock timing.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "support/temp_folder.h"

class CameraMotion;

namespace tirn::bench {

// The folder named by argv[index] (made if missing), or a scratch folder called `name` that
// `scratch` keeps until the bench ends.
std::filesystem::path OutputFolder(int argc, char** argv, int index, const char* name,
                                   std::unique_ptr<kit::TempFolder>* scratch);

// Solves a model whose tracks and key frames are chosen: one constant focal length from the
// default intrinsics, random seed 1. Returns whether the solve succeeded.
bool SolveFromDefaultFocal(CameraMotion* model);

// Wall seconds since `start`.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tirn::bench
