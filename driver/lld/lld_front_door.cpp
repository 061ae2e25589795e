/*
 * Routes the calls of the two exports either to an open session or to one of the requests that
 * need none, and reports the outcome as a BOOL and a Result XML. Bits in the control code pick the
 * path: with the device bit, LockScannerClass first matches the handle against the list and marks
 * the entry busy; without it, a switch picks the request. A session joins the list after its open
 * succeeded and leaves it when closed. At the end of a request the Result XML is built while the
 * session is still held, and then the busy mark goes.
 */
#include "driver/lld/lld_front_door.h"

#include <cstring>
#include <cwchar>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "driver/lld/device_names.h"
#include "driver/lld/lld_codes.h"
#include "driver/lld/scanner_lld.h"
#include "driver/log_sites.h"
#include "driver/settings/lld_result.h"
#include "driver/transport/scanner_enum.h"
#include "foundation/diag/diag_sink.h"
#include "foundation/log/func_trace.h"
#include "foundation/utils/utils.h"
#include "pal/com/bstr.h"
#include "pal/modules/loader.h"

namespace {

// Lines of the exports' log context.
#define API_ERROR(...)                                                                   \
  do {                                                                                   \
    CLogMethods& api_ = ApiLog();                                                        \
    if ((api_._getFeatureFlag() & LogEntryError) && api_.GetLogObject()) api_._LogFmtError(__VA_ARGS__); \
  } while (0)

// The maker's web host in the schema namespaces.
constexpr const wchar_t* kSchemaBase = L"http://www.corvantis.com/xmlschemas/1.0/";

struct SchemaResource {
  const wchar_t* name;
  DWORD resourceId;
};
// The namespaces and the XML resources of their schemas (which the library
// does not carry).
constexpr SchemaResource kSchemas[] = {
    {L"Scanner", 126},
    {L"KPXTypes", 121},
    {L"Transform", 123},
    {L"Document", 125},
};

// Handles are session addresses: pointer-sized.
constexpr size_t kHandleSize = sizeof(void*);

// The entry owns its session, and the session's address is the handle the client holds. The busy
// flag is read and written under the list's lock.
struct DeviceEntry {
  std::unique_ptr<CScannerLLD> session;
  bool busy = false;
  // The supported-settings resource the session serves, fixed by its open.
  DWORD settingsResource = IDR_XML_SUPPORTED_SETTINGS;
};

// The open sessions, in order of opening. When the library goes, sessions
// still open are closed. The process-wide state that closing touches is made
// before the list, so it is still there when the list goes.
class DeviceList {
 public:
  // Statics are destroyed in the reverse order of their completed construction. ApiLog's static,
  // for one, is finished inside this constructor and so outlives the list, whose destructor still
  // closes sessions that may log.
  DeviceList() {
    GetModuleLogHolder();
    CLogInterface::GetFeatureNames();
    GetProcessScannerData();
    ApiLog();
    StopDiagSink();
  }
  ~DeviceList() {
    bool closed = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      for (DeviceEntry& entry : entries) entry.session->CloseScanner();
      // Taken before the entries go, so that the sink can be stopped after the lock is dropped and
      // just when there was something to close.
      closed = !entries.empty();
      entries.clear();
    }
    if (closed) StopDiagSink();
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  std::mutex lock;
  std::list<DeviceEntry> entries;
  // The supported-settings resource of the most recent open, served to
  // requests that name no open session.
  DWORD processSettingsResource = IDR_XML_SUPPORTED_SETTINGS;
};

DeviceList& Devices() {
  // Built on first use, which LldProcessAttach forces at load. The language makes this
  // initialization happen once even when several threads arrive together.
  static DeviceList list;
  return list;
}

// A null BSTR becomes an empty string; otherwise the copy ends at the first null character.
std::wstring Text(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

BSTR NewBstr(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// The busy mark of one request on its session, cleared when the request is
// done (also when it ends by an exception).
class BusySession {
 public:
  BusySession() = default;
  ~BusySession() { Release(); }
  BusySession(const BusySession&) = delete;
  BusySession& operator=(const BusySession&) = delete;

  // Takes over a session that is already marked busy in the list, or null; it sets no mark itself.
  void Hold(CScannerLLD* session) { m_session = session; }
  CScannerLLD* get() const { return m_session; }
  // Lets LockScannerClass fill the pointer and CloseScannerSession null it in place. After a close
  // there is then nothing left to unmark.
  CScannerLLD*& ref() { return m_session; }
  void Release() {
    // The member is nulled as it is handed over, so the destructor does nothing after an explicit
    // Release.
    if (m_session) UnlockScannerClass(std::exchange(m_session, nullptr));
  }

 private:
  CScannerLLD* m_session = nullptr;
};

// The supported-settings resource for a request that could not reach its
// session: the one that session serves when the handle names one, else the
// process's.
DWORD FallbackSettingsResource(void* handle) {
  DeviceList& devices = Devices();
  std::lock_guard<std::mutex> hold(devices.lock);
  // The handle is compared as an address and not dereferenced, so a stale one just falls through
  // to the process's resource. A busy session is found here too, which is how a request refused
  // with LLD_ERR_IN_USE still gets that session's own settings.
  if (handle)
    for (const DeviceEntry& entry : devices.entries)
      if (entry.session.get() == handle) return entry.settingsResource;
  return devices.processSettingsResource;
}

// The argument checks of the requirement bits.
bool ArgumentsPresent(DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn, size_t stBufInSize,
                      void* pvBufOut, size_t* pstBufOutSize) {
  // The bits are tested independently: a code that carries several needs each of the matching
  // arguments.
  if ((code & LLD_CC_NEEDS_XML_IN) && !strXMLIn) return false;
  if ((code & LLD_CC_NEEDS_XML_OUT) && !pstrXMLOut) return false;
  if ((code & LLD_CC_NEEDS_BUF_IN) && (!pvBufIn || stBufInSize == 0)) return false;
  // The size is both input and output. On the way in it is the capacity, and a capacity of zero
  // counts as a missing buffer.
  if ((code & LLD_CC_NEEDS_BUF_OUT) && (!pvBufOut || !pstBufOutSize || *pstBufOutSize == 0)) return false;
  return true;
}

LLDError OpenRequest(BSTR strXMLIn, void* pvBufOut, size_t* pstBufOutSize, CScannerLLD** opened) {
  // The list's constructor calls StopDiagSink. It has to run before the sink is started, or the
  // first use of the list further down would stop the sink again.
  Devices();
  StartDiagSink(L"Corvantis", L"FV7310");
  // The next line of the exports' context registers its features again.
  ApiLog().SetLogObject2(GetModuleLogHolder());
  // No handle until the open succeeds; only the bytes the buffer has are
  // cleared.
  const size_t capacity = *pstBufOutSize;
  // With 8-byte handles, a 4-byte buffer has its 4 bytes cleared and is then refused, while a
  // 16-byte buffer has its first 8 bytes cleared and the open goes on.
  std::memset(pvBufOut, 0, capacity < kHandleSize ? capacity : kHandleSize);
  *pstBufOutSize = 0;
  if (capacity < kHandleSize) return LLD_ERR_INVALID_PARAMETER;
  return OpenScannerSession(Text(strXMLIn), pvBufOut, pstBufOutSize, opened);
}

}  // namespace

CLogMethods& ApiLog() {
  static CLogMethods log(L"FV7310 LLD API");
  return log;
}

void LldProcessAttach() {
  // The module is found from the address of a function inside it, so it is this library and not
  // the program that loaded it.
  SetModuleInstance(pal::module_from_address(reinterpret_cast<const void*>(&LldProcessAttach)));
  AddCommonFolderToPath(Corvantis2010);
  Devices();
}

std::size_t OpenSessionCount() {
  DeviceList& devices = Devices();
  std::lock_guard<std::mutex> hold(devices.lock);
  // A snapshot: another thread may open or close a session as soon as the lock is dropped.
  return devices.entries.size();
}

std::vector<std::wstring> SchemaNamespaces() {
  std::vector<std::wstring> uris;
  // The same concatenation as in GetSchemaForNamespace, so each name listed here is recognized
  // there.
  for (const SchemaResource& schema : kSchemas) uris.push_back(std::wstring(kSchemaBase) + schema.name);
  return uris;
}

LLDError LockScannerClass(void* pvDevHandle, CScannerLLD** session) {
  LLDError result = LLD_OK;
  *session = nullptr;
  CFuncTraceHolder trace;
  // TraceParams below gets the address of the result, which is why the exits assign it instead of
  // returning a bare code.
  BeginFuncTrace(trace, L"LockScannerClass", ApiLog());
  if (trace && (ApiLog()._getDataFlag() & LogEntryInfo) && ApiLog().GetLogObject())
    trace->TraceParams(&result, L"pvDevHandle = 0x%X, pLLD = 0x%X", LogPtr(pvDevHandle), LogPtr(*session));
  if (!pvDevHandle) {
    API_ERROR(L"LockScannerClass failed because pvDevHandle or  g_lst_Devices is empty= NULL");
    return result = LLD_ERR_INVALID_HANDLE;
  }
  DeviceList& devices = Devices();
  std::lock_guard<std::mutex> hold(devices.lock);
  for (DeviceEntry& entry : devices.entries) {
    if (entry.session.get() != pvDevHandle) continue;
    // A busy session is refused at once rather than waited for, so a client that calls from two
    // threads must be ready for LLD_ERR_IN_USE.
    if (entry.busy) {
      API_ERROR(L"LockScannerClass failed because device is used by other program");
      return result = LLD_ERR_IN_USE;
    }
    // Set under the same hold of the lock as the test above, so two threads cannot both get the
    // session. The caller must clear it with UnlockScannerClass, which BusySession does.
    entry.busy = true;
    *session = entry.session.get();
    return result;
  }
  // The handle matches no entry, for example because its session was closed already.
  return result = LLD_ERR_INVALID_HANDLE;
}

LLDError UnlockScannerClass(CScannerLLD* session) {
  LLDError result = LLD_OK;
  CFuncTraceHolder trace;
  BeginFuncTrace(trace, L"UnlockScannerClass", ApiLog());
  if (trace && (ApiLog()._getDataFlag() & LogEntryInfo) && ApiLog().GetLogObject())
    trace->TraceParams(&result, L"pLLD = 0x%X", LogPtr(session));
  // The mutex is not recursive: this function must not be called by code that holds the list's
  // lock.
  DeviceList& devices = Devices();
  std::lock_guard<std::mutex> hold(devices.lock);
  for (DeviceEntry& entry : devices.entries) {
    if (entry.session.get() == session) {
      entry.busy = false;
      return result;
    }
  }
  API_ERROR(L"UnlockScannerClass failed because pLLD is not in the g_lst_Devices");
  return result = LLD_ERR_INVALID_HANDLE;
}

LLDError OpenScannerSession(const std::wstring& devicePath, void* pvBufOut, size_t* pstBufOutSize,
                            CScannerLLD** opened) {
  *opened = nullptr;
  if (!IsDevicePresent(devicePath)) return LLD_ERR_CANNOT_CONNECT;
  std::unique_ptr<CScannerLLD> session(new (std::nothrow) CScannerLLD(devicePath));
  if (!session) return LLD_ERR_OUT_OF_MEMORY;
  // Runs outside the lock, so an open that takes long does not hold up other requests. The session
  // is not in the list yet, so no handle can name it, and on failure the unique_ptr destroys it.
  const LLDError result = session->OpenScanner();
  if (result != LLD_OK) return result;

  // Kept because the unique_ptr is moved into the entry below.
  CScannerLLD* handle = session.get();
  {
    DeviceList& devices = Devices();
    std::lock_guard<std::mutex> hold(devices.lock);
    // Busy until the open request is done with it, so that no other thread
    // closes it under the request's feet.
    DeviceEntry entry;
    entry.settingsResource = handle->GetSettingsResourceId();
    entry.busy = true;
    entry.session = std::move(session);
    devices.entries.push_back(std::move(entry));
    devices.processSettingsResource = handle->GetSettingsResourceId();
  }
  // Copied as bytes, since the client's buffer need not be aligned for a pointer. It must hold
  // kHandleSize bytes, which OpenRequest has checked.
  std::memcpy(pvBufOut, &handle, kHandleSize);
  *pstBufOutSize = kHandleSize;
  *opened = handle;
  return LLD_OK;
}

// Takes the pointer by reference because the object is destroyed here: on success the caller's
// copy becomes null, and on LLD_ERR_INVALID_HANDLE it is left as it was.
LLDError CloseScannerSession(CScannerLLD*& session) {
  DeviceList& devices = Devices();
  bool empty = false;
  {
    std::lock_guard<std::mutex> hold(devices.lock);
    auto found = devices.entries.begin();
    while (found != devices.entries.end() && found->session.get() != session) ++found;
    if (found == devices.entries.end()) return LLD_ERR_INVALID_HANDLE;
    // Called with the list's lock held, so closing must not come back into a function here that
    // takes it. The entry is erased whatever the call answers.
    found->session->CloseScanner();
    devices.entries.erase(found);
    session = nullptr;
    // Read under the lock; the sink itself is stopped after the lock is dropped.
    empty = devices.entries.empty();
  }
  if (empty) StopDiagSink();
  return LLD_OK;
}

LLDError WriteDeviceList(BSTR* out) {
  std::vector<std::wstring> paths;
  EnumerateScanners(paths);
  std::wstring text = L"<DeviceList ScannerModel=\"" + std::wstring(kModelName) + L"\">\r\n";
  // The ID is the position in this enumeration, starting at 0. An open request takes the path
  // text, not this ID.
  for (std::size_t i = 0; i < paths.size(); ++i)
    text += L"\t<DeviceID ID=\"" + std::to_wstring(i) + L"\"><![CDATA[" + paths[i] + L"]]></DeviceID>\r\n";
  text += L"</DeviceList>";
  *out = NewBstr(text);
  return LLD_OK;
}

LLDError WriteNamespaceList(BSTR* out) {
  const std::wstring nine(9, L' ');
  // The first indent is written here and the others inside the loop, so each Namespace element has
  // nine spaces before it and the closing tag seven.
  std::wstring text = L"<NamespaceList>" + nine;
  const std::vector<std::wstring> uris = SchemaNamespaces();
  for (std::size_t i = 0; i < uris.size(); ++i) {
    if (i > 0) text += nine;
    text += L"<Namespace>" + uris[i] + L"</Namespace>";
  }
  text += std::wstring(7, L' ') + L"</NamespaceList>";
  *out = NewBstr(text);
  return LLD_OK;
}

LLDError GetSchemaForNamespace(const std::wstring& namespaceUri, BSTR* out) {
  for (const SchemaResource& schema : kSchemas) {
    // The comparison is exact, including case. An unknown name answers LLD_ERR_INVALID_PARAMETER,
    // a known one whose resource cannot be read LLD_ERR_UNEXPECTED.
    if (namespaceUri != std::wstring(kSchemaBase) + schema.name) continue;
    return CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), schema.resourceId, out) ? LLD_OK : LLD_ERR_UNEXPECTED;
  }
  return LLD_ERR_INVALID_PARAMETER;
}

BOOL DoControl(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn,
               size_t stBufInSize, void* pvBufOut, size_t* pstBufOutSize, BSTR* pstrResultOut) {
  // Without a place for the Result XML nothing is run at all, not even a close.
  if (!pstrResultOut) return FALSE;
  const DWORD code = dwControlCode;
  LLDError result = LLD_OK;
  // Separates a request that never ran from one that ran and failed; the settings fallback below
  // serves just the former.
  bool refused = false;  // by the handle lookup or the argument checks
  BusySession session;

  if (code & LLD_CC_NEEDS_DEVICE) {
    result = LockScannerClass(pvDevHandle, &session.ref());
    refused = result != LLD_OK;
  }
  // The handle is judged first, so a bad handle together with a missing argument is reported as
  // the handle's error. If the arguments fail here, the session is already marked and is released
  // at the end.
  if (!refused && !ArgumentsPresent(code, strXMLIn, pstrXMLOut, pvBufIn, stBufInSize, pvBufOut, pstBufOutSize)) {
    result = LLD_ERR_INVALID_PARAMETER;
    refused = true;
  }

  if (!refused) {
    if (code & LLD_CC_NEEDS_DEVICE) {
      // Close goes through the list, because the entry that owns the session has to be removed
      // with it.
      if (code == LLD_CC_CLOSE_SCANNER)
        result = CloseScannerSession(session.ref());
      else
        result = session.get()->DoControlCode(code, strXMLIn, pstrXMLOut, pvBufIn, stBufInSize, pvBufOut,
                                              pstBufOutSize);
    } else {
      switch (code) {
        case LLD_CC_GET_DEVICE_LIST:
          result = WriteDeviceList(pstrXMLOut);
          break;
        case LLD_CC_GET_NAMESPACE_LIST:
          result = WriteNamespaceList(pstrXMLOut);
          break;
        case LLD_CC_OPEN_SCANNER: {
          CScannerLLD* opened = nullptr;
          result = OpenRequest(strXMLIn, pvBufOut, pstBufOutSize, &opened);
          // After a successful open the entry is already busy, and holding it here gets the mark
          // cleared at the end. After a failed open this holds null.
          session.Hold(opened);
          break;
        }
        case LLD_CC_GET_SCHEMA:
          result = GetSchemaForNamespace(Text(strXMLIn), pstrXMLOut);
          break;
        default:
          result = LLD_ERR_NOT_IMPLEMENTED;
          break;
      }
    }
  }

  // A caller that could not reach its session still gets the supported
  // settings, from the resources.
  if (refused && code == LLD_CC_GET_SCANNER_SUPPORTED_STRING && pstrXMLOut) {
    // Success turns the refusal into LLD_OK, so the call returns TRUE; otherwise the refusal's own
    // code stays in the result.
    if (CKPXBaseLLD::GetXMLfromResources(GetLLDModule(), FallbackSettingsResource(pvDevHandle), pstrXMLOut))
      result = LLD_OK;
    else
      API_ERROR(L"default GetSupportedSettings GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
  }

  *pstrResultOut = NewBstr(BuildResultErrorXml(session.get(), result, &ApiLog()));
  // Comes after the Result XML, which is built from the session. Once the mark is cleared another
  // thread may close and destroy it.
  session.Release();
  return result == LLD_OK ? TRUE : FALSE;
}

BOOL ControlRequest(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn,
                    size_t stBufInSize, void* pvBufOut, size_t* pstBufOutSize, BSTR* pstrResultOut) {
  // Tested before the handle and the arguments, so the answer is the same for any handle.
  if (dwControlCode == LLD_CC_RESET_HARDWARE) {
    if (pstrResultOut) *pstrResultOut = NewBstr(BuildResultErrorXml(nullptr, LLD_ERR_NOT_IMPLEMENTED, &ApiLog()));
    return FALSE;
  }
  return DoControl(pvDevHandle, dwControlCode, strXMLIn, pstrXMLOut, pvBufIn, stBufInSize, pvBufOut, pstBufOutSize,
                   pstrResultOut);
}

BOOL DoRead(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary) {
  LLDError result = LLD_OK;
  std::wstring meta;
  CFuncTraceHolder trace;
  BeginFuncTrace(trace, L"Read", ApiLog());
  if (trace && (ApiLog()._getDataFlag() & LogEntryInfo) && ApiLog().GetLogObject()) {
    trace->TraceParams(&result,
                       L"pvDevHandle = 0x%X, pbyBufferOut = 0x%X, pstActualSizeOut = 0x%X, pstrMetaOut = 0x%X, "
                       L"pdwBoundary = 0x%X",
                       LogPtr(pvDevHandle), LogPtr(pbyBufferOut), LogPtr(pstActualSizeOut), LogPtr(pstrMetaOut),
                       LogPtr(pdwBoundary));
    trace->AddOutParams(L"*pstActualSizeOut = %d", pstActualSizeOut, 12, L"*pstrMetaOut = \r\n%s", &meta, 11,
                        L"*pdwBoundary = %d", pdwBoundary, 4, nullptr);
  }

  // The failed checks set a result instead of returning, so that the error can still be written as
  // Result XML below.
  bool checked = false;
  if (!pvDevHandle) {
    API_ERROR(L"Read failed because pvDevHandle = NULL");
    result = LLD_ERR_INVALID_HANDLE;
  } else if (!pbyBufferOut) {
    API_ERROR(L"Read failed because pbyBufferOut = NULL");
    result = LLD_ERR_INVALID_PARAMETER;
  } else if (!pstActualSizeOut) {
    API_ERROR(L"Read failed because pstActualSizeOut = NULL");
    result = LLD_ERR_INVALID_PARAMETER;
  } else if (*pstActualSizeOut == 0) {
    API_ERROR(L"Read failed because bufSize = 0");
    result = LLD_ERR_INVALID_PARAMETER;
  } else if (!pstrMetaOut) {
    API_ERROR(L"Read failed because pstrMetaOut = NULL");
    return FALSE;
  } else if (!pdwBoundary) {
    API_ERROR(L"Read failed because pdwBoundary = NULL");
    result = LLD_ERR_INVALID_PARAMETER;
  } else {
    checked = true;
  }
  // There is nowhere to put the Result XML.
  if (!pstrMetaOut) return FALSE;
  *pstrMetaOut = nullptr;

  BusySession session;
  if (checked) {
    result = LockScannerClass(pvDevHandle, &session.ref());
    // When the lock was refused, the pointer is null and the result already holds the reason.
    if (session.get())
      result = session.get()->Read(pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
    else
      API_ERROR(L"Read failed because pLLD = NULL");
  }
  if (result != LLD_OK) {
    // The Result XML replaces any metadata the session made for the block.
    if (*pstrMetaOut) SysFreeString(*pstrMetaOut);
    // On this path the text goes both to the client and to the trace, which was given the address
    // of this string.
    meta = BuildResultErrorXml(session.get(), result, &ApiLog());
    *pstrMetaOut = NewBstr(meta);
    API_ERROR(L"Read failed with err = %d, error string = %s", result, meta.c_str());
  } else if (*pstrMetaOut) {
    meta = *pstrMetaOut;
  }
  session.Release();
  return result == LLD_OK ? TRUE : FALSE;
}
