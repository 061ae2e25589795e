/*
 * Lists the present still-image interfaces and keeps the paths whose text carries the wanted
 * vendor and product numbers. EnumerateScanners sets the numbers and starts FindScanners, which
 * fetches one path per index through InterfacePath and filters it with MatchDeviceIds. The numbers
 * have to be set before the search, because the default vendor matches no path.
 */
#include "driver/transport/scanner_enum.h"

#include <cstddef>
#include <cwchar>

#include "driver/log_sites.h"
#include "pal/devices/setupapi.h"

namespace {

constexpr DWORD kModelVendor = 0x3A6C;
constexpr DWORD kModelProduct = 0x3A21;

// "vid_3a6c": the tag and four lower-case hexadecimal digits.
std::wstring IdText(const wchar_t* tag, DWORD id) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%ls%04x", tag, id);
  return text;
}

// The path of one interface of a set, or nothing when any step fails.
bool InterfacePath(HDEVINFO set, DWORD index, std::wstring& path) {
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, index, &data)) return false;
  DWORD size = 0;
  // The first call only asks for the size, so its expected outcome is a failure with
  // ERROR_INSUFFICIENT_BUFFER; anything else is treated as no path.
  if (SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
    return false;
  std::vector<std::byte> buffer(size);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  // Windows expects the size of the fixed structure here, not that of the larger buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) return false;
  // The path ends inside the buffer, whatever it holds.
  const std::size_t room = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
  path.assign(detail->DevicePath, wcsnlen(detail->DevicePath, room));
  return true;
}

}  // namespace

bool CScannerEnum::MatchDeviceIds(const std::wstring& path) const {
  // The wildcard works for the product alone: with kAnyId as vendor nothing matches. The search is
  // case-sensitive, so the path must hold the tags and digits in lower case.
  if (m_ulVendorId == kAnyId) return false;
  if (path.find(IdText(L"vid_", m_ulVendorId)) == std::wstring::npos) return false;
  if (m_ulProductId == kAnyId) return true;
  return path.find(IdText(L"pid_", m_ulProductId)) != std::wstring::npos;
}

bool CScannerEnum::FindScanners() {
  m_paths.clear();
  for (DWORD index = 0;; ++index) {
    // A fresh set for every index, as devices come and go meanwhile.
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr,
                                        DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) break;
    std::wstring path;
    const bool found = InterfacePath(set, index, path);
    SetupDiDestroyDeviceInfoList(set);
    // The end of the enumeration and a failed query both stop the loop; paths found before that
    // are kept.
    if (!found) break;
    if (MatchDeviceIds(path)) {
      LLD_INFO(L"Device %s recognized, adding to list", path.c_str());
      m_paths.push_back(path);
    } else {
      LLD_INFO(L"Device %s not recognized, skipping", path.c_str());
    }
  }
  const bool any = !m_paths.empty();
  LLD_INFO(L"FindScanners Exit [%s]", any ? L"TRUE" : L"FALSE");
  return any;
}

bool EnumerateScanners(std::vector<std::wstring>& paths) {
  paths.clear();
  CScannerEnum scanners;
  scanners.SetWantedIds(kModelVendor, kModelProduct);
  if (!scanners.FindScanners()) return false;
  paths = scanners.Paths();
  return true;
}
