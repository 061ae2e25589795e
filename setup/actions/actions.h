// The setup custom actions' inner functions: the custom-action log, the
// staging folder and what is staged there out of the installer database, the
// per-user cleanup and the installation pages. The exports that the installer
// engine calls are declared in exports.h.
#pragma once

#include <string>

#include "pal/base/types.h"
#include "pal/msi/msi.h"

// "C:\Log\CustomActions.log": a time stamp, the formatted message, a line
// end. Never creates the folder; a missing folder means no log.
inline constexpr const wchar_t* kCustomActionsLogPath = L"C:\\Log\\CustomActions.log";
void WriteCustomActionsLog(const wchar_t* format, ...);

// The staging folder: the common application-data folder + "\KPXDrvInstall".
bool GetTempInstallFolder(std::wstring& folder);

// Removes whatever stands at the staging folder's place (a link is removed,
// never followed) and creates the folder anew, owned by the account that runs
// the action and open to it alone (0700). False when the folder cannot be
// made so.
bool MakeFreshStagingFolder(const std::wstring& folder);

// The path as given when it exists, else with "Program Files\Corvantis\"
// (then, on 64-bit Windows, "Program Files (x86)\Corvantis\") put in after
// its drive.
std::wstring FixupInstallPath(const std::wstring& path);

// True while the product is being removed (the property REMOVE is set).
bool IsUninstall(MSIHANDLE install);

// A bare file name: no folder separator, no drive, not "." or "..", not
// empty.
bool IsBareFileName(const std::wstring& name);

// Writes the data stream of the Binary-table row `name` into `file` (replaced
// when it exists, created owner-only, never through a link). The query is
// fixed and the row name is bound to it, never written into it. 0, 8 (no
// memory), 6 (file not created), 5 (write failed) or the engine's error (259
// for a name with no row).
UINT ExtractBinaryStream(MSIHANDLE install, const std::wstring& name, const std::wstring& file);

// Stages the files that the section of this Windows of BinaryTablePaths.ini
// names (row name = file name; names that are no bare file names are passed
// over).
void ExtractPayloadFiles(MSIHANDLE install, const std::wstring& staging, const std::wstring& ini);

// Writes "DRVCFG.WO" (ShortName "_" number, UTF-16LE) into the staging folder
// when installing.
void SaveWIAOnlyProperty(const std::wstring& staging, MSIHANDLE install);
// The product name and number of "DRVCFG.WO"; true when the number is 0 to 15.
bool ReadWIAOnlyProperty(std::wstring& name, DWORD& number);

// The Binary-table rows and file names that PrepareInstallation stages on
// this Windows: help cabinets (when installing), the installer program, its
// DIFx library, the support library, BinaryTablePaths.ini.
struct StagedFile {
  const wchar_t* row;
  const wchar_t* file;
};
const wchar_t* InstallerProgramFile();
// Extracts them (and, when installing, the payload) into the staging folder.
void StageInstallerFiles(MSIHANDLE install, const std::wstring& staging, bool uninstall);

// Checks what the installer program will run before it is started: the
// staging folder (a folder, not a link, the running account's own, 0700) and
// every staged file that PrepareInstallation puts there (a plain file with a
// single link, the running account's own, writable by it alone, and its
// SHA-256 the one that the table BinaryHash records for its row). The
// installer program must be there. False with the reason logged otherwise.
bool VerifyStagedFiles(MSIHANDLE install, const std::wstring& staging, bool uninstall);

// Per-user cleanup.
bool DeleteProductSubkey(HKEY key, const std::wstring& product);
void CleanupUserRegistry(const std::wstring& product);
void DeleteMakerKeys();
void DeleteUserTwainFolders(const std::wstring& model);
void DeleteFolderFiles(const std::wstring& folder, bool descend);

// Installation pages.
void ShowInstallationPages(const std::wstring& path);
std::wstring ShowHtmlPage(const std::wstring& page);
std::wstring GetHtmlTitle(const std::wstring& page);
UINT GetHtmlCodePage(const std::string& bytes);
// The longest chain of pages shown.
inline constexpr int kMaxInstallationPages = 20;
