// The standard-output copy: a pipe on descriptor 1 and a reader thread that writes on and splits
// lines.
#include "base/standard_output_tee.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace tirn {

namespace {

// Starts the lines Sync sends through the pipe; printed text never holds this byte.
constexpr char kMarker[] = "\x1dtirn-output-sync\n";

// Writes all of `size` bytes, going on after interruptions; false when the target is gone.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

StandardOutputTee::StandardOutputTee(LineSink sink) : sink_(std::move(sink)) {
  std::fflush(stdout);
  previous_output_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (previous_output_ < 0) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ::close(previous_output_);
    previous_output_ = -1;
    return;
  }
  pipe_read_ = ends[0];
  pipe_write_ = ends[1];
  if (::dup2(pipe_write_, STDOUT_FILENO) < 0) {
    ::close(pipe_read_);
    ::close(pipe_write_);
    ::close(previous_output_);
    pipe_read_ = pipe_write_ = previous_output_ = -1;
    return;
  }
  // A pipe would make the C library hold whole blocks back; lines should arrive as printed.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  reader_ = std::thread([this] { ReadLoop(); });
}

StandardOutputTee::~StandardOutputTee() {
  if (!reader_.joinable()) return;
  std::fflush(stdout);
  // Descriptor 1 and our own write end are the pipe's only writers: once both are closed the
  // reader meets the end of the pipe after the last byte.
  ::dup2(previous_output_, STDOUT_FILENO);
  ::close(pipe_write_);
  reader_.join();
  ::close(pipe_read_);
  ::close(previous_output_);
}

void StandardOutputTee::Sync() {
  if (!reader_.joinable()) return;
  std::fflush(stdout);
  std::unique_lock<std::mutex> lock(sync_mutex_);
  const uint64_t wanted = ++markers_sent_;
  // Not under the lock: a full pipe waits for the reader, which takes the lock at a marker.
  lock.unlock();
  // The pipe keeps the order of writes, so the marker arrives after everything written before.
  const bool sent = WriteAll(pipe_write_, kMarker, sizeof(kMarker) - 1);
  lock.lock();
  if (!sent) {
    --markers_sent_;
    return;
  }
  synced_.wait(lock, [&] { return markers_seen_ >= wanted; });
}

void StandardOutputTee::ReadLoop() {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipe_read_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    HandleBytes(buffer, static_cast<size_t>(got));
  }
  WriteAll(previous_output_, held_.data(), held_.size());
  held_.clear();
  if (!partial_.empty()) {
    HandleLine(partial_);
    partial_.clear();
  }
  // A Sync waiting when the pipe closed has nothing more to wait for.
  std::lock_guard<std::mutex> lock(sync_mutex_);
  markers_seen_ = markers_sent_;
  synced_.notify_all();
}

void StandardOutputTee::HandleBytes(const char* data, size_t size) {
  const std::string_view marker(kMarker, sizeof(kMarker) - 2);  // without its line end
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') continue;
    partial_.append(data + start, i - start);
    start = i + 1;
    const size_t at = partial_.find(marker);
    if (at != std::string::npos && at + marker.size() == partial_.size()) {
      // Text before the marker is the start of a line that is not finished yet.
      partial_.resize(at);
      std::lock_guard<std::mutex> lock(sync_mutex_);
      ++markers_seen_;
      synced_.notify_all();
      continue;
    }
    HandleLine(partial_);
    partial_.clear();
  }
  partial_.append(data + start, size - start);
  PassOn(data, size);
}

void StandardOutputTee::PassOn(const char* data, size_t size) {
  // Everything is written on as it arrives but the markers, which the program never printed. A
  // marker may be cut by a read: a tail that could start one waits for the next bytes.
  const std::string_view marker(kMarker, sizeof(kMarker) - 1);
  held_.append(data, size);
  std::string passed;
  size_t from = 0;
  while (from < held_.size()) {
    const size_t at = held_.find(marker[0], from);
    if (at == std::string::npos) {
      passed.append(held_, from, std::string::npos);
      from = held_.size();
      break;
    }
    passed.append(held_, from, at - from);
    const std::string_view rest = std::string_view(held_).substr(at);
    if (rest.size() >= marker.size() && rest.substr(0, marker.size()) == marker) {
      from = at + marker.size();
    } else if (rest.size() < marker.size() && marker.substr(0, rest.size()) == rest) {
      from = at;
      break;
    } else {
      passed.push_back(held_[at]);
      from = at + 1;
    }
  }
  held_.erase(0, from);
  WriteAll(previous_output_, passed.data(), passed.size());
}

void StandardOutputTee::HandleLine(const std::string& line) {
  if (sink_) sink_(line);
}

}  // namespace tirn
