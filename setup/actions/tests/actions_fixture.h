// A test's installation: a small installer database of its own (Property,
// Binary, BinaryHash tables) opened as the running installation, and the
// custom-action log under the test's FV_ROOT.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "pal/base/sha256.h"
#include "pal/base/utf.h"
#include "pal/msi/msi.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/testing/testing.h"

namespace kpxactions_test {

// A missing file reads as an empty string, so a test can search the log before anything was
// logged.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, because ofstream does not, and replaces any earlier content.
inline void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string Native(const std::wstring& windows) { return pal::to_native_path(windows); }

inline std::string Sha256Of(const std::string& data) {
  pal::Sha256 hash;
  hash.update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return pal::sha256_hex(hash.finish());
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    // WriteCustomActionsLog does not create its folder and drops messages without it, so tests
    // that read the log need this.
    std::filesystem::create_directories(Native(L"C:\\Log"));
    // Every machine has its Software key.
    HKEY software = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &software,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(software);
  }
  void TearDown() override { Close(); }

  // Opens an installation of a database with these properties and Binary rows
  // (each with its checksum recorded).
  void Open(const std::map<std::string, std::string>& properties, const std::map<std::string, std::string>& binary) {
    // Open may be called several times in one test: the previous installation is closed, and the
    // counter gives each database its own file (test1.db, test2.db), so CREATE TABLE always meets
    // an empty one.
    Close();
    const std::string path = fvtest::root() + "/test" + std::to_string(++count_) + ".db";
    sqlite3* db = nullptr;
    // A failed ASSERT leaves only this method; the test itself runs on, with install_ still 0.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE Property(Property TEXT PRIMARY KEY, Value TEXT);"
                 "CREATE TABLE Binary(Name TEXT PRIMARY KEY, Data BLOB);"
                 "CREATE TABLE BinaryHash(Name TEXT PRIMARY KEY, Sha256 TEXT);",
                 nullptr, nullptr, nullptr);
    auto insert = [&](const char* sql, const std::string& a, const std::string& b, bool blob) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
      // The length -1 reads up to the first null, which suits names and property values; Binary
      // data can contain nulls and is bound with its size.
      sqlite3_bind_text(st, 1, a.c_str(), -1, SQLITE_TRANSIENT);
      if (blob)
        sqlite3_bind_blob(st, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      else
        sqlite3_bind_text(st, 2, b.c_str(), -1, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    };
    for (const auto& [name, value] : properties) insert("INSERT INTO Property VALUES(?, ?)", name, value, false);
    for (const auto& [name, data] : binary) {
      insert("INSERT INTO Binary VALUES(?, ?)", name, data, true);
      // The hash is taken from the very data just inserted, so a file extracted unchanged matches
      // its recorded checksum. A test of a mismatch has to alter the file or the row.
      insert("INSERT INTO BinaryHash VALUES(?, ?)", name, Sha256Of(data), false);
    }
    // Closed before the installation opens the same file, so the two connections never overlap.
    sqlite3_close(db);
    install_ = pal::msi::open_installation(path);
    ASSERT_NE(install_, 0u);
  }

  // Resetting the handle to 0 makes a second call do nothing, which matters because both Open and
  // TearDown call it.
  void Close() {
    if (install_) MsiCloseHandle(install_);
    install_ = 0;
  }

  // Reads the file anew on each call, so the result includes everything logged so far in this
  // test.
  static std::string Log() { return Slurp(Native(L"C:\\Log\\CustomActions.log")); }

  MSIHANDLE install_ = 0;
  int count_ = 0;
};

}  // namespace kpxactions_test
