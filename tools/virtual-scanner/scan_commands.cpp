// Scan commands: the set-up of a scan (windows, gamma tables, clock,
// imprinters, patch code, manual feed), SCAN, the image data and the records
// that describe it, and paper handling.
#include <algorithm>

#include "tools/virtual-scanner/commands.h"
#include "tools/virtual-scanner/paper.h"

namespace fvvs {

namespace {

constexpr std::size_t kGammaHeaderSize = 10;
constexpr std::uint8_t kGammaFront = 0x03;
constexpr std::uint8_t kGammaBack = 0x05;
constexpr std::uint8_t kHighestGammaChannel = 4;
constexpr std::size_t kImprinterHeaderSize = 7;
constexpr std::size_t kMaxImprintText = 72;
constexpr std::size_t kPatchCodeSize = 86;

// The resolutions the support information allows.
bool resolution_fits(const std::array<std::uint8_t, kSupportInfoSize>& support, std::uint16_t x, std::uint16_t y) {
  return x >= get_be16(&support[4]) && y >= get_be16(&support[6]) && x <= get_be16(&support[8]) &&
         y <= get_be16(&support[10]);
}

// Line art and its dithered forms are 1 bit deep, grey 8 bits, colour 24.
bool depth_fits(std::uint8_t composition, std::uint8_t bits) {
  switch (composition) {
    case 0:
    case 1: return bits == 1;
    case 2: return bits == 8;
    case 5: return bits == 24;
    default: return false;
  }
}

bool window_fits(const ScanWindow& w, const DeviceState& s) {
  return valid_window_id(w.id) && resolution_fits(s.identity.support, w.x_resolution, w.y_resolution) &&
         depth_fits(w.composition, w.bits_per_pixel) && w.width > 0 && w.length > 0;
}

// SET WINDOW: an 8-byte header whose bytes 6-7 give the block length, then
// one window block of the device's form. No data: the device drops its
// windows and any scan.
Reply set_window(const CommandContext& c, DeviceState& s) {
  if (c.transfer_length == 0) {
    s.setup.windows.clear();
    end_scan(s);
    return Reply::good();
  }
  if (!carries(c, kWindowHeaderSize + kWindowSize) && !carries(c, kWindowHeaderSize + kExtendedWindowSize))
    return invalid_cdb();
  const std::size_t form = s.identity.extended() ? kExtendedWindowSize : kWindowSize;
  const std::uint16_t block = get_be16(c.data_out.data() + 6);
  if (block != c.transfer_length - kWindowHeaderSize || block != form) return invalid_parameter();
  ScanWindow w = ScanWindow::parse(c.data_out.subspan(kWindowHeaderSize));
  if (!window_fits(w, s)) return invalid_parameter();
  const std::uint8_t id = w.id;
  s.setup.windows[id] = std::move(w);
  return Reply::good();
}

// Imprinter parameters: CDB byte 1 selects the imprinter, the length is the
// 7-byte head and the text. An imprinter that is not fitted is refused.
Reply set_imprinter(const CommandContext& c, DeviceState& s) {
  const std::uint8_t select = c.cdb[1];
  if ((select != kFrontImprinter && select != kBackImprinter) || c.transfer_length < kImprinterHeaderSize ||
      c.transfer_length > kImprinterHeaderSize + kMaxImprintText)
    return invalid_cdb();
  const std::uint8_t fitted = select == kFrontImprinter ? kFrontPreImprinter : kBackPostImprinter;
  if ((s.identity.support[0] & fitted) == 0) return Reply::check(senses::kNoImprinter);
  const ByteView d = c.data_out;
  Imprinter p;
  p.start_position = d[0];
  p.orientation = d[1];
  p.counter_digits = d[2];
  p.font = d[3];
  std::copy_n(d.begin() + 4, 3, p.reserved.begin());
  p.text.assign(d.begin() + kImprinterHeaderSize, d.end());
  s.setup.imprinters[select] = std::move(p);
  return Reply::good();
}

// SCAN feeds a sheet: the cover closed, a primary window set and paper in the
// feeder (or manual feed, which waits for paper).
Reply scan(const CommandContext& c, DeviceState& s) {
  if (s.sensors.cover_open) return Reply::check(senses::kCoverOpen);
  if (!s.setup.windows.contains(kFrontWindow) && !s.setup.windows.contains(kBackWindow))
    return Reply::check(senses::kInvalidWindows);
  return start_scan(s, c.now_ms);
}

// READ image data of a window: what the scanner's buffer holds of its image,
// at most the bytes asked. The read that reaches the end of the image ends
// with a check condition, no sense key, end of medium, incorrect length when
// it was short, and the bytes not sent as the residue; a read that empties
// the buffer before the end ends short the same way without end of medium.
Reply read_image(const CommandContext& c, DeviceState& s) {
  const std::uint8_t id = c.cdb[5];
  if (!valid_window_id(id)) return invalid_cdb();
  return read_image_data(s, id, c.transfer_length);
}

// READ image size: pixels per line and lines of a window's image, of the
// sheet's image when there is one, else of what the window asks for.
Reply read_image_size(const CommandContext& c, DeviceState& s) {
  const std::uint8_t id = c.cdb[5];
  if (!valid_window_id(id)) return invalid_cdb();
  auto w = s.setup.windows.find(id);
  if (w == s.setup.windows.end()) return Reply::check(senses::kInvalidWindows);
  auto image = s.scan.images.find(id);
  const ImageGeometry g = image != s.scan.images.end() ? image->second.image->geometry() : window_geometry(w->second);
  Bytes record(16, 0);
  put_be32(&record[0], g.pixels_per_line);
  put_be32(&record[4], g.lines);
  return fixed_record(c, std::move(record));
}

// Page and window status: byte 0 bit 7 the side has no further image on this
// sheet; byte 3 bit 7 the side's image is on its primary window (clear when
// auto colour chose the second window). Either window of a side tells the same.
Reply read_side_info(const CommandContext& c, DeviceState& s) {
  const std::uint8_t id = c.cdb[5];
  if (!valid_window_id(id)) return invalid_cdb();
  return fixed_record(c, side_information(s, id));
}

// The page-value reads: CDB byte 5 names a side only (0x00 front, 0x80 back);
// the record ends with the side's value, big-endian (bytes 2-5 of the 6-byte
// record, the whole 2-byte record), of the sheet fed last. The page byte is
// not checked.
Handler page_value(std::size_t size, std::uint32_t (*value)(const ScanState&, unsigned side)) {
  return [size, value](const CommandContext& c, DeviceState& s) {
    if (c.cdb[5] != kFrontWindow && c.cdb[5] != kBackWindow) return invalid_cdb();
    const std::uint32_t v = value(s.scan, side_of(c.cdb[5]));
    Bytes record(size, 0);
    for (std::size_t i = 0; i < size && i < 4; ++i) record[size - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    return fixed_record(c, std::move(record));
  };
}

Reply get_data_buffer_status(const CommandContext& c, DeviceState& s) {
  if (!carries(c, 12)) return invalid_cdb();
  return data_buffer_status(s, c.now_ms);
}

}  // namespace

void install_scan_commands(VirtualScanner& scanner) {
  scanner.set_command(kSetWindow, {DataPhase::Out, set_window});

  for (std::uint8_t type : {kGammaFront, kGammaBack}) {
    scanner.set_command(kSend, type,
                        {DataPhase::Out, [type](const CommandContext& c, DeviceState& s) {
                           const std::uint8_t channel = c.cdb[5];
                           if (channel > kHighestGammaChannel || !carries(c, kGammaHeaderSize + kGammaTableSize))
                             return invalid_cdb();
                           auto& table = s.setup.gamma[{type == kGammaBack ? 1u : 0u, channel}];
                           std::copy_n(c.data_out.begin() + kGammaHeaderSize, kGammaTableSize, table.begin());
                           return Reply::good();
                         }});
  }

  // The imprinters' clock: year since 1900, month, day, hour, minute, second.
  install_write(scanner, kVendorWrite, 0x85, [](const CommandContext& c, DeviceState& s) {
    if (!carries(c, 12)) return invalid_cdb();
    const ByteView d = c.data_out;
    ScannerTime t{d[0], d[1], d[2], d[3], d[4], d[5]};
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59)
      return invalid_parameter();
    s.setup.time = t;
    return Reply::good();
  });

  install_write(scanner, kVendorWrite, 0x8D, [](const CommandContext& c, DeviceState& s) {
    if (!carries(c, 2)) return invalid_cdb();
    s.setup.manual_feed_timeout = get_be16(c.data_out.data());
    return Reply::good();
  });

  scanner.set_command(kImprinterParams, {DataPhase::Out, set_imprinter});

  // Patch-code parameters: 86 bytes; bytes 2-9 the search area.
  scanner.set_command(kPatchCodeParams, {DataPhase::Out, [](const CommandContext& c, DeviceState& s) {
                                           if (!carries(c, kPatchCodeSize)) return invalid_cdb();
                                           const std::uint8_t* d = c.data_out.data();
                                           s.setup.patch_code =
                                               PatchCode{Bytes(c.data_out.begin(), c.data_out.end()), get_be16(d + 2),
                                                         get_be16(d + 4), get_be16(d + 6), get_be16(d + 8)};
                                           return Reply::good();
                                         }});

  scanner.set_command(kScan, {DataPhase::None, scan});
  scanner.set_command(kRead, 0x00, {DataPhase::In, read_image});
  scanner.set_command(kRead, 0x80, {DataPhase::In, read_image_size});
  scanner.set_command(kRead, 0x96, {DataPhase::In, read_side_info});
  scanner.set_command(
      kRead, 0x90,
      {DataPhase::In, page_value(6, [](const ScanState& scan, unsigned side) { return scan.patch_result[side]; })});
  scanner.set_command(kRead, 0x92, {DataPhase::In, page_value(2, [](const ScanState& scan, unsigned side) {
                                      return std::uint32_t{scan.sheet_type[side]};
                                    })});
  scanner.set_command(kGetDataBufferStatus, {DataPhase::In, get_data_buffer_status});

  // OBJECT POSITION: byte 1 1 loads a sheet from the feeder, 0 ejects it.
  scanner.set_command(kObjectPosition, {DataPhase::None, [](const CommandContext& c, DeviceState& s) {
                                          const std::uint8_t load = c.cdb[1];
                                          if (load > 1) return invalid_cdb();
                                          if (s.sensors.cover_open) return Reply::check(senses::kCoverOpen);
                                          if (load && !s.sensors.paper) return Reply::check(senses::kNoPaper);
                                          s.sensors.sheet_loaded = load == 1;
                                          return Reply::good();
                                        }});

  scanner.set_command(kReleaseUnit, {DataPhase::None, [](const CommandContext&, DeviceState& s) {
                                       end_scan(s);
                                       return Reply::good();
                                     }});
}

}  // namespace fvvs
