/*
 * Talks to a scanner through the driver library's two entries, Control for commands and Read for a
 * job's data. A session runs Open, Lock, the settings, the reads and then End, and its commands go
 * through Call, which turns the driver's BSTRs into owned strings and parses the Result document.
 * Open stores the handle that later calls pass along. The session keeps a reference to the
 * DriverEntries, not a copy, so they and the library behind them must outlive it.
 */
#include "tools/scan/driver_session.h"

#include "driver/lld/device_names.h"
#include "driver/lld/lld_codes.h"
#include "foundation/xml/xml_store.h"
#include "pal/base/utf.h"
#include "pal/com/atl.h"
#include "pal/modules/loader.h"
#include "pal/sync/sync.h"
#include "tools/scan/settings_choice.h"

namespace fvscan {
namespace {

// Settings taken with corrections: the settings are read back and checked.
constexpr DWORD kValueAdjusted = 0x800C;

}  // namespace

DriverLibrary::DriverLibrary() : m_module(LoadLibraryW(L"FV7310LD.dll")) {
  if (!m_module) {
    loadError = GetLastError();
    return;
  }
  auto* control = reinterpret_cast<LLDControlFn*>(GetProcAddress(m_module, "Control"));
  auto* read = reinterpret_cast<LLDReadFn*>(GetProcAddress(m_module, "Read"));
  if (!control || !read) {
    loadError = GetLastError();
    return;
  }
  // Set only once both exports are found, so the entries are either both usable or both empty.
  entries.control = control;
  entries.read = read;
  m_bound = true;
}

// Frees the library even when binding its exports failed. Copies made of `entries` must not be
// called afterwards, since they point into it.
DriverLibrary::~DriverLibrary() {
  if (m_module) FreeLibrary(m_module);
}

// With code 5 and no description this gives "the driver gave no description (error 5)".
std::string DriverResult::Text() const {
  return (description.empty() ? std::string("the driver gave no description") : description) + " (error " +
         std::to_string(code) + ")";
}

DriverResult ReadResult(const std::wstring& xml) {
  DriverResult result;
  MSXML6StoreSTL store;
  if (!store.ParseXML(xml.c_str()) || !store.SeekRootNode()) {
    result.code = 0xFFFFFFFF;
    result.description = "the driver's answer is not a Result document";
    return result;
  }
  // The -1 becomes 0xFFFFFFFF as a DWORD, the same code an unreadable answer gets above.
  result.code = static_cast<DWORD>(store.GetInt(L"/Result/ErrorCode", -1));
  std::wstring description;
  store.GetString(L"/Result/Description", description);
  result.description = pal::to_utf8(description);
  return result;
}

std::wstring TakeBstr(BSTR text) {
  CComBSTR owned;
  // Attach takes the string over without copying, so it is freed on return. The length comes from
  // the BSTR itself, which keeps embedded nulls; a null BSTR gives an empty string.
  owned.Attach(text);
  return owned ? std::wstring(owned.m_str, owned.Length()) : std::wstring();
}

std::vector<std::wstring> ListDevices(const DriverEntries& driver, std::string* error) {
  BSTR xml = nullptr;
  BSTR result = nullptr;
  // The handle is null because no scanner is open at this point.
  const BOOL ok = driver.control(nullptr, LLD_CC_GET_DEVICE_LIST, nullptr, &xml, nullptr, 0, nullptr, nullptr, &result);
  // Both strings are taken before `ok` is looked at, so they are freed on failure too.
  const std::wstring list = TakeBstr(xml);
  const DriverResult answer = ReadResult(TakeBstr(result));
  std::vector<std::wstring> paths;
  if (!ok) {
    *error = "cannot list the scanners: " + answer.Text();
    return paths;
  }
  MSXML6StoreSTL store;
  // A list with no DeviceID gives an empty vector and leaves `error` untouched.
  if (!store.ParseXML(list.c_str()) || !store.SetContext(L"/DeviceList/DeviceID")) return paths;
  // SetContext already stands on the first match, so it is read before moving on.
  do {
    std::wstring path;
    if (store.GetString(path) && !path.empty()) paths.push_back(path);
  } while (store.MoveToNextMatch());
  return paths;
}

// The device-present event that the HAL service keeps set while it serves a
// device; the driver opens only devices that have it. A program without the
// service plays its part for its own session: it sets the event while the
// session lasts, unless the event is there already (then its owner says
// whether the device is present).
class DriverSession::PresentEvent {
 public:
  explicit PresentEvent(const std::wstring& devicePath) {
    const std::wstring name = DevicePresentEventName(devicePath);
    if (name.empty()) return;
    // A manual-reset event, created unset: once set it stays set for every waiter.
    m_event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    // CreateEventW also returns a handle when the event exists, and only the last error tells the
    // cases apart. It must be read before another call can change it.
    if (m_event && GetLastError() != ERROR_ALREADY_EXISTS) SetEvent(m_event);
  }
  ~PresentEvent() {
    if (m_event) CloseHandle(m_event);
  }
  PresentEvent(const PresentEvent&) = delete;
  PresentEvent& operator=(const PresentEvent&) = delete;

 private:
  HANDLE m_event = nullptr;
};

DriverSession::DriverSession(const DriverEntries& driver) : m_driver(driver) {}

DriverSession::~DriverSession() { End(); }

// Before Open the handle is null, which is what the open command itself passes. The XML output is
// requested only with `wantXml`; otherwise Answer::xml stays empty.
DriverSession::Answer DriverSession::Call(DWORD code, const std::wstring* xmlIn, bool wantXml, void* bufIn,
                                          size_t bufInSize, void* bufOut, size_t* bufOutSize) {
  CComBSTR in;
  if (xmlIn) in = CComBSTR(std::wstring_view(*xmlIn));
  BSTR xml = nullptr;
  BSTR result = nullptr;
  Answer answer;
  answer.ok = m_driver.control(m_handle, code, in, wantXml ? &xml : nullptr, bufIn, bufInSize, bufOut, bufOutSize,
                               &result) != FALSE;
  answer.xml = TakeBstr(xml);
  answer.result = ReadResult(TakeBstr(result));
  return answer;
}

bool DriverSession::Open(const std::wstring& devicePath, std::string* error) {
  // Must come before the open command, as the driver looks for the event then. After a failed open
  // it stays until End or the next Open.
  m_present = std::make_unique<PresentEvent>(devicePath);
  void* handle = nullptr;
  // Goes in as the room available and comes back as the bytes written; anything but a whole,
  // non-null pointer counts as a failed open.
  size_t size = sizeof handle;
  const Answer opened = Call(LLD_CC_OPEN_SCANNER, &devicePath, false, nullptr, 0, &handle, &size);
  if (!opened.ok || size != sizeof handle || !handle) {
    *error = "cannot open " + pal::to_utf8(devicePath) + ": " + opened.result.Text();
    return false;
  }
  m_handle = handle;
  return true;
}

bool DriverSession::Lock(DWORD waitMs, std::string* error) {
  const Answer locked = Call(LLD_CC_LOCK_SCANNER, nullptr, false, &waitMs, sizeof waitMs);
  if (!locked.ok) {
    *error = "cannot lock the scanner: " + locked.result.Text();
    return false;
  }
  m_locked = true;
  return true;
}

// A call that succeeds but returns no text is a failure as well, so a returned document is never
// empty.
std::optional<std::wstring> DriverSession::Document(DWORD code, const char* what, std::string* error) {
  const Answer answer = Call(code, nullptr, true);
  if (!answer.ok || answer.xml.empty()) {
    *error = std::string("cannot read the ") + what + ": " + answer.result.Text();
    return std::nullopt;
  }
  return answer.xml;
}

std::optional<ChosenSettings> DriverSession::ChooseSettings(const ScanOptions& options, std::string* error) {
  SettingsAccess access;
  access.current = [this](std::string* e) { return Document(LLD_CC_GET_SCANNER_CURRENT_STRING, "current settings", e); };
  access.supported = [this](std::string* e) {
    return Document(LLD_CC_GET_SCANNER_SUPPORTED_STRING, "supported settings", e);
  };
  access.set = [this](const std::wstring& edited, bool changed, std::string* e) {
    // Unchanged settings are not sent, and that counts as success.
    if (!changed) return true;
    const Answer set = Call(LLD_CC_SET_SCANNER_CURRENT_STRING, &edited);
    // An adjusted value passes even though the call itself reported failure; the message is kept
    // for real refusals.
    if (!set.ok && set.result.code != kValueAdjusted) {
      *e = "the scanner refused the settings: " + set.result.Text();
      return false;
    }
    return true;
  };
  // The namespace is needed: the bare name would find this member function instead of the free
  // one.
  return fvscan::ChooseSettings(options, access, error);
}

// Unlike Call, this hands `meta` over as the driver left it, so the caller has to free it, for
// instance with TakeBstr.
BOOL DriverSession::Read(BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary) {
  return m_driver.read(m_handle, buffer, size, meta, boundary);
}

// Unlocks before closing, since the unlock needs the open handle, and still closes when the unlock
// fails. Clearing the fields makes a second call harmless, such as the destructor's after an
// explicit End. The present event goes last, so the device stays announced until the driver has
// closed it.
void DriverSession::End(std::ostream* err) {
  if (m_handle) {
    if (m_locked) {
      const Answer unlocked = Call(LLD_CC_UNLOCK_SCANNER);
      if (!unlocked.ok && err) *err << "fv-scan: cannot unlock the scanner: " << unlocked.result.Text() << "\n";
    }
    const Answer closed = Call(LLD_CC_CLOSE_SCANNER);
    if (!closed.ok && err) *err << "fv-scan: cannot close the scanner: " << closed.result.Text() << "\n";
  }
  m_handle = nullptr;
  m_locked = false;
  m_present.reset();
}

}  // namespace fvscan
