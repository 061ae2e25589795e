#include "tools/scan/file_writer.h"

#include <utility>

namespace fvscan {

FileWriter::FileWriter(std::size_t depth) : m_depth(depth ? depth : 1), m_thread([this] { Run(); }) {}

FileWriter::~FileWriter() {
  {
    std::lock_guard guard(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void FileWriter::Submit(Write write) {
  std::unique_lock guard(m_lock);
  m_changed.wait(guard, [&] { return m_waiting.size() + m_running < m_depth; });
  m_waiting.push_back(std::move(write));
  m_changed.notify_all();
}

std::vector<FileWriter::Done> FileWriter::Take(bool all) {
  std::unique_lock guard(m_lock);
  if (all) m_changed.wait(guard, [&] { return m_waiting.empty() && m_running == 0; });
  return std::exchange(m_done, {});
}

void FileWriter::Run() {
  std::unique_lock guard(m_lock);
  for (;;) {
    m_changed.wait(guard, [&] { return m_stopping || !m_waiting.empty(); });
    if (m_waiting.empty()) return;  // stopping, and nothing is left
    Write write = std::move(m_waiting.front());
    m_waiting.pop_front();
    ++m_running;
    guard.unlock();
    Done done;
    done.ok = write(&done.error);
    write = nullptr;  // the image it held goes before the next one is taken
    guard.lock();
    --m_running;
    m_done.push_back(std::move(done));
    m_changed.notify_all();
  }
}

}  // namespace fvscan
