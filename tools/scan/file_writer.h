// Writes the image files of a scan on a thread of its own, in the order they
// were given, so that one side is encoded and written while the next one is
// scanned.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
  // disk waits rather than holding every image in memory.
  explicit FileWriter(std::size_t depth = 2);
  // Finishes every write that was given.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues a write; waits while `depth` writes are unfinished.
  void Submit(Write write);
  // The writes finished since the last call, oldest first; with `all` it
  // waits until every write given so far is finished.
  std::vector<Done> Take(bool all);

 private:
  void Run();

  const std::size_t m_depth;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Write> m_waiting;
  std::size_t m_running = 0;
  std::vector<Done> m_done;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace fvscan
