// The SIFT detector's process-wide settings, the quality mapping, and the detector's raw key record.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

// Thresholds of every detector run. The tracking settings write them on the user-interface thread
// before a run; the detector (and its worker threads) only reads them.
struct CSiftFeaturePoint {
  static constexpr int32_t minwidth = 64;     // smallest octave side
  static constexpr int32_t maxoctaves = 10;
  static constexpr int32_t levels = 3;        // difference levels searched per octave
  static constexpr int32_t filtereachoctave = 1;
  static constexpr int32_t bUseGaussDeriate = 1;
  static constexpr int32_t relocationMaximum = 4;  // moves of a candidate during refinement

  float startsigma = 1.3f;
  float dogThreshold = 0.00001f;     // extremum candidates, intensities in 0..1
  float dValueLowThresh = 0.00001f;  // contrast of a refined point
  float maximumEdgeRatio = 20.0f;
  float scaleAdjustThresh = 0.5f;    // largest sub-pixel, sub-level and orientation-peak offset
  int32_t mindistance = 4;           // pixels, octave 0
  int32_t maxcount = 1000;
  bool enableadvanced = false;       // distance filter and budget on
  float presmoothsigma = 1.5f;
  bool usegpu = false;               // no such detector exists: the generator then finds nothing
  bool showtimings = false;
};

// The one settings block of the process.
CSiftFeaturePoint& SiftSettings();

// Both thresholds = (100 - quality) x 0.014 x 0.01 + 0.001: 0.001 at 100, 0.0052 at 70.
void SetSiftQuality(int32_t quality);
// Prints the settings block on the standard output, unless the block is turned off.
void PrintSiftParameters();
// Whether PrintSiftParameters prints (on at start). The desktop application keeps it on; the
// command line turns it on only when asked for, so its stage lines are not buried in it.
void SetSiftParameterPrinting(bool on);

// One detected (point, orientation) pair. aux3 is not written by the detector and stays 0.
struct SiftRawKeypoint {
  float x = 0.0f;
  float y = 0.0f;
  float orientation = 0.0f;
  float scale = 0.0f;
  float aux3 = 0.0f;
  std::vector<float> descriptor;
};

// Text form: the five floats on one line, the descriptor length on the next, then the values.
void WriteRawKeypoint(std::ostream& out, const SiftRawKeypoint& key);
// False, key unchanged, when the text is cut short or the length is negative or absurd.
bool ReadRawKeypoint(std::istream& in, SiftRawKeypoint& key);
