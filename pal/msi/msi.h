// The installer engine's functions that custom actions call, over an SQLite
// file that holds the installer database's tables.
//
// How it stands on Linux:
// - An installer database is an SQLite file; each of its tables is a table
//   of the same name. A row's data stream (Binary table and the like) is a
//   BLOB column.
// - An installation (session) is opened by the engine stand-in with
//   pal::msi::open_installation on such a file; its properties start as the
//   rows of the database's Property table (Property, Value) and live in the
//   session's memory from then on.
// - Queries accept one form only: SELECT * FROM <table> [WHERE <column> = ?
//   [AND <column> = ? ...]], names written plainly or in back quotes (letters,
//   digits, '_' and '.'). Values are never part of the query text: each "?"
//   takes the matching field of the record given to MsiViewExecute, bound as
//   an SQL parameter. Any other text, a literal value included, gives
//   ERROR_BAD_QUERY_SYNTAX; an unknown table or column too.
// - Handles are numbers of this layer's own (not kernel handles); each one is
//   closed with MsiCloseHandle. Records keep their values: a string, an
//   integer, a stream (bytes) or null; field 0 is never filled by a query.
#pragma once

#include <string>

#include "pal/base/errors.h"
#include "pal/base/types.h"

using MSIHANDLE = DWORD;

#ifndef ERROR_INVALID_DATATYPE
#define ERROR_INVALID_DATATYPE 1804L
#endif
#ifndef ERROR_BAD_QUERY_SYNTAX
#define ERROR_BAD_QUERY_SYNTAX 1615L
#endif
#ifndef ERROR_FUNCTION_FAILED
#define ERROR_FUNCTION_FAILED 1627L
#endif
#ifndef ERROR_OPEN_FAILED
#define ERROR_OPEN_FAILED 110L
#endif
#ifndef ERROR_INSTALL_PACKAGE_OPEN_FAILED
#define ERROR_INSTALL_PACKAGE_OPEN_FAILED 1619L
#endif

extern "C" {

// The property's value into buf (cch characters with the terminator); an
// unknown property reads as "". A value that does not fit gives
// ERROR_MORE_DATA with as much as fits (terminated); *cch is then the value's
// length, else the number of characters copied (without the terminator).
UINT MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR buf, LPDWORD cch);
// An empty or null value removes the property.
UINT MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value);

// A new handle of the session's database; 0 for a handle that is no session.
MSIHANDLE MsiGetActiveDatabase(MSIHANDLE install);
UINT MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view);
// params: a record with one field per "?" (fields 1...), or 0 when the query
// has none.
UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE params);
// The next row as a new record; ERROR_NO_MORE_ITEMS after the last.
UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record);

MSIHANDLE MsiCreateRecord(UINT fields);
UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value);
UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value);
// As MsiGetPropertyW for the field's text (an integer as its digits).
UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR buf, LPDWORD cch);
UINT MsiRecordGetFieldCount(MSIHANDLE record);
// Reads the next *cb bytes of a stream field (each call goes on where the
// last one ended); *cb is then the number read, 0 at the end.
// ERROR_INVALID_DATATYPE for a field that holds no stream.
UINT MsiRecordReadStream(MSIHANDLE record, UINT field, char* buf, LPDWORD cb);

UINT MsiCloseHandle(MSIHANDLE handle);

}  // extern "C"

namespace pal::msi {

// Opens an installation of the database file (native path) for the engine
// stand-in; 0 when the file is no readable database (the last error says why).
MSIHANDLE open_installation(const std::string& database_path);

}  // namespace pal::msi
