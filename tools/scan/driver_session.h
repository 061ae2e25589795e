// A session of the driver library through its exports: the device list, open
// (with the device announced present), lock, the settings documents, the
// reads of a job, unlock and close.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/lld/lld_exports.h"
#include "tools/scan/scan_options.h"
#include "tools/scan/settings_edit.h"

namespace fvscan {

// The driver's entries as the program binds them from the library (or as a
// test stands in for them).
struct DriverEntries {
  std::function<LLDControlFn> control;
  std::function<LLDReadFn> read;
};

// libFV7310LD.so, loaded by its Windows name as the HAL service loads it
// (the platform layer maps the name to the library of the install folder),
// and freed when this goes.
class DriverLibrary {
 public:
  DriverLibrary();
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  // False when the library or one of its two exports is missing; the loader's
  // error number is then in `loadError`.
  bool Bound() const { return m_bound; }
  DWORD loadError = 0;
  DriverEntries entries;

 private:
  HMODULE m_module = nullptr;
  bool m_bound = false;
};

// The ErrorCode and Description of a Result XML.
struct DriverResult {
  DWORD code = 0;
  std::string description;

  // "Description (error N)".
  std::string Text() const;
};

DriverResult ReadResult(const std::wstring& xml);

// The text of a BSTR, which is freed.
std::wstring TakeBstr(BSTR text);

// The device paths of the driver's device list, in its order; empty with a
// message when the list cannot be had.
std::vector<std::wstring> ListDevices(const DriverEntries& driver, std::string* error);

class DriverSession {
 public:
  explicit DriverSession(const DriverEntries& driver);
  // Unlocks and closes what is still open.
  ~DriverSession();
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  struct Answer {
    bool ok = false;
    std::wstring xml;  // *pstrXMLOut
    DriverResult result;
  };
  Answer Call(DWORD code, const std::wstring* xmlIn = nullptr, bool wantXml = false, void* bufIn = nullptr,
              size_t bufInSize = 0, void* bufOut = nullptr, size_t* bufOutSize = nullptr);

  // Each false with a message that ends in the driver's text.
  bool Open(const std::wstring& devicePath, std::string* error);
  bool Lock(DWORD waitMs, std::string* error);
  std::optional<std::wstring> Document(DWORD code, const char* what, std::string* error);
  // Edits the current settings by the options, sends them when they changed
  // and reads back what the scanner took; nullopt with a message when the
  // scanner refused or did not take an option.
  std::optional<ChosenSettings> ChooseSettings(const ScanOptions& options, std::string* error);

  BOOL Read(BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary);

  // Unlocks and closes now; failures go to `err` when given.
  void End(std::ostream* err = nullptr);

 private:
  class PresentEvent;

  const DriverEntries& m_driver;
  void* m_handle = nullptr;
  bool m_locked = false;
  // Goes after the session is closed.
  std::unique_ptr<PresentEvent> m_present;
};

}  // namespace fvscan
