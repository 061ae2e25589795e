/*
 * Exercises the registry calls and the pal::reg helpers against a real store, from values, names
 * and deletion to access masks, handles, predefined keys, database files, damage and threads. A
 * test that needs keys of its own takes its path from test_key(), and the listing helpers walk a
 * key by index until the registry reports the end. The store in use follows the FV_ROOT
 * environment variable, which the whole process shares. Tests that point it elsewhere have to set
 * it back, through RootSwitch or by hand, because later tests in the same process use it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pal/registry/registry.h"
#include "pal/registry/tests/reg_test_util.h"
#include "pal/testing/testing.h"

namespace {

using regtest::Key;

// The length is passed along, so null bytes inside the data survive.
std::string bytes_of(const void* data, std::size_t size) { return std::string(static_cast<const char*>(data), size); }
// Adds no terminator: what gets stored is exactly the length of the view, so a caller who wants
// the terminator has to count it in.
std::string wide_bytes(std::wstring_view text) { return bytes_of(text.data(), text.size() * sizeof(WCHAR)); }

// A fresh key of its own for each test, so tests also pass when one process
// runs them all.
std::wstring test_key() {
  // Must be called while a test is running, because outside of one there is no current test to
  // take the name from.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return L"Software\\FvTest\\" + pal::from_utf8(info->test_suite_name()) + L"." + pal::from_utf8(info->name());
}

// An empty result does not say what happened; callers have to look at rc, which receives the
// status of the call.
std::wstring enum_key(HKEY key, DWORD index, LSTATUS& rc) {
  WCHAR name[256];
  // Holds the room in the buffer on the way in and the length of the name, without terminator, on
  // the way out.
  DWORD cch = 256;
  rc = RegEnumKeyExW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
  return rc == ERROR_SUCCESS ? std::wstring(name, cch) : std::wstring();
}

std::vector<std::wstring> subkeys(HKEY key) {
  std::vector<std::wstring> names;
  LSTATUS rc = ERROR_SUCCESS;
  for (DWORD i = 0;; ++i) {
    std::wstring name = enum_key(key, i, rc);
    if (rc != ERROR_SUCCESS) break;
    names.push_back(name);
  }
  // The walk stops at any error, so this check keeps a failure halfway from passing as a short but
  // complete list.
  EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
  return names;
}

std::vector<std::wstring> value_names(HKEY key) {
  std::vector<std::wstring> names;
  LSTATUS rc;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Set anew in each round, because the call overwrites it with the length of the name just
    // read. Kept outside the loop, it would shrink to "a" after a one-letter name and refuse the
    // next longer one.
    DWORD cch = 256;
    rc = RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, cch);
  }
  EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
  return names;
}

// ---------------------------------------------------------------- values

TEST(RegistryValues, EveryTypeRoundTripsWithTheSizeRules) {
  const DWORD dword = 0xDEADBEEF;
  const ULONGLONG qword = 0x0123456789ABCDEFull;
  const BYTE binary[] = {0x00, 0xFF, 0x10, 0x00, 0x7F};
  // Holds the value as raw bytes, so text, numbers and binary data run through the same checks.
  struct Case {
    const char* label;
    DWORD type;
    std::string bytes;
  };
  // The text lengths include the terminators. The first text has 9 characters, the last of them
  // beyond the 16-bit range but still one WCHAR, plus one null. The multi-string is 3 + 1 + 3 + 1
  // characters and a final null, which makes 9.
  const std::vector<Case> cases = {
      {"text beyond ASCII", REG_SZ, wide_bytes(std::wstring_view(L"Gr\u00fc\u00dfe \u2713 \U0001D11E", 10))},
      {"empty text", REG_SZ, wide_bytes(std::wstring_view(L"", 1))},
      {"expandable text", REG_EXPAND_SZ, wide_bytes(std::wstring_view(L"%ProgramFiles%\\Corvantis", 25))},
      {"multi-string", REG_MULTI_SZ, wide_bytes(std::wstring_view(L"one\0two\0\0", 9))},
      {"dword", REG_DWORD, bytes_of(&dword, sizeof dword)},
      {"qword", REG_QWORD, bytes_of(&qword, sizeof qword)},
      {"binary with nulls", REG_BINARY, bytes_of(binary, sizeof binary)},
      {"empty binary", REG_BINARY, std::string()},
  };
  Key key;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, test_key(), key), ERROR_SUCCESS);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    std::wstring name = L"v" + std::to_wstring(i);
    ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                             static_cast<DWORD>(c.bytes.size())),
              ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // With no buffer the call succeeds and reports the type and the size needed.
    ASSERT_EQ(RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.bytes.size());

    // Filled with a marker byte, so a byte the call fails to write shows up in the comparison.
    std::string buffer(c.bytes.size(), '\xAA');
    size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, c.bytes.size());
    EXPECT_EQ(buffer, c.bytes);

    if (!c.bytes.empty()) {
      // One byte too few: the dword case offers 3 bytes, is refused, and still learns that it
      // needs 4.
      std::string small(c.bytes.size() - 1, '\xAA');
      size = static_cast<DWORD>(small.size());
      EXPECT_EQ(RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(small.data()),
                                 &size),
                ERROR_MORE_DATA);
      EXPECT_EQ(size, c.bytes.size());
      EXPECT_EQ(small, std::string(c.bytes.size() - 1, '\xAA')) << "a refused read leaves the buffer alone";
    }

    // Enumeration hands out the same data.
    WCHAR enum_name[16];
    DWORD cch = 16;
    // The 8 spare bytes leave room for a terminator that the call may add. The comparison below
    // therefore cuts the buffer to the reported size.
    std::string enum_data(c.bytes.size() + 8, '\0');
    size = static_cast<DWORD>(enum_data.size());
    // Index i meets the value "v" + i because values enumerate in the order they were written.
    ASSERT_EQ(RegEnumValueW(key.get(), static_cast<DWORD>(i), enum_name, &cch, nullptr, &type,
                            reinterpret_cast<LPBYTE>(enum_data.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(enum_name, cch), name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(enum_data.substr(0, size), c.bytes);
  }
}

TEST(RegistryValues, TextSizesCountWcharsOfThisPlatform) {
  Key key;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, test_key(), key), ERROR_SUCCESS);
  const WCHAR abc[] = L"abc";
  ASSERT_EQ(RegSetValueExW(key.get(), L"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(abc), sizeof abc),
            ERROR_SUCCESS);
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), L"s", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // Three letters and the terminator; the size is in bytes, so it grows with the width of WCHAR.
  EXPECT_EQ(size, 4 * sizeof(WCHAR));

  // A byte count that splits a WCHAR is a caller's mistake, not data to keep.
  EXPECT_EQ(RegSetValueExW(key.get(), L"odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(abc), 6),
            ERROR_INVALID_PARAMETER);
  // The refused write must not leave a value behind, not even a shortened one.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"odd", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // Text stored without its terminator: a buffer with room gets one, a buffer
  // of exactly the data's size is not written past.
  ASSERT_EQ(RegSetValueExW(key.get(), L"bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(abc), 3 * sizeof(WCHAR)),
            ERROR_SUCCESS);
  // Five WCHARs for three of data. The two spare ones hold 'x', so the text reads as "abc" only if
  // a terminator was written after it.
  std::vector<WCHAR> roomy(5, L'x');
  size = static_cast<DWORD>(roomy.size() * sizeof(WCHAR));
  ASSERT_EQ(RegQueryValueExW(key.get(), L"bare", nullptr, nullptr, reinterpret_cast<LPBYTE>(roomy.data()), &size),
            ERROR_SUCCESS);
  // The added terminator is not counted; the size stays that of the stored data.
  EXPECT_EQ(size, 3 * sizeof(WCHAR));
  EXPECT_EQ(std::wstring(roomy.data()), L"abc");
  std::vector<WCHAR> exact(3, L'x');
  size = static_cast<DWORD>(exact.size() * sizeof(WCHAR));
  ASSERT_EQ(RegQueryValueExW(key.get(), L"bare", nullptr, nullptr, reinterpret_cast<LPBYTE>(exact.data()), &size),
            ERROR_SUCCESS);
  // There is no terminator here, so the length has to be given; reading up to a null would run
  // past the end of the vector.
  EXPECT_EQ(std::wstring(exact.data(), 3), L"abc");
}

TEST(RegistryValues, ArgumentErrorsMissingValuesAndTheDefaultValue) {
  Key key;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, test_key(), key), ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_dword(key.get(), L"n", 7), ERROR_SUCCESS);
  DWORD type = 0, size = 4, reserved = 0;
  BYTE data[4];

  // Asking for the type alone is allowed: neither a buffer nor a size is passed.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"n", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // A buffer without a size is refused, since the call could not tell how much fits.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"n", nullptr, &type, data, nullptr), ERROR_INVALID_PARAMETER);
  // The reserved pointer has to be null, even when it points to a zero.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"n", &reserved, &type, data, &size), ERROR_INVALID_PARAMETER);
  // Null data is refused when the byte count is not zero.
  EXPECT_EQ(RegSetValueExW(key.get(), L"n", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key.get(), L"absent", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key.get(), L"absent"), ERROR_FILE_NOT_FOUND);
  Key missing;
  EXPECT_EQ(regtest::open(HKEY_LOCAL_MACHINE, test_key() + L"\\absent", missing), ERROR_FILE_NOT_FOUND);
  // A failed open leaves the holder empty, so its destructor has nothing to close.
  EXPECT_EQ(missing.get(), nullptr);
  EXPECT_EQ(RegOpenKeyExW(key.get(), L"x", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  // The unnamed value: a null name and "" are the same value.
  ASSERT_EQ(regtest::set_string(key.get(), L"", L"default"), ERROR_SUCCESS);
  WCHAR text[16];
  size = sizeof text;
  ASSERT_EQ(RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"default");
  // Deletes through the null name; the next line looks for the value through the empty one.
  EXPECT_EQ(RegDeleteValueW(key.get(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key.get(), L"", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- names

TEST(RegistryNames, MatchWithoutCaseAndKeepTheCaseFirstWritten) {
  const std::wstring base = test_key();
  Key key;
  DWORD disposition = 0;
  // The umlaut makes sure that letters outside ASCII are matched without case too. This call makes
  // both levels, so both keep the spelling used here.
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base + L"\\MixedCase\\\u00c4rger", key, KEY_ALL_ACCESS, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  Key again;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base + L"\\MIXEDCASE\\\u00e4RGER", again, KEY_ALL_ACCESS, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  Key parent;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, base, parent), ERROR_SUCCESS);
  // One entry in its first spelling: the second create neither added a key nor renamed this one.
  EXPECT_EQ(subkeys(parent.get()), std::vector<std::wstring>{L"MixedCase"});

  ASSERT_EQ(regtest::set_dword(key.get(), L"Value", 1), ERROR_SUCCESS);
  // Writes through the other handle and in another case. The number changes to 2 while the name
  // stays "Value".
  ASSERT_EQ(regtest::set_dword(again.get(), L"VALUE", 2), ERROR_SUCCESS);
  EXPECT_EQ(value_names(key.get()), std::vector<std::wstring>{L"Value"});
  EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, base + L"\\mixedcase\\\u00c4RGER", L"vAlUe"), 2u);
}

TEST(RegistryNames, SubkeysEnumerateSortedWithoutCaseValuesInWriteOrder) {
  Key key;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, test_key(), key), ERROR_SUCCESS);
  // Created out of order and in mixed case, so neither the order of creation nor a comparison of
  // raw characters gives the expected list.
  for (const wchar_t* name : {L"b", L"_x", L"A", L"c", L"B2", L"a1"}) {
    Key child;
    ASSERT_EQ(regtest::create(key.get(), name, child), ERROR_SUCCESS);
  }
  // Upper-case order, as the keys of the system's registry sort: '_' comes
  // after the letters.
  EXPECT_EQ(subkeys(key.get()), (std::vector<std::wstring>{L"A", L"a1", L"b", L"B2", L"c", L"_x"}));

  for (const wchar_t* name : {L"zeta", L"Alpha", L"mid"}) ASSERT_EQ(regtest::set_dword(key.get(), name, 1), ERROR_SUCCESS);
  // Writing an existing value again changes its data but moves it neither to the end of the list
  // nor to the new spelling.
  ASSERT_EQ(regtest::set_dword(key.get(), L"ZETA", 2), ERROR_SUCCESS);
  EXPECT_EQ(value_names(key.get()), (std::vector<std::wstring>{L"zeta", L"Alpha", L"mid"}));

  // A name buffer without room for the terminator.
  WCHAR name[2];
  // Index 1 is "a1", which needs three WCHARs with its terminator.
  DWORD cch = 2;
  EXPECT_EQ(RegEnumKeyExW(key.get(), 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 4;
  EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  // Deleting while enumerating: the index of the next key drops by one.
  LSTATUS rc;
  ASSERT_EQ(enum_key(key.get(), 2, rc), L"b");
  ASSERT_EQ(RegDeleteKeyW(key.get(), L"b"), ERROR_SUCCESS);
  // "b" stood at index 2 and "B2" has moved up into its place. Code that deletes while it walks
  // must therefore stay on the same index, or start from the end.
  EXPECT_EQ(enum_key(key.get(), 2, rc), L"B2");
}

TEST(RegistryNames, QueryInfoKeyCountsAndLongestNames) {
  Key key;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, test_key(), key), ERROR_SUCCESS);
  Key child;
  ASSERT_EQ(regtest::create(key.get(), L"short", child), ERROR_SUCCESS);
  // The same Key takes the second handle; out() closes the first one before the call.
  ASSERT_EQ(regtest::create(key.get(), L"\u00e9l\u00e8velonger", child), ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_string(key.get(), L"text", L"0123456789"), ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_dword(key.get(), L"a_longer_name", 1), ERROR_SUCCESS);
  DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values, &max_name,
                             &max_data, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  // The longer name has 11 characters. Its two accented letters count once each, although they
  // take two bytes each in UTF-8. Terminators are not counted in the name lengths, so a buffer
  // needs one more.
  EXPECT_EQ(max_subkey, 11u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(max_name, 13u);
  // The longest data is the text of 10 digits and its terminator; unlike the name lengths this is
  // in bytes and includes the terminator.
  EXPECT_EQ(max_data, 11 * sizeof(WCHAR));
}

// ---------------------------------------------------------------- deletion

TEST(RegistryDelete, KeysWithSubkeysNeedTheRecursiveDeletion) {
  const std::wstring base = test_key();
  Key leaf, sibling;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base + L"\\a\\b\\c", leaf), ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_dword(leaf.get(), L"deep", 3), ERROR_SUCCESS);
  ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, base + L"\\a", L"top", 1), ERROR_SUCCESS);
  // The name begins with that of the key deleted below, so a deletion that compares paths by their
  // first letters alone would take this key along.
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base + L"\\ab", sibling), ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_dword(sibling.get(), L"kept", 4), ERROR_SUCCESS);
  Key parent;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, base, parent, KEY_ALL_ACCESS), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(parent.get(), L"a"), ERROR_ACCESS_DENIED);
  // The refused deletion must leave the tree whole, down to its deepest value.
  EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, base + L"\\a\\b\\c", L"deep"), 3u);
  EXPECT_EQ(RegDeleteKeyW(parent.get(), L"missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SHDeleteKeyW(parent.get(), L"missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(parent.get(), L"missing"), ERROR_FILE_NOT_FOUND);

  // Names the key in the other case, which has to find "a" all the same.
  ASSERT_EQ(SHDeleteKeyW(parent.get(), L"A"), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(parent.get()), std::vector<std::wstring>{L"ab"});
  EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, base + L"\\ab", L"kept"), 4u);

  // A key made again under the old name starts empty.
  DWORD disposition = 0;
  // The leaf still held a handle to the deleted key; create closes that one and stores the handle
  // of the new key in its place.
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base + L"\\a\\b\\c", leaf, KEY_ALL_ACCESS, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_TRUE(value_names(leaf.get()).empty());
  // The value was stored in "a" before the deletion, so finding it now would mean that the new key
  // had inherited old data.
  EXPECT_FALSE(pal::reg::read_dword(HKEY_LOCAL_MACHINE, base + L"\\a", L"top"));

  // Takes a path of several parts: "b" goes with the "c" below it, and "a" stays without subkeys.
  ASSERT_EQ(RegDeleteTreeW(parent.get(), L"a\\b"), ERROR_SUCCESS);
  Key a;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, base + L"\\a", a), ERROR_SUCCESS);
  EXPECT_TRUE(subkeys(a.get()).empty());

  // With no subkey the key is emptied and stays.
  ASSERT_EQ(regtest::set_dword(parent.get(), L"own", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(parent.get(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(subkeys(parent.get()).empty());
  EXPECT_TRUE(value_names(parent.get()).empty());
  Key still;
  EXPECT_EQ(regtest::open(HKEY_LOCAL_MACHINE, base, still), ERROR_SUCCESS);

  // A leaf goes with the plain deletion; predefined keys cannot be deleted.
  ASSERT_EQ(regtest::create(parent.get(), L"leaf", leaf), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(parent.get(), L"leaf"), ERROR_SUCCESS);
  // The empty name stands for the root key itself.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);
}

// ---------------------------------------------------------------- access

TEST(RegistryAccess, KeysRefuseWhatTheirAccessDoesNotAllow) {
  const std::wstring base = test_key();
  {
    // Closed at the end of the block, so no handle with full access stays open while the limited
    // ones are tried.
    Key setup;
    ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base + L"\\existing", setup), ERROR_SUCCESS);
    ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, base, L"v", 1), ERROR_SUCCESS);
  }
  constexpr REGSAM kGenericRead = 0x80000000u;
  constexpr REGSAM kGenericWrite = 0x40000000u;
  // One access mask and what a handle opened with it may do.
  struct Case {
    const char* label;
    REGSAM access;
    bool can_read;
    bool can_write;
  };
  for (const Case& c : {Case{"KEY_READ", KEY_READ, true, false}, Case{"GENERIC_READ", kGenericRead, true, false},
                        Case{"KEY_WRITE", KEY_WRITE, false, true}, Case{"GENERIC_WRITE", kGenericWrite, false, true},
                        Case{"KEY_ALL_ACCESS", KEY_ALL_ACCESS, true, true}}) {
    SCOPED_TRACE(c.label);
    Key key;
    ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, base, key, c.access), ERROR_SUCCESS);
    // The status expected from each reading call below; the next line does the same for writing.
    const LSTATUS read = c.can_read ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    const LSTATUS write = c.can_write ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;

    DWORD size = 0;
    // Asking for the size alone already counts as reading and needs that right.
    EXPECT_EQ(RegQueryValueExW(key.get(), L"v", nullptr, nullptr, nullptr, &size), read);
    LSTATUS rc;
    enum_key(key.get(), 0, rc);
    // For a reader this must succeed, so the key needs a first subkey; the setup made "existing"
    // for it.
    EXPECT_EQ(rc, read);
    EXPECT_EQ(regtest::set_dword(key.get(), L"w", 2), write);
    // Comes after the write, so a handle that may write finds the value and each round leaves the
    // key as it was.
    EXPECT_EQ(RegDeleteValueW(key.get(), L"w"), write);
    Key child;
    EXPECT_EQ(regtest::create(key.get(), L"new", child), write);
    if (c.can_write) {
      // Removes what the create above made, so that the next mask starts from the same subkeys.
      EXPECT_EQ(RegDeleteKeyW(key.get(), L"new"), ERROR_SUCCESS);
    }
    // Opening what exists is no write.
    DWORD disposition = 0;
    // Holds even for a handle with write access alone: the new handle gets the access asked for
    // here, not that of its parent.
    EXPECT_EQ(regtest::create(key.get(), L"existing", child, KEY_READ, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  }
  Key read_only;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, base, read_only, KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(read_only.get(), nullptr), ERROR_ACCESS_DENIED);
  // The refusal has to come before anything is removed, so the value is still there.
  EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, base, L"v"), 1u);
}

TEST(RegistryAccess, BothViewFlagsReachTheSameKeys) {
  const std::wstring base = test_key();
  Key key32;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base + L"\\Model", key32, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
            ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_dword(key32.get(), L"DisableButtons", 0xC000), ERROR_SUCCESS);
  // The key was made with the 32-bit flag and is read with the 64-bit flag, with the 32-bit flag
  // and with none. The casts give the list one element type.
  for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_64KEY), static_cast<REGSAM>(KEY_WOW64_32KEY), REGSAM{0}}) {
    Key key;
    ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, base + L"\\Model", key, KEY_QUERY_VALUE | view), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key.get(), L"DisableButtons", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0xC000u);
  }
  // The two flags contradict each other, so opening, creating and deleting all refuse them
  // together.
  constexpr REGSAM kBoth = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
  Key key;
  EXPECT_EQ(regtest::open(HKEY_LOCAL_MACHINE, base, key, KEY_READ | kBoth), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base, key, KEY_ALL_ACCESS | kBoth), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\Model").c_str(), kBoth, 0), ERROR_INVALID_PARAMETER);

  // Deleted through one view, the key is gone from the other as well, which the next open checks.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\Model").c_str(), KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  EXPECT_EQ(regtest::open(HKEY_LOCAL_MACHINE, base + L"\\Model", key, KEY_READ | KEY_WOW64_32KEY),
            ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- handles

TEST(RegistryHandles, AKeyDeletedMeanwhileAnswersKeyDeleted) {
  const std::wstring base = test_key();
  Key held;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base + L"\\held", held), ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_dword(held.get(), L"v", 1), ERROR_SUCCESS);
  // Removes the parent with everything below it while the handle to the child stays open.
  ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, base.c_str()), ERROR_SUCCESS);
  // Made again under the same name, it is another key.
  Key fresh;
  ASSERT_EQ(regtest::create(HKEY_LOCAL_MACHINE, base + L"\\held", fresh), ERROR_SUCCESS);

  DWORD size = 0;
  // The handle belongs to the key it was opened on and not to its path, so it must not switch over
  // to the new key of the same name.
  EXPECT_EQ(RegQueryValueExW(held.get(), L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(regtest::set_dword(held.get(), L"v", 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(held.get(), L"v"), ERROR_KEY_DELETED);
  LSTATUS rc;
  enum_key(held.get(), 0, rc);
  EXPECT_EQ(rc, ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryInfoKeyW(held.get(), nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  Key child;
  EXPECT_EQ(regtest::create(held.get(), L"sub", child), ERROR_KEY_DELETED);
  // An empty path means the key behind the handle itself, so the answer is the same as for the
  // other calls.
  EXPECT_EQ(regtest::open(held.get(), L"", child), ERROR_KEY_DELETED);
  // The write through the old handle above used the name "v"; had it reached the new key, it would
  // show here.
  EXPECT_TRUE(value_names(fresh.get()).empty());
  // A handle to a deleted key can still be closed. It is released first, so the destructor does
  // not close it a second time.
  EXPECT_EQ(RegCloseKey(held.release()), ERROR_SUCCESS);
}

TEST(RegistryHandles, ClosedAndMadeUpHandlesAreRefused) {
  // A kernel object that is not a key. Its handle is valid in itself, so the registry has to check
  // the kind of object and not just whether the handle exists.
  struct NotAKey : pal::KernelObject {};
  const std::size_t handles_before = pal::open_handle_count();
  HANDLE other = pal::insert_handle(std::make_shared<NotAKey>());
  // A plain handle instead of a Key, because the value is needed after it has been closed.
  HKEY closed = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, test_key().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &closed,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // The closed handle's slot is taken again; the old value stays dead.
  Key reused;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, test_key(), reused), ERROR_SUCCESS);

  // A null handle, a closed one, one to another kind of object, and three made-up numbers.
  for (HKEY bad : {static_cast<HKEY>(nullptr), closed, reinterpret_cast<HKEY>(other), reinterpret_cast<HKEY>(0x1234),
                   reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0xDEAD00000004ull)),
                   reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000004u))}) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(bad));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(bad, L"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(regtest::set_dword(bad, L"v", 1), ERROR_INVALID_HANDLE);
    Key key;
    EXPECT_EQ(regtest::open(bad, L"x", key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(regtest::create(bad, L"x", key), ERROR_INVALID_HANDLE);
    LSTATUS rc;
    enum_key(bad, 0, rc);
    EXPECT_EQ(rc, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(bad, L"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(bad), ERROR_INVALID_HANDLE);
    // Must refuse the foreign object without closing it; CloseHandle below succeeds only if that
    // handle is still open.
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
  }
  // Closing a predefined key succeeds but has no effect, as the write that follows shows.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(regtest::set_dword(HKEY_LOCAL_MACHINE, L"still usable", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(reused.get()), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(other));
  reused.reset();
  // The count is back where it began, so neither the refused calls nor the failed opens have left
  // a handle behind.
  EXPECT_EQ(pal::open_handle_count(), handles_before);
}

// ---------------------------------------------------------------- roots

TEST(RegistryRoots, CurrentUserIsAHiveOfUsersClassesRootIsMachineClasses) {
  // The hive name ends in the effective user id: user 1000 gets S-1-5-21-0-0-0-1000.
  const std::wstring hive = L"S-1-5-21-0-0-0-" + std::to_wstring(geteuid());
  ASSERT_EQ(pal::reg::write_dword(HKEY_CURRENT_USER, L"Software\\Corvantis\\FWUpdater\\FV7310", L"NotAsking", 2),
            ERROR_SUCCESS);
  EXPECT_EQ(pal::reg::read_dword(HKEY_USERS, hive + L"\\Software\\Corvantis\\FWUpdater\\FV7310", L"NotAsking"), 2u);
  Key users;
  ASSERT_EQ(regtest::open(HKEY_USERS, L"", users), ERROR_SUCCESS);
  auto hives = subkeys(users.get());
  // Looks for the hive instead of comparing the whole list, so other hives may exist beside it.
  EXPECT_NE(std::find(hives.begin(), hives.end(), hive), hives.end());

  // Written below the classes root and read back below Software\Classes of the machine root: two
  // ways to one key.
  ASSERT_EQ(pal::reg::write_string(HKEY_CLASSES_ROOT, L"AppID\\FV7310HS_0001_0.EXE", L"AppID", L"{71DF953E}"),
            ERROR_SUCCESS);
  EXPECT_EQ(pal::reg::read_string(HKEY_LOCAL_MACHINE, L"Software\\Classes\\AppID\\FV7310HS_0001_0.EXE", L"AppID"),
            L"{71DF953E}");

  // A predefined key opened again behaves as the predefined key.
  Key user;
  // Called directly, because regtest::open takes a string and cannot pass a null path.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_ALL_ACCESS, user.out()), ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_dword(user.get(), L"top", 5), ERROR_SUCCESS);
  EXPECT_EQ(pal::reg::read_dword(HKEY_USERS, hive, L"top"), 5u);
}

// Points FV_ROOT elsewhere for one scope.
class RootSwitch {
 public:
  // FV_ROOT must be set already, since its text is copied into old_. The copy is made before
  // setenv runs, because setenv may invalidate the pointer that getenv returned.
  explicit RootSwitch(const std::string& root) : old_(std::getenv("FV_ROOT")) { setenv("FV_ROOT", root.c_str(), 1); }
  ~RootSwitch() { setenv("FV_ROOT", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(RegistryDatabase, OwnerOnlyFileThatFollowsTheRoot) {
  // Opens the store, so the three files checked below exist.
  ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, test_key(), L"here", 1), ERROR_SUCCESS);
  Key held;
  ASSERT_EQ(regtest::open(HKEY_LOCAL_MACHINE, test_key(), held), ERROR_SUCCESS);
  // The database and, while it is open, its log and index files.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    struct stat st {};
    ASSERT_EQ(stat((fvtest::root() + "/registry.db" + suffix).c_str(), &st), 0);
    // Read and write for the owner and nothing for anyone else, on the log and index files as
    // well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  const std::string other = fvtest::root() + "/other";
  {
    RootSwitch to_other(other);
    // No call reopens anything by hand: the registry notices the changed root at the next access.
    EXPECT_FALSE(pal::reg::read_dword(HKEY_LOCAL_MACHINE, test_key(), L"here"));
    // A fresh registry: the current user's hive reads as empty.
    Key user;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, user.out()), ERROR_SUCCESS);
    EXPECT_TRUE(subkeys(user.get()).empty());
    EXPECT_EQ(regtest::open(HKEY_CURRENT_USER, L"Software", user), ERROR_FILE_NOT_FOUND);
    // A key of the other database means nothing here.
    DWORD size = 0;
    // The key is not deleted, it just belongs to another store, so the answer is an invalid handle
    // and not a deleted key.
    EXPECT_EQ(RegQueryValueExW(held.get(), L"here", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, test_key(), L"there", 2), ERROR_SUCCESS);
  }
  EXPECT_TRUE(std::ifstream(other + "/registry.db").good());
  DWORD value = 0, size = sizeof value;
  // Back on its own root, the handle opened before the switch works again.
  EXPECT_EQ(RegQueryValueExW(held.get(), L"here", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_FALSE(pal::reg::read_dword(HKEY_LOCAL_MACHINE, test_key(), L"there"));
}

TEST(RegistryDatabase, ASymbolicLinkInPlaceOfTheFileIsNotFollowed) {
  const std::string other = fvtest::root() + "/linked";
  // The folder has to be there first, because the link takes the place of the database file inside
  // it.
  ASSERT_TRUE(pal::make_dirs(other, 0700));
  const std::string target = fvtest::root() + "/target.txt";
  // The link leads to an existing file, so following it would open that file, and a write could
  // change it.
  std::ofstream(target) << "not a database";
  ASSERT_EQ(symlink(target.c_str(), (other + "/registry.db").c_str()), 0);
  {
    RootSwitch to_other(other);
    testing::internal::CaptureStderr();
    // The write and the read below both fail, yet the message may appear once. The comparison
    // covers the whole output, so a second message would break it.
    EXPECT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, L"Software\\X", L"v", 1), ERROR_REGISTRY_IO_FAILED);
    EXPECT_FALSE(pal::reg::read_dword(HKEY_LOCAL_MACHINE, L"Software\\X", L"v"));
    // Said once, with the file that is in the way.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "registry: the store " + other +
                                                          "/registry.db cannot be used: a symbolic link stands in "
                                                          "its place\n");
  }
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file behind the link is unchanged after both calls.
  EXPECT_EQ(content, "not a database");
  // The registry of the test's own root still works.
  EXPECT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, test_key(), L"v", 1), ERROR_SUCCESS);
}

// ---------------------------------------------------------------- helpers

TEST(RegistryHelpers, ReadAndWriteStringsAndDwords) {
  // Neither level exists yet; the first write makes both.
  const std::wstring key = test_key() + L"\\deep\\er";
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, key, L"Path", L"%SystemRoot%\\twain_32", REG_EXPAND_SZ),
            ERROR_SUCCESS);
  ASSERT_EQ(pal::reg::write_string(HKEY_LOCAL_MACHINE, key, L"Empty", L""), ERROR_SUCCESS);
  ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, key, L"Count", 41), ERROR_SUCCESS);
  // A second write replaces the number, so the read below gives 42.
  ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, key, L"Count", 42), ERROR_SUCCESS);

  // The text comes back with %SystemRoot% as it was stored, not expanded, and the name matches
  // without case.
  EXPECT_EQ(pal::reg::read_string(HKEY_LOCAL_MACHINE, key, L"path"), L"%SystemRoot%\\twain_32");
  // An empty text is a result of its own: a missing value would give an empty optional, which does
  // not equal "".
  EXPECT_EQ(pal::reg::read_string(HKEY_LOCAL_MACHINE, key, L"Empty"), L"");
  EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, key, L"Count"), 42u);
  // Missing, or of another type: nothing.
  EXPECT_FALSE(pal::reg::read_string(HKEY_LOCAL_MACHINE, key, L"Count"));
  EXPECT_FALSE(pal::reg::read_dword(HKEY_LOCAL_MACHINE, key, L"Path"));
  EXPECT_FALSE(pal::reg::read_dword(HKEY_LOCAL_MACHINE, key, L"absent"));
  EXPECT_FALSE(pal::reg::read_string(HKEY_LOCAL_MACHINE, key + L"\\absent", L"Path"));
}

// ---------------------------------------------------------------- threads

TEST(RegistryThreads, ThreadsOfOneProcessWriteAndReadAtOnce) {
  const std::wstring base = test_key();
  constexpr int kThreads = 4;
  constexpr int kValues = 50;
  std::vector<std::thread> threads;
  // One slot per writer and a last one for the reader. No two threads touch the same element and
  // the vector keeps its size, so no lock is needed.
  std::vector<int> failures(kThreads + 1, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Takes t by value, since the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, t] {
      Key key;
      if (regtest::create(HKEY_LOCAL_MACHINE, base + L"\\t" + std::to_wstring(t), key) != ERROR_SUCCESS) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < kValues; ++i) {
        // Any status other than zero counts as a failure. The numbers differ between threads:
        // thread 2 writes 2007 for i = 7, so a value that lands in the wrong key is noticed.
        if (regtest::set_dword(key.get(), L"v" + std::to_wstring(i), static_cast<DWORD>(t * 1000 + i))) ++failures[t];
      }
    });
  }
  threads.emplace_back([&] {
    // A reader walking the keys while they are written sees only whole keys.
    for (int round = 0; round < 20; ++round) {
      Key key;
      // In the first rounds the writers may not have made the parent key yet, so a failed open
      // skips the round and is not counted.
      if (regtest::open(HKEY_LOCAL_MACHINE, base, key) != ERROR_SUCCESS) continue;
      LSTATUS rc = ERROR_SUCCESS;
      // Walks until a call does not succeed; the one acceptable reason is that there are no more
      // keys.
      for (DWORD i = 0; rc == ERROR_SUCCESS; ++i) enum_key(key.get(), i, rc);
      if (rc != ERROR_NO_MORE_ITEMS) ++failures[kThreads];
    }
  });
  // All threads have to finish before the counts are read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads + 1, 0));
  for (int t = 0; t < kThreads; ++t) {
    // Reads every seventh value, from 0 to 49, and asks for the name in upper case.
    for (int i = 0; i < kValues; i += 7) {
      EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, base + L"\\t" + std::to_wstring(t), L"V" + std::to_wstring(i)),
                static_cast<DWORD>(t * 1000 + i));
    }
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  // The stream is a temporary and closes at the end of the statement, so the bytes are in the file
  // when the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The files of a folder whose name starts with `prefix`.
std::vector<fs::path> files_starting(const fs::path& folder, const std::string& prefix) {
  // rfind from position 0 can match at the very start only, which makes it a test for the prefix.
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  return found;
}

// A store under `root` that holds one value, closed again (the process's
// connection moves to another root).
void make_valid_store(const fs::path& root) {
  setenv("FV_ROOT", root.c_str(), 1);
  ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, L"Software\\FvTest\\Kept", L"v", 7), ERROR_SUCCESS);
  // The write to a second root makes the process let go of the first store, so a caller can change
  // its files. FV_ROOT stays on that second root, and the caller has to set it afterwards.
  setenv("FV_ROOT", (root.string() + "-elsewhere").c_str(), 1);
  ASSERT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, L"Software\\FvTest\\Other", L"v", 1), ERROR_SUCCESS);
}

// A damaged store is reported once with its path, kept aside as it was, and
// replaced by a fresh store that works at once.
TEST(RegistryDamage, DamagedStoresAreReportedKeptAsideAndReplaced) {
  const fs::path base = fs::path(fvtest::root()) / "damage";
  // The function prepares a root and damages it; the file name says which file must be reported
  // and moved.
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> damage;
    std::string damaged;  // the file that is damaged and kept aside
  };
  const Case cases[] = {
      {"garbage", [](const fs::path& root) { write_bytes(root / "registry.db", std::string(8192, '\x5a')); },
       "registry.db"},
      {"truncated",
       [](const fs::path& root) {
         make_valid_store(root);
         // Cuts a real store short, and the log and index files are removed with it, so the cut
         // file stands alone.
         fs::resize_file(root / "registry.db", 100);
         fs::remove(root / "registry.db-wal");
         fs::remove(root / "registry.db-shm");
       },
       "registry.db"},
      {"a folder in its place", [](const fs::path& root) { fs::create_directories(root / "registry.db" / "x"); },
       "registry.db"},
      {"garbage log",
       [](const fs::path& root) {
         make_valid_store(root);
         // Here the main file is intact and the log is damaged, so the log is the file that must
         // be named in the report and kept.
         write_bytes(root / "registry.db-wal", std::string(4096, '\x33'));
       },
       "registry.db-wal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = base / c.name;
    fs::create_directories(root);
    c.damage(root);
    const fs::path damaged = root / c.damaged;
    // A folder has no bytes to compare and gives an empty string, which switches off the
    // comparison of contents below.
    const std::string before = fs::is_regular_file(damaged) ? file_bytes(damaged) : std::string();
    // Set after the damage is done, since make_valid_store leaves the variable on another root.
    setenv("FV_ROOT", root.c_str(), 1);

    testing::internal::CaptureStderr();
    // The call that meets the damage must succeed itself; the caller does not have to try again.
    EXPECT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, L"Software\\FvTest\\New", L"v", 42), ERROR_SUCCESS);
    EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, L"Software\\FvTest\\New", L"v"), 42u);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("registry: the store " + damaged.string() + " is damaged"), std::string::npos) << report;
    const std::vector<fs::path> kept = files_starting(root, c.damaged + ".damaged-");
    // Exactly one file is set aside: with none the damaged data would be lost, and with two the
    // replacement would have run twice.
    ASSERT_EQ(kept.size(), 1u);
    // The report must also say where the damaged file went.
    EXPECT_NE(report.find(kept[0].string()), std::string::npos) << report;
    if (!before.empty() && fs::is_regular_file(kept[0])) EXPECT_EQ(file_bytes(kept[0]), before);

    // Reported once: the fresh store goes on without a word.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pal::reg::write_dword(HKEY_LOCAL_MACHINE, L"Software\\FvTest\\New", L"w", 43), ERROR_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // Later tests in this process need the root of the test run again.
  setenv("FV_ROOT", fvtest::root().c_str(), 1);
}

// A store whose folder cannot be written is an error, not a damaged store:
// nothing is moved and the failure is the answer.
TEST(RegistryDamage, AnUnwritableFolderIsAFailureNotDamage) {
  // For root the permissions below would have no effect, and the write would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root writes any folder";
  const fs::path root = fs::path(fvtest::root()) / "locked";
  make_valid_store(root);
  // The files can still be found and read, but nothing can be created, renamed or removed in the
  // folder.
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
  setenv("FV_ROOT", root.c_str(), 1);
  testing::internal::CaptureStderr();
  const LSTATUS rc = pal::reg::write_dword(HKEY_LOCAL_MACHINE, L"Software\\FvTest\\New", L"v", 1);
  const std::string report = testing::internal::GetCapturedStderr();
  // Given back before the checks, so the folder can be written again whatever their outcome.
  fs::permissions(root, fs::perms::owner_all);
  setenv("FV_ROOT", fvtest::root().c_str(), 1);
  // Any error will do; what matters is that the failure reaches the caller.
  EXPECT_NE(rc, ERROR_SUCCESS);
  EXPECT_EQ(report.find("damaged"), std::string::npos) << report;
  // No file was set aside, so a store that is merely out of reach keeps its place and its data.
  EXPECT_TRUE(files_starting(root, "registry.db.damaged-").empty());
}

}  // namespace
