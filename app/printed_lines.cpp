// The printed lines: a copy of the standard output, handed to the Output bar in batches.
#include "app/printed_lines.h"

#include <QMetaObject>
#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/standard_output_tee.h"

namespace tirn {

namespace {
// Enough for the lines of a failed solve; the Output bar keeps its own, longer history.
constexpr size_t kRecentLines = 400;
}  // namespace

PrintedLines::PrintedLines(std::function<void(const std::vector<std::string>&)> show,
                           QObject* parent)
    : QObject(parent), show_(std::move(show)) {
  tee_ = std::make_unique<StandardOutputTee>([this](const std::string& line) { Receive(line); });
}

PrintedLines::~PrintedLines() {
  // The reader hands over its last lines while it stops; they are not shown any more.
  tee_.reset();
}

void PrintedLines::Receive(const std::string& printed) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string line = reword_ ? reword_(printed) : printed;
  ++count_;
  recent_.push_back(line);
  if (recent_.size() > kRecentLines) recent_.pop_front();
  pending_.push_back(line);
  // One queued call for a whole burst: the interface never waits for the printing threads, and
  // they never wait for the interface.
  if (!show_posted_) {
    show_posted_ = true;
    QMetaObject::invokeMethod(this, [this] { ShowPending(); }, Qt::QueuedConnection);
  }
}

void PrintedLines::ShowPending() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.swap(pending_);
    show_posted_ = false;
  }
  if (show_ && !lines.empty()) show_(lines);
}

uint64_t PrintedLines::Mark() {
  if (tee_) tee_->Sync();
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

std::vector<std::string> PrintedLines::LinesSince(uint64_t mark) {
  if (tee_) tee_->Sync();
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t wanted = count_ > mark ? count_ - mark : 0;
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(wanted, recent_.size()));
  return std::vector<std::string>(recent_.end() - static_cast<std::ptrdiff_t>(kept), recent_.end());
}

void PrintedLines::SetRewording(std::function<std::string(const std::string&)> reword) {
  std::lock_guard<std::mutex> lock(mutex_);
  reword_ = std::move(reword);
}

std::vector<std::string> PrintedLines::RecentLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::string>(recent_.begin(), recent_.end());
}

}  // namespace tirn
