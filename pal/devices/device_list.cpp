#include "pal/devices/device_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cwchar>
#include <set>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/devices/vbus_presence.h"

namespace pal::devices {

const wchar_t kClassKeyPath[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

namespace {

std::atomic<bool> g_usb_enabled{true};

std::wstring hex4(std::uint16_t v, bool upper) {
  wchar_t text[8];
  std::swprintf(text, 8, upper ? L"%04X" : L"%04x", v);
  return text;
}

std::wstring_view without_prefix(std::wstring_view path) {
  if (path.size() >= 4 && is_path_separator(path[0]) && is_path_separator(path[1]) &&
      (path[2] == L'?' || path[2] == L'.') && is_path_separator(path[3]))
    path.remove_prefix(4);
  return path;
}

// The class keys are numbered by whichever process finds a device first; a
// file lock in the runtime folder keeps two processes from numbering the same
// device twice.
class ClassKeyLock {
 public:
  ClassKeyLock() {
    const std::string dir = runtime_dir();
    if (dir.empty()) return;
    fd_ = ::open((dir + "/class-keys.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~ClassKeyLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClassKeyLock(const ClassKeyLock&) = delete;
  ClassKeyLock& operator=(const ClassKeyLock&) = delete;

 private:
  int fd_ = -1;
};

// Writes a string value unless it holds that text already.
bool refresh(const std::wstring& key, const wchar_t* value, const std::wstring& data) {
  auto now = reg::read_string(HKEY_LOCAL_MACHINE, key, value);
  return (now && *now == data) || reg::write_string(HKEY_LOCAL_MACHINE, key, value, data) == ERROR_SUCCESS;
}

}  // namespace

std::wstring interface_path(std::uint16_t vid, std::uint16_t pid, std::wstring_view instance) {
  return L"\\\\?\\usb#vid_" + hex4(vid, false) + L"&pid_" + hex4(pid, false) + L"#" + std::wstring(instance) +
         L"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

std::wstring instance_id(std::uint16_t vid, std::uint16_t pid, std::wstring_view instance) {
  return L"USB\\VID_" + hex4(vid, true) + L"&PID_" + hex4(pid, true) + L"\\" + std::wstring(instance);
}

bool same_device_path(std::wstring_view a, std::wstring_view b) { return iequals(without_prefix(a), without_prefix(b)); }

void set_usb_backend_enabled(bool enabled) { g_usb_enabled = enabled; }
bool usb_backend_enabled() { return g_usb_enabled; }

std::vector<DeviceRecord> virtual_devices() {
  std::vector<DeviceRecord> out;
  for (const vbus::PresentDevice& d : vbus::list_present_devices()) {
    DeviceRecord r;
    r.kind = DeviceRecord::Kind::Virtual;
    r.vid = d.vid;
    r.pid = d.pid;
    r.instance = from_utf8(d.serial);
    // The presence file says which path to report; it is the one formed from
    // the identifiers and the serial number.
    r.path = from_utf8(d.path);
    r.instance_id = instance_id(d.vid, d.pid, r.instance);
    r.socket_path = d.socket_path();
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<DeviceRecord> present_devices() {
  std::vector<DeviceRecord> out;
  if (usb_backend_enabled()) out = usb_devices();
  for (auto& r : virtual_devices()) {
    // The same interface twice (a virtual scanner with the serial of a real
    // one) is listed once, as the real device.
    bool seen = false;
    for (const auto& o : out) seen = seen || same_device_path(o.path, r.path);
    if (!seen) out.push_back(std::move(r));
  }
  return out;
}

std::optional<DeviceRecord> find_present_device(std::wstring_view path) {
  for (auto& r : present_devices())
    if (same_device_path(r.path, path)) return std::move(r);
  return std::nullopt;
}

std::vector<ClassKey> class_keys() {
  std::vector<ClassKey> out;
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKeyPath, 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::wstring sub = std::wstring(kClassKeyPath) + L"\\" + name;
    ClassKey key;
    key.name = name;
    key.symbolic_name = reg::read_string(HKEY_LOCAL_MACHINE, sub, L"SymbolicName").value_or(L"");
    key.instance_id = reg::read_string(HKEY_LOCAL_MACHINE, sub, L"DeviceInstanceID").value_or(L"");
    if (!key.symbolic_name.empty() || !key.instance_id.empty()) out.push_back(std::move(key));
  }
  RegCloseKey(root);
  return out;
}

std::wstring ensure_class_key(const DeviceRecord& device) {
  ClassKeyLock locked;
  std::wstring name;
  std::set<std::wstring> taken;
  HKEY root = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassKeyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &root,
                      nullptr) != ERROR_SUCCESS)
    return {};
  for (DWORD index = 0; name.empty(); ++index) {
    wchar_t sub[256];
    DWORD length = 256;
    if (RegEnumKeyExW(root, index, sub, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    taken.insert(sub);
    const std::wstring path = std::wstring(kClassKeyPath) + L"\\" + sub;
    auto id = reg::read_string(HKEY_LOCAL_MACHINE, path, L"DeviceInstanceID");
    auto symbolic = reg::read_string(HKEY_LOCAL_MACHINE, path, L"SymbolicName");
    // A device is known by its instance id; a key that an installation made
    // with the path alone is taken over.
    if ((id && iequals(*id, device.instance_id)) || (!id && symbolic && same_device_path(*symbolic, device.path)))
      name = sub;
  }
  RegCloseKey(root);
  if (name.empty()) {
    for (int n = 0; n <= 9999 && name.empty(); ++n) {
      wchar_t candidate[8];
      std::swprintf(candidate, 8, L"%04d", n);
      if (!taken.count(candidate)) name = candidate;
    }
    if (name.empty()) return {};
  }
  const std::wstring path = std::wstring(kClassKeyPath) + L"\\" + name;
  if (!refresh(path, L"SymbolicName", device.path) || !refresh(path, L"DeviceInstanceID", device.instance_id))
    return {};
  return name;
}

}  // namespace pal::devices
