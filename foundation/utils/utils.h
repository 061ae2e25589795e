// Module, path and folder utilities that several deliverables carry: the PATH
// set-up that lets a module load the maker's shared libraries by plain name,
// the maker's folders under the common application-data and common
// program-files folders, a folder-tree creator and small string functions.
// Every function reports failure only through its result.
#pragma once

#include <string>
#include <vector>

#include "pal/base/types.h"

// Marker variables whose presence in the environment says that the maker
// folder is already at the front of PATH. The driver library and the
// in-process HAL share one; the HAL service has its own.
inline constexpr const wchar_t* Corvantis2010 = L"Corvantis2010";
inline constexpr const wchar_t* Corvantis2010_32 = L"Corvantis2010_32";

// Stores the module's instance handle (called first when the module loads).
void SetModuleInstance(HINSTANCE instance);
HINSTANCE GetModuleInstance();

// BuildCommonFolderPath, then PrependPathOnce.
bool AddCommonFolderToPath(const wchar_t* markerName);

// Fills the module's common-files maker folder ("...\Common Files\Corvantis\").
bool BuildCommonFolderPath();

// Puts the common-files maker folder at the front of "Path" once per process:
// nothing happens when the marker variable exists already.
bool PrependPathOnce(const wchar_t* markerName);

// The maker folder under the 32-bit common program-files folder (else the
// native one), ending in a backslash.
bool GetCommonFilesMakerFolder(std::wstring& out);

// <common application data>\<maker>\<subPath>\ ; creates it when asked.
bool GetCommonAppDataFolder(const std::wstring& maker, const std::wstring& subPath, std::wstring& out, bool create,
                            bool grant);

// Creates every missing folder of the path's folder part; with grant, opens the
// folders it created to the package's users group.
bool CreateFolderTree(const std::wstring& fullPath, bool grant);

// Gives the package's users group full access to a folder. The group is the
// setting FV_USERS_GROUP (environment), "scanner" by default; the folder keeps
// its owner, becomes group-owned by that group with group read, write and
// search rights, and new entries inherit the group. Other users gain nothing.
bool GrantUsersFullAccess(const std::wstring& folderPath);

// The path up to and including its last backslash (empty when there is none
// after the first character).
std::wstring GetPathFolder(std::wstring path);

bool IsStringInList(const std::vector<std::wstring>& list, const std::wstring& text);

// Replaces every `from` by `to` in place; returns how many were replaced.
int ReplaceChar(std::wstring& text, wchar_t from, wchar_t to);

// Upper-case copy in which only a to z change.
std::wstring ToUpperString(const std::wstring& text);
