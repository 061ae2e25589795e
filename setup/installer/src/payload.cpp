// Payload deployment: the entries of BinaryTablePaths.ini copied from the
// program's folder into the shell folders and registered by type, and on
// uninstall stopped, unregistered, deleted and their empty folders removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <cwctype>

#include "pal/paths/files.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/profile/profile.h"
#include "pal/threads/command_line.h"
#include "setup/installer/src/installer.h"
#include "setup/installer/utils/setup_utils.h"

namespace kpxinstall {
namespace {

// The folder identifier at the start of a path: leading white space skipped,
// an optional sign, digits up to the first other character; none give 0.
int FolderIdentifier(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  long long value = 0;
  while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && value < 0x7FFFFFFF) value = value * 10 + (text[i++] - L'0');
  return static_cast<int>(negative ? -value : value);
}

// A file name in a folder: one component, no separator or drive.
bool IsPlainFileName(const std::wstring& name) {
  return IsSafeRelativePath(name) && name.find_first_of(L"\\/") == std::wstring::npos;
}

// The service name of a Service entry: the destination's file name without
// its extension.
std::wstring ServiceNameOf(const std::wstring& destination) {
  const std::size_t slash = destination.find_last_of(L'\\');
  const std::size_t dot = destination.find_last_of(L'.');
  if (slash == std::wstring::npos || dot == std::wstring::npos || dot < slash) return {};
  return destination.substr(slash + 1, dot - slash - 1);
}

// Folders that will hold programs: owned by root (or by the user of a
// per-user install) and writable by nobody else. A folder that already
// existed is left as it is.
void SecureNewFolder(const std::wstring& folder) {
  const std::string native = pal::to_native_path(folder);
  const int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (geteuid() == 0 && fchown(fd, 0, 0) != 0)
    WriteDifXActionsLog(L"CreatePayloadFolders: cannot make root the owner of %s", folder.c_str());
  if (fchmod(fd, 0755) != 0) WriteDifXActionsLog(L"CreatePayloadFolders: cannot set the mode of %s", folder.c_str());
  close(fd);
}

// The characters of the command line with its terminator, as the buffer of
// 260 characters would hold it.
std::size_t CommandLineLength(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return pal::build_command_line(argv).size() + 1;
}

}  // namespace

PayloadEntry ParsePayloadLine(const std::wstring& line) {
  PayloadEntry entry;
  const std::size_t equals = line.find(L'=');
  if (equals == std::wstring::npos) return entry;
  const std::wstring name = line.substr(0, equals);
  const std::wstring value = line.substr(equals + 1);
  const std::size_t comma = value.find(L',');
  const std::wstring type = comma == std::wstring::npos ? std::wstring() : value.substr(comma + 1);
  const std::wstring path = value.substr(0, comma);
  const std::size_t first = path.find(L'\\');
  if (first == std::wstring::npos) return entry;
  const std::size_t last = path.find_last_of(L'\\');
  const std::wstring fileName = path.substr(last + 1);
  const std::wstring subFolders = path.substr(first + 1, last - first);
  // The name is a file of the program's folder, the sub folders and file
  // name lie below a shell folder: none may climb out or name a drive.
  if (!IsPlainFileName(name) || !IsPlainFileName(fileName) ||
      (!subFolders.empty() && !IsSafeRelativePath(subFolders.substr(0, subFolders.size() - 1)))) {
    WriteDifXActionsLog(L"ProcessPayload: %s leaves its folder: skipped", line.c_str());
    return entry;
  }
  wchar_t folder[MAX_PATH];
  if (SHGetFolderPathW(nullptr, FolderIdentifier(path.substr(0, first)), nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
    return entry;
  entry.name = name;
  entry.folder = folder;
  if (!entry.folder.empty() && entry.folder.back() != L'\\') entry.folder += L'\\';
  entry.subFolders = subFolders;
  entry.fileName = fileName;
  entry.type = type;
  return entry;
}

void ProcessPayload(bool install) {
  const std::wstring programFolder = ProgramFolder();
  if (programFolder.empty()) return;
  const std::wstring file = programFolder + L"\\BinaryTablePaths.ini";
  wchar_t buffer[2048];
  const DWORD count = GetPrivateProfileSectionW(Is64BitWindows() ? L"Win64" : L"Win32", buffer, 2048, file.c_str());
  if (count == 0 || count >= 2046) return;
  std::wstring line;
  auto process = [&](const std::wstring& text) {
    const PayloadEntry entry = ParsePayloadLine(text);
    if (!entry.usable()) return;
    if (install && !entry.subFolders.empty()) CreatePayloadFolders(entry.folder, entry.subFolders);
    DeployPayloadEntry(programFolder + L"\\" + entry.name, entry.folder + entry.subFolders + entry.fileName,
                       entry.type, install);
    if (!install && !entry.subFolders.empty()) RemovePayloadFolders(entry.folder, entry.subFolders);
  };
  for (DWORD i = 0; i <= count; ++i) {
    const wchar_t c = i < count ? buffer[i] : L'\0';
    if (c == L'\0' || c == L'\n') {
      if (!line.empty()) process(line);
      line.clear();
    } else {
      line += c;
    }
  }
}

void CreatePayloadFolders(const std::wstring& folder, const std::wstring& subFolders) {
  if (!subFolders.empty() && subFolders[0] == L'\\') return;
  std::wstring path = folder;
  std::size_t start = 0;
  while (start < subFolders.size()) {
    const std::size_t end = subFolders.find(L'\\', start);
    if (end == std::wstring::npos) break;
    const std::wstring segment = subFolders.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    path += segment;
    if (CreateDirectoryW(path.c_str(), nullptr)) SecureNewFolder(path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    path += L"\\";
  }
}

bool DeployPayloadEntry(const std::wstring& source, const std::wstring& destination, const std::wstring& type,
                        bool install) {
  if (install && !CopyFileW(source.c_str(), destination.c_str(), FALSE)) {
    WriteDifXActionsLog(L"Copy file from %s to %s FAILED:%d", source.c_str(), destination.c_str(),
                        static_cast<int>(GetLastError()));
    return false;
  }
  bool result = true;
  if (!type.empty()) {
    const std::size_t slash = destination.find_last_of(L'\\');
    std::wstring workFolder = slash == std::wstring::npos ? std::wstring() : destination.substr(0, slash);
    std::wstring program;
    std::vector<std::wstring> arguments;
    const std::wstring service = ServiceNameOf(destination);
    if (type == L"Service") {
      if (!install) StopService(service, kServiceTimeOutMs);
      program = destination;
      arguments = {install ? L"-Service" : L"-UnregServer"};
    } else if (type == L"Server") {
      program = destination;
      arguments = {install ? L"-RegServer" : L"-UnregServer"};
    } else if (type == L"32COMDLL" || type == L"64COMDLL" || type == L"COMDLL") {
      wchar_t system[MAX_PATH];
      if (SHGetFolderPathW(nullptr, type == L"32COMDLL" ? CSIDL_SYSTEMX86 : CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT,
                           system) == S_OK) {
        program = std::wstring(system) + L"\\RegSvr32.exe";
        arguments = install ? std::vector<std::wstring>{L"/s", destination}
                            : std::vector<std::wstring>{L"/s", L"/u", destination};
        workFolder = system;
      }
    }
    if (program.empty() || workFolder.empty()) {
      result = false;
    } else if (CommandLineLength(program, arguments) >= MAX_PATH) {
      WriteDifXActionsLog(L"The command line for %s is too long: not run", destination.c_str());
      result = false;
    } else if (!RunProgram(program, arguments, workFolder, kProgramLimitMs)) {
      result = false;
    } else if (install && type == L"Service") {
      StartService(service, kServiceTimeOutMs);
    }
  }
  if (!install) DeleteFileW(destination.c_str());
  return result;
}

void RemovePayloadFolders(const std::wstring& folder, const std::wstring& subFolders) {
  if (folder.empty()) return;
  const std::wstring root = folder.substr(0, folder.size() - 1);
  std::wstring rest = L"\\" + subFolders;
  for (;;) {
    const std::size_t slash = rest.find_last_of(L'\\');
    if (slash == std::wstring::npos) break;
    rest.resize(slash);
    if (rest.empty()) break;
    const std::wstring path = root + rest;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
  }
}

}  // namespace kpxinstall
