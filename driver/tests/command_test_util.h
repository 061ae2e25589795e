// Shared pieces of the command-set tests: a rig per product, the commands
// as the virtual scanner logged them, windows the scanner accepts, images
// of a chosen size, and the clocks of the panel's key timing.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "driver/tests/driver_test_util.h"
#include "pal/threads/clock.h"
#include "tools/virtual-scanner/clock.h"
#include "tools/virtual-scanner/image.h"

namespace fvdrv::testing {

inline Bytes FromHex(std::string_view text) {
  Bytes b;
  int high = -1;
  for (char c : text) {
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (v < 0) continue;  // spaces group the digits
    if (high < 0) {
      high = v;
    } else {
      b.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return b;
}

// Lower-case hex of a record, to compare with the emulator's log.
template <typename Record>
std::string HexOf(const Record& record) {
  return fvvs::hex(fvvs::ByteView(reinterpret_cast<const std::uint8_t*>(&record), sizeof record));
}
inline std::string Hex(std::string_view spaced) { return fvvs::hex(FromHex(spaced)); }

// A rig of one product, opened; the instance number keeps rigs of one test
// apart.
inline std::unique_ptr<ScannerRig> OpenRig(std::uint16_t pid, std::string_view scenario = {}) {
  static unsigned next = 0;
  const unsigned instance = next++ % 9000;
  const std::string serial = "VS" + std::to_string(1000 + instance);
  auto rig = std::make_unique<ScannerRig>(Config(pid, instance, serial.c_str()));
  rig->Open();
  if (!scenario.empty()) rig->UseScenario(scenario);
  rig->scanner.clear_log();
  return rig;
}

// The last command the scanner received.
inline fvvs::LogEntry LastCommand(const fvvs::VirtualScanner& scanner) {
  const auto commands = scanner.commands();
  return commands.empty() ? fvvs::LogEntry{} : commands.back();
}

// A window the scanner accepts: 8-bit grey at 200 dpi, 1 x 0.5 inch.
inline SetWindowData GreyWindow(BYTE id = kWindowFront) {
  SetWindowData data{};
  WindowDescriptor& w = data.Window;
  w.byWindowIdentifier = id;
  w.wXRes = 200;
  w.wYRes = 200;
  w.dwWidth = 1200;
  w.dwLength = 600;
  w.byImgComposition = 2;
  w.byBitsPerPixel = 8;
  w.dwDocumentWidth = 1200;
  w.dwDocumentLength = 600;
  return data;
}

// Images of a fixed number of bytes, byte i being (i * 7 + sheet) & 0xFF.
class SizedImages final : public fvvs::ImageSource {
 public:
  explicit SizedImages(std::uint64_t size) : m_size(size) {}
  std::shared_ptr<fvvs::PageImage> scan(const fvvs::ScanWindow&, unsigned sheet) override {
    return std::make_shared<Image>(m_size, sheet);
  }
  static std::uint8_t ByteAt(std::uint64_t i, unsigned sheet = 0) { return static_cast<std::uint8_t>(i * 7 + sheet); }

 private:
  class Image final : public fvvs::PageImage {
   public:
    Image(std::uint64_t size, unsigned sheet) : m_size(size), m_sheet(sheet) {}
    fvvs::ImageGeometry geometry() const override {
      return {8, static_cast<std::uint32_t>(m_size), 1, static_cast<std::uint32_t>(m_size)};
    }
    std::uint64_t size() const override { return m_size; }
    void copy(std::uint64_t offset, std::span<std::uint8_t> out) const override {
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = ByteAt(offset + i, m_sheet);
    }

   private:
    std::uint64_t m_size;
    unsigned m_sheet;
  };
  std::uint64_t m_size;
};

// The device's clock and the driver's tick count, moved together.
class PanelClocks {
 public:
  explicit PanelClocks(fvvs::VirtualScanner& scanner, ULONGLONG start = 1000000) : m_start(start) {
    scanner.set_clock(m_device);
    pal::test_clock::set_manual(true);
    At(0);
  }
  ~PanelClocks() { pal::test_clock::set_manual(false); }
  PanelClocks(const PanelClocks&) = delete;
  PanelClocks& operator=(const PanelClocks&) = delete;

  // Milliseconds since the start on both clocks.
  void At(std::uint64_t ms) {
    m_device->set(ms);
    pal::test_clock::set(m_start + ms);
  }

 private:
  std::shared_ptr<fvvs::ManualClock> m_device = std::make_shared<fvvs::ManualClock>();
  ULONGLONG m_start;
};

}  // namespace fvdrv::testing
