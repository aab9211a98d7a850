// Message boxes and file choices as the core asks for them, with a headless answerer.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tirn {

enum class PromptButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class PromptAnswer { kOk, kCancel, kYes, kNo };

// A request for a file: open or save, with the dialog's filter text and one optional panel of
// options: the "Feature Descriptor" check box of project files, or the export panel ("Camera
// Paramters", "3D Points" and the factor by which the coordinates are scaled).
struct FileRequest {
  bool save = false;
  std::string filter;             // e.g. "Text Files(*.txt)|*.txt||"
  std::string default_extension;  // without the dot; empty for none
  std::string initial_name;
  bool offer_feature_descriptor = false;
  bool feature_descriptor = true;  // initial state of the check box
  bool offer_export_options = false;
  bool export_cameras = true;  // initial states of the export panel
  bool export_points = true;
  double export_scale = 1.0;
  std::string title;  // the dialog's caption; empty for the platform's own
};

struct FileAnswer {
  std::string path;
  bool feature_descriptor = true;
  bool export_cameras = true;
  bool export_points = true;
  double export_scale = 1.0;
  // The extension (without the dot) of the file type chosen in the dialog's filter; empty for
  // "All Files" or when the dialog does not say.
  std::string filter_extension = std::string();

  // The export selection word: bit value 1 for the cameras, 2 for the 3D points.
  int ExportSelection() const { return (export_cameras ? 1 : 0) | (export_points ? 2 : 0); }
};

// The user-facing questions of the core. The application installs one on its dialogs.
class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual PromptAnswer ShowMessage(const std::string& text, const std::string& caption,
                                   PromptButtons buttons) = 0;
  // The chosen file, or nothing when the user cancelled.
  virtual std::optional<FileAnswer> ChooseFile(const FileRequest& request) = 0;
};

// Records every message and file request and answers from scripted queues. With an empty queue
// a message gets its first button (Ok or Yes) and a file request is cancelled.
class RecordingPrompts : public Prompts {
 public:
  struct Message {
    std::string text;
    std::string caption;
    PromptButtons buttons;
  };

  PromptAnswer ShowMessage(const std::string& text, const std::string& caption,
                           PromptButtons buttons) override;
  std::optional<FileAnswer> ChooseFile(const FileRequest& request) override;

  void QueueAnswer(PromptAnswer answer);
  void QueueFile(std::optional<FileAnswer> answer);
  std::vector<Message> Messages() const;
  std::vector<FileRequest> FileRequests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<PromptAnswer> answers_;
  std::deque<std::optional<FileAnswer>> files_;
  std::vector<Message> messages_;
  std::vector<FileRequest> file_requests_;
};

// The installed prompts; a process-wide RecordingPrompts until another is installed.
Prompts& PromptService();
// Installs prompts (not owned; they must outlive their use). Null restores the headless ones.
void SetPromptService(Prompts* prompts);

}  // namespace tirn
