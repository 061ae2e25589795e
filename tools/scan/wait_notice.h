// A line on the terminal when a step that is normally quick goes on waiting:
// the user learns why nothing happens instead of watching a silent scan.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace fvscan {

class WaitNotice {
 public:
  // Writes `text` (and a line end) to `err` once `limit` has passed without
  // Stop; `shown`, when given, is called after the line was written.
  WaitNotice(std::ostream& err, std::string text, std::chrono::milliseconds limit,
             std::function<void()> shown = nullptr);
  // Stops the notice.
  ~WaitNotice();
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

  // Ends the wait: nothing is written afterwards, and the caller may write to
  // the stream again without meeting the notice's line. Idempotent.
  void Stop();

 private:
  std::ostream& m_err;
  std::mutex m_lock;
  std::condition_variable m_stopped;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace fvscan
