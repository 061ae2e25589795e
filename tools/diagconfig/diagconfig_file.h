// The diagnostics configuration file that the package's configuration server
// and log emitter read:
//
//   C:\ProgramData\<company>\Diagnostics\diagconfig.ini
//
//   ; One section per component: which features log at which levels. The
//   ; flags add up: 1 errors, 2 warnings, 4 information lines and function
//   ; tracing (7: everything). A feature that is not listed logs nothing.
//   [FV7310]
//   KPX Base LLD=7
//   USB Device=1
//   USB Device.Data=4
//
//   ; Where each component's lines go: "syslog" or a file, which is appended
//   ; to (created readable by its owner only). Without an entry the lines go
//   ; to C:\ProgramData\<company>\Diagnostics\<component>.log.
//   [Output]
//   FV7310=C:\ProgramData\Corvantis\Diagnostics\driver.log
//   FV7310HAL=syslog
//
// Section and key names compare without regard to case. The file is read
// anew for every question, so a change takes effect at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pal/base/types.h"

namespace fvdiagconfig {

// True for a company or component name that can stand in a file name: not
// empty, no path separators or drive colon, not "." or "..".
bool IsPlainName(std::wstring_view name);

// The configuration file of a company (Windows form); empty for a company
// that is no plain name.
std::wstring ConfigFilePath(const std::wstring& company);

// The file that a component's lines go to when the configuration names none.
std::wstring DefaultLogFilePath(const std::wstring& company, const std::wstring& component);

struct FeatureSetting {
  std::wstring name;
  DWORD flags = 0;
};

// The features of a component's section in file order (the first key of a
// name counts).
std::vector<FeatureSetting> ReadFeatures(const std::wstring& configFile, const std::wstring& component);

// The flags of one feature of a component; 0 when it is not listed.
DWORD ReadFeatureFlags(const std::wstring& configFile, const std::wstring& component, const std::wstring& feature);

// Where a component's lines go.
struct Output {
  bool syslog = false;
  std::wstring file;  // Windows form or native, when not syslog
};
Output ReadOutput(const std::wstring& configFile, const std::wstring& company, const std::wstring& component);

// What identifies the file's content for noticing changes: whether it exists,
// which file it is, its size and modification time.
struct FileStamp {
  bool exists = false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::wstring& file);

}  // namespace fvdiagconfig
