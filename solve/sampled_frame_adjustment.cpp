// The frame sample of the adjustments of every frame, and the frames outside it posed again.
#include "solve/sampled_frame_adjustment.h"

#include <algorithm>
#include <string>

#include "base/parallel_for.h"
#include "base/printed_text.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/pose_fit.h"

namespace tirn {

namespace {

// Iterations of a frame's pose fit: it starts next to the answer, its pose before the adjustment
// moved the points by a little.
constexpr int32_t kPoseIterations = 10;

}  // namespace

std::vector<int32_t> AdjustedFrames(const StructureMotion& model, const std::vector<int32_t>& keys,
                                    size_t most) {
  const int32_t count = model.GetFrameCount();
  std::vector<int32_t> frames;
  if (count <= 0) return frames;
  if (static_cast<size_t>(count) <= most) {
    for (int32_t f = 0; f < count; ++f) frames.push_back(f);
    return frames;
  }
  frames.push_back(0);
  frames.push_back(count - 1);
  for (int32_t k : keys)
    if (k > 0 && k < count) frames.push_back(k);
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  // The evenly spaced frames fill what the key frames leave of the sample; one that falls on a key
  // frame is not replaced, so the sample may stay a little short of `most`.
  if (frames.size() < most) {
    const size_t spaced = most - frames.size();
    const double step = static_cast<double>(count - 1) / static_cast<double>(spaced + 1);
    std::vector<int32_t> grid;
    for (size_t i = 1; i <= spaced; ++i) grid.push_back(static_cast<int32_t>(i * step + 0.5));
    frames.insert(frames.end(), grid.begin(), grid.end());
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  }
  return frames;
}

void PoseFramesOutside(StructureMotion* model, const std::vector<int32_t>& adjusted,
                       double outlier_factor) {
  std::vector<int32_t> outside;
  for (int32_t f = 0, p = 0; f < model->GetFrameCount(); ++f) {
    while (p < static_cast<int32_t>(adjusted.size()) && adjusted[p] < f) ++p;
    if (p < static_cast<int32_t>(adjusted.size()) && adjusted[p] == f) continue;
    outside.push_back(f);
  }
  if (outside.empty()) return;
  const size_t n = outside.size();
  std::vector<std::string> lines(n);
  std::vector<HeldBackMarks> marks(n);
  ParallelFor(static_cast<int64_t>(n), 1, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      const HeldBackText hold(lines[static_cast<size_t>(i)]);
      const int32_t f = outside[static_cast<size_t>(i)];
      Mat4 pose = model->GetFrame(f)->pose;
      OptimizeFramePose(model, f, pose, true, outlier_factor, kPoseIterations,
                        &marks[static_cast<size_t>(i)]);
    }
  });
  for (size_t i = 0; i < n; ++i) {
    PrintHeldBackText(lines[i]);
    marks[i].Apply();
  }
  model->UpdateInversePoses();
  PrintText("%d frames posed against the points of the %d adjusted ones.\n",
            static_cast<int>(n), static_cast<int>(adjusted.size()));
}

}  // namespace tirn
