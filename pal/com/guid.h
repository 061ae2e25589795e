// GUIDs in text and in code, interface identifiers bound to interface types,
// and the task allocator.
//
// Text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters; hex
// digits are accepted in either case and written in upper case.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "pal/com/types.h"

using LPCLSID = CLSID*;
using LPIID = IID*;

inline constexpr GUID GUID_NULL{};
inline constexpr CLSID CLSID_NULL{};
inline constexpr IID IID_NULL{};

// "{...}" to a CLSID: CO_E_CLASSSTRING (and CLSID_NULL) for any other text.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// The same for an interface identifier: E_INVALIDARG for any other text.
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// Writes the text form with its terminator; the result is the number of
// characters written including the terminator (39), or 0 when cchMax is
// smaller than that.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The text form in memory of CoTaskMemAlloc, which the caller frees with
// CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

namespace pal::com {

// Parses the text form, with or without braces; false for anything else.
constexpr bool parse_guid(std::wstring_view text, GUID& out);
// The text form with braces, in upper case.
std::wstring guid_to_string(const GUID& guid);

namespace detail {
constexpr int hex_value(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}
template <class T>
constexpr bool parse_hex(std::wstring_view text, std::size_t pos, std::size_t digits, T& out) {
  T value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    int v = hex_value(text[pos + i]);
    if (v < 0) return false;
    value = static_cast<T>((value << 4) | static_cast<T>(v));
  }
  out = value;
  return true;
}
}  // namespace detail

constexpr bool parse_guid(std::wstring_view text, GUID& out) {
  if (text.size() == 38) {
    if (text.front() != L'{' || text.back() != L'}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  if (text[8] != L'-' || text[13] != L'-' || text[18] != L'-' || text[23] != L'-') return false;
  GUID g{};
  if (!detail::parse_hex(text, 0, 8, g.Data1) || !detail::parse_hex(text, 9, 4, g.Data2) ||
      !detail::parse_hex(text, 14, 4, g.Data3))
    return false;
  for (std::size_t i = 0; i < 2; ++i)
    if (!detail::parse_hex(text, 19 + 2 * i, 2, g.Data4[i])) return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (!detail::parse_hex(text, 24 + 2 * i, 2, g.Data4[2 + i])) return false;
  out = g;
  return true;
}

// A GUID from its text form at compile time: make_guid(L"{...}").
consteval GUID make_guid(std::wstring_view text) {
  GUID g{};
  if (!parse_guid(text, g)) throw "malformed GUID text";
  return g;
}

// The interface identifier bound to an interface type by FV_INTERFACE_ID.
template <class I>
struct interface_id;

template <class I>
constexpr const GUID& uuid_of() {
  return interface_id<I>::value;
}

// Strict weak order of GUIDs, for maps keyed by identifiers.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const;
};

}  // namespace pal::com

// Binds an identifier to an interface type, at global scope:
//   FV_INTERFACE_ID(IKPXHAL, "{7844D642-12BB-435B-B110-636EBA93D706}");
// pal::com::uuid_of<IKPXHAL>() then answers it, and CComPtr and
// IID_PPV_ARGS use it.
#define FV_INTERFACE_ID(Interface, text)                                               \
  template <>                                                                          \
  struct pal::com::interface_id<Interface> {                                           \
    static constexpr GUID value = ::pal::com::make_guid(L"" text);                     \
  }

// The identifier and the out pointer of a typed interface pointer.
#define IID_PPV_ARGS(pp) ::pal::com::uuid_of<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), \
                         reinterpret_cast<void**>(pp)
