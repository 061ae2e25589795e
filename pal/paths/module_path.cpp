/*
 * Finds the file a module handle belongs to and writes its Windows-form name into a caller's
 * buffer. The native path comes from dladdr or /proc/self/exe, is converted by the path mapping,
 * and is then copied under the size rule. The exported functions share this route and differ in
 * character type, in whether a cut name is reported, and in the process check of the Ex pair.
 */
#include "pal/paths/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>

#include "pal/base/handles.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"

namespace pal {

namespace {

std::optional<std::string> program_path() {
  char buffer[PATH_MAX + 1];
  ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0) return std::nullopt;
  // readlink writes no terminator, so the string is built from the returned length.
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Copies with the truncation rule of GetModuleFileName: nSize - 1 characters
// and a terminator; returns nSize with ERROR_INSUFFICIENT_BUFFER when cut.
template <class Char>
DWORD copy_truncated(const std::basic_string<Char>& text, Char* buffer, DWORD size, bool report_truncation) {
  // A size of 0 must be turned away before the subtraction below, where the unsigned value would
  // wrap.
  if (size == 0 || !buffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // For a name of 10 characters and a size of 10, 9 are copied and the terminator goes to index 9.
  // The result is then 10 when truncation is reported, else 9.
  std::size_t count = std::min<std::size_t>(text.size(), size - 1);
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = Char();
  if (count < text.size()) {
    if (report_truncation) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return size;
    }
  }
  return static_cast<DWORD>(count);
}

template <class Char>
DWORD module_file_name(HMODULE module, Char* buffer, DWORD size, bool report_truncation) {
  std::optional<std::string> native = module_native_path(module);
  if (!native) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::wstring windows = to_windows_path(*native);
  if constexpr (sizeof(Char) == 1) {
    // For narrow buffers the size and the result count UTF-8 bytes, not characters.
    return copy_truncated(to_utf8(windows), buffer, size, report_truncation);
  } else {
    return copy_truncated(windows, buffer, size, report_truncation);
  }
}

}  // namespace

std::optional<std::string> module_native_path(HMODULE module) {
  if (!module) return program_path();
  Dl_info info {};
  if (dladdr(reinterpret_cast<const void*>(module), &info) == 0 || !info.dli_fname) return std::nullopt;
  // The program itself is listed under the name it was started with, which
  // may be relative; /proc/self/exe names its file.
  Dl_info program {};
  // The program headers lie inside the program's own image, so a module with the same load base is
  // the program itself.
  const void* program_headers = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  if (program_headers && dladdr(program_headers, &program) != 0 && program.dli_fbase == info.dli_fbase) {
    return program_path();
  }
  std::string name = info.dli_fname;
  if (name.empty()) return std::nullopt;
  // When the name cannot be resolved, the one the loader reported is returned unchanged.
  if (char* real = realpath(name.c_str(), nullptr)) {
    name = real;
    free(real);
  }
  return name;
}

}  // namespace pal

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  return pal::module_file_name(hModule, lpFilename, nSize, true);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  return pal::module_file_name(hModule, lpFilename, nSize, true);
}

DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (hProcess != FV_CURRENT_PROCESS_PSEUDO) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return pal::module_file_name(hModule, lpFilename, nSize, false);
}

DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (hProcess != FV_CURRENT_PROCESS_PSEUDO) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return pal::module_file_name(hModule, lpFilename, nSize, false);
}
