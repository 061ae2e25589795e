// The debug log of the OCR manager: the one MRXDebug object of the process,
// created when the library is loaded and published through g_pDebug so that
// the segmentation runtime and the Japanese engine write to the same log.
#include <fcntl.h>
#include <limits.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ocr/manager/manager.h"
#include "pal/base/utf.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

namespace fvocr {

namespace {

MRXDebug* g_debug = nullptr;

// Opens a log file for appending: never through a symbolic link, and created
// readable and writable by its owner only.
FILE* open_append(const char* path) {
  if (!path || !*path) return nullptr;
  const std::string native = path[0] == '/' ? std::string(path) : pal::to_native_path(pal::from_utf8(path));
  const int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, "a");
  if (!stream) ::close(fd);
  return stream;
}

bool absolute_path(const char* path) {
  if (path[0] == '/') return true;
  const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  return letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// The log path: MRX_LOG_PATH when it is an absolute path within the system's
// path limit and the process is not running with raised privileges (set-uid,
// set-gid or file capabilities); else "sdk_roraver.log" in the user's own
// documents folder. Without either there is no log file.
std::string log_path() {
  const char* value = std::getenv("MRX_LOG_PATH");
  if (value && *value && getauxval(AT_SECURE) == 0 && std::strlen(value) < PATH_MAX && absolute_path(value)) {
    return value;
  }
  char folder[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, folder) == S_OK && folder[0]) {
    return std::string(folder) + "\\sdk_roraver.log";
  }
  return {};
}

// No keyboard state is kept for a library process here: the keys held at load
// never choose a level.
int GetLogLevelFromKeys() { return -1; }

void copy_path(MRXDebug& d, const std::string& path) {
  const std::size_t n = path.size() < sizeof d.path ? path.size() : 0;  // a path that does not fit: none
  std::memcpy(d.path, path.data(), n);
  d.path[n] = '\0';
}

__attribute__((constructor)) void process_attach() {
  // Never destroyed: the runtime and the engines may log until the process ends.
  g_debug = new MRXDebug{};
  copy_path(*g_debug, log_path());
  g_debug->level = 0;
  debug_set_level(GetLogLevelFromKeys());
  g_pDebug = g_debug;
  if (const char* level = std::getenv("MRX_LOG_LEVEL")) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(level, &end, 10);
    if (end != level && errno == 0 && value >= INT_MIN && value <= INT_MAX) debug_set_level(static_cast<int>(value));
  }
  if (g_debug->level > 0 && g_debug->stream) {
    std::fputs("----------------------------------\n", g_debug->stream);
    std::fflush(g_debug->stream);
  }
  debug_print("", 0, "OS:%ld\n", static_cast<long>(tools::GetOSVersion()));
}

// When the library is unloaded (the filter library frees it), the runtime
// that may stay behind no longer writes through the object, and it goes.
__attribute__((destructor)) void process_detach() {
  if (!g_debug) return;
  if (g_pDebug == g_debug) g_pDebug = nullptr;
  if (g_debug->owns_stream && g_debug->stream) std::fclose(g_debug->stream);
  if (settings().log_file) std::fclose(settings().log_file);
  settings().log_file = nullptr;
  delete g_debug;
  g_debug = nullptr;
}

}  // namespace

MRXDebug& debug() { return *g_debug; }

void debug_set_level(int level) {
  MRXDebug& d = debug();
  d.level = level;
  if (d.owns_stream && d.stream) std::fclose(d.stream);
  if (d.owns_stream) d.stream = nullptr;
  d.owns_stream = false;
  // A file that cannot be opened leaves the stream as it was.
  if (level > 0 && d.path[0]) {
    if (FILE* stream = open_append(d.path)) {
      d.stream = stream;
      d.owns_stream = true;
    }
  }
}

void debug_set_stream(FILE* stream) {
  MRXDebug& d = debug();
  if (d.owns_stream && d.stream) std::fclose(d.stream);
  d.owns_stream = false;
  d.stream = stream;
}

void debug_vprint(const char* source, int line, const char* format, va_list args) {
  MRXDebug* d = g_debug;
  if (!d || d->level <= 0 || !d->stream) return;
  std::fprintf(d->stream, "%d::%s(%d)::", static_cast<int>(std::time(nullptr)), source ? source : "", line);
  std::vfprintf(d->stream, format, args);
  std::fflush(d->stream);
}

void debug_print(const char* source, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  debug_vprint(source, line, format, args);
  va_end(args);
}

}  // namespace fvocr

using namespace fvocr;

FVOCR_EXPORT void MRXSetLogLevel(int level) { debug_set_level(level); }

// The caller's text is written as it stands, never used as a format.
FVOCR_EXPORT void MRXSetLog(const char* source, int line, const char* text) {
  debug_print(source, line, "%s", text ? text : "");
}

FVOCR_EXPORT void MRXSetLogOutput(FILE* stream) { debug_set_stream(stream); }

FVOCR_EXPORT void MRXSetLogFile(const char* path) {
  InterfaceSettings& s = settings();
  FILE* previous = s.log_file;
  s.log_file = nullptr;
  FILE* stream = nullptr;
  if (path && *path) {
    const std::string native = path[0] == '/' ? std::string(path) : pal::to_native_path(pal::from_utf8(path));
    stream = std::fopen(native.c_str(), "wb");
  }
  // The log stops using the old stream before it is closed.
  debug_set_stream(stream);
  if (previous) std::fclose(previous);
  s.log_file = stream;
}
