// The small COM helper classes that the components use by their ATL names:
// CComPtr and CComQIPtr (counted interface pointers), CComBSTR (an owned
// BSTR) and CComVariant (an owned VARIANT).
#pragma once

#include <cstring>
#include <cwchar>
#include <memory>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>

#include "pal/base/utf.h"
#include "pal/com/bstr.h"
#include "pal/com/runtime.h"

// ---------------------------------------------------------------------------
// CComPtr: holds one reference of an interface pointer.

template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  // Takes a reference of its own, so the caller keeps and must still release the one it had. Null
  // is accepted and counts nothing.
  CComPtr(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  // The reference moves over without touching the count; the source is left null, so its
  // destructor releases nothing.
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* lp) noexcept {
    if (lp != p) {
      // The new object is counted before the old one is released: if the old object held the last
      // other reference to lp, releasing it first would destroy lp. The member already shows the
      // new pointer when the old object's Release runs.
      if (lp) lp->AddRef();
      T* old = std::exchange(p, lp);
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    // std::addressof is needed because this class overloads operator&, which would release the
    // held pointer just by asking for its address.
    if (this != std::addressof(other)) {
      Release();
      p = std::exchange(other.p, nullptr);
    }
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  operator T*() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  T* operator->() const noexcept { return p; }
  bool operator!() const noexcept { return p == nullptr; }
  // The address for an out argument. A pointer still held is released first,
  // so that filling a used holder never leaks its old reference.
  T** operator&() noexcept {
    Release();
    return &p;
  }

  // The member is set to null before the object's Release runs, so code re-entered from the
  // object's destruction sees an empty holder, and a second call does nothing.
  void Release() noexcept {
    if (T* old = std::exchange(p, nullptr)) old->Release();
  }
  // Takes over the caller's reference without AddRef. lp must therefore carry a reference of its
  // own, even when it equals the pointer already held, because the held one is released first.
  void Attach(T* lp) noexcept {
    Release();
    p = lp;
  }
  // Passes the reference to the caller, who must release it; the holder becomes empty without a
  // Release.
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  // The caller receives a counted pointer to release. An empty holder yields null and still
  // returns S_OK.
  HRESULT CopyTo(T** ppT) const noexcept {
    if (!ppT) return E_POINTER;
    *ppT = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const noexcept {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(pal::com::uuid_of<Q>(), reinterpret_cast<void**>(pp));
  }
  HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept {
    // The call below writes straight over the raw member, so a reference still held has to be
    // given up first. If creation then fails, the old object is gone as well.
    Release();
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, pal::com::uuid_of<T>(), reinterpret_cast<void**>(&p));
  }
  // True when both point at the same object (compared by their IUnknown).
  bool IsEqualObject(IUnknown* other) const noexcept {
    if (!p && !other) return true;
    if (!p || !other) return false;
    // COM promises a stable pointer per object only for IID_IUnknown; two other interface pointers
    // of one object may differ. The references gained here are dropped after the comparison, since
    // only the addresses matter.
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    bool same = a == b;
    if (a) a->Release();
    if (b) b->Release();
    return same;
  }

  // Either null or one counted reference. Writing to it directly bypasses the counting that the
  // methods do.
  T* p = nullptr;
};

// CComQIPtr: a CComPtr that takes any interface and asks it for T.
template <class T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
  // QueryInterface returns an already counted pointer, so it goes into p without another AddRef;
  // an unsupported interface leaves the holder null. The constraint removes this overload when T
  // is IUnknown, where it would duplicate the T* constructor.
  CComQIPtr(IUnknown* lp) noexcept
    requires(!std::is_same_v<T, IUnknown>)
  {
    if (lp) lp->QueryInterface(pal::com::uuid_of<T>(), reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr& operator=(T* lp) noexcept {
    CComPtr<T>::operator=(lp);
    return *this;
  }
  CComQIPtr& operator=(IUnknown* lp) noexcept
    requires(!std::is_same_v<T, IUnknown>)
  {
    // The query finishes before Attach releases the old pointer, so lp may be an object that only
    // the old one keeps alive. When lp is null or lacks the interface, q stays null and the holder
    // ends up empty.
    T* q = nullptr;
    if (lp) lp->QueryInterface(pal::com::uuid_of<T>(), reinterpret_cast<void**>(&q));
    this->Attach(q);
    return *this;
  }
};

// ---------------------------------------------------------------------------
// CComBSTR: owns one BSTR (or none).

class CComBSTR {
 public:
  CComBSTR() noexcept = default;
  // Reserves nSize characters with no source text to copy; the caller fills them in. Being
  // explicit, it keeps a plain integer from silently turning into a string.
  explicit CComBSTR(int nSize) : m_str(SysAllocStringLen(nullptr, static_cast<UINT>(nSize))) {}
  CComBSTR(int nSize, LPCOLESTR sz) : m_str(SysAllocStringLen(sz, static_cast<UINT>(nSize))) {}
  CComBSTR(LPCOLESTR pSrc) : m_str(SysAllocString(pSrc)) {}
  // Narrow text is UTF-8 (the ANSI code page of this system).
  CComBSTR(LPCSTR pSrc) {
    // Null text leaves the string null, whereas "" gives an allocated string of length 0.
    if (pSrc) assign(pal::from_utf8(pSrc));
  }
  CComBSTR(std::wstring_view text) { assign(text); }
  CComBSTR(REFGUID guid) { assign(pal::com::guid_to_string(guid)); }
  CComBSTR(const CComBSTR& src) : m_str(src.Copy()) {}
  CComBSTR(CComBSTR&& src) noexcept : m_str(std::exchange(src.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& src) {
    if (this != std::addressof(src)) Attach(src.Copy());
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& src) noexcept {
    // The source is emptied before Attach frees the old string, so the BSTR never has two owners.
    if (this != std::addressof(src)) Attach(std::exchange(src.m_str, nullptr));
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR pSrc) {
    // The copy is made before Attach frees the old string, so pSrc may point into the middle of
    // this very string. Assigning the own pointer changes nothing.
    if (pSrc != m_str) Attach(SysAllocString(pSrc));
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  // The address for an out argument; a string still held is freed first.
  BSTR* operator&() noexcept {
    Empty();
    return &m_str;
  }
  bool operator!() const noexcept { return m_str == nullptr; }

  unsigned int Length() const noexcept { return SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }
  // A new BSTR with the same content (null for a null string).
  BSTR Copy() const {
    // Copies by byte length, not up to the first null character, so embedded nulls and binary
    // content survive.
    return m_str ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), SysStringByteLen(m_str)) : nullptr;
  }
  HRESULT CopyTo(BSTR* pbstr) const {
    if (!pbstr) return E_POINTER;
    *pbstr = Copy();
    // Null is a failure only if there was something to copy; a null string copies as null with
    // S_OK.
    return (m_str && !*pbstr) ? E_OUTOFMEMORY : S_OK;
  }
  // Takes ownership of src, which must not be freed elsewhere afterwards. The check keeps a string
  // attached to itself from being freed while still in use.
  void Attach(BSTR src) noexcept {
    if (src != m_str) {
      SysFreeString(m_str);
      m_str = src;
    }
  }
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
  void Empty() noexcept {
    SysFreeString(m_str);
    m_str = nullptr;
  }

  // Builds the joined string in a new block and swaps it in last. With "ab" held and "cd"
  // appended, old is 2, the block has 4 characters, and the parts land at offsets 0 and 2. The old
  // block lives until both copies are done, so lpsz may point into it, and a failed allocation
  // leaves the string as it was. Appending nothing keeps a null string null.
  HRESULT Append(LPCOLESTR lpsz, int nLen) {
    if (!lpsz || nLen <= 0) return S_OK;
    const UINT old = Length();
    BSTR fresh = SysAllocStringLen(nullptr, old + static_cast<UINT>(nLen));
    if (!fresh) return E_OUTOFMEMORY;
    if (old) std::wmemcpy(fresh, m_str, old);
    std::wmemcpy(fresh + old, lpsz, static_cast<std::size_t>(nLen));
    Attach(fresh);
    return S_OK;
  }
  HRESULT Append(LPCOLESTR lpsz) { return lpsz ? Append(lpsz, static_cast<int>(std::wcslen(lpsz))) : S_OK; }
  // Passes the stored length, so embedded nulls are appended too; the plain pointer overload stops
  // at the first one.
  HRESULT Append(const CComBSTR& src) { return Append(src.m_str, static_cast<int>(src.Length())); }
  HRESULT Append(wchar_t ch) { return Append(&ch, 1); }
  HRESULT AppendBSTR(BSTR p) { return Append(p, static_cast<int>(SysStringLen(p))); }
  // The result of Append is not passed on. Callers that must notice a failed allocation should
  // call Append itself.
  CComBSTR& operator+=(const CComBSTR& src) {
    Append(src);
    return *this;
  }
  CComBSTR& operator+=(LPCOLESTR src) {
    Append(src);
    return *this;
  }

  HRESULT ToLower() {
    // Converts in place, one character to one character, so the length stays the same. A null
    // string has length 0 and skips the loop.
    for (UINT i = 0; i < Length(); ++i) m_str[i] = static_cast<OLECHAR>(std::towlower(m_str[i]));
    return S_OK;
  }
  HRESULT ToUpper() {
    for (UINT i = 0; i < Length(); ++i) m_str[i] = static_cast<OLECHAR>(std::towupper(m_str[i]));
    return S_OK;
  }

  // Content comparisons; a null string equals an empty one, as ATL compares.
  bool operator==(const CComBSTR& other) const noexcept { return view() == other.view(); }
  bool operator==(LPCOLESTR other) const noexcept { return view() == std::wstring_view(other ? other : L""); }
  bool operator<(const CComBSTR& other) const noexcept { return view() < other.view(); }

  std::wstring_view view() const noexcept { return m_str ? std::wstring_view(m_str, Length()) : std::wstring_view(); }

  BSTR m_str = nullptr;

 private:
  // Empty text becomes an allocated string of length 0, not null; null here means that the
  // allocation failed.
  void assign(std::wstring_view text) { Attach(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))); }
};

// ---------------------------------------------------------------------------
// CComVariant: a VARIANT that clears itself.

class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { VariantInit(this); }
  ~CComVariant() { Clear(); }
  CComVariant(const VARIANT& src) {
    // VariantCopy clears its destination first, so the type must be valid before the call;
    // otherwise leftover bytes could be taken for a value to free.
    VariantInit(this);
    Copy(&src);
  }
  CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
  // Copies the bits, then marks the source empty without clearing it, so that just one of the two
  // frees the string, array or interface.
  CComVariant(CComVariant&& src) noexcept : VARIANT(src) { VariantInit(&src); }
  CComVariant(LPCOLESTR text) { set_bstr(SysAllocString(text), text != nullptr); }
  CComVariant(const CComBSTR& text) { set_bstr(text.Copy(), text.m_str != nullptr); }
  // VARIANT_TRUE is -1, not 1, so the bool is translated rather than stored as it is.
  CComVariant(bool value) noexcept { assign(VT_BOOL, &VARIANT::boolVal, value ? VARIANT_TRUE : VARIANT_FALSE); }
  // VT_I4 by default; VT_INT when asked.
  CComVariant(int value, VARTYPE type = VT_I4) noexcept {
    // Any other requested type falls back to VT_I4: passing VT_I2 still yields a VT_I4.
    assign(type == VT_INT ? VT_INT : VT_I4, &VARIANT::lVal, value);
  }
  // VT_UI4 by default; VT_UINT when asked.
  CComVariant(unsigned int value, VARTYPE type = VT_UI4) noexcept {
    assign(type == VT_UINT ? VT_UINT : VT_UI4, &VARIANT::ulVal, value);
  }
  CComVariant(BYTE value) noexcept { assign(VT_UI1, &VARIANT::bVal, value); }
  CComVariant(short value) noexcept { assign(VT_I2, &VARIANT::iVal, value); }
  CComVariant(unsigned short value) noexcept { assign(VT_UI2, &VARIANT::uiVal, value); }
  CComVariant(char value) noexcept { assign(VT_I1, &VARIANT::cVal, value); }
  CComVariant(LONGLONG value) noexcept { assign(VT_I8, &VARIANT::llVal, value); }
  CComVariant(ULONGLONG value) noexcept { assign(VT_UI8, &VARIANT::ullVal, value); }
  CComVariant(float value) noexcept { assign(VT_R4, &VARIANT::fltVal, value); }
  CComVariant(double value, VARTYPE type = VT_R8) noexcept {
    assign(type == VT_DATE ? VT_DATE : VT_R8, &VARIANT::dblVal, value);
  }
  CComVariant(IUnknown* p) noexcept {
    assign(VT_UNKNOWN, &VARIANT::punkVal, p);
    // The variant needs a reference of its own, because clearing it later releases the pointer.
    if (p) p->AddRef();
  }
  CComVariant(IDispatch* p) noexcept {
    assign(VT_DISPATCH, &VARIANT::pdispVal, p);
    if (p) p->AddRef();
  }
  // A copy of the array, as VT_ARRAY with the array's element kind.
  CComVariant(const SAFEARRAY* psa) {
    VariantInit(this);
    VARTYPE element;
    SAFEARRAY* copy = nullptr;
    auto* src = const_cast<SAFEARRAY*>(psa);
    // A null psa gives an empty variant, while a failed step gives VT_ERROR. For an array of VT_I4
    // (3) the type becomes 0x2000 | 3 = 0x2003. The const_cast is there because the SafeArray
    // functions take non-const pointers.
    if (psa && SUCCEEDED(SafeArrayGetVartype(src, &element)) && SUCCEEDED(SafeArrayCopy(src, &copy))) {
      vt = static_cast<VARTYPE>(VT_ARRAY | element);
      parray = copy;
    } else if (psa) {
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
    }
  }

  CComVariant& operator=(const CComVariant& src) {
    if (this != &src) Copy(&src);
    return *this;
  }
  CComVariant& operator=(const VARIANT& src) {
    if (static_cast<const VARIANT*>(this) != &src) Copy(&src);
    return *this;
  }
  CComVariant& operator=(CComVariant&& src) noexcept {
    if (this != &src) {
      Clear();
      static_cast<VARIANT&>(*this) = src;
      VariantInit(&src);
    }
    return *this;
  }
  // Picks the constructor that fits the value, then moves the result in. The old content is
  // cleared only after the new value is built, so a variant can be assigned its own bstrVal. The
  // constraint keeps non-const variants from matching this template better than the copy
  // assignments.
  template <class V>
    requires(!std::is_base_of_v<VARIANT, std::remove_cvref_t<V>>)
  CComVariant& operator=(V&& value) {
    CComVariant tmp(std::forward<V>(value));
    return *this = std::move(tmp);
  }

  HRESULT Clear() { return VariantClear(this); }
  HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
  // Hands the value over to *dest (which is cleared first) and leaves this
  // variant empty.
  HRESULT Detach(VARIANT* dest) {
    if (!dest) return E_POINTER;
    // dest must be an initialised VARIANT, since clearing reads its type. If clearing fails, this
    // variant keeps its value.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    *dest = *this;
    VariantInit(this);
    return S_OK;
  }
  // Takes over *src, which is left empty.
  HRESULT Attach(VARIANT* src) {
    if (!src) return E_INVALIDARG;
    HRESULT hr = Clear();
    if (FAILED(hr)) return hr;
    static_cast<VARIANT&>(*this) = *src;
    // Resets the source without freeing: its resources now belong to this variant.
    VariantInit(src);
    return S_OK;
  }
  HRESULT CopyTo(BSTR* pstrDest) const {
    if (!pstrDest) return E_POINTER;
    // No conversion is attempted, and *pstrDest is left unwritten for other types.
    if (vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    *pstrDest = bstrVal ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstrVal), SysStringByteLen(bstrVal))
                        : nullptr;
    return (bstrVal && !*pstrDest) ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT ChangeType(VARTYPE vtNew, const VARIANT* src = nullptr) {
    // Without src the variant is converted in place.
    return VariantChangeType(this, src ? src : this, 0, vtNew);
  }

  // Same kind and same value (strings by content, arrays by identity).
  bool operator==(const VARIANT& other) const noexcept;
  bool operator!=(const VARIANT& other) const noexcept { return !(*this == other); }

 private:
  // For constructors only: it overwrites the storage without clearing, so a value held before
  // would leak.
  template <class V>
  void assign(VARTYPE type, V VARIANT::*member, V value) noexcept {
    VariantInit(this);
    vt = type;
    this->*member = value;
  }
  void set_bstr(BSTR b, bool wanted) {
    VariantInit(this);
    // wanted tells a null source from a failed allocation, as b is null in both cases. A null
    // source becomes VT_BSTR with a null string; a failed copy becomes VT_ERROR.
    if (b || !wanted) {
      vt = VT_BSTR;
      bstrVal = b;
    } else {
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
    }
  }
};

inline bool CComVariant::operator==(const VARIANT& other) const noexcept {
  // Types are not converted: a VT_I4 of 1 differs from a VT_INT of 1.
  if (vt != other.vt) return false;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR: {
      UINT a = SysStringByteLen(bstrVal), b = SysStringByteLen(other.bstrVal);
      // Null and empty strings both have length 0 and are equal; testing that first also keeps
      // null pointers away from memcmp.
      return a == b && (a == 0 || std::memcmp(bstrVal, other.bstrVal, a) == 0);
    }
    case VT_I1:
    // Signed and unsigned types of one width share a comparison, since equal bits mean equal
    // values once the types match.
    case VT_UI1: return bVal == other.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return uiVal == other.uiVal;
    case VT_R4: return fltVal == other.fltVal;
    case VT_R8:
    case VT_DATE: return dblVal == other.dblVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: return ulVal == other.ulVal;
    // Covers the 64-bit integers and pointers; interfaces compare by address, without asking for
    // IUnknown as IsEqualObject does.
    default: return ullVal == other.ullVal;
  }
}
