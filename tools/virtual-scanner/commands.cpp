// The device's identity and the commands it answers so far.
#include <algorithm>

#include "tools/virtual-scanner/scanner.h"

namespace fvvs {

namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::size_t kInquirySize = 96;

// An ASCII field padded with spaces, as INQUIRY texts are.
void put_text(Bytes& record, std::size_t offset, std::size_t width, const std::string& text) {
  for (std::size_t i = 0; i < width; ++i) record[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

}  // namespace

std::string product_text(std::uint16_t pid) {
  switch (pid) {
    case 0x3A21: return "Folivar 7310";
    case 0x3A22: return "Folivar 7325";
    case 0x3A15: return "Folivar 6180";
    case 0x3A16: return "Folivar 6189";
    case 0x3A08: return "Folivar 6120";
    default: {
      static const char digits[] = "0123456789ABCDEF";
      std::string text = "Folivar ";
      for (int shift = 12; shift >= 0; shift -= 4) text.push_back(digits[(pid >> shift) & 0xF]);
      return text;
    }
  }
}

std::string default_serial(unsigned instance) {
  std::string digits = std::to_string(instance % 10000);
  return "VS" + std::string(4 - digits.size(), '0') + digits;
}

bool valid_serial(std::string_view serial) {
  if (serial.empty() || serial.size() > 16) return false;
  return std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  });
}

DeviceConfig complete(DeviceConfig config) {
  if (config.serial.empty()) config.serial = default_serial(config.instance);
  if (config.product.empty()) config.product = product_text(config.pid);
  return config;
}

Bytes inquiry_record(const DeviceConfig& config) {
  Bytes record(kInquirySize, 0);
  record[0] = 0x06;  // peripheral qualifier 0, device type scanner
  record[2] = 0x02;  // SCSI-2
  record[3] = 0x02;  // response data format
  record[4] = static_cast<std::uint8_t>(kInquirySize - 5);
  put_text(record, 8, 8, config.vendor);
  put_text(record, 16, 16, config.product);
  put_text(record, 32, 4, config.revision);
  return record;
}

void install_basic_commands(VirtualScanner& scanner) {
  scanner.set_command(kTestUnitReady,
                      {DataPhase::None, [](const CommandContext&, DeviceState&) { return Reply::good(); }});

  // The kept sense of the last failed command, once; then no sense.
  scanner.set_command(kRequestSense, {DataPhase::In, [](const CommandContext&, DeviceState& state) {
                                        auto bytes = state.kept_sense.value_or(Sense{}).bytes();
                                        state.kept_sense.reset();
                                        return Reply::good(Bytes(bytes.begin(), bytes.end()));
                                      }});

  // The standard record only: vital product data pages are not kept.
  scanner.set_command(kInquiry, {DataPhase::In, [](const CommandContext& command, DeviceState& state) {
                                   if ((command.cdb[1] & 0x01) != 0 || command.cdb[2] != 0)
                                     return Reply::check(senses::kInvalidField);
                                   return Reply::good(inquiry_record(state.config));
                                 }});
}

}  // namespace fvvs
