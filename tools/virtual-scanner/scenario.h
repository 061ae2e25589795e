// Scripted faults and the set-up of the virtual scanner.
//
// A scenario is a list of lines. A fault rule:
//
//   <match> [skip=N] [times=N|*] <action> [arguments]
//
// match:   *           every command
//          0x12        commands with this operation code
//          0x28/0x80   operation code and data type code (CDB byte 2)
//          @5          the fifth command the device received (counted from 1)
// actions: busy                                 status BUSY, nothing done
//          check <sense> [info=N] [ili] [eom]   CHECK CONDITION with that sense
//          stall in|out                         the pipe stalls until it is reset
//          disconnect [replug=MS]               the device is unplugged
//          silence [write]                      no answer at all
//          answer HEX                           good status with these data-in bytes
//
// A sense is a name (jam, no-paper, double-feed, cover-open, invalid-field,
// ...) or KEY/ASC/ASCQ in hex (3/80/01). Every rule counts the commands it
// matches; it applies from match skip+1 on, `times` times (1 by default, `*`
// without end). When several rules apply to one command the first one in the
// list wins. '#' starts a comment.
//
// Set-up lines change the device's state when the scenario is given to it:
//
//   state KEY=VALUE [KEY=VALUE]...          device values (PROTOCOL.md lists the keys)
//   counter name=NAME value=N               a counter of the scanner's memory
//   press button=N at=MS [duration=MS]      a panel button press on the device's clock
//   fail-chunk N [SENSE]                    the Nth chunk of the next firmware download fails
//   sheet [front=PAGE] [back=PAGE] ...      a sheet for the feeder (sheet.h)
//   sheets N                                N sheets with text on both sides
//   feeder empty                            no sheets in the feeder
//
// The first line that loads the feeder (sheet, sheets or feeder) takes the
// place of the batch the device was made with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/virtual-scanner/sheet.h"
#include "tools/virtual-scanner/wire.h"

namespace fvvs {

enum class FaultAction {
  Busy,          // status 8 for the command
  Check,         // status 2 with the rule's sense
  StallIn,       // the command is taken, then the bulk-in pipe stalls instead of answering
  StallOut,      // the command block is refused with a stall of the bulk-out pipe
  Disconnect,    // the command block is answered "device not connected" and the device unplugs
  Silence,       // the command is taken and never answered
  SilenceWrite,  // the command block's write is never answered
  Answer,        // good status with the rule's data-in bytes; the command does not run
};

// A set-up line.
struct Setup {
  enum class Kind { State, Counter, Press, FailChunk, Sheet, Sheets, EmptyFeeder };
  Kind kind = Kind::State;
  std::string key;                // State: the key; Counter: the counter's name
  std::string value;              // State: the value as written
  std::uint64_t number = 0;       // Counter: the value; Press: the button; FailChunk: the chunk; Sheets: the count
  std::uint64_t at_ms = 0;        // Press: when the button goes down
  std::uint64_t duration_ms = 0;  // Press: how long it is held
  Sense sense;                    // FailChunk: the sense of the failing chunk
  std::shared_ptr<const fvvs::Sheet> sheet;  // Sheet: the sheet
  std::string text;               // the line as written
};

struct Rule {
  std::optional<std::uint8_t> opcode;
  std::optional<std::uint8_t> subcode;
  std::optional<std::uint32_t> ordinal;
  std::uint32_t skip = 0;
  std::uint32_t times = 1;
  bool unlimited = false;
  FaultAction action = FaultAction::Busy;
  Sense sense;
  int replug_ms = -1;  // disconnect: plug in again after this many ms; -1 never
  Bytes data;          // answer: the data-in bytes
  std::string text;    // the rule as written, for the command log

  bool matches(std::uint32_t number, std::uint8_t op, std::uint8_t sub) const;
};

class Scenario {
 public:
  // Parses a whole scenario; nullopt with a message naming the line otherwise.
  static std::optional<Scenario> parse(std::string_view text, std::string* error = nullptr);

  // Adds one line (comments and blank lines add nothing).
  bool add(std::string_view line, std::string* error = nullptr);
  // Adds every line of a text, or of a file; on an error the message names
  // the line and the rules before it stay added.
  bool add_lines(std::string_view text, std::string* error = nullptr);
  bool add_file(const std::string& path, std::string* error = nullptr);

  // Counts command `number` against every rule and returns the rule that
  // applies to it, if any.
  std::optional<Rule> next_fault(std::uint32_t number, std::uint8_t opcode, std::uint8_t subcode);

  // The set-up lines in their order.
  const std::vector<Setup>& setups() const { return setups_; }

  bool empty() const { return slots_.empty() && setups_.empty(); }

 private:
  struct Slot {
    Rule rule;
    std::uint32_t seen = 0;
    std::uint32_t fired = 0;
  };
  bool add_setup(std::string_view keyword, const std::vector<std::string_view>& words, std::string text,
                 std::string* error);

  std::vector<Slot> slots_;
  std::vector<Setup> setups_;
};

}  // namespace fvvs
