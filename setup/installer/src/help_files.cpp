// Help files and shared files: the model's help unpacked from one cabinet per
// language by the support library, the shared copy of that library with its
// reference count, and the removal of the model's help, settings and common
// folders.
#include <cstdio>
#include <cwctype>

#include "pal/modules/loader.h"
#include "pal/paths/files.h"
#include "pal/paths/folders.h"
#include "pal/registry/registry.h"
#include "setup/installer/public/outside_libraries.h"
#include "setup/installer/src/installer.h"
#include "setup/installer/utils/setup_utils.h"

namespace kpxinstall {
namespace {

// Sets up and takes down the files that a model keeps outside its program folder. InstallHelpFiles
// looks for one cabinet per language listed here and has the support library unpack it below the
// Twain folders. InstallSharedKPXUtils and ReleaseSharedKPXUtils form a pair around a count in the
// registry, and the shared library is deleted when the last user releases it. The Delete functions
// clear the model's folders, most of them through DeleteFolderTree. A missing file or folder is
// normal here and mostly passes without a report.
constexpr const wchar_t* kLanguages[] = {L"ENU", L"DEU", L"FRA", L"ITA", L"POR", L"RUS", L"SPA", L"TRK"};
constexpr const wchar_t* kSharedLibrary = L"KPXUtils.dll";

const wchar_t* CountKeyPath() {
  // Installers on 32-bit and 64-bit Windows count under separate keys. Install and release must
  // both take the path from here, or the count would never come back to zero.
  return Is64BitWindows() ? L"SOFTWARE\\Corvantis\\CommonFiles\\64" : L"SOFTWARE\\Corvantis\\CommonFiles\\32";
}

bool ShellFolder(int csidl, std::wstring& folder) {
  wchar_t path[MAX_PATH];
  // Anything but S_OK counts as failure, and folder then keeps its old value.
  if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return false;
  folder = path;
  return true;
}

// The Common Files folder with a trailing backslash.
bool CommonFilesFolder(std::wstring& folder) {
  if (!ShellFolder(CSIDL_PROGRAM_FILES_COMMON | CSIDL_FLAG_CREATE, folder)) return false;
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return true;
}

struct Version {
  int part[4] = {0, 0, 0, 0};
};

Version ParseVersion(std::wstring text) {
  std::wstring cleaned;
  for (const wchar_t c : text) {
    if (c == L' ') continue;
    cleaned += c == L',' ? L'.' : c;
  }
  Version v;
  std::swscanf(cleaned.c_str(), L"%d.%d.%d.%d", &v.part[0], &v.part[1], &v.part[2], &v.part[3]);
  return v;
}

void DeleteTree(const std::wstring& folder) { DeleteFolderTree(folder, true); }

// A count key that the last release left empty goes, with the maker's keys
// above it that are then empty, so an uninstall leaves the registry as it
// found it.
void RemoveEmptyCountKeys() {
  // The order runs from the innermost key outwards, since a key must be empty before its parent
  // can be. The first key that is missing, still in use or not deletable ends the loop: if the 64
  // key goes but the 32 key is there, CommonFiles has a subkey and stays.
  for (const wchar_t* path : {CountKeyPath(), L"SOFTWARE\\Corvantis\\CommonFiles", L"SOFTWARE\\Corvantis"}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD subKeys = 0, values = 0;
    const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subKeys == 0 && values == 0;
    // Closed before the deletion, because a deleted key lingers until its last handle is closed.
    RegCloseKey(key);
    if (!empty || RegDeleteKeyW(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) return;
  }
}

}  // namespace

void ExtractHelpCab(const std::wstring& folder, const std::wstring& programFolder, const std::wstring& language) {
  const std::wstring cab = programFolder + L"\\HELP_" + language + L".CAB";
  // A language without a cabinet is left out before its folder is created, so no empty folder
  // appears for it.
  if (GetFileAttributesW(cab.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  // HELP_ENU.CAB is unpacked into the folder ENG; the other languages use their own code, such as
  // DEU for HELP_DEU.CAB.
  const std::wstring target = folder + L"\\" + (language == L"ENU" ? std::wstring(L"ENG") : language);
  CreateDirectoryW(target.c_str(), nullptr);
  const std::wstring library = programFolder + L"\\" + kSharedLibrary;
  if (!IsTrustedLibraryFile(library)) return;
  HMODULE module = LoadLibraryW(library.c_str());
  if (!module) return;
  if (auto extract = reinterpret_cast<ExtractHELPFn>(GetProcAddress(module, "ExtractHELP")))
    extract(cab.c_str(), target.c_str());
  FreeLibrary(module);
}

void InstallHelpFiles(const std::wstring& model) {
  const std::wstring programFolder = ProgramFolder();
  if (programFolder.empty()) return;
  std::vector<const wchar_t*> twains{L"\\Twain_32"};
  if (Is64BitWindows()) twains.push_back(L"\\Twain_64");
  for (const wchar_t* twain : twains) {
    std::wstring folder = WindowsFolder() + twain;
    // CreateDirectory makes one level at a time, so the Twain folder must come before the model's.
    // If a folder exists already the call fails, which is of no concern here.
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\" + model;
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* language : kLanguages) ExtractHelpCab(folder, programFolder, language);
  }
}

void DeleteHelpFolders(const std::wstring& model) {
  DeleteTree(WindowsFolder() + L"\\Twain_32\\" + model);
  if (Is64BitWindows()) DeleteTree(WindowsFolder() + L"\\Twain_64\\" + model);
}

bool IsSourceFileNewer(const std::wstring& source, const std::wstring& destination) {
  std::wstring tail = source.size() < 4 ? source : source.substr(source.size() - 4);
  for (auto& c : tail) c = static_cast<wchar_t>(std::towupper(c));
  // Other file types are not compared by version and count as newer, whatever the destination is.
  if (tail != L".DLL" && tail != L".EXE") return true;
  const std::wstring sourceVersion = GetFileVersionString(source);
  const std::wstring destinationVersion = GetFileVersionString(destination);
  WriteDifXActionsLog(L"Src:%s:%s Dest:%s:%s ", source.c_str(), sourceVersion.c_str(), destination.c_str(),
                      destinationVersion.c_str());
  // Equal texts need no parsing. This also covers two files for which the same empty text comes
  // back.
  if (sourceVersion == destinationVersion) return false;
  const Version s = ParseVersion(sourceVersion);
  const Version d = ParseVersion(destinationVersion);
  WriteDifXActionsLog(L"Src:%s:%d.%d.%d.%d Dest:%s:%d.%d.%d.%d ", source.c_str(), s.part[0], s.part[1], s.part[2],
                      s.part[3], destination.c_str(), d.part[0], d.part[1], d.part[2], d.part[3]);
  for (int i = 0; i < 4; ++i)
    if (s.part[i] != d.part[i]) return s.part[i] > d.part[i];
  return false;
}

void InstallSharedKPXUtils() {
  const std::wstring programFolder = ProgramFolder();
  if (programFolder.empty()) return;
  const std::wstring source = programFolder + L"\\" + kSharedLibrary;
  std::wstring common;
  if (!CommonFilesFolder(common)) return;
  const std::wstring shared = common + L"Corvantis\\" + kSharedLibrary;
  if (GetFileAttributesW(shared.c_str()) == INVALID_FILE_ATTRIBUTES)
    CreateDirectoryW((common + L"Corvantis").c_str(), nullptr);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CountKeyPath(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    DWORD type = 0, value = 0, size = sizeof value;
    // Stays 1 for the first user, and also if the stored value is not a REG_DWORD; otherwise the
    // stored count goes up by one. It counts installs, not copies, so it rises even if the file is
    // already up to date.
    DWORD count = 1;
    if (RegQueryValueExW(key, kSharedLibrary, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
      count = value + 1;
    RegSetValueExW(key, kSharedLibrary, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    RegCloseKey(key);
  }
  if (IsSourceFileNewer(source, shared)) {
    if (CopyFileW(source.c_str(), shared.c_str(), FALSE)) {
      WriteDifXActionsLog(L"Copy file from %s to %s", source.c_str(), shared.c_str());
    } else {
      WriteDifXActionsLog(L"Copy file from %s to %s FAILED:%d", source.c_str(), shared.c_str(),
                          static_cast<int>(GetLastError()));
    }
  }
}

void ReleaseSharedKPXUtils() {
  std::wstring common;
  // Asked without CSIDL_FLAG_CREATE, unlike the install: a release has no reason to create the
  // folder.
  if (!ShellFolder(CSIDL_PROGRAM_FILES_COMMON, common)) return;
  if (common.empty() || common.back() != L'\\') common += L'\\';
  const std::wstring shared = common + L"Corvantis\\" + kSharedLibrary;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, CountKeyPath(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  DWORD type = 0, value = 0, size = sizeof value;
  bool last = false;
  // Without a valid count nothing is known about other users, so the shared file is left where it
  // is.
  if (RegQueryValueExW(key, kSharedLibrary, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD) {
    DWORD count = value - 1;
    // A stored 3 becomes 2 and the file stays; a stored 1 removes it. The signed comparison takes
    // 0 and values above 0x7FFFFFFF as the last use too, so value - 1 wrapping round at 0 is never
    // stored.
    if (static_cast<std::int32_t>(value) <= 1) {
      SetFileAttributesW(shared.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(shared.c_str());
      // Succeeds only if nothing else is in the folder.
      RemoveDirectoryW((common + L"Corvantis").c_str());
      count = 0;
      last = true;
    }
    // At the last release the count goes rather than staying as 0: a
    // missing count and a count of 0 mean the same to the next install.
    if (last) {
      RegDeleteValueW(key, kSharedLibrary);
    } else {
      RegSetValueExW(key, kSharedLibrary, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    }
  }
  RegCloseKey(key);
  // Also a count key that this call only created (no count was there) goes.
  RemoveEmptyCountKeys();
}

void DeleteHWPropsFile(const std::wstring& model) {
  std::wstring folder;
  // On 64-bit Windows the settings file is looked for under the 32-bit Program Files folder.
  if (!ShellFolder(Is64BitWindows() ? CSIDL_PROGRAM_FILESX86 : CSIDL_PROGRAM_FILES, folder)) return;
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  folder += L"Corvantis\\" + model;
  DeleteFileW((folder + L"\\HWProps.ini").c_str());
  RemoveDirectoryW(folder.c_str());
}

void DeleteCommonModelFolder(const std::wstring& model) {
  std::vector<int> folders{CSIDL_PROGRAM_FILES_COMMON};
  if (Is64BitWindows()) folders.push_back(CSIDL_PROGRAM_FILES_COMMONX86);
  for (const int csidl : folders) {
    std::wstring base;
    if (!ShellFolder(csidl, base)) continue;
    const std::wstring common = base + L"\\Corvantis\\Common";
    DeleteTree(common + L"\\" + model);
    // Goes only when empty, so the folders of other models keep it in place.
    RemoveDirectoryW(common.c_str());
  }
}

// Deletes the files of a folder, its subfolders if recurse is set, and at last the folder itself.
// A folder that can't be searched, such as a missing one, gives 0. Other results are errors of the
// search; a file that could not be deleted is not reported, but it keeps its folder from being
// removed.
DWORD DeleteFolderTree(const std::wstring& folder, bool recurse) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\*.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  bool keep = false;
  DWORD error = 0;
  do {
    const std::wstring name = found.cFileName;
    // Leaves out the entries . and .., which would otherwise lead the recursion back into this
    // folder and up into its parent.
    if (name.empty() || name[0] == L'.') continue;
    const std::wstring full = folder + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (recurse) {
        DeleteFolderTree(full, recurse);
      } else {
        // A subfolder that must stay means that this folder can't be empty, so its removal is not
        // even tried.
        keep = true;
      }
    } else {
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(full.c_str());
    }
  } while (FindNextFileW(search, &found));
  // Read directly after the loop, which ends when FindNextFile fails; FindClose could change the
  // code. ERROR_NO_MORE_FILES is the normal end.
  error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return error;
  // The search handle is closed by now. While it was open, the folder could not have gone away.
  if (!keep) {
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(folder.c_str());
  }
  return 0;
}

}  // namespace kpxinstall
