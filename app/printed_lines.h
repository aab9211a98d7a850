// The lines the program prints while the desktop application runs: shown in the "Output" bar as
// they come and kept for a while, so that the process dialog can say why a stage failed.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tirn {

class StandardOutputTee;

class PrintedLines : public QObject {
 public:
  // `show` receives batches of new lines on the user-interface thread (the Output bar's pane).
  explicit PrintedLines(std::function<void(const std::vector<std::string>&)> show,
                        QObject* parent = nullptr);
  ~PrintedLines() override;

  // The number of lines printed so far, once everything printed before the call has arrived.
  // Any thread.
  uint64_t Mark();
  // The lines printed after a Mark (at most the last few hundred), once everything printed
  // before the call has arrived. Any thread.
  std::vector<std::string> LinesSince(uint64_t mark);
  // Every line kept, oldest first.
  std::vector<std::string> RecentLines() const;
  // Lines arriving from now on pass through `reword` (the reader's thread calls it) before they
  // are kept and shown; an empty function shows them as printed. Mark first to have every line
  // printed before the call arrive unchanged.
  void SetRewording(std::function<std::string(const std::string&)> reword);

 private:
  void Receive(const std::string& line);  // the tee's reader thread
  void ShowPending();                     // the user-interface thread

  std::function<void(const std::vector<std::string>&)> show_;
  mutable std::mutex mutex_;
  std::function<std::string(const std::string&)> reword_;
  std::deque<std::string> recent_;
  uint64_t count_ = 0;
  std::vector<std::string> pending_;
  bool show_posted_ = false;
  std::unique_ptr<StandardOutputTee> tee_;  // last: it stops before the rest goes
};

}  // namespace tirn
