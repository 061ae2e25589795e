/*
 * Serves a scanning host by passing its requests to a HAL service in another process, held in
 * m_service. A code 14 request through raw_Control opens that service, and reading also needs a
 * lock granted through raw_LockScanner. Produce then clears the metadata header, has the service
 * fill shared buffers that are passed by name, hands the metadata to the payload and asks the job
 * whether it was cancelled. Configure, CreateMMFile and ReleaseMMFile send control requests of
 * their own, which SendHALControl puts through raw_Control like those of the host.
 */
#include "hal/inproc/scanner_inproc.h"

#include <cstring>
#include <memory>

#include "foundation/log/func_trace.h"
#include "foundation/utils/utils.h"
#include "foundation/xml/xml_store.h"
#include "hal/inproc/meta_record.h"
#include "hal/inproc/xml_text.h"
#include "hal/service/public/meta_buffer.h"
#include "pal/modules/loader.h"
#include "pal/paths/module_path.h"
#include "pal/threads/process.h"

namespace {

// A BSTR as a wide text for a log line: its characters, or "NULL".
std::wstring Text(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(L"NULL"); }

std::wstring ClsidText(const CLSID& clsid) { return pal::com::guid_to_string(clsid); }

// The 32-bit form of a result for the trace's exit line.
const DWORD* ResultCell(const HRESULT& hr) { return reinterpret_cast<const DWORD*>(&hr); }

// An address inside this module, for finding the module's own file.
void ModuleAnchor() {}

}  // namespace

// The arguments are evaluated only when the level is on and a log object exists, so they must have
// no side effects that the code relies on. The do-while form lets a call stand as the single
// statement of an if.
#define INPROC_LOG(level, method, ...) \
  do {                                 \
    if ((_getFeatureFlag() & (level)) && GetLogObject()) method(__VA_ARGS__); \
  } while (0)
#define INPROC_ERROR(...) INPROC_LOG(LogEntryError, _LogFmtError, __VA_ARGS__)
#define INPROC_WARN(...) INPROC_LOG(LogEntryWarning, _LogFmtWarn, __VA_ARGS__)
#define INPROC_INFO(...) INPROC_LOG(LogEntryInfo, _LogFmtInfo, __VA_ARGS__)
#define INPROC_DATA_INFO(...)                                                        \
  do {                                                                               \
    if ((_getDataFlag() & LogEntryInfo) && GetLogObject()) _LogDataFmtInfo(__VA_ARGS__); \
  } while (0)
// Gives the trace the address of the result, so its exit line can show what the method finally
// returned. The result must therefore be declared before the trace, to outlive it, and a return
// stores its value there first.
#define INPROC_TRACE_PARAMS(trace, result, ...)                      \
  do {                                                               \
    if ((trace) && (_getDataFlag() & LogEntryInfo) && GetLogObject()) \
      (trace)->TraceParamsHex(ResultCell(result), __VA_ARGS__);      \
    else if (trace)                                                  \
      (trace)->TraceParamsHex(ResultCell(result), nullptr);          \
  } while (0)

CKPXHALScannerInProc::CKPXHALScannerInProc() { FV_FUNC_TRACE(trace, L"ctor<ScannerIP>"); }

CKPXHALScannerInProc::~CKPXHALScannerInProc() {
  {
    FV_FUNC_TRACE(trace, L"ctor<ScannerIP>");
    INPROC_INFO(L"~ctor(ScannerIP)");
  }
  m_service.Release();
  m_metaBuffer.Release();
  m_job.Release();
}

// Numbers the service classes from 0 in the order of m_serviceClassTexts, the same list that
// IsServiceClass checks, so a host can send one of these ids back in a code 14 request.
std::wstring CKPXHALScannerInProc::HalIdListXml() const {
  const std::wstring blanks(31, L' ');
  std::wstring xml = L"<HALIDList ScannerModel=\"" + m_modelName + L"\">";
  for (std::size_t n = 0; n < m_serviceClassTexts.size(); ++n)
    xml += blanks + L"<HALGUID ID=\"" + std::to_wstring(n) + L"\">" + m_serviceClassTexts[n] + L"</HALGUID>";
  xml += blanks + L"</HALIDList>";
  return xml;
}

bool CKPXHALScannerInProc::IsServiceClass(const CLSID& clsid) const {
  for (const std::wstring& text : m_serviceClassTexts) {
    GUID known{};
    // Compared as parsed ids, so the letter case of the hex digits does not matter; a listed text
    // that does not parse matches nothing.
    if (pal::com::parse_guid(text, known) && known == clsid) return true;
  }
  return false;
}

// Splits and routes the control word, then answers it here or passes it on. For example,
// 0x0000050E has code 14, value 5 and flags 0 and opens the scanner; 0x00000023 is code 35 and
// yields E_NOTIMPL; 0x80000023 is meant for the service, because bit 31 is tested before the code.
HRESULT CKPXHALScannerInProc::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                          VARIANT* pvBufOut) {
  HRESULT result = E_NOTIMPL;
  FV_FUNC_TRACE(trace, L"raw_Control");
  INPROC_TRACE_PARAMS(trace, result, L"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = %p, pvBufIn = %p, pvBufOut = %p",
                      static_cast<DWORD>(lCC), Text(strXMLIn).c_str(), static_cast<void*>(strXMLOut),
                      static_cast<void*>(pvBufIn), static_cast<void*>(pvBufOut));
  // All three pointers are demanded for each code, even code 0, which uses only strXMLOut;
  // SendHALControl therefore passes empty variants.
  if (!strXMLOut || !pvBufIn || !pvBufOut) {
    INPROC_ERROR(L"NULL argument error");
    return result = E_FAIL;
  }
  const fvinproc::ControlWord word = fvinproc::SplitControlWord(lCC);
  const fvinproc::ControlRoute route = fvinproc::RouteControlWord(lCC);
  if (!(word.flags & 0x80u))
    INPROC_DATA_INFO(L"STANDARD CONTROL CODE: CC = 0x%02X, Flags = 0x%02X, Value = 0x%04X", word.code, word.flags,
                     word.value);
  switch (route) {
    case fvinproc::ControlRoute::HalIdList: {
      const std::wstring list = HalIdListXml();
      *strXMLOut = SysAllocStringLen(list.data(), static_cast<UINT>(list.size()));
      return result = *strXMLOut ? S_OK : E_OUTOFMEMORY;
    }
    case fvinproc::ControlRoute::OpenScanner:
      return result = OpenScanner(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    case fvinproc::ControlRoute::ForwardStandard:
      if (m_service) result = Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
      return result;
    case fvinproc::ControlRoute::ForwardService:
      if (!m_service) {
        INPROC_ERROR(L"No HAL Service opened");
        return result = E_FAIL;
      }
      return result = Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    case fvinproc::ControlRoute::NotImplemented: return result = E_NOTIMPL;
  }
  return result;
}

// Expects m_service to be set: raw_Control tests it first, and OpenScanner arrives here only once
// a service is open. A failure is logged and handed back unchanged.
HRESULT CKPXHALScannerInProc::Forward(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  const HRESULT hr = m_service->Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  if (FAILED(hr))
    INPROC_ERROR(L"CKPXHALScannerInProc::raw_Control HAL Service threw exception 0x%08X on Control",
                 static_cast<DWORD>(hr));
  return hr;
}

// Reads a class id from the request's XML, checks it, creates and registers the service if none is
// open, and forwards the same request to it. Repeating the request for the open service only
// forwards.
HRESULT CKPXHALScannerInProc::OpenScanner(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                          VARIANT* pvBufOut) {
  std::unique_ptr<MSXML6StoreSTL> store(new (std::nothrow) MSXML6StoreSTL());
  if (!store) {
    INPROC_ERROR(L"Couldn't create an IXMLObj");
    return E_FAIL;
  }
  // Declared after the store, so it is destroyed first: Uninitialize runs on each way out while
  // the store still exists.
  struct Uninitialise {
    MSXML6StoreSTL& store;
    ~Uninitialise() { store.Uninitialize(); }
  } uninitialise{*store};
  store->Initialize();
  store->ParseXML(strXMLIn ? strXMLIn : L"");
  if (!store->SeekRootNode()) {
    INPROC_ERROR(L"Couldn't seek to XML root");
    return E_FAIL;
  }
  std::wstring text;
  CLSID clsid{};
  // The element's text may be laid out on lines of its own, as XML readers
  // of this document allow: white space around the class id is not part of it.
  const bool haveText = store->GetString(text);
  if (haveText) {
    // For a line break, two blanks, a 38-character id and a line break, first is 3 and last is 40,
    // so substr takes 40 - 3 + 1 = 38 characters. All white space gives npos, on which substr
    // would throw.
    const std::size_t first = text.find_first_not_of(L" \t\r\n");
    const std::size_t last = text.find_last_not_of(L" \t\r\n");
    text = first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1);
  }
  if (!haveText || FAILED(CLSIDFromString(text.c_str(), &clsid))) {
    INPROC_ERROR(L"Couldn't parse a CLSID from XML");
    return E_FAIL;
  }
  // Only the device's own HAL service classes are ever activated: the text
  // comes from the host and would otherwise start any registered server.
  if (!IsServiceClass(clsid)) {
    INPROC_ERROR(L"\"%s\" is not a HAL service class", ClsidText(clsid).c_str());
    return E_INVALIDARG;
  }
  // A service stays open for the object's life; a request for another
  // device's service is refused rather than answered by the open one.
  if (m_service && clsid != m_openClsid) {
    INPROC_ERROR(L"Couldn't open \"%s\": HAL Service \"%s\" is open", ClsidText(clsid).c_str(),
                 ClsidText(m_openClsid).c_str());
    return fvinproc::kOtherServiceOpen;
  }
  // Holds the last accepted request even if activation fails below; m_openClsid is set only once a
  // service was created.
  m_serviceClsid = clsid;
  HRESULT result = S_OK;
  if (!m_service) {
    CComPtr<IKPXHAL> created;
    result = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, pal::com::uuid_of<IKPXHAL>(),
                              reinterpret_cast<void**>(&created));
    if (SUCCEEDED(result)) {
      // RegisterProcess calls through m_service, so the pointer has to be stored before it. If it
      // is released again, the old m_openClsid has no effect, because it is compared only while
      // m_service is set.
      m_service = created;
      m_openClsid = clsid;
      result = RegisterProcess();
      // A service that did not take this process's id is not kept: the next
      // code 14 creates and registers it again.
      if (result != S_OK) m_service.Release();
    }
  }
  if (result == S_OK) {
    INPROC_INFO(L"HAL Service Opened - \"%s\"", ClsidText(clsid).c_str());
    return Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
  INPROC_ERROR(L"Couldn't CoCreate a \"%s\"", ClsidText(clsid).c_str());
  return result;
}

// Sends this process's id straight to the new service, before any request of the host reaches it.
// Any text the service returns is freed with the CComBSTR.
HRESULT CKPXHALScannerInProc::RegisterProcess() {
  CComBSTR out;
  CComVariant pid(static_cast<unsigned int>(GetCurrentProcessId()));
  CComVariant none;
  const HRESULT hr = m_service->Control(KPXHAL_CC_SET_PROCESS_ID, nullptr, &out, &pid, &none);
  if (FAILED(hr))
    INPROC_ERROR(L"CKPXHALScannerInProc::raw_Control HAL Service threw exception 0x%08X on Control",
                 static_cast<DWORD>(hr));
  return hr;
}

// Asks the service for the scanner and records a grant in m_locked, which raw_Read and
// raw_UnlockScanner test. Without a service it answers E_NOTIMPL and leaves *lpStatus and m_locked
// as they were.
HRESULT CKPXHALScannerInProc::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  INPROC_INFO(L"LockScanner Entered");
  INPROC_DATA_INFO(L"LockScanner Params: PID = 0x%08X, DWORD dwTimeout = %d", static_cast<DWORD>(lPID),
                   static_cast<int>(dwTimeout));
  if (lPID == 0 || !lpStatus) return E_INVALIDARG;
  HRESULT result = E_NOTIMPL;
  if (m_service) {
    // Held through the service call, so an unlock that is about to call the service waits until a
    // lock request in progress has returned.
    std::lock_guard<std::mutex> hold(m_objectLock);
    *lpStatus = 0;
    result = m_service->LockScanner(lPID, lpStatus, dwTimeout);
    // Only a lock the service granted counts: a refused one (170, busy, or
    // a failure) leaves the object unlocked, so Read is refused here.
    if (result == S_OK) m_locked = true;
    if (FAILED(result))
      INPROC_ERROR(L"CKPXHALScannerInProc::raw_LockScanner HAL Service threw exception 0x%08X on LockScanner",
                   static_cast<DWORD>(result));
  }
  INPROC_INFO(L"LockScanner Exit. [0x%08X]", static_cast<DWORD>(*lpStatus));
  return result;
}

HRESULT CKPXHALScannerInProc::raw_UnlockScanner(LONG* lpStatus) {
  INPROC_INFO(L"UnlockScanner Entered");
  if (!lpStatus) return E_INVALIDARG;
  HRESULT result;
  if (!m_locked) {
    result = E_FAIL;
  } else if (!m_service) {
    result = E_NOTIMPL;
  } else {
    std::lock_guard<std::mutex> hold(m_objectLock);
    // Cleared before the call and not restored when it fails, so raw_Read refuses until the
    // service grants a new lock.
    m_locked = false;
    *lpStatus = 0;
    result = m_service->UnlockScanner(lpStatus);
    if (FAILED(result))
      INPROC_ERROR(L"CKPXHALScannerInProc::raw_UnlockScanner HAL Service threw exception 0x%08X on UnlockScanner",
                   static_cast<DWORD>(result));
  }
  INPROC_INFO(L"UnlockScanner Exit. [0x%08X]", static_cast<DWORD>(*lpStatus));
  return result;
}

HRESULT CKPXHALScannerInProc::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  HRESULT result = E_UNEXPECTED;
  FV_FUNC_TRACE(trace, L"raw_Read");
  INPROC_TRACE_PARAMS(trace, result, L"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                      Text(strMMRasterName).c_str(), Text(strMMMetaData).c_str(),
                      static_cast<DWORD>(lSessionBoundary));
  // The order of the checks decides the answer: a read with boundary 7 and no lock reports
  // KPXHAL_E_NOT_LOCKED, and with the lock held KPXHAL_E_BAD_SESSION_LEVEL. Boundaries 1 to 6 are
  // passed on.
  if (!m_locked) return result = KPXHAL_E_NOT_LOCKED;
  if (lSessionBoundary < 1 || lSessionBoundary > 6) return result = KPXHAL_E_BAD_SESSION_LEVEL;
  if (!m_service) return result = E_UNEXPECTED;
  result = m_service->Read(strMMRasterName, strMMMetaData, lSessionBoundary);
  if (FAILED(result))
    INPROC_ERROR(L"CKPXHALScannerInProc::raw_Read HAL Service threw exception 0x%08X on Read",
                 static_cast<DWORD>(result));
  return result;
}

// Sends a control request of the object's own with empty variants and reports only its result. An
// output text has no taker here, so it is logged and freed.
HRESULT CKPXHALScannerInProc::SendHALControl(DWORD code, const wchar_t* xmlIn) {
  HRESULT result = E_FAIL;
  FV_FUNC_TRACE(trace, L"SendHALControl");
  BSTR out = nullptr;
  INPROC_TRACE_PARAMS(trace, result,
                      L"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[%p], pvBufIn=[%p], pvBufOut=[%p]", code,
                      xmlIn ? xmlIn : L"NULL", static_cast<void*>(&out), nullptr, nullptr);
  if (trace) trace->AddOutParams(L"*pstrXMLOut=[%p]", &out, 10, nullptr);
  CComBSTR in(xmlIn);
  // A null xmlIn gives a null BSTR by intent; only a null one made from real text means that
  // memory ran out.
  if (xmlIn && !in) return result = E_OUTOFMEMORY;
  CComVariant bufIn;
  CComVariant bufOut;
  // Through the coclass's forwarder, as every Control request.
  result = raw_Control(static_cast<LONG>(code), in, &out, &bufIn, &bufOut);
  if (out) {
    INPROC_WARN(L"SendHALControl losing orphaned XML output: %s", Text(out).c_str());
    SysFreeString(out);
    out = nullptr;
  }
  return result;
}

// Stores the buffer in m_metaBuffer only after Create returned S_OK. After a failure the member
// stays null, so a later Configure tries again and Produce meanwhile reads without metadata.
HRESULT CKPXHALScannerInProc::CreateMetaBuffer() {
  CComPtr<IVBuffer> buffer;
  HRESULT hr = CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_ALL, pal::com::uuid_of<IVBuffer>(),
                                reinterpret_cast<void**>(&buffer));
  if (FAILED(hr) || !buffer) {
    INPROC_ERROR(L"Problem creating Meta Data Buffer");
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  CComBSTR name(kpxhal::kMetaBufferName);
  hr = buffer->Create(kpxhal::kMetaBufferSize, name);
  if (hr != S_OK) {
    INPROC_ERROR(L"Problem allocating buffer");
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  m_metaBuffer = buffer;
  return S_OK;
}

HRESULT CKPXHALScannerInProc::Configure(IUnknown*, IKPXModule* modPrecursor, LONG, IUnknown* pJob,
                                        BSTR strSettings) {
  HRESULT result = E_INVALIDARG;
  FV_FUNC_TRACE(trace, L"Configure");
  INPROC_TRACE_PARAMS(trace, result, L"modPrecursor = %p, strSettings = %p", static_cast<void*>(modPrecursor),
                      static_cast<void*>(strSettings));
  CComPtr<IKPXJob> job;
  if (pJob) pJob->QueryInterface(pal::com::uuid_of<IKPXJob>(), reinterpret_cast<void**>(&job));
  // Replaced before the other arguments are checked, so even a refused call changes the job. A
  // null pJob, or one without IKPXJob, leaves m_job null, and Produce then skips the cancellation
  // question.
  m_job = job;
  if (modPrecursor) {
    INPROC_ERROR(L"Source module with a Precursor is not a valid configuration");
    return result = E_INVALIDARG;
  }
  if (!strSettings) {
    INPROC_ERROR(L"No configuration information provided");
    return result = E_INVALIDARG;
  }
  result = SendHALControl(KPXHAL_CC_SET_CURRENT, strSettings);
  if (result != S_OK) INPROC_ERROR(L"Failed setting current HAL Configuration");
  // Created even when the settings were refused, and kept for later calls. A buffer failure shows
  // in the result only when the settings were accepted.
  if (!m_metaBuffer) {
    const HRESULT created = CreateMetaBuffer();
    if (result == S_OK) result = created;
  }
  return result;
}

// Maps the whole metadata buffer, gives the record's XML to the descriptor and its data parts to
// the blocks. Needs m_metaBuffer and blocks to be set; a null descriptor only skips the XML. An
// empty record delivers nothing and counts as success.
HRESULT CKPXHALScannerInProc::DeliverMetaData(IRasterBlocks* blocks, IRasterBlockDescriptor* descriptor) {
  ULONGLONG size = 0;
  HRESULT hr = m_metaBuffer->GetSize(&size);
  if (FAILED(hr)) return hr;
  BYTE* view = nullptr;
  hr = m_metaBuffer->MapView(0, size, &view);
  if (FAILED(hr)) return hr;
  if (!view) return E_OUTOFMEMORY;
  fvinproc::MetaContents contents;
  const fvinproc::MetaRecordState state =
      fvinproc::ReadMetaRecord(std::span<const std::uint8_t>(view, static_cast<std::size_t>(size)), contents);
  if (state == fvinproc::MetaRecordState::Malformed) {
    INPROC_ERROR(L"The Meta Data Buffer holds a malformed record");
    hr = fvinproc::kMalformedMetaRecord;
  } else if (state == fvinproc::MetaRecordState::Valid) {
    if (descriptor) {
      CComBSTR xml(std::wstring_view(contents.xml));
      hr = xml ? descriptor->SetMetaData(xml) : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr) && !contents.first.empty())
      hr = blocks->PutFrontData(contents.first.data(), static_cast<LONG>(contents.first.size()));
    if (SUCCEEDED(hr) && !contents.second.empty())
      hr = blocks->PutBackData(contents.second.data(), static_cast<LONG>(contents.second.size()));
  }
  // Unmapped only now because the spans in contents point into the view. Once the view is mapped
  // no path returns before this line, and a delivery failure outranks an unmapping failure.
  const HRESULT unmapped = m_metaBuffer->UnmapView(view);
  return FAILED(hr) ? hr : unmapped;
}

// Takes the raster buffer from the payload, has one sheet read into it, delivers the metadata and
// checks for cancellation. The payload must offer IRasterBlocks and a buffer with IVBuffer;
// IRasterBlockDescriptor is optional.
HRESULT CKPXHALScannerInProc::Produce(IUnknown* plData) {
  HRESULT result = E_FAIL;
  FV_FUNC_TRACE(trace, L"Produce");
  INPROC_TRACE_PARAMS(trace, result, L"plData = %p", static_cast<void*>(plData));
  CComPtr<IRasterBlocks> blocks;
  CComPtr<IRasterBlockDescriptor> descriptor;
  if (plData) {
    plData->QueryInterface(pal::com::uuid_of<IRasterBlocks>(), reinterpret_cast<void**>(&blocks));
    plData->QueryInterface(pal::com::uuid_of<IRasterBlockDescriptor>(), reinterpret_cast<void**>(&descriptor));
  }
  if (!blocks) {
    INPROC_ERROR(L"The Payload is invalid");
    return result = E_INVALIDARG;
  }
  CComPtr<IUnknown> bufferObject;
  CComPtr<IVBuffer> raster;
  if (SUCCEEDED(blocks->GetBuffer(&bufferObject)) && bufferObject)
    bufferObject->QueryInterface(pal::com::uuid_of<IVBuffer>(), reinterpret_cast<void**>(&raster));
  if (!raster) {
    INPROC_ERROR(L"The Payload contains an invalid virtual buffer");
    return result = E_INVALIDARG;
  }
  CComBSTR rasterName;
  result = raster->GetName(&rasterName);
  if (FAILED(result)) return result;
  CComBSTR metaName(kpxhal::kNoMetaBuffer);
  if (m_metaBuffer) {
    result = m_metaBuffer->GetName(&metaName);
    if (FAILED(result)) return result;
    // The header is cleared before each read, so a read that writes no record
    // (refused, or failed before it began) delivers nothing rather than the
    // previous sheet's metadata again.
    BYTE* header = nullptr;
    result = m_metaBuffer->MapView(0, sizeof(kpxhal::MetaBufferRecord), &header);
    if (FAILED(result)) return result;
    if (!header) return result = E_OUTOFMEMORY;
    std::memset(header, 0, sizeof(kpxhal::MetaBufferRecord));
    result = m_metaBuffer->UnmapView(header);
    if (FAILED(result)) return result;
  }

  // A failed read is not returned at once: metadata delivery and the cancellation question still
  // follow, and a failure in either replaces the read's result.
  result = raw_Read(rasterName, metaName, KPXHAL_BOUNDARY_END_OF_PAGE);

  if (m_metaBuffer) {
    const HRESULT delivered = DeliverMetaData(blocks, descriptor);
    if (FAILED(delivered)) return result = delivered;
  }
  // Asked after the read, so a cancelled job still gets this sheet's metadata. The results of the
  // cancel request and of SetSessionStatus are not looked at; the host sees E_ABORT either way.
  if (m_job) {
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    const HRESULT asked = m_job->get_Cancelled(&cancelled);
    if (FAILED(asked)) return result = asked;
    if (cancelled) {
      SendHALControl(KPXHAL_CC_CANCEL_OPERATION, nullptr);
      blocks->SetSessionStatus(KPXHAL_BOUNDARY_END_OF_JOB);
      result = E_ABORT;
    }
  }
  return result;
}

// Has the service allocate a named buffer by sending it the name and the size, as decimal text, in
// a small XML document. The name is escaped because a character such as & would break the
// document; one that EscapeXmlText turns down is refused before anything is sent.
HRESULT CKPXHALScannerInProc::CreateMMFile(BSTR strName, LONG lReqSize) {
  HRESULT result = E_INVALIDARG;
  FV_FUNC_TRACE(trace, L"CreateMMFile");
  INPROC_TRACE_PARAMS(trace, result, L"strName = %s, lReqSize = %d", Text(strName).c_str(), static_cast<int>(lReqSize));
  std::wstring name;
  if (!strName || !fvinproc::EscapeXmlText(Text(strName), name)) return result = E_INVALIDARG;
  const std::wstring xml = L"<Parameters><MMFName>" + name + L"</MMFName><ReqSize>" +
                           std::to_wstring(static_cast<int>(lReqSize)) + L"</ReqSize></Parameters>";
  return result = SendHALControl(KPXHAL_CC_ALLOCATEVBUFF, xml.c_str());
}

// Counterpart of CreateMMFile: the name is escaped the same way, so both requests name the buffer
// alike.
HRESULT CKPXHALScannerInProc::ReleaseMMFile(BSTR strName) {
  HRESULT result = E_INVALIDARG;
  FV_FUNC_TRACE(trace, L"ReleaseMMFile");
  INPROC_TRACE_PARAMS(trace, result, L"strName = %s", Text(strName).c_str());
  std::wstring name;
  if (!strName || !fvinproc::EscapeXmlText(Text(strName), name)) return result = E_INVALIDARG;
  const std::wstring xml = L"<Parameters><MMFName>" + name + L"</MMFName></Parameters>";
  return result = SendHALControl(KPXHAL_CC_RELEASEVBUFF, xml.c_str());
}

HRESULT CKPXHALScannerInProc::raw_DLLPath(BSTR* strDLLPath) {
  HRESULT result = E_FAIL;
  FV_FUNC_TRACE(trace, L"raw_DLLPath");
  INPROC_TRACE_PARAMS(trace, result, L"strDLLPath = %p", static_cast<void*>(strDLLPath));
  if (!strDLLPath) return result;
  // The module that holds this code, whatever its file is called.
  HMODULE self = pal::module_from_address(reinterpret_cast<const void*>(&ModuleAnchor));
  wchar_t path[1024] = {};
  // GetModuleFileNameW returns the buffer size when the path does not fit, so only lengths up to
  // 1023 are whole paths.
  const DWORD length = self ? GetModuleFileNameW(self, path, 1024) : 0;
  if (length > 0 && length < 1024) {
    // Joined without a separator, so GetPathFolder has to return the folder with its trailing one.
    const std::wstring full = GetPathFolder(path) + m_panelFileName;
    *strDLLPath = SysAllocStringLen(full.data(), static_cast<UINT>(full.size()));
    if (!*strDLLPath) return result = E_OUTOFMEMORY;
  }
  return result = S_OK;
}
