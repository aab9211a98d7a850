// CTaggedSectionParser: sections between "<Name>" and "</Name>" lines, read without passing
// their end.
#include "advanced/tagged_section_parser.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/text_numbers.h"

namespace tirn {

namespace {

bool IsSectionBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string TrimBlanks(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSectionBlank(text[begin])) ++begin;
  while (end > begin && IsSectionBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

TaggedSection CTaggedSectionParser::FindSection(const std::string& name) {
  TaggedSection section;
  const std::string opening = "<" + name + ">";
  if (!FindPattern(opening)) return section;
  section.start = read_position_ + static_cast<int32_t>(opening.size());
  read_position_ = section.start;
  if (FindPattern("</" + name + ">")) section.end = read_position_;
  return section;
}

TaggedSection CTaggedSectionParser::FindSectionInRange(const std::string& name, int32_t from,
                                                       int32_t to) {
  TaggedSection section;
  const std::string opening = "<" + name + ">";
  if (!FindPatternInRange(opening, from, to)) return section;
  section.start = read_position_ + static_cast<int32_t>(opening.size());
  if (FindPatternInRange("</" + name + ">", section.start, to)) section.end = read_position_;
  return section;
}

int32_t CTaggedSectionParser::SectionEnd(const TaggedSection& section) const {
  return section.end >= section.start ? section.end : file_size_;
}

bool CTaggedSectionParser::ReadSectionToken(const TaggedSection& section) {
  const int32_t end = SectionEnd(section);
  while (read_position_ < end && IsSectionBlank(contents_[static_cast<size_t>(read_position_)])) {
    ++read_position_;
  }
  if (read_position_ >= end) {
    token_.clear();
    return false;
  }
  ReadToken();
  return true;
}

bool CTaggedSectionParser::ReadSectionCount(const TaggedSection& section, int32_t& count) {
  count = 0;
  if (!section.Found()) return false;
  read_position_ = section.start;
  if (!ReadSectionToken(section)) return false;
  count = std::max(0, ParseIntLenient(token_));
  return true;
}

std::vector<std::string> CTaggedSectionParser::ReadSectionLines(const TaggedSection& section,
                                                                int32_t count) {
  std::vector<std::string> lines;
  const int32_t end = SectionEnd(section);
  // The rest of the count's line, unless reading the count already took its line feed.
  const bool at_line_start =
      read_position_ > 0 && contents_[static_cast<size_t>(read_position_ - 1)] == '\n';
  if (!at_line_start && read_position_ < end) ReadLine();
  while (static_cast<int32_t>(lines.size()) < count && read_position_ < end) {
    const int32_t line_start = read_position_;
    ReadLine();
    // A closing tag on the same line as an entry ends the entry there.
    std::string text = line_;
    if (line_start + static_cast<int32_t>(text.size()) > end) {
      text.resize(static_cast<size_t>(end - line_start));
    }
    lines.push_back(TrimBlanks(text));
  }
  return lines;
}

std::string ResolveListedPath(const std::string& list_file, const std::string& listed) {
  std::string path = listed;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
  std::string folder = ExtractDirectory(list_file);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  // Absolute now: loading a project moves the current directory.
  std::error_code error;
  const std::filesystem::path joined = std::filesystem::absolute(folder + path, error);
  return error ? folder + path : joined.lexically_normal().string();
}

std::vector<std::string> CTaggedSectionParser::ReadListSection(const std::string& name) {
  read_position_ = 0;
  const TaggedSection section = FindSection(name);
  int32_t count = 0;
  if (!ReadSectionCount(section, count)) return {};
  std::printf("count:%d\n", count);
  std::vector<std::string> lines = ReadSectionLines(section, count);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return lines;
}

}  // namespace tirn
