// Shared pieces of the driver library's tests: a virtual scanner served
// in-process with its device-present event set as the HAL service sets it,
// Control requests with their answers, and the commands the scanner received.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/lld/device_names.h"
#include "driver/lld/lld_codes.h"
#include "driver/lld/lld_exports.h"
#include "pal/base/base.h"
#include "pal/base/utf.h"
#include "pal/com/atl.h"
#include "pal/devices/device_io.h"
#include "pal/sync/sync.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace lldtest {

// Result codes as the Result XML writes them.
constexpr long kOk = 0;
constexpr long kCannotConnect = 0x8000;
constexpr long kUnexpected = 0x8002;
constexpr long kInvalidHandle = 0x8003;
constexpr long kInvalidParameter = 0x8005;
constexpr long kInvalidXmlValue = 0x8006;
constexpr long kWrongSequence = 0x8007;
constexpr long kInUse = 0x8008;
constexpr long kNotImplemented = 0x800A;

inline fvvs::DeviceConfig Config(unsigned instance, const char* serial, std::uint16_t pid = 0x3A21) {
  fvvs::DeviceConfig c;
  c.pid = pid;
  c.instance = instance;
  c.serial = serial;
  return c;
}

// The answer of one Control request.
struct Answer {
  BOOL ok = FALSE;
  std::wstring result;  // the Result XML
  std::wstring xml;     // *pstrXMLOut
  bool xmlGiven = false;

  // The ErrorCode of the Result XML.
  long Code() const {
    const std::wstring open = L"<ErrorCode>";
    const std::size_t at = result.find(open);
    return at == std::wstring::npos ? -1 : std::stol(result.substr(at + open.size()));
  }
  std::wstring Description() const {
    const std::wstring open = L"<Description>";
    const std::size_t at = result.find(open);
    const std::size_t end = result.find(L"</Description>");
    return at == std::wstring::npos || end == std::wstring::npos ? std::wstring()
                                                                  : result.substr(at + open.size(), end - at - open.size());
  }
};

inline std::wstring Take(BSTR text) {
  CComBSTR owned;
  owned.Attach(text);
  return owned ? std::wstring(owned.m_str, owned.Length()) : std::wstring();
}

// Calls a Control entry (the export, or one bound from the library).
class Caller {
 public:
  explicit Caller(LLDControlFn* control) : m_control(control) {}

  struct Request {
    void* handle = nullptr;
    DWORD code = 0;
    const wchar_t* xmlIn = nullptr;
    bool wantXmlOut = true;
    void* bufIn = nullptr;
    size_t bufInSize = 0;
    void* bufOut = nullptr;
    size_t* bufOutSize = nullptr;
  };

  Answer Call(const Request& r) const {
    CComBSTR in;
    if (r.xmlIn) in = CComBSTR(r.xmlIn);
    BSTR out = nullptr;
    BSTR result = nullptr;
    Answer answer;
    answer.ok = m_control(r.handle, r.code, in, r.wantXmlOut ? &out : nullptr, r.bufIn, r.bufInSize, r.bufOut,
                          r.bufOutSize, &result);
    answer.result = Take(result);
    answer.xmlGiven = out != nullptr;
    answer.xml = Take(out);
    return answer;
  }

  Answer Simple(void* handle, DWORD code, const wchar_t* xmlIn = nullptr) const {
    Request r;
    r.handle = handle;
    r.code = code;
    r.xmlIn = xmlIn;
    return Call(r);
  }

  // Opens a device; the handle, or null.
  void* Open(const std::wstring& path, Answer* answer = nullptr) const {
    void* handle = nullptr;
    size_t size = sizeof handle;
    Request r;
    r.code = LLD_CC_OPEN_SCANNER;
    r.xmlIn = path.c_str();
    r.bufOut = &handle;
    r.bufOutSize = &size;
    Answer a = Call(r);
    if (answer) *answer = a;
    return a.ok ? handle : nullptr;
  }

  Answer Lock(void* handle, DWORD waitMs) const {
    Request r;
    r.handle = handle;
    r.code = LLD_CC_LOCK_SCANNER;
    r.bufIn = &waitMs;
    r.bufInSize = sizeof waitMs;
    return Call(r);
  }

  // The status LLD_CC_GET_STATUS reports, or -1 when the request fails.
  long Status(void* handle) const {
    DWORD status = 0xFFFF;
    size_t size = sizeof status;
    Request r;
    r.handle = handle;
    r.code = LLD_CC_GET_STATUS;
    r.bufOut = &status;
    r.bufOutSize = &size;
    const Answer a = Call(r);
    return a.ok && size == 4 ? static_cast<long>(status) : -1;
  }

 private:
  LLDControlFn* m_control;
};

// A virtual scanner plugged in, with the device-present event that the HAL
// service would create for it.
class VirtualDevice {
 public:
  explicit VirtualDevice(fvvs::DeviceConfig config) : scanner(std::move(config)), server(scanner) {}
  ~VirtualDevice() {
    if (m_present) CloseHandle(m_present);
  }
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  // Plugs it in and announces it (present: the event is set).
  void Start(bool announce = true) {
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    path = pal::from_utf8(server.device().path);
    if (announce) Announce(true);
  }
  void Announce(bool set) {
    if (!m_present) m_present = CreateEventW(nullptr, TRUE, FALSE, DevicePresentEventName(path).c_str());
    ASSERT_NE(m_present, nullptr);
    if (set)
      SetEvent(m_present);
    else
      ResetEvent(m_present);
  }

  // Applies scenario lines (set-up lines and fault rules) to the device.
  void Setup(std::string_view lines) {
    std::string error;
    auto scenario = fvvs::Scenario::parse(lines, &error);
    ASSERT_TRUE(scenario) << error;
    ASSERT_TRUE(scanner.set_scenario(std::move(*scenario), &error)) << error;
  }

  // The commands received, as "op" or "op/subcode" for the commands that
  // carry a data type code (READ and the vendor commands), in order; a
  // command repeated at once is listed once.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const fvvs::LogEntry& e : scanner.commands()) {
      char text[16];
      const bool typed = e.opcode == 0x28 || e.opcode == 0xE0 || e.opcode == 0xE1;
      if (typed && e.cdb.size() > 2)
        std::snprintf(text, sizeof text, "%02X/%02X", e.opcode, e.cdb[2]);
      else
        std::snprintf(text, sizeof text, "%02X", e.opcode);
      if (out.empty() || out.back() != text) out.push_back(text);
    }
    return out;
  }

  fvvs::VirtualScanner scanner;
  fvvs::DeviceServer server;
  std::wstring path;

 private:
  HANDLE m_present = nullptr;
};

// The commands of an open that reads the scanner: the key-event flush of the
// first open of a process, then the configuration.
inline const std::vector<std::string> kKeyFlush = {"E0/01", "E0/B2"};
inline const std::vector<std::string> kConfiguration = {"E1/45", "12",    "E0/92", "E0/81", "E0/83",
                                                        "E0/9E", "E0/9C", "E0/86", "28/93"};

inline std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace lldtest
