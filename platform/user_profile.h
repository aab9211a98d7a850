// The per-user profile: the settings key of the program, its recent-file list and the saved
// docking layout, on QSettings.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class QMainWindow;
class QSettings;

namespace tirn {

// The most recently opened files, newest first, at most `size` of them.
class RecentFileList {
 public:
  explicit RecentFileList(int size) : size_(size < 0 ? 0 : size) {}

  // Puts the path first; an entry equal to it moves instead of repeating.
  void Add(const std::string& path);
  void Remove(size_t index);
  const std::vector<std::string>& entries() const { return entries_; }
  int size() const { return size_; }

  // Section "Recent File List", keys "File1" ... "FileN".
  void ReadFrom(QSettings& settings);
  void WriteTo(QSettings& settings) const;

 private:
  int size_;
  std::vector<std::string> entries_;
};

// The settings of one program under a settings key (organisation) and the program's name. On
// Linux the file is $XDG_CONFIG_HOME/<key>/<program>.conf.
class UserProfile {
 public:
  UserProfile(std::string registry_key, std::string program_name);
  ~UserProfile();

  const std::string& registry_key() const { return registry_key_; }
  QSettings& settings();

  QString GetString(const QString& section, const QString& entry, const QString& fallback = {});
  void WriteString(const QString& section, const QString& entry, const QString& value);
  int GetInt(const QString& section, const QString& entry, int fallback);
  void WriteInt(const QString& section, const QString& entry, int value);

  // Loads the recent-file list of the given size from the profile.
  void LoadRecentFiles(int size);
  RecentFileList* recent_files() { return recent_.get(); }
  void SaveRecentFiles();

  // Docking layout of a main window (bars, tool bars, their visibility and places) under the
  // workspace base, e.g. "Settings".
  void SaveWorkspace(const QMainWindow& window, const QString& base);
  // False when nothing was saved yet or the saved state does not fit the window's bars.
  bool LoadWorkspace(QMainWindow& window, const QString& base);

  // Writes pending changes to the file.
  void Flush();

 private:
  std::string registry_key_;
  std::string program_name_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<RecentFileList> recent_;
};

// Deletes the settings tree of another key and program (its file); the caller's own profile is
// not touched.
void DeleteProfileTree(const std::string& registry_key, const std::string& program_name);

}  // namespace tirn
