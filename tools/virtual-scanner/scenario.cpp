/*
 * Reads scenario text line by line and keeps two lists: fault rules in slots_, each with its own
 * counters, and set-up lines in setups_. Scenario::add splits a line into words and sends set-up
 * keywords to add_setup; any other first word is a match followed by an action. The file and text
 * entry points all end in add. At run time next_fault walks the rules in the order they were added
 * and returns a copy of the first one due, so both order and counters decide which fault a command
 * gets.
 */
#include "tools/virtual-scanner/scenario.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tools/virtual-scanner/device.h"

namespace fvvs {

namespace {

constexpr std::size_t kMaxScenarioFile = 1 << 20;

bool parse_number(std::string_view s, std::uint32_t max, std::uint32_t& out, int base = 0) {
  std::uint64_t v;
  if (!parse_unsigned(s, max, v, base)) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// The words are views into the line and must not outlive it. A '#' ends the line where a word
// would start; within a word it is an ordinary character.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Fills in just the conditions the word names: "*" sets none, "@3" the ordinal 3, "18/2" operation
// code 18 with subcode 2, and "18" the operation code alone. Ordinal 0 is refused because commands
// are numbered from 1. A failure may leave the rule half filled, so the caller must discard it.
bool parse_match(std::string_view w, Rule& rule) {
  std::uint32_t v;
  if (w == "*") return true;
  if (w[0] == '@') {
    if (!parse_number(w.substr(1), 0xFFFFFFFFu, v) || v == 0) return false;
    rule.ordinal = v;
    return true;
  }
  std::size_t slash = w.find('/');
  if (!parse_number(w.substr(0, slash), 0xFF, v)) return false;
  rule.opcode = static_cast<std::uint8_t>(v);
  if (slash != std::string_view::npos) {
    if (!parse_number(w.substr(slash + 1), 0xFF, v)) return false;
    rule.subcode = static_cast<std::uint8_t>(v);
  }
  return true;
}

// A sense as a name or KEY/ASC/ASCQ in hex.
bool parse_sense(std::string_view w, Sense& sense) {
  if (auto named = named_sense(w)) {
    sense = *named;
    return true;
  }
  std::size_t a = w.find('/');
  // Without a first slash the second search is skipped, as npos + 1 would wrap to 0 and search
  // from the start.
  std::size_t b = a == std::string_view::npos ? a : w.find('/', a + 1);
  if (b == std::string_view::npos) return false;
  std::uint32_t key, asc, ascq;
  // Read in base 16 without a prefix: "3/3A/00" gives key 3, ASC 0x3A and ASCQ 0. The key is
  // limited to four bits. The sense is written after all three parts have parsed, and its other
  // fields are left alone.
  if (!parse_number(w.substr(0, a), 0x0F, key, 16) || !parse_number(w.substr(a + 1, b - a - 1), 0xFF, asc, 16) ||
      !parse_number(w.substr(b + 1), 0xFF, ascq, 16))
    return false;
  sense.key = static_cast<std::uint8_t>(key);
  sense.asc = static_cast<std::uint8_t>(asc);
  sense.ascq = static_cast<std::uint8_t>(ascq);
  return true;
}

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Splits "key=value"; false without '=' or with an empty key.
bool split_pair(std::string_view word, std::string_view& key, std::string_view& value) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  key = word.substr(0, eq);
  value = word.substr(eq + 1);
  return true;
}

constexpr std::uint64_t kDefaultPressMs = 100;
constexpr std::uint64_t kMaxSheetsLine = 10000;
// Bounds both the start and the duration of a press, so their sum is at most 2^49 and cannot
// overflow 64 bits.
constexpr std::uint64_t kMaxMs = 1ull << 48;

}  // namespace

// A condition that is not set matches everything, so a rule made from "*" applies to every
// command.
bool Rule::matches(std::uint32_t number, std::uint8_t op, std::uint8_t sub) const {
  if (ordinal && *ordinal != number) return false;
  if (opcode && *opcode != op) return false;
  if (subcode && *subcode != sub) return false;
  return true;
}

// A blank or comment line succeeds and adds nothing. A rule is stored after the whole line has
// parsed, so a failed line leaves the scenario as it was.
bool Scenario::add(std::string_view line, std::string* error) {
  auto words = split_words(line);
  if (words.empty()) return true;
  std::string text(line.substr(0, line.find('#')));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
  if (words[0] == "state" || words[0] == "counter" || words[0] == "press" || words[0] == "fail-chunk" ||
      words[0] == "sheet" || words[0] == "sheets" || words[0] == "feeder")
    return add_setup(words[0], words, std::move(text), error);
  Rule rule;
  rule.text = std::move(text);
  if (!parse_match(words[0], rule)) return fail(error, "bad match '" + std::string(words[0]) + "'");

  std::vector<std::string_view> rest;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    std::uint32_t v;
    // skip= and times= may stand anywhere after the match. They are taken out here, so the
    // action's own arguments sit at fixed places in `rest`.
    if (w.starts_with("skip=")) {
      if (!parse_number(w.substr(5), 0xFFFFFFFFu, v)) return fail(error, "bad " + std::string(w));
      rule.skip = v;
    } else if (w == "times=*") {
      rule.unlimited = true;
    } else if (w.starts_with("times=")) {
      if (!parse_number(w.substr(6), 0xFFFFFFFFu, v) || v == 0) return fail(error, "bad " + std::string(w));
      rule.times = v;
    } else {
      rest.push_back(w);
    }
  }
  if (rest.empty()) return fail(error, "no action");

  std::string_view action = rest[0];
  // Counts the words of `rest` the action has consumed. Each branch sets it, and the check after
  // the branches reports the first word left over.
  std::size_t used = 1;
  if (action == "busy") {
    rule.action = FaultAction::Busy;
  } else if (action == "check") {
    rule.action = FaultAction::Check;
    if (rest.size() < 2 || !parse_sense(rest[1], rule.sense))
      return fail(error, "check needs a sense: KEY/ASC/ASCQ or one of " + sense_names());
    used = 2;
    for (; used < rest.size(); ++used) {
      std::string_view w = rest[used];
      std::uint32_t v;
      if (w == "ili") {
        rule.sense.ili = true;
      } else if (w == "eom") {
        rule.sense.eom = true;
      } else if (w.starts_with("info=") && parse_number(w.substr(5), 0xFFFFFFFFu, v)) {
        rule.sense.information = v;
      } else {
        // An unknown modifier, or info= with a bad number, stops the loop unconsumed and is then
        // reported as unexpected.
        break;
      }
    }
  } else if (action == "stall") {
    if (rest.size() < 2 || (rest[1] != "in" && rest[1] != "out")) return fail(error, "stall needs 'in' or 'out'");
    rule.action = rest[1] == "in" ? FaultAction::StallIn : FaultAction::StallOut;
    used = 2;
  } else if (action == "disconnect") {
    rule.action = FaultAction::Disconnect;
    std::uint32_t v;
    if (rest.size() > 1 && rest[1].starts_with("replug=")) {
      // The limit of one hour in milliseconds also keeps the value within an int.
      if (!parse_number(rest[1].substr(7), 3600000, v)) return fail(error, "bad " + std::string(rest[1]));
      rule.replug_ms = static_cast<int>(v);
      used = 2;
    }
  } else if (action == "silence") {
    rule.action = FaultAction::Silence;
    if (rest.size() > 1 && rest[1] == "write") {
      rule.action = FaultAction::SilenceWrite;
      used = 2;
    }
  } else if (action == "answer") {
    rule.action = FaultAction::Answer;
    // Hex digits, two per byte.
    const std::string_view hex = rest.size() > 1 ? rest[1] : std::string_view{};
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * 4096 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
      return fail(error, "answer needs the data bytes in hex (two digits a byte, at most 4096 bytes)");
    // The digits and the even length were checked above, so the conversion cannot throw: "0a1F"
    // becomes the bytes 0x0A and 0x1F.
    for (std::size_t i = 0; i < hex.size(); i += 2)
      rule.data.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    used = 2;
  } else {
    return fail(error, "unknown action '" + std::string(action) + "'");
  }
  if (used != rest.size()) return fail(error, "unexpected '" + std::string(rest[used]) + "'");
  slots_.push_back(Slot{std::move(rule)});
  return true;
}

bool Scenario::add_setup(std::string_view keyword, const std::vector<std::string_view>& words, std::string text,
                         std::string* error) {
  // Entries gather here and join setups_ after all of them pass check_setup, so a state line with
  // one bad pair adds none of its pairs.
  std::vector<Setup> added;
  Setup setup;
  setup.text = text;
  std::string_view key, value;
  if (keyword == "state") {
    setup.kind = Setup::Kind::State;
    if (words.size() < 2) return fail(error, "state needs KEY=VALUE");
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!split_pair(words[i], key, value)) return fail(error, "state needs KEY=VALUE, not '" + std::string(words[i]) + "'");
      setup.key = std::string(key);
      setup.value = std::string(value);
      added.push_back(setup);
    }
  } else if (keyword == "counter" || keyword == "press") {
    setup.kind = keyword == "counter" ? Setup::Kind::Counter : Setup::Kind::Press;
    setup.duration_ms = kDefaultPressMs;
    bool named = false, valued = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::uint64_t v = 0;
      if (!split_pair(words[i], key, value)) return fail(error, "unexpected '" + std::string(words[i]) + "'");
      // Both keywords share this loop, and a key that belongs to the other one is refused. When a
      // key is repeated the last value wins. A press without duration= lasts kDefaultPressMs.
      const bool counter = setup.kind == Setup::Kind::Counter;
      if (counter && key == "name") {
        setup.key = std::string(value);
        named = true;
      } else if (counter && key == "value" && parse_unsigned(value, 0xFFFFFFFFu, v)) {
        setup.number = v;
        valued = true;
      } else if (!counter && key == "button" && parse_unsigned(value, 0xFF, v)) {
        setup.number = v;
        named = true;
      } else if (!counter && key == "at" && parse_unsigned(value, kMaxMs, v)) {
        setup.at_ms = v;
        valued = true;
      } else if (!counter && key == "duration" && parse_unsigned(value, kMaxMs, v)) {
        setup.duration_ms = v;
      } else {
        return fail(error, "bad " + std::string(words[i]));
      }
    }
    if (!named || !valued)
      return fail(error, setup.kind == Setup::Kind::Counter ? "counter needs name=NAME value=N"
                                                            : "press needs button=N at=MS");
    added.push_back(setup);
  } else if (keyword == "sheet") {
    setup.kind = Setup::Kind::Sheet;
    Sheet sheet;
    if (!parse_sheet(std::vector<std::string_view>(words.begin() + 1, words.end()), sheet, error)) return false;
    sheet.text = text;
    // Shared and const, so the copies made of a setup refer to one sheet.
    setup.sheet = std::make_shared<const Sheet>(std::move(sheet));
    added.push_back(setup);
  } else if (keyword == "sheets") {
    setup.kind = Setup::Kind::Sheets;
    if (words.size() != 2 || !parse_unsigned(words[1], kMaxSheetsLine, setup.number) || setup.number == 0)
      return fail(error, "sheets needs a count of 1-" + std::to_string(kMaxSheetsLine));
    added.push_back(setup);
  } else if (keyword == "feeder") {
    setup.kind = Setup::Kind::EmptyFeeder;
    if (words.size() != 2 || words[1] != "empty") return fail(error, "feeder takes 'empty'");
    added.push_back(setup);
  } else {
    setup.kind = Setup::Kind::FailChunk;
    // Used when the line gives no sense. This last branch takes any keyword not tested above, so a
    // keyword newly listed in add needs its own branch before it.
    setup.sense = senses::kInternalError;
    if (words.size() < 2 || words.size() > 3 || !parse_unsigned(words[1], 0xFFFF, setup.number))
      return fail(error, "fail-chunk needs a chunk number and may have a sense");
    if (words.size() == 3 && !parse_sense(words[2], setup.sense))
      return fail(error, "fail-chunk: a sense is KEY/ASC/ASCQ or one of " + sense_names());
    added.push_back(setup);
  }
  for (const Setup& a : added)
    if (!check_setup(a, error)) return false;
  setups_.insert(setups_.end(), added.begin(), added.end());
  return true;
}

// Lines are counted from 1, blank ones included, for the error message. Lines before a bad one
// stay added; parse avoids a partial result by discarding its whole scenario.
bool Scenario::add_lines(std::string_view text, std::string* error) {
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::string message;
    if (!add(line, &message)) return fail(error, "line " + std::to_string(number) + ": " + message);
  }
  return true;
}

std::optional<Scenario> Scenario::parse(std::string_view text, std::string* error) {
  Scenario scenario;
  if (!scenario.add_lines(text, error)) return std::nullopt;
  return scenario;
}

bool Scenario::add_file(const std::string& path, std::string* error) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(error, "cannot open " + path);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxScenarioFile) text.append(buf, buf + n);
  ::close(fd);
  if (n < 0) return fail(error, "cannot read " + path);
  // The loop stops soon after the limit is passed, so an endless source cannot fill memory; the
  // text is then refused whole, not cut.
  if (text.size() > kMaxScenarioFile)
    return fail(error, path + " is larger than a scenario file may be (" + std::to_string(kMaxScenarioFile) + " bytes)");
  return add_lines(text, error);
}

std::optional<Rule> Scenario::next_fault(std::uint32_t number, std::uint8_t opcode, std::uint8_t subcode) {
  std::optional<Rule> chosen;
  for (Slot& slot : slots_) {
    if (!slot.rule.matches(number, opcode, subcode)) continue;
    // Every matching rule counts the command, even when an earlier rule is already chosen. With A
    // times=1 before B skip=1, both matching everything, A takes the first command and B the
    // second, because B had counted the first as well.
    ++slot.seen;
    if (chosen || slot.seen <= slot.rule.skip) continue;
    if (!slot.rule.unlimited && slot.fired >= slot.rule.times) continue;
    // Spent by the chosen rule alone, so a later rule that was also due keeps its remaining times.
    // With skip=2 times=1 a rule fires on its third match, unless an earlier rule takes that
    // command.
    ++slot.fired;
    chosen = slot.rule;
  }
  return chosen;
}

}  // namespace fvvs
