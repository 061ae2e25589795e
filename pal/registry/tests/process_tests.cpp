// The registry shared by several processes of one FV_ROOT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pal/registry/registry.h"
#include "pal/registry/tests/reg_test_util.h"
#include "pal/testing/testing.h"

namespace {

using regtest::Key;

// Each wait gets the full 100 seconds for itself; the time is not shared among the children of a
// test.
constexpr int kChildTimeoutMs = 100000;
// Both writers put their values straight into this key, and each adds one subkey named after its
// prefix. The writer test counts exactly these, so anything else stored here would break its
// totals.
const std::wstring kShared = L"Software\\FvTest\\Processes";

// Writes `count` DWORD values named <prefix><i> = i into the shared key, each
// in its own write, and one string value per ten into a key of its own.
FV_TEST_CHILD(write_many) {
  // Takes the prefix and the count as arguments. The exit codes tell the failures apart: 2 for the
  // shared key, 3 for a number, 4 for a string.
  const std::wstring prefix = pal::from_utf8(args.at(0));
  const int count = std::stoi(args.at(1));
  Key shared;
  if (regtest::create(HKEY_LOCAL_MACHINE, kShared, shared) != ERROR_SUCCESS) return 2;
  for (int i = 0; i < count; ++i) {
    if (regtest::set_dword(shared.get(), prefix + std::to_wstring(i), static_cast<DWORD>(i)) != ERROR_SUCCESS) return 3;
    // For prefix "a" and i = 10 this writes Name = "a" into Processes\a\10. The path starts at the
    // root again, so missing parent keys are made while the other writer is busy beside them.
    if (i % 10 == 0 && pal::reg::write_string(HKEY_LOCAL_MACHINE, kShared + L"\\" + prefix + L"\\" + std::to_wstring(i),
                                              L"Name", prefix) != ERROR_SUCCESS) {
      return 4;
    }
  }
  return 0;
}

// Exits 0 when the string value has the expected text, 1 when it differs, 2
// when it cannot be read.
FV_TEST_CHILD(read_expect) {
  auto text = pal::reg::read_string(HKEY_LOCAL_MACHINE, pal::from_utf8(args.at(0)), pal::from_utf8(args.at(1)));
  // An absent value gets its own code, so a caller can expect absence without mixing it up with
  // wrong text.
  if (!text) return 2;
  return *text == pal::from_utf8(args.at(2)) ? 0 : 1;
}

// Arguments are key path, value name and text.
FV_TEST_CHILD(write_string) {
  return pal::reg::write_string(HKEY_LOCAL_MACHINE, pal::from_utf8(args.at(0)), pal::from_utf8(args.at(1)),
                                pal::from_utf8(args.at(2))) == ERROR_SUCCESS
             ? 0
             : 1;
}

// Exits 10 when it created the key, 11 when it found it.
FV_TEST_CHILD(create_key) {
  Key key;
  // Starts as neither of the two dispositions, so a call that succeeds without setting it ends in
  // exit code 2.
  DWORD disposition = 0;
  if (regtest::create(HKEY_LOCAL_MACHINE, pal::from_utf8(args.at(0)), key, KEY_ALL_ACCESS, &disposition) !=
      ERROR_SUCCESS) {
    return 1;
  }
  return disposition == REG_CREATED_NEW_KEY ? 10 : disposition == REG_OPENED_EXISTING_KEY ? 11 : 2;
}

FV_TEST_CHILD(delete_tree) {
  return SHDeleteKeyW(HKEY_LOCAL_MACHINE, pal::from_utf8(args.at(0)).c_str()) == ERROR_SUCCESS ? 0 : 1;
}

TEST(RegistryProcesses, TwoWritersAtOnceLoseNothing) {
  constexpr int kCount = 300;
  // Both children are started before the first wait; waiting in between would run them one after
  // the other and test no contention.
  pid_t a = fvtest::spawn_child("write_many", {"a", std::to_string(kCount)});
  pid_t b = fvtest::spawn_child("write_many", {"b", std::to_string(kCount)});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(fvtest::wait_child(a, kChildTimeoutMs), 0);
  EXPECT_EQ(fvtest::wait_child(b, kChildTimeoutMs), 0);

  Key shared;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, kShared, shared), ERROR_SUCCESS);
  DWORD subkeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(shared.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Counts direct children, here "a" and "b"; the 30 numbered keys below each of them do not show
  // up in this number.
  EXPECT_EQ(subkeys, 2u);
  EXPECT_EQ(values, 2u * kCount);
  int wrong = 0;
  for (const wchar_t* prefix : {L"a", L"b"}) {
    for (int i = 0; i < kCount; ++i) {
      // The read gives an optional, and an empty one differs from any number, so lost values and
      // wrong values are both counted.
      if (pal::reg::read_dword(HKEY_LOCAL_MACHINE, kShared, prefix + std::to_wstring(i)) != static_cast<DWORD>(i)) {
        ++wrong;
      }
      if (i % 10 == 0 && pal::reg::read_string(HKEY_LOCAL_MACHINE,
                                               kShared + L"\\" + prefix + L"\\" + std::to_wstring(i), L"Name") != prefix) {
        ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(RegistryProcesses, OneProcessReadsWhatAnotherWrote) {
  const std::wstring device = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, device, L"HAL_MODEL", L"FV7310"), ERROR_SUCCESS);
  const std::string path = pal::to_utf8(device);
  // The child asks for "hal_model" although "HAL_MODEL" was written, so matching without case is
  // checked across processes too.
  EXPECT_EQ(fvtest::wait_child(fvtest::spawn_child("read_expect", {path, "hal_model", "FV7310"}), kChildTimeoutMs), 0);
  // The child returns 2 before it looks at the expected text, so the empty argument plays no part.
  EXPECT_EQ(fvtest::wait_child(fvtest::spawn_child("read_expect", {path, "Absent", ""}), kChildTimeoutMs), 2);

  // And the other way round, over a handle this process held open meanwhile.
  Key key;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, device, key), ERROR_SUCCESS);
  EXPECT_EQ(fvtest::wait_child(fvtest::spawn_child("write_string", {path, "SymbolicName", "\\\\?\\usb#vid_3a6c"}),
                               kChildTimeoutMs),
            0);
  WCHAR text[64];
  // The size is in bytes, not characters, and the call replaces it with the size of the data.
  DWORD size = sizeof text;
  ASSERT_EQ(RegQueryValueExW(key.get(), L"SymbolicName", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"\\\\?\\usb#vid_3a6c");

  // A key deleted by another process is gone for this process's handle.
  EXPECT_EQ(fvtest::wait_child(fvtest::spawn_child("delete_tree", {path}), kChildTimeoutMs), 0);
  EXPECT_EQ(RegQueryValueExW(key.get(), L"SymbolicName", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
}

TEST(RegistryProcesses, ProcessesCreatingOneKeyAtOnceMakeItOnce) {
  constexpr int kChildren = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    // The path has several missing levels, so the children compete for the parent keys as well as
    // for the last one.
    children.push_back(fvtest::spawn_child("create_key", {"Software\\FvTest\\Race\\Same\\Key"}));
    ASSERT_GT(children.back(), 0);
  }
  int created = 0, found = 0;
  for (pid_t child : children) {
    int rc = fvtest::wait_child(child, kChildTimeoutMs);
    // Any other exit code adds to neither count, so a failed child shows up as a sum below four.
    created += rc == 10;
    found += rc == 11;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(found, kChildren - 1);
  Key race;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, L"Software\\FvTest\\Race", race), ERROR_SUCCESS);
  DWORD subkeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(race.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Had two children each added their own "Same" below Race, this would be 2.
  EXPECT_EQ(subkeys, 1u);
}

}  // namespace
