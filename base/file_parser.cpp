// CFileParser: whole-file text reader with a forward cursor, and the path helpers of the readers.
#include "base/file_parser.h"

#include <limits>
#include <string_view>

#include "base/regular_file.h"

namespace {

// Holds a text in memory and moves one shared byte offset, the cursor, through it by lines, words
// and pattern searches. Loading replaces the contents but leaves the cursor alone, so a reader
// that loads again must reset it. The searches are built on the line reader and therefore
// overwrite the current line as they go.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// On failure the earlier contents and size stay in place, while the path already names the new
// file. The size limit keeps every offset within int32_t.
bool CFileParser::Load(const std::string& path) {
  path_ = path;
  load_error_.clear();
  std::vector<char> bytes;
  if (!tirn::ReadRegularFile(path, bytes, load_error_,
                             static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) - 1)) {
    return false;
  }
  contents_ = std::move(bytes);
  file_size_ = static_cast<int32_t>(contents_.size());
  return true;
}

void CFileParser::LoadFromMemory(const char* data, size_t size) {
  // Text too large for the int32_t cursor is replaced by empty contents, with no error reported.
  if (size >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) size = 0;
  contents_.assign(data, data + size);
  file_size_ = static_cast<int32_t>(size);
}

bool CFileParser::ReadLine() {
  line_.clear();
  if (read_position_ < 0) read_position_ = 0;
  while (read_position_ < file_size_) {
    const char c = contents_[static_cast<size_t>(read_position_++)];
    if (c == '\n') break;
    line_.push_back(c);
    if (static_cast<int32_t>(line_.size()) == kMaxLineBytes) {
      // A line of exactly the limit still consumes its line feed.
      if (read_position_ < file_size_ && contents_[static_cast<size_t>(read_position_)] == '\n') {
        // Without this step, a line of exactly 9999 bytes would be followed by a spurious empty
        // one.
        ++read_position_;
      }
      break;
    }
  }
  return true;
}

bool CFileParser::ReadToken() {
  token_.clear();
  if (read_position_ < 0) read_position_ = 0;
  while (read_position_ < file_size_ && IsBlank(contents_[static_cast<size_t>(read_position_)])) {
    ++read_position_;
  }
  if (read_position_ >= file_size_) return false;
  while (read_position_ < file_size_) {
    const char c = contents_[static_cast<size_t>(read_position_++)];
    // Just one blank after the word is consumed: in "ab\ncd" the cursor ends on 'c', but in
    // "ab\r\ncd" it ends on the line feed, so ReadLine would then return an empty line.
    if (IsBlank(c)) break;
    token_.push_back(c);
    if (static_cast<int32_t>(token_.size()) == kMaxTokenBytes) {
      if (read_position_ < file_size_ && IsBlank(contents_[static_cast<size_t>(read_position_)])) {
        ++read_position_;
      }
      break;
    }
  }
  return true;
}

bool CFileParser::FindPatternInNextLine(const std::string& text) {
  const int32_t line_start = read_position_;
  ReadLine();
  const size_t hit = std::string_view(line_).find(text);
  if (hit == std::string_view::npos) return false;
  // The cursor lands on the match, not past it, so repeating the search finds the same place; a
  // line starting at 100 with a hit at 7 gives 107.
  read_position_ = line_start + static_cast<int32_t>(hit);
  return true;
}

bool CFileParser::FindPattern(const std::string& text) {
  if (read_position_ < 0) read_position_ = 0;
  while (read_position_ < file_size_) {
    if (FindPatternInNextLine(text)) return true;
  }
  return false;
}

bool CFileParser::FindPatternInRange(const std::string& text, int32_t from, int32_t to) {
  if (from < 0) return false;
  read_position_ = from;  // from the end onward nothing is read and the cursor stays there
  if (from >= file_size_) return false;
  while (read_position_ <= to) {
    if (FindPatternInNextLine(text)) return true;
    // At the end of the contents ReadLine no longer advances, so a `to` beyond the file would loop
    // forever without this exit.
    if (read_position_ >= file_size_) break;
  }
  return false;
}

bool CFileParser::PeekLine() {
  if (read_position_ < 0) read_position_ = 0;
  while (read_position_ < file_size_ && contents_[static_cast<size_t>(read_position_)] != '\n') {
    ++read_position_;
  }
  if (read_position_ < file_size_) ++read_position_;  // past the line feed
  if (read_position_ >= file_size_) {
    // With no further line the cursor rests on the last byte, so AtEnd() stays false for non-empty
    // contents, and Line() is unchanged.
    read_position_ = file_size_ > 0 ? file_size_ - 1 : 0;
    return false;
  }
  const int32_t line_start = read_position_;
  ReadLine();
  read_position_ = line_start;
  return true;
}

std::string ExtractDirectory(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string ExtractFileTitle(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  // Cutting the folder first keeps its dots out of the search: "a.b/run.01.csv" gives "run.01",
  // and "a.b/run" gives an empty title.
  const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}
