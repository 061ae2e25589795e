// Terminal-services session queries: the console session and its user.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pal/services/services.h"

namespace {

// Answers a session query with a user name, handed out as a wide string that the caller releases
// through WTSFreeMemory. Session 0 gets an empty name without a lookup; session 1 and the current
// session get the console user, whose uid is turned into a name through the password database.
std::wstring user_name_of(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) return {};
  return pal::from_utf8(found->pw_name);
}

// The user at the console: the owner of the active virtual console when a
// user owns it, else the user this process runs as.
std::wstring console_user_name() {
  // The file names the active virtual console: "tty2" leads to /dev/tty2 below. A name with a
  // slash is turned down, so the path stays directly inside /dev.
  std::ifstream active("/sys/class/tty/tty0/active");
  std::string tty;
  if (active >> tty && !tty.empty() && tty.find('/') == std::string::npos) {
    struct stat st {};
    // Root owns a console on which nobody has logged in, so uid 0 leads to the fallback.
    if (stat(("/dev/" + tty).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_uid != 0) {
      std::wstring name = user_name_of(st.st_uid);
      if (!name.empty()) return name;
    }
  }
  return user_name_of(geteuid());
}

}  // namespace

BOOL WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass, LPWSTR* ppBuffer,
                                 DWORD* pBytesReturned) {
  if (!ppBuffer || !pBytesReturned || hServer != WTS_CURRENT_SERVER_HANDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (SessionId != 0 && SessionId != 1 && SessionId != WTS_CURRENT_SESSION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (WTSInfoClass != WTSUserName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const std::wstring name = SessionId == 0 ? std::wstring() : console_user_name();
  // The extra element holds the terminator, so even an empty name yields a buffer to free. The
  // array form of new matches the delete[] in WTSFreeMemory.
  auto* buffer = new WCHAR[name.size() + 1];
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *ppBuffer = buffer;
  *pBytesReturned = static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void WTSFreeMemory(PVOID pMemory) { delete[] static_cast<WCHAR*>(pMemory); }
