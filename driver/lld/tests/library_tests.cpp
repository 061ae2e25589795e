// The driver library as the HAL service uses it: loaded by its Windows name,
// its two exports bound by name, a whole session on the virtual scanner.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "driver/lld/tests/lld_test_support.h"
#include "pal/modules/loader.h"

namespace lldtest {
namespace {

class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    pal::devices::set_usb_backend_enabled(false);
    module = LoadLibraryW(L"FV7310LD.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    control = reinterpret_cast<LLDControlFn*>(GetProcAddress(module, "Control"));
    read = reinterpret_cast<LLDReadFn*>(GetProcAddress(module, "Read"));
    ASSERT_NE(control, nullptr);
    ASSERT_NE(read, nullptr);
  }
  void TearDown() override {
    if (module) {
      EXPECT_TRUE(FreeLibrary(module));
    }
  }

  HMODULE module = nullptr;
  LLDControlFn* control = nullptr;
  LLDReadFn* read = nullptr;
};

TEST_F(LoadedLibrary, ASessionFromOpenToClose) {
  VirtualDevice device(Config(0, "VS0000"));
  device.Start();
  const Caller lld(control);

  void* handle = lld.Open(device.path);
  ASSERT_NE(handle, nullptr);
  const Answer locked = lld.Lock(handle, 5000);
  EXPECT_TRUE(locked.ok) << pal::to_utf8(locked.result);
  EXPECT_EQ(lld.Status(handle), 2);
  const Answer supported = lld.Simple(handle, LLD_CC_GET_SCANNER_SUPPORTED_STRING);
  const Answer current = lld.Simple(handle, LLD_CC_GET_SCANNER_CURRENT_STRING);
  EXPECT_TRUE(supported.ok);
  EXPECT_TRUE(current.ok);
  EXPECT_EQ(supported.xml.rfind(L"<Scanner", 0), 0u);
  EXPECT_EQ(current.xml.rfind(L"<Scanner", 0), 0u);
  EXPECT_NE(supported.xml.find(L"<SerialNumber>VS0000</SerialNumber>"), std::wstring::npos);
  // The library's version text comes from its own version resource.
  EXPECT_NE(supported.xml.find(L"<DriverVersion>1, 0, 0, 0</DriverVersion>"), std::wstring::npos);
  EXPECT_EQ(supported.result, L"<Result><ErrorCode>0</ErrorCode><Description>OK</Description></Result>");
  const Answer unlocked = lld.Simple(handle, LLD_CC_UNLOCK_SCANNER);
  EXPECT_TRUE(unlocked.ok);
  const Answer closed = lld.Simple(handle, LLD_CC_CLOSE_SCANNER);
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(lld.Status(handle), -1);

  // The open read the scanner; the status of the locked session asked it.
  EXPECT_EQ(device.Commands(), Joined(Joined(kKeyFlush, kConfiguration), {"00"}));

  // Read answers through its Result XML.
  BYTE buffer[16];
  size_t size = sizeof buffer;
  DWORD boundary = 0;
  BSTR meta = nullptr;
  EXPECT_FALSE(read(nullptr, buffer, &size, &meta, &boundary));
  EXPECT_EQ(Take(meta),
            L"<Result><ErrorCode>32771</ErrorCode><Description>An invalid device handle has been passed to the "
            L"LLD.</Description></Result>");
  device.server.stop();
}

TEST_F(LoadedLibrary, UnloadingClosesTheSessionsLeftOpen) {
  VirtualDevice device(Config(0, "VS0000"));
  device.Start();
  {
    const Caller lld(control);
    void* handle = lld.Open(device.path);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(lld.Lock(handle, 0).ok);
  }
  ASSERT_TRUE(FreeLibrary(module));
  module = LoadLibraryW(L"FV7310LD.dll");
  ASSERT_NE(module, nullptr);
  const Caller lld(reinterpret_cast<LLDControlFn*>(GetProcAddress(module, "Control")));
  // A fresh library reads the scanner again, and the lock of the session
  // that went with the old one is free.
  device.scanner.clear_log();
  void* handle = lld.Open(device.path);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(device.Commands(), Joined(kKeyFlush, kConfiguration));
  EXPECT_TRUE(lld.Lock(handle, 0).ok);
  EXPECT_TRUE(lld.Simple(handle, LLD_CC_CLOSE_SCANNER).ok);
  device.server.stop();
}

TEST_F(LoadedLibrary, ServesItsOwnResourcesWithoutASession) {
  const Caller lld(control);
  const Answer a = lld.Simple(nullptr, LLD_CC_GET_SCANNER_SUPPORTED_STRING);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.xml.rfind(L"<", 0), 0u);
  EXPECT_NE(a.xml.find(L"<HardwareSettings"), std::wstring::npos);
  EXPECT_EQ(a.xml.find(L"<UiUnits>"), std::wstring::npos);
}

TEST_F(LoadedLibrary, ExportsNothingButItsEntryPoints) {
  // The library's own functions and the foundation it carries stay inside.
  for (const char* name : {"_Z16LldProcessAttachv", "_Z18GetModuleLogHolderv", "_Z12GetLLDModulev"})
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
}

}  // namespace
}  // namespace lldtest
