// Registration of a per-device copy from its command line, seen as a diff
// of the whole registry; unregistration leaves none of it behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "hal/service/registration.h"
#include "hal/service/tests/process_fixture.h"
#include "pal/services/services.h"

namespace {

using haltest::Snapshot;

// The entries of a diff under a path prefix, with the prefix taken off.
Snapshot under(const Snapshot& diff, const std::wstring& prefix) {
  Snapshot out;
  for (const auto& [k, v] : diff)
    if (k.size() > prefix.size() && pal::iequals(std::wstring_view(k).substr(0, prefix.size()), prefix))
      out[k.substr(prefix.size())] = v;
  return out;
}

// One line for each entry, used as trace text so that a failed expectation shows the whole
// difference and not just the key that was missed.
std::string dump(const Snapshot& s) {
  std::string out;
  for (const auto& [k, v] : s) out += pal::to_utf8(k) + " = " + pal::to_utf8(v) + "\n";
  return out;
}

// The letter case counts, because snapshot values are compared exactly: the class script writes
// 4a3a, while the HAL_CLSID device value below holds the same id with 4A3A.
const std::wstring kClsid = L"{5AF9A999-BAF0-4a3a-B33D-1D35A7CF4828}";
const std::wstring kAppId = L"{2212BD2C-EC40-4af4-85C9-34F9EF675956}";
const std::wstring kProgId = L"KPXHALFV7310Service.KPXHALFV7310_3";

// What the class script writes for FV7310HS_0002_3.exe.
Snapshot class_entries(const std::wstring& copy) {
  // In a snapshot path a last part that starts with @ is a value, a bare @ is the key's default
  // value, and the text (key) stands for the key itself.
  const std::wstring c = L"CLSID\\" + kClsid;
  return {
      {L"CLSID\\" + kClsid, L"(key)"},
      {c + L"\\@", L"KPXHALFV7310_3 Class"},
      {c + L"\\@AppID", kAppId},
      {c + L"\\Implemented Categories", L"(key)"},
      {c + L"\\Implemented Categories\\{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}", L"(key)"},
      {c + L"\\LocalServer32", L"(key)"},
      {c + L"\\LocalServer32\\@", copy},
      {c + L"\\ProgID", L"(key)"},
      {c + L"\\ProgID\\@", kProgId + L".1"},
      {c + L"\\TypeLib", L"(key)"},
      {c + L"\\TypeLib\\@", L"{F4FA52F3-B63A-44ed-B5C2-1161618FBF47}"},
      {c + L"\\VersionIndependentProgID", L"(key)"},
      {c + L"\\VersionIndependentProgID\\@", kProgId},
      {kProgId, L"(key)"},
      {kProgId + L"\\@", L"KPXHALFV7310_3 Class"},
      {kProgId + L"\\CLSID", L"(key)"},
      {kProgId + L"\\CLSID\\@", kClsid},
      {kProgId + L"\\CurVer", L"(key)"},
      {kProgId + L"\\CurVer\\@", kProgId + L".1"},
      {kProgId + L".1", L"(key)"},
      {kProgId + L".1\\@", L"KPXHALFV7310_3 Class"},
      {kProgId + L".1\\CLSID", L"(key)"},
      {kProgId + L".1\\CLSID\\@", kClsid},
  };
}

// Without the service there are four entries: the AppID key and its default value, and the key
// named after the program with its AppID value. The service adds three more values, so a plain
// local server must show none of them.
Snapshot appid_entries(bool service) {
  Snapshot out{
      {L"AppID\\" + kAppId, L"(key)"},
      {L"AppID\\" + kAppId + L"\\@", L"FV7310HS_0002_3"},
      {L"AppID\\FV7310HS_0002_3.EXE", L"(key)"},
      {L"AppID\\FV7310HS_0002_3.EXE\\@AppID", kAppId},
  };
  if (service) {
    // The snapshot shows a binary value only by its type and length, so just the size is compared
    // here. The bytes of the descriptor are checked by the RegistrationPermissions test.
    const std::wstring size = std::to_wstring(kpxhal::PackageUsersDescriptor().size());
    out[L"AppID\\" + kAppId + L"\\@LocalService"] = L"FV7310HS_0002_3";
    out[L"AppID\\" + kAppId + L"\\@LaunchPermission"] = L"type 3, " + size + L" bytes";
    out[L"AppID\\" + kAppId + L"\\@AccessPermission"] = L"type 3, " + size + L" bytes";
  }
  return out;
}

// The names keep their leading backslash because they are compared with what under() leaves after
// taking off the device key, which is given without one. Unregistration must leave these values
// standing.
const Snapshot kDeviceValues{
    {L"\\@HAL_CLSID", L"{5AF9A999-BAF0-4A3A-B33D-1D35A7CF4828}"},
    {L"\\@INPROC_CLSID", L"{6B236442-F555-43c8-987A-A7858DD08262}"},
    {L"\\@CONFIG_UI", L"FV7310CP.dll"},
    {L"\\@WIA_DRIVER", L"FV7310WIAT.DLL"},
    {L"\\@WIA_UI", L"FV7310WUI.DLL"},
    {L"\\@FIRMWARE_UPDATER", L"KPXFWUpd.exe"},
    {L"\\@COLOR_QA", L"ColorQA.xml"},
    {L"\\@STI_ESC", L"dword:1"},
    {L"\\@IMAGE_PROCESSING", L"OEM2"},
};

// Each test runs the installed copy as a process of its own and looks at what the registry gained
// since SetUp.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device key has to be there before the copy runs, since the copy writes the device values
    // below it; the 0002 in the copy's file name matches this key.
    haltest::make_device_key(L"0002", haltest::device_path("REG2"), L"Scanner B");
    copy_ = haltest::install_copy(L"FV7310HS_0002_3.exe");
    // Taken last, so that the device key and the installed copy do not show up in the difference.
    before_ = haltest::registry_snapshot();
  }
  // Every call takes a new snapshot but compares it with the same starting point, so after several
  // runs it shows their net effect.
  Snapshot diff() const { return haltest::added(before_, haltest::registry_snapshot()); }

  std::wstring copy_;
  Snapshot before_;
};

TEST_F(Registration, ServiceSwitchWritesClassAppIdServiceAndDeviceValues) {
  ASSERT_EQ(haltest::run_copy(copy_, {"-Service"}), 0);
  const Snapshot d = diff();
  SCOPED_TRACE(dump(d));
  Snapshot classes = class_entries(copy_);
  classes.merge(appid_entries(true));
  for (auto& [k, v] : under(d, L"Software\\Classes\\")) {
    // These two parent keys come into being along with the entries below them and are not in the
    // expected set; the size check after the loop adds them back as 2.
    if (k == L"AppID" || k == L"CLSID") continue;
    EXPECT_EQ(classes.count(k), 1u) << pal::to_utf8(k);
    // Asked first because operator[] would insert an empty entry for an unknown key and so spoil
    // the size compared below.
    if (classes.count(k)) {
      EXPECT_EQ(classes[k], v) << pal::to_utf8(k);
    }
  }
  // The loop shows that everything written was expected; the equal size shows that nothing
  // expected is absent. Here that is 23 class entries, 7 AppID entries and the 2 parents, 32 in
  // all.
  EXPECT_EQ(under(d, L"Software\\Classes\\").size(), classes.size() + 2);
  EXPECT_EQ(under(d, haltest::kClassKey + L"0002"), kDeviceValues);
  const Snapshot service = under(d, L"SYSTEM\\CurrentControlSet\\services\\FV7310HS_0002_3");
  // The service's image path is quoted, unlike the LocalServer32 value, which holds the bare path.
  EXPECT_EQ(service.at(L"\\@ImagePath"), L"\"" + copy_ + L"\"");
  EXPECT_EQ(service.at(L"\\@Start"), L"dword:2");
  EXPECT_EQ(service.at(L"\\@ObjectName"), L"LocalSystem");
  EXPECT_EQ(service.at(L"\\@DependOnService"), L"RPCSS;");
}

TEST_F(Registration, RegServerRegistersALocalServerAndRemovesAnOldService) {
  ASSERT_EQ(haltest::run_copy(copy_, {"/regserver"}), 0);
  Snapshot d = diff();
  SCOPED_TRACE(dump(d));
  Snapshot expected = class_entries(copy_);
  expected.merge(appid_entries(false));
  // Only the presence of the keys is asked here; their values are compared in the test of the
  // service switch.
  for (auto& [k, v] : expected) EXPECT_EQ(d.count(L"Software\\Classes\\" + k), 1u) << pal::to_utf8(k);
  EXPECT_EQ(under(d, L"Software\\Classes\\AppID\\" + kAppId).size(), 1u);  // its default value only
  // The prefix stops before the device number, so a service of any copy with this name stem would
  // be found.
  EXPECT_TRUE(under(d, L"SYSTEM\\CurrentControlSet\\services\\FV7310HS").empty());

  // Registered as a service before: the service goes, and so does the
  // value that made the copy start as one.
  ASSERT_EQ(haltest::run_copy(copy_, {"-Service"}), 0);
  // There is no unregistration between the two runs: the switch to a local server has to undo the
  // service by itself.
  ASSERT_EQ(haltest::run_copy(copy_, {"-RegServer"}), 0);
  d = diff();
  EXPECT_TRUE(under(d, L"SYSTEM\\CurrentControlSet\\services\\FV7310HS_0002_3").empty());
  EXPECT_EQ(d.count(L"Software\\Classes\\AppID\\" + kAppId + L"\\@LocalService"), 0u);
}

TEST_F(Registration, UnregistrationLeavesOnlyTheDeviceValues) {
  // Both ways run against one starting snapshot. The device values of the first pass are still
  // there in the second, which therefore expects the same set.
  for (const char* how : {"-Service", "-RegServer"}) {
    SCOPED_TRACE(how);
    ASSERT_EQ(haltest::run_copy(copy_, {how}), 0);
    ASSERT_EQ(haltest::run_copy(copy_, {"-UnregServer"}), 0);
    Snapshot d = diff();
    // The empty parents the scripts made stay, as AppID and CLSID do.
    for (const wchar_t* parent : {L"Software", L"Software\\Classes", L"Software\\Classes\\AppID",
                                  L"Software\\Classes\\CLSID", L"SYSTEM\\CurrentControlSet\\services"})
      d.erase(parent);
    EXPECT_EQ(under(d, haltest::kClassKey + L"0002"), kDeviceValues);
    // With the parents erased, an equal size means that no class, AppID or service entry is left
    // beside the device values.
    EXPECT_EQ(d.size(), kDeviceValues.size()) << dump(d);
  }
}

TEST_F(Registration, PerUserRegistrationWritesTheScriptsToTheUsersClasses) {
  ASSERT_EQ(haltest::run_copy(copy_, {"-RegServerPerUser"}), 0);
  const Snapshot d = diff();
  SCOPED_TRACE(dump(d));
  // The user's classes lie under the SID of the user who runs the test, whose last part is the
  // effective user id: user 1000 gives S-1-5-21-0-0-0-1000.
  const std::wstring user = L"USERS\\S-1-5-21-0-0-0-" + std::to_wstring(geteuid()) + L"\\Software\\Classes\\";
  Snapshot expected = class_entries(copy_);
  expected.merge(appid_entries(false));
  for (auto& [k, v] : expected) {
    EXPECT_EQ(d.count(user + k), 1u) << pal::to_utf8(k);
    // The program's own opening of its AppID key is not redirected: that
    // key may stand (empty) in the machine's classes.
    if (k != L"AppID\\" + kAppId) {
      // A redirected script must not write to the machine's classes as well, or the registration
      // would hold for every user.
      EXPECT_EQ(d.count(L"Software\\Classes\\" + k), 0u) << pal::to_utf8(k);
    }
  }
  ASSERT_EQ(haltest::run_copy(copy_, {"-UnregServerPerUser"}), 0);
  EXPECT_TRUE(under(diff(), user + L"CLSID\\" + kClsid).empty());
}

TEST_F(Registration, FailuresAreReportedAsTheExitCode) {
  // The device key is not there: the device values cannot be written.
  const std::wstring orphan = haltest::install_copy(L"FV7310HS_0007_1.exe");
  EXPECT_NE(haltest::run_copy(orphan, {"-RegServer"}), 0);
  // No instance digit: nothing is registered at all.
  const std::wstring plain = haltest::install_copy(L"FV7310HS.exe");
  EXPECT_EQ(haltest::run_copy(plain, {"-RegServer"}), 255);
  // The search is for the name in capitals, as it stands in the AppID key of a program. Entries
  // left by the 0007 copy do not match, because an underscore follows the stem there.
  for (const auto& [k, v] : diff()) EXPECT_EQ(k.find(L"FV7310HS.EXE"), std::wstring::npos) << pal::to_utf8(k);
}

TEST(RegistrationSwitches, FoundAsATLLooksForThem) {
  using kpxhal::Switch;
  const struct {
    std::vector<std::wstring> args;
    Switch expected;
  } cases[] = {
      {{}, Switch::None},
      {{L"-Service"}, Switch::Service},
      {{L"/service"}, Switch::Service},
      {{L"-Service", L"-RegServer"}, Switch::RegServer},
      {{L"/regserver"}, Switch::RegServer},
      {{L"-UnregServer"}, Switch::UnregServer},
      {{L"-RegServerPerUser"}, Switch::RegServerPerUser},
      {{L"-UnregServerPerUser"}, Switch::UnregServerPerUser},
      {{L"-Embedding"}, Switch::Embedding},
      {{L"-RegServerX"}, Switch::None},
      {{L"RegServer"}, Switch::None},
  };
  // A switch starts with a dash or a slash, is matched without regard to case and must match as a
  // whole word, so -RegServerX and a bare RegServer give None. With -Service before -RegServer the
  // answer is RegServer, so the first switch given does not simply win.
  for (const auto& c : cases) EXPECT_EQ(kpxhal::FindSwitch(c.args), c.expected);
}

// SIDs in the descriptor: revision 1, count, authority 6 bytes, parts.
std::vector<BYTE> sid_bytes(std::initializer_list<std::uint32_t> parts, BYTE authority) {
  // The authority is stored with its highest byte first, so a small one sits in the last of the
  // six bytes, while the parts are stored lowest byte first. For {18} and authority 5 the result
  // is 1 1 0 0 0 0 0 5 18 0 0 0.
  std::vector<BYTE> out{1, static_cast<BYTE>(parts.size()), 0, 0, 0, 0, 0, authority};
  for (auto p : parts)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(p >> (8 * i)));
  return out;
}

// A plain search for the bytes at any offset; the descriptor's lists are not parsed.
bool contains(const std::vector<BYTE>& hay, const std::vector<BYTE>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(RegistrationPermissions, GrantThePackageUsersAndNotEveryone) {
  const std::vector<BYTE> sd = kpxhal::PackageUsersDescriptor();
  // Twenty bytes are the fixed header of a self-relative descriptor, four bytes and four offsets
  // of four bytes each; the indexing below relies on them.
  ASSERT_GE(sd.size(), 20u);
  EXPECT_EQ(sd[0], 1);
  // The control word is stored low byte first. 0x8000 says that the descriptor is self-relative,
  // which a registry value must be because it cannot hold pointers, and 0x0004 that an access list
  // is present.
  EXPECT_EQ(sd[2] | (sd[3] << 8), 0x8004);
  EXPECT_FALSE(contains(sd, sid_bytes({0}, 1))) << "Everyone must not be granted";
  // S-1-5-21-0-0-0 followed by the user id, the same SID that the per-user test finds in the
  // registry path.
  EXPECT_TRUE(contains(sd, sid_bytes({21, 0, 0, 0, static_cast<std::uint32_t>(geteuid())}, 5)));
  // S-1-5-18 is LocalSystem, the account the service is registered to run under.
  EXPECT_TRUE(contains(sd, sid_bytes({18}, 5)));
}

}  // namespace
