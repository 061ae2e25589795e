// The installer program KPXInstallDriverX: installs and removes the scanner's
// driver package in one run. Its pieces: the driver-store binding (DIFx),
// device and INF removal, payload deployment, help files and the shared
// support library. Every message goes to the DifXActions log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pal/base/types.h"

namespace kpxinstall {

// ---- common --------------------------------------------------------------

// The full path of the running program (up to 1024 characters).
std::wstring GetExePath();
// The path up to and including its last backslash (empty without one).
std::wstring GetFolderOfPath(const std::wstring& path);
// The running program's folder without its trailing backslash (260
// characters); empty when the module path cannot be read.
std::wstring ProgramFolder();
// The Windows folder; "C:\Windows" when it cannot be determined.
std::wstring WindowsFolder();

// A path below a folder, as an INF or INI line or the registry names it:
// refused when it is empty, holds a "." or ".." component or an empty one,
// begins with a separator (absolute), or holds a ':' (a drive or a stream).
bool IsSafeRelativePath(const std::wstring& path);
// A model name names folders: refused when empty, ".", "..", or holding a
// separator or ':'.
bool IsSafeModelName(const std::wstring& model);

// Whether a library may be loaded from a folder: the folder and the file are
// owned by root or by the user running the installer, and neither may be
// written by group or others (so nobody else can put code there).
bool IsTrustedLibraryFile(const std::wstring& windowsPath);

// Runs a program with an argument vector (argv[0] the program itself), in
// `workFolder`, for at most `limitMs`; its exit code and a time-out are
// logged. False when it could not be started or did not end in time (it is
// then ended).
bool RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                const std::wstring& workFolder, DWORD limitMs);
// The time limit for one registration program.
inline constexpr DWORD kProgramLimitMs = 120000;

// ---- the driver store (DIFx) ---------------------------------------------

// ERROR_BAD_ENVIRONMENT: the library asks to be loaded again and called once
// more.
inline constexpr DWORD kDifxReloadAndRetry = 10;
inline constexpr DWORD kDifxEntryMissing = 0xE0000303u;
inline constexpr DWORD kNoSuchDevinst = 0xE000020Bu;
inline constexpr DWORD kDifxForce = 0x04u;
inline constexpr DWORD kDifxLegacyMode = 0x10u;
inline constexpr DWORD kDifxDeleteFiles = 0x20u;

class CDifxApiLoader {
 public:
  CDifxApiLoader() = default;
  ~CDifxApiLoader() { Unload(); }
  CDifxApiLoader(const CDifxApiLoader&) = delete;
  CDifxApiLoader& operator=(const CDifxApiLoader&) = delete;

  bool LoadFromExeFolder();
  bool LoadFromSystemFolder();
  bool BindEntryPoints(const std::wstring& path);
  void Unload();
  bool Loaded() const { return module_ != nullptr; }

  DWORD DriverPackageInstall(const std::wstring& inf, BOOL* reboot);
  DWORD DriverPackageGetPath(const std::wstring& inf, std::wstring& storePath);
  DWORD DriverPackageUninstall(const std::wstring& storePath, BOOL* reboot);

  // The library file name tried beside the program.
  static const wchar_t* ExeFolderLibraryName();

 private:
  template <class Call>
  DWORD CallWithRetry(void* CDifxApiLoader::*entry, Call call);
  void Clear();

  HMODULE module_ = nullptr;
  void* setLogCallback_ = nullptr;
  void* getPath_ = nullptr;
  void* uninstall_ = nullptr;
  void* install_ = nullptr;
  void* preinstall_ = nullptr;
};

// ---- device and INF removal ----------------------------------------------

struct IsisFileEntry {
  std::wstring path;  // below the RORUVUZ folder, backslash-separated
  bool shared = false;
};

bool FindINFStringInfo(const std::wstring& inf, const wchar_t* key, std::wstring& value);
bool IsWindows2000();
std::vector<IsisFileEntry> GetISISFileListFromINF(const std::wstring& inf);
void ISISFilesShared(std::vector<IsisFileEntry>& list, const std::wstring& model);
void RemoveISIS(const std::wstring& inf);
int INFUninstall(bool windows2000, const std::wstring& inf);
int DeleteOldDevices(const std::wstring& inf);
void RemoveBRCT3GhostStorageDevices();
// The hardware ids the INF's model sections name (USB\VID_3A6C&PID_3A21).
std::vector<std::wstring> HardwareIdsOfINF(const std::wstring& inf);

// ---- payload ---------------------------------------------------------------

struct PayloadEntry {
  std::wstring name, folder, subFolders, fileName, type;
  bool usable() const { return !name.empty() && !folder.empty() && !fileName.empty(); }
};

PayloadEntry ParsePayloadLine(const std::wstring& line);
void ProcessPayload(bool install);
void CreatePayloadFolders(const std::wstring& folder, const std::wstring& subFolders);
bool DeployPayloadEntry(const std::wstring& source, const std::wstring& destination, const std::wstring& type,
                        bool install);
void RemovePayloadFolders(const std::wstring& folder, const std::wstring& subFolders);

// ---- help files and shared files -------------------------------------------

void InstallHelpFiles(const std::wstring& model);
void ExtractHelpCab(const std::wstring& folder, const std::wstring& programFolder, const std::wstring& language);
void DeleteHelpFolders(const std::wstring& model);
bool IsSourceFileNewer(const std::wstring& source, const std::wstring& destination);
void InstallSharedKPXUtils();
void ReleaseSharedKPXUtils();
void DeleteHWPropsFile(const std::wstring& model);
void DeleteCommonModelFolder(const std::wstring& model);
DWORD DeleteFolderTree(const std::wstring& folder, bool recurse);

// ---- the program -------------------------------------------------------------

// One run with the arguments after the program path; `programPath` as
// invoked (for the usage line). The 32-bit result code.
std::int32_t RunInstaller(const std::wstring& programPath, const std::vector<std::wstring>& arguments);

// The process exit status for a result code: 0 and 1 as they are, the
// argument and action errors -2 to -5 as their low byte (254 to 251), every
// other code its low byte when that is 2 to 250, else 250; so no failure
// reads as success or as another named code.
int ExitStatusOf(std::int32_t code);

}  // namespace kpxinstall
