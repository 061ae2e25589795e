// Identification, configuration and status commands: what the host reads when
// it opens the scanner and what it polls while it works.
#include "tools/virtual-scanner/commands.h"

namespace fvvs {

namespace {

constexpr std::size_t kInquirySize = 96;

// An ASCII field padded with spaces, as INQUIRY texts are.
void put_text(Bytes& record, std::size_t offset, std::size_t width, const std::string& text) {
  for (std::size_t i = 0; i < width; ++i)
    record[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// The not-ready condition the device reports without a failed command.
std::optional<Sense> condition(const DeviceState& state) {
  if (state.sensors.cover_open) return senses::kCoverOpen;
  return std::nullopt;
}

}  // namespace

void install_read(VirtualScanner& scanner, std::uint8_t opcode, std::uint8_t type, Handler handler) {
  scanner.set_command(opcode, type, {DataPhase::In, std::move(handler)});
}

void install_write(VirtualScanner& scanner, std::uint8_t opcode, std::uint8_t type, Handler handler) {
  scanner.set_command(opcode, type, {DataPhase::Out, std::move(handler)});
}

Reply invalid_cdb() { return Reply::check(senses::kInvalidField); }
Reply invalid_parameter() { return Reply::check(senses::kInvalidParameter); }

Reply fixed_record(const CommandContext& command, Bytes record) {
  if (command.transfer_length != record.size()) return invalid_cdb();
  return Reply::good(std::move(record));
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

void install_commands(VirtualScanner& scanner) {
  install_identity_commands(scanner);
  install_scan_commands(scanner);
  install_panel_commands(scanner);
}

void install_identity_commands(VirtualScanner& scanner) {
  scanner.set_command(kTestUnitReady, {DataPhase::None, [](const CommandContext&, DeviceState& state) {
                                         auto sense = condition(state);
                                         return sense ? Reply::check(*sense) : Reply::good();
                                       }});

  // The kept sense of the last failed command, once; else the device's
  // not-ready condition (an open cover); else no sense.
  scanner.set_command(kRequestSense, {DataPhase::In, [](const CommandContext&, DeviceState& state) {
                                        auto bytes =
                                            state.kept_sense.value_or(condition(state).value_or(Sense{})).bytes();
                                        state.kept_sense.reset();
                                        return Reply::good(Bytes(bytes.begin(), bytes.end()));
                                      }});

  // The standard record only: vital product data pages are not kept.
  scanner.set_command(kInquiry, {DataPhase::In, [](const CommandContext& command, DeviceState& state) {
                                   if ((command.cdb[1] & 0x01) != 0 || command.cdb[2] != 0) return invalid_cdb();
                                   return Reply::good(inquiry_record(state.config));
                                 }});

  install_read(scanner, kRead, 0x93, [](const CommandContext& c, DeviceState& s) {
    return fixed_record(c, Bytes(s.identity.support.begin(), s.identity.support.end()));
  });

  // Document status: byte 0 bit 5 paper in the feeder, bits 0-3 the size code.
  install_read(scanner, kRead, 0x81, [](const CommandContext& c, DeviceState& s) {
    Bytes record(6, 0);
    record[0] = static_cast<std::uint8_t>((s.sensors.paper ? 0x20 : 0) | (s.sensors.document_size & 0x0F));
    return fixed_record(c, std::move(record));
  });

  // Engine state: bytes 4-7 the state code, 8-11 a second value.
  install_read(scanner, kVendorRead, 0x01, [](const CommandContext& c, DeviceState& s) {
    Bytes record(12, 0);
    put_be32(&record[4], s.identity.engine_state);
    put_be32(&record[8], s.identity.engine_value);
    return fixed_record(c, std::move(record));
  });

  install_read(scanner, kVendorRead, 0x81, [](const CommandContext& c, DeviceState& s) {
    return fixed_record(c, Bytes(s.identity.boards.begin(), s.identity.boards.end()));
  });

  // Firmware version in bytes 4-7; the 7310 group's record is 24 bytes, the
  // others' 28.
  install_read(scanner, kVendorRead, 0x83, [](const CommandContext& c, DeviceState& s) {
    Bytes record(product_group(s.config.pid) == ProductGroup::Fv7310 ? 24 : 28, 0);
    const std::string& version = s.identity.firmware_version.empty() ? s.config.revision : s.identity.firmware_version;
    for (std::size_t i = 0; i < 4 && i < version.size(); ++i) record[4 + i] = static_cast<std::uint8_t>(version[i]);
    return fixed_record(c, std::move(record));
  });

  // Serial number: ASCII, zero bytes after it.
  install_read(scanner, kVendorRead, 0x92, [](const CommandContext& c, DeviceState& s) {
    Bytes record(16, 0);
    std::copy_n(s.config.serial.begin(), std::min<std::size_t>(s.config.serial.size(), 16), record.begin());
    return fixed_record(c, std::move(record));
  });

  // The longest scan in lines: firmware with the extended capability only.
  install_read(scanner, kVendorRead, 0xB7, [](const CommandContext& c, DeviceState& s) {
    if (!s.identity.extended()) return invalid_cdb();
    Bytes record(4, 0);
    put_be16(&record[0], s.identity.max_scan_lines);
    return fixed_record(c, std::move(record));
  });
}

}  // namespace fvvs
