// The scanners a scanning host can reach through the in-process HAL: the
// present still-image devices whose device key names the in-process HAL's
// class (INPROC_CLSID) and the HAL service class that serves them
// (HAL_CLSID), both written there by the service's registration.
#pragma once

#include <string>
#include <vector>

namespace fvscan {

struct HalDevice {
  std::wstring path;         // the device interface path
  std::wstring halClsid;     // empty when the service is not registered for it
  std::wstring inprocClsid;  // empty likewise
};

// The present scanners, in the enumeration's order.
std::vector<HalDevice> ListHalDevices();

}  // namespace fvscan
