// The registry's store: the SQLite database FV_ROOT/registry.db.
//
// Keys are rows (id, parent, name, folded name); values are rows (key, name,
// folded name, type, data). Folded names are upper-cased and carry the
// uniqueness, so names compare without regard to case while the name column
// keeps the case first written. Key ids are never reused, so a handle to a
// deleted key never comes to point at a new one.
//
// The process has one connection, guarded by a mutex and opened again when
// FV_ROOT changes (or in a forked child). Every operation runs in one
// transaction: writers take the write lock at the start (BEGIN IMMEDIATE), so
// concurrent processes serialise on it instead of failing; readers see one
// consistent snapshot. Internal to the registry area.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pal/base/types.h"

struct sqlite3;

namespace pal::regstore {

// Fixed ids of the two real roots; every other key lies below one of them.
constexpr std::int64_t kLocalMachineId = 1;
constexpr std::int64_t kUsersId = 2;

struct ValueRow {
  std::wstring name;
  DWORD type = 0;
  std::string data;  // as stored: UTF-8 for text types, raw bytes otherwise
};

// The operations of one transaction. Id 0 stands for a key that does not
// exist yet (a predefined key's base before its first write) and behaves as
// an empty key.
class Store {
 public:
  Store(sqlite3* db, const std::string& root) : db_(db), root_(root) {}

  // The FV_ROOT of the open database.
  const std::string& root() const { return root_; }

  std::int64_t find_child(std::int64_t parent, std::wstring_view name);
  std::int64_t add_child(std::int64_t parent, std::wstring_view name);
  bool key_exists(std::int64_t id);
  bool has_children(std::int64_t id);
  // The name of the index-th subkey in enumeration order.
  std::optional<std::wstring> child_at(std::int64_t parent, DWORD index);
  // The number of subkeys and the length of the longest name, in characters.
  void child_stats(std::int64_t parent, DWORD& count, DWORD& max_name);
  // Deletes the key's subkeys and values, and the key itself unless keep_key.
  void delete_tree(std::int64_t id, bool keep_key);

  std::optional<ValueRow> get_value(std::int64_t key, std::wstring_view name);
  // Writes a value; an existing one keeps its name's case and its place.
  void put_value(std::int64_t key, std::wstring_view name, DWORD type, std::string_view data);
  bool delete_value(std::int64_t key, std::wstring_view name);
  std::optional<ValueRow> value_at(std::int64_t key, DWORD index);
  std::vector<ValueRow> values(std::int64_t key);

 private:
  sqlite3* db_;
  const std::string& root_;
};

// Runs `body` in one transaction on the process's connection (a write
// transaction when `write`); it commits when the body answers ERROR_SUCCESS
// and rolls back otherwise. A database that stays busy is retried for a
// bounded time. Database failures throw; use guarded() around the caller.
LONG run(bool write, const std::function<LONG(Store&)>& body);

// Writes the database's log into the database file and syncs it.
LONG checkpoint();

// The error number for the exception being handled (database failures,
// exhausted memory).
LONG current_failure() noexcept;

// Runs body, turning any exception into an error number: the W functions
// never throw.
template <class F>
LONG guarded(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return current_failure();
  }
}

// Upper-case folding of a name, as UTF-8, for lookup and ordering.
std::string fold(std::wstring_view name);

}  // namespace pal::regstore
