// Shared pieces of the scan-path tests: a locked session on a virtual
// scanner, Read calls through the export's body, edits of the current
// settings as a client makes them, and the blocks of whole jobs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/lld/tests/inproc_fixture.h"
#include "foundation/xml/xml_store_bstr.h"

namespace lldtest {

// One Read call.
struct Block {
  BOOL ok = FALSE;
  size_t size = 0;
  DWORD boundary = 0;
  std::wstring meta;  // the metadata, or the Result XML of a failure

  long Code() const {
    const std::wstring open = L"<ErrorCode>";
    const std::size_t at = meta.find(open);
    if (!ok && at != std::wstring::npos) return std::stol(meta.substr(at + open.size()));
    return ok ? 0 : -1;
  }
};

// Paths of the settings documents.
inline const std::wstring kFrontSource = L"//Item[@Name=\"ImageSource\"][@Type=\"Front\"]";
inline const std::wstring kBackSource = L"//Item[@Name=\"ImageSource\"][@Type=\"Back\"]";
inline std::wstring StreamOf(const std::wstring& source, const wchar_t* type) {
  return source + L"//Item[@Name=\"Stream\"][@Type=\"" + type + L"\"]";
}

// Edits of a settings document, each applied to every node its path selects.
class SettingsEdit {
 public:
  explicit SettingsEdit(const std::wstring& xml) { EXPECT_TRUE(m_store.ParseXML(xml.c_str())); }

  // The current value of the Enum settings at the path.
  SettingsEdit& Choose(const std::wstring& setting, const std::wstring& value) {
    Each(setting + L"/Enum/Value", [&] {
      CComBSTR text;
      const bool chosen = m_store.GetString(text) && text && std::wstring(text.view()) == value;
      if (chosen)
        m_store.SetAttribute(L"IsCurrent", L"true");
      else
        m_store.RemoveAttribute(L"IsCurrent");
    });
    return *this;
  }
  SettingsEdit& Range(const std::wstring& setting, const std::wstring& value) {
    Each(setting + L"/Range/Value", [&] { m_store.SetString(value.c_str()); });
    return *this;
  }
  SettingsEdit& Set(const std::wstring& item, bool set) {
    Each(item, [&] { m_store.SetAttribute(L"IsSet", set ? L"true" : L"false"); });
    return *this;
  }
  // Which sides are scanned and the one stream kind of each ("Color",
  // "Gray", "Mono"; null: the side is not scanned), uncompressed.
  SettingsEdit& Sides(const wchar_t* front, const wchar_t* back) {
    Set(kFrontSource, front != nullptr);
    Set(kBackSource, back != nullptr);
    for (const auto& [source, type] : {std::pair{kFrontSource, front}, std::pair{kBackSource, back}}) {
      if (!type) continue;
      Set(source + L"//Item[@Name=\"Stream\"]", false);
      Set(StreamOf(source, type), true);
      // Uncompressed, so that blocks hold whole lines.
      if (std::wstring(type) != L"Mono") Choose(StreamOf(source, type) + L"//JPEGTransfer", L"Off");
    }
    return *this;
  }
  std::wstring Xml() {
    CComBSTR xml;
    EXPECT_TRUE(m_store.GetXML(xml));
    return std::wstring(xml.view());
  }

 private:
  template <typename F>
  void Each(const std::wstring& xpath, F change) {
    ASSERT_TRUE(m_store.SetContext(xpath.c_str())) << "nothing at " << pal::to_utf8(xpath);
    do {
      change();
    } while (m_store.MoveToNextMatch());
  }
  MSXML6StoreBSTR m_store;
};

class ScanTest : public ScannerTest {
 protected:
  // Opens and locks the session; `scenario` sets the device up first.
  void Start(const char* scenario = "") {
    if (*scenario) device.Setup(scenario);
    handle = Open(device.path);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(lld.Lock(handle, 0).ok);
  }

  // The supported settings with their current marks, as a client edits them.
  SettingsEdit Current() {
    const Answer current = lld.Simple(handle, LLD_CC_GET_SCANNER_SUPPORTED_STRING);
    EXPECT_TRUE(current.ok) << current.result;
    return SettingsEdit(current.xml);
  }
  void Apply(SettingsEdit& edit) {
    const std::wstring xml = edit.Xml();
    const Answer set = lld.Simple(handle, LLD_CC_SET_SCANNER_CURRENT_STRING, xml.c_str());
    ASSERT_TRUE(set.Code() == kOk || set.Code() == 0x800C) << pal::to_utf8(set.result);
  }

  Block Read(size_t bufferSize = 0x40000) {
    std::vector<BYTE> buffer(bufferSize);
    Block b;
    b.size = bufferSize;
    BSTR meta = nullptr;
    b.ok = DoRead(handle, buffer.data(), &b.size, &meta, &b.boundary);
    b.meta = Take(meta);
    data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(std::min(b.size, bufferSize)));
    return b;
  }

  // Reads up to the block that ends the sheet (or the job, or fails).
  std::vector<Block> ReadSheet(int limit = 400) {
    std::vector<Block> blocks;
    do blocks.push_back(Read());
    while (blocks.back().ok && blocks.back().boundary != LLD_BOUNDARY_END_OF_PAGE &&
           blocks.back().boundary != LLD_BOUNDARY_END_OF_JOB && static_cast<int>(blocks.size()) < limit);
    return blocks;
  }

  // Reads until the job ends (boundary 6) or `limit` calls were made.
  std::vector<Block> ReadJob(int limit = 400, size_t bufferSize = 0x40000) {
    std::vector<Block> blocks;
    for (int i = 0; i < limit; ++i) {
      blocks.push_back(Read(bufferSize));
      if (blocks.back().boundary == LLD_BOUNDARY_END_OF_JOB) break;
    }
    return blocks;
  }

  CScannerLLD* Session() { return SessionOf(handle); }

  void* handle = nullptr;
  std::vector<BYTE> data;  // the bytes of the last block
};

// The boundaries of a job's blocks with each run of data blocks written once:
// "1 1 1 3 1 1 6" becomes "1 3 1 6".
inline std::string Boundaries(const std::vector<Block>& blocks) {
  std::string out;
  DWORD last = 0;
  for (const Block& b : blocks) {
    if (b.boundary == LLD_BOUNDARY_DATA && last == LLD_BOUNDARY_DATA) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(b.boundary);
    last = b.boundary;
  }
  return out;
}

// The commands of the device's log, as VirtualDevice::Commands names them,
// without the repetitions folded.
inline std::vector<std::string> AllCommands(const fvvs::VirtualScanner& scanner) {
  std::vector<std::string> out;
  for (const fvvs::LogEntry& e : scanner.commands()) {
    char text[16];
    const bool typed = e.opcode == 0x28 || e.opcode == 0xE0 || e.opcode == 0xE1;
    if (typed && e.cdb.size() > 5 && e.opcode == 0x28)
      std::snprintf(text, sizeof text, "28/%02X/%02X", e.cdb[2], e.cdb[5]);
    else if (typed && e.cdb.size() > 2)
      std::snprintf(text, sizeof text, "%02X/%02X", e.opcode, e.cdb[2]);
    else
      std::snprintf(text, sizeof text, "%02X", e.opcode);
    out.push_back(text);
  }
  return out;
}

inline long CountOf(const std::vector<std::string>& commands, const std::string& name) {
  return std::count(commands.begin(), commands.end(), name);
}

}  // namespace lldtest
