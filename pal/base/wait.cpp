#include "pal/base/wait.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>

#include "pal/base/root.h"

namespace pal {

namespace {

// The epoch word lives in a file of the runtime folder mapped shared, so that
// every process of one FV_ROOT sees the same word. When the folder cannot be
// used, a process-local word still serves the waits inside this process.
struct EpochPage {
  std::atomic<std::uint32_t>* word = nullptr;
  bool shared = false;
  std::string root;
};

std::atomic<std::uint32_t> g_local_word{0};
std::mutex g_page_lock;
EpochPage g_page;

std::atomic<std::uint32_t>* epoch_word(bool& shared) {
  std::lock_guard guard(g_page_lock);
  std::string root = fv_root();
  if (g_page.word && g_page.root == root) {
    shared = g_page.shared;
    return g_page.word;
  }
  // FV_ROOT changed (tests do that) or this is the first use. The old mapping
  // is left in place: a waiter may still be sleeping on it.
  g_page.root = root;
  g_page.word = &g_local_word;
  g_page.shared = false;
  std::string dir = runtime_dir();
  if (!dir.empty()) {
    std::string path = dir + "/wait-epoch";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) == 0 && (st.st_size >= 4096 || ftruncate(fd, 4096) == 0)) {
        void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
          g_page.word = static_cast<std::atomic<std::uint32_t>*>(p);
          g_page.shared = true;
        }
      }
      close(fd);
    }
  }
  shared = g_page.shared;
  return g_page.word;
}

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

void notify_waiters() {
  bool shared;
  auto* word = epoch_word(shared);
  word->fetch_add(1, std::memory_order_seq_cst);
  futex(word, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool lookup_waitables(const HANDLE* handles, DWORD count, std::vector<std::shared_ptr<Waitable>>& out) {
  out.clear();
  if (count && !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (DWORD i = 0; i < count; ++i) {
    auto object = lookup_handle_as<Waitable>(handles[i]);
    if (!object) return false;
    out.push_back(std::move(object));
  }
  return true;
}

DWORD wait_for_objects(const std::vector<std::shared_ptr<Waitable>>& objects, bool wait_all, DWORD timeout_ms,
                       const std::function<bool()>& extra_ready) {
  using clock = std::chrono::steady_clock;
  if (objects.empty() && !extra_ready) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  bool polling = false;
  for (auto& o : objects) polling = polling || o->needs_polling();
  const bool infinite = timeout_ms == INFINITE;
  const auto deadline = clock::now() + std::chrono::milliseconds(infinite ? 0 : timeout_ms);

  bool shared;
  auto* word = epoch_word(shared);
  for (;;) {
    // Read the epoch before looking, so a change after the look wakes us.
    std::uint32_t seen = word->load(std::memory_order_seq_cst);
    if (wait_all && !objects.empty()) {
      bool all = true;
      for (auto& o : objects) all = all && o->is_signalled();
      if (all) {
        // Take every signal. Another waiter may have taken one meanwhile; then
        // what was taken here is given back and the wait goes on.
        bool abandoned_any = false;
        std::size_t taken = 0;
        for (; taken < objects.size(); ++taken) {
          bool abandoned = false;
          if (!objects[taken]->try_acquire(abandoned)) break;
          abandoned_any = abandoned_any || abandoned;
        }
        bool got_all = taken == objects.size();
        if (!got_all) {
          while (taken > 0) objects[--taken]->undo_acquire();
        }
        if (got_all) return abandoned_any ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      }
    } else {
      for (std::size_t i = 0; i < objects.size(); ++i) {
        bool abandoned = false;
        if (objects[i]->try_acquire(abandoned)) {
          return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
        }
      }
    }
    if (extra_ready && extra_ready()) return static_cast<DWORD>(WAIT_OBJECT_0 + objects.size());

    auto now = clock::now();
    if (!infinite && now >= deadline) return WAIT_TIMEOUT;
    auto left = infinite ? std::chrono::duration_cast<clock::duration>(std::chrono::hours(1)) : deadline - now;
    if (polling && left > kPollInterval) left = kPollInterval;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    futex(word, shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, seen, &ts);
  }
}

}  // namespace pal
