// The registry functions over the store.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pal/registry/registry.h"
#include "pal/registry/store.h"

namespace pal {

namespace {

using regstore::Store;

// Both view bits together. They are used to strip the view from an access mask and to reject a
// request that names both views.
constexpr REGSAM kWow64Flags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
// KEY_ALL_ACCESS (0x000F003F) contains this bit while KEY_WRITE (0x00020006) does not, so a handle
// opened with KEY_WRITE alone cannot delete its own key.
constexpr REGSAM kDelete = 0x00010000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
// The generic bits lie above the low 24 bits, so the mask in granted_access removes them and they
// survive only as the key rights they map to.
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericRead = 0x80000000u;

// Both limits count WCHARs without the terminator. The key limit applies to each component of a
// path, not to the whole path.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

enum class Root { none, classes_root, current_user, local_machine, users };

// Predefined keys are fixed constants that never enter the handle table, so they have to be
// recognised here before any handle lookup is tried.
Root predefined_root(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return Root::classes_root;
  if (key == HKEY_CURRENT_USER) return Root::current_user;
  if (key == HKEY_LOCAL_MACHINE) return Root::local_machine;
  if (key == HKEY_USERS) return Root::users;
  return Root::none;
}

// An open key. A key opened again from a predefined key with an empty subkey
// stays that predefined key (its base is looked up at every use).
struct RegKey : KernelObject {
  std::string fv_root;  // the database the id belongs to
  std::int64_t id = 0;
  // When this is set, id stays 0 and is not used; bind looks the base up again instead.
  Root predefined = Root::none;
  // The rights after granted_access, which on_key compares with what an operation needs.
  REGSAM access = 0;
};

// The key behind a handle, before the database is consulted.
struct Source {
  Root predefined = Root::none;  // a predefined key passed directly
  std::shared_ptr<RegKey> key;   // or an open key
};

// The key an operation works on, inside its transaction.
struct Target {
  std::int64_t id = 0;  // 0: a predefined base that does not exist yet
  REGSAM access = 0;
  bool predefined = false;
};

// Exactly one member of `out` is filled on success. The shared pointer keeps the RegKey alive for
// the whole operation, even if another thread closes the handle meanwhile.
LONG lookup(HKEY key, Source& out) {
  out.predefined = predefined_root(key);
  if (out.predefined != Root::none) return ERROR_SUCCESS;
  out.key = lookup_handle_as<RegKey>(reinterpret_cast<HANDLE>(key));
  return out.key ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// For effective user id 1000 this gives S-1-5-21-0-0-0-1000. It is computed at each use, not
// cached.
std::wstring user_hive_name() { return L"S-1-5-21-0-0-0-" + std::to_wstring(geteuid()); }

// The key that stands for a predefined key; created on the way when `write`,
// otherwise 0 when part of it is missing.
std::int64_t base_id(Store& store, Root root, bool write) {
  std::int64_t id;
  std::vector<std::wstring> path;
  switch (root) {
    case Root::local_machine:
      return regstore::kLocalMachineId;
    case Root::users:
      return regstore::kUsersId;
    case Root::classes_root:
      id = regstore::kLocalMachineId;
      path = {L"Software", L"Classes"};
      break;
    case Root::current_user:
      id = regstore::kUsersId;
      path = {user_hive_name()};
      break;
    default:
      return 0;
  }
  // Walks down from the fixed root key one name at a time. For HKEY_CLASSES_ROOT with only
  // "Software" present, a read stops at "Classes" and returns 0, while a write adds "Classes" and
  // returns its id.
  for (const std::wstring& name : path) {
    std::int64_t child = store.find_child(id, name);
    if (!child) {
      if (!write) return 0;
      child = store.add_child(id, name);
    }
    id = child;
  }
  return id;
}

// Turns a Source into an id that is valid within the current transaction. It has to run in the
// same transaction as the work that follows, because another process could otherwise delete the
// key between the check and the use.
LONG bind(Store& store, const Source& source, bool write, Target& out) {
  if (source.predefined != Root::none) {
    // A predefined key passed directly was never opened with an access mask, so it counts as
    // having every key right. The id may be 0 when `write` is false.
    out = Target{base_id(store, source.predefined, write), KEY_ALL_ACCESS, true};
    return ERROR_SUCCESS;
  }
  const RegKey& key = *source.key;
  // A handle from a database of another FV_ROOT means nothing here.
  if (key.fv_root != store.root()) return ERROR_INVALID_HANDLE;
  // Same lookup as for a key passed directly, but limited to the rights the handle was opened
  // with. Since the base is searched by name, such a handle does not report ERROR_KEY_DELETED; a
  // missing base shows up as id 0.
  if (key.predefined != Root::none) {
    out = Target{base_id(store, key.predefined, write), key.access, true};
    return ERROR_SUCCESS;
  }
  if (!store.key_exists(key.id)) return ERROR_KEY_DELETED;
  out = Target{key.id, key.access, false};
  return ERROR_SUCCESS;
}

// Runs `body` on the key behind `key` in one transaction, once the key is
// known to exist and to have been opened with every right in `needed`.
template <class F>
LONG on_key(HKEY key, bool write, REGSAM needed, F&& body) {
  Source source;
  // ERROR_SUCCESS is 0, so a nonzero `rc` here and in the similar tests below is an error to pass
  // on. A bad handle is refused before a transaction is started.
  if (LONG rc = lookup(key, source)) return rc;
  return regstore::run(write, [&](Store& store) -> LONG {
    Target target;
    if (LONG rc = bind(store, source, write, target)) return rc;
    // Every bit of `needed` must be present; one shared bit is not enough. With `needed` 0 the
    // test always passes, which is how callers ask only for the existence check.
    if ((target.access & needed) != needed) return ERROR_ACCESS_DENIED;
    return body(store, target);
  });
}

// The access a handle gets for the access asked: generic rights mapped to key
// rights, the view flags dropped.
REGSAM granted_access(REGSAM asked) {
  // The mask keeps the specific and standard rights. For example, GENERIC_READ with
  // KEY_WOW64_64KEY is 0x80000100: this line leaves 0, and the next one adds KEY_READ, giving
  // 0x00020019.
  REGSAM access = asked & ~kWow64Flags & 0x00FFFFFFu;
  if (asked & kGenericRead) access |= KEY_READ;
  if (asked & kGenericWrite) access |= KEY_WRITE;
  if (asked & kGenericExecute) access |= KEY_EXECUTE;
  // A request for the maximum allowed gets full access, as there are no per-key permissions that
  // could narrow it.
  if (asked & (kGenericAll | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
  return access;
}

// Either view flag or neither is accepted; both together (0x0300) are not.
bool valid_view(REGSAM sam) { return (sam & kWow64Flags) != kWow64Flags; }

// The components of a subkey path; empty components (doubled or trailing
// backslashes) are skipped.
std::vector<std::wstring_view> split_path(LPCWSTR path) {
  // The parts are views into the caller's string, so that string must outlive them. A null path
  // gives the same empty list as "" or "\", which callers treat as the key itself.
  std::vector<std::wstring_view> parts;
  if (!path) return parts;
  std::wstring_view rest(path);
  while (!rest.empty()) {
    std::size_t slash = rest.find(L'\\');
    // Without a further backslash `slash` is npos and substr takes the whole remainder. The path
    // "a\\b\" (two backslashes in the middle) yields "a", "", "b" in turn, of which "a" and "b"
    // are kept.
    std::wstring_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::wstring_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// Returns 0 as soon as a component is missing. A start id of 0, from a predefined base that does
// not exist yet, also gives 0, and an empty list returns `id` unchanged.
std::int64_t find_path(Store& store, std::int64_t id, const std::vector<std::wstring_view>& parts) {
  for (std::wstring_view part : parts) {
    if (!id) return 0;
    id = store.find_child(id, part);
  }
  return id;
}

// Stores the key in the handle table, which then shares ownership of it. On failure `*result` is
// left alone, so it keeps the null that the opening functions put there.
LONG new_handle(std::shared_ptr<RegKey> key, PHKEY result) {
  HANDLE handle = insert_handle(std::move(key));
  if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
  *result = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

// A second handle to the key behind `key`, which must still exist.
LONG reopen(HKEY key, REGSAM access, PHKEY result) {
  Source source;
  if (LONG rc = lookup(key, source)) return rc;
  auto copy = std::make_shared<RegKey>();
  if (source.predefined != Root::none) {
    // Only the predefined root is copied, not an id, so the new handle also resolves its base at
    // each use.
    copy->predefined = source.predefined;
  } else {
    copy->id = source.key->id;
    copy->predefined = source.key->predefined;
  }
  // The new handle gets the access asked for now, not that of the old handle, so a key opened with
  // KEY_READ can be reopened for writing.
  copy->access = access;
  // The empty right set makes this a check that the key still exists and that its handle belongs
  // to this database. The same transaction supplies the root string that bind will later compare.
  LONG rc = on_key(key, false, 0, [&](Store& store, const Target&) -> LONG {
    copy->fv_root = store.root();
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  return new_handle(std::move(copy), result);
}

// Makes an ordinary key: `predefined` stays none, so bind will check the id for existence at each
// use.
std::shared_ptr<RegKey> key_for(const std::string& fv_root, std::int64_t id, REGSAM access) {
  auto key = std::make_shared<RegKey>();
  key->fv_root = fv_root;
  key->id = id;
  key->access = access;
  return key;
}

// A null name and "" both mean the key's unnamed default value.
LPCWSTR value_name(LPCWSTR name) { return name ? name : L""; }

// Decides which data is converted between WCHARs and UTF-8. Both directions must use this same
// test, or data would come back in another form than it was written.
bool is_text(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Value data as the caller gives it to the form stored: text types from
// WCHARs to UTF-8, everything else unchanged.
LONG to_stored(DWORD type, const BYTE* data, DWORD size, std::string& out) {
  if (!is_text(type)) {
    out.assign(reinterpret_cast<const char*>(data), size);
    return ERROR_SUCCESS;
  }
  // A partial WCHAR cannot be converted: 6 bytes are refused, while 16 bytes become 4 WCHARs.
  if (size % sizeof(WCHAR) != 0) return ERROR_INVALID_PARAMETER;
  std::wstring text(size / sizeof(WCHAR), L'\0');
  // The length comes from `size`, so embedded nulls and the terminator are stored too, as
  // REG_MULTI_SZ needs. The test keeps a null `data` with size 0 away from memcpy.
  if (size) std::memcpy(text.data(), data, size);
  out = to_utf8(text);
  return ERROR_SUCCESS;
}

// Stored value data in the form the caller receives.
std::string to_caller(const regstore::ValueRow& row) {
  if (!is_text(row.type)) return row.data;
  std::wstring text = from_utf8(row.data);
  // The byte count is that of the WCHARs, not of the stored UTF-8: "abc" with its terminator is 4
  // bytes in the store and 16 bytes here.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(WCHAR));
}

// Hands value data to the caller with the size rules of RegQueryValueExW.
LONG copy_out(DWORD value_type, const std::string& bytes, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  // Written before the size checks, so a caller learns the type even from a size query or an
  // ERROR_MORE_DATA answer.
  if (type) *type = value_type;
  auto needed = static_cast<DWORD>(bytes.size());
  // Callers have already refused a buffer without a size, so `data` is null here and only the type
  // was wanted.
  if (!cbData) return ERROR_SUCCESS;
  if (!data) {
    *cbData = needed;
    return ERROR_SUCCESS;
  }
  if (*cbData < needed) {
    *cbData = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, bytes.data(), needed);
  // For "abc" stored without a terminator, `needed` is 12. A 16-byte buffer has 4 bytes left and
  // the last WCHAR is 'c', so a null is added while `*cbData` still becomes 12. A 12-byte buffer
  // gets the bare text.
  if (is_text(value_type) && *cbData - needed >= sizeof(WCHAR)) {
    WCHAR last = L'\0';
    // memcpy is used because `bytes` is a byte string with no promise of WCHAR alignment. Empty
    // text has no last character and gets a terminator too.
    if (needed >= sizeof(WCHAR)) std::memcpy(&last, bytes.data() + needed - sizeof(WCHAR), sizeof(WCHAR));
    if (needed < sizeof(WCHAR) || last != L'\0') std::memset(data + needed, 0, sizeof(WCHAR));
  }
  *cbData = needed;
  return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *cch characters (terminator
// included); on success *cch is the name's length.
LONG copy_name(const std::wstring& name, LPWSTR buffer, LPDWORD cch) {
  // "Run" needs `*cch` of at least 4 and returns 3. On failure `*cch` is not changed, so a caller
  // does not learn the needed size from it; RegQueryInfoKeyW reports the longest names.
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// RegDeleteKeyW and RegDeleteKeyExW use the first mode, SHDeleteKeyW the second and RegDeleteTreeW
// the third. With a nonempty subkey path, the third removes the named key as well.
enum class DeleteMode {
  key,          // the key, which must have no subkeys
  key_and_tree, // the key with everything below it
  tree,         // everything below the key; the key itself stays when it is `key`
};

LONG delete_key(HKEY key, LPCWSTR subKey, DeleteMode mode) {
  auto parts = split_path(subKey);
  constexpr REGSAM kTreeAccess = kDelete | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
  // Only tree mode asks for rights on the handle up front. The delete right for the other modes is
  // tested below, when the path is empty and the handle's own key is the one to go.
  return on_key(key, true, mode == DeleteMode::tree ? kTreeAccess : 0, [&](Store& store, const Target& target) -> LONG {
    std::int64_t id;
    bool keep = false;
    if (parts.empty()) {
      if (mode == DeleteMode::tree) {
        // Clearing the key itself removes its values.
        if (!(target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
        // Tells delete_tree to leave the key itself in place, so the caller's handle stays usable.
        keep = true;
      } else if (target.predefined || !(target.access & kDelete)) {
        // A predefined key cannot be deleted itself, whatever access it was opened with.
        return ERROR_ACCESS_DENIED;
      }
      id = target.id;
      if (!id) return ERROR_SUCCESS;
    } else {
      id = find_path(store, target.id, parts);
      if (!id) return ERROR_FILE_NOT_FOUND;
    }
    // Checked inside the write transaction, together with the delete, so the answer still holds
    // when the key is removed.
    if (mode == DeleteMode::key && store.has_children(id)) return ERROR_ACCESS_DENIED;
    store.delete_tree(id, keep);
    return ERROR_SUCCESS;
  });
}

}  // namespace

}  // namespace pal

using pal::regstore::guarded;
using pal::regstore::Store;

// Opens an existing key and never adds a missing component. `*result` is cleared first, so after a
// later failure the caller holds null, not a stale handle.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM samDesired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!pal::valid_view(samDesired)) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LONG {
    REGSAM access = pal::granted_access(samDesired);
    auto parts = pal::split_path(subKey);
    // An empty path means the key itself, and going through reopen preserves a predefined key as
    // such.
    if (parts.empty()) return pal::reopen(key, access, result);
    std::shared_ptr<pal::RegKey> opened;
    LONG rc = pal::on_key(key, false, 0, [&](Store& store, const pal::Target& target) -> LONG {
      std::int64_t id = pal::find_path(store, target.id, parts);
      if (!id) return ERROR_FILE_NOT_FOUND;
      opened = pal::key_for(store.root(), id, access);
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // The handle is made only after the transaction has succeeded, so a failed open leaves nothing
    // in the handle table.
    return pal::new_handle(std::move(opened), result);
  });
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/, DWORD options,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES /*securityAttributes*/, PHKEY result,
                        LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // A null path is refused here although RegOpenKeyExW accepts it; "" is allowed and reopens the
  // key. Of the option bits, only REG_OPTION_VOLATILE may be set.
  if (!subKey || (options & ~REG_OPTION_VOLATILE) != 0 || !pal::valid_view(samDesired)) {
    return ERROR_INVALID_PARAMETER;
  }
  return guarded([&]() -> LONG {
    REGSAM access = pal::granted_access(samDesired);
    auto parts = pal::split_path(subKey);
    // The lengths are checked before the transaction, so a path with an overlong last component
    // does not leave its first components created.
    for (std::wstring_view part : parts) {
      if (part.size() > pal::kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    }
    if (parts.empty()) {
      LONG rc = pal::reopen(key, access, result);
      if (rc == ERROR_SUCCESS && disposition) *disposition = REG_OPENED_EXISTING_KEY;
      return rc;
    }
    std::shared_ptr<pal::RegKey> opened;
    bool created = false;
    LONG rc = pal::on_key(key, true, 0, [&](Store& store, const pal::Target& target) -> LONG {
      std::int64_t id = target.id;
      // Set again inside the body, so the flag describes this run alone and nothing carries over
      // if the body is run more than once.
      created = false;
      for (std::wstring_view part : parts) {
        std::int64_t child = store.find_child(id, part);
        if (!child) {
          // The right is needed only when something is missing, so a KEY_READ handle can open an
          // existing path this way. As the same mask applies at each level, a refusal comes before
          // the first key is added.
          if (!(target.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
          child = store.add_child(id, part);
          // One new component is enough: for "A\B" with "A" present and "B" missing, the
          // disposition is REG_CREATED_NEW_KEY.
          created = true;
        }
        id = child;
      }
      opened = pal::key_for(store.root(), id, access);
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    rc = pal::new_handle(std::move(opened), result);
    if (rc == ERROR_SUCCESS && disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return rc;
  });
}

// Closing a predefined key succeeds and does nothing.
LSTATUS RegCloseKey(HKEY key) {
  if (pal::predefined_root(key) != pal::Root::none) return ERROR_SUCCESS;
  auto handle = reinterpret_cast<HANDLE>(key);
  // The typed lookup makes sure the handle is a registry key, so a handle to another kind of
  // kernel object is refused, not closed.
  if (!pal::lookup_handle_as<pal::RegKey>(handle)) return ERROR_INVALID_HANDLE;
  return pal::remove_handle(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key) {
  return guarded([&]() -> LONG {
    // The empty body only validates the handle; the checkpoint runs once this transaction is over.
    LONG rc = pal::on_key(key, false, 0, [](Store&, const pal::Target&) -> LONG { return ERROR_SUCCESS; });
    if (rc != ERROR_SUCCESS) return rc;
    return pal::regstore::checkpoint();
  });
}

// The value is moved out of the transaction, and conversion and copying happen afterwards, so the
// caller's buffer plays no part in the database work.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  if (reserved || (data && !cbData)) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LONG {
    pal::regstore::ValueRow row;
    LONG rc = pal::on_key(key, false, KEY_QUERY_VALUE, [&](Store& store, const pal::Target& target) -> LONG {
      auto found = store.get_value(target.id, pal::value_name(valueName));
      if (!found) return ERROR_FILE_NOT_FOUND;
      row = std::move(*found);
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    return pal::copy_out(row.type, pal::to_caller(row), type, data, cbData);
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD cbData) {
  if (!data && cbData) return ERROR_INVALID_PARAMETER;
  LPCWSTR name = pal::value_name(valueName);
  // Checked before the data is converted or the store is touched. `name` points at the caller's
  // string, or at a literal for a null name.
  if (std::wcslen(name) > pal::kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LONG {
    std::string stored;
    // Conversion comes first, so text of a bad size is refused without starting a write
    // transaction.
    if (LONG rc = pal::to_stored(type, data, cbData, stored)) return rc;
    // Opened for writing, so a predefined base that is still missing is created and the value has
    // a key to belong to.
    return pal::on_key(key, true, KEY_SET_VALUE, [&](Store& store, const pal::Target& target) -> LONG {
      store.put_value(target.id, name, type, stored);
      return ERROR_SUCCESS;
    });
  });
}

// Needs the same right as setting a value. Deleting a value that does not exist is an error.
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return guarded([&]() -> LONG {
    return pal::on_key(key, true, KEY_SET_VALUE, [&](Store& store, const pal::Target& target) -> LONG {
      return store.delete_value(target.id, pal::value_name(valueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
  });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  return guarded([&] { return pal::delete_key(key, subKey, pal::DeleteMode::key); });
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM samDesired, DWORD /*reserved*/) {
  // The access is only checked for a valid view; with a single registry view it does not influence
  // which key is deleted.
  if (!pal::valid_view(samDesired)) return ERROR_INVALID_PARAMETER;
  return guarded([&] { return pal::delete_key(key, subKey, pal::DeleteMode::key); });
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return guarded([&] { return pal::delete_key(key, subKey, pal::DeleteMode::tree); });
}

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey) {
  return guarded([&] { return pal::delete_key(key, subKey, pal::DeleteMode::key_and_tree); });
}

// Each call is a separate transaction and looks the index up anew, so keys added or deleted
// between calls can shift the positions. Callers count up from 0 until ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD cchClass, LPFILETIME lastWriteTime) {
  if (!name || !cchName || reserved || (keyClass && !cchClass)) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LONG {
    std::wstring child;
    LONG rc = pal::on_key(key, false, KEY_ENUMERATE_SUB_KEYS, [&](Store& store, const pal::Target& target) -> LONG {
      auto found = store.child_at(target.id, index);
      if (!found) return ERROR_NO_MORE_ITEMS;
      child = std::move(*found);
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // The name goes first, so when its buffer is too small the class and time outputs stay
    // untouched.
    if (LONG r = pal::copy_name(child, name, cchName)) return r;
    if (keyClass && *cchClass > 0) keyClass[0] = L'\0';
    if (cchClass) *cchClass = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

// Name and data come from one row read in one transaction, so they belong together. The data
// follows the same size rules as in RegQueryValueExW.
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD cbData) {
  if (!valueName || !cchValueName || reserved || (data && !cbData)) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LONG {
    pal::regstore::ValueRow row;
    LONG rc = pal::on_key(key, false, KEY_QUERY_VALUE, [&](Store& store, const pal::Target& target) -> LONG {
      auto found = store.value_at(target.id, index);
      if (!found) return ERROR_NO_MORE_ITEMS;
      row = std::move(*found);
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (LONG r = pal::copy_name(row.name, valueName, cchValueName)) return r;
    return pal::copy_out(row.type, pal::to_caller(row), type, data, cbData);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptorSize, LPFILETIME lastWriteTime) {
  if (reserved || (keyClass && !cchClass)) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LONG {
    DWORD key_count = 0, key_name_max = 0, value_count = 0, value_name_max = 0, value_data_max = 0;
    // KEY_QUERY_VALUE is enough, even for the subkey figures. Everything is read in one
    // transaction, so the counts and maxima describe the same state.
    LONG rc = pal::on_key(key, false, KEY_QUERY_VALUE, [&](Store& store, const pal::Target& target) -> LONG {
      store.child_stats(target.id, key_count, key_name_max);
      // The loop below accumulates, so the totals restart with the body and a repeated run would
      // not count values twice.
      value_count = value_name_max = value_data_max = 0;
      for (const auto& row : store.values(target.id)) {
        ++value_count;
        // The terminator is not included; a buffer for RegEnumValueW needs one WCHAR more.
        value_name_max = std::max(value_name_max, static_cast<DWORD>(row.name.size()));
        // Measured after conversion, because the caller sizes a buffer from it: a stored "abc"
        // with its terminator counts as 16 bytes, not 4.
        value_data_max = std::max(value_data_max, static_cast<DWORD>(pal::to_caller(row).size()));
      }
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (keyClass && *cchClass > 0) keyClass[0] = L'\0';
    if (cchClass) *cchClass = 0;
    if (subKeys) *subKeys = key_count;
    if (maxSubKeyLen) *maxSubKeyLen = key_name_max;
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = value_count;
    if (maxValueNameLen) *maxValueNameLen = value_name_max;
    if (maxValueLen) *maxValueLen = value_data_max;
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}
