// The host's parts inside one process: the DIB record, the shared-buffer
// record, the command line and the permission it registers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include <cwctype>

#include "imaging/host/allocation_manager.h"
#include "imaging/host/keenra_proc.h"
#include "imaging/host/server_main.h"
#include "pal/com/atl.h"
#include "pal/com/runtime.h"
#include "pal/registry/registry.h"
#include "tools/shared-buffers/shared_buffers.h"

namespace {

// Builds a packed DIB: a 40-byte header, the palette, then zeroed lines padded to 32 bits. A width
// or height of zero or less counts as 1 for the allocation but goes into the header unchanged, so
// a bad header still sits in a real block. dib(101, 7, 8, ...) has lines of (808 + 31) / 32 * 4 =
// 104 bytes, and 40 + 1024 + 728 = 1792 bytes in all.
std::vector<BYTE> dib(std::int32_t width, std::int32_t height, std::uint16_t depth, std::int32_t ppm) {
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width > 0 ? width : 1) * depth + 31) / 32) * 4;
  const std::uint64_t palette = depth == 24 ? 0 : (4ull << depth);
  std::vector<BYTE> block(40 + palette + stride * static_cast<std::uint64_t>(height > 0 ? height : 1));
  // The fourth word packs two 16-bit fields, planes (1) in the low half and the depth in the high
  // half; depth 8 gives 0x00080001.
  const std::int32_t header[10] = {40, width, height, static_cast<std::int32_t>(1 | (depth << 16)), 0, 0, ppm, ppm, 0, 0};
  std::memcpy(block.data(), header, sizeof header);
  return block;
}

TEST(KeenraDib, RecordFromTheHeader) {
  std::vector<BYTE> block = dib(101, 7, 8, 7874);
  QDL_IMG_INF info;
  ULONGLONG size = 0;
  ASSERT_TRUE(keenra::DibToImageInfo(block.data(), block.size(), &info, &size));
  EXPECT_EQ(size, block.size());
  EXPECT_EQ(info.dwWidth, 101u);
  EXPECT_EQ(info.dwHeight, 7u);
  EXPECT_EQ(info.bitsPixel, 8);
  EXPECT_EQ(info.imgDpiX, 200u);  // 7874 * 254 / 10000 = 199.9996
  EXPECT_EQ(info.lineLength, 104u);
  EXPECT_EQ(info.dataUpDown, IMG_FLT_UPDOWN_TURNOVER);  // bottom line stored first
  EXPECT_EQ(info.outBuffKind, IMG_FLT_MEMAREA_ORGN);
}

// The first five cases spoil one header field and offer the whole block; the last two shorten the
// length that is passed in.
TEST(KeenraDib, RefusedHeaders) {
  struct Case {
    const char* what;
    std::vector<BYTE> block;
    std::size_t available;
  };
  std::vector<Case> cases;
  cases.push_back({"negative height (top-down)", dib(10, -5, 8, 7874), 0});
  cases.push_back({"zero width", dib(0, 5, 8, 7874), 0});
  // 10 pixels per metre is 10 * 254 / 10000 = 0.254 dpi, which comes to 0.
  cases.push_back({"0 dpi", dib(10, 5, 8, 10), 0});
  cases.push_back({"negative resolution", dib(10, 5, 8, -7874), 0});
  cases.push_back({"depth 16", dib(10, 5, 16, 7874), 0});
  // The block is 40 + 5 * 32 = 200 bytes, so 199 leaves the last line one byte short.
  Case short_buffer{"lines beyond the buffer", dib(10, 5, 24, 7874), 0};
  short_buffer.available = short_buffer.block.size() - 1;
  cases.push_back(short_buffer);
  // 39 is one byte less than the header itself.
  Case header_only{"header cut short", dib(10, 5, 24, 7874), 39};
  cases.push_back(header_only);
  for (Case& c : cases) {
    QDL_IMG_INF info;
    // An `available` of 0 stands for the full block, so a case of no bytes cannot be expressed in
    // this table.
    const std::size_t available = c.available ? c.available : c.block.size();
    EXPECT_FALSE(keenra::DibToImageInfo(c.block.data(), available, &info, nullptr)) << c.what;
  }
}

// A switch may start with a slash or a hyphen, unknown words are passed over, and the first known
// switch decides. With no known switch the command is Run.
TEST(KeenraCommandLine, SwitchesByWholeWordInAnyCase) {
  using keenra::Command;
  struct Case {
    std::vector<std::wstring> words;
    Command command;
  };
  const Case cases[] = {
      {{L"/regserver"}, Command::RegServer},
      {{L"-RegServer"}, Command::RegServer},
      {{L"-RegServerX"}, Command::Run},
      {{L"-Embedding"}, Command::Run},
      {{L"other", L"/UNREGSERVERPERUSER"}, Command::UnregServerPerUser},
      {{L"-RegServerPerUser", L"-UnregServer"}, Command::RegServerPerUser},
      {{L"-unregserver"}, Command::UnregServer},
      {{}, Command::Run},
  };
  for (const Case& c : cases) EXPECT_EQ(keenra::parse_command_line(c.words), c.command);
}

// Registers, reads the entries back, checks the bytes of the launch permission, then unregisters
// and sees that the server path is gone.
TEST(KeenraRegistration, ClassAndAppIdGrantTheRegisteringUserAlone) {
  ASSERT_EQ(keenra::register_server(L"C:\\Program Files\\KeenraProcess.exe", false), S_OK);
  const std::wstring cls = L"CLSID\\{8484E90D-1888-41CF-854B-1A7EE1A24FDC}";
  EXPECT_EQ(pal::reg::read_string(HKEY_CLASSES_ROOT, cls + L"\\LocalServer32", L""),
            L"\"C:\\Program Files\\KeenraProcess.exe\"");
  EXPECT_EQ(pal::reg::read_string(HKEY_CLASSES_ROOT, cls, L"AppID"), L"{DD964D57-7935-4CF4-890B-A67A328D8AF2}");
  EXPECT_EQ(pal::reg::read_string(HKEY_CLASSES_ROOT, L"KeenraProcess.KeenraProc\\CurVer", L""),
            L"KeenraProcess.KeenraProc.1");
  HKEY app = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID\\{DD964D57-7935-4CF4-890B-A67A328D8AF2}", 0, KEY_READ, &app),
            ERROR_SUCCESS);
  BYTE data[256];
  DWORD size = sizeof data, type = 0;
  ASSERT_EQ(RegQueryValueExW(app, L"LaunchPermission", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  // The query before wrote the stored length into `size`, so the full capacity is set again.
  size = sizeof data;
  // An AppID with LocalService would start the class as a service instead of through
  // LocalServer32.
  EXPECT_EQ(RegQueryValueExW(app, L"LocalService", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(app);
  // One ACE, execute rights, for the SID of this user (S-1-22-1-uid), which
  // also owns the descriptor.
  const std::vector<BYTE> sd = keenra::launch_permission();
  // The descriptor is self-relative: bytes 4 and 16 hold the offsets of the owner SID and the DACL
  // from its start.
  std::uint32_t owner, dacl;
  std::memcpy(&owner, &sd[4], 4);
  std::memcpy(&dacl, &sd[16], 4);
  std::uint32_t uid;
  // In a SID the authority ends at byte 7 and the sub-authorities start at byte 8, so the uid, the
  // second of them, is at byte 12.
  std::memcpy(&uid, &sd[owner + 12], 4);
  EXPECT_EQ(uid, static_cast<std::uint32_t>(geteuid()));
  EXPECT_EQ(sd[owner + 7], 22);
  EXPECT_EQ(sd[dacl + 4], 1);  // ACE count
  // The ACL header takes 8 bytes and the ACE header 4, which puts the mask at 12 and the SID at
  // 16. A SID of two sub-authorities is 8 + 2 * 4 = 16 bytes long.
  std::uint32_t mask;
  std::memcpy(&mask, &sd[dacl + 12], 4);
  EXPECT_EQ(mask, 1u);
  EXPECT_EQ(std::memcmp(&sd[dacl + 16], &sd[owner], 16), 0);

  ASSERT_EQ(keenra::unregister_server(false), S_OK);
  EXPECT_FALSE(pal::reg::read_string(HKEY_CLASSES_ROOT, cls + L"\\LocalServer32", L""));
}

}  // namespace

namespace {

// Gives each test registered buffer classes and a COM apartment. Requiring S_OK also rejects
// S_FALSE, which CoInitializeEx returns when an earlier apartment is still open on the thread.
class KeenraBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fvbuf::RegisterSharedBufferClasses(), ERROR_SUCCESS);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
  // Goes from a view's address to its buffer object and asks that for its name; an empty string
  // means that either step failed.
  static std::wstring name_of(BYTE* view) {
    CComPtr<IVBuffer> buffer;
    keenra::AllocationManager::instance().GetVBuffer(&buffer.p, view);
    CComBSTR name;
    if (!buffer || FAILED(buffer->GetName(&name))) return {};
    return std::wstring(name, name.Length());
  }
};

// The manager is one shared instance, so the exact counts hold only if it starts empty; the test
// releases both of its buffers before it ends.
TEST_F(KeenraBuffers, AddressesAndNamesFindTheirMappings) {
  auto& manager = keenra::AllocationManager::instance();
  BYTE* first = manager.AllocateFunction(5000);
  BYTE* second = manager.AllocateFunction(100);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(manager.count(), 2u);
  // An address inside a mapping leads back to its start, up to the last requested byte, 4999.
  EXPECT_EQ(manager.FindPtr(first + 2500), first);
  EXPECT_EQ(manager.FindPtr(first + 4999), first);
  // One byte past the end belongs to no mapping, unless the second one happens to begin right
  // there.
  EXPECT_EQ(manager.FindPtr(first + 5000), second > first && first + 5000 == second ? second : nullptr);
  const std::wstring second_name = name_of(second);
  ASSERT_NE(second_name.find(L"AllocMgr"), std::wstring::npos);
  // Names count their case.
  std::wstring other_case = second_name;
  // The name contains "AllocMgr", so upper case is sure to change it.
  for (wchar_t& c : other_case) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_FALSE(manager.ReleaseVBuffer(other_case));
  EXPECT_TRUE(manager.ReleaseVBuffer(second_name));
  EXPECT_EQ(manager.count(), 1u);
  EXPECT_EQ(manager.FindPtr(first), first);
  // The name went with its buffer, so a second release finds nothing.
  EXPECT_FALSE(manager.ReleaseVBuffer(second_name));
  manager.FreeFunction(first + 1);  // not a start: nothing
  EXPECT_EQ(manager.count(), 1u);
  manager.FreeFunction(first);
  EXPECT_EQ(manager.count(), 0u);
}

}  // namespace
