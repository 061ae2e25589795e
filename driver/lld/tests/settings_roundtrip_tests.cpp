// The current settings of a session go back to it as they came: a client
// that reads them and sends them again is answered with success, for the
// basic and for the extended settings document, now that every accepted
// document is translated into the scanner's windows.
#include <gtest/gtest.h>

#include <string>

#include "driver/lld/tests/inproc_fixture.h"
#include "driver/settings/scanner_settings_base.h"

namespace {

using namespace lldtest;

class SettingsRoundTrip : public ScannerTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(SettingsRoundTrip, GetCurrentThenSetCurrentAnswersSuccess) {
  const DWORD resource = GetParam();
  if (resource == IDR_XML_SUPPORTED_SETTINGS_EXTENDED) device.Setup("state support.extended=1 max-lines=30000\n");
  void* handle = Open(device.path);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(SessionOf(handle)->GetSettingsResourceId(), resource);

  const Answer current = lld.Simple(handle, LLD_CC_GET_SCANNER_CURRENT_STRING);
  ASSERT_TRUE(current.ok) << current.result;
  ASSERT_FALSE(current.xml.empty());
  const Answer set = lld.Simple(handle, LLD_CC_SET_SCANNER_CURRENT_STRING, current.xml.c_str());
  EXPECT_TRUE(set.ok) << set.result;
  EXPECT_EQ(set.Code(), kOk) << set.result;

  // The text the session holds afterwards goes back as well, and the
  // settings of the whole supported document too.
  const Answer again = lld.Simple(handle, LLD_CC_GET_SCANNER_CURRENT_STRING);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(lld.Simple(handle, LLD_CC_SET_SCANNER_CURRENT_STRING, again.xml.c_str()).Code(), kOk);
  // The first accepted document drops the settings that belong to other
  // modules; from then on the text goes round unchanged, character for
  // character.
  const Answer third = lld.Simple(handle, LLD_CC_GET_SCANNER_CURRENT_STRING);
  ASSERT_TRUE(third.ok);
  EXPECT_EQ(pal::to_utf8(third.xml), pal::to_utf8(again.xml));
  const Answer supported = lld.Simple(handle, LLD_CC_GET_SCANNER_SUPPORTED_STRING);
  ASSERT_TRUE(supported.ok);
  EXPECT_EQ(lld.Simple(handle, LLD_CC_SET_SCANNER_CURRENT_STRING, supported.xml.c_str()).Code(), kOk);
}

INSTANTIATE_TEST_SUITE_P(BothResources, SettingsRoundTrip,
                         ::testing::Values(IDR_XML_SUPPORTED_SETTINGS, IDR_XML_SUPPORTED_SETTINGS_EXTENDED));

}  // namespace
