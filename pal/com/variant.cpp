#include "pal/com/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <string>

#include "pal/com/bstr.h"
#include "pal/com/unknown.h"

namespace pal::com {

ULONG plain_element_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY: return 8;
    default: return 0;
  }
}

namespace {

// Each array carries this block in front of its descriptor: the element kind
// (FADF_HAVEVARTYPE) and room for the descriptor's bounds.
struct ArrayBlock {
  VARTYPE vt;
  SAFEARRAY array;
};

ArrayBlock* block_of(SAFEARRAY* psa) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) - offsetof(ArrayBlock, array));
}

std::size_t descriptor_size(UINT dims) {
  return offsetof(ArrayBlock, array) + offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * dims;
}

// The largest array this layer makes: 1 GiB of data.
constexpr std::size_t kMaxArrayBytes = std::size_t{1} << 30;

}  // namespace

bool array_element_count(const SAFEARRAY* psa, std::size_t& count) {
  std::size_t n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    std::size_t e = psa->rgsabound[i].cElements;
    if (e != 0 && n > std::numeric_limits<std::size_t>::max() / e) return false;
    n *= e;
  }
  count = n;
  return true;
}

}  // namespace pal::com

using pal::com::ArrayBlock;

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  const ULONG elem = pal::com::plain_element_size(vt);
  if (!elem || cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
  std::size_t count = 1;
  for (UINT i = 0; i < cDims; ++i) {
    std::size_t e = rgsabound[i].cElements;
    if (e != 0 && count > pal::com::kMaxArrayBytes / e) return nullptr;
    count *= e;
  }
  if (count > pal::com::kMaxArrayBytes / elem) return nullptr;
  auto* block = static_cast<ArrayBlock*>(std::calloc(1, pal::com::descriptor_size(cDims)));
  if (!block) return nullptr;
  void* data = nullptr;
  if (count) {
    data = std::calloc(count, elem);
    if (!data) {
      std::free(block);
      return nullptr;
    }
  }
  block->vt = vt;
  SAFEARRAY* psa = &block->array;
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FADF_HAVEVARTYPE;
  psa->cbElements = elem;
  psa->cLocks = 0;
  psa->pvData = data;
  // Bounds are kept in reverse order, as on Windows.
  for (UINT i = 0; i < cDims; ++i) psa->rgsabound[i] = rgsabound[cDims - 1 - i];
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  std::free(psa->pvData);
  std::free(pal::com::block_of(psa));
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0u; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0u; }

namespace {

const SAFEARRAYBOUND* bound_of(SAFEARRAY* psa, UINT nDim) {
  if (!psa || nDim < 1 || nDim > psa->cDims) return nullptr;
  return &psa->rgsabound[psa->cDims - nDim];
}

}  // namespace

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  const SAFEARRAYBOUND* b = bound_of(psa, nDim);
  if (!b) return DISP_E_BADINDEX;
  *plUbound = static_cast<LONG>(static_cast<LONGLONG>(b->lLbound) + static_cast<LONGLONG>(b->cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  const SAFEARRAYBOUND* b = bound_of(psa, nDim);
  if (!b) return DISP_E_BADINDEX;
  *plLbound = b->lLbound;
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  if (!(psa->fFeatures & FADF_HAVEVARTYPE)) return E_INVALIDARG;
  *pvt = pal::com::block_of(psa)->vt;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  VARTYPE vt;
  if (FAILED(SafeArrayGetVartype(psa, &vt))) return E_INVALIDARG;
  std::size_t count;
  if (!pal::com::array_element_count(psa, count)) return E_OUTOFMEMORY;
  UINT dims = psa->cDims;
  SAFEARRAYBOUND bounds[64];
  SAFEARRAYBOUND* b = dims <= 64 ? bounds : new (std::nothrow) SAFEARRAYBOUND[dims];
  if (!b) return E_OUTOFMEMORY;
  for (UINT i = 0; i < dims; ++i) b[i] = psa->rgsabound[dims - 1 - i];
  SAFEARRAY* copy = SafeArrayCreate(vt, dims, b);
  if (b != bounds) delete[] b;
  if (!copy) return E_OUTOFMEMORY;
  if (count && psa->pvData) std::memcpy(copy->pvData, psa->pvData, count * psa->cbElements);
  *ppsaOut = copy;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Variants.

void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof(VARIANT));
  pvarg->vt = VT_EMPTY;
}

namespace {

bool known_kind(VARTYPE vt) {
  if (vt & VT_BYREF) return true;
  if (vt & VT_ARRAY) return pal::com::plain_element_size(vt & VT_TYPEMASK) != 0;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return true;
    default: return pal::com::plain_element_size(vt) != 0;
  }
}

}  // namespace

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  if (!known_kind(vt)) return DISP_E_BADVARTYPE;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(pvarg->parray);
      if (FAILED(hr)) return hr;
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvarg->punkVal) {
      // IDispatch derives from IUnknown alone, so the pointer is the same.
      if (vt == VT_DISPATCH)
        pvarg->pdispVal->Release();
      else
        pvarg->punkVal->Release();
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  const VARTYPE vt = pvargSrc->vt;
  if (!known_kind(vt)) return DISP_E_BADVARTYPE;
  // Make the copy first, so that a failure leaves the destination as it was.
  VARIANT copy = *pvargSrc;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (vt == VT_BSTR && pvargSrc->bstrVal) {
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                           SysStringByteLen(pvargSrc->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (vt == VT_UNKNOWN && copy.punkVal) {
      copy.punkVal->AddRef();
    } else if (vt == VT_DISPATCH && copy.pdispVal) {
      copy.pdispVal->AddRef();
    }
  }
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *pvargDest = copy;
  return S_OK;
}

namespace {

// A number in one of two forms, so that 64-bit integers convert exactly.
struct Number {
  enum Kind { Signed, Unsigned, Real } kind;
  LONGLONG s = 0;
  ULONGLONG u = 0;
  double r = 0;
};

bool number_of(const VARIANT& v, Number& n, HRESULT& hr);
HRESULT store_number(const Number& n, VARTYPE vt, VARIANT& out);

bool parse_text(const OLECHAR* text, UINT len, Number& n) {
  std::wstring s(text ? text : L"", text ? len : 0);
  // Leading and trailing blanks are allowed around the number.
  std::size_t b = s.find_first_not_of(L" \t");
  std::size_t e = s.find_last_not_of(L" \t");
  if (b == std::wstring::npos) return false;
  s = s.substr(b, e - b + 1);
  if (s.size() == 4 && (s[0] | 0x20) == L't' && (s[1] | 0x20) == L'r' && (s[2] | 0x20) == L'u' &&
      (s[3] | 0x20) == L'e') {
    n = {Number::Signed, -1, 0, 0};
    return true;
  }
  if (s.size() == 5 && (s[0] | 0x20) == L'f' && (s[1] | 0x20) == L'a' && (s[2] | 0x20) == L'l' &&
      (s[3] | 0x20) == L's' && (s[4] | 0x20) == L'e') {
    n = {Number::Signed, 0, 0, 0};
    return true;
  }
  // Only plain decimal text: digits with an optional sign, point and exponent.
  for (wchar_t c : s)
    if (!((c >= L'0' && c <= L'9') || c == L'-' || c == L'+' || c == L'.' || c == L'e' || c == L'E')) return false;
  errno = 0;
  wchar_t* end = nullptr;
  if (s.find_first_of(L".eE") == std::wstring::npos) {
    if (s[0] == L'-') {
      long long v = std::wcstoll(s.c_str(), &end, 10);
      if (*end || errno == ERANGE) return false;
      n = {Number::Signed, v, 0, 0};
    } else {
      unsigned long long v = std::wcstoull(s.c_str(), &end, 10);
      if (*end || errno == ERANGE) return false;
      n = {Number::Unsigned, 0, v, 0};
    }
    return true;
  }
  double v = std::wcstod(s.c_str(), &end);
  if (*end || !std::isfinite(v)) return false;
  n = {Number::Real, 0, 0, v};
  return true;
}

bool number_of(const VARIANT& v, Number& n, HRESULT& hr) {
  switch (v.vt) {
    case VT_EMPTY: n = {Number::Signed, 0, 0, 0}; return true;
    case VT_I1: n = {Number::Signed, v.cVal, 0, 0}; return true;
    case VT_I2: n = {Number::Signed, v.iVal, 0, 0}; return true;
    case VT_BOOL: n = {Number::Signed, v.boolVal ? -1 : 0, 0, 0}; return true;
    case VT_I4: n = {Number::Signed, v.lVal, 0, 0}; return true;
    case VT_INT: n = {Number::Signed, v.intVal, 0, 0}; return true;
    case VT_I8: n = {Number::Signed, v.llVal, 0, 0}; return true;
    case VT_UI1: n = {Number::Unsigned, 0, v.bVal, 0}; return true;
    case VT_UI2: n = {Number::Unsigned, 0, v.uiVal, 0}; return true;
    case VT_UI4: n = {Number::Unsigned, 0, v.ulVal, 0}; return true;
    case VT_UINT: n = {Number::Unsigned, 0, v.uintVal, 0}; return true;
    case VT_UI8: n = {Number::Unsigned, 0, v.ullVal, 0}; return true;
    case VT_R4: n = {Number::Real, 0, 0, v.fltVal}; return true;
    case VT_R8: n = {Number::Real, 0, 0, v.dblVal}; return true;
    case VT_BSTR:
      if (!parse_text(v.bstrVal, SysStringLen(v.bstrVal), n)) {
        hr = DISP_E_TYPEMISMATCH;
        return false;
      }
      return true;
    default: hr = DISP_E_TYPEMISMATCH; return false;
  }
}

// The value as a signed or unsigned integer within [lo, hi]; reals round to
// the nearest integer, halves to even, as Windows does.
bool fits_signed(const Number& n, LONGLONG lo, LONGLONG hi, LONGLONG& out) {
  switch (n.kind) {
    case Number::Signed:
      if (n.s < lo || n.s > hi) return false;
      out = n.s;
      return true;
    case Number::Unsigned:
      if (n.u > static_cast<ULONGLONG>(hi)) return false;
      out = static_cast<LONGLONG>(n.u);
      return true;
    case Number::Real: {
      double r = std::nearbyint(n.r);
      if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) return false;
      if (r >= 9223372036854775807.0) return false;
      out = static_cast<LONGLONG>(r);
      return true;
    }
  }
  return false;
}

bool fits_unsigned(const Number& n, ULONGLONG hi, ULONGLONG& out) {
  switch (n.kind) {
    case Number::Signed:
      if (n.s < 0 || static_cast<ULONGLONG>(n.s) > hi) return false;
      out = static_cast<ULONGLONG>(n.s);
      return true;
    case Number::Unsigned:
      if (n.u > hi) return false;
      out = n.u;
      return true;
    case Number::Real: {
      double r = std::nearbyint(n.r);
      if (!(r >= 0 && r <= static_cast<double>(hi)) || r >= 18446744073709551615.0) return false;
      out = static_cast<ULONGLONG>(r);
      return true;
    }
  }
  return false;
}

double real_of(const Number& n) {
  switch (n.kind) {
    case Number::Signed: return static_cast<double>(n.s);
    case Number::Unsigned: return static_cast<double>(n.u);
    case Number::Real: return n.r;
  }
  return 0;
}

HRESULT store_number(const Number& n, VARTYPE vt, VARIANT& out) {
  LONGLONG s = 0;
  ULONGLONG u = 0;
  VariantInit(&out);
  switch (vt) {
    case VT_I1:
      if (!fits_signed(n, -128, 127, s)) return DISP_E_OVERFLOW;
      out.cVal = static_cast<CHAR>(s);
      break;
    case VT_I2:
      if (!fits_signed(n, -32768, 32767, s)) return DISP_E_OVERFLOW;
      out.iVal = static_cast<SHORT>(s);
      break;
    case VT_I4:
    case VT_INT:
      if (!fits_signed(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), s))
        return DISP_E_OVERFLOW;
      out.lVal = static_cast<LONG>(s);
      break;
    case VT_I8:
      if (!fits_signed(n, std::numeric_limits<LONGLONG>::min(), std::numeric_limits<LONGLONG>::max(), s))
        return DISP_E_OVERFLOW;
      out.llVal = s;
      break;
    case VT_UI1:
      if (!fits_unsigned(n, 0xFF, u)) return DISP_E_OVERFLOW;
      out.bVal = static_cast<BYTE>(u);
      break;
    case VT_UI2:
      if (!fits_unsigned(n, 0xFFFF, u)) return DISP_E_OVERFLOW;
      out.uiVal = static_cast<USHORT>(u);
      break;
    case VT_UI4:
    case VT_UINT:
      if (!fits_unsigned(n, 0xFFFFFFFFu, u)) return DISP_E_OVERFLOW;
      out.ulVal = static_cast<ULONG>(u);
      break;
    case VT_UI8:
      if (!fits_unsigned(n, std::numeric_limits<ULONGLONG>::max(), u)) return DISP_E_OVERFLOW;
      out.ullVal = u;
      break;
    case VT_R4: {
      double r = real_of(n);
      if (std::fabs(r) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(r);
      break;
    }
    case VT_R8: out.dblVal = real_of(n); break;
    case VT_BOOL: out.boolVal = real_of(n) != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  out.vt = vt;
  return S_OK;
}

HRESULT number_to_text(const VARIANT& v, USHORT flags, VARIANT& out) {
  wchar_t buf[64];
  switch (v.vt) {
    case VT_EMPTY: buf[0] = 0; break;
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL)
        std::swprintf(buf, 64, L"%ls", v.boolVal ? L"True" : L"False");
      else
        std::swprintf(buf, 64, L"%d", v.boolVal ? -1 : 0);
      break;
    case VT_R4: std::swprintf(buf, 64, L"%.7G", static_cast<double>(v.fltVal)); break;
    case VT_R8: std::swprintf(buf, 64, L"%.15G", v.dblVal); break;
    default: {
      Number n{};
      HRESULT hr = S_OK;
      if (!number_of(v, n, hr)) return hr;
      if (n.kind == Number::Signed)
        std::swprintf(buf, 64, L"%lld", static_cast<long long>(n.s));
      else
        std::swprintf(buf, 64, L"%llu", static_cast<unsigned long long>(n.u));
    }
  }
  VariantInit(&out);
  out.bstrVal = SysAllocString(buf);
  if (!out.bstrVal) return E_OUTOFMEMORY;
  out.vt = VT_BSTR;
  return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr;
  if (pvarSrc->vt == vt) {
    hr = VariantCopy(&result, pvarSrc);
  } else if (vt == VT_EMPTY) {
    hr = S_OK;
  } else if (vt == VT_BSTR) {
    hr = (pvarSrc->vt & (VT_ARRAY | VT_BYREF)) ? DISP_E_TYPEMISMATCH : number_to_text(*pvarSrc, wFlags, result);
  } else if (pal::com::plain_element_size(vt) && vt != VT_ERROR && vt != VT_DATE && vt != VT_CY) {
    Number n{};
    hr = S_OK;
    if (number_of(*pvarSrc, n, hr)) hr = store_number(n, vt, result);
  } else {
    hr = DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  // The source may be the destination: it is cleared only now.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}
