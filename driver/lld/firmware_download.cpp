// Writing new firmware into the scanner: an image the caller hands in with a
// Firmware document that says where it lies in the input buffer, or the
// image the library carries for this scanner. Both are checked by the model
// and then sent in 8192-byte chunks, followed by the empty chunk that makes
// the scanner take the image.
#include <cstdint>
#include <cwchar>
#include <limits>

#include "driver/lld/kpx_tessaline_lld.h"
#include "driver/log_sites.h"
#include "foundation/log/func_trace.h"
#include "pal/modules/resources.h"

namespace {

constexpr DWORD kFirmwareChunk = 0x2000;
// A Firmware document's image must be longer than this.
constexpr long long kMinimumFirmwareSize = 32;
// The room the model's check has for the image's version text.
constexpr DWORD kFirmwareVersionRoom = 100;

// A decimal integer: an optional sign and at least one digit, nothing else,
// within 64 bits.
bool ParseDecimal(const wchar_t* text, long long& value) {
  if (!text) return false;
  bool negative = false;
  if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
  if (*text == L'\0') return false;
  unsigned long long magnitude = 0;
  constexpr unsigned long long kLimit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  for (; *text; ++text) {
    if (*text < L'0' || *text > L'9') return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(*text - L'0');
    if (magnitude > kLimit) return false;
  }
  value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

}  // namespace

LLDError CKPXTessalineLLD::CheckFirmwareImage(const BYTE*, size_t, wchar_t*, DWORD*) {
  return LLD_ERR_NOT_IMPLEMENTED;
}

LLDError CKPXTessalineLLD::WriteFirmware(void* pvBufIn, size_t stBufInSize, BSTR strXMLIn) {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"WriteFirmware");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParams(&result, L"pIn = 0x%X, stSizeIn = %d, strFirmware = %s", LogPtr(pvBufIn),
                       static_cast<int>(stBufInSize), strXMLIn ? static_cast<const wchar_t*>(strXMLIn) : L"");
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"WriteFirmware failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  MSXML6StoreBSTR store;
  if (!strXMLIn || !store.ParseXML(strXMLIn)) {
    LLD_ERROR(L"WriteFirmware failed because ParseXML failed");
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  if (!store.SetContext(L"/Firmware/Master")) {
    LLD_ERROR(L"WriteFirmware failed because SetContext(/Firmware/Master)");
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  CComBSTR text;
  long long size = 0;
  if (!store.GetAttribute(L"Size", text) || !ParseDecimal(text, size) || size <= kMinimumFirmwareSize) {
    LLD_ERROR(L"WriteFirmware failed because GetAttribute(Master/Size)");
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  long long offset = 0;
  if (!store.GetAttribute(L"Offset", text) || !ParseDecimal(text, offset) || offset < 0) {
    LLD_ERROR(L"WriteFirmware failed because GetAttribute(Master/Offset)");
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  // Nothing outside the caller's buffer is read, let alone sent.
  const unsigned long long available = pvBufIn ? stBufInSize : 0;
  if (static_cast<unsigned long long>(offset) > available ||
      static_cast<unsigned long long>(size) > available - static_cast<unsigned long long>(offset)) {
    LLD_ERROR(L"WriteFirmware failed because the image (Offset %lld, Size %lld) lies outside stSizeIn = %d", offset,
              size, static_cast<int>(stBufInSize));
    return result = LLD_ERR_INVALID_PARAMETER;
  }
  const BYTE* image = static_cast<const BYTE*>(pvBufIn) + offset;
  if (!IsFirmwareBufferValid(image, static_cast<size_t>(size))) {
    LLD_ERROR(L"WriteFirmware failed because IsFirmwareBufferValid failed");
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  return result = DownloadFirmware(image, static_cast<size_t>(size));
}

LLDError CKPXTessalineLLD::WriteDefaultFirmware() {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"WriteDefaultFirmware");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) trace->TraceParams(&result, nullptr);
  if (!CanUpdateFirmware()) {
    LLD_ERROR(L"WriteDefaultFirmware failed because the scanner may not take the library's firmware");
    return result = LLD_ERR_NOT_IMPLEMENTED;
  }
  if (m_Settings.GetDefaultFirmwareVersion() == m_strFirmwareVersion) {
    LLD_INFO(L"WriteDefaultFirmware: the scanner already runs firmware %s", m_strFirmwareVersion.c_str());
    return result;
  }
  const HMODULE module = GetLLDModule();
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(m_ulFirmwareResourceId), L"BINARY");
  const HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const auto* image = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
  const DWORD size = resource ? SizeofResource(module, resource) : 0;
  // A library without its image has nothing to write: that is an error, not
  // an update done.
  if (!image || size == 0) {
    LLD_ERROR(L"WriteDefaultFirmware failed because the firmware resource %d is missing", m_ulFirmwareResourceId);
    return result = LLD_ERR_UNEXPECTED;
  }
  return result = DownloadFirmware(image, size);
}

LLDError CKPXTessalineLLD::DownloadFirmware(const BYTE* image, size_t size) {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"DownloadFirmware");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParams(&result, L"pImage = 0x%X, stSize = %d", LogPtr(image), static_cast<int>(size));
  wchar_t version[kFirmwareVersionRoom] = {};
  DWORD versionLength = kFirmwareVersionRoom;
  result = CheckFirmwareImage(image, size, version, &versionLength);
  if (result != LLD_OK) {
    LLD_ERROR(L"DownloadFirmware failed because CheckFirmwareImage failed with %d", result);
    return result;
  }
  // Chunk offsets are 32-bit.
  if (!image || size > 0xFFFFFFFFu) {
    LLD_ERROR(L"DownloadFirmware failed because the image cannot be sent");
    return result = LLD_ERR_INVALID_PARAMETER;
  }

  SetCommandTimeout(kDownloadTimeout);
  // The scanner is brought to a known state first. The first TEST UNIT READY
  // may fail on a scanner that has just woken; every later step must succeed.
  m_TessalineScanner.TestUnitReady();
  InquiryData inquiry{};
  SupportInfo support{};
  const wchar_t* failed = nullptr;
  if (!m_TessalineScanner.Inquiry(&inquiry))
    failed = L"Inquiry";
  else if (!m_TessalineScanner.ReadSupportInfo(&support))
    failed = L"ReadSupportInfo";
  else if (!m_TessalineScanner.TestUnitReady() || !m_TessalineScanner.TestUnitReady())
    failed = L"TestUnitReady";
  else if (!m_TessalineScanner.SetWindow(nullptr))
    failed = L"SetWindow";
  if (failed) {
    result = LastCommandError();
    LLD_ERROR(L"DownloadFirmware failed because %s failed with %d", failed, result);
  }

  for (size_t offset = 0; result == LLD_OK && offset < size; offset += kFirmwareChunk) {
    const size_t left = size - offset;
    const WORD length = static_cast<WORD>(left < kFirmwareChunk ? left : kFirmwareChunk);
    if (!m_TessalineScanner.SendFirmware(image + offset, length, static_cast<DWORD>(offset))) {
      result = LastCommandError();
      LLD_ERROR(L"DownloadFirmware failed because SendFirmware failed at offset %d with %d", static_cast<int>(offset),
                result);
    }
  }
  // The empty chunk makes the scanner take the image.
  if (result == LLD_OK && !m_TessalineScanner.SendFirmware(nullptr, 0, 0)) {
    result = LastCommandError();
    LLD_ERROR(L"DownloadFirmware failed because the closing SendFirmware failed with %d", result);
  }
  SetCommandTimeout(m_ulCommandTimeout);
  return result;
}
