// Where the KLT tracker's time goes per frame, stage by stage, on a textured sequence moved by a
// known shift: level 0 smoothing, the coarser levels, the gradients, tracking and the refill.
// One thread; thread CPU time; median of the runs. Arguments: [RUNS [WIDTH HEIGHT [FEATURES
// [LEVELS]]]] (5, 1280 720, 500, 2).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "base/parallel_for.h"
#include "tracking/klt/klt.h"

namespace {

// CPU seconds of the calling thread alone. Work handed to other threads would not show up, so the
// stage times are complete only while the tracker runs on this thread.
double Now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Plane waves of periods 12 to 40 px, shifted by about (1.4, -0.7) px a frame.
std::vector<std::vector<unsigned char>> Render(int cols, int rows, int count) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Wave {
    double fx, fy, phase, amplitude;
  };
  std::vector<Wave> waves;
  for (int k = 0; k < 32; ++k) {
    // Dividing the unit direction by the period gives fx and fy in cycles per pixel, hence the
    // factor 2 pi where they are used.
    const double angle = 2.0 * M_PI * unit(rng), period = 12.0 + 28.0 * unit(rng);
    waves.push_back({std::cos(angle) / period, std::sin(angle) / period, 2.0 * M_PI * unit(rng),
                     200.0 / 32 * (0.5 + unit(rng))});
  }
  std::vector<std::vector<unsigned char>> frames;
  // The cast comes before the multiplication, so the product is formed in size_t and not in int.
  std::vector<double> value(static_cast<size_t>(cols) * rows);
  std::vector<double> cx(cols), sx(cols), cy(rows), sy(rows);
  for (int f = 0; f < count; ++f) {
    // The waves swing around zero, so each frame starts from mid-grey.
    std::fill(value.begin(), value.end(), 128.0);
    // cos(a + b) = cos a cos b - sin a sin b, with a from the column and b from the row.
    for (const Wave& w : waves) {
      // Splitting each wave into column and row tables needs 1280 + 720 = 2000 sine and cosine
      // pairs at the default size, instead of a cosine for each of 921600 pixels. The amplitude
      // goes into the column tables only and the phase into the row angle only, so each counts
      // once.
      for (int x = 0; x < cols; ++x) {
        const double a = 2.0 * M_PI * w.fx * (x - 1.37 * f);
        cx[x] = w.amplitude * std::cos(a);
        sx[x] = w.amplitude * std::sin(a);
      }
      for (int y = 0; y < rows; ++y) {
        const double b = 2.0 * M_PI * w.fy * (y + 0.71 * f) + w.phase;
        cy[y] = std::cos(b);
        sy[y] = std::sin(b);
      }
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
          value[static_cast<size_t>(y) * cols + x] += cx[x] * cy[y] - sx[x] * sy[y];
    }
    std::vector<unsigned char> pixels(value.size());
    // 32 waves of amplitude 3.1 to 9.4 can add up to more than the byte range, and converting an
    // out-of-range double to unsigned char is undefined, hence the clamp first.
    for (size_t i = 0; i < value.size(); ++i)
      pixels[i] = static_cast<unsigned char>(std::clamp(std::round(value[i]), 0.0, 255.0));
    frames.push_back(std::move(pixels));
  }
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // Width and height count only as a pair; a width given alone is ignored and both defaults stay.
  const int cols = argc > 3 ? std::atoi(argv[2]) : 1280;
  const int rows = argc > 3 ? std::atoi(argv[3]) : 720;
  const int features = argc > 4 ? std::atoi(argv[4]) : 500;
  const int levels = argc > 5 ? std::atoi(argv[5]) : 2;
  SetKLTVerbosity(0);
  tirn::SetWorkerThreads(1);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  // -1 turns off trimming, so memory freed at the top of the heap stays with the process and need
  // not be faulted in again during a timed stage.
  mallopt(M_TRIM_THRESHOLD, -1);
  const auto frames = Render(cols, rows, 20);
  // kStages is the number of stages, and `names` must keep the order of this enum.
  enum { kSmooth, kLevels, kGradients, kTrack, kRefill, kStages };
  const char* names[kStages] = {"smooth level 0", "coarser levels", "gradients", "tracking",
                                "refill"};
  std::vector<std::vector<double>> ms(kStages);
  for (int run = 0; run < runs; ++run) {
    // Context, shelf and feature list are new for each run, so no run inherits features or buffers
    // from the one before.
    tirn::KltContextPtr tc(CreateKLTTrackingContext());
    if (levels != tc->nPyramidLevels) {
      tc->nPyramidLevels = levels;
      KLTUpdateTCBorder(tc.get());
    }
    // Taken after the level count is settled, since the recipe carries the number of levels used
    // for the buffers and the gradient loop.
    const tirn::KltPyramidRecipe recipe = tirn::KltPyramidRecipeOf(tc.get());
    tirn::KltPyramidShelf shelf;
    tirn::KltFeatureListPtr fl(CreateKLTFeatureList(features));
    double t[kStages] = {};
    tirn::KltImagePyramids previous;
    for (size_t f = 0; f < frames.size(); ++f) {
      tirn::KltImagePyramids current;
      current.image = shelf.Take(cols, rows, recipe.subsampling, recipe.levels);
      current.gradx = shelf.Take(cols, rows, recipe.subsampling, recipe.levels);
      current.grady = shelf.Take(cols, rows, recipe.subsampling, recipe.levels);
      // The clock starts after the buffers are taken, so fetching them is charged to no stage.
      // From here a and b take turns: each reading ends one stage and starts the next.
      double a = Now();
      tirn::KltSmoothBytesWith(frames[f].data(), cols, rows, recipe.smooth,
                               current.image->images[0]);
      double b = Now();
      t[kSmooth] += b - a;
      tirn::KltComputePyramidLevels(current.image.get(), recipe.pyramid);
      a = Now();
      t[kLevels] += a - b;
      for (int i = 0; i < recipe.levels; ++i)
        tirn::KltGradientsWith(current.image->images[i], recipe.grad, recipe.grad_deriv,
                               current.gradx->images[i], current.grady->images[i]);
      b = Now();
      t[kGradients] += b - a;
      // The first frame has no predecessor to track from, so its features are selected, and that
      // time is added to no stage.
      if (f == 0) {
        tirn::KltSelectGoodFeaturesOn(tc.get(), current, fl.get());
      } else {
        tirn::KltTrackFeaturesOnPyramids(tc.get(), previous, current, fl.get());
        a = Now();
        t[kTrack] += a - b;
        // The refill must follow the tracking, which marks the lost features in the same list; it
        // needs only the current frame's pyramids.
        tirn::KltReplaceLostFeaturesOn(tc.get(), current, fl.get());
        t[kRefill] += Now() - a;
        // The older pyramids go back only once tracking has read them. Two sets are then enough:
        // frame 2 can take the buffers that frame 0 used.
        shelf.Put(std::move(previous.image));
        shelf.Put(std::move(previous.gradx));
        shelf.Put(std::move(previous.grady));
      }
      previous = std::move(current);
    }
    for (int s = 0; s < kStages; ++s) ms[s].push_back(1e3 * t[s] / (frames.size() - 1));
  }
  std::printf("KLT stages, %dx%d, %d features, %d level(s), ms per frame (median of %d runs)\n",
              cols, rows, features, levels, runs);
  std::printf("  %-16s %7s %7s\n", "stage", "median", "best");
  double total = 0, total_best = 0;
  for (int s = 0; s < kStages; ++s) {
    // Each stage is sorted on its own: index 0 is its fastest run and, with 5 runs, index 2 its
    // median. The sums below may therefore combine different runs and are not the time of any
    // single one.
    std::sort(ms[s].begin(), ms[s].end());
    const double m = ms[s][ms[s].size() / 2];
    total += m;
    total_best += ms[s][0];
    std::printf("  %-16s %7.3f %7.3f\n", names[s], m, ms[s][0]);
  }
  std::printf("  %-16s %7.3f %7.3f\n", "sum", total, total_best);
  return 0;
}
