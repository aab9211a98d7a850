// GeneralParameter: the key/value store of display settings behind the file "params".
#include "model/general_parameter.h"

#include <cstdio>
#include <filesystem>
#include <locale>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "base/text_numbers.h"

namespace {

bool IsSettingsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits a line at the first separator. A line edited by hand often holds the separator's mark
// with other blanks around it ("Near Plane = 0.1", "Point Size=2"): it is split at the first
// mark, the blanks next to it dropped, so the entry is kept instead of lost at the next save.
bool SplitSettingsLine(const std::string& line, const std::string& separator, std::string& key,
                       std::string& value) {
  const size_t split = line.find(separator);
  if (split != std::string::npos) {
    key = line.substr(0, split);
    value = line.substr(split + separator.size());
    return true;
  }
  // The separator's mark: the separator without the blanks around it.
  size_t first = 0;
  size_t last = separator.size();
  while (first < last && IsSettingsBlank(separator[first])) ++first;
  while (last > first && IsSettingsBlank(separator[last - 1])) --last;
  if (first == last || (first == 0 && last == separator.size())) return false;
  const size_t mark = line.find(separator.substr(first, last - first));
  if (mark == std::string::npos) return false;
  size_t key_begin = 0;
  size_t key_end = mark;
  size_t value_begin = mark + (last - first);
  while (key_begin < key_end && IsSettingsBlank(line[key_begin])) ++key_begin;
  while (key_end > key_begin && IsSettingsBlank(line[key_end - 1])) --key_end;
  while (value_begin < line.size() && IsSettingsBlank(line[value_begin])) ++value_begin;
  if (key_begin == key_end) return false;
  key = line.substr(key_begin, key_end - key_begin);
  value = line.substr(value_begin);
  return true;
}

}  // namespace

GeneralParameter::GeneralParameter(const std::string& file_name, const std::string& separator)
    : separator_(separator) {
  std::error_code error;
  const std::filesystem::path launch_directory = std::filesystem::current_path(error);
  file_path_ = error ? file_name : (launch_directory / file_name).string();
  Load(file_path_);
}

GeneralParameter::~GeneralParameter() { Save(file_path_); }

void GeneralParameter::Load(const std::string& path) {
  entries_.clear();
  if (separator_.empty()) return;
  std::vector<char> bytes;
  std::string why;
  // Settings are a few hundred bytes; a folder, pipe or device of that name is refused at once.
  constexpr uint64_t kMaxSettingsBytes = uint64_t{64} << 20;
  if (!tirn::ReadRegularFile(path, bytes, why, kMaxSettingsBytes)) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
      std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), why.c_str());
    }
    return;
  }
  std::istringstream file(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(file, line)) {
    // Files written on Windows end their lines with CR LF; the CR is no part of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string key;
    std::string value;
    if (!SplitSettingsLine(line, separator_, key, value)) continue;
    entries_.emplace(std::move(key), std::move(value));
  }
}

void GeneralParameter::Save(const std::string& path) {
  std::string text;
  for (const auto& [key, value] : entries_) text += key + separator_ + value + "\n";
  tirn::AtomicFileWriter writer(path);
  if (!writer.IsOpen() || !writer.WriteText(text) || !writer.Commit()) {
    std::fprintf(stderr, "%s\n", writer.Error().c_str());
  }
}

void GeneralParameter::GetInt(const std::string& key, int& value) const {
  const auto entry = entries_.find(key);
  if (entry != entries_.end()) value = tirn::ParseIntLenient(entry->second);
}

void GeneralParameter::GetFloat(const std::string& key, float& value) const {
  const auto entry = entries_.find(key);
  if (entry != entries_.end()) value = static_cast<float>(tirn::ParseDoubleC(entry->second));
}

bool GeneralParameter::GetBool(const std::string& key, bool& value) const {
  int flag = 0;
  GetInt(key, flag);
  value = flag != 0;
  return value;
}

void GeneralParameter::SetString(const std::string& key, const std::string& value) {
  entries_[key] = value;
}

void GeneralParameter::SetInt(const std::string& key, int value) {
  SetString(key, std::to_string(value));
}

void GeneralParameter::SetFloat(const std::string& key, float value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  SetString(key, text.str());
}
