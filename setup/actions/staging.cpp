// The custom-action log, the staging folder and what is staged into it out of
// the installer database's Binary table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cwchar>
#include <filesystem>
#include <vector>

#include "pal/base/sha256.h"
#include "pal/base/utf.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/profile/profile.h"
#include "pal/text/format.h"
#include "pal/threads/clock.h"
#include "setup/actions/actions.h"
#include "setup/installer/utils/setup_utils.h"

namespace {

// Writes all bytes to the descriptor; false on a failed write.
bool WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // write may take fewer bytes than asked, so the loop goes on from done. A signal that
    // interrupts it before any byte is written is no failure and is tried again.
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too; otherwise the loop could spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates the file afresh: whatever stands at its place (a link included) is
// removed first, and the new file is made exclusively, never through a link.
int CreateFresh(const std::string& native, mode_t mode) {
  // The result is not looked at: if something still stands there, such as a folder, O_EXCL makes
  // the open below fail and the caller gets -1.
  unlink(native.c_str());
  return open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::string Native(const std::wstring& path) { return pal::to_native_path(path); }

bool Exists(const std::wstring& path) {
  // stat follows links, so a link to a missing target counts as absent, while a folder counts as
  // present.
  struct stat st;
  return stat(Native(path).c_str(), &st) == 0;
}

// The row name is bound to the question mark through a record and never becomes part of the query
// text. In both tables the callers read column 2.
const wchar_t* kBinaryQuery = L"SELECT * FROM `Binary` WHERE `Name` = ?";
const wchar_t* kHashQuery = L"SELECT * FROM `BinaryHash` WHERE `Name` = ?";

// The first record that the fixed query finds for the bound name.
UINT FetchRow(MSIHANDLE install, const wchar_t* query, const std::wstring& name, MSIHANDLE& database, MSIHANDLE& view,
              MSIHANDLE& record) {
  // The callers pass handles set to 0, and each one is filled as soon as it is opened. A failure
  // halfway therefore leaves some of them open, and the caller must run CloseAll whatever the
  // result. A name without a row shows up as the error code of MsiViewFetch.
  database = MsiGetActiveDatabase(install);
  if (database == 0) return ERROR_INVALID_HANDLE;
  UINT rc = MsiDatabaseOpenViewW(database, query, &view);
  if (rc != ERROR_SUCCESS) return rc;
  const MSIHANDLE params = MsiCreateRecord(1);
  MsiRecordSetStringW(params, 1, name.c_str());
  rc = MsiViewExecute(view, params);
  MsiCloseHandle(params);
  if (rc != ERROR_SUCCESS) return rc;
  return MsiViewFetch(view, &record);
}

void CloseAll(MSIHANDLE database, MSIHANDLE view, MSIHANDLE record) {
  MsiCloseHandle(record);
  MsiCloseHandle(view);
  MsiCloseHandle(database);
}

// The checksum that the database records for a Binary-table row ("" when
// there is none).
std::string RecordedChecksum(MSIHANDLE install, const std::wstring& row) {
  MSIHANDLE database = 0, view = 0, record = 0;
  std::string checksum;
  if (FetchRow(install, kHashQuery, row, database, view, record) == ERROR_SUCCESS) {
    // A SHA-256 in hex takes 64 characters and its terminator, so 80 is enough. A longer value
    // makes the call fail, and the row then counts as having no checksum.
    wchar_t text[80];
    DWORD cch = 80;
    if (MsiRecordGetStringW(record, 2, text, &cch) == ERROR_SUCCESS) checksum = pal::to_utf8(text);
  }
  CloseAll(database, view, record);
  return checksum;
}

// The SHA-256 of an open file; "" when it cannot be read.
std::string FileChecksum(int fd) {
  // Hashing starts at the descriptor's current position, so the file must be freshly opened. An
  // empty file gives the hash of zero bytes, not "".
  pal::Sha256 hash;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    hash.update(buffer, static_cast<std::size_t>(n));
  }
  return pal::sha256_hex(hash.finish());
}

// Why a staged file may not be run ("" when it may).
std::wstring StagedFileFault(MSIHANDLE install, const std::wstring& row, const std::string& native) {
  // All checks below use this one descriptor, so the file that is examined is also the file that
  // is hashed, even if the path is replaced meanwhile. O_NONBLOCK keeps the open from hanging on a
  // named pipe, which the S_ISREG test then refuses.
  const int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return L"cannot be opened";
  struct stat st;
  std::wstring fault;
  // A link count other than 1 means that the same file can also be reached, and changed, under
  // another name.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    fault = L"is no plain file";
  } else if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    fault = L"has a wrong owner or mode";
  } else {
    // The comparison is exact, so the database must hold the checksum in the spelling that
    // sha256_hex produces.
    const std::string expected = RecordedChecksum(install, row);
    if (expected.empty())
      fault = L"has no recorded checksum";
    else if (FileChecksum(fd) != expected)
      fault = L"does not match its recorded checksum";
  }
  close(fd);
  return fault;
}

}  // namespace

void WriteCustomActionsLog(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring message = format ? pal::vformat(format, args) : std::wstring();
  va_end(args);
  // A message of its own CR LF keeps it and leaves an empty line behind it;
  // a bare line feed becomes CR LF as in a text file.
  std::wstring plain;
  // Drops the CR of each CR LF pair, so "ShortName:X\r\n" goes on as "ShortName:X\n"; a CR without
  // a line feed after it stays.
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == L'\r' && i + 1 < message.size() && message[i + 1] == L'\n') continue;
    plain += message[i];
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string bytes = setup_utils::LogBytes(setup_utils::CoInstallerTimeStamp(&now) + plain);
  // O_APPEND puts each message at the current end of the log, and the mode 0600 matters only when
  // this call creates the file. The folder is not created here: if it is missing, the message is
  // dropped silently and the action goes on.
  const int fd = open(Native(kCustomActionsLogPath).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                      0600);
  if (fd < 0) return;
  WriteAll(fd, bytes.data(), bytes.size());
  close(fd);
}

bool GetTempInstallFolder(std::wstring& folder) {
  wchar_t path[MAX_PATH] = {};
  folder.clear();
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path))) return false;
  folder = std::wstring(path) + L"\\KPXDrvInstall";
  return true;
}

// Empties the folder of everything an earlier run left, so it must run before anything is staged.
bool MakeFreshStagingFolder(const std::wstring& folder) {
  const std::string native = Native(folder);
  std::error_code ec;
  std::filesystem::remove_all(native, ec);  // removes links themselves, never what they name
  // The error code of remove_all is not checked because mkdir does that job: it fails if anything
  // still stands at the path, so an old folder is never taken over.
  if (mkdir(native.c_str(), 0700) != 0) return false;
  struct stat st;
  if (lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // mkdir applies the process umask, which can take bits away from 0700; chmod sets the mode
  // exactly.
  return chmod(native.c_str(), 0700) == 0;
}

// Returns an existing path unchanged and otherwise puts the maker's folder in after the drive. For
// "D:\KPX\a.inf" head is "D:\" and rest is "KPX\a.inf", so the first candidate is "D:\Program
// Files\Corvantis\KPX\a.inf". The last candidate is returned without a test, so the caller can't
// take the result as proof that the file exists.
std::wstring FixupInstallPath(const std::wstring& path) {
  if (Exists(path)) return path;
  const std::size_t colon = path.find(L":\\");
  if (colon == std::wstring::npos) return path;
  const std::wstring head = path.substr(0, colon + 2), rest = path.substr(colon + 2);
  const std::wstring first = head + L"Program Files\\Corvantis\\" + rest;
  if (Exists(first)) return first;
  return Is64BitWindows() ? head + L"Program Files (x86)\\Corvantis\\" + rest : first;
}

// The value is not compared with anything: a list of features counts as an uninstall just as "ALL"
// does.
bool IsUninstall(MSIHANDLE install) {
  wchar_t value[255];
  DWORD cch = 255;
  return MsiGetPropertyW(install, L"REMOVE", value, &cch) == ERROR_SUCCESS && value[0] != L'\0';
}

// Guards names that get appended to a folder, both payload names and the next page's name. The
// colon is refused because it can introduce a drive, and an embedded null because c_str() would
// cut the name there.
bool IsBareFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring::npos && name.find(L'\0') == std::wstring::npos;
}

UINT ExtractBinaryStream(MSIHANDLE install, const std::wstring& name, const std::wstring& file) {
  const MSIHANDLE probe = MsiGetActiveDatabase(install);
  if (probe == 0) return ERROR_SUCCESS;  // no database: nothing to extract
  MsiCloseHandle(probe);
  MSIHANDLE database = 0, view = 0, record = 0;
  // The row is fetched before the file is created, so a missing row leaves whatever stands at the
  // target path untouched.
  UINT result = FetchRow(install, kBinaryQuery, name, database, view, record);
  if (result != ERROR_SUCCESS) {
    CloseAll(database, view, record);
    return result;
  }
  std::vector<char> buffer(65536);
  const int fd = CreateFresh(Native(file), 0700);
  if (fd < 0) {
    CloseAll(database, view, record);
    return ERROR_INVALID_HANDLE;
  }
  for (;;) {
    // count carries the buffer size in and the number of bytes read out, so it must be set again
    // on each turn. Every call continues where the last one stopped, and 0 marks the end of the
    // stream.
    DWORD count = static_cast<DWORD>(buffer.size());
    const UINT rc = MsiRecordReadStream(record, 2, buffer.data(), &count);
    if (rc != ERROR_SUCCESS) {
      result = rc;
      break;
    }
    if (count == 0) break;
    // After a failed read or write the part already written stays on disk; VerifyStagedFiles later
    // holds the file against the recorded checksum.
    if (!WriteAll(fd, buffer.data(), count)) {
      result = ERROR_ACCESS_DENIED;
      break;
    }
  }
  close(fd);
  CloseAll(database, view, record);
  return result;
}

void ExtractPayloadFiles(MSIHANDLE install, const std::wstring& staging, const std::wstring& ini) {
  const wchar_t* section = Is64BitWindows() ? L"Win64" : L"Win32";
  std::vector<wchar_t> buffer(2048, L'\0');
  const DWORD length = GetPrivateProfileSectionW(section, buffer.data(), 2048, ini.c_str());
  // The call reports a cut section by returning the buffer size less 2, here 2048 - 2 = 2046. Such
  // a list is dropped whole instead of staging part of it.
  if (length == 0 || length >= 2046) return;  // empty, missing, or cut
  std::wstring line;
  // The loop runs one step past length and sees a null there, which flushes a last line that has
  // no terminator of its own. Empty lines are skipped, so extra separators do no harm.
  for (DWORD i = 0; i <= length; ++i) {
    const wchar_t c = i < length ? buffer[i] : L'\0';
    if (c != L'\0' && c != L'\n') {
      line += c;
      continue;
    }
    const std::size_t equals = line.find(L'=');
    if (!line.empty() && equals != std::wstring::npos) {
      // Only the text before the equals sign is used: "a.dll=1" extracts the row a.dll to a file
      // of that name.
      const std::wstring name = line.substr(0, equals);
      // The name is a row and a file name at once: a name with folders would
      // write outside the staging folder.
      if (IsBareFileName(name))
        ExtractBinaryStream(install, name, staging + L"\\" + name);
      else
        WriteCustomActionsLog(L"ExtractPayloadFiles: %s is no file name", name.c_str());
    }
    line.clear();
  }
}

// Writes "<ShortName>_<number>" for ReadWIAOnlyProperty to take apart. With DRVCFG "0xA" and
// ShortName "FV7310" the text is "FV7310_10". The number stays 0 if the property lacks the 0x
// prefix or has no hex digit after it. An uninstall only logs the values and writes no file.
void SaveWIAOnlyProperty(const std::wstring& staging, MSIHANDLE install) {
  DWORD n = 0;
  wchar_t value[255];
  DWORD cch = 255;
  if (MsiGetPropertyW(install, L"DRVCFG", value, &cch) == ERROR_SUCCESS && value[0] == L'0' && value[1] == L'x') {
    wchar_t* end = nullptr;
    const unsigned long parsed = std::wcstoul(value + 2, &end, 16);
    if (end != value + 2) n = static_cast<DWORD>(parsed);
  }
  WriteCustomActionsLog(L"DRVCFG:%s\r\n", std::to_wstring(n).c_str());
  // The previous call replaced cch with the length of its value, so the buffer size has to be set
  // again.
  cch = 255;
  if (MsiGetPropertyW(install, L"ShortName", value, &cch) != ERROR_SUCCESS) return;
  WriteCustomActionsLog(L"ShortName:%s\r\n", value);
  const std::wstring text = FormatCString(L"%s_%i", value, static_cast<int>(n));
  WriteCustomActionsLog(L"SaveWIAOnlyProperty:%s\r\n", text.c_str());
  if (IsUninstall(install)) return;
  const std::wstring path = staging + L"\\DRVCFG.WO";
  const int fd = CreateFresh(Native(path), 0600);
  if (fd < 0) return;
  const std::u16string utf16 = pal::to_utf16(text);
  std::string bytes;
  // Stored as UTF-16, low byte first, with neither a byte order mark nor a terminator, which is
  // how ReadWIAOnlyProperty decodes it.
  for (char16_t c : utf16) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  WriteAll(fd, bytes.data(), bytes.size());
  close(fd);
  WriteCustomActionsLog(L"SaveWIAOnlyProperty:%s\r\n", path.c_str());
}

// The outputs count only when the result is true: name is already assigned when a number outside 0
// to 15 is refused.
bool ReadWIAOnlyProperty(std::wstring& name, DWORD& number) {
  std::wstring staging;
  if (!GetTempInstallFolder(staging)) return false;
  const int fd = open(Native(staging + L"\\DRVCFG.WO").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char bytes[510] = {};
  std::size_t got = 0;
  bool failed = false;
  // At most 508 bytes, or 254 UTF-16 units, are read into 510, so bytes[i + 1] stays inside the
  // buffer even for an odd count.
  while (got < 508) {
    const ssize_t n = read(fd, bytes + got, 508 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (failed) return false;
  std::u16string utf16;
  for (std::size_t i = 0; i < got; i += 2) {  // the buffer is zero-filled past `got`
    const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (c == 0) break;
    utf16 += c;
  }
  const std::wstring text = pal::from_utf16(utf16);
  // The last underscore is the separator, because the short name may contain some itself:
  // "FV_7310_5" gives "FV_7310" and 5.
  const std::size_t underscore = text.rfind(L'_');
  if (underscore == std::wstring::npos) return false;
  name = text.substr(0, underscore);
  const std::wstring digits = text.substr(underscore + 1);
  long long value = 0;
  std::size_t i = 0;
  bool negative = false;
  if (i < digits.size() && (digits[i] == L'-' || digits[i] == L'+')) negative = digits[i++] == L'-';
  // Parsing ends at the first character that is no digit, and no digits at all give 0. The bound
  // of 1000 prevents overflow: "123456" stops at 1234, which the range check refuses anyway.
  for (; i < digits.size() && digits[i] >= L'0' && digits[i] <= L'9' && value <= 1000; ++i)
    value = value * 10 + (digits[i] - L'0');
  if (negative) value = -value;
  if (value < 0 || value > 15) return false;
  number = static_cast<DWORD>(value);
  return true;
}

namespace {

const StagedFile kHelpFiles[] = {{L"HELP_DEU", L"HELP_DEU.cab"}, {L"HELP_ENU", L"HELP_ENU.cab"},
                                 {L"HELP_FRA", L"HELP_FRA.cab"}, {L"HELP_ITA", L"HELP_ITA.cab"},
                                 {L"HELP_POR", L"HELP_POR.cab"}, {L"HELP_RUS", L"HELP_RUS.cab"},
                                 {L"HELP_SPA", L"HELP_SPA.cab"}, {L"HELP_TRK", L"HELP_TRK.cab"}};
// Row and file names differ here: the row KPXUtilsX is staged as KPXUtils.dll, the same file name
// as in the 32-bit set.
const StagedFile kPrograms64[] = {
    {L"KPXDrvInstallX", L"KPXDrvInstallX.exe"}, {L"DIFxAPIx", L"DIFxAPIx.dll"}, {L"KPXUtilsX", L"KPXUtils.dll"}};
const StagedFile kPrograms32[] = {
    {L"KPXDrvInstall", L"KPXDrvInstall.exe"}, {L"DIFxAPI", L"DIFxAPI.dll"}, {L"KPXUtils", L"KPXUtils.dll"}};
const StagedFile kPaths = {L"BinaryTablePaths", L"BinaryTablePaths.ini"};

// The payload names of the staged BinaryTablePaths.ini (row = file name).
std::vector<std::wstring> PayloadNames(const std::wstring& ini) {
  std::vector<std::wstring> names;
  std::vector<wchar_t> buffer(2048, L'\0');
  const DWORD length =
      GetPrivateProfileSectionW(Is64BitWindows() ? L"Win64" : L"Win32", buffer.data(), 2048, ini.c_str());
  if (length == 0 || length >= 2046) return names;
  // Entries are separated by nulls and the list ends at an empty one, which the zero-filled buffer
  // provides.
  for (const wchar_t* p = buffer.data(); *p; p += std::wcslen(p) + 1) {
    const std::wstring line(p);
    const std::size_t equals = line.find(L'=');
    if (equals != std::wstring::npos && IsBareFileName(line.substr(0, equals))) names.push_back(line.substr(0, equals));
  }
  return names;
}

}  // namespace

// Must equal the file name in kPrograms64 or kPrograms32, since VerifyStagedFiles recognizes the
// one required file by it.
const wchar_t* InstallerProgramFile() { return Is64BitWindows() ? L"KPXDrvInstallX.exe" : L"KPXDrvInstall.exe"; }

// The staging folder must already exist. Results of the single extractions are ignored here;
// VerifyStagedFiles decides afterwards what may be used.
void StageInstallerFiles(MSIHANDLE install, const std::wstring& staging, bool uninstall) {
  if (!uninstall)
    for (const StagedFile& f : kHelpFiles) ExtractBinaryStream(install, f.row, staging + L"\\" + f.file);
  for (const StagedFile& f : Is64BitWindows() ? kPrograms64 : kPrograms32)
    ExtractBinaryStream(install, f.row, staging + L"\\" + f.file);
  // The ini has to be staged before the payload, because it is the list that ExtractPayloadFiles
  // reads.
  ExtractBinaryStream(install, kPaths.row, staging + L"\\" + kPaths.file);
  const std::wstring ini = staging + L"\\" + kPaths.file;
  if (!uninstall && Exists(ini)) ExtractPayloadFiles(install, staging, ini);
}

// Call it after StageInstallerFiles with the same uninstall flag, as the flag selects which files
// are looked at. One bad file refuses the whole staging.
bool VerifyStagedFiles(MSIHANDLE install, const std::wstring& staging, bool uninstall) {
  const std::string folder = Native(staging);
  struct stat st;
  // lstat makes a link in the folder's place fail the test, and the mask 077 refuses any access
  // for group or others.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    WriteCustomActionsLog(L"Staging folder %s refused", staging.c_str());
    return false;
  }
  std::vector<StagedFile> files;
  for (const StagedFile& f : Is64BitWindows() ? kPrograms64 : kPrograms32) files.push_back(f);
  // The ini supplies the payload names below and is itself checked against its checksum, so a
  // changed list also ends in a refusal.
  files.push_back(kPaths);
  if (!uninstall)
    for (const StagedFile& f : kHelpFiles) files.push_back(f);
  const std::wstring ini = staging + L"\\" + kPaths.file;
  const std::vector<std::wstring> payload = uninstall ? std::vector<std::wstring>() : PayloadNames(ini);
  std::vector<std::pair<std::wstring, std::wstring>> checks;
  for (const StagedFile& f : files) checks.emplace_back(f.row, f.file);
  for (const std::wstring& name : payload) checks.emplace_back(name, name);
  for (const auto& [row, file] : checks) {
    const std::wstring path = staging + L"\\" + file;
    const std::string native = folder + "/" + pal::to_utf8(file);
    if (lstat(native.c_str(), &st) != 0) {
      if (file == InstallerProgramFile()) {
        WriteCustomActionsLog(L"Staged file %s is missing", path.c_str());
        return false;
      }
      continue;  // not staged: the installer program goes without it
    }
    const std::wstring fault = StagedFileFault(install, row, native);
    if (!fault.empty()) {
      WriteCustomActionsLog(L"Staged file %s %s", path.c_str(), fault.c_str());
      return false;
    }
  }
  return true;
}
