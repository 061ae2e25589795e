/*
 * Asks the system for registry values, locale data, user names and known folders, and turns each
 * answer into a plain value or a success flag. Two small owner classes hold the registry key and
 * the loaded library, so that every early return releases them. Nothing is remembered between
 * calls. Where a function reports success as a bool and has an out parameter, it writes that
 * parameter after the lookup has succeeded, so a caller's preset value survives a failure.
 */
#include "driver/settings/machine_env.h"

#include <cstring>
#include <vector>

#include "pal/modules/loader.h"
#include "pal/paths/folders.h"
#include "pal/registry/registry.h"
#include "pal/services/services.h"
#include "pal/text/codepage.h"
#include "pal/text/locale.h"
#include "pal/threads/process.h"

namespace {

// A key opened for reading, closed with the object.
class RegistryKey {
 public:
  RegistryKey(HKEY parent, const wchar_t* path, REGSAM access) {
    // A failed open leaves a null handle, which ReadDword reports as false; callers cannot tell a
    // missing key from a missing value.
    if (RegOpenKeyExW(parent, path, 0, access, &m_key) != ERROR_SUCCESS) m_key = nullptr;
  }
  ~RegistryKey() {
    if (m_key) RegCloseKey(m_key);
  }
  // A copy would close the same handle a second time.
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // A REG_DWORD value.
  bool ReadDword(const wchar_t* name, DWORD& value) const {
    if (!m_key) return false;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    // `size` goes in as the room available and comes back as the stored length. Longer data fails
    // the call; shorter data passes it and is caught by the check below.
    if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
      return false;
    if (type != REG_DWORD || size != sizeof data) return false;
    value = data;
    return true;
  }

 private:
  HKEY m_key = nullptr;
};

// A library loaded by name for the life of the object.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const wchar_t* name) : m_module(LoadLibraryW(name)) {}
  ~LoadedLibrary() {
    if (m_module) FreeLibrary(m_module);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  template <class Function>
  Function* Bind(const char* name) const {
    // The pointer is good while this object lives, because the destructor gives the library
    // reference back. Null covers both a library that did not load and an export it lacks.
    return m_module ? reinterpret_cast<Function*>(GetProcAddress(m_module, name)) : nullptr;
  }

 private:
  HMODULE m_module;
};

using WTSQuerySessionInformationWFn = BOOL(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
using WTSFreeMemoryFn = void(PVOID);
using GetUserNameWFn = BOOL(LPWSTR, LPDWORD);
using GetSystemWow64DirectoryWFn = UINT(LPWSTR, UINT);

// The name Windows holds for a session, or empty when the library, the export or the query fails.
// Binding at run time keeps the module loadable where Wtsapi32.dll is absent.
std::wstring SessionUserName(DWORD session) {
  LoadedLibrary wtsapi(L"Wtsapi32.dll");
  auto* query = wtsapi.Bind<WTSQuerySessionInformationWFn>("WTSQuerySessionInformationW");
  if (!query) return std::wstring();
  auto* free = wtsapi.Bind<WTSFreeMemoryFn>("WTSFreeMemory");
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  std::wstring name;
  if (query(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &buffer, &bytes) && buffer) {
    name = buffer;
    // The buffer belongs to the WTS library, so it goes back through that library's own release
    // function, after the copy above.
    if (free) free(buffer);
  }
  return name;
}

// The calling user's name, from the system's advapi32 when it offers it.
std::wstring CallingUserName() {
  LoadedLibrary advapi(L"advapi32.dll");
  auto* getUserName = advapi.Bind<GetUserNameWFn>("GetUserNameW");
  if (!getUserName) return std::wstring();
  WCHAR buffer[MAX_PATH + 1] = {};
  // One less than the array holds, so the last element stays zero and the text is terminated.
  DWORD size = MAX_PATH;
  if (!getUserName(buffer, &size)) return std::wstring();
  return buffer;
}

bool ProgramFilesFolder(int csidl, std::wstring& out) {
  WCHAR folder[MAX_PATH] = {};
  // SHGetFolderPathW expects room for MAX_PATH characters. An empty path counts as a failure, so
  // `out` stays untouched.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder)) || !folder[0]) return false;
  out = folder;
  return true;
}

// 64-bit Windows offers GetSystemWow64DirectoryW, and it answers.
bool Is64BitWindows() {
  // GetModuleHandleW adds no reference, so there is nothing to free here.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32");
  auto* query = kernel32 ? reinterpret_cast<GetSystemWow64DirectoryWFn*>(
                               GetProcAddress(kernel32, "GetSystemWow64DirectoryW"))
                         : nullptr;
  if (!query) return false;
  WCHAR folder[MAX_PATH] = {};
  // A 32-bit system may export the function too, but it then returns 0 with
  // ERROR_CALL_NOT_IMPLEMENTED. A failure for another reason still counts as 64-bit.
  return query(folder, MAX_PATH) != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

bool ReadMachineDword(const wchar_t* keyPath, REGSAM view, const wchar_t* valueName, DWORD& value) {
  // The temporary key lives until the end of the full expression, so it is closed after the read.
  return RegistryKey(HKEY_LOCAL_MACHINE, keyPath, KEY_QUERY_VALUE | view).ReadDword(valueName, value);
}

bool IsNorthAmericaGeo() {
  GEOID geo = 244;
  WCHAR data[(sizeof(GEOID) + sizeof(WCHAR) - 1) / sizeof(WCHAR) + 1] = {};
  // The size is in characters: a 4-byte GEOID over 2-byte characters gives (4 + 2 - 1) / 2 = 2.
  // LOCALE_RETURN_NUMBER delivers the identifier in binary, hence the byte copy below instead of a
  // text conversion.
  const int size = static_cast<int>((sizeof(GEOID) + sizeof(WCHAR) - 1) / sizeof(WCHAR));
  if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER, data, size) != 0)
    std::memcpy(&geo, data, sizeof geo);
  return geo == 244 || geo == 39 || geo == 166;
}

bool IsPowerOffDisabled() {
  DWORD value = 0;
  // The 64-bit view is named explicitly, so 32-bit and 64-bit builds read the same key.
  return ReadMachineDword(L"software\\corvantis", KEY_WOW64_64KEY, L"DisablePowerOff", value) && value != 0;
}

bool IsTuneDTEnabled() {
  DWORD value = 0;
  return ReadMachineDword(L"SOFTWARE\\CORVANTIS\\KPX", KEY_WOW64_64KEY, L"TuneDT", value) &&
         value == kTuneDTMagicValue;
}

std::wstring GetConsoleUserName() {
  std::wstring name;
  const DWORD session = WTSGetActiveConsoleSessionId();
  // 0xFFFFFFFF means that no session is attached to the console. A console session nobody is
  // logged on to gives an empty name, which also falls through to the calling user.
  if (session != 0xFFFFFFFF) name = SessionUserName(session);
  if (name.empty()) name = CallingUserName();
  if (name.empty()) name = L"USER";
  return name;
}

std::string WideToMultiByte(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // The page may need more bytes than characters (UTF-8, double-byte pages):
  // the buffer is as large as the conversion asks.
  const int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  // With an explicit input length the conversion writes no terminator; the extra zero byte
  // supplies it for the pointer-based copy below.
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1, '\0');
  if (WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, buffer.data(), needed, nullptr, nullptr) <= 0)
    return std::string();
  return std::string(buffer.data());
}

std::wstring ModelFolderUnder(const std::wstring& folder, const std::wstring& modelName) {
  std::wstring out = folder;
  // Testing for empty first keeps back() defined. "C:\Program Files" with model "M1" gives
  // "C:\Program Files\Corvantis\M1\".
  if (out.empty() || out.back() != L'\\') out += L'\\';
  return out + L"Corvantis\\" + modelName + L"\\";
}

bool GetProgramFilesModelFolder(const std::wstring& modelName, std::wstring& out) {
  std::wstring folder;
  if (!ProgramFilesFolder(CSIDL_PROGRAM_FILES, folder)) return false;
  out = ModelFolderUnder(folder, modelName);
  return true;
}

bool GetModelFolder(const std::wstring& modelName, std::wstring& out) {
  if (!Is64BitWindows()) return GetProgramFilesModelFolder(modelName, out);
  std::wstring folder;
  if (!ProgramFilesFolder(CSIDL_PROGRAM_FILESX86, folder)) return false;
  out = ModelFolderUnder(folder, modelName);
  return true;
}
