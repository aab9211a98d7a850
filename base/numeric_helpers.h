// Integer power and the exponential and arctangent lookup tables of the descriptor code.
#pragma once

// x multiplied by itself n - 1 times, left to right; for n <= 1 the result is x itself.
// The error formulas use it with n = 2 for every square.
double IntegerPower(double x, int n);

// True for 0, 1 and 2.
bool IsInRangeZeroToTwo(int value);

// Lookup tables, filled by an explicit call during start-up and read-only afterwards, so the
// descriptor threads may read them without a lock.
//   ExpLookupTable:  16384 floats, entry i = exp(-t), t = i * 9/16384, for arguments in [0, 9).
//   AtanLookupTable: 16385 floats, entry i = atan(t / (1 - t)), t = i / 16384, for a ratio
//                    t in [0, 1]; the last entry is pi/2.
inline constexpr int kExpLookupSize = 16384;
inline constexpr float kExpLookupRange = 9.0f;
inline constexpr int kAtanLookupSize = 16384;
// Index scales in single precision: an argument times its scale, truncated, is the entry.
inline constexpr float kExpLookupScale = kExpLookupSize / kExpLookupRange;
inline constexpr float kAtanLookupScale = kAtanLookupSize;

void BuildExpLookupTable();
void BuildAtanLookupTable();
// Frees both tables (the exit step of the start-up sequence).
void ReleaseLookupTables();

// The tables' first entries; null until built.
const float* ExpLookupTable();
const float* AtanLookupTable();

// exp(-x) from the table: entry trunc(x * kExpLookupScale), the product in single precision.
// Arguments outside [0, 9) read the nearest end entry instead of memory past the table.
float LookupExp(float x);
