// The installer engine, as a stand-in: builds a package's installer database
// (an SQLite file) and runs a setup or a removal from it by calling the
// package's custom actions in the order the engine runs them.
//
//   fv-setup make-db <database> [Property=Value | binary:<Name>=<file> |
//                                file:<path in the product folder>=<file>]...
//   fv-setup install <database>
//   fv-setup remove <database>
//
// Tables: Property (Property, Value); Binary (Name, Data); BinaryHash (Name,
// Sha256) with the SHA-256 of each Binary row, by which the actions check
// what they staged before it runs; File (File, Data): the files of the
// product folder (C:\Program Files\Corvantis\<ShortName>), which the engine
// itself installs and removes, File being the path inside that folder.
//
// A setup: MSIStopRequest, Initialize, PrepareInstallation, the product
// folder's files, InstallDriver, SignalHWChange, CleanupInstallation,
// LaunchInstallationPicture. A removal (REMOVE=ALL): MSIStopRequest,
// PrepareInstallation, UninstallDriver, CleanupRegistry, the product folder's
// files, CleanupInstallation, SignalHWChange. CustomActionData is the path of
// the product folder's "Drivers\<ShortName>.inf". A failed InstallDriver or
// UninstallDriver ends the run with exit code 1 after CleanupInstallation
// (a failed setup takes the product folder's files away again).
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pal/base/sha256.h"
#include "pal/base/utf.h"
#include "pal/modules/loader.h"
#include "pal/msi/msi.h"
#include "pal/paths/mapping.h"

namespace {

using Action = UINT (*)(MSIHANDLE);

std::string Slurp(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool Insert(sqlite3* db, const char* sql, const std::string& a, const std::string& b, bool blob) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(st, 1, a.c_str(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
  if (blob)
    sqlite3_bind_blob(st, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  else
    sqlite3_bind_text(st, 2, b.c_str(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  return ok;
}

int MakeDatabase(const std::string& path, const std::vector<std::string>& items) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "fv-setup: cannot create %s\n", path.c_str());
    return 2;
  }
  bool ok = Exec(db,
                 "CREATE TABLE Property(Property TEXT PRIMARY KEY, Value TEXT);"
                 "CREATE TABLE Binary(Name TEXT PRIMARY KEY, Data BLOB);"
                 "CREATE TABLE BinaryHash(Name TEXT PRIMARY KEY, Sha256 TEXT);"
                 "CREATE TABLE File(File TEXT PRIMARY KEY, Data BLOB);"
                 "BEGIN");
  for (const std::string& item : items) {
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::fprintf(stderr, "fv-setup: %s is no Name=value\n", item.c_str());
      ok = false;
      break;
    }
    const std::string key = item.substr(0, equals), value = item.substr(equals + 1);
    bool read = true;
    if (key.rfind("binary:", 0) == 0) {
      const std::string data = Slurp(value, read);
      pal::Sha256 hash;
      hash.update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
      ok = read && Insert(db, "INSERT INTO Binary VALUES(?, ?)", key.substr(7), data, true) &&
           Insert(db, "INSERT INTO BinaryHash VALUES(?, ?)", key.substr(7), pal::sha256_hex(hash.finish()), false);
    } else if (key.rfind("file:", 0) == 0) {
      const std::string data = Slurp(value, read);
      ok = read && Insert(db, "INSERT INTO File VALUES(?, ?)", key.substr(5), data, true);
    } else {
      ok = Insert(db, "INSERT INTO Property VALUES(?, ?)", key, value, false);
    }
    if (!ok) {
      std::fprintf(stderr, "fv-setup: cannot add %s\n", item.c_str());
      break;
    }
  }
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  if (!ok) std::filesystem::remove(path);
  return ok ? 0 : 1;
}

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD cch = 1024;
  return MsiGetPropertyW(install, name, buffer, &cch) == ERROR_SUCCESS ? std::wstring(buffer) : std::wstring();
}

// The product folder's files of the File table.
std::vector<std::pair<std::wstring, std::string>> ProductFiles(MSIHANDLE install) {
  std::vector<std::pair<std::wstring, std::string>> files;
  const MSIHANDLE db = MsiGetActiveDatabase(install);
  MSIHANDLE view = 0, record = 0;
  if (MsiDatabaseOpenViewW(db, L"SELECT * FROM `File`", &view) == ERROR_SUCCESS && MsiViewExecute(view, 0) == 0) {
    while (MsiViewFetch(view, &record) == ERROR_SUCCESS) {
      wchar_t name[1024];
      DWORD cch = 1024;
      MsiRecordGetStringW(record, 1, name, &cch);
      std::string data;
      char chunk[65536];
      DWORD cb = sizeof chunk;
      while (MsiRecordReadStream(record, 2, chunk, &cb) == ERROR_SUCCESS && cb > 0) {
        data.append(chunk, cb);
        cb = sizeof chunk;
      }
      files.emplace_back(name, data);
      MsiCloseHandle(record);
    }
  }
  MsiCloseHandle(view);
  MsiCloseHandle(db);
  return files;
}

// A path of the File table stays inside the product folder.
bool InsideFolder(const std::wstring& relative) {
  if (relative.empty() || relative[0] == L'\\' || relative[0] == L'/' || relative.find(L':') != std::wstring::npos)
    return false;
  std::wstring part;
  for (wchar_t c : relative + L"\\") {
    if (c == L'\\' || c == L'/') {
      if (part.empty() || part == L"." || part == L"..") return false;
      part.clear();
    } else {
      part += c;
    }
  }
  return true;
}

bool PlaceProductFiles(MSIHANDLE install, const std::wstring& folder) {
  for (const auto& [relative, data] : ProductFiles(install)) {
    if (!InsideFolder(relative)) {
      std::fprintf(stderr, "fv-setup: %s leaves the product folder\n", pal::to_utf8(relative).c_str());
      return false;
    }
    const std::filesystem::path target = pal::to_native_path(folder + L"\\" + relative);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) return false;
  }
  return true;
}

// Removes the product folder's files, then the folders they leave empty up
// to the maker's folder in Program Files.
void RemoveProductFiles(MSIHANDLE install, const std::wstring& folder) {
  const std::filesystem::path top = pal::to_native_path(L"C:\\Program Files");
  for (const auto& entry : ProductFiles(install)) {
    if (!InsideFolder(entry.first)) continue;
    std::filesystem::path path = pal::to_native_path(folder + L"\\" + entry.first);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    for (path = path.parent_path(); path != top && path.has_relative_path(); path = path.parent_path())
      if (!std::filesystem::remove(path, ec)) break;  // not empty (or gone): stop
  }
}

int Run(const std::string& database, bool remove) {
  const MSIHANDLE install = pal::msi::open_installation(database);
  if (install == 0) {
    std::fprintf(stderr, "fv-setup: %s is no installer database\n", database.c_str());
    return 2;
  }
  HMODULE actions = LoadLibraryW(L"KPXActions.dll");
  if (!actions) {
    std::fprintf(stderr, "fv-setup: the custom actions cannot be loaded\n");
    MsiCloseHandle(install);
    return 2;
  }
  auto action = [&](const char* name) {
    auto fn = reinterpret_cast<Action>(GetProcAddress(actions, name));
    const UINT result = fn ? fn(install) : ERROR_PROC_NOT_FOUND;
    std::printf("%s %u\n", name, result);
    std::fflush(stdout);
    return result;
  };
  const std::wstring shortName = Property(install, L"ShortName");
  const std::wstring folder = L"C:\\Program Files\\Corvantis\\" + shortName;
  MsiSetPropertyW(install, L"CustomActionData", (folder + L"\\Drivers\\" + shortName + L".inf").c_str());
  int code = 0;
  if (shortName.empty() || !InsideFolder(shortName)) {
    std::fprintf(stderr, "fv-setup: the database names no product\n");
    code = 2;
  } else if (!remove) {
    action("MSIStopRequest");
    action("Initialize");
    action("PrepareInstallation");
    if (!PlaceProductFiles(install, folder) || action("InstallDriver") != 0) {
      RemoveProductFiles(install, folder);
      code = 1;
    } else {
      action("SignalHWChange");
    }
    action("CleanupInstallation");
    if (code == 0) action("LaunchInstallationPicture");
  } else {
    MsiSetPropertyW(install, L"REMOVE", L"ALL");
    action("MSIStopRequest");
    action("PrepareInstallation");
    if (action("UninstallDriver") != 0) {
      code = 1;
    } else {
      action("CleanupRegistry");
      RemoveProductFiles(install, folder);
    }
    action("CleanupInstallation");
    action("SignalHWChange");
  }
  FreeLibrary(actions);
  MsiCloseHandle(install);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "make-db") return MakeDatabase(args[1], {args.begin() + 2, args.end()});
  if (args.size() == 2 && args[0] == "install") return Run(args[1], false);
  if (args.size() == 2 && args[0] == "remove") return Run(args[1], true);
  std::fprintf(stderr, "usage: fv-setup make-db <database> [items...] | install <database> | remove <database>\n");
  return 2;
}
