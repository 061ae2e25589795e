#include "tools/virtual-scanner/paper.h"

#include <algorithm>

#include "tools/virtual-scanner/jpeg.h"

namespace fvvs {

namespace {

// Window bytes that steer the paper path.
constexpr std::size_t kStopBits = 0x29;         // bit 0: a double feed halts the feeder
constexpr std::size_t kSensorBits = 0x2A;       // bits 0-2 double-feed sensors off, bit 4 folded corners
constexpr std::size_t kToneMode = 0x2C;         // 0x80: the tone tables the host sent
constexpr std::size_t kFeedBits = 0x38;         // bit 4: double-feed detection
constexpr std::size_t kContinuous = 0x39;       // 0xFF: feed until the feeder is empty
constexpr std::size_t kSheetBits = 0x3E;        // bit 1 control sheets, 2 stop at separation, 3 separation, 6 manual feed
constexpr std::size_t kBlankPageMode = 0x44;    // non-zero: blank sides are removed
constexpr std::size_t kAutoColourMode = 0x45;   // non-zero: auto colour between the two windows of a side
constexpr std::uint8_t kDownloadedTones = 0x80;
constexpr std::uint8_t kFeedAllSheets = 0xFF;
constexpr std::uint8_t kFeedErrorDoubleFeed = 0x02;  // feed-error record byte 1
constexpr std::uint8_t kFeedErrorFoldedCorner = 0x04;
constexpr std::uint16_t kNoTimeLimit = 0xFFFF;
constexpr std::uint8_t kNoFurtherImage = 0x80;  // side-information byte 0
constexpr std::uint8_t kPrimaryApplies = 0x80;  // side-information byte 3
// The status-data length that GET DATA BUFFER STATUS reports: the bytes after it.
constexpr std::uint32_t kBufferStatusLength = 9;
constexpr Sense kJam{0x3, 0x80, 0x01};

bool bit(const ScanWindow& w, std::size_t offset, std::uint8_t mask) { return (w.byte(offset) & mask) != 0; }

// The window whose feeder and detection settings apply to the sheet: the
// front primary window, else the back one.
const ScanWindow* main_window(const DeviceState& s) {
  for (std::uint8_t id : {kFrontWindow, kBackWindow}) {
    auto w = s.setup.windows.find(id);
    if (w != s.setup.windows.end()) return &w->second;
  }
  return nullptr;
}

bool manual_feed(const DeviceState& s) {
  const ScanWindow* w = main_window(s);
  return w && bit(*w, kSheetBits, 0x40);
}

Reply no_paper() { return Reply::check(senses::kNoPaper); }

// The tone tables that apply to a side through a window.
std::array<const GammaTable*, 5> tones(const DeviceState& s, const ScanWindow& w, unsigned side) {
  std::array<const GammaTable*, 5> tables{};
  if (w.byte(kToneMode) != kDownloadedTones) return tables;
  for (std::uint8_t channel = 0; channel < tables.size(); ++channel) {
    auto t = s.setup.gamma.find({side, channel});
    if (t != s.setup.gamma.end()) tables[channel] = &t->second;
  }
  return tables;
}

SideImage side_image(std::shared_ptr<PageImage> image, const Sheet& sheet, std::uint32_t band) {
  SideImage side{std::move(image)};
  const ImageGeometry g = side.image->geometry();
  side.band_lines = std::max<std::uint32_t>(1, g.bytes_per_line ? band / g.bytes_per_line : g.lines);
  side.last_line = sheet.jam_at ? static_cast<std::uint32_t>(std::uint64_t{g.lines} * *sheet.jam_at / 100) : g.lines;
  if (g.lines == 0) side.ready = side.image->size();
  return side;
}

// Scans the next band of every side.
void scan_band(DeviceState& s) {
  for (auto& [id, side] : s.scan.images) {
    if (side.lines_ready >= side.last_line) continue;
    side.lines_ready = std::min(side.last_line, side.lines_ready + side.band_lines);
    const std::uint32_t lines = side.image->geometry().lines;
    side.ready = side.lines_ready >= lines
                     ? side.image->size()
                     : static_cast<std::uint64_t>(static_cast<unsigned __int128>(side.image->size()) * side.lines_ready / lines);
  }
}

bool can_scan(const DeviceState& s) {
  return std::any_of(s.scan.images.begin(), s.scan.images.end(),
                     [](const auto& entry) { return entry.second.lines_ready < entry.second.last_line; });
}

bool anything_buffered(const DeviceState& s) {
  return std::any_of(s.scan.images.begin(), s.scan.images.end(),
                     [](const auto& entry) { return entry.second.buffered() > 0; });
}

// The sheet stands still in the scanner: it jammed and everything scanned of
// it went out.
bool jammed(const DeviceState& s) { return s.scan.sheet && s.scan.sheet->jam_at && !can_scan(s) && !anything_buffered(s); }

// The sheet leaves the scanner.
void retire_sheet(DeviceState& s) {
  s.scan.sheet.reset();
  s.scan.images.clear();
}

// Takes the next sheet of the feeder (a text sheet when the paper sensor says
// paper while the feeder is empty).
Sheet take_sheet(DeviceState& s) {
  Sheet sheet;
  if (s.feeder.sheets.empty()) {
    sheet = text_sheet();
    sheet.seed = s.feeder.loaded++;
  } else {
    sheet = std::move(s.feeder.sheets.front());
    s.feeder.sheets.pop_front();
  }
  s.sensors.paper = !s.feeder.sheets.empty();
  return sheet;
}

// A sheet goes into the scanner: the images of its sides, what the scanner
// detects on it, the counts, and the first band. A primary window is set.
void feed_sheet(DeviceState& s) {
  Sheet sheet = take_sheet(s);
  retire_sheet(s);
  s.scan.waiting_since.reset();
  for (unsigned side = 0; side < 2; ++side) {
    const std::uint8_t primary = side ? kBackWindow : kFrontWindow;
    auto w = s.setup.windows.find(primary);
    if (w == s.setup.windows.end()) continue;
    const PageContent& page = sheet.sides[side].page;
    if (w->second.byte(kBlankPageMode) != 0 && page.blank()) continue;
    std::uint8_t id = primary;
    if (w->second.byte(kAutoColourMode) != 0 && !page.colourful() && s.setup.windows.contains(primary | kSecondWindow))
      id = primary | kSecondWindow;
    const ScanWindow& window = s.setup.windows.at(id);
    PageRequest request;
    request.window = &window;
    request.sheet = &sheet;
    request.side = side;
    request.number = s.scan.sheets;
    request.gamma = tones(s, window, side);
    std::shared_ptr<PageImage> image = s.images ? s.images->scan_page(request) : nullptr;
    if (image && wants_jpeg(window))
      if (auto jpeg = jpeg_image(*image, window)) image = std::move(jpeg);
    if (image) s.scan.images[id] = side_image(std::move(image), sheet, s.identity.band);
  }

  const ScanWindow& w = *main_window(s);
  const bool control_sheets = bit(w, kSheetBits, 0x02), separation = bit(w, kSheetBits, 0x08);
  bool separation_seen = false;
  for (unsigned side = 0; side < 2; ++side) {
    const SheetSide& face = sheet.sides[side];
    std::uint16_t type = 0;
    if (control_sheets && face.control_sheet) type = face.control_sheet;
    if (separation && face.separation) type = kSeparationSheet;
    separation_seen = separation_seen || type == kSeparationSheet;
    s.scan.sheet_type[side] = type;
    s.scan.patch_result[side] = s.setup.patch_code ? face.patch : 0;
  }
  // Double feeds need a sensor that is switched on.
  const bool double_feed = sheet.double_feed && bit(w, kFeedBits, 0x10) && (w.byte(kSensorBits) & 0x07) != 0x07;
  const bool folded_corner = sheet.dog_ear && bit(w, kSensorBits, 0x10);
  std::uint8_t& record = s.panel.feed_error[1];
  record = static_cast<std::uint8_t>((record & ~(kFeedErrorDoubleFeed | kFeedErrorFoldedCorner)) |
                                     (double_feed ? kFeedErrorDoubleFeed : 0) | (folded_corner ? kFeedErrorFoldedCorner : 0));
  s.scan.stopped = w.byte(kContinuous) != kFeedAllSheets || (double_feed && bit(w, kStopBits, 0x01)) ||
                   folded_corner || (separation_seen && bit(w, kSheetBits, 0x04));

  ++s.scan.sheets;
  ++s.counters.documents;
  ++s.counters.roller;
  ++s.counters.clear_roller;
  s.scan.sheet = std::move(sheet);
  s.scan.running = true;
  scan_band(s);
}

// Manual feed with nothing in the feeder: the scanner waits for a sheet until
// the time-out (seconds; 0xFFFF and none sent: no limit) has passed.
bool still_waiting(DeviceState& s, std::uint64_t now_ms) {
  if (!s.scan.waiting_since) s.scan.waiting_since = now_ms;
  const std::optional<std::uint16_t> timeout = s.setup.manual_feed_timeout;
  if (!timeout || *timeout == kNoTimeLimit) return true;
  return now_ms - *s.scan.waiting_since < std::uint64_t{*timeout} * 1000;
}

Bytes buffer_record(std::uint8_t window_id, std::uint64_t bytes) {
  Bytes record(12, 0);
  put_be24(&record[0], kBufferStatusLength);
  record[4] = window_id;
  put_be24(&record[9], static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, kMaxDataLength)));
  return record;
}

// The image of a side on the sheet, on whichever of its windows it is.
const std::pair<const std::uint8_t, SideImage>* image_of_side(const DeviceState& s, unsigned side) {
  const std::uint8_t primary = side ? kBackWindow : kFrontWindow;
  for (std::uint8_t id : {primary, static_cast<std::uint8_t>(primary | kSecondWindow)}) {
    auto image = s.scan.images.find(id);
    if (image != s.scan.images.end()) return &*image;
  }
  return nullptr;
}

}  // namespace

void end_scan(DeviceState& s) {
  retire_sheet(s);
  s.scan.running = false;
  s.scan.stopped = false;
  s.scan.waiting_since.reset();
}

Reply start_scan(DeviceState& s, std::uint64_t now_ms) {
  const bool in_scanner = s.scan.sheet && !jammed(s) &&
                          std::any_of(s.scan.images.begin(), s.scan.images.end(),
                                      [](const auto& entry) { return entry.second.left() > 0; });
  s.scan.stopped = false;
  if (in_scanner) {
    // The sheet in the scanner goes on; the feeder runs again after it.
    s.scan.running = true;
    return Reply::good();
  }
  // A sheet that went out, or one that jammed and was taken out, leaves.
  retire_sheet(s);
  if (s.sensors.paper) {
    feed_sheet(s);
    return Reply::good();
  }
  if (manual_feed(s)) {
    s.scan.running = true;
    s.scan.waiting_since = now_ms;
    return Reply::good();
  }
  end_scan(s);
  return no_paper();
}

Reply data_buffer_status(DeviceState& s, std::uint64_t now_ms) {
  if (!s.scan.running) return no_paper();
  // Each round either finds data, scans a band or takes a sheet off the
  // feeder, so it ends.
  for (;;) {
    for (const auto& [id, side] : s.scan.images)
      if (side.buffered() > 0) return Reply::good(buffer_record(id, side.buffered()));
    if (s.scan.sheet) {
      if (can_scan(s)) {
        scan_band(s);
        continue;
      }
      if (s.scan.sheet->jam_at) return Reply::check(kJam);
      retire_sheet(s);  // every image of it went out
    }
    if (s.scan.stopped || !main_window(s)) break;
    if (s.sensors.paper) {
      feed_sheet(s);
      continue;
    }
    if (manual_feed(s) && still_waiting(s, now_ms)) return Reply::good(buffer_record(0, 0));
    break;
  }
  // No further sheet comes.
  end_scan(s);
  return no_paper();
}

Reply read_image_data(DeviceState& s, std::uint8_t id, std::uint32_t length) {
  if (!s.scan.running) return no_paper();
  if (!s.setup.windows.contains(id)) return Reply::check(senses::kInvalidWindows);
  if (length == 0) return Reply::good();
  auto found = s.scan.images.find(id);
  SideImage* side = found == s.scan.images.end() ? nullptr : &found->second;
  if (side && side->buffered() == 0 && side->left() > 0) {
    if (side->lines_ready >= side->last_line) return Reply::check(kJam);  // the sheet stopped short of the rest
    if (!anything_buffered(s)) scan_band(s);
  }
  const std::uint64_t left = side ? side->left() : 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(side ? side->buffered() : 0, length));
  // Room for the data block's header, then the bytes from the page where it
  // is kept (without filling the block first), and room for a status block
  // behind a short transfer: the block is made in place.
  Bytes data;
  data.reserve(kDataHeaderSize + n + kStatusBlockSize);
  data.resize(kDataHeaderSize);
  if (n > 0) {
    if (const std::uint8_t* kept = side->image->view(side->sent, n)) {
      data.insert(data.end(), kept, kept + n);
    } else {
      data.resize(kDataHeaderSize + n);
      side->image->copy(side->sent, std::span<std::uint8_t>(data.data() + kDataHeaderSize, n));
    }
    side->sent += n;
    note_copied(n);
  }
  if (n < left && n == length) {
    Reply reply = Reply::good(std::move(data));
    reply.room = kDataHeaderSize;
    return reply;
  }
  // The end of the image (end of medium), or the end of what the buffer holds
  // of it: a short transfer with the residue.
  Sense end;
  end.eom = n == left;
  end.ili = n < length;
  end.information = static_cast<std::uint32_t>(length - n);
  Reply reply{ScsiStatus::CheckCondition, std::move(data), end};
  reply.room = kDataHeaderSize;
  return reply;
}

Bytes side_information(const DeviceState& s, std::uint8_t window_id) {
  const auto* image = image_of_side(s, side_of(window_id));
  Bytes record(6, 0);
  record[0] = !image || image->second.left() == 0 ? kNoFurtherImage : 0;
  record[3] = image && (image->first & kSecondWindow) != 0 ? 0 : kPrimaryApplies;
  return record;
}

}  // namespace fvvs
