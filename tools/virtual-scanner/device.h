// What the virtual scanner knows and keeps: its identity, the records it
// answers, its counters, timers and panel, the scan it was set up for, its key
// events and its firmware buffer. The command handlers read and change it; tests
// set it through scenario set-up lines or VirtualScanner::with_state and read
// it through VirtualScanner::state.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/virtual-scanner/image.h"
#include "tools/virtual-scanner/scenario.h"
#include "tools/virtual-scanner/sheet.h"
#include "tools/virtual-scanner/wire.h"

namespace fvvs {

struct DeviceState;

constexpr std::uint16_t kDefaultVid = 0x3A6C;
constexpr std::uint16_t kDefaultPid = 0x3A21;
constexpr unsigned kMaxInstance = 9999;

struct DeviceConfig {
  std::uint16_t vid = kDefaultVid;
  std::uint16_t pid = kDefaultPid;
  unsigned instance = 0;
  std::string serial;  // empty: default_serial(instance)
  std::string vendor = "ORADEL";
  std::string product;  // empty: product_text(pid)
  std::string revision = "1.02";
};

// The INQUIRY product text of a product identifier of the family.
std::string product_text(std::uint16_t pid);
std::string default_serial(unsigned instance);
// Serial numbers are 1 to 16 characters of letters, digits, '-' and '_' (they
// also name the device in its interface path).
bool valid_serial(std::string_view serial);
// The config with its defaults filled in (serial, product text).
DeviceConfig complete(DeviceConfig config);

// The family's product groups, which answer several commands differently:
// 0x3A21 and 0x3A22 (and any product the family does not list), 0x3A15 and
// 0x3A16, and 0x3A08.
enum class ProductGroup { Fv7310, Fv6180, Fv6120 };
ProductGroup product_group(std::uint16_t pid);
// 0x3A15 has no key-event queue: its panel button is read as a button state.
bool has_key_queue(std::uint16_t pid);

namespace senses {
inline constexpr Sense kInvalidParameter{0x5, 0x26, 0x00};
inline constexpr Sense kInvalidWindows{0x5, 0x2C, 0x02};
inline constexpr Sense kNoImprinter{0x5, 0x2C, 0x82};
inline constexpr Sense kNoPaper{0x3, 0x3A, 0x00};
inline constexpr Sense kCoverOpen{0x2, 0x04, 0x80};
inline constexpr Sense kInternalError{0x4, 0x08, 0x82};
}  // namespace senses

constexpr std::size_t kSupportInfoSize = 32;
// Byte 30 bit 2 of the support information: the extended capability (84-byte
// windows, the longest-scan record).
constexpr std::uint8_t kExtendedCapability = 0x04;
// Support information byte 0: the imprinters fitted.
constexpr std::uint8_t kFrontPreImprinter = 0x02;
constexpr std::uint8_t kBackPostImprinter = 0x01;

// The 32-byte support information the device was made with: no imprinters,
// white backgrounds, 512 of memory, 50 to 600 dpi in steps of 1, no extended
// capability.
std::array<std::uint8_t, kSupportInfoSize> default_support_info();

// How far the scanner reads ahead of the host: it scans this many bytes of
// every side image of a sheet (in whole lines, at least one) into its buffer,
// and the next band once the host has read every side's band.
constexpr std::uint32_t kDefaultBand = 1u << 20;
constexpr std::uint32_t kMaxBand = 1u << 24;

struct Identity {
  std::array<std::uint8_t, kSupportInfoSize> support = default_support_info();
  std::array<std::uint8_t, 16> boards{};  // board versions; byte 2 selects the newer firmware
  std::string firmware_version;           // 4 characters; empty: the INQUIRY revision
  std::uint16_t max_scan_lines = 36000;   // the longest scan (extended capability only)
  std::uint32_t engine_state = 0;         // engine-state record bytes 4-7
  std::uint32_t engine_value = 0;         // and 8-11
  std::uint32_t band = kDefaultBand;      // bytes of each side scanned ahead of the host

  bool extended() const { return (support[30] & kExtendedCapability) != 0; }
};

// The documents fed and the roller counts and thresholds kept in the
// scanner's memory; a sheet fed adds one to the three counts.
struct Counters {
  std::uint32_t documents = 0;  // the feeder's total (ADFCount)
  std::uint32_t roller = 0;     // RollerScanCount
  std::uint32_t clear_roller = 0;
  std::uint32_t roller_warning = 200000;
  std::uint32_t clear_roller_warning = 5000;
  std::array<std::uint8_t, 4> threshold_tail{};  // bytes 8-11 of the 12-byte threshold record, as last written
};

// The counter names of set-up lines and of the driver's information document.
bool set_counter(Counters& counters, std::string_view name, std::uint32_t value);

// The timers are kept as the scanner stores them, in minutes: a power-off
// time of 30 to 59 minutes is stored as that value plus one, and a stored 30
// is the factory setting.
constexpr std::uint16_t kFactoryPowerOff = 30;
std::uint16_t stored_power_off(std::uint16_t minutes);
std::uint16_t power_off_minutes(std::uint16_t stored);

struct Timers {
  std::uint16_t sleep = 15;
  std::uint16_t power_off = kFactoryPowerOff;  // as stored
  bool power_off_supported = true;             // the 4-byte timer record (never on 0x3A08)

  bool factory() const { return power_off == kFactoryPowerOff; }
};

// The largest power-off time the firmware stores: 4320 minutes on firmware
// newer than the model's reference revision ("1.02" for the 7310 and 7325,
// "1.10" for the 6180 and 6189), 60 otherwise.
std::uint16_t power_off_limit(const DeviceConfig& config);

struct Panel {
  std::uint8_t digit = 0;    // the function number the segment indicator shows
  bool duplex_lamp = true;  // bit 7 of the last indicator write; on at power-up
  Bytes lcd_image;           // the last 2560-byte LCD image; empty until one came
  std::uint16_t lcd_background = 0xFFFF;
  std::uint16_t lcd_text = 0x0000;
  bool awake = true;                         // wake-up / sleep
  std::array<std::uint8_t, 4> feed_error{};  // the feed-error record
};

struct Sensors {
  // The feeder's paper sensor: sheets are in the feeder. The paper path keeps
  // it up to date; set by hand with an empty feeder, the next sheet fed is a
  // text sheet.
  bool paper = true;
  std::uint8_t document_size = 0;  // the document-size code, 0-15
  bool cover_open = false;
  bool sheet_loaded = false;  // OBJECT POSITION load / unload
};

// A button press on the panel. Queues of products that have one receive,
// when the button goes down, the event 0x04 | key; when it comes up after at
// most 1000 ms the short press 0x40 | key; after 1001-4000 ms the long press
// 0x84 | key followed by 0x40 | key; after longer nothing more. A key event
// record carries events of one panel selection only (byte 0 bit 7).
struct KeyPress {
  unsigned button = 0;
  std::uint64_t at_ms = 0;
  std::uint64_t duration_ms = 0;
};
struct KeyEvent {
  std::uint64_t due_ms = 0;
  std::uint8_t code = 0;  // bits 6-7 the action, bits 4-5 the key
  bool duplex = false;    // record byte 0 bit 7: the duplex selection (scan button 3)
};
struct KeyEvents {
  std::vector<KeyPress> presses;  // everything pressed (the button state of 0x3A15 follows it)
  std::deque<KeyEvent> pending;   // events still to come, by due time
  std::deque<KeyEvent> queue;     // events in the scanner's queue, oldest first
};

// Schedules a press; false with a message for a button the product has not.
bool schedule_press(KeyEvents& keys, std::uint16_t pid, const KeyPress& press, std::string* error = nullptr);
// Moves the events due by `now_ms` into the queue.
void release_due_events(KeyEvents& keys, std::uint64_t now_ms);
// True while a press holds the button (the button state of 0x3A15).
bool button_held(const KeyEvents& keys, std::uint64_t now_ms);
// Takes the events that fit a key-event read off the queue: a 12-byte record
// (byte 0 the panel state, byte 1 the count and the more-events bit, up to ten
// events of one panel selection) or a 2-byte one (the count byte and one
// event).
Bytes take_key_record(KeyEvents& keys, std::uint8_t digit, std::size_t length);

constexpr std::size_t kGammaTableSize = 256;
struct ScannerTime {
  std::uint8_t year = 0;  // since 1900
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const ScannerTime&) const = default;
};
struct Imprinter {
  std::uint8_t start_position = 0;
  std::uint8_t orientation = 0;
  std::uint8_t counter_digits = 0;
  std::uint8_t font = 0;
  std::array<std::uint8_t, 3> reserved{};
  std::string text;
};
// Imprinter select of the imprinter command: 1 the front pre-imprinter, 0 the back post-imprinter.
constexpr std::uint8_t kFrontImprinter = 1;
constexpr std::uint8_t kBackImprinter = 0;
struct PatchCode {
  Bytes raw;  // 86 bytes as sent
  std::uint16_t left = 0, top = 0, width = 0, length = 0;
};

// What the scan commands set up.
struct ScanSetup {
  std::map<std::uint8_t, ScanWindow> windows;  // by window identifier
  // Gamma tables by (side 0 front / 1 back, channel 0-4).
  std::map<std::pair<unsigned, std::uint8_t>, std::array<std::uint8_t, kGammaTableSize>> gamma;
  std::optional<ScannerTime> time;
  std::map<std::uint8_t, Imprinter> imprinters;  // by imprinter select
  std::optional<PatchCode> patch_code;
  std::optional<std::uint16_t> manual_feed_timeout;
};

// The sheets waiting in the feeder and those a hand puts in later. The device
// is made with a batch of text sheets; the first sheet a scenario loads takes
// the place of that batch.
constexpr unsigned kDefaultBatch = 3;
struct Feeder {
  std::deque<Sheet> sheets;    // the next one first
  std::vector<Sheet> by_hand;  // sheets with a time (Sheet::at_ms), by time
  bool scripted = false;       // a scenario set the feeder up
  unsigned loaded = 0;         // sheets loaded since the device was made (their seeds)
};

// Feeder set-up: a sheet (by hand when it has a time), N text sheets, no sheets.
void load_sheet(DeviceState& state, Sheet sheet);
void load_text_sheets(DeviceState& state, unsigned count);
void empty_feeder(DeviceState& state);
// Puts the sheets whose time has come into the feeder.
void arrive_sheets(DeviceState& state, std::uint64_t now_ms);

// One side image of the sheet being scanned: how much of it the scanner has
// in its buffer and how much went out.
struct SideImage {
  std::shared_ptr<PageImage> image;
  std::uint64_t sent = 0;
  std::uint64_t ready = 0;          // bytes scanned into the buffer
  std::uint32_t lines_ready = 0;    // lines scanned
  std::uint32_t band_lines = 1;     // lines scanned per band
  std::uint32_t last_line = 0;      // the lines it gets before the sheet stops (all of them unless it jams)
  std::uint64_t left() const { return image ? image->size() - sent : 0; }
  std::uint64_t buffered() const { return ready - sent; }
};

struct ScanState {
  bool running = false;
  unsigned sheets = 0;  // sheets fed since the device was made
  // The sheet in the scanner and its images by window identifier: one per
  // side whose primary window (0x00 front, 0x80 back) is set, on the second
  // window of the side (0x40, 0xC0) when auto colour chose it, none for a side
  // that blank-page detection removed.
  std::optional<Sheet> sheet;
  std::map<std::uint8_t, SideImage> images;
  std::array<std::uint16_t, 2> sheet_type{};    // READ data type 0x92, per side
  std::array<std::uint32_t, 2> patch_result{};  // READ data type 0x90 bytes 2-5, per side
  // The feeder halts after the sheet in the scanner (one sheet per SCAN, a
  // stop at a double feed, a folded corner or a separation sheet): the next
  // sheet comes with the next SCAN.
  bool stopped = false;
  // Manual feed: the scanner waits for a sheet since then.
  std::optional<std::uint64_t> waiting_since;
};

// The firmware image the scanner takes is exactly this long.
constexpr std::uint32_t kFirmwareImageSize = 0x1B0000;
struct FirmwareBuffer {
  Bytes data;                          // the chunks of the download in progress, in order
  unsigned chunks = 0;                 // chunks taken since the download began (a chunk at offset 0)
  std::optional<unsigned> fail_chunk;  // this chunk of a download fails once (1 = the first)
  Sense fail_sense = senses::kInternalError;
  Bytes installed;  // the image of the last commit
  unsigned commits = 0;
};

struct DeviceState {
  DeviceConfig config;
  std::optional<Sense> kept_sense;
  Identity identity;
  Counters counters;
  Timers timers;
  Panel panel;
  Sensors sensors;
  KeyEvents keys;
  ScanSetup setup;
  ScanState scan;
  FirmwareBuffer firmware;
  Feeder feeder;
  std::shared_ptr<ImageSource> images;  // the pages of the sheets (PageSource) unless a test gives another

  // A device of this identity as it comes from the factory, its feeder
  // loaded with the default batch.
  static DeviceState made(DeviceConfig config);
};

// Checks a set-up line's key, name and value (a press's button is checked
// against the product when it is applied).
bool check_setup(const Setup& setup, std::string* error = nullptr);
// Applies a set-up line; false with a message when it does not fit the device.
bool apply_setup(DeviceState& state, const Setup& setup, std::string* error = nullptr);

}  // namespace fvvs
