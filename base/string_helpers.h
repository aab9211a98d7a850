// Shared string helpers: field splitting, trimming, number conversion and frame-numbered file names.
#pragma once

#include <cstdint>
#include <string>

// A frame-numbered file name reads as head, digit run, extension: for "C:\seq\img0007.bmp" the head
// is "C:\seq\img", the digit run "0007" and the extension ".bmp". The digit run is the longest run
// of decimal digits that ends just before the extension's dot; it may be empty. A path without a dot
// in its file name (none at all, or only in folder names) has an empty extension, so its digit run
// is the one at the very end.

// Replaces the number of the digit run by n. Runs of 2 to 10 digits keep their width with leading
// zeros and grow when n needs more digits; empty, one-digit and longer runs are written plainly.
void SetFileNameFrameNumber(std::string& path, int64_t n);
// The number of the digit run; 0 for an empty run.
int64_t FileNameFrameNumber(const std::string& path);
// Adds d to the number of the digit run (an empty run counts as 0), with the width rules above.
void OffsetFileNameFrameNumber(std::string& path, int64_t d);

// The text from the last dot to the end, dot included; empty when the path has no dot.
std::string ExtractExtension(const std::string& path);

// Puts text just before the last dot. A dot at the first position is not an extension's dot; without
// an extension's dot the text is appended.
void InsertBeforeExtension(std::string& path, const std::string& text);
void InsertNumberBeforeExtension(std::string& path, int k);
// Puts text between the head and the digit run.
void InsertBeforeFrameNumber(std::string& path, const std::string& text);

// Number of non-empty fields of line separated by separator; spaces alone do not make a field.
int CountFields(const std::string& line, char separator);
// The k-th field (from 1) in the sense of CountFields, spaces inside it kept; empty when missing.
std::string GetField(int k, const std::string& line, char separator);

// Strips leading and trailing blanks (the space character only; tabs stay).
std::string TrimSpaces(const std::string& text);
bool StartsWith(const std::string& text, const std::string& prefix);

// Reads a real number the way the C library does in the C locale; non-numbers give 0.
double TextToDouble(const std::string& text);
// Formats with "%f" (C locale); any magnitude fits.
std::string DoubleToText(double x);
float Log10Float(float x);
// Case-sensitive equality.
bool CompareText(const std::string& a, const std::string& b);
