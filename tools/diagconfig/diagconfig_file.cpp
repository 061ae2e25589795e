/*
 * Builds the configuration and log paths from a company name and answers questions from the ini
 * file through the Windows profile calls. Both path builders start from one per-company folder,
 * and an empty string stands for failure all the way: a rejected name or an unavailable folder
 * gives an empty path, for which the readers return no features, zero flags or no output. Nothing
 * is cached here; callers compare the file stamps to learn when to read again.
 */
#include "tools/diagconfig/diagconfig_file.h"

#include <sys/stat.h>

#include <cwchar>

#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"
#include "pal/profile/profile.h"

namespace fvdiagconfig {

namespace {

constexpr const wchar_t* kOutputSection = L"Output";

// C:\ProgramData\<company>\Diagnostics
std::wstring diagnostics_folder(const std::wstring& company) {
  if (!IsPlainName(company)) return {};
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return std::wstring(folder) + L"\\" + company + L"\\Diagnostics";
}

// The "key=value" lines of a section.
std::vector<std::wstring> section_lines(const std::wstring& configFile, const std::wstring& section) {
  std::vector<wchar_t> buffer(4096);
  for (;;) {
    const DWORD length = GetPrivateProfileSectionW(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   configFile.c_str());
    // A section that does not fit is cut and reported as the buffer size minus 2, so with 4096
    // characters a length of 4094 means retry with 16384. Growth ends at 4194304, where whatever
    // fitted is returned.
    if (length + 2 < buffer.size() || buffer.size() >= (1u << 22)) {
      std::vector<std::wstring> lines;
      // Each line ends in a null and an empty string ends the list, so an empty section yields no
      // lines.
      for (const wchar_t* p = buffer.data(); *p; p += std::wcslen(p) + 1) lines.emplace_back(p);
      return lines;
    }
    buffer.resize(buffer.size() * 4);
  }
}

std::wstring read_string(const std::wstring& configFile, const std::wstring& section, const std::wstring& key) {
  std::vector<wchar_t> buffer(1024);
  for (;;) {
    const DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(),
                                                  static_cast<DWORD>(buffer.size()), configFile.c_str());
    // A single value is cut at the size minus 1, not minus 2 as for a section: 1023 of 1024 means
    // retry.
    if (length + 1 < buffer.size() || buffer.size() >= (1u << 20)) return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace

bool IsPlainName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  // An embedded null is refused because c_str() would end the path there.
  return name.find_first_of(L"\\/:") == std::wstring_view::npos && name.find(L'\0') == std::wstring_view::npos;
}

std::wstring ConfigFilePath(const std::wstring& company) {
  const std::wstring folder = diagnostics_folder(company);
  return folder.empty() ? folder : folder + L"\\diagconfig.ini";
}

std::wstring DefaultLogFilePath(const std::wstring& company, const std::wstring& component) {
  const std::wstring folder = diagnostics_folder(company);
  if (folder.empty() || !IsPlainName(component)) return {};
  return folder + L"\\" + component + L".log";
}

std::vector<FeatureSetting> ReadFeatures(const std::wstring& configFile, const std::wstring& component) {
  std::vector<FeatureSetting> features;
  if (configFile.empty() || component.empty()) return features;
  for (const std::wstring& line : section_lines(configFile, component)) {
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring::npos || equals == 0) continue;
    std::wstring name = line.substr(0, equals);
    bool seen = false;
    // "USB Device=1" followed by "usb device=4" gives one entry, in the first spelling.
    for (const FeatureSetting& feature : features) seen = seen || pal::iequals(feature.name, name);
    if (seen) continue;
    features.push_back({name, ReadFeatureFlags(configFile, component, name)});
  }
  return features;
}

DWORD ReadFeatureFlags(const std::wstring& configFile, const std::wstring& component, const std::wstring& feature) {
  if (configFile.empty() || component.empty() || feature.empty()) return 0;
  return GetPrivateProfileIntW(component.c_str(), feature.c_str(), 0, configFile.c_str());
}

Output ReadOutput(const std::wstring& configFile, const std::wstring& company, const std::wstring& component) {
  Output output;
  const std::wstring value = configFile.empty() ? std::wstring() : read_string(configFile, kOutputSection, component);
  if (pal::iequals(value, L"syslog")) {
    output.syslog = true;
  } else {
    // A missing entry and an empty one look alike here, and both take the default file.
    output.file = value.empty() ? DefaultLogFilePath(company, component) : value;
  }
  return output;
}

FileStamp StampOf(const std::wstring& file) {
  FileStamp stamp;
  struct stat st {};
  // A missing file keeps the default stamp, so two looks at it compare equal, while creating or
  // deleting it shows as a change.
  if (file.empty() || ::stat(pal::to_native_path(file).c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  // Widened before multiplying; 5 s and 20 ns become 5000000020.
  stamp.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace fvdiagconfig
