/*
 * Prints a line from a thread of its own when Stop does not come within the limit.
 */
#include "tools/scan/wait_notice.h"

#include <utility>

namespace fvscan {

WaitNotice::WaitNotice(std::ostream& err, std::string text, std::chrono::milliseconds limit,
                       std::function<void()> shown)
    : m_err(err) {
  m_thread = std::thread([this, text = std::move(text), limit, shown = std::move(shown)] {
    std::unique_lock guard(m_lock);
    if (m_stopped.wait_for(guard, limit, [this] { return m_stop; })) return;
    // Written with m_lock held, and Stop joins the thread: when Stop returns, the line is out
    // whole or not at all.
    m_err << text << "\n";
    m_err.flush();
    if (shown) shown();
  });
}

WaitNotice::~WaitNotice() { Stop(); }

void WaitNotice::Stop() {
  {
    std::lock_guard guard(m_lock);
    m_stop = true;
  }
  m_stopped.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace fvscan
