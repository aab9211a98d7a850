// Integer power and the lookup tables for fast exp(-x) and arctangent.
#include "base/numeric_helpers.h"

#include <cassert>
#include <cmath>
#include <vector>

namespace {

// Empty until the start-up call; their storage goes at exit with them.
std::vector<float> g_exp_table;
std::vector<float> g_atan_table;

}  // namespace

double IntegerPower(double x, int n) {
  double result = x;
  for (int i = 1; i < n; ++i) result *= x;
  return result;
}

bool IsInRangeZeroToTwo(int value) { return value >= 0 && value <= 2; }

void BuildExpLookupTable() {
  g_exp_table.assign(kExpLookupSize, 0.0f);
  // t grows by repeated single-precision addition; 9/16384 is a binary fraction, so every t
  // is the exact multiple i * 9/16384.
  const float increment = kExpLookupRange / kExpLookupSize;
  float t = 0.0f;
  for (float& entry : g_exp_table) {
    entry = static_cast<float>(std::exp(-static_cast<double>(t)));
    t += increment;
  }
}

void BuildAtanLookupTable() {
  g_atan_table.assign(kAtanLookupSize + 1, 0.0f);
  const float increment = 1.0f / kAtanLookupSize;
  float t = 0.0f;
  for (int i = 0; i < kAtanLookupSize; ++i) {
    g_atan_table[i] = static_cast<float>(std::atan(static_cast<double>(t / (1.0f - t))));
    t += increment;
  }
  g_atan_table[kAtanLookupSize] = 1.5707964f;
}

void ReleaseLookupTables() {
  std::vector<float>().swap(g_exp_table);
  std::vector<float>().swap(g_atan_table);
}

const float* ExpLookupTable() { return g_exp_table.empty() ? nullptr : g_exp_table.data(); }

const float* AtanLookupTable() { return g_atan_table.empty() ? nullptr : g_atan_table.data(); }

float LookupExp(float x) {
  assert(!g_exp_table.empty() && "BuildExpLookupTable runs at start-up");
  const float scaled = x * kExpLookupScale;
  if (!(scaled > 0.0f)) return g_exp_table.front();  // also NaN
  if (scaled >= static_cast<float>(kExpLookupSize)) return g_exp_table.back();
  return g_exp_table[static_cast<int>(scaled)];
}
