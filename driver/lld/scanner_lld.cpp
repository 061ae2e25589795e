/*
 * Matches a scanner's inquiry data against four supported model numbers, derives its power-off
 * limits from region and firmware revision, and drives the panel display and the model's settings
 * and firmware choices. An accepted model's limits go both to the process-wide scanner data and to
 * this object's copy, while a rejected one changes neither. The display methods need the locked
 * status and turn a failed device call into an error through the kept sense data. The constructor
 * sets the model's defaults, and later choices depend on what the session has read from the
 * device.
 */
#include "driver/lld/scanner_lld.h"

#include <array>
#include <cstring>
#include <string_view>

#include "driver/lld/device_names.h"
#include "driver/log_sites.h"
#include "driver/settings/machine_env.h"

namespace {

// Revisions compare as four-byte strings.
int CompareRevision(const char* revision, const char* reference) { return std::memcmp(revision, reference, 4); }

// The reference revision itself belongs to the older, narrower range. With reference "1.02"
// outside North America, "1.02" gives 0 to 60 with default 45, while "1.03" gives 30 to 4320 with
// default 240. In North America the minimum and default are 0 either way.
void ApplyLimits(const char* revision, const char* reference, bool northAmerica, PowerTimeoutLimits& limits) {
  if (CompareRevision(revision, reference) <= 0) {
    limits.offMinimum = 0;
    limits.offMaximum = 60;
    limits.offDefault = northAmerica ? 0 : 45;
  } else {
    limits.offMinimum = northAmerica ? 0 : 30;
    limits.offMaximum = 4320;
    limits.offDefault = northAmerica ? 0 : 240;
  }
}

// The panel's start-up picture: a frame around stripes, 2560 bytes.
const std::array<BYTE, kLcdImageSize>& SplashImage() {
  // Built once on first use and kept for the process lifetime, so the pointer handed to the device
  // call stays valid.
  static const std::array<BYTE, kLcdImageSize> image = [] {
    constexpr std::size_t kRow = 32;
    std::array<BYTE, kLcdImageSize> bytes{};
    const std::size_t rows = bytes.size() / kRow;
    for (std::size_t row = 0; row < rows; ++row)
      for (std::size_t column = 0; column < kRow; ++column) {
        const bool edge = row == 0 || row == rows - 1 || column == 0 || column == kRow - 1;
        // With 80 rows of 32 bytes, rows 0 and 79 are solid. Row 3 is 0x0F between its edge bytes,
        // row 4 is 0xF0, and row 8 starts the pattern again.
        bytes[row * kRow + column] = edge ? 0xFF : (row % 8 < 4 ? 0x0F : 0xF0);
      }
    return bytes;
  }();
  return image;
}

}  // namespace

// Leaves the limits untouched when it returns false. The model number may sit anywhere in the
// product field, whose length comes from its size rather than a terminator.
bool EvaluateScannerModel(const InquiryData& inquiry, bool northAmerica, PowerTimeoutLimits& limits) {
  const std::string_view product(inquiry.byProductID, sizeof inquiry.byProductID);
  const char* revision = inquiry.byProductRevLvl;
  auto holds = [&product](const char* model) { return product.find(model) != std::string_view::npos; };
  if (holds("7310") || holds("7325")) {
    ApplyLimits(revision, "1.02", northAmerica, limits);
    return true;
  }
  if (holds("6180") || holds("6189")) {
    // Older revisions of these models are refused outright, so only exactly "1.10" gets the narrow
    // range below.
    if (CompareRevision(revision, "1.10") < 0) return false;
    ApplyLimits(revision, "1.10", northAmerica, limits);
    return true;
  }
  return false;
}

bool CKPXTessalineLLD::CheckScannerModel(const InquiryData& inquiry) {
  PowerTimeoutLimits limits = GetProcessScannerData().powerTimeoutLimits;
  const bool accepted = EvaluateScannerModel(inquiry, IsNorthAmericaGeo(), limits);
  if (accepted) {
    UpdateProcessScannerData([&limits](ProcessScannerData& data) { data.powerTimeoutLimits = limits; });
    m_scannerData.powerTimeoutLimits = limits;
  }
  return accepted;
}

// --- The panel display -------------------------------------------------------------

LLDError CKPXTessalineLLD::WriteLCDSplash() {
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"WriteToLCD failed because m_ulStatus is %d", m_ulStatus);
    return LLD_ERR_WRONG_SEQUENCE;
  }
  // The colours go first, and if that call fails the image is not sent.
  if (!m_TessalineScanner.SetColor(0, 0, 255, 255, 255, 255) ||
      !m_TessalineScanner.SetLCDImage(SplashImage().data()))
    return m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
  return LLD_OK;
}

LLDError CKPXTessalineLLD::SetLCDColors(void* pvBufIn, size_t stBufInSize) {
  if (!pvBufIn || stBufInSize < 6) return LLD_ERR_INVALID_PARAMETER;
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"WriteToLCD failed because m_ulStatus is %d", m_ulStatus);
    return LLD_ERR_WRONG_SEQUENCE;
  }
  const auto* c = static_cast<const BYTE*>(pvBufIn);
  if (!m_TessalineScanner.SetColor(c[0], c[1], c[2], c[3], c[4], c[5]))
    return m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
  return LLD_OK;
}

LLDError CKPXTessalineLLD::WriteToLCD(void* pvBufIn, size_t stBufInSize) {
  // Only the pointer is passed on, so this is the one place where the buffer's length is checked.
  // Bytes beyond the image size are ignored.
  if (!pvBufIn || stBufInSize < kLcdImageSize) return LLD_ERR_INVALID_PARAMETER;
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"WriteToLCD failed because m_ulStatus is %d", m_ulStatus);
    return LLD_ERR_WRONG_SEQUENCE;
  }
  if (!m_TessalineScanner.SetLCDImage(static_cast<const BYTE*>(pvBufIn)))
    return m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
  return LLD_OK;
}

// --- The model class ---------------------------------------------------------------

CScannerLLD::CScannerLLD(const std::wstring& devicePath) : CKPXTessalineLLD(devicePath) {
  m_strSemaphorePrefix = kModelSemaphorePrefix;
  m_Settings.SetIdentification(kModelProductName, kModelVendorName, kModelName, kModelProductId, kModelVendorId);
  m_Settings.SetOverscanMargin(500);
  m_Settings.SetMaxScanWidth(8500);
  m_Settings.SetSettingsResourceId(IDR_XML_SUPPORTED_SETTINGS);
  m_ulMetadataResourceId = IDR_XML_METADATA_TEMPLATE;
  m_ulFirmwareResourceId = IDR_BINARY_FIRMWARE;
  m_ulCommandTimeout = 10000;
  m_ulMaxRawRead = 0x40000;
  m_ulMaxCompressedRead = 0x40000;
}

// The model's images carry no header of their own: an image is one of this
// model's when it has exactly the model's size.
LLDError CScannerLLD::CheckFirmwareImage(const BYTE* image, size_t size, wchar_t*, DWORD*) {
  return image && size == kFirmwareImageSize ? LLD_OK : kFirmwareImageRefused;
}

// Without the capability bit, the document chosen in the constructor stays in force.
void CScannerLLD::SelectSettingsResource() {
  // The session's own reading decides, so scanners of different capability
  // in one process each get their own document.
  if (SessionSupportInfo().bysRGB & kSupportExtendedCapability)
    m_Settings.SetSettingsResourceId(IDR_XML_SUPPORTED_SETTINGS_EXTENDED);
}

bool CScannerLLD::CanUpdateFirmware() {
  const std::wstring& version = SessionScannerData().firmwareVersion;
  // Versions without "T." can always be updated. The others compare as text, so "T.22" passes and
  // "T.23" does not.
  return version.find(L"T.") == std::wstring::npos || version <= L"T.22";
}

std::wstring CScannerLLD::GetDefaultFirmwareVersion() {
  return SessionScannerData().boardConfiguration.byBoards[2] != 0 ? L"2.00" : L"1.02";
}

// Tests the same board entry as GetDefaultFirmwareVersion; the two must change together, or the
// reported version would no longer match the image.
DWORD CScannerLLD::GetDefaultFirmwareResource() {
  return SessionScannerData().boardConfiguration.byBoards[2] != 0 ? IDR_BINARY_FIRMWARE_NEW_BOARDS : IDR_BINARY_FIRMWARE;
}
