// CScannerEnum: the device paths of the attached scanners of this model, in
// the order the still-image interface enumeration reports them. Nothing is
// opened.
#pragma once

#include <string>
#include <vector>

#include "foundation/log/log_methods.h"
#include "pal/base/types.h"

class CScannerEnum {
 public:
  // A wanted identifier of this value matches any.
  static constexpr DWORD kAnyId = 0xFFFF;

  CScannerEnum() = default;
  virtual ~CScannerEnum() = default;
  CScannerEnum(const CScannerEnum&) = delete;
  CScannerEnum& operator=(const CScannerEnum&) = delete;

  FV_LOG_METHOD_FAMILY(L"Scanner Enumerator");

 public:
  void SetWantedIds(DWORD vendorId, DWORD productId) {
    m_ulVendorId = vendorId;
    m_ulProductId = productId;
  }
  // Fills the list; true when at least one path matched.
  bool FindScanners();
  bool MatchDeviceIds(const std::wstring& path) const;
  const std::vector<std::wstring>& Paths() const { return m_paths; }

 private:
  DWORD m_ulVendorId = kAnyId;
  DWORD m_ulProductId = kAnyId;
  std::vector<std::wstring> m_paths;
};

// The paths of the attached scanners of this model (vendor 0x3A6C, product
// 0x3A21); false and an empty list when there is none.
bool EnumerateScanners(std::vector<std::wstring>& paths);
