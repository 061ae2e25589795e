// The export guard: faults raised inside a guarded export become the result
// 0x7FFFFFFF and a crash report in the system log.
//
// The handler of SIGSEGV, SIGBUS and SIGFPE is installed on the first guarded
// call, on an alternate signal stack of the guarded thread (so a fault from a
// stack overflow is caught too). It acts only for a thread that is inside a
// guard and only for an access violation or a division by zero; it records
// the fault in the thread's guard frame (no formatting, no allocation) and
// jumps back to the guard. The report is formatted after the jump, into a
// bounded buffer. Every other signal, and every fault on a thread outside a
// guard, goes to the handler that was installed before.
#include <dlfcn.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ocr/manager/manager.h"

namespace fvocr {

namespace {

constexpr int kMaxFrames = 10;
constexpr int kMaxModules = 500;
constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr unsigned kAccessViolation = 0xC0000005u;
constexpr unsigned kFloatDivideByZero = 0xC000008Eu;
constexpr unsigned kIntDivideByZero = 0xC0000094u;

struct GuardFrame {
  sigjmp_buf jump;
  GuardFrame* outer = nullptr;
  std::uintptr_t stack_top = 0;  // an address of the guard's own frame
  // Filled by the handler.
  unsigned code = 0;
  std::uintptr_t address = 0;
  std::uintptr_t frames[kMaxFrames] = {};
  int frame_count = 0;
};

thread_local GuardFrame* t_frame = nullptr;

// The alternate signal stack of a guarded thread, released when the thread
// ends (after the kernel is told to stop using it).
struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    std::free(memory);
  }
};
thread_local AltStack t_alt_stack;

struct sigaction g_previous[3];
constexpr int kSignals[3] = {SIGSEGV, SIGBUS, SIGFPE};
std::atomic<bool> g_installed{false};

char g_report[8192];
EventSink g_sink = nullptr;

int slot_of(int sig) {
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return -1;
}

// Hands a signal to the handler installed before the manager's.
void pass_on(int sig, siginfo_t* info, void* context) {
  const int slot = slot_of(sig);
  if (slot < 0) return;
  const struct sigaction& previous = g_previous[slot];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    // The default action: restored, so the faulting instruction ends the
    // process when it runs again (a fault cannot be ignored).
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    if (info && info->si_code <= 0) raise(sig);  // sent, not raised by an instruction
    return;
  }
  previous.sa_handler(sig);
}

std::uintptr_t program_counter(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

// Walks the frame-pointer chain of the faulting context, only through the
// part of the stack between the fault and the guard (which is live).
void walk_stack(GuardFrame& frame, const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  frame.frames[0] = program_counter(context);
  frame.frame_count = frame.frames[0] ? 1 : 0;
#if defined(__x86_64__)
  std::uintptr_t sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  std::uintptr_t fp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  std::uintptr_t sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
  std::uintptr_t fp = static_cast<std::uintptr_t>(uc->uc_mcontext.regs[29]);
#else
  std::uintptr_t sp = 0, fp = 0;
  (void)uc;
#endif
  while (frame.frame_count < kMaxFrames && fp != 0 && fp >= sp && fp + 2 * sizeof(void*) <= frame.stack_top &&
         fp % sizeof(void*) == 0) {
    const auto* link = reinterpret_cast<const std::uintptr_t*>(fp);
    const std::uintptr_t next = link[0];
    const std::uintptr_t pc = link[1];
    if (pc == 0) break;
    frame.frames[frame.frame_count++] = pc;
    if (next <= fp) break;
    sp = fp;
    fp = next;
  }
}

void on_fault(int sig, siginfo_t* info, void* context) {
  GuardFrame* frame = t_frame;
  unsigned code = 0;
  if (sig == SIGSEGV || sig == SIGBUS) code = kAccessViolation;
  if (sig == SIGFPE && info && info->si_code == FPE_INTDIV) code = kIntDivideByZero;
  if (sig == SIGFPE && info && info->si_code == FPE_FLTDIV) code = kFloatDivideByZero;
  // Only faults of the instruction stream count, not signals sent by kill.
  if (!frame || code == 0 || !info || info->si_code <= 0) {
    pass_on(sig, info, context);
    return;
  }
  frame->code = code;
  frame->address = program_counter(context);
  walk_stack(*frame, context);
  siglongjmp(frame->jump, 1);
}

void install_handler() {
  if (g_installed.exchange(true)) return;
  for (int i = 0; i < 3; ++i) {
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &g_previous[i]);
  }
}

thread_local bool t_alt_stack_checked = false;

void ensure_alt_stack() {
  if (t_alt_stack_checked) return;
  t_alt_stack_checked = true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // the thread has one
  void* memory = std::malloc(kAltStackBytes);
  if (!memory) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  t_alt_stack.memory = memory;
}

// ---- the report ------------------------------------------------------------------

struct Report {
  char* text;
  std::size_t room;
  std::size_t used = 0;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (used + 1 >= room) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text + used, room - used, format, args);
    va_end(args);
    if (n < 0) return;
    used = used + static_cast<std::size_t>(n) < room ? used + static_cast<std::size_t>(n) : room - 1;
  }
};

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The libraries whose addresses the report lists: the manager, the
// segmentation runtime and every engine library bound now.
struct ModuleWalk {
  Report* report;
  const char* names[6];
  int count = 0;
  int seen = 0;
};

void add_module_name(ModuleWalk& walk, const void* address) {
  Dl_info info{};
  if (address && dladdr(address, &info) != 0 && info.dli_fname && walk.count < 6) {
    walk.names[walk.count++] = base_name(info.dli_fname);
  }
}

int list_module(dl_phdr_info* info, size_t, void* data) {
  auto& walk = *static_cast<ModuleWalk*>(data);
  if (++walk.seen > kMaxModules) return 1;
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  const char* name = base_name(info->dlpi_name);
  bool wanted = false;
  for (int i = 0; i < walk.count; ++i) wanted = wanted || std::strcmp(walk.names[i], name) == 0;
  if (!wanted) return 0;
  std::uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, info->dlpi_addr + p.p_vaddr);
    high = std::max<std::uintptr_t>(high, info->dlpi_addr + p.p_vaddr + p.p_memsz);
  }
  if (high > low) {
    walk.report->add("%s::%llx::%llx\n", name, static_cast<unsigned long long>(low),
                     static_cast<unsigned long long>(high - low));
  }
  return 0;
}

// Sends one warning to the system log under the ident "vidaze", without
// changing the ident the host process gave its own log lines.
void system_log(const char* source, const char* text) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
  char line[sizeof g_report + 128];
  const time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  // Facility user (1), severity warning (4).
  const int n = std::snprintf(line, sizeof line, "<%d>%s %s[%d]: %s", 1 * 8 + 4, stamp, source,
                              static_cast<int>(::getpid()), text);
  if (n > 0) {
    ::sendto(fd, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1), MSG_NOSIGNAL,
             reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ::close(fd);
}

void write_report(const GuardFrame& frame) {
  Report report{g_report, sizeof g_report};
  report.add("\nex : %x\nad : %llx\n", frame.code, static_cast<unsigned long long>(frame.address));
  ModuleWalk walk{&report, {}};
  add_module_name(walk, reinterpret_cast<const void*>(&write_report));
  add_module_name(walk, reinterpret_cast<const void*>(&MRX2MemAlloc));
  add_module_name(walk, jchar().module);
  add_module_name(walk, echar().module);
  add_module_name(walk, hand().module);
  add_module_name(walk, figure().module);
  dl_iterate_phdr(list_module, &walk);
  for (int i = 0; i < frame.frame_count; ++i) {
    report.add("%08llx\n", static_cast<unsigned long long>(frame.frames[i]));
  }
  if (g_sink) {
    g_sink("vidaze", g_report);
  } else {
    system_log("vidaze", g_report);
  }
}

}  // namespace

void set_event_sink(EventSink sink) { g_sink = sink; }
const char* last_crash_report() { return g_report; }
bool guard_installed() { return g_installed.load(); }

int run_guarded(int (*body)(void*), void* context) {
  install_handler();
  ensure_alt_stack();
  GuardFrame frame;
  frame.outer = t_frame;
  frame.stack_top = reinterpret_cast<std::uintptr_t>(&frame);
  if (sigsetjmp(frame.jump, 1) != 0) {
    // Back from a fault: this frame is the thread's innermost again.
    t_frame = frame.outer;
    write_report(frame);
    reset_after_fault();
    return 1;
  }
  t_frame = &frame;
  try {
    body(context);
  } catch (...) {
    // Other exceptions pass on to the caller, with this frame gone.
    t_frame = frame.outer;
    throw;
  }
  t_frame = frame.outer;
  return 0;
}

}  // namespace fvocr
