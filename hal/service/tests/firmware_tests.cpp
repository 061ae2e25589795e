// The firmware check of the service-owned scanner: versions compared as
// numbers, the supported-settings document read on a session of its own.
#include <gtest/gtest.h>

#include "hal/service/owned_scanner.h"
#include "hal/service/tests/fake_driver.h"

namespace {

TEST(FirmwareVersion, ComparedAsNumbers) {
  const struct {
    const wchar_t* defaultVersion;
    const wchar_t* firmware;
    bool newer;
  } cases[] = {
      {L"1.10", L"1.9", true},   // as text 1.9 would win
      {L"1.9", L"1.10", false},
      {L"1.05", L"1a04", true},  // the scanner writes 1a04 for 1.04
      {L"1.05", L"1a05", false},
      {L"1.05", L"1.05", false},
      {L"1.10", L"1.T9", true},  // a T stands for a zero: 1.09
      {L"1.02", L"1.02.1", false},
      {L"1.02.1", L"1.02", true},
      {L"", L"1.00", false},
      {L"1.x", L"1.00", false},
      {L"1.00", L"junk", false},
      {L"1..0", L"0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kpxhal::FirmwareVersionIsNewer(c.defaultVersion, c.firmware), c.newer)
        << pal::to_utf8(c.defaultVersion) << " vs " << pal::to_utf8(c.firmware);
}

std::wstring supported(const wchar_t* can, const wchar_t* defaultVersion, const wchar_t* firmware) {
  return std::wstring(L"<Scanner Name=\"FV7310\"><HardwareSettings><CanUpdateFirmware>") + can +
         L"</CanUpdateFirmware><DefaultFirmwareVersion>" + defaultVersion +
         L"</DefaultFirmwareVersion><FirmwareVersion>" + firmware + L"</FirmwareVersion></HardwareSettings></Scanner>";
}

TEST(FirmwareCheck, ReadsTheDocumentOnASessionOfItsOwn) {
  auto driver = std::make_shared<haltest::FakeDriver>();
  kpxhal::ServiceOwnedScanner scanner(driver, L"DEVICE", L"KPXFWUpd.exe", {});
  const struct {
    std::wstring document;
    bool open, request, needed;
  } cases[] = {
      {supported(L"1", L"1.10", L"1.9"), true, true, true},
      {supported(L"0", L"1.10", L"1.9"), true, true, false},
      {supported(L"1", L"1.02", L"1.02"), true, true, false},
      {L"<Scanner><HardwareSettings><CanUpdateFirmware>1</CanUpdateFirmware></HardwareSettings></Scanner>", true,
       true, false},
      {L"not xml", true, true, false},
      {supported(L"1", L"1.10", L"1.9"), true, false, false},
      {supported(L"1", L"1.10", L"1.9"), false, true, false},
  };
  for (const auto& c : cases) {
    driver->supported = c.document;
    driver->openOk = c.open;
    driver->supportedOk = c.request;
    const int closed = driver->closed;
    EXPECT_EQ(scanner.IsFirmwareUpdateNeeded(), c.needed) << pal::to_utf8(c.document);
    // A session that was opened is closed again.
    EXPECT_EQ(driver->closed - closed, c.open ? 1 : 0);
  }
}

TEST(FirmwareCheck, LeavesTheButtonThreadRunning) {
  auto driver = std::make_shared<haltest::FakeDriver>();
  driver->supported = supported(L"0", L"1.0", L"1.0");
  kpxhal::ServiceOwnedScanner scanner(driver, L"DEVICE", L"KPXFWUpd.exe", {});
  ASSERT_EQ(scanner.SessionStateChanged(kpxhal::kEventArrival), 0);
  ASSERT_TRUE(scanner.ButtonThreadRunning());
  // A console connect runs the check on a session of its own; a failed
  // open there does not end the thread's polling.
  driver->openOk = false;
  scanner.SessionStateChanged(kpxhal::kEventConsoleConnect);
  EXPECT_TRUE(scanner.ButtonThreadRunning());
  // Suspend stops polling; the resumes do not restart it; an arrival does.
  driver->openOk = true;
  scanner.SessionStateChanged(kpxhal::kEventSuspend);
  EXPECT_FALSE(scanner.ButtonThreadRunning());
  scanner.SessionStateChanged(kpxhal::kEventResumeAutomatic);
  scanner.SessionStateChanged(kpxhal::kEventResumeCritical);
  EXPECT_FALSE(scanner.ButtonThreadRunning());
  scanner.SessionStateChanged(kpxhal::kEventArrival);
  EXPECT_TRUE(scanner.ButtonThreadRunning());
  scanner.SessionStateChanged(kpxhal::kEventRemoval);
  EXPECT_FALSE(scanner.ButtonThreadRunning());
}

}  // namespace
