// IKPXHAL::Control: the control word is decoded, the arguments are checked,
// and each HAL code becomes one call of the driver's Control, or is served
// here (the session, the clients' buffers, the raster blocks, the button
// switches, the client's process id).
#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "driver/lld/lld_codes.h"
#include "foundation/log/func_trace.h"
#include "hal/service/hal_log.h"
#include "hal/service/kpxhal_scanner.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/scan_in_progress.h"
#include "pal/shm/shm.h"

namespace {

// What a forwarding code passes to the driver and how its answer is checked
// and logged.
enum ForwardFlags : unsigned {
  kXmlIn = 1u << 0,          // strXMLIn as the driver's XML in
  kXmlOut = 1u << 1,         // strXMLOut as the driver's XML out
  kValueIn = 1u << 2,        // the 4-byte value of pvBufIn, which must be VT_UI4 (else E_FAIL)
  kValueOut = 1u << 3,       // the 4-byte value of pvBufOut as the output buffer
  kOutMustBeI4 = 1u << 4,    // pvBufOut must be VT_I4 or VT_UI4 (else E_INVALIDARG)
  kLogValue = 1u << 5,       // the success line shows the output value ("%d")
  kLogBare = 1u << 6,        // the success line is the name alone
  kResultOnFailure = 1u << 7,  // a failure hands the Result XML to strXMLOut
  kBusyMapping = 1u << 8,    // LLD_ERR_IN_USE answers 170
  // A failure still answers KPXHAL_RESULT_DRIVER_FAILED, but writes no error line.
  kNoFailureLog = 1u << 9,
  kValueIn8 = 1u << 10,      // the 8-byte value of pvBufIn (VT_I8, else E_FAIL)
  kByteArrayIn = 1u << 11,   // the bytes of a VT_UI1 array in pvBufIn (else E_FAIL)
  kNoDevice = 1u << 12,      // handle 0
  kNeedsSession = 1u << 13,  // code 3: a closed session answers 0 and E_FAIL
};

// One row of the table: the client's code, the driver's code it becomes, the name used in log
// lines, and the ForwardFlags that steer ControlForward.
struct ForwardCode {
  LONG cc;
  DWORD lld;
  const wchar_t* name;
  unsigned flags;
};

// raw_Control looks here only after its own switch, so a code handled there would never reach a
// row of this table. As an example, KPXHAL_CC_STATUS passes no XML, lets the driver write 4 bytes
// into pvBufOut, logs them as a number and needs an open session.
constexpr ForwardCode kForwardCodes[] = {
    {KPXHAL_CC_GET_SCANNERS, LLD_CC_GET_DEVICE_LIST, L"KPXHAL_CC_GET_SCANNERS", kXmlOut | kNoDevice},
    {KPXHAL_CC_STATUS, LLD_CC_GET_STATUS, L"KPXHAL_CC_STATUS", kValueOut | kLogValue | kNeedsSession},
    {KPXHAL_CC_INFO, LLD_CC_GET_SCANNER_INFO_STRING, L"KPXHAL_CC_INFO", kXmlOut},
    {KPXHAL_CC_POLL_SENSOR, LLD_CC_POLL_SENSOR, L"KPXHAL_CC_POLL_SENSOR",
     kXmlIn | kValueOut | kOutMustBeI4 | kLogValue | kResultOnFailure},
    {KPXHAL_CC_GET_SUPPORTED, LLD_CC_GET_SCANNER_SUPPORTED_STRING, L"KPXHAL_CC_GET_SUPPORTED", kXmlOut},
    {KPXHAL_CC_GET_CURRENT, LLD_CC_GET_SCANNER_CURRENT_STRING, L"KPXHAL_CC_GET_CURRENT", kXmlOut},
    {KPXHAL_CC_SET_CURRENT, LLD_CC_SET_SCANNER_CURRENT_STRING, L"KPXHAL_CC_SET_CURRENT",
     kXmlIn | kXmlOut | kBusyMapping},
    {KPXHAL_CC_RESET_SETTINGS, LLD_CC_RESET_CURRENT_SETTINGS, L"KPXHAL_CC_RESET_SETTINGS", kXmlOut},
    {KPXHAL_CC_RESET_HARDWARE, LLD_CC_RESET_HARDWARE, L"KPXHAL_CC_RESET_HARDWARE", 0},
    {KPXHAL_CC_CANCEL_OPERATION, LLD_CC_CANCEL_OPERATION, L"KPXHAL_CC_CANCEL_OPERATION", kLogBare},
    {KPXHAL_CC_GET_FIRMWARE_VERSION, LLD_CC_GET_FIRMWARE_VERSION, L"KPXHAL_CC_GET_FIRMWARE_VERSION", kXmlOut},
    {KPXHAL_CC_WRITE_FIRMWARE, LLD_CC_WRITE_FIRMWARE, L"KPXHAL_CC_WRITE_FIRMWARE", kXmlIn | kXmlOut},
    {KPXHAL_CC_CONTROL, LLD_CC_EXEC_CONTROL, L"KPXHAL_CC_CONTROL", kXmlIn | kXmlOut | kValueIn | kNoFailureLog},
    {KPXHAL_CC_RESET_SCANNER_COUNTER, LLD_CC_RESET_SCANNER_COUNTER, L"KPXHAL_CC_RESET_SCANNER_COUNTER",
     kXmlIn | kXmlOut | kValueIn},
    {KPXHAL_CC_WRITE_DEFAULT_FIRMWARE, LLD_CC_WRITE_DEFAULT_FIRMWARE, L"KPXHAL_CC_WRITE_DEFAULT_FIRMWARE", 0},
    {KPXHAL_CC_START_CALIBRATION, LLD_CC_START_CALIBRATION, L"KPXHAL_CC_START_CALIBRATION", kXmlOut},
    {KPXHAL_CC_GET_CALIBRATION_STATUS, LLD_CC_GET_CALIBRATION_STATUS, L"KPXHAL_CC_GET_CALIBRATION_STATUS",
     kXmlOut | kValueIn | kValueOut},
    {KPXHAL_CC_START_CLEANING, LLD_CC_START_CLEANING, L"KPXHAL_CC_START_CLEANING", kXmlOut},
    {KPXHAL_CC_GET_CLEANING_STATUS, LLD_CC_GET_CLEANING_STATUS, L"KPXHAL_CC_GET_CLEANING_STATUS",
     kXmlOut | kValueIn | kValueOut},
    {KPXHAL_CC_LCD_SPLASH, LLD_CC_LCD_SPLASH, L"KPXHAL_CC_LCD_SPLASH", 0},
    {KPXHAL_CC_SET_LCD_COLORS, LLD_CC_SET_LCD_COLORS, L"KPXHAL_CC_SET_LCD_COLORS", kValueIn8},
    {KPXHAL_CC_WRITE_TO_LCD, LLD_CC_WRITE_TO_LCD, L"KPXHAL_CC_WRITE_TO_LCD", kByteArrayIn},
    {KPXHAL_CC_POLL_BUTTON, LLD_CC_POLL_BUTTON, L"KPXHAL_CC_POLL_BUTTON", kXmlIn | kValueOut | kOutMustBeI4 | kLogValue},
    {KPXHAL_CC_POLL_BUTTONS, LLD_CC_POLL_BUTTONS, L"KPXHAL_CC_POLL_BUTTONS", kXmlOut},
};

// Null tells raw_Control that the code is not a forwarding one; ControlForward relies on that test
// having been made.
const ForwardCode* FindForwardCode(LONG cc) {
  for (const ForwardCode& code : kForwardCodes)
    if (code.cc == cc) return &code;
  return nullptr;
}

// A one-dimensional VT_UI1 array with element size 1 and lower bound 0.
bool IsByteArray(const VARIANT* v) {
  if (!v || v->vt != (VT_ARRAY | VT_UI1) || !v->parray) return false;
  const SAFEARRAY* a = v->parray;
  // With one dimension of one-byte elements, rgsabound[0].cElements is the byte count that callers
  // hand to the driver along with pvData. An empty array passes even without data.
  return a->cDims == 1 && a->cbElements == 1 && a->rgsabound[0].lLbound == 0 &&
         (a->rgsabound[0].cElements == 0 || a->pvData);
}

// Error 5 becomes 0x80070005. A last error of 0 would convert to S_OK and turn a failure into a
// success, so the caller supplies the code for that case.
HRESULT LastErrorResult(HRESULT whenZero) {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : whenZero;
}

// Parses a client's XML into a store of its own.
bool ParseInput(MSXML6StoreSTL& store, BSTR xml) {
  // A null string fails here, so handlers need no null test of their own before parsing. On
  // success the store stands at the root node, ready for path queries.
  return xml && store.ParseXML(xml) && store.SeekRootNode();
}

}  // namespace

HRESULT CKPXHALScannerBase::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                        VARIANT* pvBufOut) {
  // The trace is given the address of hr. It is therefore declared before the trace, so that it
  // outlives it, and each return assigns hr first so that the traced value matches the answer.
  HRESULT hr = S_OK;
  FV_FUNC_TRACE(trace, L"CKPXHALScannerBase::raw_Control");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParamsHex(reinterpret_cast<const DWORD*>(&hr),
                          L"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                          lCC, strXMLIn ? strXMLIn : L"NULL", LogPtr(strXMLOut), LogPtr(pvBufIn), LogPtr(pvBufOut));
    trace->AddOutParams(L"hr = 0x%08X", &hr, 4, nullptr);
  }
  // Required for every code, even those that use none of them, because the handlers dereference
  // these pointers without testing them again. strXMLIn may be null and is left to the handlers.
  if (!strXMLOut || !pvBufIn || !pvBufOut) return hr = E_FAIL;
  const DWORD word = static_cast<DWORD>(lCC);
  if (word & KPXHAL_CC_NONSTANDARD) return hr = E_NOTIMPL;
  const LONG cc = static_cast<LONG>(word & KPXHAL_CC_CODE_MASK);
  // Flags and value are only logged; the dispatch below depends on cc alone. A word of 0x01000203
  // is logged with flags 0x01 and value 0x0002.
  HAL_DATA_INFO(L"STANDARD CONTROL CODE: CC: 0x%02X, Flags: 0x%02X, Value: 0x%04X", cc, (word >> 24) & 0x7Fu,
                (word >> 8) & 0xFFFFu);

  switch (cc) {
    case KPXHAL_CC_OPEN_SCANNER:
      return hr = ControlOpenScanner();
    case KPXHAL_CC_CLOSE_SCANNER:
      return hr = UnlockAndClose();
    case KPXHAL_CC_ALLOCATE_RBLOCKS:
      return hr = ControlAllocateRasterBlocks(strXMLIn, strXMLOut);
    case KPXHAL_CC_RELEASE_RBLOCKS:
      // Releasing an empty pointer does nothing, so this code may be sent twice or without a
      // preceding allocation.
      m_pRasterBlockManager.Release();
      return hr = S_OK;
    case KPXHAL_CC_ALLOCATEVBUFF:
      return hr = ControlAllocateVBuffer(strXMLIn);
    case KPXHAL_CC_RELEASEVBUFF:
      return hr = ControlReleaseVBuffer(strXMLIn);
    case KPXHAL_CC_PASS_THROUGH:
      return hr = ControlPassThrough(strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    case KPXHAL_CC_DISABLE_BUTTON_THREAD:
      // The type is checked before ulVal is read, since another variant type would make the
      // union's bytes mean something else.
      if (pvBufIn->vt != VT_UI4) {
        HAL_ERROR(L"KPXHAL_CC_DISABLE_BUTTON_THREAD Failed: incorrect type for Process Id");
        return hr = E_FAIL;
      }
      // Without a parent there are no button threads to switch, and the request still succeeds.
      // The id passed on is the connection's, not the one in pvBufIn.
      if (m_pParent)
        m_pParent->DisableButtonThread(this, static_cast<DWORD>(
                                                 CallerProcessId(static_cast<LONG>(pvBufIn->ulVal),
                                                                 L"KPXHAL_CC_DISABLE_BUTTON_THREAD")));
      return hr = S_OK;
    case KPXHAL_CC_ENABLE_BUTTON_THREAD:
      if (m_pParent) m_pParent->EnableButtonThread(this);
      return hr = S_OK;
    case KPXHAL_CC_SET_PROCESS_ID:
      if (pvBufIn->vt != VT_UI4) {
        HAL_ERROR(L"KPXHAL_CC_SET_PROCESS_ID Failed: incorrect type for Process Id");
        return hr = E_FAIL;
      }
      // This owner id is what ControlPassThrough later compares with its caller, and what
      // UnlockAndClose uses to clear the scan flag.
      SetLockOwner(CallerProcessId(static_cast<LONG>(pvBufIn->ulVal), L"KPXHAL_CC_SET_PROCESS_ID"));
      return hr = S_OK;
    default:
      break;
  }
  // hr is still S_OK at this point, so a code found neither in the switch nor in the table
  // succeeds without any effect.
  if (FindForwardCode(cc)) return hr = ControlForward(static_cast<DWORD>(cc), strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  // Codes 1, 2 and 36 to 255.
  return hr;
}

// Runs one table row: check the arguments, choose the buffers, make a single driver call, then log
// and map the answer. The checks come before the call, so a refused request does not reach the
// driver.
HRESULT CKPXHALScannerBase::ControlForward(DWORD cc, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                           VARIANT* pvBufOut) {
  // Precondition: cc is in the table. raw_Control makes sure of it, and the lookup is dereferenced
  // without a test.
  const ForwardCode& code = *FindForwardCode(static_cast<LONG>(cc));
  const unsigned f = code.flags;
  if (!IsDriverBound()) return E_FAIL;
  if ((f & kValueIn) && pvBufIn->vt != VT_UI4) return E_FAIL;
  if ((f & kValueIn8) && pvBufIn->vt != VT_I8) return E_FAIL;
  if ((f & kByteArrayIn) && !IsByteArray(pvBufIn)) return E_FAIL;
  // A wrong output type answers E_INVALIDARG, unlike the input checks above, which answer E_FAIL.
  // Rows without kOutMustBeI4 accept any type in pvBufOut.
  if ((f & kOutMustBeI4) && pvBufOut->vt != VT_I4 && pvBufOut->vt != VT_UI4) return E_INVALIDARG;
  if ((f & kNeedsSession) && !m_bSessionOpen) {
    // The value is zeroed so that a client that ignores the result does not read a stale status.
    pvBufOut->lVal = 0;
    HAL_ERROR(L"%s: Scanner is not opened", code.name);
    return E_FAIL;
  }

  void* bufIn = nullptr;
  size_t bufInSize = 0;
  // The input forms exclude each other: if a row had two of these flags, only the first in this
  // chain would be sent. The pointers refer into the caller's variant, so nothing is copied and
  // nothing needs freeing.
  if (f & kValueIn) {
    bufIn = &pvBufIn->ulVal;
    bufInSize = 4;
  } else if (f & kValueIn8) {
    bufIn = &pvBufIn->llVal;
    bufInSize = 8;
  } else if (f & kByteArrayIn) {
    bufIn = pvBufIn->parray->pvData;
    bufInSize = pvBufIn->parray->rgsabound[0].cElements;
  }
  void* bufOut = nullptr;
  size_t bufOutSize = 0;
  if (f & kValueOut) {
    // The driver writes straight into the variant, whose type tag stays as the caller set it.
    bufOut = &pvBufOut->lVal;
    bufOutSize = 4;
  }
  // Parameters that the row does not ask for go in as null, even when the client supplied them; a
  // stray strXMLIn, for instance, is not passed on.
  const LLDAnswer answer = CallControl(code.lld, (f & kXmlIn) ? strXMLIn : nullptr, (f & kXmlOut) ? strXMLOut : nullptr,
                                       bufIn, bufInSize, bufOut, bufOut ? &bufOutSize : nullptr,
                                       (f & kNoDevice) != 0);
  if (answer.ok) {
    // The first match decides the form of the line. A row with kXmlOut whose output string stayed
    // null falls through to the driver's result text.
    if (f & kLogBare)
      HAL_DATA_INFO(L"%s", code.name);
    else if (f & kLogValue)
      HAL_DATA_INFO(L"%s: \"%d\"", code.name, pvBufOut->lVal);
    else if ((f & kXmlOut) && *strXMLOut)
      HAL_DATA_INFO(L"%s: \"%s\"", code.name, *strXMLOut);
    else
      HAL_DATA_INFO(L"%s: \"%s\"", code.name, answer.text());
    return S_OK;
  }
  if (!(f & kNoFailureLog)) HAL_ERROR(L"%s Failed: \"%s\"", code.name, answer.text());
  if ((f & kResultOnFailure) && answer.hasResult) {
    // Frees what strXMLOut already holds before replacing it; SysFreeString accepts null. The new
    // string belongs to the client.
    SysFreeString(*strXMLOut);
    *strXMLOut = SysAllocStringLen(answer.result.data(), static_cast<UINT>(answer.result.size()));
  }
  // Only rows with kBusyMapping have the result parsed for the busy error; for the others a busy
  // driver looks like any other driver failure.
  if ((f & kBusyMapping) && IsBusyResult(answer)) return KPXHAL_RESULT_BUSY;
  return KPXHAL_RESULT_DRIVER_FAILED;
}

HRESULT CKPXHALScannerBase::ControlOpenScanner() {
  if (!IsDriverBound()) return E_FAIL;
  // Checked before the driver is contacted, so a running scan of any client in this process keeps
  // new sessions out.
  if (kpxhal::ScanInProgress::Instance().IsSet()) return KPXHAL_RESULT_BUSY;
  // A second open would replace the handle of the open session and leak it.
  if (m_bSessionOpen) {
    HAL_ERROR(L"KPXHAL_CC_OPEN_SCANNER refused: the scanner is already open: %s", m_strSymbolicName.c_str());
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  }
  HAL_INFO(L"Attempting to connect to scanner: %s", m_strSymbolicName.c_str());
  CComBSTR device(m_strSymbolicName.c_str());
  void* handle = nullptr;
  size_t size = sizeof handle;
  // There is no device handle yet, so the call goes out with a null one and names the scanner in
  // the XML input. The driver returns the new handle through the output buffer.
  const LLDAnswer answer = CallControl(LLD_CC_OPEN_SCANNER, device, nullptr, nullptr, 0, &handle, &size, true);
  m_bSessionOpen = answer.ok;
  if (answer.ok) {
    m_pvDevHandle = handle;
    return S_OK;
  }
  HAL_ERROR(L"Failed connecting to scanner: %s", m_strSymbolicName.c_str());
  // Clients can tell a scanner that is in use, where trying again may help, from other failures to
  // open.
  return IsBusyResult(answer) ? KPXHAL_RESULT_BUSY : E_FAIL;
}

// Unlocks first and closes second, because both calls need the device handle. The two state flags
// are cleared before their driver calls, so a repeated call finds nothing to do and answers S_OK;
// ReleaseEverything depends on that when the client has already closed. A failed unlock is only
// logged, and the result reflects the close alone.
HRESULT CKPXHALScannerBase::UnlockAndClose() {
  HRESULT hr = S_OK;
  if (m_bLocked) {
    SetLocked(false);
    // Has no effect when the flag belongs to another client's process, so closing this object does
    // not end that client's hold.
    kpxhal::ScanInProgress::Instance().ClearIfOwner(m_lLockOwnerPid);
    HAL_INFO(L"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    if (!CallControl(LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr).ok)
      HAL_ERROR(L"Failed to unlock scanner");
  }
  if (m_bSessionOpen) {
    m_bSessionOpen = FALSE;
    HAL_INFO(L"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
    std::lock_guard guard(m_ObjectLock);
    if (!CallControl(LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr).ok) {
      hr = E_FAIL;
      HAL_ERROR(L"Failed to disconnect scanner");
    }
    // Forgotten even when the driver's close failed, so no later call can use the old handle.
    m_pvDevHandle = nullptr;
  }
  return hr;
}

HRESULT CKPXHALScannerBase::ControlAllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut) {
  // The previous blocks are given up before anything is checked, so a request that fails further
  // down does not bring them back.
  m_pRasterBlockManager.Release();
  HRESULT hr = m_pRasterBlockManager.CoCreateInstance(CLSID_RasterBlocks);
  if (FAILED(hr)) return hr;
  MSXML6StoreSTL store;
  if (!ParseInput(store, strXMLIn)) {
    HAL_ERROR(L"KPXHAL_CC_ALLOCATE_RBLOCKS problem with strXMLIn");
    return E_INVALIDARG;
  }
  const int memSize = store.GetInt(L"/Allocate/MemSize", -1);
  const int blockSize = store.GetInt(L"/Allocate/BlockSize", -1);
  // -1 is the default for a missing element. Without both sizes the request succeeds with a
  // manager but no blocks, and strXMLOut is left alone.
  if (memSize == -1 || blockSize == -1) return S_OK;
  // No number of blocks follows from a block size of 0 (or below).
  if (blockSize <= 0 || memSize < blockSize) {
    HAL_ERROR(L"KPXHAL_CC_ALLOCATE_RBLOCKS refused MemSize %d with BlockSize %d", memSize, blockSize);
    return E_INVALIDARG;
  }
  // Whole blocks only: MemSize 1000000 with BlockSize 65536 gives 15 blocks, and the remaining
  // 16960 bytes are not used. The check above guarantees at least one block and no division by
  // zero.
  hr = m_pRasterBlockManager->AllocateBlocks(static_cast<LONGLONG>(blockSize), memSize / blockSize);
  // Stricter than FAILED: any other success code also ends here and goes to the client, without a
  // buffer name.
  if (hr != S_OK) return hr;
  CComPtr<IUnknown> buffer;
  hr = m_pRasterBlockManager->GetBuffer(&buffer);
  if (FAILED(hr)) return hr;
  // Asks the buffer for its naming interface; the pointer stays null when the buffer does not
  // offer it.
  CComQIPtr<INamedBuffer> named(buffer);
  if (!named) {
    hr = LastErrorResult(E_FAIL);
    HAL_ERROR(L"KPXHAL_CC_ALLOCATE_RBLOCKS failed to extract VBuffer name");
    return hr;
  }
  CComBSTR name;
  hr = named->GetName(&name);
  if (FAILED(hr)) return hr;
  // The client gets the buffer's name rather than a pointer. A null name becomes an empty Name
  // element.
  const std::wstring out = L"<Buffer><Name>" + std::wstring(name.m_str ? name.m_str : L"") + L"</Name></Buffer>";
  SysFreeString(*strXMLOut);
  *strXMLOut = SysAllocString(out.c_str());
  return *strXMLOut ? S_OK : E_OUTOFMEMORY;
}

// Holds an extra handle to a mapping the client has already created, so that it outlives the
// client's own handle. ReqSize must be present, but its value is not used, since the mapping is
// opened at its existing size.
HRESULT CKPXHALScannerBase::ControlAllocateVBuffer(BSTR strXMLIn) {
  HRESULT hr = E_INVALIDARG;
  MSXML6StoreSTL store;
  std::wstring name;
  if (ParseInput(store, strXMLIn) && store.GetString(L"/Parameters/MMFName", name) && !name.empty() &&
      store.GetInt(L"/Parameters/ReqSize", -1) != -1) {
    // Storing a second handle under the same name would overwrite the first, which could then no
    // longer be closed.
    if (m_KeptMappings.count(name)) {
      HAL_ERROR(L"KPXHAL_CC_ALLOCATEVBUFF VBuffer already exists: \"%s\"", name.c_str());
      return KPXHAL_E_BUFFER_EXISTS;
    }
    // Cleared so that LastErrorResult below reports an error from this attempt and not an older
    // one.
    SetLastError(0);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    if (mapping && !pal::is_mapping_creator(mapping, pal::com::calling_process_id())) {
      // Only buffers of the calling client are held for it.
      CloseHandle(mapping);
      mapping = nullptr;
      // Set after CloseHandle, which could change the last error. The client then receives
      // 0x80070005, as for a mapping it has no rights to.
      SetLastError(ERROR_ACCESS_DENIED);
    }
    if (mapping) {
      // From here the map owns the handle; ControlReleaseVBuffer or ReleaseEverything closes it.
      m_KeptMappings[name] = mapping;
      return S_OK;
    }
    hr = LastErrorResult(E_OUTOFMEMORY);
    HAL_ERROR(L"KPXHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: \"%s\", Result=0x%08X", name.c_str(), hr);
    return hr;
  }
  HAL_ERROR(L"KPXHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: \"%s\"", strXMLIn ? strXMLIn : L"NULL");
  return hr;
}

HRESULT CKPXHALScannerBase::ControlReleaseVBuffer(BSTR strXMLIn) {
  MSXML6StoreSTL store;
  std::wstring name;
  if (ParseInput(store, strXMLIn) && store.GetString(L"/Parameters/MMFName", name) && !name.empty()) {
    auto it = m_KeptMappings.find(name);
    if (it == m_KeptMappings.end()) {
      HAL_ERROR(L"KPXHAL_CC_RELEASEVBUFF VBuffer not found: \"%s\"", name.c_str());
      return KPXHAL_E_BUFFER_NOT_FOUND;
    }
    // Closes only this object's handle; the mapping itself lives on while another handle or view
    // keeps it.
    CloseHandle(it->second);
    m_KeptMappings.erase(it);
    return S_OK;
  }
  HAL_ERROR(L"KPXHAL_CC_RELEASEVBUFF Unable to parse XMLIn: \"%s\"", strXMLIn ? strXMLIn : L"NULL");
  return E_INVALIDARG;
}

HRESULT CKPXHALScannerBase::ControlPassThrough(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                               VARIANT* pvBufOut) {
  // One variant may not serve as both input and output: clearing pvBufOut below would free the
  // input bytes before the driver reads them.
  if (!IsDriverBound() || !IsByteArray(pvBufIn) || pvBufIn == pvBufOut) return E_FAIL;
  // Raw scanner commands only for the client that holds the scanner.
  if (!m_bLocked || static_cast<LONG>(pal::com::calling_process_id()) != m_lLockOwnerPid || HasOwnerEnded()) {
    HAL_ERROR(L"KPXHAL_CC_PASS_THROUGH refused: the caller does not hold the scanner");
    return E_ACCESSDENIED;
  }
  // The text must begin with three hexadecimal numbers. For "0x00000001 0x00000000 0x00000060 "
  // toHost is 1 and outSize is 96, so a 96-byte output array is made. The driver receives the same
  // text unchanged.
  unsigned int toHost = 0, reserved = 0, outSize = 0;
  if (!strXMLIn || std::swscanf(strXMLIn, L"0x%08X 0x%08X 0x%08X ", &toHost, &reserved, &outSize) < 3)
    return KPXHAL_RESULT_DRIVER_FAILED;
  const ULONG inSize = pvBufIn->parray->rgsabound[0].cElements;
  // outSize matters only when toHost is 1, as no output array is created otherwise. The limit is
  // tested before the allocation, so an excessive size costs no memory.
  if (inSize > kKPXHALMaxPassThroughBytes || (toHost == 1 && outSize > kKPXHALMaxPassThroughBytes)) {
    HAL_ERROR(L"KPXHAL_CC_PASS_THROUGH refused: %u bytes in, %u bytes out exceed %u", inSize, outSize,
              kKPXHALMaxPassThroughBytes);
    return E_INVALIDARG;
  }
  void* out = nullptr;
  size_t outBytes = 0;
  if (toHost == 1) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, outSize);
    if (!array) return E_OUTOFMEMORY;
    array->fFeatures |= FADF_FIXEDSIZE;
    // The array is created first, so running out of memory leaves the client's variant as it was.
    // Clearing frees the old content before it is overwritten; afterwards the array belongs to
    // pvBufOut, and the failure path below need not destroy it.
    VariantClear(pvBufOut);
    pvBufOut->vt = VT_ARRAY | VT_UI1;
    pvBufOut->parray = array;
    out = array->pvData;
    outBytes = outSize;
  }
  // In and out: the driver is told the capacity, and the count it leaves here is used below.
  size_t returned = outBytes;
  const LLDAnswer answer = CallControl(LLD_CC_PASS_THROUGH, strXMLIn, strXMLOut, pvBufIn->parray->pvData, inSize,
                                       out, out ? &returned : nullptr);
  if (!answer.ok) {
    HAL_ERROR(L"KPXHAL_CC_PASS_THROUGH Failed: \"%s\"", answer.text());
    return KPXHAL_RESULT_DRIVER_FAILED;
  }
  // Shrinks the visible length to what came back, but never beyond the allocation: with 96 bytes
  // allocated, a count of 36 gives 36 elements and a count of 200 gives 96.
  if (out) pvBufOut->parray->rgsabound[0].cElements = static_cast<ULONG>(std::min(returned, outBytes));
  HAL_DATA_INFO(L"KPXHAL_CC_PASS_THROUGH: \"%s\"", answer.text());
  return S_OK;
}
