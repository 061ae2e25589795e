// Panel, counter, power and firmware commands: button events and the panel's
// indicator and LCD, wake-up and sleep, the counters and thresholds of the
// scanner's memory, the sleep and power-off timers and the firmware download.
#include "tools/virtual-scanner/commands.h"

namespace fvvs {

namespace {

constexpr std::size_t kLcdImageSize = 2560;
constexpr std::uint8_t kWake = 0x05;
constexpr std::uint8_t kSleep = 0x85;
constexpr std::uint8_t kClearRollerCount = 0x40;
constexpr std::uint8_t kClearClearRollerCount = 0x80;
constexpr std::uint8_t kDownloadAndSave = 0x05;
constexpr std::uint8_t kDuplexLamp = 0x80;

bool long_records(const DeviceState& s) { return product_group(s.config.pid) == ProductGroup::Fv7310; }

// The timer records: 4 bytes (sleep and power-off time) where the firmware
// has a power-off timer, or 2 (the sleep time only).
bool timer_length_fits(const CommandContext& c, const DeviceState& s) {
  return carries(c, 2) || (carries(c, 4) && s.timers.power_off_supported);
}

Reply write_buffer(const CommandContext& c, DeviceState& s) {
  // Bytes 2-5 the offset of the chunk, 6-8 its length (at most 16 bits).
  if (c.cdb[1] != kDownloadAndSave || c.cdb[6] != 0) return invalid_cdb();
  const std::uint32_t offset = get_be32(c.cdb.data() + 2);
  FirmwareBuffer& f = s.firmware;
  if (c.transfer_length == 0) {
    // The empty chunk commits the image, which must be whole.
    if (offset != 0) return invalid_cdb();
    if (f.data.size() != kFirmwareImageSize) return invalid_parameter();
    f.installed = std::move(f.data);
    f.data.clear();
    f.chunks = 0;
    ++f.commits;
    return Reply::good();
  }
  // Chunks come in order; one at offset 0 begins a new download.
  if (offset == 0) {
    f.data.clear();
    f.chunks = 0;
  }
  if (offset != f.data.size() || std::uint64_t{offset} + c.transfer_length > kFirmwareImageSize) return invalid_cdb();
  if (f.fail_chunk && *f.fail_chunk == f.chunks + 1) {
    f.fail_chunk.reset();
    return Reply::check(f.fail_sense);
  }
  f.data.insert(f.data.end(), c.data_out.begin(), c.data_out.end());
  ++f.chunks;
  return Reply::good();
}

}  // namespace

void install_panel_commands(VirtualScanner& scanner) {
  // The button state of the product without a key-event queue: byte 1 bit 0
  // while the panel button is held.
  install_read(scanner, kVendorRead, 0x32, [](const CommandContext& c, DeviceState& s) {
    if (has_key_queue(s.config.pid)) return invalid_cdb();
    Bytes record(6, 0);
    record[1] = button_held(s.keys, c.now_ms) ? 0x01 : 0x00;
    return fixed_record(c, std::move(record));
  });

  // Key events: 12-byte records on the 7310 group, 2-byte ones on the other
  // products with a queue; a key-event read takes the events it reports off
  // the queue. On the 7310 group the 2-byte read is the duplex-lamp read: the
  // status byte (lamp and digit) and the header of the waiting events, with
  // nothing taken, so reading the lamp never swallows a press. Bit 7 of the
  // status byte is clear while the lamp is on, so an indicator write that
  // passes on what it read keeps the lamp as it was.
  install_read(scanner, kVendorRead, 0xB2, [](const CommandContext& c, DeviceState& s) {
    if (!has_key_queue(s.config.pid) || !(carries(c, 2) || (carries(c, 12) && long_records(s)))) return invalid_cdb();
    release_due_events(s.keys, c.now_ms);
    if (carries(c, 2) && long_records(s)) {
      KeyEvents copy = s.keys;
      Bytes record = take_key_record(copy, s.panel.digit, 12);
      record[0] = static_cast<std::uint8_t>((s.panel.duplex_lamp ? 0 : kDuplexLamp) | (s.panel.digit & 0x0F));
      record.resize(2);
      return Reply::good(std::move(record));
    }
    return Reply::good(take_key_record(s.keys, s.panel.digit, c.transfer_length));
  });

  install_read(scanner, kVendorRead, 0xAE, [](const CommandContext& c, DeviceState& s) {
    return fixed_record(c, Bytes(s.panel.feed_error.begin(), s.panel.feed_error.end()));
  });

  // Segment indicator (7310 group): byte 0 bits 0-3 the digit, bit 7 the
  // duplex lamp; the other bits and byte 1 zero.
  install_write(scanner, kVendorWrite, 0xB6, [](const CommandContext& c, DeviceState& s) {
    if (!long_records(s) || !carries(c, 2)) return invalid_cdb();
    const std::uint8_t value = c.data_out[0];
    if ((value & 0x70) != 0 || c.data_out[1] != 0) return invalid_parameter();
    s.panel.digit = value & 0x0F;
    s.panel.duplex_lamp = (value & kDuplexLamp) != 0;
    return Reply::good();
  });

  install_write(scanner, kVendorWrite, 0xB5, [](const CommandContext& c, DeviceState& s) {
    if (!carries(c, kLcdImageSize)) return invalid_cdb();
    s.panel.lcd_image.assign(c.data_out.begin(), c.data_out.end());
    return Reply::good();
  });

  // LCD colours: background then text, 5-6-5 words.
  install_write(scanner, kVendorWrite, 0xB4, [](const CommandContext& c, DeviceState& s) {
    if (!carries(c, 4)) return invalid_cdb();
    s.panel.lcd_background = get_be16(c.data_out.data());
    s.panel.lcd_text = get_be16(c.data_out.data() + 2);
    return Reply::good();
  });

  install_write(scanner, kVendorWrite, 0x45, [](const CommandContext& c, DeviceState& s) {
    if (!carries(c, 2)) return invalid_cdb();
    const std::uint8_t what = c.data_out[0];
    if ((what != kWake && what != kSleep) || c.data_out[1] != 0) return invalid_parameter();
    s.panel.awake = what == kWake;
    return Reply::good();
  });

  // Document counter: bytes 0-3 the documents fed.
  install_read(scanner, kVendorRead, 0x86, [](const CommandContext& c, DeviceState& s) {
    Bytes record(14, 0);
    put_be32(&record[0], s.counters.documents);
    return fixed_record(c, std::move(record));
  });

  // Roller counters: clear-roller count, roller count, their two thresholds;
  // 24 bytes on the 7310 group (the last 8 zero), 16 on the others.
  install_read(scanner, kVendorRead, 0x9C, [](const CommandContext& c, DeviceState& s) {
    Bytes record(long_records(s) ? 24 : 16, 0);
    const Counters& n = s.counters;
    put_be32(&record[0], n.clear_roller);
    put_be32(&record[4], n.roller);
    put_be32(&record[8], n.clear_roller_warning);
    put_be32(&record[12], n.roller_warning);
    return fixed_record(c, std::move(record));
  });

  // Clear a roller count: byte 0 0x40 the roller count, 0x80 the clear-roller count.
  install_write(scanner, kVendorWrite, 0x91, [](const CommandContext& c, DeviceState& s) {
    if (!carries(c, 4)) return invalid_cdb();
    const std::uint8_t which = c.data_out[0];
    if (which == 0 || (which & ~(kClearRollerCount | kClearClearRollerCount)) != 0) return invalid_parameter();
    if (which & kClearRollerCount) s.counters.roller = 0;
    if (which & kClearClearRollerCount) s.counters.clear_roller = 0;
    return Reply::good();
  });

  // Warning thresholds: clear-roller then roller; the 7310 group's record has
  // four more bytes, kept as they came.
  install_write(scanner, kVendorWrite, 0x9D, [](const CommandContext& c, DeviceState& s) {
    if (!carries(c, long_records(s) ? 12 : 8)) return invalid_cdb();
    const std::uint8_t* d = c.data_out.data();
    s.counters.clear_roller_warning = get_be32(d);
    s.counters.roller_warning = get_be32(d + 4);
    if (c.data_out.size() == 12) std::copy_n(d + 8, 4, s.counters.threshold_tail.begin());
    return Reply::good();
  });

  // Timers as stored: bytes 0-1 the sleep time, 2-3 the power-off time.
  install_read(scanner, kVendorRead, 0x9E, [](const CommandContext& c, DeviceState& s) {
    if (!timer_length_fits(c, s)) return invalid_cdb();
    Bytes record(c.transfer_length, 0);
    put_be16(&record[0], s.timers.sleep);
    if (record.size() == 4) put_be16(&record[2], s.timers.power_off);
    return Reply::good(std::move(record));
  });

  install_write(scanner, kVendorWrite, 0x9F, [](const CommandContext& c, DeviceState& s) {
    if (!timer_length_fits(c, s)) return invalid_cdb();
    const std::uint16_t sleep = get_be16(c.data_out.data());
    if (c.data_out.size() == 4) {
      const std::uint16_t power_off = get_be16(c.data_out.data() + 2);
      if (power_off > power_off_limit(s.config)) return invalid_parameter();
      s.timers.power_off = power_off;
    }
    s.timers.sleep = sleep;
    return Reply::good();
  });

  scanner.set_command(kWriteBuffer, {DataPhase::Out, write_buffer});
}

}  // namespace fvvs
