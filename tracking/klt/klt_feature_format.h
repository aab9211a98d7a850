// The layout shared by the KLT feature-file writers and readers.
#pragma once

#include <cstdio>
#include <memory>

#include "tracking/klt/klt_pnm.h"

namespace tirn::klt_files {

using FilePtr = std::unique_ptr<FILE, KltFileCloser>;

enum class FileKind { kList, kHistory, kTable };

inline constexpr char kWarningLine[] =
    "!!! Warning:  This is a KLT data file.  Do not modify below this line !!!";
inline constexpr char kListLine[] = "KLT Feature List";
inline constexpr char kHistoryLine[] = "KLT Feature History";
inline constexpr char kTableLine[] = "KLT Feature Table";
inline constexpr char kBinaryList[] = "KLTFL1";
inline constexpr char kBinaryHistory[] = "KLTFH1";
inline constexpr char kBinaryTable[] = "KLTFT1";
inline constexpr int kRecordBytes = 12;  // x and y (float32), val (int32), little-endian

}  // namespace tirn::klt_files
