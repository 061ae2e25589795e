#include "pal/com/wire.h"

#include <cstring>

#include "pal/base/utf.h"
#include "pal/com/bstr.h"
#include "pal/com/channel.h"

namespace pal::com::wire {

namespace {

// The size of the value of a plain variant kind (0 for none).
std::size_t scalar_size(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return 0;
    default: return plain_element_size(vt);
  }
}

constexpr std::uint16_t kMaxDims = 64;

}  // namespace

void Writer::raw(const void* data, std::size_t size) {
  auto* p = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

bool Writer::bstr_body(BSTR b) {
  if (!b) {
    u8(0);
    return true;
  }
  const UINT bytes = SysStringByteLen(b);
  if (bytes % sizeof(OLECHAR) != 0) {
    if (bytes > kMaxStringUnits * sizeof(char16_t)) return fail(E_INVALIDARG);
    u8(2);
    u32(bytes);
    raw(b, bytes);
    return true;
  }
  std::u16string text = pal::to_utf16(std::wstring_view(b, bytes / sizeof(OLECHAR)));
  if (text.size() > kMaxStringUnits) return fail(E_INVALIDARG);
  u8(1);
  u32(static_cast<std::uint32_t>(text.size()));
  raw(text.data(), text.size() * sizeof(char16_t));
  return true;
}

bool Writer::array_body(const SAFEARRAY* psa) {
  if (!psa) {
    u8(0);
    return true;
  }
  auto* a = const_cast<SAFEARRAY*>(psa);
  VARTYPE vt;
  if (FAILED(SafeArrayGetVartype(a, &vt)) || plain_element_size(vt) != psa->cbElements)
    return fail(DISP_E_BADVARTYPE);
  std::size_t count;
  if (psa->cDims == 0 || psa->cDims > kMaxDims || !array_element_count(psa, count)) return fail(E_INVALIDARG);
  if (count > kMaxBody / psa->cbElements) return fail(E_INVALIDARG);
  if (count && !psa->pvData) return fail(E_INVALIDARG);
  u8(1);
  u16(vt);
  u16(psa->cDims);
  u32(psa->cbElements);
  // First dimension first: the descriptor keeps them in reverse order.
  for (USHORT i = psa->cDims; i-- > 0;) {
    u32(psa->rgsabound[i].cElements);
    u32(static_cast<std::uint32_t>(psa->rgsabound[i].lLbound));
  }
  raw(psa->pvData, count * psa->cbElements);
  return true;
}

bool Writer::variant_body(const VARIANT& v) {
  const VARTYPE vt = v.vt;
  if (vt & VT_BYREF) return fail(DISP_E_BADVARTYPE);
  if (vt & VT_ARRAY) {
    VARTYPE element = vt & VT_TYPEMASK;
    if (!plain_element_size(element)) return fail(DISP_E_BADVARTYPE);
    if (v.parray) {
      VARTYPE actual;
      if (FAILED(SafeArrayGetVartype(v.parray, &actual)) || actual != element) return fail(DISP_E_BADVARTYPE);
    }
    u16(vt);
    return array_body(v.parray);
  }
  switch (vt) {
    case VT_BSTR:
      u16(vt);
      return bstr_body(v.bstrVal);
    case VT_UNKNOWN:
      u16(vt);
      return interface_body(v.punkVal, IID_IUnknown);
    case VT_DISPATCH:
      u16(vt);
      return interface_body(v.pdispVal, IID_IDispatch);
    case VT_EMPTY:
    case VT_NULL: u16(vt); return true;
    default: {
      std::size_t size = scalar_size(vt);
      if (!size) return fail(DISP_E_BADVARTYPE);
      u16(vt);
      raw(&v.llVal, size);
      return true;
    }
  }
}

bool Writer::interface_body(IUnknown* object, const GUID& iid) {
  if (!object) {
    u8(0);
    return true;
  }
  if (direction_ != Reply || !channel_) return fail(DISP_E_BADVARTYPE);
  std::uint64_t id = 0;
  if (!channel_->export_interface(object, iid, id)) return fail(E_NOINTERFACE);
  u8(1);
  u64(id);
  return true;
}

bool Reader::raw(void* out, std::size_t size) {
  if (size > size_ - pos_) return fail("truncated message");
  if (size) std::memcpy(out, data_ + pos_, size);
  pos_ += size;
  return true;
}

bool Reader::peek(Tag& t) const {
  if (pos_ >= size_) return false;
  t = static_cast<Tag>(data_[pos_]);
  return true;
}

bool Reader::expect(Tag t) {
  std::uint8_t got;
  if (!u8(got)) return false;
  if (got != t) return fail("argument of the wrong kind");
  return true;
}

bool Reader::bstr_body(BSTR& out) {
  out = nullptr;
  std::uint8_t form;
  if (!u8(form)) return false;
  if (form == 0) return true;
  std::uint32_t count;
  if (!u32(count)) return false;
  if (form == 1) {
    if (count > kMaxStringUnits) return fail("oversized string");
    if (std::size_t{count} * sizeof(char16_t) > left()) return fail("truncated message");
    std::u16string text(count, u'\0');
    raw(text.data(), count * sizeof(char16_t));
    std::wstring wide = pal::from_utf16(text);
    out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  } else if (form == 2) {
    if (count > kMaxStringUnits * sizeof(char16_t)) return fail("oversized string");
    if (count > left()) return fail("truncated message");
    out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(data_ + pos_), count);
    pos_ += count;
  } else {
    return fail("malformed string");
  }
  return out ? true : fail("out of memory");
}

bool Reader::array_body(SAFEARRAY*& out) {
  out = nullptr;
  std::uint8_t present;
  if (!u8(present)) return false;
  if (present == 0) return true;
  if (present != 1) return fail("malformed array");
  std::uint16_t vt, dims;
  std::uint32_t element;
  if (!u16(vt) || !u16(dims) || !u32(element)) return false;
  if (!plain_element_size(vt) || plain_element_size(vt) != element) return fail("malformed array");
  if (dims == 0 || dims > kMaxDims) return fail("malformed array");
  SAFEARRAYBOUND bounds[kMaxDims];
  std::size_t count = 1;
  for (std::uint16_t i = 0; i < dims; ++i) {
    std::uint32_t n, lb;
    if (!u32(n) || !u32(lb)) return false;
    bounds[i].cElements = n;
    bounds[i].lLbound = static_cast<LONG>(lb);
    if (n != 0 && count > kMaxBody / n) return fail("oversized array");
    count *= n;
  }
  if (count > left() / element) return fail("truncated message");
  out = SafeArrayCreate(vt, dims, bounds);
  if (!out) return fail("out of memory");
  raw(out->pvData, count * element);
  return true;
}

bool Reader::variant_body(VARIANT& out) {
  VariantInit(&out);
  std::uint16_t vt;
  if (!u16(vt)) return false;
  if (vt & VT_BYREF) return fail("variant of a kind that cannot travel");
  if (vt & VT_ARRAY) {
    const VARTYPE element = vt & VT_TYPEMASK;
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !plain_element_size(element)) return fail("malformed array");
    SAFEARRAY* psa = nullptr;
    if (!array_body(psa)) return false;
    VARTYPE actual = element;
    if (psa) SafeArrayGetVartype(psa, &actual);
    if (actual != element) {
      SafeArrayDestroy(psa);
      return fail("malformed array");
    }
    out.vt = vt;
    out.parray = psa;
    return true;
  }
  switch (vt) {
    case VT_BSTR: {
      BSTR b = nullptr;
      if (!bstr_body(b)) return false;
      out.vt = VT_BSTR;
      out.bstrVal = b;
      return true;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      void* p = nullptr;
      if (!interface_body(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &p)) return false;
      out.vt = vt;
      out.byref = p;
      return true;
    }
    case VT_EMPTY:
    case VT_NULL: out.vt = vt; return true;
    default: {
      std::size_t size = scalar_size(vt);
      if (!size) return fail("variant of a kind that cannot travel");
      if (!raw(&out.llVal, size)) return false;
      out.vt = vt;
      return true;
    }
  }
}

bool Reader::interface_body(const GUID& iid, void** out) {
  *out = nullptr;
  std::uint8_t present;
  if (!u8(present)) return false;
  if (present == 0) return true;
  if (present != 1) return fail("malformed interface");
  if (direction_ != Reply || !channel_) return fail("interface of the caller's process");
  std::uint64_t id;
  if (!u64(id)) return false;
  HRESULT hr = channel_->import_interface(id, iid, out);
  if (FAILED(hr) && SUCCEEDED(import_hr_)) import_hr_ = hr;
  return true;
}

}  // namespace pal::com::wire
