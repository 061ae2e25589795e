// CScannerLLD: the session class of the model 7310, the one an open request
// creates. It fixes the model's names and USB identifiers, the reservation
// name, the settings, metadata and firmware resources, the firmware image
// size and the choice between the two built-in firmware images, the command
// time-out and the transfer limits.
//
// The model acceptance of the engine family (which scanners may have their
// power-off time corrected, and the limits that go with them) is
// EvaluateScannerModel below.
#pragma once

#include <string>

#include "driver/lld/kpx_tessaline_lld.h"

// Resources of the library.
constexpr DWORD IDR_XML_METADATA_TEMPLATE = 120;
constexpr DWORD IDR_BINARY_FIRMWARE = 132;
constexpr DWORD IDR_BINARY_FIRMWARE_NEW_BOARDS = 133;
// The size of a firmware image of this model.
constexpr size_t kFirmwareImageSize = 0x1B0000;
// The code a firmware image of another size is refused with.
constexpr LLDError kFirmwareImageRefused = 15;

// The model's identity.
inline constexpr const wchar_t* kModelProductName = L"Oradel Folivar 7310";
inline constexpr const wchar_t* kModelVendorName = L"Oradel Incorporated";
inline constexpr const wchar_t* kModelName = L"FV7310";
inline constexpr const wchar_t* kModelSemaphorePrefix = L"Global\\FV7310LLD_";
constexpr DWORD kModelProductId = 0x3A21;
constexpr DWORD kModelVendorId = 0x3A6C;

// Whether an INQUIRY names a scanner whose power-off time the open may
// correct, and the off-timeout limits for it (left alone when it does not):
// a product text holding "7310" or "7325" is judged against revision
// "1.02"; one holding "6180" or "6189" needs at least "1.10" and is judged
// against it. Up to the reference revision the off timeout runs 0..60
// minutes, default 45; above it 30..4320, default 240; in North America the
// minimum and the default are 0.
bool EvaluateScannerModel(const InquiryData& inquiry, bool northAmerica, PowerTimeoutLimits& limits);

class CScannerLLD : public CKPXTessalineLLD {
 public:
  explicit CScannerLLD(const std::wstring& devicePath);

  FV_LOG_METHOD_FAMILY(L"KPX 7310 LLD");

 public:
  LLDError CheckFirmwareImage(const BYTE* image, size_t size, wchar_t* version, DWORD* versionLength) override;
  // Resource 111 for a scanner with the extended capability.
  void SelectSettingsResource() override;
  // Firmware "T." newer than "T.22" may not be replaced.
  bool CanUpdateFirmware() override;
  // "2.00" for the newer boards (board byte 2 not 0), else "1.02".
  std::wstring GetDefaultFirmwareVersion() override;
  DWORD GetDefaultFirmwareResource() override;
};
