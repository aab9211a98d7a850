// The prompt service and its headless, recording answerer.
#include "base/prompts.h"

#include "base/service_slot.h"

namespace tirn {

// Each question is logged first, then takes the front of its own scripted queue, so answers must
// be queued beforehand in the order of the questions. One mutex guards both queues and both logs.
// PromptService reaches such an answerer through the process's slot while nothing is installed.
PromptAnswer RecordingPrompts::ShowMessage(const std::string& text, const std::string& caption,
                                           PromptButtons buttons) {
  std::lock_guard lock(mutex_);
  messages_.push_back({text, caption, buttons});
  if (!answers_.empty()) {
    const PromptAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  const bool yes_no = buttons == PromptButtons::kYesNo || buttons == PromptButtons::kYesNoCancel;
  return yes_no ? PromptAnswer::kYes : PromptAnswer::kOk;
}

std::optional<FileAnswer> RecordingPrompts::ChooseFile(const FileRequest& request) {
  std::lock_guard lock(mutex_);
  file_requests_.push_back(request);
  if (files_.empty()) return std::nullopt;
  // A queued nullopt is a scripted cancel that uses up its place; the next request gets the entry
  // behind it.
  std::optional<FileAnswer> answer = files_.front();
  files_.pop_front();
  return answer;
}

void RecordingPrompts::QueueAnswer(PromptAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

void RecordingPrompts::QueueFile(std::optional<FileAnswer> answer) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(answer));
}

std::vector<RecordingPrompts::Message> RecordingPrompts::Messages() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so callers can walk it while other threads add messages.
  return messages_;
}

std::vector<FileRequest> RecordingPrompts::FileRequests() const {
  std::lock_guard lock(mutex_);
  return file_requests_;
}

Prompts& PromptService() { return ProcessServiceSlot<Prompts, RecordingPrompts>().Get(); }

void SetPromptService(Prompts* prompts) {
  // Needs the same template arguments as PromptService, since each pair has its own static slot.
  ProcessServiceSlot<Prompts, RecordingPrompts>().Install(prompts);
}

}  // namespace tirn
