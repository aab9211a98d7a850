// GeneralParameter: the key/value store of display settings behind the file "params".
#pragma once

#include <map>
#include <string>

// Text keys and text values kept in key order. The process-wide instance is built at start-up
// with the file "params" in the launch directory and writes it back when it is destroyed.
class GeneralParameter {
 public:
  // Builds the path from the current directory and the file name and loads it at once, so the
  // file stays in the launch directory whatever directory later loads move to.
  GeneralParameter(const std::string& file_name, const std::string& separator);
  virtual ~GeneralParameter();
  GeneralParameter(const GeneralParameter&) = delete;
  GeneralParameter& operator=(const GeneralParameter&) = delete;

  // Replaces every entry by those of the file; a missing file leaves the store empty. The first
  // line of a key wins. A line without the separator but with its mark and other blanks
  // ("Point Size = 2" for "\t=\t") is split at the first mark, the blanks around it dropped;
  // lines with neither are skipped.
  virtual void Load(const std::string& path);
  // Writes every entry in key order; a failure is reported on stderr and leaves the old file.
  virtual void Save(const std::string& path);

  // Leave value unchanged when the key is absent.
  void GetInt(const std::string& key, int& value) const;
  void GetFloat(const std::string& key, float& value) const;
  // The integer of the key as a flag, false when absent; returns the flag.
  bool GetBool(const std::string& key, bool& value) const;

  void SetString(const std::string& key, const std::string& value);
  void SetInt(const std::string& key, int value);
  // Six significant digits, shortest form: 0.1, 100000, 1.5.
  void SetFloat(const std::string& key, float value);

  const std::string& FilePath() const { return file_path_; }
  const std::string& Separator() const { return separator_; }
  const std::map<std::string, std::string>& Entries() const { return entries_; }

 private:
  std::string separator_;
  std::string file_path_;
  std::map<std::string, std::string> entries_;  // std::less<std::string>: ascending byte order
};
