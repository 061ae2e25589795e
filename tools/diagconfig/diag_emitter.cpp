// The package's log emitter (libFvDiagEmit.so): the "Emit" entry that the
// diagnostics sink hands every line to. It looks up in the company's
// configuration file where the lines of the line's component go (the part of
// the source before its first dot) and appends the line to that file or
// sends it to syslog.
//
// A file line:   2024-03-05 14:07:09:045 [1234:1240] ERROR FV7310.USB Device: text
// A syslog line: Corvantis FV7310.USB Device [1234:1240]: text
//                (priority err, warning or info by the level)
//
// Files are opened for each line, appending, never through a symbolic link,
// created readable and writable by their owner only; anything but a regular
// file is left alone. Lines that cannot be written are dropped: logging
// never disturbs the program that logs.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "pal/base/utf.h"
#include "pal/paths/mapping.h"
#include "tools/diagconfig/diagconfig_file.h"

namespace {

// The output of each company and component, read again when the
// configuration file changes.
struct CachedOutput {
  fvdiagconfig::FileStamp stamp;
  fvdiagconfig::Output output;
};

std::mutex g_cacheLock;
std::map<std::pair<std::wstring, std::wstring>, CachedOutput> g_cache;

fvdiagconfig::Output output_of(const std::wstring& company, const std::wstring& component) {
  const std::wstring configFile = fvdiagconfig::ConfigFilePath(company);
  const fvdiagconfig::FileStamp stamp = fvdiagconfig::StampOf(configFile);
  const auto key = std::make_pair(company, component);
  {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    auto found = g_cache.find(key);
    if (found != g_cache.end() && found->second.stamp == stamp) return found->second.output;
  }
  fvdiagconfig::Output output = fvdiagconfig::ReadOutput(configFile, company, component);
  std::lock_guard<std::mutex> guard(g_cacheLock);
  g_cache[key] = {stamp, output};
  return output;
}

const char* level_name(DWORD level) {
  switch (level) {
    case 1: return "ERROR";
    case 2: return "WARNING";
    case 4: return "INFO";
    default: return nullptr;
  }
}

int syslog_priority(DWORD level) {
  switch (level) {
    case 1: return LOG_ERR;
    case 2: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

std::string level_text(DWORD level) {
  if (const char* name = level_name(level)) return name;
  return "LEVEL " + std::to_string(level);
}

std::string ids(DWORD pid, DWORD tid) { return "[" + std::to_string(pid) + ":" + std::to_string(tid) + "]"; }

void append_line(const std::wstring& file, const std::string& line) {
  const std::string path = pal::to_native_path(file);
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // One write per line, so lines of several threads and processes do not
    // interleave.
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void Emit(const wchar_t* company, DWORD level, DWORD pid, DWORD tid,
                                                            const wchar_t* timeStamp, const wchar_t* source,
                                                            const wchar_t* message) {
  try {
    if (!company || !source) return;
    const std::wstring sourceText = source;
    const std::wstring component = sourceText.substr(0, sourceText.find(L'.'));
    if (!fvdiagconfig::IsPlainName(company) || !fvdiagconfig::IsPlainName(component)) return;
    const fvdiagconfig::Output output = output_of(company, component);
    const std::string text = pal::to_utf8(message ? message : L"");
    const std::string from = pal::to_utf8(sourceText);
    if (output.syslog) {
      const std::string line = pal::to_utf8(company) + " " + from + " " + ids(pid, tid) + ": " + text;
      ::syslog(LOG_USER | syslog_priority(level), "%s", line.c_str());
    } else if (!output.file.empty()) {
      const std::string line = pal::to_utf8(timeStamp ? timeStamp : L"") + " " + ids(pid, tid) + " " +
                               level_text(level) + " " + from + ": " + text + "\n";
      append_line(output.file, line);
    }
  } catch (...) {
  }
}
