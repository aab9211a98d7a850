// MayaASCIIFile: writes the statements of a Maya ASCII scene with their exact spacing.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tirn {
class AtomicFileWriter;
}

// How a setAttr statement is written. The default is a keyable, unlocked attribute without a size
// or type whose values stand bare.
struct MayaAttrOptions {
  int size = 0;        // " -s N" when above 0
  std::string type;    // " -type \"T\"" when not empty
  bool quoted = false;  // each value between double quotes
  bool keyable = true;  // " -k off" when false
  bool lock = false;    // " -lock true"
  bool parenthesised = false;  // each value as "(\n\t\t" value ")"
};

// The statements are gathered in a stream with the classic locale ('.' as decimal point, six
// significant digits in the C library's general notation) and written to the file by Close, so a
// failed export never leaves half a scene in place of an earlier one. Every write operation
// returns false and writes nothing once the stream is not good: before Open, after a failed Open
// and after Close.
class MayaASCIIFile {
 public:
  MayaASCIIFile();
  // Closes the file when that has not been done.
  virtual ~MayaASCIIFile();
  MayaASCIIFile(const MayaASCIIFile&) = delete;
  MayaASCIIFile& operator=(const MayaASCIIFile&) = delete;

  // Prepares the file (created or replaced when Close succeeds) and writes the header comments
  // with the local time. False when the file cannot be created; nothing is written then.
  bool Open(const std::string& path);
  // Writes what was gathered. False when nothing was open or the file could not be written; the
  // reason is printed.
  bool Close();
  bool IsGood() const { return file_ != nullptr && !stream_.fail(); }

  bool WriteComment(const std::string& text);
  bool WriteRequires(const std::string& product, const std::string& version);
  // Empty units are left out of the statement.
  bool WriteCurrentUnit(const std::string& linear, const std::string& angle, const std::string& time);
  bool WriteSelect(bool no_expand, const std::string& name);
  // Empty type, name or parent are left out.
  bool WriteCreateNode(const std::string& type, bool shared, const std::string& name,
                       const std::string& parent, bool script = false);
  bool WriteDoubleAttr(const std::string& attribute, const std::vector<double>& values,
                       const MayaAttrOptions& options = {});
  bool WriteStringAttr(const std::string& attribute, const std::vector<std::string>& values,
                       const MayaAttrOptions& options = {});
  bool WriteConnectAttr(const std::string& source, const std::string& destination,
                        bool next_available = false);

 private:
  // "\tsetAttr" and the options up to the attribute's type.
  void WriteAttrHead(const std::string& attribute, const MayaAttrOptions& options);
  template <typename Value>
  void WriteAttrValue(const Value& value, const MayaAttrOptions& options);

  std::ostringstream stream_;
  std::unique_ptr<tirn::AtomicFileWriter> file_;
  std::string path_;
};
