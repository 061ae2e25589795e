/*
 * Serves installer handles from one table that maps numbers to shared sessions, databases, views
 * and records, with SQLite running the queries. A call resolves its handle with find and holds a
 * shared_ptr, so the object outlives a close from another thread. A query goes through
 * MsiDatabaseOpenViewW, which checks the text and prepares a statement, then MsiViewExecute, which
 * binds the parameters, then MsiViewFetch, which steps to a row and copies it into a new record.
 * g_lock covers the table and the session properties; a Database's own lock is held while its
 * views prepare, bind and step.
 */
#include "pal/msi/msi.h"

#include <sqlite3.h>

#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "pal/base/utf.h"

namespace {

// Shared by the session, its views and the database handles; the connection closes when the last
// of them lets go.
struct Database {
  sqlite3* db = nullptr;
  std::mutex lock;  // one statement at a time on the connection
  ~Database() {
    if (db) sqlite3_close(db);
  }
};

struct Session {
  std::shared_ptr<Database> database;
  std::map<std::wstring, std::wstring> properties;
};

using Value = std::variant<std::monostate, std::wstring, int, std::vector<unsigned char>>;

// fields has one entry more than the record has fields, so field numbers index it directly. Its
// size does not change once the record has a handle.
struct Record {
  std::vector<Value> fields;               // 0 ... count
  std::map<UINT, std::size_t> read_offsets;  // stream read positions
};

// Holds the database as well as the statement: the destructor's body finalizes the statement
// before the member database is released, so the connection is still open at that point.
struct View {
  std::shared_ptr<Database> database;
  std::string table;
  std::vector<std::string> where_columns;
  sqlite3_stmt* statement = nullptr;
  bool executed = false;
  ~View() {
    if (statement) sqlite3_finalize(statement);
  }
};

using Object = std::variant<std::shared_ptr<Session>, std::shared_ptr<Database>, std::shared_ptr<View>,
                            std::shared_ptr<Record>>;

std::mutex g_lock;
std::map<MSIHANDLE, Object> g_handles;
MSIHANDLE g_next = 1;

// The loop steps over 0, which callers read as failure, and over numbers still in use once the
// counter has wrapped around.
MSIHANDLE add_handle(Object object) {
  std::lock_guard<std::mutex> guard(g_lock);
  while (g_next == 0 || g_handles.count(g_next)) ++g_next;
  const MSIHANDLE h = g_next++;
  g_handles.emplace(h, std::move(object));
  return h;
}

// Null both for an unknown number and for a handle of another type, so callers report
// ERROR_INVALID_HANDLE for either. It takes g_lock, which is not recursive: do not call it with
// that lock held.
template <typename T>
std::shared_ptr<T> find(MSIHANDLE h) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_handles.find(h);
  if (it == g_handles.end()) return nullptr;
  if (auto* p = std::get_if<std::shared_ptr<T>>(&it->second)) return *p;
  return nullptr;
}

// A null buf asks for the length alone and succeeds; the caller adds one for the terminator. With
// "FV7310" and *cch = 3, buf receives "FV", *cch becomes 6 and the result is ERROR_MORE_DATA.
UINT copy_out(const std::wstring& text, LPWSTR buf, LPDWORD cch) {
  if (!cch) return ERROR_INVALID_PARAMETER;
  const DWORD room = buf ? *cch : 0;
  // A room of 0 always ends up in this branch, so the copy below it has a buffer with space for
  // the terminator.
  if (text.size() + 1 > room) {
    if (buf && room > 0) {
      text.copy(buf, room - 1);
      buf[room - 1] = L'\0';
    }
    *cch = static_cast<DWORD>(text.size());
    return buf ? ERROR_MORE_DATA : ERROR_SUCCESS;
  }
  text.copy(buf, text.size());
  buf[text.size()] = L'\0';
  *cch = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

// The query's tokens: names (back quotes taken off), "*", "=", "?"; false for
// any other character, a quoted value among them.
bool tokenize(const std::wstring& query, std::vector<std::wstring>& tokens) {
  std::size_t i = 0;
  // The test for ASCII comes first, so the locale cannot widen the set of letters. No quote
  // character passes, which quoted relies on.
  auto name_char = [](wchar_t c) { return (c < 128 && std::iswalnum(c)) || c == L'_' || c == L'.'; };
  while (i < query.size()) {
    const wchar_t c = query[i];
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
      ++i;
    } else if (c == L'*' || c == L'=' || c == L'?') {
      tokens.emplace_back(1, c);
      ++i;
    } else if (c == L'`') {
      const std::size_t end = query.find(L'`', i + 1);
      // Refuses a name without its closing back quote and an empty pair of quotes.
      if (end == std::wstring::npos || end == i + 1) return false;
      std::wstring name = query.substr(i + 1, end - i - 1);
      for (wchar_t n : name)
        if (!name_char(n)) return false;
      // The mark makes keyword refuse the token, so `Select` in back quotes can only be a name.
      tokens.push_back(L"`" + name);  // marked as a name
      i = end + 1;
    } else if (name_char(c)) {
      std::size_t end = i;
      while (end < query.size() && name_char(query[end])) ++end;
      // A word ends at the first other character, so "Name=?" gives the three tokens Name, = and ?
      // without any spaces.
      tokens.push_back(query.substr(i, end - i));
      i = end;
    } else {
      return false;
    }
  }
  return true;
}

// word must be in capitals, because only the token is converted before the comparison.
bool keyword(const std::wstring& token, const wchar_t* word) {
  if (token.empty() || token[0] == L'`') return false;
  const std::wstring w(word);
  if (token.size() != w.size()) return false;
  for (std::size_t i = 0; i < w.size(); ++i)
    if (static_cast<wchar_t>(std::towupper(static_cast<wint_t>(token[i]))) != w[i]) return false;
  return true;
}

// Takes off the back quote that tokenize left as a mark and refuses a name that starts with a
// digit. A plain keyword passes as a name here; its position in the query decides what it is.
bool name_token(const std::wstring& token, std::string& name) {
  if (token.empty() || token == L"*" || token == L"=" || token == L"?") return false;
  const std::wstring plain = token[0] == L'`' ? token.substr(1) : token;
  if (plain.empty() || std::iswdigit(plain[0])) return false;
  name = pal::to_utf8(plain);
  return true;
}

// Does no escaping: it depends on names that came through tokenize, which lets no double quote in.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Needed because SQLite can take an unknown name in double quotes as a string literal, so a
// misspelt column would compare text instead of failing. NOCASE follows SQLite's own matching of
// column names. A failed prepare counts as not found.
bool has_column(sqlite3* db, const std::string& table, const std::string& column) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, column.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

// Compares the name with its case, unlike has_column: "binary" does not find the table Binary.
bool has_table(sqlite3* db, const std::string& table) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &st, nullptr) !=
      SQLITE_OK)
    return false;
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return found;
}

}  // namespace

extern "C" {

UINT MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR buf, LPDWORD cch) {
  auto session = find<Session>(install);
  if (!session) return ERROR_INVALID_HANDLE;
  if (!name || !cch) return ERROR_INVALID_PARAMETER;
  // Stays empty for an unknown property, which is thus reported as a success of length 0.
  std::wstring value;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = session->properties.find(name);
    if (it != session->properties.end()) value = it->second;
  }
  return copy_out(value, buf, cch);
}

// Changes the session's map only; the database was opened for reading. Because empty values are
// erased, the map never stores one from here.
UINT MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value) {
  auto session = find<Session>(install);
  if (!session) return ERROR_INVALID_HANDLE;
  if (!name || !*name) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!value || !*value)
    session->properties.erase(name);
  else
    session->properties[name] = value;
  return ERROR_SUCCESS;
}

// Each call adds a handle that must be closed separately. It keeps the connection open even after
// the session's handle is closed.
MSIHANDLE MsiGetActiveDatabase(MSIHANDLE install) {
  auto session = find<Session>(install);
  if (!session) return 0;
  return add_handle(session->database);
}

// Writes *view only on success. On an early return the unfinished View is released with its null
// statement, which its destructor skips.
UINT MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view) {
  auto db = find<Database>(database);
  if (!db) return ERROR_INVALID_HANDLE;
  if (!query || !view) return ERROR_INVALID_PARAMETER;
  std::vector<std::wstring> t;
  if (!tokenize(query, t)) return ERROR_BAD_QUERY_SYNTAX;
  auto v = std::make_shared<View>();
  v->database = db;
  // The size is tested first, so the four indexed tokens exist.
  if (t.size() < 4 || !keyword(t[0], L"SELECT") || t[1] != L"*" || !keyword(t[2], L"FROM") ||
      !name_token(t[3], v->table))
    return ERROR_BAD_QUERY_SYNTAX;
  std::size_t i = 4;
  if (i < t.size()) {
    if (!keyword(t[i], L"WHERE")) return ERROR_BAD_QUERY_SYNTAX;
    ++i;
    for (;;) {
      std::string column;
      // Asks for three whole tokens before it indexes them, so a WHERE or AND with nothing behind
      // it is refused. "SELECT * FROM Binary WHERE Name = ?" has 8 tokens: i is 5 here, then 8,
      // and the loop ends.
      if (i + 3 > t.size() || !name_token(t[i], column) || t[i + 1] != L"=" || t[i + 2] != L"?")
        return ERROR_BAD_QUERY_SYNTAX;
      v->where_columns.push_back(column);
      i += 3;
      if (i == t.size()) break;
      if (!keyword(t[i], L"AND")) return ERROR_BAD_QUERY_SYNTAX;
      ++i;
    }
  }
  // Held to the end, so add_handle takes g_lock inside it. Code that holds g_lock must therefore
  // not wait for a database's lock, or the two could deadlock.
  std::lock_guard<std::mutex> guard(db->lock);
  if (!has_table(db->db, v->table)) return ERROR_BAD_QUERY_SYNTAX;
  // Composed from the checked names, not from the caller's text, for example SELECT * FROM
  // "Binary" WHERE "Name" = ?.
  std::string sql = "SELECT * FROM " + quoted(v->table);
  for (std::size_t c = 0; c < v->where_columns.size(); ++c) {
    if (!has_column(db->db, v->table, v->where_columns[c])) return ERROR_BAD_QUERY_SYNTAX;
    sql += (c == 0 ? " WHERE " : " AND ") + quoted(v->where_columns[c]) + " = ?";
  }
  if (sqlite3_prepare_v2(db->db, sql.c_str(), -1, &v->statement, nullptr) != SQLITE_OK)
    return ERROR_BAD_QUERY_SYNTAX;
  *view = add_handle(v);
  return ERROR_SUCCESS;
}

// Binds without stepping; the query first runs in MsiViewFetch. A second call rewinds the view,
// with new values if it has parameters.
UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE params) {
  auto v = find<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  std::shared_ptr<Record> record;
  if (params != 0) {
    record = find<Record>(params);
    if (!record) return ERROR_INVALID_HANDLE;
  }
  const std::size_t needed = v->where_columns.size();
  // The extra one is field 0, which is not bound. Surplus fields are ignored.
  if (needed > 0 && (!record || record->fields.size() < needed + 1)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(v->database->lock);
  // SQLite refuses new bindings on a statement that is part way through its rows, so the reset
  // must come first.
  sqlite3_reset(v->statement);
  sqlite3_clear_bindings(v->statement);
  for (std::size_t i = 1; i <= needed; ++i) {
    const Value& value = record->fields[i];
    const int index = static_cast<int>(i);
    if (auto* s = std::get_if<std::wstring>(&value)) {
      const std::string text = pal::to_utf8(*s);
      // SQLITE_TRANSIENT makes SQLite copy the text, which is gone at the end of this block, long
      // before the first step.
      sqlite3_bind_text(v->statement, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else if (auto* n = std::get_if<int>(&value)) {
      sqlite3_bind_int(v->statement, index, *n);
    } else {
      // Null and stream fields arrive here. A comparison with NULL is not true in SQL, so such a
      // condition matches no row.
      sqlite3_bind_null(v->statement, index);
    }
  }
  v->executed = true;
  return ERROR_SUCCESS;
}

UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record) {
  auto v = find<View>(view);
  if (!v) return ERROR_INVALID_HANDLE;
  if (!record) return ERROR_INVALID_PARAMETER;
  if (!v->executed) return ERROR_FUNCTION_FAILED;
  // Each row gets a record of its own, which the caller closes; it stays valid when the view moves
  // on.
  auto r = std::make_shared<Record>();
  {
    std::lock_guard<std::mutex> guard(v->database->lock);
    const int step = sqlite3_step(v->statement);
    if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (step != SQLITE_ROW) return ERROR_FUNCTION_FAILED;
    const int columns = sqlite3_column_count(v->statement);
    // Column c goes to field c + 1: a table of two columns gives three entries, the first left
    // null.
    r->fields.resize(static_cast<std::size_t>(columns) + 1);
    for (int c = 0; c < columns; ++c) {
      Value& field = r->fields[static_cast<std::size_t>(c) + 1];
      switch (sqlite3_column_type(v->statement, c)) {
        case SQLITE_INTEGER:
          field = static_cast<int>(sqlite3_column_int64(v->statement, c));
          break;
        case SQLITE_BLOB: {
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(v->statement, c));
          const int size = sqlite3_column_bytes(v->statement, c);
          // Copied because SQLite's pointer lasts only until the next step. An empty BLOB gives a
          // null pointer and size 0, hence an empty stream rather than a null field.
          field = std::vector<unsigned char>(bytes, bytes + size);
          break;
        }
        case SQLITE_NULL:
          break;
        // Text and floating-point columns; SQLite converts the latter to text.
        default: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(v->statement, c));
          field = pal::from_utf8(text ? text : "");
        }
      }
    }
  }
  *record = add_handle(r);
  return ERROR_SUCCESS;
}

MSIHANDLE MsiCreateRecord(UINT fields) {
  // Too large a count gives 0, the value that is no handle; a count of 0 still makes a record with
  // field 0.
  if (fields > 65536) return 0;
  auto r = std::make_shared<Record>();
  r->fields.resize(static_cast<std::size_t>(fields) + 1);
  return add_handle(r);
}

// An empty string is stored as null; MsiRecordGetStringW reads both back as "". Field 0 may be set
// too.
UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value) {
  auto r = find<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (field >= r->fields.size()) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  if (value && *value)
    r->fields[field].emplace<std::wstring>(value);
  else
    r->fields[field].emplace<std::monostate>();
  return ERROR_SUCCESS;
}

UINT MsiRecordSetInteger(MSIHANDLE record, UINT field, int value) {
  auto r = find<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (field >= r->fields.size()) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  r->fields[field] = value;
  return ERROR_SUCCESS;
}

UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR buf, LPDWORD cch) {
  auto r = find<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  std::wstring text;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // A field number out of range is no error here: the text stays empty, as for a null field.
    if (field < r->fields.size()) {
      const Value& value = r->fields[field];
      if (auto* s = std::get_if<std::wstring>(&value)) text = *s;
      if (auto* n = std::get_if<int>(&value)) text = std::to_wstring(*n);
      if (std::holds_alternative<std::vector<unsigned char>>(value)) return ERROR_INVALID_DATATYPE;
    }
  }
  return copy_out(text, buf, cch);
}

UINT MsiRecordGetFieldCount(MSIHANDLE record) {
  auto r = find<Record>(record);
  if (!r) return static_cast<UINT>(-1);
  // Leaves out field 0, so a row of two columns gives 2.
  return static_cast<UINT>(r->fields.size() - 1);
}

UINT MsiRecordReadStream(MSIHANDLE record, UINT field, char* buf, LPDWORD cb) {
  auto r = find<Record>(record);
  if (!r) return ERROR_INVALID_HANDLE;
  if (!cb) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  if (field == 0 || field >= r->fields.size()) return ERROR_INVALID_PARAMETER;
  const auto* bytes = std::get_if<std::vector<unsigned char>>(&r->fields[field]);
  if (!bytes) return ERROR_INVALID_DATATYPE;
  // Starts at 0 on the field's first read. No setter stores a stream, so the offset always belongs
  // to the same bytes and cannot pass their size.
  std::size_t& offset = r->read_offsets[field];
  // A null buf asks how many bytes are left and does not move the position.
  if (!buf) {
    *cb = static_cast<DWORD>(bytes->size() - offset);
    return ERROR_SUCCESS;
  }
  // Five bytes read with *cb = 2 come as 2, 2 and 1, then 0.
  const std::size_t count = std::min<std::size_t>(*cb, bytes->size() - offset);
  std::copy(bytes->begin() + static_cast<std::ptrdiff_t>(offset),
            bytes->begin() + static_cast<std::ptrdiff_t>(offset + count), buf);
  offset += count;
  *cb = static_cast<DWORD>(count);
  return ERROR_SUCCESS;
}

UINT MsiCloseHandle(MSIHANDLE handle) {
  if (handle == 0) return ERROR_SUCCESS;
  // Takes over the table's reference, which may be the last one: its release can finalize a
  // statement or close the connection. Views and sessions that share a closed database handle's
  // object go on working.
  Object released;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_handles.find(handle);
    if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
    released = std::move(it->second);
    g_handles.erase(it);
  }
  return ERROR_SUCCESS;  // `released` goes here, outside the table's lock
}

}  // extern "C"

namespace pal::msi {

MSIHANDLE open_installation(const std::string& database_path) {
  auto db = std::make_shared<Database>();
  // Read-only mode does not create a missing file, and SQLITE_OPEN_NOFOLLOW refuses a symbolic
  // link. SQLite reads the file late, so has_table is also what finds out that it is no database.
  // No lock is taken, as db is not shared yet; on failure its destructor closes the connection.
  if (sqlite3_open_v2(database_path.c_str(), &db->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
          SQLITE_OK ||
      !has_table(db->db, "Property")) {
    SetLastError(ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    return 0;
  }
  auto session = std::make_shared<Session>();
  session->database = db;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db->db, "SELECT \"Property\", \"Value\" FROM \"Property\"", -1, &st, nullptr) != SQLITE_OK) {
    SetLastError(ERROR_INSTALL_PACKAGE_OPEN_FAILED);
    return 0;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    // Skips null and empty values, so a property without a value is absent from the map, just as
    // after MsiSetPropertyW with an empty one.
    if (name && *name && value && *value) session->properties[pal::from_utf8(name)] = pal::from_utf8(value);
  }
  sqlite3_finalize(st);
  return add_handle(session);
}

}  // namespace pal::msi
