// The statement writer of the Maya ASCII scene.
#include "export/maya_ascii_file.h"

#include <ctime>
#include <locale>

#include "base/atomic_file.h"
#include "base/text_numbers.h"
#include "model/version.h"
#include "export/export_files.h"

// Gathers a Maya ASCII scene as text in memory and hands it to an atomic file writer in one piece.
// Open creates the writer, empties the stream and adds the header comments; the write operations
// then append to the stream, and Close writes the text and commits it. The writer pointer and the
// stream's fail bit together form the open state that IsGood tests, so the fail bit starts out
// set.
MayaASCIIFile::MayaASCIIFile() {
  stream_.imbue(std::locale::classic());
  stream_.setstate(std::ios::failbit);  // not good until opened
}

MayaASCIIFile::~MayaASCIIFile() { Close(); }

bool MayaASCIIFile::Open(const std::string& path) {
  // A scene still open is written to its own path first, because both would share the one stream,
  // which is emptied below.
  Close();
  auto file = std::make_unique<tirn::AtomicFileWriter>(path);
  if (!file->IsOpen()) {
    tirn::ReportExportFailure(path, "Maya ASCII scene", file->Error(),
                              tirn::ExportFailureReport::kPrintedLine);
    return false;
  }
  // Taken over only once the file is open: after a failure file_ stays null from the Close above,
  // and IsGood keeps refusing writes.
  file_ = std::move(file);
  path_ = path;
  stream_.str(std::string());
  // Replacing the text leaves the state bits alone, so the fail bit set by the constructor or
  // Close is lifted here; otherwise the header comments below would be refused.
  stream_.clear();
  char date[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local)) {
    tirn::ScopedCLocale c_locale;  // English day and month names whatever the user's locale
    std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &local);
  }
  WriteComment("Maya ASCII 4.0 scene file");
  WriteComment(" TIRN export: Maya ASCII scene file");
  WriteComment(std::string(" TIRN Version: ") + tirn::ProgramVersion());
  WriteComment(std::string(" Creation date : ") + date);
  return true;
}

bool MayaASCIIFile::Close() {
  // A second Close, such as the destructor's after an explicit one, ends here without a report.
  if (file_ == nullptr) return false;
  // file_ is null from here on, while the local keeps the writer alive for the Error call below.
  const std::unique_ptr<tirn::AtomicFileWriter> file = std::move(file_);
  bool written = !stream_.fail() && file->WriteText(stream_.str()) && file->Commit();
  stream_.str(std::string());
  stream_.setstate(std::ios::failbit);
  if (written) {
    tirn::ReportExportSuccess();
  } else {
    tirn::ReportExportFailure(path_, "Maya ASCII scene", file->Error(),
                              tirn::ExportFailureReport::kPrintedLine);
  }
  return written;
}

bool MayaASCIIFile::WriteComment(const std::string& text) {
  if (!IsGood()) return false;
  stream_ << "//" << text << "\n";
  return true;
}

bool MayaASCIIFile::WriteRequires(const std::string& product, const std::string& version) {
  if (!IsGood()) return false;
  stream_ << "requires " << product << " \"" << version << "\";\n";
  return true;
}

bool MayaASCIIFile::WriteCurrentUnit(const std::string& linear, const std::string& angle,
                                     const std::string& time) {
  if (!IsGood()) return false;
  stream_ << "currentUnit";
  // Linear "cm" and time "film" without an angle give: currentUnit -l cm -t film;
  if (!linear.empty()) stream_ << " -l " << linear;
  if (!angle.empty()) stream_ << " -a " << angle;
  if (!time.empty()) stream_ << " -t " << time;
  stream_ << ";\n";
  return true;
}

bool MayaASCIIFile::WriteSelect(bool no_expand, const std::string& name) {
  if (!IsGood()) return false;
  stream_ << "select" << (no_expand ? " -ne" : "") << " " << name << ";\n";
  return true;
}

bool MayaASCIIFile::WriteCreateNode(const std::string& type, bool shared, const std::string& name,
                                    const std::string& parent, bool script) {
  if (!IsGood()) return false;
  stream_ << "createNode";
  if (script) stream_ << " script";
  if (!type.empty()) stream_ << " " << type;
  if (shared) stream_ << " -s";
  if (!name.empty()) stream_ << " -n \"" << name << "\"";
  if (!parent.empty()) stream_ << " -p \"" << parent << "\"";
  stream_ << ";\n";
  return true;
}

// Leaves the statement open and without a trailing space: each value brings its own leading one,
// and the caller adds the semicolon. The callers test IsGood beforehand.
void MayaASCIIFile::WriteAttrHead(const std::string& attribute, const MayaAttrOptions& options) {
  stream_ << "\tsetAttr";
  if (options.size > 0) stream_ << " -s " << options.size;
  if (!options.keyable) stream_ << " -k off";
  if (options.lock) stream_ << " -lock true";
  stream_ << " \"" << attribute << "\"";
  if (!options.type.empty()) stream_ << " -type \"" << options.type << "\"";
}

template <typename Value>
void MayaASCIIFile::WriteAttrValue(const Value& value, const MayaAttrOptions& options) {
  stream_ << " ";
  if (options.parenthesised) stream_ << "(\n\t\t";
  if (options.quoted) stream_ << "\"";
  stream_ << value;
  if (options.quoted) stream_ << "\"";
  if (options.parenthesised) stream_ << ")";
}

bool MayaASCIIFile::WriteDoubleAttr(const std::string& attribute, const std::vector<double>& values,
                                    const MayaAttrOptions& options) {
  if (!IsGood()) return false;
  WriteAttrHead(attribute, options);
  // Values 1, 2.5 and 1234567 come out as 1 2.5 1.23457e+06. The -s size is taken from the
  // options, not from the length of this list.
  for (double value : values) WriteAttrValue(value, options);
  stream_ << ";\n";
  return true;
}

bool MayaASCIIFile::WriteStringAttr(const std::string& attribute,
                                    const std::vector<std::string>& values,
                                    const MayaAttrOptions& options) {
  if (!IsGood()) return false;
  WriteAttrHead(attribute, options);
  for (const std::string& value : values) WriteAttrValue(value, options);
  stream_ << ";\n";
  return true;
}

bool MayaASCIIFile::WriteConnectAttr(const std::string& source, const std::string& destination,
                                     bool next_available) {
  if (!IsGood()) return false;
  stream_ << "connectAttr \"" << source << "\" \"" << destination << "\"";
  if (next_available) stream_ << " -na";
  stream_ << ";\n";
  return true;
}
