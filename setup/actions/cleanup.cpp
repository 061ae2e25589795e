// The removal of what the product left in the users' profiles: its keys in
// every user's hive and the preset folders kept per user and model.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <vector>

#include "pal/base/errors.h"
#include "pal/base/utf.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "setup/actions/actions.h"

namespace {

std::wstring Upper(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) out += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

// The names of the key's subkeys at the time of the call.
bool SubkeyAt(HKEY key, DWORD index, std::wstring& name) {
  wchar_t buffer[1024];
  DWORD length = 1024;
  if (RegEnumKeyExW(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
  name.assign(buffer, length);
  return true;
}

// True when a product below the key other than `except` keeps calibration
// profiles (a subkey "CalibrationProfiles"). Both cleanups keep the maker's
// key by this one rule.
bool OtherProductKeepsCalibration(HKEY key, const std::wstring& except) {
  std::wstring name;
  for (DWORD i = 0; SubkeyAt(key, i, name); ++i) {
    if (!except.empty() && Upper(name) == Upper(except)) continue;
    HKEY calibration = nullptr;
    if (RegOpenKeyExW(key, (name + L"\\CalibrationProfiles").c_str(), 0, KEY_READ, &calibration) == ERROR_SUCCESS) {
      RegCloseKey(calibration);
      return true;
    }
  }
  return false;
}

// Calls fn with the name of every hive under HKEY_USERS.
template <typename Fn>
void ForEachHive(Fn fn) {
  std::vector<std::wstring> hives;
  std::wstring name;
  for (DWORD i = 0; SubkeyAt(HKEY_USERS, i, name); ++i) hives.push_back(name);
  for (const std::wstring& hive : hives) fn(hive);
}

// True when another product below "Presslink 4.0" of the hive keeps
// calibration profiles.
bool HiveKeepsCalibration(const std::wstring& hive, const std::wstring& except) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_USERS, (hive + L"\\Software\\Corvantis\\Presslink 4.0").c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  const bool keep = OtherProductKeepsCalibration(key, except);
  RegCloseKey(key);
  return keep;
}

void DeleteMakerKeysOfHive(const std::wstring& hive, bool keepMaker) {
  HKEY software = nullptr;
  if (RegOpenKeyExW(HKEY_USERS, (hive + L"\\Software").c_str(), 0, KEY_ALL_ACCESS, &software) != ERROR_SUCCESS) return;
  SHDeleteKeyW(software, L"Corvantis Backup");
  if (!keepMaker) SHDeleteKeyW(software, L"Corvantis");
  RegCloseKey(software);
}

// Deletes what the open folder `dir` holds (names that begin with "." stay),
// then the folder itself (`name` in `parent`) unless it keeps a subfolder
// that was not descended into. Links are removed, never followed; folders of
// another file system are left alone.
void DeleteFolderAt(int parent, const std::string& name, int dir, const std::wstring& path, bool descend, dev_t device) {
  bool keepFolder = false;
  DIR* listing = fdopendir(dir);
  if (!listing) {
    close(dir);
    return;
  }
  std::vector<std::string> entries;
  errno = 0;
  while (dirent* entry = readdir(listing)) entries.emplace_back(entry->d_name);
  const int listError = errno;
  for (const std::string& entry : entries) {
    if (entry.empty() || entry[0] == '.') continue;
    const std::wstring full = path + L"\\" + pal::from_utf8(entry);
    struct stat st;
    if (fstatat(dirfd(listing), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!descend || st.st_dev != device) {
        keepFolder = true;
        continue;
      }
      const int child = openat(dirfd(listing), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        keepFolder = true;
        continue;
      }
      DeleteFolderAt(dirfd(listing), entry, child, full, true, device);
    } else if (unlinkat(dirfd(listing), entry.c_str(), 0) != 0) {
      WriteCustomActionsLog(L"DeleteFile to %s failed width %08X", full.c_str(), pal::win32_error_from_errno(errno));
    }
  }
  closedir(listing);
  if (listError != 0) {
    WriteCustomActionsLog(L"FindNextFile failed width %08X", pal::win32_error_from_errno(listError));
    return;
  }
  if (!keepFolder && unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
    WriteCustomActionsLog(L"RemoveDirectory to %s failed width %08X", path.c_str(), pal::win32_error_from_errno(errno));
}

// Opens a folder below `parent` without following a link; -1 when it is no
// folder, lies on another file system or (owner != -1) belongs to someone else.
int OpenOwnFolder(int parent, const std::string& name, dev_t device, uid_t owner) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != device || st.st_uid != owner) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string> SplitComponents(const std::wstring& inner) {
  std::vector<std::string> parts;
  std::wstring part;
  for (wchar_t c : inner + L"\\") {
    if (c == L'\\') {
      if (!part.empty()) parts.push_back(pal::to_utf8(part));
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

// Removes the preset folder of the model in one profile folder, and the
// folders above it when they are empty. Every folder from the profile down
// must be a real folder of the profile's owner on the profile's file system.
void DeleteProfilePresets(int rootFd, const std::string& profile, const std::wstring& profilePath,
                          const std::vector<std::string>& inner, const std::wstring& innerPath,
                          const std::wstring& model) {
  const std::wstring base = profilePath + innerPath + L"\\Corvantis";
  const std::wstring twain = base + L"\\TWAIN";
  const std::wstring presets = twain + L"\\" + model;
  WriteCustomActionsLog(L"DeleteDirectory: %s", presets.c_str());
  WriteCustomActionsLog(L"RemoveDirectory: %s", twain.c_str());
  WriteCustomActionsLog(L"RemoveDirectory: %s", base.c_str());
  const int profileFd = openat(rootFd, profile.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (profileFd < 0) return;
  struct stat st;
  if (fstat(profileFd, &st) != 0) {
    close(profileFd);
    return;
  }
  const dev_t device = st.st_dev;
  const uid_t owner = st.st_uid;
  std::vector<int> chain{profileFd};
  std::vector<std::string> names = inner;
  names.push_back("Corvantis");
  names.push_back("TWAIN");
  bool reached = true;
  for (const std::string& name : names) {
    const int fd = OpenOwnFolder(chain.back(), name, device, owner);
    if (fd < 0) {
      reached = false;
      break;
    }
    chain.push_back(fd);
  }
  if (reached) {
    const std::string modelName = pal::to_utf8(model);
    const int presetFd = OpenOwnFolder(chain.back(), modelName, device, owner);
    if (presetFd >= 0) DeleteFolderAt(chain.back(), modelName, presetFd, presets, true, device);
    // TWAIN, then Corvantis: each goes only when empty.
    unlinkat(chain[chain.size() - 2], "TWAIN", AT_REMOVEDIR);
    unlinkat(chain[chain.size() - 3], "Corvantis", AT_REMOVEDIR);
  }
  for (int fd : chain) close(fd);
}

}  // namespace

bool DeleteProductSubkey(HKEY key, const std::wstring& product) {
  const std::wstring wanted = Upper(product);
  std::wstring name;
  DWORD i = 0;
  while (SubkeyAt(key, i, name)) {
    if (Upper(name) == wanted && SHDeleteKeyW(key, name.c_str()) == ERROR_SUCCESS) continue;  // the next one moved up
    ++i;
  }
  return OtherProductKeepsCalibration(key, product);
}

void CleanupUserRegistry(const std::wstring& product) {
  ForEachHive([&](const std::wstring& hive) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_USERS, (hive + L"\\Software\\Corvantis\\KPX 1.0").c_str(), 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
      DeleteProductSubkey(key, product);
      RegCloseKey(key);
    }
    bool keep = false;
    if (RegOpenKeyExW(HKEY_USERS, (hive + L"\\Software\\Corvantis\\Presslink 4.0").c_str(), 0, KEY_ALL_ACCESS,
                      &key) == ERROR_SUCCESS) {
      keep = DeleteProductSubkey(key, product);
      RegCloseKey(key);
    }
    DeleteMakerKeysOfHive(hive, keep);
  });
}

void DeleteMakerKeys() {
  ForEachHive([](const std::wstring& hive) { DeleteMakerKeysOfHive(hive, HiveKeepsCalibration(hive, L"")); });
}

void DeleteFolderFiles(const std::wstring& folder, bool descend) {
  const std::string native = pal::to_native_path(folder);
  const std::size_t slash = native.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == native.size()) return;
  const std::string parentPath = slash == 0 ? "/" : native.substr(0, slash), name = native.substr(slash + 1);
  const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  const int dir = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (dir >= 0 && fstat(dir, &st) == 0)
    DeleteFolderAt(parent, name, dir, folder, descend, st.st_dev);
  else if (dir >= 0)
    close(dir);
  close(parent);
}

void DeleteUserTwainFolders(const std::wstring& model) {
  // The model becomes a folder name: anything but a bare name could reach
  // outside the preset folders.
  if (!IsBareFileName(model)) {
    WriteCustomActionsLog(L"DeleteUserTwainFolders: %s is no folder name", model.c_str());
    return;
  }
  wchar_t local[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local))) return;
  const std::wstring path(local);
  const std::size_t drive = path.find(L":\\");
  if (drive == std::wstring::npos) return;
  const std::size_t rootEnd = path.find(L'\\', drive + 2);
  if (rootEnd == std::wstring::npos) return;
  const std::size_t innerStart = path.find(L'\\', rootEnd + 1);
  if (innerStart == std::wstring::npos) return;
  const std::wstring root = path.substr(0, rootEnd + 1), innerPath = path.substr(innerStart);
  const std::vector<std::string> inner = SplitComponents(innerPath);
  const int rootFd = open(pal::to_native_path(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return;
  std::vector<std::string> profiles;
  if (DIR* listing = opendir(pal::to_native_path(root).c_str())) {
    while (dirent* entry = readdir(listing)) profiles.emplace_back(entry->d_name);
    closedir(listing);
  }
  for (const std::string& profile : profiles) {
    if (profile == "." || profile == "..") continue;
    struct stat st;
    if (fstatat(rootFd, profile.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    DeleteProfilePresets(rootFd, profile, root + pal::from_utf8(profile), inner, innerPath, model);
  }
  close(rootFd);
}
