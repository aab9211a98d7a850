// CTaggedSectionParser: sections between "<Name>" and "</Name>" lines, read without passing
// their end.
#include "advanced/tagged_section_parser.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string_view>

#include "base/text_numbers.h"

namespace tirn {

namespace {

bool IsSectionBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text made only of blanks gives an empty string: the first loop brings begin up to end, and the
// second then has nothing to do.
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
  // FindPattern leaves the read position on the tag's first character, so the tag's length is
  // added: "<Set>" found at 10 gives a start of 15.
  section.start = read_position_ + static_cast<int32_t>(opening.size());
  read_position_ = section.start;
  // Without a closing tag the end stays -1, which SectionEnd turns into the end of the file. The
  // read position is not put back to the start, so callers set it themselves before reading.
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
  // A section that was not found has -1 for both positions and yields -1 here, so the readers stop
  // at once instead of running through the file.
  return section.end >= section.start ? section.end : file_size_;
}

bool CTaggedSectionParser::ReadSectionToken(const TaggedSection& section) {
  const int32_t end = SectionEnd(section);
  // Blanks are skipped before the end is tested because ReadToken is not told where the section
  // ends; otherwise the blanks before a closing tag would lead it on to read the tag as a word.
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
  // A negative count such as -3 becomes 0, so the section then reads as an empty list and not as a
  // failure.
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
  // The count is only an upper limit: a count of 5 over 3 entries returns 3 lines, because the
  // section's end stops the loop.
  while (static_cast<int32_t>(lines.size()) < count && read_position_ < end) {
    const int32_t line_start = read_position_;
    ReadLine();
    // A closing tag on the same line as an entry ends the entry there.
    std::string text = line_;
    // ReadLine takes the whole line, tag included. With a line start of 100, "b.txt</Set>" has 11
    // characters and the section ends at 105, so 111 > 105 cuts the text to its first 5.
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
  // An empty entry stays empty; joined below, it would turn into the list file's folder.
  if (path.empty() || std::filesystem::path(path).is_absolute()) return path;
  std::string folder = ExtractDirectory(list_file);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  // Absolute now: loading a project moves the current directory.
  std::error_code error;
  const std::filesystem::path joined = std::filesystem::absolute(folder + path, error);
  // Normalising works on the text alone: "/p/lists/" with "../shots/a" becomes "/p/shots/a". If
  // the current directory cannot be had, the plain joined path is returned, possibly still
  // relative.
  return error ? folder + path : joined.lexically_normal().string();
}

std::vector<std::string> CTaggedSectionParser::ReadListSection(const std::string& name) {
  read_position_ = 0;
  const TaggedSection section = FindSection(name);
  int32_t count = 0;
  // This also covers a section that was not found, and moves the read position back from the
  // closing tag to the section's start.
  if (!ReadSectionCount(section, count)) return {};
  std::printf("count:%d\n", count);
  std::vector<std::string> lines = ReadSectionLines(section, count);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return lines;
}

std::optional<std::vector<std::string>> CTaggedSectionParser::SectionWords(
    const std::string& name, int32_t& count, std::vector<std::string>& problems,
    TaggedSection* found) {
  // Stays -1 for a missing section and for a failed one; the callers tell them apart by the return
  // value, an empty list against nullopt.
  count = -1;
  read_position_ = 0;
  const TaggedSection section = FindSection(name);
  if (found) *found = section;
  if (!section.Found()) return std::vector<std::string>();
  const std::string tag = "<" + name + ">";
  if (section.end < 0) {
    problems.push_back(tag + " has no closing tag: the file is cut or damaged");
    return std::nullopt;
  }
  read_position_ = section.start;
  // Stricter than ReadSectionCount: a word that is not a whole number is refused here instead of
  // being read as 0.
  const std::optional<int32_t> declared =
      ReadSectionToken(section) ? ParseIntToken(token_) : std::nullopt;
  if (!declared || *declared < 0) {
    problems.push_back(tag + " does not start with its count (a whole number of 0 or more)");
    return std::nullopt;
  }
  count = *declared;
  // All words up to the closing tag are gathered, whatever the count says, so that the caller can
  // compare the two.
  std::vector<std::string> words;
  while (ReadSectionToken(section)) words.push_back(token_);
  return words;
}

void CTaggedSectionParser::CheckSectionsGivenOnce(const std::vector<std::string>& names,
                                                  std::vector<std::string>& problems) {
  for (const std::string& name : names) {
    const std::string opening = "<" + name + ">";
    int32_t given = 0;
    read_position_ = 0;
    while (FindPattern(opening)) {
      ++given;
      // Steps past the tag just counted; the next search would otherwise find it again and the
      // loop would not end.
      read_position_ += static_cast<int32_t>(opening.size());
    }
    if (given > 1) {
      problems.push_back(opening + FormatC(" is given %d times: a file holds each section once, and "
                                           "only the first would be read",
                                           given));
    }
  }
}

void CTaggedSectionParser::CheckListSection(const std::string& name,
                                            std::vector<std::string>& problems) {
  int32_t count = 0;
  TaggedSection section;
  if (!SectionWords(name, count, problems, &section) || count < 0) return;
  // SectionWords has read to the section's end, so go back and take the count again, which puts
  // ReadSectionLines just after it.
  read_position_ = section.start;
  ReadSectionToken(section);
  int32_t listed = 0;
  // With no limit from the count, surplus entries show up too: a count of 2 over 3 lines is
  // reported as 3 listed.
  for (const std::string& line : ReadSectionLines(section, std::numeric_limits<int32_t>::max())) {
    // Empty lines add nothing, such as the one left by the indent before a closing tag.
    listed += line.empty() ? 0 : 1;
  }
  if (listed != count) {
    problems.push_back(FormatC("<%s> gives a count of %d but lists %d projects", name.c_str(), count,
                               listed));
  }
}

void CTaggedSectionParser::CheckMatchSection(const std::string& name,
                                             std::vector<std::string>& problems) {
  int32_t count = 0;
  const auto words = SectionWords(name, count, problems);
  if (!words || count < 0) return;
  const std::string tag = "<" + name + ">";
  // The count is widened before the multiplication: 600000000 x 4 would not fit in 32 bits.
  if (words->size() != static_cast<size_t>(count) * 4) {
    problems.push_back(tag + FormatC(" gives a count of %d but holds %zu numbers (4 per match)", count,
                                     words->size()));
  }
  for (const std::string& word : *words) {
    if (!ParseIntToken(word)) {
      problems.push_back(tag + " holds \"" + word + "\", which is not a whole number");
      // One bad word is enough to report the section, so a damaged one does not add a line per
      // word.
      break;
    }
  }
}

void CTaggedSectionParser::CheckNothingAfterLastTag(std::vector<std::string>& problems) {
  const std::string_view text(contents_.data(), static_cast<size_t>(file_size_));
  const size_t last_tag = text.rfind('>');
  // A file without any '>' is searched from its first byte, so plain text is reported as well.
  const size_t stray = text.find_first_not_of(" \t\r\n", last_tag == std::string_view::npos ? 0 : last_tag + 1);
  if (stray == std::string_view::npos) return;
  constexpr size_t kShownBytes = 40;
  // Shows the stray text up to its line end, but at most 40 bytes: starting at 200 with a line
  // feed at 212 it shows 12. Without a line end, find_first_of gives npos and the 40-byte limit
  // wins.
  const std::string_view tail = text.substr(stray, std::min(text.find_first_of("\r\n", stray), stray + kShownBytes) - stray);
  problems.push_back("the file ends in \"" + std::string(tail) + "\" after its last tag: it is cut or damaged");
}

}  // namespace tirn
