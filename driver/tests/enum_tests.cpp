// The enumeration of this model's scanners among the present still-image
// interfaces.
#include <gtest/gtest.h>

#include "driver/tests/driver_test_util.h"
#include "driver/transport/scanner_enum.h"

namespace fvdrv::testing {
namespace {

// Runs the enumeration against virtual scanners served in-process and compares the returned paths
// and the captured log lines. Plug() starts a scanner and hands back its device path; the
// fixture's two vectors keep it present until the test ends. The id matching is also tested on its
// own with fixed path strings, without a device.
class Enumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    pal::devices::set_usb_backend_enabled(false);
    EnableDriverLog();
  }

  // Plugs in a virtual scanner for the rest of the test.
  std::wstring Plug(fvvs::DeviceConfig config) {
    scanners.push_back(std::make_unique<fvvs::VirtualScanner>(config));
    servers.push_back(std::make_unique<fvvs::DeviceServer>(*scanners.back()));
    std::string error;
    EXPECT_TRUE(servers.back()->start(&error)) << error;
    return pal::from_utf8(servers.back()->device().path);
  }

  ScopedCaptureLog log;
  // Declared before the servers, since members are destroyed in reverse order and a server must go
  // before the scanner it was built on. The pointers keep a scanner's address fixed while the
  // vector grows.
  std::vector<std::unique_ptr<fvvs::VirtualScanner>> scanners;
  std::vector<std::unique_ptr<fvvs::DeviceServer>> servers;
};

TEST_F(Enumeration, NoScannerGivesAnEmptyList) {
  // The old entry must be gone afterwards: the list is emptied even when the result is FALSE.
  std::vector<std::wstring> paths{L"stale"};
  EXPECT_FALSE(EnumerateScanners(paths));
  EXPECT_TRUE(paths.empty());
  EXPECT_TRUE(Contains(log->Messages(), L"FindScanners Exit [FALSE]"));
}

TEST_F(Enumeration, OnlyThisModelIsListedInEnumerationOrder) {
  const std::wstring first = Plug(Config(0x3A21, 1, "FIRST"));
  // This one differs from the wanted ids in the product alone and the next in the vendor alone, so
  // either mismatch must be enough to skip a device.
  const std::wstring other_product = Plug(Config(0x3A22, 2, "SIBLING"));
  const std::wstring other_vendor = Plug(Config(0x3A21, 3, "FOREIGN", 0x1234));
  const std::wstring second = Plug(Config(0x3A21, 4, "SECOND"));

  std::vector<std::wstring> paths;
  ASSERT_TRUE(EnumerateScanners(paths));
  EXPECT_EQ(paths, (std::vector<std::wstring>{first, second}));
  EXPECT_EQ(first, L"\\\\?\\usb#vid_3a6c&pid_3a21#FIRST#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  const auto messages = log->Messages();
  EXPECT_TRUE(Contains(messages, L"Device " + first + L" recognized, adding to list"));
  EXPECT_TRUE(Contains(messages, L"Device " + other_product + L" not recognized, skipping"));
  EXPECT_TRUE(Contains(messages, L"Device " + other_vendor + L" not recognized, skipping"));
  EXPECT_TRUE(Contains(messages, L"FindScanners Exit [TRUE]"));
}

TEST(MatchDeviceIds, ComparesTheLowerCaseTags) {
  const std::wstring path = L"\\\\?\\usb#vid_3a6c&pid_3a21#X#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  const std::wstring upper = L"\\\\?\\USB#VID_3A6C&PID_3A21#X#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
  // kAnyId works as a wildcard for the product but not for the vendor. The upper-case path carries
  // the right ids and still fails, so a path has to be in lower case to match.
  const struct {
    DWORD vid, pid;
    const std::wstring& path;
    bool match;
  } cases[] = {
      {0x3A6C, 0x3A21, path, true},
      {0x3A6C, 0x3A22, path, false},
      {0x3A6C, CScannerEnum::kAnyId, path, true},
      {CScannerEnum::kAnyId, 0x3A21, path, false},
      {0x3A6D, 0x3A21, path, false},
      {0x3A6C, 0x3A21, upper, false},
  };
  for (const auto& c : cases) {
    CScannerEnum e;
    e.SetWantedIds(c.vid, c.pid);
    EXPECT_EQ(e.MatchDeviceIds(c.path), c.match) << std::hex << c.vid << " " << c.pid;
  }
}

}  // namespace
}  // namespace fvdrv::testing
