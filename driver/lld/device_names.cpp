/*
 * Turns a device interface path into a present-event name or an instance part, polls that event
 * for presence, and widens fixed-width record bytes into text.
 */
#include "driver/lld/device_names.h"

#include "foundation/utils/utils.h"
#include "pal/base/base.h"
#include "pal/sync/sync.h"

std::wstring DevicePresentEventName(const std::wstring& devicePath) {
  // The searched-for parts are upper case, so a lower-case path matches only after this;
  // `vid_1234&pid_5678#ab` before the interface class gives `Global\KPX_VID_1234_PID_5678#AB_ON`.
  const std::wstring upper = ToUpperString(devicePath);
  const std::size_t start = upper.find(L"VID_");
  const std::size_t end = upper.find(kImageInterfaceClassSuffix);
  if (start == std::wstring::npos || end == std::wstring::npos || end < start) return std::wstring();
  std::wstring id = upper.substr(start, end - start);
  ReplaceChar(id, L'&', L'_');
  return L"Global\\KPX_" + id + L"_ON";
}

bool IsDevicePresent(const std::wstring& devicePath) {
  const std::wstring name = DevicePresentEventName(devicePath);
  if (name.empty()) return false;
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  if (!event) return false;
  // The zero timeout makes this a poll: an unset event reads as absent without waiting.
  const bool present = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  CloseHandle(event);
  return present;
}

std::wstring DeviceInstancePart(const std::wstring& devicePath) {
  // Case-sensitive, unlike the event name: a path spelled `PID_` yields an empty result.
  const std::size_t pid = devicePath.find(L"pid_");
  if (pid == std::wstring::npos) return std::wstring();
  const std::size_t first = devicePath.find(L'#', pid);
  if (first == std::wstring::npos) return std::wstring();
  const std::size_t second = devicePath.find(L'#', first + 1);
  if (second == std::wstring::npos) return std::wstring();
  return devicePath.substr(first + 1, second - first - 1);
}

std::wstring DeviceFieldText(const void* field, std::size_t width) {
  const auto* bytes = static_cast<const unsigned char*>(field);
  std::wstring text;
  // Testing the width first keeps a completely filled field, which has no zero byte, from being
  // read past its end.
  for (std::size_t i = 0; i < width && bytes[i] != 0; ++i) text += static_cast<wchar_t>(bytes[i]);
  return text;
}
