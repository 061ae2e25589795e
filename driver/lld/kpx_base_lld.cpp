/*
 * Finds a scanner's registry entry by its device path, reads the identity and version texts a
 * session reports, and guards the scanner with a named semaphore of count one that processes
 * share. The constructor fills the texts. Later ReserveScanner opens the semaphore on demand and
 * waits for it, ReleaseReservation gives the count back, and CloseReservation only drops the
 * handle, so a holder must release before it closes. DoControlCode answers the two requests served
 * here and refuses other codes, which lets a derived session fall back to it.
 */
#include "driver/lld/kpx_base_lld.h"

#include <algorithm>
#include <cstring>

#include "driver/lld/device_names.h"
#include "driver/log_sites.h"
#include "foundation/log/func_trace.h"
#include "foundation/utils/install_utils.h"
#include "foundation/utils/utils.h"
#include "pal/base/base.h"
#include "pal/base/utf.h"
#include "pal/modules/loader.h"
#include "pal/modules/resources.h"
#include "pal/paths/module_path.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"

namespace {

constexpr const wchar_t* kImageClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// Registry texts are read into room for this many characters (the 1024
// bytes of a UTF-16 system).
constexpr DWORD kRegistryTextChars = 512;

// A key of the registry, closed with the object.
class Key {
 public:
  Key(HKEY parent, const wchar_t* path) {
    if (RegOpenKeyExW(parent, path, 0, KEY_READ, &m_key) != ERROR_SUCCESS) m_key = nullptr;
  }
  ~Key() {
    if (m_key) RegCloseKey(m_key);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return m_key != nullptr; }
  HKEY get() const { return m_key; }

  // A text value; nothing when it is missing, not text or too long.
  bool ReadText(const wchar_t* name, std::wstring& text) const {
    // One element more than the size passed to the query, so the terminator written below fits
    // even behind a text of the full 512 characters.
    WCHAR buffer[kRegistryTextChars + 1] = {};
    DWORD type = 0;
    DWORD size = kRegistryTextChars * sizeof(WCHAR);
    if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
      return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // Registry data may lack its terminating zero, so one is put behind the bytes received: 10
    // bytes end at index 5.
    buffer[std::min<DWORD>(size / sizeof(WCHAR), kRegistryTextChars)] = 0;
    text = buffer;
    return true;
  }

 private:
  HKEY m_key = nullptr;
};

// The TWAIN data source's class-key value for the processor of this build:
// the 64-bit path on a 64-bit system.
constexpr const wchar_t* TwainPathValue() { return sizeof(void*) == 8 ? L"TWAIN_64_PATH" : L"TWAIN_DS_PATH"; }

// The file name part of the library's own module path.
std::wstring OwnModuleFileName() {
  WCHAR path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(GetLLDModule(), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  const std::wstring full(path, length);
  const std::size_t slash = full.find_last_of(L'\\');
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

// The background-data request's lines start like this whatever went wrong.
constexpr const wchar_t* kBackgroundFailed = L"GetBackgroundData failed because ";

}  // namespace

HMODULE GetLLDModule() {
  if (HINSTANCE instance = GetModuleInstance()) return instance;
  return pal::module_from_address(reinterpret_cast<const void*>(&GetLLDModule));
}

CKPXBaseLLD::CKPXBaseLLD(const std::wstring& devicePath) : m_strDevicePath(devicePath) {
  // The initial version texts stay in place when the registry has no path or the module's name
  // cannot be found; an empty path is not looked up.
  const std::wstring twainPath = ReadDeviceRegistry(TwainPathValue(), m_strDevicePath);
  if (!twainPath.empty()) m_strTwainDSVersion = GetFileVersionString(twainPath);
  m_strHalModel = ReadDeviceRegistry(L"HAL_MODEL", m_strDevicePath);
  const std::wstring self = OwnModuleFileName();
  if (!self.empty()) m_strLLDVersion = GetFileVersionString(self);
}

CKPXBaseLLD::~CKPXBaseLLD() { CloseReservation(); }

std::wstring CKPXBaseLLD::ReadDeviceRegistry(const wchar_t* valueName, const std::wstring& devicePath) {
  Key classKey(HKEY_LOCAL_MACHINE, kImageClassKey);
  if (!classKey) return std::wstring();
  for (DWORD index = 0;; ++index) {
    WCHAR name[256] = {};
    DWORD length = 255;
    if (RegEnumKeyExW(classKey.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    Key device(classKey.get(), name);
    if (!device) break;
    std::wstring symbolicName;
    // The comparison is exact, letter case included. The first subkey that matches decides: if it
    // lacks the wanted value the result is empty, and the search does not go on.
    if (!device.ReadText(L"SymbolicName", symbolicName) || symbolicName != devicePath) continue;
    std::wstring value;
    device.ReadText(valueName, value);
    return value;
  }
  return std::wstring();
}

bool CKPXBaseLLD::GetXMLfromResources(HMODULE module, DWORD resourceId, CComBSTR& out) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"XML");
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* bytes = static_cast<const BYTE*>(LockResource(loaded));
  const DWORD size = SizeofResource(module, resource);
  if (!bytes || size < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return false;
  std::wstring text = pal::from_utf16le_bytes(bytes + 2, size - 2);
  // The document ends at its first zero unit.
  const std::size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  out = CComBSTR(std::wstring_view(text));
  return static_cast<BSTR>(out) != nullptr;
}

bool CKPXBaseLLD::GetXMLfromResources(HMODULE module, DWORD resourceId, BSTR* out) {
  if (!out) return false;
  // The text is built in a local holder, so *out is written only on success. Detach then makes the
  // caller the owner, who frees it with SysFreeString.
  CComBSTR text;
  if (!GetXMLfromResources(module, resourceId, text)) return false;
  *out = text.Detach();
  return true;
}

std::wstring CKPXBaseLLD::ReservationName(const std::wstring& prefix, const std::wstring& devicePath) {
  return prefix + DeviceInstancePart(devicePath);
}

LLDError CKPXBaseLLD::CreateReservationSemaphore(const std::wstring& prefix) {
  const std::wstring name = ReservationName(prefix, m_strDevicePath);
  // Opening comes first and asks only for the rights to wait and to release. Creation follows when
  // the name does not exist yet, with a count of one: one holder at a time.
  HANDLE semaphore = OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, name.c_str());
  if (!semaphore) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      // Named objects are shared by the processes of one user, the HAL
      // service and its clients; no descriptor opens them to others.
      semaphore = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
      // Another process may have created the name in between. Creation then asks for full access,
      // which can be refused where the narrower open is granted.
      if (!semaphore && GetLastError() == ERROR_ACCESS_DENIED)
        semaphore = OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, name.c_str());
    }
  }
  if (!semaphore) {
    LLD_ERROR(L"OpenScanner failed to create named semaphore - %s", name.c_str());
    return LLD_ERR_OUT_OF_MEMORY;
  }
  // The old handle is dropped only once the new one is there, so a failure above leaves it as it
  // was.
  CloseReservation();
  m_hReservation = semaphore;
  return LLD_OK;
}

LLDError CKPXBaseLLD::ReserveScanner(DWORD waitMs) {
  if (!m_hReservation) {
    const LLDError error = CreateReservationSemaphore(m_strSemaphorePrefix);
    if (error != LLD_OK) return error;
  }
  const DWORD result = WaitWithMessagePump(m_hReservation, waitMs);
  if (result == WAIT_OBJECT_0) return LLD_OK;
  // Read before the handle is closed, since closing may replace the thread's last error.
  const DWORD error = GetLastError();
  // The next reservation creates or opens the semaphore again.
  CloseReservation();
  if (result == WAIT_TIMEOUT) {
    LLD_ERROR(L"OpenScanner failed to reserve the semaphore because is in use");
    return LLD_ERR_IN_USE;
  }
  LLD_ERROR(L"OpenScanner failed to reserve semaphore. GetLastError()=0x%X", error);
  return LLD_ERR_OUT_OF_MEMORY;
}

void CKPXBaseLLD::ReleaseReservation() {
  // The semaphore does not know who holds it: a release by a session that does not would let
  // another one in while the real holder works. The handle stays open for the next ReserveScanner.
  if (m_hReservation) ReleaseSemaphore(m_hReservation, 1, nullptr);
}

void CKPXBaseLLD::CloseReservation() {
  // Closing does not return a count that was taken. Clearing the member makes a second call do
  // nothing and tells ReserveScanner to open the semaphore again.
  if (m_hReservation) {
    CloseHandle(m_hReservation);
    m_hReservation = nullptr;
  }
}

LLDError CKPXBaseLLD::DoControlCode(DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn, size_t stBufInSize,
                                    void* pvBufOut, size_t* pstBufOutSize) {
  switch (code) {
    case LLD_CC_GET_FIRMWARE_VERSION:
      return GetFirmwareVersion(pstrXMLOut);
    case LLD_CC_GET_BACKGROUND_DATA: {
      // The request carries no buffer flags; without a size to report there
      // is nothing it can do.
      if (!pstBufOutSize) return LLD_ERR_INVALID_PARAMETER;
      return GetBackgroundData(pvBufOut, pstBufOutSize, pstrXMLOut);
    }
    default:
      return LLD_ERR_NOT_IMPLEMENTED;
  }
}

LLDError CKPXBaseLLD::Read(BYTE*, size_t*, BSTR*, DWORD*) { return LLD_ERR_NOT_IMPLEMENTED; }

LLDError CKPXBaseLLD::GetFirmwareVersion(BSTR* pstrOut) {
  std::wstring out;
  FV_FUNC_TRACE(trace, L"GetFirmwareVersion");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->LogParams(L"pstrOut = 0x%X", LogPtr(pstrOut));
    trace->AddOutParams(L"*pstrOut = \r\n%s", &out, 11, nullptr);
  }
  if (!pstrOut) return LLD_ERR_INVALID_PARAMETER;
  *pstrOut = SysAllocString(m_strFirmwareVersion.c_str());
  out = m_strFirmwareVersion;
  return LLD_OK;
}

// `size` must not be null, which DoControlCode has checked; it carries the room in and the needed
// or written bytes out. With 5000 bytes kept, a call with size 0 gets 5000 back together with
// LLD_ERR_INVALID_PARAMETER, and a second call with that size gets the data.
LLDError CKPXBaseLLD::GetBackgroundData(void* buffer, size_t* size, BSTR* pstrOut) {
  FV_FUNC_TRACE(trace, L"GetBackgroundData");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->LogParams(L"pOut = 0x%X, *pstOutBuffSize = %d", LogPtr(buffer), static_cast<int>(*size));
  if (m_pbyBackground.empty() || !m_bstrBackgroundMeta) {
    LLD_ERROR(kBackgroundFailed);
    return LLD_ERR_WRONG_SEQUENCE;
  }
  const size_t needed = m_pbyBackground.size();
  if (*size < needed) {
    // The size query: the caller learns the size and asks again.
    *size = needed;
    LLD_ERROR(kBackgroundFailed);
    return LLD_ERR_INVALID_PARAMETER;
  }
  // Checked only after the size query, so that a query may pass null for both.
  if (!buffer || !pstrOut) return LLD_ERR_INVALID_PARAMETER;
  std::memcpy(buffer, m_pbyBackground.data(), needed);
  *size = needed;
  *pstrOut = m_bstrBackgroundMeta.Copy();
  return LLD_OK;
}
