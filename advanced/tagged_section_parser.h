// CTaggedSectionParser: reader of the text files whose sections stand between "<Name>" and
// "</Name>" lines (video-shots and video-set files).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file_parser.h"

namespace tirn {

// Where a section's text lies: from `start` (just after its opening tag) to `end` (just before
// its closing tag). A tag that is not found leaves its position at -1.
struct TaggedSection {
  int32_t start = -1;
  int32_t end = -1;
  bool Found() const { return start >= 0; }
};

// The sections' readers stop at the closing tag (or the end of the file when the tag is
// missing) whatever count the section names, so a cut file or a count larger than its entries
// reads the entries that are there and nothing past them.
class CTaggedSectionParser : public CFileParser {
 public:
  // From the read position: the line holding "<name>", then the line holding "</name>".
  TaggedSection FindSection(const std::string& name);
  // The same, trying only lines that start between `from` and `to`.
  TaggedSection FindSectionInRange(const std::string& name, int32_t from, int32_t to);

  // Moves to the section's start and reads its count (a decimal word, read as atoi does; a
  // negative count reads as 0). False when the section or its count is missing.
  bool ReadSectionCount(const TaggedSection& section, int32_t& count);
  // The next word of the section into Token(); false at the section's end.
  bool ReadSectionToken(const TaggedSection& section);
  // After a count: skips the rest of its line, then reads up to `count` lines of the section,
  // each without leading and trailing white space (a carriage return included). Blank lines
  // count as entries, as they do in the files' writers' layout.
  std::vector<std::string> ReadSectionLines(const TaggedSection& section, int32_t count);
  // From the file's start: the section's count and up to that many of its lines, logged as
  // "count:N" and one line each. Empty when the section or its count is missing.
  std::vector<std::string> ReadListSection(const std::string& name);

  // The strict checks of a file about to be acted on; each adds one line per problem found to
  // `problems`. A file the readers take leniently (cut, miscounted, a section given twice, of
  // which only the first is read) would otherwise be acted on as if whole.
  //
  // The section's words after its count, or nothing (with a problem) when the section has no
  // closing tag or does not start with a whole number of 0 or more. `count` is set on success; a
  // missing section gives an empty list and count -1.
  std::optional<std::vector<std::string>> SectionWords(const std::string& name, int32_t& count,
                                                       std::vector<std::string>& problems,
                                                       TaggedSection* found = nullptr);
  // Each of the sections named appears at most once.
  void CheckSectionsGivenOnce(const std::vector<std::string>& names,
                              std::vector<std::string>& problems);
  // A list section: closed, and its count equal to the lines it lists (blank lines after the
  // last do not count).
  void CheckListSection(const std::string& name, std::vector<std::string>& problems);
  // A section of track matches: closed, with four whole numbers per match of its count.
  void CheckMatchSection(const std::string& name, std::vector<std::string>& problems);
  // Nothing but blanks after the file's last tag: a file cut inside a tag leaves text there that
  // no reader takes.
  void CheckNothingAfterLastTag(std::vector<std::string>& problems);

 private:
  // The position where the section's text ends: its closing tag, else the end of the file.
  int32_t SectionEnd(const TaggedSection& section) const;
};

// A path read from a list file, made absolute from the list file's folder (itself taken from the
// current directory when relative); absolute paths are kept as they are, '\' becomes '/'.
std::string ResolveListedPath(const std::string& list_file, const std::string& listed);

}  // namespace tirn
