// CFileParser: whole-file text reader with a forward cursor, and the path helpers of the readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Base of the program's text-file readers. The whole file is read once; the cursor then moves
// forward through it by lines, words and pattern searches. Derived readers set the read
// position directly to jump to a section.
class CFileParser {
 public:
  // A line keeps at most this many bytes and a word at most kMaxTokenBytes; longer ones are cut
  // and the next call continues at the cut.
  static constexpr int32_t kMaxLineBytes = 9999;
  static constexpr int32_t kMaxTokenBytes = 999;

  CFileParser() = default;
  virtual ~CFileParser() = default;

  virtual bool Validate(int /*unused*/) { return true; }
  // Reads the whole file. False when it cannot be opened or read, is no regular file (a folder,
  // a pipe, a device) or exceeds 2 GiB; LoadError() then says why. The read position is left as
  // it was; readers reset it.
  virtual bool Load(const std::string& path);
  const std::string& LoadError() const { return load_error_; }

  // Next line (without its line feed; a carriage return before it stays) into Line().
  // Always true; at the end of the contents the line is empty.
  bool ReadLine();
  // Next word (bytes up to a space, tab, CR or LF) into Token(); false when only blanks remain.
  bool ReadToken();
  // Moves to the next occurrence of text, searched line by line from the read position.
  bool FindPattern(const std::string& text);
  // The same, starting at from, trying only lines that start at or before to.
  bool FindPatternInRange(const std::string& text, int32_t from, int32_t to);
  // Reads the line after the current one into Line() without consuming it.
  bool PeekLine();

  const std::string& Line() const { return line_; }
  const std::string& Token() const { return token_; }

  int32_t FileSize() const { return file_size_; }
  const std::vector<char>& Contents() const { return contents_; }
  int32_t ReadPosition() const { return read_position_; }
  void SetReadPosition(int32_t position) { read_position_ = position; }
  bool AtEnd() const { return read_position_ >= file_size_; }
  const std::string& Path() const { return path_; }

  // Replaces the contents by an in-memory text (tests, fuzzing).
  void LoadFromMemory(const char* data, size_t size);

 protected:
  int32_t file_size_ = 0;
  std::vector<char> contents_;
  int32_t read_position_ = 0;
  std::string path_;
  std::string load_error_;
  std::string line_;
  std::string token_;

 private:
  // Reads the line at the read position; when it holds text, the read position moves to the
  // first occurrence and the result is true.
  bool FindPatternInNextLine(const std::string& text);
};

// The path up to and including its last '\' or '/', or empty when it has neither.
std::string ExtractDirectory(const std::string& path);
// The file name after the last '\' or '/', cut before its last dot; empty without a dot.
std::string ExtractFileTitle(const std::string& path);
