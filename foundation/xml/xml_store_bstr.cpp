/*
 * Converts between COM strings, boundary text and wide buffers for the store template, whose
 * integer setters call FormatInt, then FreeBuffer.
 */
#include "foundation/xml/xml_store_bstr.h"

#include <cwchar>

int MSXML6StoreBSTR::FormatInt(wchar_t** buffer, int value) {
  constexpr UINT kChars = 32;
  if (!buffer) return 0;
  // A buffer passed in is reused and must have room for 32 characters.
  if (!*buffer) *buffer = SysAllocStringLen(nullptr, kChars);
  if (!*buffer) return 0;
  // The string holds kChars characters and its terminator.
  const int written = std::swprintf(*buffer, kChars, L"%d", value);
  return written < 0 ? 0 : written;
}

void MSXML6StoreBSTR::FromBSTR(CComBSTR& out, const XmlText& text) {
  // Without the null test, a null string would match empty text and stay null.
  if (out.m_str && out.view() == text) return;
  out.Attach(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

void MSXML6StoreBSTR::ToBSTR(XmlText& out, const CComBSTR& value) { out.assign(value.view()); }

void MSXML6StoreBSTR::ToBSTR(XmlText& out, const wchar_t* value) { out = value ? value : L""; }

void MSXML6StoreBSTR::FreeBuffer(wchar_t** buffer) {
  if (!buffer) return;
  // SysFreeString ignores null, so a failed allocation in FormatInt needs no special case.
  SysFreeString(*buffer);
  *buffer = nullptr;
}

const wchar_t* MSXML6StoreBSTR::ToWideString(const CComBSTR& value, bool& mustFree) {
  mustFree = false;
  return value.m_str;
}
