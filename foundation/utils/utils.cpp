/*
 * Builds the maker's folder paths, puts one of them at the front of PATH, creates folder trees and
 * opens new folders to a user group. The PATH set-up has two steps that share a fixed module-wide
 * buffer: the first fills it and the second reads it, so their order matters. The application-data
 * path can be handed on to the tree creator, which in turn calls the group grant for each level it
 * has made. The string helpers at the end stand alone and keep no state.
 */
#include "foundation/utils/utils.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "pal/base/errors.h"
#include "pal/paths/paths.h"

namespace {

// Null until SetModuleInstance has been called.
HINSTANCE g_module_instance = nullptr;

// The common-files maker folder, filled by BuildCommonFolderPath.
wchar_t g_common_folder[MAX_PATH] = {};

constexpr const wchar_t* kMaker = L"Corvantis";

// Appends text to a fixed buffer without overrunning it (the result is cut at
// the buffer's end, always terminated).
void bounded_append(wchar_t* buffer, std::size_t capacity, const wchar_t* text) {
  // Writing stops one place before the capacity, which leaves room for the terminator.
  std::size_t length = std::wcslen(buffer);
  while (*text && length + 1 < capacity) buffer[length++] = *text++;
  buffer[length] = L'\0';
}

bool ends_with_backslash(const std::wstring& text) { return !text.empty() && text.back() == L'\\'; }

// Adds the separator only when it is missing: "C:\X" and "C:\X\" both give "C:\X\Corvantis\".
std::wstring maker_folder_under(const std::wstring& folder) {
  std::wstring out = folder;
  if (!ends_with_backslash(out)) out += L'\\';
  out += kMaker;
  out += L'\\';
  return out;
}

// True for a file as well as for a folder, since only the presence of attributes is tested.
bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

void SetModuleInstance(HINSTANCE instance) { g_module_instance = instance; }
HINSTANCE GetModuleInstance() { return g_module_instance; }

// The buffer must be filled before PATH is changed; if that fails, && skips the second step and
// PATH stays as it was.
bool AddCommonFolderToPath(const wchar_t* markerName) { return BuildCommonFolderPath() && PrependPathOnce(markerName); }

bool BuildCommonFolderPath() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder))) return false;
  // Emptied first so that a repeated call rebuilds the path instead of appending to the previous
  // one. A failed lookup returns before this and keeps the earlier content.
  g_common_folder[0] = L'\0';
  bounded_append(g_common_folder, MAX_PATH, folder);
  std::size_t length = std::wcslen(g_common_folder);
  if (length == 0 || g_common_folder[length - 1] != L'\\') bounded_append(g_common_folder, MAX_PATH, L"\\");
  bounded_append(g_common_folder, MAX_PATH, kMaker);
  bounded_append(g_common_folder, MAX_PATH, L"\\");
  return true;
}

bool PrependPathOnce(const wchar_t* markerName) {
  // Called without a buffer, this returns the size needed, or 0 when the variable does not exist.
  // The marker's value is therefore never compared.
  if (GetEnvironmentVariableW(markerName, nullptr, 0) != 0) return true;
  DWORD size = GetEnvironmentVariableW(L"Path", nullptr, 0);
  if (size == 0) return false;
  std::wstring old(size, L'\0');
  DWORD got = GetEnvironmentVariableW(L"Path", old.data(), size);
  // On success the count leaves out the terminator and is below size. A count of size or more
  // means the value grew between the two calls.
  if (got == 0 || got >= size) return false;
  old.resize(got);
  std::wstring value = std::wstring(g_common_folder) + L";" + old;
  if (!SetEnvironmentVariableW(L"Path", value.c_str())) return false;
  if (!SetEnvironmentVariableW(markerName, L"true")) {
    // Leave PATH as it was when the marker cannot be set, so a later call does
    // not prepend the folder a second time.
    SetEnvironmentVariableW(L"Path", old.c_str());
    return false;
  }
  return true;
}

bool GetCommonFilesMakerFolder(std::wstring& out) {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, SHGFP_TYPE_CURRENT, folder)) &&
      FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return false;
  }
  out = maker_folder_under(folder);
  return true;
}

bool GetCommonAppDataFolder(const std::wstring& maker, const std::wstring& subPath, std::wstring& out, bool create,
                            bool grant) {
  wchar_t folder[MAX_PATH] = {};
  HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  // On failure the caller finds the HRESULT as the last error. On success it is reset to 0 further
  // down, before the tree is created, so an error from that step is not wiped out.
  SetLastError(static_cast<DWORD>(hr));
  if (FAILED(hr)) return false;
  out = std::wstring(folder) + L"\\" + maker + L"\\";
  std::wstring sub = subPath;
  // One backslash is taken off each end, so a sub-path of just "\" becomes empty and names the
  // maker folder.
  if (!sub.empty() && sub.front() == L'\\') sub.erase(0, 1);
  if (!sub.empty() && sub.back() == L'\\') sub.pop_back();
  // An empty sub-path names the maker folder itself, which already ends in
  // its backslash.
  if (!sub.empty()) out += sub + L"\\";
  SetLastError(0);
  if (create) return CreateFolderTree(out, grant);
  return true;
}

bool CreateFolderTree(const std::wstring& fullPath, bool grant) {
  wchar_t drive[3] = {};
  // Only the folder part is used, so a path must end in a backslash for its last name to count:
  // "C:\A\B" leads to C:\A alone. A folder part that does not fit in 256 characters makes the
  // split fail.
  wchar_t dir[256] = {};
  if (_wsplitpath_s(fullPath.c_str(), drive, 3, dir, 256, nullptr, 0, nullptr, 0) != 0) return false;
  wchar_t joined[MAX_PATH] = {};
  if (_wmakepath_s(joined, MAX_PATH, drive, dir, nullptr, nullptr) != 0) return false;
  if (exists(joined)) return true;

  const std::wstring folder(dir);
  // Starts after the root backslash. For "\A\B\" the levels are "\A", then "\A\B", then the whole
  // text, which exists by then and ends the loop.
  std::size_t search_from = 1;
  for (;;) {
    std::size_t slash = folder.size() > search_from ? folder.find(L'\\', search_from) : std::wstring::npos;
    std::wstring level = slash == std::wstring::npos ? folder : folder.substr(0, slash);
    std::wstring path = std::wstring(drive) + level;
    std::wcsncpy(joined, path.c_str(), MAX_PATH - 1);
    joined[MAX_PATH - 1] = L'\0';
    // Grant reaches only levels this call has just created; folders that were there before keep
    // their group and mode.
    if (!exists(joined) && CreateDirectoryW(joined, nullptr) && grant) GrantUsersFullAccess(joined);
    if (slash == std::wstring::npos) break;
    search_from = slash + 1;
  }
  // A failed creation on the way is not reported by itself; what counts is whether the full folder
  // exists at the end, whoever made it.
  return exists(joined);
}

bool GrantUsersFullAccess(const std::wstring& folderPath) {
  const char* name = std::getenv("FV_USERS_GROUP");
  if (!name || !*name) name = "scanner";
  // getgrnam returns storage that a later group lookup may overwrite, so the entry is used at once
  // and not kept.
  struct group* group = getgrnam(name);
  if (!group) return pal::fail(ERROR_INVALID_SID);
  std::string native = pal::to_native_path(folderPath);
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder is refused here.
  if (lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return pal::fail(ERROR_PATH_NOT_FOUND);
  // A user id of -1 leaves the owner unchanged. The group is changed before the mode is widened,
  // so the previous group never gets the new rights.
  if (chown(native.c_str(), static_cast<uid_t>(-1), group->gr_gid) != 0) return pal::fail_with_errno();
  // Bits already set are kept: 0755 becomes 02775 and 0750 becomes 02770. The set-group-id bit
  // makes new entries inherit the group.
  mode_t mode = (st.st_mode & 07777) | S_IRWXG | S_ISGID;
  if (chmod(native.c_str(), mode) != 0) return pal::fail_with_errno();
  return true;
}

std::wstring GetPathFolder(std::wstring path) {
  // Searches from the end and stops before index 0, so a leading backslash is never taken:
  // "C:\dir\f.dll" gives "C:\dir\", while "\file" gives an empty string.
  for (std::size_t i = path.size(); i > 1; --i) {
    if (path[i - 1] == L'\\') return path.substr(0, i);
  }
  return std::wstring();
}

// The comparison is exact and case-sensitive; an empty list gives false.
bool IsStringInList(const std::vector<std::wstring>& list, const std::wstring& text) {
  for (const auto& item : list)
    if (item == text) return true;
  return false;
}

int ReplaceChar(std::wstring& text, wchar_t from, wchar_t to) {
  int count = 0;
  for (auto& c : text) {
    if (c == from) {
      c = to;
      ++count;
    }
  }
  return count;
}

std::wstring ToUpperString(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  // Works on the character range alone, so the result does not depend on the locale.
  for (wchar_t c : text) out.push_back(c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c);
  return out;
}
