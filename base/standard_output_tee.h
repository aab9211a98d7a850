// A copy of everything the process prints on its standard output, line by line, while the text
// still reaches wherever the standard output went before (the terminal, a log file).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tirn {

// While alive, file descriptor 1 is a pipe. A reader thread passes every byte on to the previous
// standard output and hands each complete line (without its line end) to the sink, in the order
// printed, whichever thread printed it. The sink runs on the reader thread.
class StandardOutputTee {
 public:
  using LineSink = std::function<void(const std::string& line)>;

  // Without a pipe or a standard output to copy, nothing changes and active() is false.
  explicit StandardOutputTee(LineSink sink);
  // Flushes the standard output, gives descriptor 1 back, hands over a last unfinished line and
  // waits for the reader.
  ~StandardOutputTee();
  StandardOutputTee(const StandardOutputTee&) = delete;
  StandardOutputTee& operator=(const StandardOutputTee&) = delete;

  bool active() const { return reader_.joinable(); }
  // Returns once every line printed before the call has reached the sink (the C library's buffer
  // is flushed first). Text printed while descriptor 1 points elsewhere is not waited for.
  void Sync();

 private:
  void ReadLoop();
  // Splits what was read into lines for the sink; marker lines of Sync are consumed here.
  void HandleBytes(const char* data, size_t size);
  void HandleLine(const std::string& line);
  // Writes the bytes on to the previous standard output, without the markers.
  void PassOn(const char* data, size_t size);

  LineSink sink_;
  int previous_output_ = -1;  // where descriptor 1 pointed before
  int pipe_read_ = -1;
  int pipe_write_ = -1;
  std::thread reader_;
  std::string partial_;  // the line being read
  std::string held_;     // bytes not passed on yet: the start of a marker, perhaps

  std::mutex sync_mutex_;
  std::condition_variable synced_;
  uint64_t markers_sent_ = 0;
  uint64_t markers_seen_ = 0;
};

}  // namespace tirn
