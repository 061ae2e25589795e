/*
 * Wraps three interfaces of the in-process HAL in a session: Create, Open and Lock, then the
 * settings, Configure, HoldBuffer and Produce, and finally End. Requests with XML going in or out
 * pass through Control. Open, Lock and HoldBuffer record what they gained, and End undoes just
 * that, so it can be called at any stage and again by the destructor. The requests use the
 * interface pointers unchecked, so Create must have succeeded first.
 */
#include "tools/scan/hal_session.h"

#include <cstdio>

#include "foundation/xml/xml_store.h"
#include "hal/service/public/kpxhal_codes.h"
#include "pal/base/utf.h"
#include "pal/threads/process.h"

namespace fvscan {

std::string HalResultText(HRESULT hr) {
  if (hr == KPXHAL_RESULT_DRIVER_FAILED) return "the driver refused the request (12)";
  if (hr == KPXHAL_RESULT_BUSY) return "the scanner is busy: another program is using it (170)";
  if (hr == REGDB_E_CLASSNOTREG) return "the class is not registered (0x80040154)";
  if (hr == CO_E_SERVER_EXEC_FAILURE) return "the HAL service did not start (0x80080005)";
  if (hr == RPC_E_DISCONNECTED) return "the HAL service went away (0x80010108)";
  char text[32];
  // The longest text is 16 characters and a terminator, as in "error 0x80004005", well within the
  // array.
  std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(hr));
  return text;
}

OperationError LastOperationError(const std::wstring& operationXml) {
  OperationError error;
  MSXML6StoreSTL store;
  // Selects the last Result that has an ErrorCode: with codes 0 and 7 followed by a Result without
  // one, 7 is returned. An empty document, one that does not parse or one without a match leaves
  // code 0.
  if (operationXml.empty() || !store.ParseXML(operationXml.c_str()) || !store.SetContext(L"(/Operation/Result[ErrorCode])[last()]"))
    return error;
  error.code = static_cast<DWORD>(store.GetInt(L"ErrorCode", 0));
  std::wstring description;
  store.GetString(L"Description", description);
  error.description = pal::to_utf8(description);
  return error;
}

HalSession::~HalSession() { End(); }

bool HalSession::Create(const std::wstring& inprocClsid, std::string* error) {
  CLSID clsid{};
  if (FAILED(CLSIDFromString(inprocClsid.c_str(), &clsid))) {
    *error = "the device key names no in-process HAL class (INPROC_CLSID '" + pal::to_utf8(inprocClsid) + "')";
    return false;
  }
  const HRESULT hr = m_hal.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) {
    *error = "cannot create the in-process HAL " + pal::to_utf8(inprocClsid) + ": " + HalResultText(hr);
    return false;
  }
  // Both are further interfaces of the object just created. They are demanded here so that later
  // requests can do without null checks; if one is missing, m_hal stays set until End releases it.
  m_module = CComQIPtr<IKPXModule>(m_hal.p);
  m_memory = CComQIPtr<IKPXMemMgr>(m_hal.p);
  if (!m_module || !m_memory) {
    *error = "the in-process HAL is not a pipeline module";
    return false;
  }
  return true;
}

// The output text is copied whatever the result was, so callers must judge by the HRESULT and not
// by the presence of text. A null `xmlIn` sends a null string, and a null `xmlOut` drops the
// answer.
HRESULT HalSession::Control(LONG code, const std::wstring* xmlIn, std::wstring* xmlOut) {
  CComBSTR in;
  if (xmlIn) in = CComBSTR(std::wstring_view(*xmlIn));
  CComBSTR out;
  CComVariant bufIn, bufOut;
  const HRESULT hr = m_hal->Control(code, in, &out, &bufIn, &bufOut);
  if (xmlOut) xmlOut->assign(out.view());
  return hr;
}

std::optional<std::vector<CLSID>> HalSession::HalIds(std::string* error) {
  std::wstring list;
  const HRESULT hr = Control(KPXHAL_CC_GET_SCANNERS, nullptr, &list);
  MSXML6StoreSTL store;
  if (hr != S_OK || !store.ParseXML(list.c_str()) || !store.SetContext(L"/HALIDList/HALGUID")) {
    *error = "the in-process HAL gave no HAL-ID list: " + HalResultText(hr);
    return std::nullopt;
  }
  std::vector<CLSID> ids;
  // SetContext already stands on the first match, so its text is read before moving on. Entries
  // that are not CLSIDs are dropped, and the list can therefore be empty without counting as an
  // error here.
  do {
    std::wstring text;
    CLSID id{};
    if (store.GetString(text) && SUCCEEDED(CLSIDFromString(text.c_str(), &id))) ids.push_back(id);
  } while (store.MoveToNextMatch());
  return ids;
}

bool HalSession::Open(const std::wstring& halClsid, std::string* error) {
  const std::wstring xml = L"<HAL_CLSID>" + halClsid + L"</HAL_CLSID>";
  const HRESULT hr = Control(KPXHAL_CC_OPEN_SCANNER, &xml, nullptr);
  if (hr != S_OK) {
    *error = "cannot open the scanner through the HAL service " + pal::to_utf8(halClsid) + ": " + HalResultText(hr);
    return false;
  }
  m_open = true;
  return true;
}

bool HalSession::Lock(DWORD waitMs, std::string* error) {
  LONG status = 0;
  // The lock is asked for in the name of this process. `status` is received, but success is
  // decided by the HRESULT alone.
  const HRESULT hr = m_hal->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, waitMs);
  if (hr != S_OK) {
    *error = "cannot lock the scanner: " + HalResultText(hr);
    return false;
  }
  m_locked = true;
  return true;
}

std::optional<std::wstring> HalSession::Document(LONG code, const char* what, std::string* error) {
  std::wstring xml;
  const HRESULT hr = Control(code, nullptr, &xml);
  // An empty document is a failure even with S_OK; the message then ends in "error 0x00000000".
  if (hr != S_OK || xml.empty()) {
    *error = std::string("cannot read the ") + what + ": " + HalResultText(hr);
    return std::nullopt;
  }
  return xml;
}

// The result is handed back unjudged because the caller accepts a refusal by the driver as well as
// S_OK.
HRESULT HalSession::Configure(const std::wstring& settings, IKPXJob* job) {
  CComBSTR text{std::wstring_view(settings)};
  return m_module->Configure(nullptr, nullptr, 0, job, text);
}

HRESULT HalSession::Produce(IUnknown* payload) { return m_module->Produce(payload); }

HRESULT HalSession::Cancel() { return Control(KPXHAL_CC_CANCEL_OPERATION, nullptr, nullptr); }

bool HalSession::HoldBuffer(const std::wstring& name, ULONGLONG size, std::string* error) {
  CComBSTR text{std::wstring_view(name)};
  // CreateMMFile takes a signed 32-bit size, so a larger buffer is announced as 2147483647 bytes:
  // one of 3221225472 bytes would be cut to that.
  const LONG requested = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(size);
  const HRESULT hr = m_memory->CreateMMFile(text, requested);
  if (hr != S_OK) {
    *error = "the HAL service cannot hold the raster buffer: " + HalResultText(hr);
    return false;
  }
  m_heldBuffer = name;
  return true;
}

// Gives back the buffer, then the lock, then the open scanner, the reverse of the order in which
// they were gained. A step that fails is reported when `err` is given, and the next one is still
// tried.
void HalSession::End(std::ostream* err) {
  if (m_hal) {
    if (!m_heldBuffer.empty()) {
      CComBSTR text{std::wstring_view(m_heldBuffer)};
      const HRESULT hr = m_memory->ReleaseMMFile(text);
      if (hr != S_OK && err) *err << "fv-scan: cannot release the raster buffer: " << HalResultText(hr) << "\n";
    }
    if (m_locked) {
      LONG status = 0;
      const HRESULT hr = m_hal->UnlockScanner(&status);
      if (hr != S_OK && err) *err << "fv-scan: cannot unlock the scanner: " << HalResultText(hr) << "\n";
    }
    if (m_open) {
      const HRESULT hr = Control(KPXHAL_CC_CLOSE_SCANNER, nullptr, nullptr);
      if (hr != S_OK && err) *err << "fv-scan: cannot close the scanner: " << HalResultText(hr) << "\n";
    }
  }
  // Cleared even when a step above failed, so a second End does not repeat the requests.
  m_heldBuffer.clear();
  m_locked = false;
  m_open = false;
  m_memory.Release();
  m_module.Release();
  m_hal.Release();
}

}  // namespace fvscan
