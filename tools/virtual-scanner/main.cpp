// fv-virtual-scanner: plugs a virtual scanner in for as long as it runs.
//
//   fv-virtual-scanner [--instance N] [--vid 0xVVVV] [--pid 0xPPPP] [--serial S]
//                      [--scenario FILE] [--rule RULE]... [--log FILE] [--log-data]
//
// The log file gets a line per transfer and command; the data of image
// blocks and other long transfers only with --log-data. The device keeps
// only its newest log entries in memory, so that it runs any batch in flat
// memory.
//
// SIGTERM or SIGINT unplugs the device and ends the program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace {

// The log entries the program keeps in memory (nothing reads them but the
// log file's writer, which gets each one as it comes).
constexpr std::size_t kKeptLogEntries = 1024;

int usage(const char* message) {
  if (message) std::fprintf(stderr, "fv-virtual-scanner: %s\n", message);
  std::fprintf(stderr,
               "usage: fv-virtual-scanner [--instance N] [--vid 0xVVVV] [--pid 0xPPPP] [--serial S]\n"
               "                          [--scenario FILE] [--rule RULE]... [--log FILE] [--log-data]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fvvs::DeviceConfig config;
  fvvs::Scenario scenario;
  std::string log_path;
  bool log_data = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--log-data") {
      log_data = true;
      continue;
    }
    const bool known = arg == "--instance" || arg == "--vid" || arg == "--pid" || arg == "--serial" ||
                       arg == "--scenario" || arg == "--rule" || arg == "--log";
    if (!known) return usage(("unknown option " + std::string(arg)).c_str());
    if (i + 1 >= argc) return usage(("missing value after " + std::string(arg)).c_str());
    const char* value = argv[++i];
    std::uint64_t v = 0;
    std::string error;
    if (arg == "--instance") {
      if (!fvvs::parse_unsigned(value, fvvs::kMaxInstance, v)) return usage("bad --instance");
      config.instance = static_cast<unsigned>(v);
    } else if (arg == "--vid" || arg == "--pid") {
      if (!fvvs::parse_unsigned(value, 0xFFFF, v)) return usage(("bad " + std::string(arg)).c_str());
      (arg == "--vid" ? config.vid : config.pid) = static_cast<std::uint16_t>(v);
    } else if (arg == "--serial") {
      if (!fvvs::valid_serial(value)) return usage("bad --serial (1-16 of A-Z a-z 0-9 - _)");
      config.serial = value;
    } else if (arg == "--scenario") {
      // Rules keep the order of the command line.
      if (!scenario.add_file(value, &error)) return usage((std::string(value) + ": " + error).c_str());
    } else if (arg == "--rule") {
      if (!scenario.add(value, &error)) return usage(("--rule " + std::string(value) + ": " + error).c_str());
    } else {
      log_path = value;
    }
  }

  int log_fd = -1;
  if (!log_path.empty()) {
    log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log_fd < 0) {
      std::fprintf(stderr, "fv-virtual-scanner: cannot open %s: %s\n", log_path.c_str(), std::strerror(errno));
      return 1;
    }
  }

  // The signals are taken by sigwait below; blocked before any thread starts
  // so that none of them receives one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fvvs::VirtualScanner scanner(config);
  scanner.keep_log_data(log_data);
  scanner.limit_log(kKeptLogEntries);
  std::string setup_error;
  if (!scanner.set_scenario(std::move(scenario), &setup_error)) return usage(setup_error.c_str());
  if (log_fd >= 0) {
    scanner.set_log_sink([log_fd](const fvvs::LogEntry& entry) {
      std::string line = fvvs::format_log_entry(entry) + "\n";
      [[maybe_unused]] ssize_t n = ::write(log_fd, line.data(), line.size());
    });
  }
  fvvs::DeviceServer server(scanner);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "fv-virtual-scanner: %s\n", error.c_str());
    return 1;
  }
  std::printf("plugged in: %s\n", server.device().path.c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&signals, &signal);
  server.stop();
  if (log_fd >= 0) ::close(log_fd);
  return 0;
}
