// GUID text, BSTR, SAFEARRAY, VARIANT and the ATL-named value classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pal/com/com.h"

namespace {

// The constant is parsed at compile time, so a malformed literal would stop the build. It is also
// nonzero, which lets it stand as the old value that a failed parse has to overwrite.
constexpr GUID kSample = pal::com::make_guid(L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}");

// Every row goes through both parsers. They accept the same form but report a bad one differently:
// CO_E_CLASSSTRING from CLSIDFromString, E_INVALIDARG from IIDFromString.
TEST(GuidText, ParsesEitherCaseAndRefusesOtherForms) {
  struct Case {
    const wchar_t* text;
    bool ok;
  } cases[] = {
      {L"{0ECA00CB-38C9-494c-AED9-A3FB4880AC8A}", true},  // mixed case, as the HAL's classes are written
      {L"{0eca00cb-38c9-494c-aed9-a3fb4880ac8a}", true},
      {L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}", true},
      {L"0ECA00CB-38C9-494C-AED9-A3FB4880AC8A", false},    // no braces
      {L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A", false},   // one brace
      {L" {0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}", false},  // blank
      {L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8G}", false},  // not hex
      {L"{0ECA00CB-38C9+494C-AED9-A3FB4880AC8A}", false},  // separator
      {L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}x", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    // Starting from the sample makes the failing rows meaningful: the output must be reset to
    // CLSID_NULL, not left as it was.
    CLSID clsid = kSample;
    HRESULT hr = CLSIDFromString(c.text, &clsid);
    if (c.ok) {
      EXPECT_EQ(hr, S_OK) << c.text;
      EXPECT_TRUE(clsid == kSample) << c.text;
    } else {
      EXPECT_EQ(hr, CO_E_CLASSSTRING) << c.text;
      EXPECT_TRUE(clsid == CLSID_NULL) << c.text;
    }
    IID iid{};
    EXPECT_EQ(IIDFromString(c.text, &iid), c.ok ? S_OK : E_INVALIDARG) << c.text;
  }
  // A null text counts as malformed text and gets the same code.
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), CO_E_CLASSSTRING);
}

TEST(GuidText, WritesUpperCaseWithBraces) {
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters; the terminator makes 39, which is
  // also the count returned.
  wchar_t buffer[39];
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_STREQ(buffer, L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}");
  // With room for 38 the terminator would not fit, so the result is 0 and not a shortened text.
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);

  LPOLESTR text = nullptr;
  // The callee allocates this text and the caller owns it, hence the CoTaskMemFree at the end. The
  // assertion stops the test before a null text could be read.
  ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
  EXPECT_STREQ(text, L"{0ECA00CB-38C9-494C-AED9-A3FB4880AC8A}");
  GUID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_TRUE(back == kSample);
  CoTaskMemFree(text);
}

// A null BSTR and an empty one both report length 0, so only the pointer tells them apart. The
// empty one is a real allocation with a terminator and must be freed; freeing null does nothing.
TEST(Bstr, NullIsDistinctFromEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(SysStringByteLen(empty), 0u);
  EXPECT_EQ(empty[0], L'\0');
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(empty);
  SysFreeString(nullptr);
}

// The length is stored with the string and not found by scanning for a terminator, so the null in
// the middle does not cut it to 1.
TEST(Bstr, KeepsLengthWithEmbeddedNullsAndBytes) {
  const wchar_t text[] = {L'a', L'\0', L'b'};
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  // OLECHAR is four bytes wide here, so three characters are 12 bytes, not the 6 that Windows
  // would report.
  EXPECT_EQ(SysStringByteLen(b), 3 * sizeof(OLECHAR));
  EXPECT_EQ(b[1], L'\0');
  EXPECT_EQ(b[3], L'\0');  // terminated after the data
  SysFreeString(b);

  // A null source with a length asks for a zeroed buffer. The loop runs to 5 because the
  // terminator follows the four characters.
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(zeros[i], L'\0');
  SysFreeString(zeros);

  // The byte count need not be a multiple of the character size: 5 bytes are kept exactly, while
  // the character length rounds down, 5 / 4 = 1.
  BSTR bytes = SysAllocStringByteLen("abcde", 5);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(SysStringByteLen(bytes), 5u);
  EXPECT_EQ(SysStringLen(bytes), 1u);
  EXPECT_EQ(std::memcmp(bytes, "abcde", 5), 0);
  SysFreeString(bytes);

  // At four bytes a character this length overflows a 32-bit byte count. It must be refused, since
  // a wrapped size would give a block far too small.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReallocationCopiesFromItsOwnText) {
  BSTR b = SysAllocString(L"hello world");
  // The source points into the string being replaced, at the "w" of "world". The new text
  // therefore has to be copied before the old block is freed.
  ASSERT_TRUE(SysReAllocString(&b, b + 6));
  EXPECT_STREQ(b, L"world");
  EXPECT_EQ(SysStringLen(b), 5u);
  // The length argument limits the copy, so only "ab" of "abc" is taken.
  ASSERT_TRUE(SysReAllocStringLen(&b, L"abc", 2));
  EXPECT_EQ(SysStringLen(b), 2u);
  EXPECT_STREQ(b, L"ab");
  EXPECT_FALSE(SysReAllocString(nullptr, L"x"));
  SysFreeString(b);
}

TEST(SafeArray, VectorOfBytesKeepsBoundsAndLocks) {
  // Lower bound 5 with 3 elements gives an upper bound of 5 + 3 - 1 = 7.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 5, 3);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 1u);
  LONG lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(lb, 5);
  EXPECT_EQ(ub, 7);
  // Dimensions are numbered from 1, so for a vector both 2 and 0 are out of range.
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  std::memcpy(data, "xyz", 3);
  // Access to the data holds a lock, and a locked array refuses to be destroyed and stays intact.
  // One release balances the one access; a second finds no lock left and fails.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  EXPECT_EQ(std::memcmp(copy->pvData, "xyz", 3), 0);
  // The copy keeps the lower bound as well as the bytes, so indexes valid for the source are valid
  // for it too.
  EXPECT_EQ(SafeArrayGetLBound(copy, 1, &lb), S_OK);
  EXPECT_EQ(lb, 5);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, DimensionsCountFromTheFirstAndKindsArePlain) {
  // Each pair is element count, then lower bound: {2, 1} spans 1 to 2 and {3, 10} spans 10 to 12.
  // The bound functions number dimensions in this order, whatever order the descriptor stores.
  SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 10}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(psa, nullptr);
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(psa, 1, &lb);
  SafeArrayGetUBound(psa, 1, &ub);
  EXPECT_EQ(lb, 1);
  EXPECT_EQ(ub, 2);
  SafeArrayGetLBound(psa, 2, &lb);
  SafeArrayGetUBound(psa, 2, &ub);
  EXPECT_EQ(lb, 10);
  EXPECT_EQ(ub, 12);
  // As on Windows, the descriptor holds the last dimension first.
  EXPECT_EQ(psa->rgsabound[0].cElements, 3u);
  SafeArrayDestroy(psa);

  // Element types that own memory of their own are refused, with null as the only sign of failure.
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 2), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 2), nullptr);
  // 0x40000000 times 0x40000000 is 2^60 elements, so the total has to be checked for overflow and
  // not just each bound.
  SAFEARRAYBOUND huge[2] = {{0x40000000u, 0}, {0x40000000u, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, huge), nullptr);
  // An array of no elements is still a valid descriptor. Its upper bound lies one below the lower:
  // 0 + 0 - 1 = -1.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &ub), S_OK);
  EXPECT_EQ(ub, -1);
  SafeArrayDestroy(empty);
}

TEST(Variant, CopyAndClearOwnTheirValues) {
  VARIANT src;
  VariantInit(&src);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(L"text");
  VARIANT dst;
  VariantInit(&dst);
  dst.vt = VT_ARRAY | VT_UI1;
  dst.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);  // the old array is freed
  EXPECT_EQ(dst.vt, VT_BSTR);
  // Different pointers show a deep copy. Each variant owns its own string, so clearing both below
  // frees nothing twice.
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_STREQ(dst.bstrVal, L"text");
  EXPECT_EQ(VariantClear(&dst), S_OK);
  EXPECT_EQ(dst.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&src), S_OK);

  VARIANT bad;
  VariantInit(&bad);
  // An unknown type is rejected by clear and copy alike, because neither could tell what the value
  // owns.
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&dst, &bad), DISP_E_BADVARTYPE);
}

TEST(Variant, ChangeTypeConvertsNumbersAndText) {
  // from_text is read only for VT_BSTR rows and from for the others; expected is checked only when
  // hr is a success.
  struct Case {
    VARTYPE from_vt;
    LONGLONG from;
    const wchar_t* from_text;
    VARTYPE to;
    HRESULT hr;
    LONGLONG expected;
  } cases[] = {
      {VT_I4, -5, nullptr, VT_I8, S_OK, -5},
      {VT_I4, -5, nullptr, VT_UI4, DISP_E_OVERFLOW, 0},
      {VT_UI4, 0xFFFFFFFF, nullptr, VT_I4, DISP_E_OVERFLOW, 0},
      {VT_UI4, 0xFFFFFFFF, nullptr, VT_I8, S_OK, 0xFFFFFFFF},
      {VT_I8, 300, nullptr, VT_UI1, DISP_E_OVERFLOW, 0},
      {VT_I8, 255, nullptr, VT_UI1, S_OK, 255},
      {VT_BSTR, 0, L" 42 ", VT_I4, S_OK, 42},
      {VT_BSTR, 0, L"-42", VT_I2, S_OK, -42},
      {VT_BSTR, 0, L"4x", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {VT_BSTR, 0, L"", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {VT_BSTR, 0, L"99999999999", VT_I4, DISP_E_OVERFLOW, 0},
      {VT_BSTR, 0, L"True", VT_BOOL, S_OK, VARIANT_TRUE},
      {VT_BOOL, VARIANT_TRUE, nullptr, VT_I4, S_OK, -1},
      {VT_EMPTY, 0, nullptr, VT_I4, S_OK, 0},
  };
  // A value that does not fit gives DISP_E_OVERFLOW, such as 300 into a byte or -5 into an
  // unsigned type. Text that is no number, the empty string included, gives DISP_E_TYPEMISMATCH.
  // Blanks around a number are accepted.
  for (const auto& c : cases) {
    VARIANT v;
    VariantInit(&v);
    v.vt = c.from_vt;
    // The numeric members share storage, so writing the 64-bit one also sets the narrower ones,
    // which read its low bytes on a little-endian machine.
    if (c.from_vt == VT_BSTR)
      v.bstrVal = SysAllocString(c.from_text);
    else
      v.llVal = c.from;
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &v, 0, c.to);
    EXPECT_EQ(hr, c.hr) << c.from_vt << " -> " << c.to;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(out.vt, c.to);
      LONGLONG got = 0;
      // The result is read through the member that matches its type, which also extends the sign:
      // -42 in iVal becomes -42 in got. The wide member could include bytes the conversion never
      // set.
      switch (c.to) {
        case VT_I2: got = out.iVal; break;
        case VT_BOOL: got = out.boolVal; break;
        case VT_I4: got = out.lVal; break;
        case VT_UI1: got = out.bVal; break;
        case VT_UI4: got = out.ulVal; break;
        default: got = out.llVal; break;
      }
      EXPECT_EQ(got, c.expected) << c.from_vt << " -> " << c.to;
    }
    VariantClear(&out);
    VariantClear(&v);
  }

  // Into the same variant, and to text.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = -17;
  // Source and destination are the same variant, so the number must be read before the result
  // replaces it.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_STREQ(v.bstrVal, L"-17");
  VariantClear(&v);
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_FALSE;
  // The flag asks for a word; without it a false value converts to "0".
  ASSERT_EQ(VariantChangeType(&v, &v, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_STREQ(v.bstrVal, L"False");
  VariantClear(&v);
}

TEST(CComBSTR, OwnsCopiesAndAppends) {
  CComBSTR a(L"abc");
  // Copying duplicates the string, so each holder frees its own and the later appends to b leave a
  // unchanged.
  CComBSTR b = a;
  EXPECT_NE(static_cast<BSTR>(a), static_cast<BSTR>(b));
  EXPECT_TRUE(a == b);
  b.Append(L"def");
  EXPECT_EQ(b.Length(), 6u);
  EXPECT_STREQ(b, L"abcdef");
  b += a;
  EXPECT_STREQ(b, L"abcdefabc");

  CComBSTR null_one;
  // The not operator tests the pointer and not the length: true for a null holder, false for one
  // that holds an empty string.
  EXPECT_TRUE(!null_one);
  EXPECT_EQ(null_one.Copy(), nullptr);
  CComBSTR empty(L"");
  EXPECT_FALSE(!empty);
  EXPECT_TRUE(null_one == empty);  // ATL compares content

  // Filling a used holder through & frees the old string first.
  BSTR* slot = &b;
  // Taking the address already released "abcdefabc" and left null, so the pointer can serve as an
  // output argument without leaking. Whatever is stored there belongs to b.
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(L"new");
  EXPECT_STREQ(b, L"new");

  // The narrow text is read as UTF-8: three bytes become two characters, the last two bytes
  // forming U+00E9.
  CComBSTR narrow("a\xc3\xa9");
  EXPECT_EQ(narrow.Length(), 2u);
  EXPECT_EQ(narrow.m_str[1], L'\u00e9');
  // Detaching passes ownership to the caller and leaves the holder null, so the string is freed
  // here and not again by the destructor.
  BSTR detached = narrow.Detach();
  EXPECT_TRUE(!narrow);
  SysFreeString(detached);
}

TEST(CComVariant, HoldsTheKindsOfItsConstructors) {
  // The casts pick the constructor, and with it the type tag; a bare literal would leave that
  // choice to overload resolution.
  CComVariant i(static_cast<LONG>(-3));
  EXPECT_EQ(i.vt, VT_I4);
  CComVariant u(static_cast<DWORD>(7));
  EXPECT_EQ(u.vt, VT_UI4);
  CComVariant l(static_cast<LONGLONG>(1) << 40);
  EXPECT_EQ(l.vt, VT_I8);
  CComVariant flag(true);
  EXPECT_EQ(flag.vt, VT_BOOL);
  // A C++ true is stored as VARIANT_TRUE, which is -1 and not 1.
  EXPECT_EQ(flag.boolVal, VARIANT_TRUE);
  CComVariant text(L"x");
  EXPECT_EQ(text.vt, VT_BSTR);
  CComVariant copy = text;
  EXPECT_TRUE(copy == text);
  EXPECT_NE(copy.bstrVal, text.bstrVal);

  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 2);
  // The constructor copies the array, so the original still belongs to the test and is destroyed
  // separately.
  CComVariant array(psa);
  EXPECT_EQ(array.vt, VT_ARRAY | VT_UI1);
  EXPECT_NE(array.parray, psa);
  SafeArrayDestroy(psa);

  VARIANT out;
  VariantInit(&out);
  // The string moves without being copied. The source becomes VT_EMPTY, so only out has to free
  // it.
  ASSERT_EQ(text.Detach(&out), S_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);
  EXPECT_EQ(out.vt, VT_BSTR);
  VariantClear(&out);

  CComVariant number(static_cast<LONG>(12));
  ASSERT_EQ(number.ChangeType(VT_BSTR), S_OK);
  EXPECT_STREQ(number.bstrVal, L"12");
}

}  // namespace
