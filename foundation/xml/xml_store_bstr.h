// The complete XML store over the COM string class: the store of the driver
// library, whose documents travel as BSTRs. It differs from MSXML6StoreSTL
// only in the six conversions between CComBSTR, the boundary text and plain
// wide texts.
#pragma once

#include <string>

#include "foundation/xml/xml_store.h"
#include "pal/com/atl.h"

class MSXML6StoreBSTR final : public MSXML6StoreTmpl<CComBSTR>, public MSXML6StoreBase {
  FV_LOG_METHOD_FAMILY(L"MSXML6StoreBSTR");

 public:
  MSXML6StoreBSTR() = default;
  ~MSXML6StoreBSTR() override = default;

  using MSXML6StoreTmpl<CComBSTR>::GetAttribute;
  using MSXML6StoreTmpl<CComBSTR>::SetContext;

  // Allocates a COM string of 32 characters when *buffer is empty and writes
  // the decimal text into it; FreeBuffer frees it.
  int FormatInt(wchar_t** buffer, int value) override;
  // The held string becomes a copy of the text.
  void FromBSTR(CComBSTR& out, const XmlText& text) override;
  // A copy of the held string (empty for a null string).
  void ToBSTR(XmlText& out, const CComBSTR& value) override;
  void ToBSTR(XmlText& out, const wchar_t* value) override;
  void FreeBuffer(wchar_t** buffer) override;
  // The held string itself (null for a null string); never to be freed.
  const wchar_t* ToWideString(const CComBSTR& value, bool& mustFree) override;
};
