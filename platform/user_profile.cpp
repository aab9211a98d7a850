// Per-user profile on QSettings.
#include "platform/user_profile.h"

#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <algorithm>

namespace tirn {

namespace {
// Stores a program's recent files, single strings and numbers, and docking layout through one
// QSettings object. UserProfile owns that object and lends it to RecentFileList, which reads and
// writes a group of its own. The list is held in memory, so its changes reach the settings only
// through SaveRecentFiles; Flush, which the destructor also calls, syncs the settings but does not
// save the list.
const char kRecentSection[] = "Recent File List";
// restoreState refuses a state saved under a different number, so changing this drops the layouts
// users have stored.
const int kWorkspaceVersion = 1;
}  // namespace

void RecentFileList::Add(const std::string& path) {
  if (size_ == 0 || path.empty()) return;
  // Erasing first keeps the path unique. With size 3 and A, B, C, adding C gives C, A, B, and
  // adding D to that gives D, C, A.
  entries_.erase(std::remove(entries_.begin(), entries_.end(), path), entries_.end());
  entries_.insert(entries_.begin(), path);
  if (entries_.size() > static_cast<size_t>(size_)) entries_.resize(static_cast<size_t>(size_));
}

void RecentFileList::Remove(size_t index) {
  if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<long>(index));
}

void RecentFileList::ReadFrom(QSettings& settings) {
  entries_.clear();
  settings.beginGroup(kRecentSection);
  for (int i = 1; i <= size_; ++i) {
    const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
    // Gaps close up on reading: with File2 missing, File1 and File3 become entries 0 and 1.
    if (!path.isEmpty()) entries_.push_back(path.toStdString());
  }
  settings.endGroup();
}

void RecentFileList::WriteTo(QSettings& settings) const {
  settings.beginGroup(kRecentSection);
  // Clears the whole group, since otherwise a list shortened from four entries to three would
  // leave the old File4 behind.
  settings.remove(QString());
  for (size_t i = 0; i < entries_.size(); ++i) {
    settings.setValue(QStringLiteral("File%1").arg(i + 1), QString::fromStdString(entries_[i]));
  }
  settings.endGroup();
}

// The settings are built from the two name members, not from the moved-from parameters, so those
// members must stay declared before settings_.
UserProfile::UserProfile(std::string registry_key, std::string program_name)
    : registry_key_(std::move(registry_key)),
      program_name_(std::move(program_name)),
      settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QString::fromStdString(registry_key_),
                                            QString::fromStdString(program_name_))) {}

UserProfile::~UserProfile() { Flush(); }

QSettings& UserProfile::settings() { return *settings_; }

QString UserProfile::GetString(const QString& section, const QString& entry,
                               const QString& fallback) {
  return settings_->value(section + '/' + entry, fallback).toString();
}

void UserProfile::WriteString(const QString& section, const QString& entry, const QString& value) {
  settings_->setValue(section + '/' + entry, value);
}

int UserProfile::GetInt(const QString& section, const QString& entry, int fallback) {
  bool ok = false;
  const int value = settings_->value(section + '/' + entry, fallback).toInt(&ok);
  // A missing entry already yields the fallback through value(); this covers a stored text that is
  // no integer.
  return ok ? value : fallback;
}

void UserProfile::WriteInt(const QString& section, const QString& entry, int value) {
  settings_->setValue(section + '/' + entry, value);
}

void UserProfile::LoadRecentFiles(int size) {
  // Replaces the list object: unsaved entries are lost, and pointers taken earlier from
  // recent_files() become invalid.
  recent_ = std::make_unique<RecentFileList>(size);
  recent_->ReadFrom(*settings_);
}

void UserProfile::SaveRecentFiles() {
  if (recent_) recent_->WriteTo(*settings_);
}

void UserProfile::SaveWorkspace(const QMainWindow& window, const QString& base) {
  settings_->beginGroup(base);
  settings_->setValue("State", window.saveState(kWorkspaceVersion));
  settings_->endGroup();
}

bool UserProfile::LoadWorkspace(QMainWindow& window, const QString& base) {
  settings_->beginGroup(base);
  const QByteArray state = settings_->value("State").toByteArray();
  settings_->endGroup();
  // A damaged or foreign state is refused by restoreState, which then leaves the layout alone.
  return !state.isEmpty() && window.restoreState(state, kWorkspaceVersion);
}

void UserProfile::Flush() {
  if (settings_) settings_->sync();
}

void DeleteProfileTree(const std::string& registry_key, const std::string& program_name) {
  // Without both names QSettings would address a shared file; there is no tree to delete then.
  if (registry_key.empty() || program_name.empty()) return;
  QString file;
  {
    // The block destroys this object before the file is removed, so it cannot write the file again
    // afterwards.
    QSettings other(QSettings::NativeFormat, QSettings::UserScope,
                    QString::fromStdString(registry_key), QString::fromStdString(program_name));
    file = other.fileName();
    other.clear();
    other.sync();
  }
  if (!file.isEmpty()) QFile::remove(file);
}

}  // namespace tirn
