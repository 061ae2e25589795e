/*
 * Builds a device's state from its config and changes it through set-up lines, key presses and
 * sheets. A set-up line enters at apply_setup, which passes it on to the state-key table, the
 * counter table, the key scheduler, the firmware failure or the feeder. Key events wait in
 * `pending`, move to `queue` in release_due_events and leave in take_key_record; timed sheets
 * likewise wait in `by_hand` until arrive_sheets moves them to `sheets`. No function here reads a
 * clock: the caller passes the time in, and has to release events and sheets before it looks at
 * the queue or the feeder.
 */
#include "tools/virtual-scanner/device.h"

#include <algorithm>

#include "tools/virtual-scanner/pages.h"

namespace fvvs {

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
      // Takes the four hex digits from the highest down, so an unlisted 0x3AFF becomes "Folivar
      // 3AFF".
      for (int shift = 12; shift >= 0; shift -= 4) text.push_back(digits[(pid >> shift) & 0xF]);
      return text;
    }
  }
}

// The remainder keeps at most four digits, so the padding length cannot wrap below zero. Instance
// 7 gives "VS0007"; 12345 gives "VS2345", the same serial as instance 2345.
std::string default_serial(unsigned instance) {
  std::string digits = std::to_string(instance % 10000);
  return "VS" + std::string(4 - digits.size(), '0') + digits;
}

bool valid_serial(std::string_view serial) {
  if (serial.empty() || serial.size() > 16) return false;
  // Comparing plain ranges keeps the result independent of the locale, and a char with a negative
  // value is refused like any other outside them.
  return std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  });
}

// Fills empty fields only, so completing a config twice changes nothing. The product text follows
// from the pid unless the caller gave one.
DeviceConfig complete(DeviceConfig config) {
  if (config.serial.empty()) config.serial = default_serial(config.instance);
  if (config.product.empty()) config.product = product_text(config.pid);
  return config;
}

ProductGroup product_group(std::uint16_t pid) {
  switch (pid) {
    case 0x3A15:
    case 0x3A16: return ProductGroup::Fv6180;
    case 0x3A08: return ProductGroup::Fv6120;
    default: return ProductGroup::Fv7310;
  }
}

bool has_key_queue(std::uint16_t pid) { return pid != 0x3A15; }

std::array<std::uint8_t, kSupportInfoSize> default_support_info() {
  // Starts all zero, so byte 0 (imprinters) and byte 30 (extended capability) stay off without
  // being written.
  std::array<std::uint8_t, kSupportInfoSize> s{};
  put_be16(&s[2], 512);  // memory
  put_be16(&s[4], 50);   // minimum x and y resolution
  put_be16(&s[6], 50);
  put_be16(&s[8], 600);  // maximum
  put_be16(&s[10], 600);
  put_be16(&s[12], 1);  // steps
  put_be16(&s[14], 1);
  return s;
}

namespace {

struct CounterName {
  const char* name;
  // A pointer to member lets one table serve any Counters object; a new counter needs only a new
  // row.
  std::uint32_t Counters::*field;
};
constexpr CounterName kCounterNames[] = {
    {"ADFCount", &Counters::documents},
    {"RollerScanCount", &Counters::roller},
    {"ClearRollerScanCount", &Counters::clear_roller},
    {"RollerScanWarning", &Counters::roller_warning},
    {"ClearRollerScanWarning", &Counters::clear_roller_warning},
};

}  // namespace

// Names match exactly, including case. An unknown name leaves the counters untouched.
bool set_counter(Counters& counters, std::string_view name, std::uint32_t value) {
  for (const auto& c : kCounterNames)
    if (name == c.name) {
      counters.*c.field = value;
      return true;
    }
  return false;
}

std::uint16_t stored_power_off(std::uint16_t minutes) {
  // Moving the range up by one keeps 30 free to mean the factory setting: 30 minutes is stored as
  // 31, 45 as 46, while 29 and 60 are stored as they are.
  return minutes >= 30 && minutes <= 59 ? static_cast<std::uint16_t>(minutes + 1) : minutes;
}

std::uint16_t power_off_minutes(std::uint16_t stored) {
  // A stored 31 reads as 30 and 59 as 58; 60 is outside the range and reads as 60. A stored 30
  // also comes back as 30, so only Timers::factory() tells the factory setting from a set time of
  // 30 minutes.
  return stored >= 31 && stored <= 59 ? static_cast<std::uint16_t>(stored - 1) : stored;
}

std::uint16_t power_off_limit(const DeviceConfig& config) {
  // The product text decides here, not the pid, so a config with its own text is judged by the
  // model number in it. With neither number pair found, the reference stays empty and the limit is
  // 60.
  const auto has = [&](const char* text) { return config.product.find(text) != std::string::npos; };
  std::string reference;
  if (has("7310") || has("7325")) reference = "1.02";
  if (has("6180") || has("6189")) reference = "1.10";
  const std::string revision = config.revision.substr(0, 4);
  // The revisions are compared as text, which orders them correctly while both have the form
  // "1.02". The reference itself is not newer: "1.02" on a 7310 gives 60, "1.03" gives 4320.
  return !reference.empty() && revision > reference ? 4320 : 60;
}

// Key events ---------------------------------------------------------------

namespace {

constexpr std::uint8_t kKeyDown = 0x04;
constexpr std::uint8_t kShortPress = 0x40;
constexpr std::uint8_t kLongPress = 0x84;
constexpr std::uint64_t kShortPressLimit = 1000;
constexpr std::uint64_t kLongPressLimit = 4000;

// `key` is already shifted to bits 4-5, ready to be combined with an action code.
struct KeyOf {
  std::uint8_t key;
  bool duplex;
};

// The key (bits 4-5 of an event) of a button number, by product: the 7310
// group has the scan button (2 simplex, 3 duplex selected), stop 4, function
// 5 and reset 6; the others number their keys 0-3.
std::optional<KeyOf> key_of(std::uint16_t pid, unsigned button) {
  if (product_group(pid) == ProductGroup::Fv7310) {
    switch (button) {
      case 2: return KeyOf{0x00, false};
      case 3: return KeyOf{0x00, true};
      case 4: return KeyOf{0x10, false};
      case 5: return KeyOf{0x30, false};
      case 6: return KeyOf{0x20, false};
      default: return std::nullopt;
    }
  }
  // Without a queue the key code goes unused; this only decides that button 3 is accepted and the
  // others are refused.
  if (!has_key_queue(pid)) return button == 3 ? std::optional(KeyOf{0x30, false}) : std::nullopt;
  if (button > 3) return std::nullopt;
  // The check above limits the button to 0-3, so the shift stays within bits 4-5: button 2 gives
  // 0x20.
  return KeyOf{static_cast<std::uint8_t>(button << 4), false};
}

void add_event(KeyEvents& keys, KeyEvent e) {
  // Inserting after events of equal time keeps the order in which they were added. The long-press
  // and short-press codes of one release share a time and rely on this.
  auto at = std::upper_bound(keys.pending.begin(), keys.pending.end(), e.due_ms,
                             [](std::uint64_t due, const KeyEvent& other) { return due < other.due_ms; });
  keys.pending.insert(at, e);
}

}  // namespace

bool schedule_press(KeyEvents& keys, std::uint16_t pid, const KeyPress& press, std::string* error) {
  auto key = key_of(pid, press.button);
  if (!key) {
    if (error) *error = "button " + std::to_string(press.button) + " is not on the panel of " + product_text(pid);
    return false;
  }
  // Recorded for every product, as button_held works from this list; a refused button has returned
  // before anything changed.
  keys.presses.push_back(press);
  if (!has_key_queue(pid)) return true;  // read as the button state
  const std::uint64_t up = press.at_ms + press.duration_ms;
  // All events of a press are worked out now and wait in `pending`. Stop (key 0x10) pressed at 200
  // for 1500 ms gives 0x14 at 200, then 0x94 and 0x50 at 1700.
  add_event(keys, {press.at_ms, static_cast<std::uint8_t>(kKeyDown | key->key), key->duplex});
  // Both limits are inclusive: exactly 4000 ms still counts as a long press and exactly 1000 ms as
  // a short one.
  if (press.duration_ms > kLongPressLimit) return true;
  if (press.duration_ms > kShortPressLimit)
    add_event(keys, {up, static_cast<std::uint8_t>(kLongPress | key->key), key->duplex});
  add_event(keys, {up, static_cast<std::uint8_t>(kShortPress | key->key), key->duplex});
  return true;
}

void release_due_events(KeyEvents& keys, std::uint64_t now_ms) {
  // `pending` is sorted by due time, so the first event not yet due ends the search.
  while (!keys.pending.empty() && keys.pending.front().due_ms <= now_ms) {
    keys.queue.push_back(keys.pending.front());
    keys.pending.pop_front();
  }
}

bool button_held(const KeyEvents& keys, std::uint64_t now_ms) {
  // The end is exclusive: a press at 100 for 50 ms is held from 100 to 149, and one of zero
  // duration is never held. Presses are not removed, so the answer depends only on the time asked
  // about.
  return std::any_of(keys.presses.begin(), keys.presses.end(),
                     [&](const KeyPress& p) { return p.at_ms <= now_ms && now_ms < p.at_ms + p.duration_ms; });
}

// Reads only `queue`, so events that are due but not yet released are missed. Any length other
// than 2 yields the 12-byte record, and an empty queue yields a record with a count of zero.
Bytes take_key_record(KeyEvents& keys, std::uint8_t digit, std::size_t length) {
  constexpr std::uint8_t kMoreEvents = 0x80;
  if (length == 2) {
    Bytes record(2, 0);
    if (!keys.queue.empty()) {
      record[1] = keys.queue.front().code;
      keys.queue.pop_front();
      // Set after the pop, so the more-events bit speaks of what is left. This short form has no
      // place for the panel selection.
      record[0] = static_cast<std::uint8_t>(1 | (keys.queue.empty() ? 0 : kMoreEvents));
    }
    return record;
  }
  Bytes record(12, 0);
  const bool duplex = !keys.queue.empty() && keys.queue.front().duplex;
  std::uint8_t count = 0;
  // Ten codes fill bytes 2-11. The first event sets the selection, and one of the other selection
  // stays queued for the next read. Twelve simplex events give a count byte of 0x8A, then 0x02.
  while (count < 10 && !keys.queue.empty() && keys.queue.front().duplex == duplex) {
    record[2 + count++] = keys.queue.front().code;
    keys.queue.pop_front();
  }
  record[0] = static_cast<std::uint8_t>((duplex ? 0x80 : 0) | (digit & 0x0F));
  record[1] = static_cast<std::uint8_t>(count | (keys.queue.empty() ? 0 : kMoreEvents));
  return record;
}

DeviceState DeviceState::made(DeviceConfig config) {
  DeviceState state;
  state.config = complete(std::move(config));
  state.timers.power_off_supported = product_group(state.config.pid) != ProductGroup::Fv6120;
  state.images = std::make_shared<PageSource>();
  load_text_sheets(state, kDefaultBatch);
  // Loading the batch marked the feeder as scripted. Clearing the mark lets the first sheet of a
  // scenario replace the batch instead of joining it.
  state.feeder.scripted = false;
  return state;
}

// The feeder ---------------------------------------------------------------

namespace {

// The first sheet a scenario loads replaces the batch the device was made with.
void script_feeder(DeviceState& state) {
  // Clears once only, so later sheets of a scenario add up. `loaded` is kept: after the default
  // batch took seeds 0-2, the first scenario sheet gets seed 3.
  if (state.feeder.scripted) return;
  state.feeder.scripted = true;
  state.feeder.sheets.clear();
  state.feeder.by_hand.clear();
}

}  // namespace

void load_sheet(DeviceState& state, Sheet sheet) {
  script_feeder(state);
  Feeder& f = state.feeder;
  sheet.seed = f.loaded++;
  if (sheet.at_ms) {
    // Keeps `by_hand` sorted, which arrive_sheets depends on; sheets with the same time stay in
    // loading order.
    auto at = std::upper_bound(f.by_hand.begin(), f.by_hand.end(), *sheet.at_ms,
                               [](std::uint64_t t, const Sheet& s) { return t < *s.at_ms; });
    f.by_hand.insert(at, std::move(sheet));
    return;
  }
  f.sheets.push_back(std::move(sheet));
  state.sensors.paper = true;
}

void load_text_sheets(DeviceState& state, unsigned count) {
  for (unsigned i = 0; i < count; ++i) load_sheet(state, text_sheet());
}

void empty_feeder(DeviceState& state) {
  script_feeder(state);
  // Needed when the feeder was already scripted, as script_feeder then does nothing. Timed sheets
  // in `by_hand` remain and still arrive later.
  state.feeder.sheets.clear();
  state.sensors.paper = false;
}

void arrive_sheets(DeviceState& state, std::uint64_t now_ms) {
  Feeder& f = state.feeder;
  std::size_t due = 0;
  while (due < f.by_hand.size() && *f.by_hand[due].at_ms <= now_ms) ++due;
  // With nothing due the paper sensor keeps its value, which a set-up line may have chosen.
  if (due == 0) return;
  for (std::size_t i = 0; i < due; ++i) f.sheets.push_back(std::move(f.by_hand[i]));
  f.by_hand.erase(f.by_hand.begin(), f.by_hand.begin() + static_cast<std::ptrdiff_t>(due));
  state.sensors.paper = true;
}

// Set-up lines -------------------------------------------------------------

namespace {

bool number(std::string_view text, std::uint64_t max, std::uint64_t& out) { return parse_unsigned(text, max, out); }

// `max` must fit in T, because the value is narrowed by a cast. Text that does not parse leaves
// the field as it was.
template <typename T>
bool set_number(std::string_view text, std::uint64_t max, T& field) {
  std::uint64_t v;
  if (!number(text, max, v)) return false;
  field = static_cast<T>(v);
  return true;
}

bool set_flag(std::string_view text, bool& field) {
  if (text != "0" && text != "1") return false;
  field = text == "1";
  return true;
}

bool set_text4(std::string_view text, std::string& field) {
  if (text.size() != 4) return false;
  field = std::string(text);
  return true;
}

using Apply = bool (*)(DeviceState&, std::string_view);

// The `apply` functions capture nothing, so they convert to plain function pointers and the table
// can be constant.
struct StateKey {
  const char* name;
  const char* values;  // for messages
  Apply apply;
};

const StateKey kStateKeys[] = {
    {"support.extended", "0 or 1",
     [](DeviceState& s, std::string_view v) {
       bool on;
       if (!set_flag(v, on)) return false;
       // Replaces the capability bit alone; the other bits of byte 30 keep their values.
       s.identity.support[30] =
           static_cast<std::uint8_t>((s.identity.support[30] & ~kExtendedCapability) | (on ? kExtendedCapability : 0));
       return true;
     }},
    {"support.features", "0-255",
     [](DeviceState& s, std::string_view v) { return set_number(v, 0xFF, s.identity.support[0]); }},
    {"support.memory", "0-65535",
     [](DeviceState& s, std::string_view v) {
       std::uint16_t memory;
       if (!set_number(v, 0xFFFF, memory)) return false;
       put_be16(&s.identity.support[2], memory);
       return true;
     }},
    {"revision", "4 characters", [](DeviceState& s, std::string_view v) { return set_text4(v, s.config.revision); }},
    {"firmware", "4 characters",
     [](DeviceState& s, std::string_view v) { return set_text4(v, s.identity.firmware_version); }},
    {"board.byte2", "0-255",
     [](DeviceState& s, std::string_view v) { return set_number(v, 0xFF, s.identity.boards[2]); }},
    {"max-lines", "0-65535",
     [](DeviceState& s, std::string_view v) { return set_number(v, 0xFFFF, s.identity.max_scan_lines); }},
    {"engine", "a 32-bit state code",
     [](DeviceState& s, std::string_view v) { return set_number(v, 0xFFFFFFFF, s.identity.engine_state); }},
    {"engine.value", "a 32-bit value",
     [](DeviceState& s, std::string_view v) { return set_number(v, 0xFFFFFFFF, s.identity.engine_value); }},
    // No paper empties the feeder; paper in an empty feeder is a batch of text sheets.
    {"paper", "0 or 1",
     [](DeviceState& s, std::string_view v) {
       bool paper;
       if (!set_flag(v, paper)) return false;
       if (!paper) {
         // Unlike empty_feeder, this does not mark the feeder as scripted, and sheets due by hand
         // stay scheduled.
         s.feeder.sheets.clear();
         s.sensors.paper = false;
       } else if (s.feeder.sheets.empty()) {
         // Marking the feeder as scripted during the load stops load_sheet from clearing
         // `by_hand`. Restoring the old mark afterwards means a scenario's first own sheet still
         // replaces this batch.
         const bool scripted = s.feeder.scripted;
         s.feeder.scripted = true;
         load_text_sheets(s, kDefaultBatch);
         s.feeder.scripted = scripted;
       }
       s.sensors.paper = paper;
       return true;
     }},
    {"band", "1-16777216 bytes",
     [](DeviceState& s, std::string_view v) { return set_number(v, kMaxBand, s.identity.band) && s.identity.band > 0; }},
    {"document-size", "0-15",
     [](DeviceState& s, std::string_view v) { return set_number(v, 0x0F, s.sensors.document_size); }},
    {"cover", "open or closed",
     [](DeviceState& s, std::string_view v) {
       if (v != "open" && v != "closed") return false;
       s.sensors.cover_open = v == "open";
       return true;
     }},
    {"sleep", "0-65535 minutes",
     [](DeviceState& s, std::string_view v) { return set_number(v, 0xFFFF, s.timers.sleep); }},
    {"power-off", "0-65535 minutes or factory",
     [](DeviceState& s, std::string_view v) {
       std::uint16_t minutes;
       // The factory setting needs a word of its own, since no number of minutes is stored as 30:
       // entering 30 stores 31.
       if (v == "factory") {
         s.timers.power_off = kFactoryPowerOff;
         return true;
       }
       if (!set_number(v, 0xFFFF, minutes)) return false;
       s.timers.power_off = stored_power_off(minutes);
       return true;
     }},
    {"power-off.supported", "0 or 1",
     [](DeviceState& s, std::string_view v) { return set_flag(v, s.timers.power_off_supported); }},
    {"indicator", "0-15", [](DeviceState& s, std::string_view v) { return set_number(v, 0x0F, s.panel.digit); }},
    {"feed-error", "the 4 record bytes as a 32-bit number",
     [](DeviceState& s, std::string_view v) {
       std::uint32_t record;
       if (!set_number(v, 0xFFFFFFFF, record)) return false;
       put_be32(s.panel.feed_error.data(), record);
       return true;
     }},
};

// Returns false so that a caller can set the message and fail in one expression; `error` may be
// null.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// The highest button over all products; key_of decides which ones a given product has.
constexpr unsigned kHighestButton = 6;

}  // namespace

bool apply_setup(DeviceState& state, const Setup& setup, std::string* error) {
  switch (setup.kind) {
    case Setup::Kind::State:
      for (const StateKey& k : kStateKeys) {
        if (setup.key != k.name) continue;
        if (!k.apply(state, setup.value)) return fail(error, "state " + setup.key + " takes " + k.values);
        return true;
      }
      return fail(error, "unknown state key '" + setup.key + "'");
    case Setup::Kind::Counter:
      // Checked before the cast below, which would otherwise cut the value to its low 32 bits.
      if (setup.number > 0xFFFFFFFFu) return fail(error, "counter value over 32 bits");
      if (!set_counter(state.counters, setup.key, static_cast<std::uint32_t>(setup.number)))
        return fail(error, "unknown counter '" + setup.key + "'");
      return true;
    case Setup::Kind::Press:
      return schedule_press(state.keys, state.config.pid,
                            KeyPress{static_cast<unsigned>(setup.number), setup.at_ms, setup.duration_ms}, error);
    case Setup::Kind::FailChunk:
      // Chunks are counted from 1, so 0 would name no chunk.
      if (setup.number == 0 || setup.number > 0xFFFF) return fail(error, "fail-chunk counts chunks from 1");
      state.firmware.fail_chunk = static_cast<unsigned>(setup.number);
      state.firmware.fail_sense = setup.sense;
      return true;
    case Setup::Kind::Sheet:
      if (!setup.sheet) return fail(error, "no sheet");
      load_sheet(state, *setup.sheet);
      return true;
    case Setup::Kind::Sheets:
      load_text_sheets(state, static_cast<unsigned>(setup.number));
      return true;
    case Setup::Kind::EmptyFeeder:
      empty_feeder(state);
      return true;
  }
  return fail(error, "unknown set-up line");
}

bool check_setup(const Setup& setup, std::string* error) {
  // A press is not tried on the scratch device, which has the default product: button 0 exists on
  // 0x3A08 but would be refused there.
  if (setup.kind == Setup::Kind::Press)
    return setup.number <= kHighestButton || fail(error, "buttons are numbered 0-" + std::to_string(kHighestButton));
  // Applying the line to a throwaway device gives the same checks and messages as the real call
  // and leaves no trace.
  DeviceState scratch = DeviceState::made({});
  return apply_setup(scratch, setup, error);
}

}  // namespace fvvs
