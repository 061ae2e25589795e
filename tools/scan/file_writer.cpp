#include "tools/scan/file_writer.h"

#include <utility>

namespace fvscan {

FileWriter::FileWriter(std::size_t depth, std::size_t threads) : m_depth(depth ? depth : 1) {
  for (std::size_t i = 0; i < (threads ? threads : 1); ++i) m_threads.emplace_back([this] { Run(); });
}

FileWriter::~FileWriter() {
  {
    std::lock_guard guard(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

void FileWriter::Submit(Write write) {
  std::unique_lock guard(m_lock);
  m_changed.wait(guard, [&] { return m_waiting.size() + m_running < m_depth; });
  m_waiting.emplace_back(m_next++, std::move(write));
  m_changed.notify_all();
}

std::vector<FileWriter::Done> FileWriter::Take(bool all) {
  std::unique_lock guard(m_lock);
  if (all) m_changed.wait(guard, [&] { return m_waiting.empty() && m_running == 0; });
  // Only the writes whose every predecessor is finished, so that they are
  // told of in the order they were given.
  std::vector<Done> out;
  for (auto it = m_done.begin(); it != m_done.end() && it->first == m_told; it = m_done.erase(it), ++m_told)
    out.push_back(std::move(it->second));
  return out;
}

void FileWriter::Run() {
  std::unique_lock guard(m_lock);
  for (;;) {
    m_changed.wait(guard, [&] { return m_stopping || !m_waiting.empty(); });
    if (m_waiting.empty()) return;  // stopping, and nothing is left
    auto [number, write] = std::move(m_waiting.front());
    m_waiting.pop_front();
    ++m_running;
    guard.unlock();
    Done done;
    done.ok = write(&done.error);
    write = nullptr;  // the image it held goes before the next one is taken
    guard.lock();
    --m_running;
    m_done.emplace(number, std::move(done));
    m_changed.notify_all();
  }
}

}  // namespace fvscan
