/*
 * Runs the installer functions against a small SQLite file with known rows. The fixture builds the
 * file, opens an installation on it and takes the database handle, and the tests work through
 * these two handles. Fetch carries a query from opening the view to reading the streams, so the
 * tests of bound values only compare its result code and the bytes it collected.
 */
#include "pal/msi/msi.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "pal/testing/testing.h"

namespace {

// A database with a Property table and a Binary table of two rows.
std::string MakeDatabase() {
  const std::string path = fvtest::root() + "/setup.db";
  sqlite3* db = nullptr;
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE Property(Property TEXT PRIMARY KEY, Value TEXT);"
      "INSERT INTO Property VALUES('ShortName','FV7310'),('DRVCFG','0x0A');"
      "CREATE TABLE Binary(Name TEXT PRIMARY KEY, Data BLOB);"
      "INSERT INTO Binary VALUES('One', x'0102030405'),('Two', x'');";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  // Closed before the installation opens the same file through a connection of its own.
  sqlite3_close(db);
  return path;
}

class Msi : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = pal::msi::open_installation(MakeDatabase());
    ASSERT_NE(install_, 0u);
    db_ = MsiGetActiveDatabase(install_);
    ASSERT_NE(db_, 0u);
  }
  // Also runs when SetUp stops early; MsiCloseHandle accepts the 0 that a handle then still holds.
  void TearDown() override {
    MsiCloseHandle(db_);
    MsiCloseHandle(install_);
  }

  // The rows the query finds with the name bound to its "?".
  UINT Fetch(const wchar_t* query, const wchar_t* name, std::vector<std::string>* streams) {
    // Returns the code that ended the work: ERROR_NO_MORE_ITEMS when the rows were read to the
    // end, or the error of a refused query, in which case there is nothing to close yet.
    MSIHANDLE view = 0;
    UINT rc = MsiDatabaseOpenViewW(db_, query, &view);
    if (rc != ERROR_SUCCESS) return rc;
    MSIHANDLE params = MsiCreateRecord(1);
    MsiRecordSetStringW(params, 1, name);
    rc = MsiViewExecute(view, params);
    MSIHANDLE record = 0;
    while (rc == ERROR_SUCCESS && (rc = MsiViewFetch(view, &record)) == ERROR_SUCCESS) {
      std::string bytes;
      // Smaller than the five bytes of row One, so that its stream takes three reads and the kept
      // position is tested.
      char chunk[2];
      DWORD cb = sizeof chunk;
      while (MsiRecordReadStream(record, 2, chunk, &cb) == ERROR_SUCCESS && cb > 0) {
        bytes.append(chunk, cb);
        // The call has overwritten cb with the number of bytes read, so the room must be set again
        // before the next one.
        cb = sizeof chunk;
      }
      streams->push_back(bytes);
      MsiCloseHandle(record);
    }
    MsiCloseHandle(params);
    MsiCloseHandle(view);
    return rc;
  }

  MSIHANDLE install_ = 0, db_ = 0;
};

TEST_F(Msi, PropertiesStartFromThePropertyTableAndReportShortBuffers) {
  wchar_t buf[16];
  DWORD cch = 16;
  ASSERT_EQ(MsiGetPropertyW(install_, L"DRVCFG", buf, &cch), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buf), L"0x0A");
  EXPECT_EQ(cch, 4u);
  // Room for two characters and the terminator: "FV" is copied, and cch reports the full length of
  // 6.
  cch = 3;
  EXPECT_EQ(MsiGetPropertyW(install_, L"ShortName", buf, &cch), static_cast<UINT>(ERROR_MORE_DATA));
  EXPECT_EQ(cch, 6u);
  EXPECT_EQ(std::wstring(buf), L"FV");
  cch = 16;
  EXPECT_EQ(MsiGetPropertyW(install_, L"REMOVE", buf, &cch), ERROR_SUCCESS);
  EXPECT_EQ(cch, 0u);
  EXPECT_EQ(MsiSetPropertyW(install_, L"REMOVE", L"ALL"), ERROR_SUCCESS);
  cch = 16;
  EXPECT_EQ(MsiGetPropertyW(install_, L"REMOVE", buf, &cch), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buf), L"ALL");
  // A valid handle of the wrong type is refused like an unknown one.
  EXPECT_EQ(MsiGetPropertyW(db_, L"REMOVE", buf, &cch), static_cast<UINT>(ERROR_INVALID_HANDLE));
}

TEST_F(Msi, BoundNamesFindTheirRowAndStreamsReadInChunks) {
  std::vector<std::string> streams;
  EXPECT_EQ(Fetch(L"SELECT * FROM `Binary` WHERE `Name` = ?", L"One", &streams), ERROR_NO_MORE_ITEMS);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0], std::string("\1\2\3\4\5"));
  streams.clear();
  // Keywords in small letters, a name without back quotes and no spaces around "=" are accepted.
  // Row Two has an empty BLOB, so one row with an empty stream is expected, not zero rows.
  EXPECT_EQ(Fetch(L"select * from Binary where Name=?", L"Two", &streams), ERROR_NO_MORE_ITEMS);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0], "");
}

TEST_F(Msi, TextInTheBoundNameIsNeverSql) {
  std::vector<std::string> streams;
  // The first two would change the result if they were pasted into the SQL; bound, they are just
  // names that no row has. The third shows that values are compared with their case.
  for (const wchar_t* name : {L"x' OR '1'='1", L"One'--", L"one"}) {
    EXPECT_EQ(Fetch(L"SELECT * FROM `Binary` WHERE `Name` = ?", name, &streams), ERROR_NO_MORE_ITEMS) << name;
  }
  EXPECT_TRUE(streams.empty());
}

TEST_F(Msi, QueriesOfAnyOtherFormAreRefused) {
  MSIHANDLE view = 0;
  // The queries fail at different steps: the tokenizer stops at the quote, the semicolon and the
  // space inside back quotes, the grammar at a column list, DELETE and OR, and the lookups at
  // Missing and Nope.
  for (const wchar_t* query : {L"SELECT * FROM Binary WHERE Name='One'", L"SELECT Name FROM Binary",
                               L"SELECT * FROM Binary; DROP TABLE Binary", L"SELECT * FROM Missing",
                               L"SELECT * FROM Binary WHERE Nope = ?", L"DELETE FROM Binary",
                               L"SELECT * FROM Binary WHERE Name = ? OR Name = ?", L"SELECT * FROM `Bin ary`"}) {
    EXPECT_EQ(MsiDatabaseOpenViewW(db_, query, &view), static_cast<UINT>(ERROR_BAD_QUERY_SYNTAX)) << query;
  }
  ASSERT_EQ(MsiDatabaseOpenViewW(db_, L"SELECT * FROM Binary WHERE Name = ?", &view), ERROR_SUCCESS);
  // The query has one "?", so running it without a record is refused.
  EXPECT_EQ(MsiViewExecute(view, 0), static_cast<UINT>(ERROR_INVALID_PARAMETER));
  MsiCloseHandle(view);
}

TEST_F(Msi, ARecordRefusesStreamReadsOfTextAndClosedHandlesAreRefused) {
  MSIHANDLE view = 0, record = 0;
  ASSERT_EQ(MsiDatabaseOpenViewW(db_, L"SELECT * FROM Binary", &view), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
  ASSERT_EQ(MsiViewFetch(view, &record), ERROR_SUCCESS);
  EXPECT_EQ(MsiRecordGetFieldCount(record), 2u);
  char buf[4];
  DWORD cb = 4;
  EXPECT_EQ(MsiRecordReadStream(record, 1, buf, &cb), static_cast<UINT>(ERROR_INVALID_DATATYPE));
  EXPECT_EQ(MsiCloseHandle(record), ERROR_SUCCESS);
  EXPECT_EQ(MsiCloseHandle(record), static_cast<UINT>(ERROR_INVALID_HANDLE));
  // The closed number has not been given out again, because add_handle counts onwards.
  EXPECT_EQ(MsiRecordReadStream(record, 2, buf, &cb), static_cast<UINT>(ERROR_INVALID_HANDLE));
  MsiCloseHandle(view);
  // The missing file must give 0 and not an empty new database.
  EXPECT_EQ(pal::msi::open_installation(fvtest::root() + "/missing.db"), 0u);
}

}  // namespace
