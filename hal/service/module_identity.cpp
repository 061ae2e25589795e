/*
 * Derives the service's names, registry key and COM class from the program's path. It cuts the
 * file name at its last two underscores and fills the identity step by step, so an answer of -1
 * can leave the earlier fields set.
 */
#include "hal/service/module_identity.h"

#include "hal/service/public/kpxhal_classes.h"

namespace kpxhal {

int IdentityFromFileName(const std::wstring& fullPath, ModuleIdentity& out) {
  const std::size_t slash = fullPath.find_last_of(L'\\');
  const std::wstring file = slash == std::wstring::npos ? fullPath : fullPath.substr(slash + 1);

  // The base name: the file name before its last dot. Without a folder part
  // or a dot the service keeps its default name.
  if (slash != std::wstring::npos) {
    const std::size_t dot = file.find_last_of(L'.');
    if (dot != std::wstring::npos) {
      out.baseName = file.substr(0, dot).substr(0, 256);
      out.serviceName = out.baseName;
    }
  }

  // FV7310HS_0003_2.exe has underscores at 8 and 13: head is FV7310HS_0003, the index is 0003 and
  // the digit is 2.
  const std::size_t last = file.find_last_of(L'_');
  if (last == std::wstring::npos || last == 0) return -1;
  const std::wstring head = file.substr(0, last);
  const std::size_t before = head.find_last_of(L'_');
  if (before == std::wstring::npos) return -1;

  // An index shorter than four characters leaves the key fields empty but does not stop the digit
  // from being read.
  if (head.size() - (before + 1) >= 4) {
    out.classIndex = head.substr(before + 1, 4);
    out.deviceKeyPath = std::wstring(kDeviceClassKeyPrefix) + out.classIndex;
    out.modulePath = fullPath;
  }

  if (last + 1 >= file.size()) return -1;
  const wchar_t digit = file[last + 1];
  if (digit < L'0' || digit > L'9') return -1;
  const int number = digit - L'0';
  const HalClass& selected = kHalClasses[static_cast<std::size_t>(number)];
  out.clsid = selected.clsid;
  out.clsidText = selected.clsidText;
  out.appIdText = selected.appidText;
  out.instanceNumber = number;
  out.instanceText = std::to_wstring(number);
  return 0;
}

}  // namespace kpxhal
