#include <gtest/gtest.h>

#include <string>

#include "foundation/xml/tests/xml_test_support.h"
#include "foundation/xml/xml_store_bstr.h"

namespace {

// The store's operations through its COM string face: texts in and out,
// integers through the allocated buffers, copies between stores.
TEST(XmlStoreBSTR, TextsAndIntegersCrossAsComStrings) {
  MSXML6StoreBSTR store;
  ASSERT_TRUE(store.ParseXML(L"<Scanner Name=\"FV7310\"><Count>12</Count><Empty/></Scanner>"));
  ASSERT_TRUE(store.SeekRootNode());

  CComBSTR name;
  ASSERT_TRUE(store.GetAttribute(L"Name", name));
  EXPECT_EQ(name, L"FV7310");
  CComBSTR missing(L"kept");
  EXPECT_FALSE(store.GetAttribute(L"Missing", missing));
  EXPECT_EQ(missing, L"kept");

  ASSERT_TRUE(store.SetInt(L"Count", -2147483647 - 1));
  EXPECT_EQ(store.GetInt(L"Count", 5), -2147483647 - 1);
  ASSERT_TRUE(store.SetAttributeInt(L"Id", 14881));
  EXPECT_EQ(store.GetAttributeInt(L"Id", 0), 14881);
  EXPECT_EQ(store.GetInt(L"Empty", 5), 0);  // an empty text reads as 0
  EXPECT_EQ(store.GetInt(L"Missing", 5), 5);

  ASSERT_TRUE(store.SetString(L"Text", L"a & <b>"));
  CComBSTR text;
  ASSERT_TRUE(store.GetString(L"Text", text));
  EXPECT_EQ(text, L"a & <b>");
  EXPECT_EQ(text.Length(), 7u);

  CComBSTR xml;
  ASSERT_TRUE(store.GetXML(xml));
  EXPECT_EQ(xmltest::canonical(std::wstring(xml.view())),
            xmltest::canonical(L"<Scanner Name=\"FV7310\" Id=\"14881\"><Count>-2147483648</Count><Empty/>"
                               L"<Text>a &amp; &lt;b&gt;</Text></Scanner>"));

  // Whole documents move between BSTR stores as their text.
  MSXML6StoreBSTR copy;
  ASSERT_TRUE(copy.ParseXML(xml));
  CComBSTR again;
  ASSERT_TRUE(copy.GetXML(again));
  EXPECT_EQ(again, xml);
}

TEST(XmlStoreBSTR, Conversions) {
  MSXML6StoreBSTR store;

  wchar_t* buffer = nullptr;
  EXPECT_EQ(store.FormatInt(&buffer, -123), 4);
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer, L"-123");
  EXPECT_EQ(SysStringLen(buffer), 32u);  // a COM string of 32 characters
  EXPECT_EQ(store.FormatInt(&buffer, 7), 1);  // the buffer is reused
  EXPECT_STREQ(buffer, L"7");
  store.FreeBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
  store.FreeBuffer(&buffer);  // an empty pointer stays empty

  CComBSTR held;
  store.FromBSTR(held, std::wstring(L"ab\0c", 4));  // embedded nulls are kept
  EXPECT_EQ(held.Length(), 4u);
  const BSTR before = held.m_str;
  store.FromBSTR(held, std::wstring(L"ab\0c", 4));
  EXPECT_EQ(held.m_str, before);  // the same text leaves the string alone

  XmlText out = L"x";
  store.ToBSTR(out, CComBSTR());
  EXPECT_EQ(out, L"");
  store.ToBSTR(out, held);
  EXPECT_EQ(out, std::wstring(L"ab\0c", 4));
  store.ToBSTR(out, static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(out, L"");

  bool mustFree = true;
  EXPECT_EQ(store.ToWideString(held, mustFree), held.m_str);
  EXPECT_FALSE(mustFree);
  EXPECT_EQ(store.ToWideString(CComBSTR(), mustFree), nullptr);
}

}  // namespace
