/*
 * Converts GUIDs to and from their braced text and supplies the task allocator on top of the C
 * heap. Parsing runs through one helper that takes the error code to report, so the CLSID and IID
 * entry points differ only in that code. Formatting starts from one string builder, whose result
 * is copied into the caller's buffer or a fresh task block.
 */
#include "pal/com/guid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace pal::com {

std::wstring guid_to_string(const GUID& g) {
  wchar_t buf[40];
  std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Compares the bytes as they lie in memory, so the order need not match that of the text forms; it
// is only consistent.
bool GuidLess::operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

namespace {

// Only the braced form is a CLSID or IID text.
bool parse_braced(LPCOLESTR text, GUID& out) {
  if (!text) return false;
  std::wstring_view view(text);
  // The length test matters because parse_guid also accepts the 36 characters without braces.
  return view.size() == 38 && view.front() == L'{' && parse_guid(view, out);
}

HRESULT to_task_string(const GUID& g, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::wstring text = guid_to_string(g);
  auto* mem = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!mem) return E_OUTOFMEMORY;
  std::wmemcpy(mem, text.c_str(), text.size() + 1);
  *out = mem;
  return S_OK;
}

}  // namespace
}  // namespace pal::com

namespace pal::com {
namespace {

HRESULT from_braced(LPCOLESTR text, GUID* out, HRESULT error) {
  if (!out) return E_INVALIDARG;
  GUID g{};
  if (!parse_braced(text, g)) {
    *out = GUID_NULL;
    return error;
  }
  *out = g;
  return S_OK;
}

}  // namespace
}  // namespace pal::com

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) { return pal::com::from_braced(lpsz, pclsid, CO_E_CLASSSTRING); }
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return pal::com::from_braced(lpsz, lpiid, E_INVALIDARG); }

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  std::wstring text = pal::com::guid_to_string(rguid);
  const int needed = static_cast<int>(text.size()) + 1;
  // Nothing is written when the buffer is short: 38 characters plus the terminator need 39, so a
  // cchMax of 38 yields 0.
  if (!lpsz || cchMax < needed) return 0;
  std::wmemcpy(lpsz, text.c_str(), text.size() + 1);
  return needed;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return pal::com::to_task_string(rclsid, lplpsz); }
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return pal::com::to_task_string(rclsid, lplpsz); }

// A zero size becomes one byte, so null means failure and not an empty request.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }
