#include "pal/registry/store.h"

#include <fcntl.h>
#include <locale.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include "pal/base/errors.h"
#include "pal/base/root.h"
#include "pal/base/utf.h"

namespace pal::regstore {

namespace {

// A failed SQLite call, carrying its result code.
struct DbFailure {
  int code;
};

// How long an operation waits for another process's write lock (and retries a
// busy database) before it fails.
constexpr int kBusyTimeoutMs = 30000;

void check(int rc) {
  if (rc != SQLITE_OK) throw DbFailure{rc};
}

// A prepared statement; every value from outside is bound, never spliced in.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { check(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  // UTF-8 text. An empty text is bound as "" (a null pointer would bind NULL).
  Stmt& bind_text(int index, std::string_view text) {
    check(sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& bind_blob(int index, std::string_view bytes) {
    if (bytes.empty()) {
      check(sqlite3_bind_zeroblob(stmt_, index, 0));
    } else {
      check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    }
    return *this;
  }

  // True for a row, false at the end.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbFailure{rc};
  }

  std::int64_t int_at(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string bytes_at(int column) {
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (!data || size <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
  }
  std::wstring text_at(int column) {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (!text || size <= 0) return {};
    return from_utf8(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

bool is_busy(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " seq INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    " (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    " (2, NULL, 'HKEY_USERS', 'HKEY_USERS');";

struct Connection {
  std::mutex lock;
  sqlite3* db = nullptr;
  std::string root;
  pid_t pid = 0;
};

Connection& connection() {
  // Never destroyed: other libraries may use the registry from their static
  // destructors.
  static Connection* c = new Connection;
  return *c;
}

// A store that cannot serve: what is wrong with it, in words for the report.
struct DamagedStore {
  std::string reason;
  bool walOnly = false;  // only the write-ahead log is damaged
};

// A store that cannot be used and must not be replaced either.
struct UnusableStore {
  std::string reason;
};

// Creates the database file owner-only (SQLite would create it world-readable)
// and refuses a symbolic link or anything that is not a plain file.
void prepare_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    // A link in the store's place is refused and left alone, never followed
    // or moved; a folder that cannot take the file is no damage of the store.
    if (error == ELOOP) throw UnusableStore{"a symbolic link stands in its place"};
    if (error == ENOENT || error == ENOSPC || error == EROFS)
      throw UnusableStore{std::string("it cannot be made (") + std::strerror(error) + ")"};
    throw DamagedStore{std::string("it cannot be opened for writing (") + std::strerror(error) + ")"};
  }
  struct stat st {};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) throw DamagedStore{"it is not a plain file"};
}

// A write-ahead log whose header is not one SQLite writes holds nothing that
// can be read back; it is set aside like a damaged database, so that what it
// held is kept for a look and not silently dropped.
bool wal_is_garbage(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[4] = {};
  const ssize_t n = ::read(fd, header, sizeof header);
  struct stat st {};
  const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 32;
  ::close(fd);
  if (!sized || n != 4) return false;
  const std::uint32_t magic = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                              (std::uint32_t{header[2]} << 8) | header[3];
  return magic != 0x377f0682 && magic != 0x377f0683;
}

// Result codes that say the file is not a usable database (rather than that
// the machine is short of memory or another process holds the lock).
bool is_damage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Writes the report of a damaged store, once for each store set aside.
void report_damage(const std::string& path, const std::string& reason, const std::string& aside) {
  const std::string line = "registry: the store " + path + " is damaged: " + reason + "; it was kept as " + aside +
                           " and a new, empty store is used\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// Writes, once for each store, why a store cannot be used at all (its folder
// cannot be written, a link stands in its place): every registry call then
// fails, and the user is told which file is in the way.
void report_unusable(const std::string& path, const std::string& reason) {
  static std::mutex lock;
  static std::string reported;
  std::lock_guard guard(lock);
  if (reported == path) return;
  reported = path;
  const std::string line = "registry: the store " + path + " cannot be used: " + reason + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// Moves a damaged store (and its log) aside under one lock, so that two
// processes finding the same damage move it once and never move the fresh
// store the other one has just made. `inode` is what was found damaged; a
// file that has changed since was already dealt with.
void set_aside(const std::string& root, const std::string& path, const std::string& reason, ino_t inode,
               bool walOnly) {
  const std::string lockPath = root + "/registry.db.recovery";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd < 0) throw DbFailure{SQLITE_CANTOPEN};
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  const std::string target = walOnly ? path + "-wal" : path;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && st.st_ino == inode) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, ".damaged-%lld-%d", static_cast<long long>(::time(nullptr)),
                  static_cast<int>(::getpid()));
    const std::string aside = target + stamp;
    if (::rename(target.c_str(), aside.c_str()) == 0) {
      if (!walOnly) {
        // The log and index of a database that is gone belong to it.
        ::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
      }
      report_damage(target, reason, aside);
    }
  }
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
}

// The inode of a path as it stands (not followed), or 0.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Sets the journal mode and the schema. Another process doing the same at
// the same moment makes these steps busy; they are retried until the limit.
void set_up(sqlite3* db) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      exec(db, "PRAGMA journal_mode=WAL");
      exec(db, "PRAGMA synchronous=NORMAL");
      exec(db, "BEGIN IMMEDIATE");
      try {
        exec(db, kSchema);
        exec(db, "COMMIT");
      } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
      return;
    } catch (const DbFailure& failure) {
      if (!is_busy(failure.code) || std::chrono::steady_clock::now() >= deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// The connection for the current FV_ROOT, opened when needed. Called with the
// connection's lock held.
sqlite3* open_connection(Connection& c) {
  std::string root = fv_root();
  if (c.db && c.pid == getpid() && c.root == root) return c.db;
  if (c.db) {
    // A connection inherited through fork() is left alone: closing it here
    // could disturb the parent's use of the same files.
    if (c.pid == getpid()) sqlite3_close_v2(c.db);
    c.db = nullptr;
  }
  const std::string path = root + "/registry.db";
  if (!make_dirs(root, 0700)) {
    report_unusable(path, "its folder cannot be made");
    throw DbFailure{SQLITE_CANTOPEN};
  }
  sqlite3* db = nullptr;
  // A damaged store is set aside and a fresh one made, once; a store that
  // fails again is not damaged but unusable, and its failure is the answer.
  for (int attempt = 0;; ++attempt) {
    try {
      const std::string wal = path + "-wal";
      if (wal_is_garbage(wal)) throw DamagedStore{"its write-ahead log is not a log", true};
      prepare_file(path);
      int rc = sqlite3_open_v2(path.c_str(), &db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        db = nullptr;
        throw DbFailure{rc};
      }
      sqlite3_extended_result_codes(db, 1);
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      set_up(db);
      // The schema's tables must read from end to end.
      Stmt check(db, "PRAGMA quick_check");
      if (!check.step() || check.text_at(0) != L"ok") throw DbFailure{SQLITE_CORRUPT};
      break;
    } catch (const UnusableStore& unusable) {
      if (db) sqlite3_close_v2(db);
      report_unusable(path, unusable.reason);
      throw DbFailure{SQLITE_CANTOPEN};
    } catch (const DamagedStore& damage) {
      if (db) sqlite3_close_v2(db);
      db = nullptr;
      if (attempt > 0) {
        report_unusable(path, damage.reason);
        throw DbFailure{SQLITE_CANTOPEN};
      }
      set_aside(root, path, damage.reason, inode_of(damage.walOnly ? path + "-wal" : path), damage.walOnly);
    } catch (const DbFailure& failure) {
      if (db) sqlite3_close_v2(db);
      db = nullptr;
      if (attempt > 0 || !is_damage(failure.code)) {
        if (!is_busy(failure.code) && (failure.code & 0xFF) != SQLITE_NOMEM)
          report_unusable(path, std::string("it cannot be opened (") + sqlite3_errstr(failure.code) + ")");
        throw;
      }
      set_aside(root, path, std::string("it is not a readable database (") + sqlite3_errstr(failure.code) + ")",
                inode_of(path), false);
    }
  }
  c.db = db;
  c.root = root;
  c.pid = getpid();
  return db;
}

locale_t upper_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string fold(std::wstring_view name) {
  std::wstring upper(name);
  locale_t loc = upper_locale();
  for (wchar_t& ch : upper) {
    if (loc) {
      ch = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(ch), loc));
    } else if (ch >= L'a' && ch <= L'z') {
      ch = static_cast<wchar_t>(ch - L'a' + L'A');
    }
  }
  return to_utf8(upper);
}

std::int64_t Store::find_child(std::int64_t parent, std::wstring_view name) {
  Stmt s(db_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  s.bind(1, parent).bind_text(2, fold(name));
  return s.step() ? s.int_at(0) : 0;
}

std::int64_t Store::add_child(std::int64_t parent, std::wstring_view name) {
  Stmt s(db_, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
  s.bind(1, parent).bind_text(2, to_utf8(name)).bind_text(3, fold(name));
  s.step();
  return sqlite3_last_insert_rowid(db_);
}

bool Store::key_exists(std::int64_t id) {
  Stmt s(db_, "SELECT 1 FROM keys WHERE id = ?1");
  s.bind(1, id);
  return s.step();
}

bool Store::has_children(std::int64_t id) {
  Stmt s(db_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  s.bind(1, id);
  return s.step();
}

std::optional<std::wstring> Store::child_at(std::int64_t parent, DWORD index) {
  Stmt s(db_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  s.bind(1, parent).bind(2, static_cast<std::int64_t>(index));
  if (!s.step()) return std::nullopt;
  return s.text_at(0);
}

void Store::child_stats(std::int64_t parent, DWORD& count, DWORD& max_name) {
  // length() counts characters of a text, which is what the callers want.
  Stmt s(db_, "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?1");
  s.bind(1, parent);
  s.step();
  count = static_cast<DWORD>(s.int_at(0));
  max_name = static_cast<DWORD>(s.int_at(1));
}

void Store::delete_tree(std::int64_t id, bool keep_key) {
  // The recursive part collects every key below `id`.
  static constexpr const char* kDeleteValues =
      "WITH RECURSIVE tree(id) AS (SELECT id FROM keys WHERE parent = ?1"
      " UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
      " DELETE FROM vals WHERE key IN (SELECT id FROM tree)";
  static constexpr const char* kDeleteKeys =
      "WITH RECURSIVE tree(id) AS (SELECT id FROM keys WHERE parent = ?1"
      " UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
      " DELETE FROM keys WHERE id IN (SELECT id FROM tree)";
  Stmt(db_, kDeleteValues).bind(1, id).step();
  Stmt(db_, kDeleteKeys).bind(1, id).step();
  Stmt(db_, "DELETE FROM vals WHERE key = ?1").bind(1, id).step();
  if (!keep_key) Stmt(db_, "DELETE FROM keys WHERE id = ?1").bind(1, id).step();
}

std::optional<ValueRow> Store::get_value(std::int64_t key, std::wstring_view name) {
  Stmt s(db_, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
  s.bind(1, key).bind_text(2, fold(name));
  if (!s.step()) return std::nullopt;
  return ValueRow{s.text_at(0), static_cast<DWORD>(s.int_at(1)), s.bytes_at(2)};
}

void Store::put_value(std::int64_t key, std::wstring_view name, DWORD type, std::string_view data) {
  Stmt s(db_,
         "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
         " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  s.bind(1, key).bind_text(2, to_utf8(name)).bind_text(3, fold(name)).bind(4, type).bind_blob(5, data);
  s.step();
}

bool Store::delete_value(std::int64_t key, std::wstring_view name) {
  Stmt s(db_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  s.bind(1, key).bind_text(2, fold(name));
  s.step();
  return sqlite3_changes(db_) > 0;
}

std::optional<ValueRow> Store::value_at(std::int64_t key, DWORD index) {
  Stmt s(db_, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2");
  s.bind(1, key).bind(2, static_cast<std::int64_t>(index));
  if (!s.step()) return std::nullopt;
  return ValueRow{s.text_at(0), static_cast<DWORD>(s.int_at(1)), s.bytes_at(2)};
}

std::vector<ValueRow> Store::values(std::int64_t key) {
  Stmt s(db_, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq");
  s.bind(1, key);
  std::vector<ValueRow> rows;
  while (s.step()) rows.push_back(ValueRow{s.text_at(0), static_cast<DWORD>(s.int_at(1)), s.bytes_at(2)});
  return rows;
}

LONG run(bool write, const std::function<LONG(Store&)>& body) {
  Connection& c = connection();
  std::lock_guard guard(c.lock);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      sqlite3* db = open_connection(c);
      exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN");
      LONG result;
      try {
        Store store(db, c.root);
        result = body(store);
        if (result == ERROR_SUCCESS) {
          exec(db, "COMMIT");
        } else {
          exec(db, "ROLLBACK");
        }
      } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
      return result;
    } catch (const DbFailure& failure) {
      if (!is_busy(failure.code) || std::chrono::steady_clock::now() >= deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

LONG checkpoint() {
  Connection& c = connection();
  std::lock_guard guard(c.lock);
  sqlite3* db = open_connection(c);
  int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // A checkpoint that another process holds up is no failure: its data is
  // committed and will be written by whoever finishes the checkpoint.
  if (rc != SQLITE_OK && !is_busy(rc)) throw DbFailure{rc};
  return ERROR_SUCCESS;
}

LONG current_failure() noexcept {
  try {
    throw;
  } catch (const DbFailure& failure) {
    return (failure.code & 0xFF) == SQLITE_NOMEM ? ERROR_OUTOFMEMORY : ERROR_REGISTRY_IO_FAILED;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

}  // namespace pal::regstore
