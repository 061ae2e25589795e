// Writes the image files of a scan on threads of their own, so that the sides
// are encoded and written while the next ones are scanned; what became of
// them is told in the order they were given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fvscan {

class FileWriter {
 public:
  // What became of one write.
  struct Done {
    bool ok = false;
    std::string error;
  };
  using Write = std::function<bool(std::string* error)>;

  // At most `depth` writes wait or run at a time: a scan that outruns the
  // disk waits rather than holding every image in memory. `threads` writes
  // run at the same time (the two sides of a sheet).
  explicit FileWriter(std::size_t depth = 3, std::size_t threads = 2);
  // Finishes every write that was given.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues a write; waits while `depth` writes are unfinished.
  void Submit(Write write);
  // The writes finished since the last call, in the order they were given
  // (a write is told of once those before it are); with `all` it waits until
  // every write given so far is finished.
  std::vector<Done> Take(bool all);

 private:
  void Run();

  const std::size_t m_depth;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::pair<std::size_t, Write>> m_waiting;  // by the number given
  std::size_t m_running = 0;
  std::size_t m_next = 0;  // the number of the next write given
  std::size_t m_told = 0;  // the number of the next write to tell of
  std::map<std::size_t, Done> m_done;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace fvscan
