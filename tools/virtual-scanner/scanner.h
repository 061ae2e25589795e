// The virtual scanner's engine: the device behind the two bulk pipes.
//
// It takes bulk-out transfers (command blocks and data blocks), runs each
// command through a table of handlers keyed by operation code (and by data
// type code, CDB byte 2, where commands share an operation code), and queues
// what the device sends on the bulk-in pipe: one transfer per message, read in
// pieces when the host asks for less. A scenario scripts faults; every
// transfer and every command is logged. The engine knows nothing of sockets:
// DeviceServer carries it to clients.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/virtual-scanner/clock.h"
#include "tools/virtual-scanner/device.h"
#include "tools/virtual-scanner/scenario.h"
#include "tools/virtual-scanner/wire.h"

namespace fvvs {

enum class DataPhase { None, In, Out };

struct CommandContext {
  ByteView cdb;                      // the 12-byte CDB field
  std::uint32_t transfer_length = 0;  // from the CDB
  ByteView data_out;                 // the data block's data (write commands)
  std::uint64_t now_ms = 0;          // the device's clock
};

struct Reply {
  ScsiStatus status = ScsiStatus::Good;
  Bytes data;                  // data-in; at most the transfer length is sent
  std::optional<Sense> sense;  // kept for REQUEST SENSE with a check condition
  // Bytes at the front of `data` that are not data but room for the data
  // block's header (0 or kDataHeaderSize), so that the block is made in place.
  std::size_t room = 0;

  static Reply good(Bytes data = {}) { return Reply{ScsiStatus::Good, std::move(data), std::nullopt}; }
  static Reply check(const Sense& sense) { return Reply{ScsiStatus::CheckCondition, {}, sense}; }
};

using Handler = std::function<Reply(const CommandContext&, DeviceState&)>;

struct CommandEntry {
  DataPhase phase = DataPhase::None;
  Handler handler;
};

struct LogEntry {
  enum class Kind { BulkOut, BulkIn, ResetPipe, CancelIo, Command, Malformed, Plug, Unplug };
  Kind kind = Kind::Command;
  // Transfers and pipe requests.
  std::uint8_t pipe = 0;
  std::uint32_t error = 0;  // the Windows error number answered
  bool answered = true;     // false for a request the device never answers
  Bytes bytes;              // the bytes of the transfer, or its first bytes (see size)
  std::uint32_t size = 0;   // the transfer's length: more than bytes.size() when its data were not kept
  // Commands.
  std::uint32_t number = 0;  // 1 for the first command received
  std::uint8_t opcode = 0;
  Bytes cdb;                 // cdb_length(opcode) bytes
  DataPhase phase = DataPhase::None;
  std::uint32_t transfer_length = 0;
  std::uint32_t data_out_length = 0;
  std::uint32_t data_in_length = 0;
  Bytes data_out;                      // the data the command received (when kept, see data_out_length)
  std::optional<std::uint8_t> status;  // none when no status was sent
  std::optional<Sense> sense;          // with a check condition
  std::string note;                    // fault applied, or what was wrong
};

// One line of text per entry, as the program writes its log file. A
// transfer whose data were not kept shows its first bytes and "...".
std::string format_log_entry(const LogEntry& entry);

// The log keeps every transfer's and command's length and status, and their
// bytes up to this many; longer data (image blocks, mostly) only when asked.
constexpr std::size_t kLoggedDataBytes = 16 * 1024;
// What a long transfer keeps of its bytes when its data are not kept: the
// block header and the first bytes of the data.
constexpr std::size_t kLoggedHeadBytes = 32;

// What a bulk-out transfer or a reset comes to.
struct Outcome {
  enum class Kind { Answer, Silent, Disconnect };
  Kind kind = Kind::Answer;
  std::uint32_t error = 0;   // 0, 31 stalled, 87 bad pipe, 1167 not connected
  std::uint32_t count = 0;   // bytes taken by a write
  Bytes bytes;               // bytes delivered by a read
  int replug_ms = -1;        // Disconnect: plug in again after this long (-1 never)
};

class VirtualScanner {
 public:
  explicit VirtualScanner(DeviceConfig config = {});

  // The identity with its defaults filled in.
  DeviceConfig config() const;

  // Takes a scenario's fault rules in place of the ones before and applies its
  // set-up lines to the device (presses are scheduled on the device's clock);
  // false with a message, and no change, when a set-up line does not fit it.
  bool set_scenario(Scenario scenario, std::string* error = nullptr);
  // The clock the device runs on (a SteadyClock unless a test gives another).
  void set_clock(std::shared_ptr<Clock> clock);
  // Where the images of scanned sheets come from (a PatternSource at first).
  void set_image_source(std::shared_ptr<ImageSource> source);
  // Installs a command. An operation code has either one entry for every data
  // type code or entries per data type code (an unknown one is then refused as
  // an invalid CDB field, its data phase taken from the others).
  void set_command(std::uint8_t opcode, CommandEntry entry);
  void set_command(std::uint8_t opcode, std::uint8_t subcode, CommandEntry entry);

  // A transfer on the bulk-out pipe.
  Outcome bulk_out(ByteView transfer);
  // A read on the bulk-in pipe of at most `max` bytes: the rest of the
  // current message, or nullopt when the device has nothing to send yet.
  std::optional<Outcome> bulk_in(std::uint32_t max);
  bool has_bulk_in_data() const;
  // Clears a stall of a pipe (1 or 2; another number answers 87). A reset of
  // the bulk-out pipe also drops a command that waits for its data.
  std::uint32_t reset_pipe(std::uint8_t pipe);
  void note_cancel(std::uint8_t pipe);
  // Plugging in: the device starts afresh (queues, stalls, sense, a scan in
  // progress); the command count, the scenario and the rest of the device
  // state go on.
  void power_on();
  void note_unplug();

  // Does a little of the device's work ahead of the host's reads (drawing the
  // pages of the sheet in the scanner); true when there was any. What the
  // host gets stays the same: DeviceServer calls it while no request waits.
  bool work_ahead();

  // Runs a function on the device state under the engine's lock (tests).
  void with_state(const std::function<void(DeviceState&)>& fn);
  // A copy of the device state.
  DeviceState state() const;

  std::vector<LogEntry> log() const;
  std::vector<LogEntry> commands() const;
  void clear_log();
  // Whether the log keeps the data of transfers and commands longer than
  // kLoggedDataBytes (not at first: a batch of images would fill memory).
  void keep_log_data(bool keep);
  // Keeps at most this many of the newest entries in memory (0: all of
  // them); every entry still goes to the sink. For a device that runs for
  // long, such as the program's, so that its memory stays flat.
  void limit_log(std::size_t entries);
  // Also hands every new entry to `sink` (under the engine's lock).
  void set_log_sink(std::function<void(const LogEntry&)> sink);

 private:
  struct PendingCommand {
    Bytes cdb;  // the 12-byte field
    std::uint32_t number = 0;
    std::uint32_t length = 0;
    bool oversize = false;
    Bytes data_out;
    CommandEntry entry;
    std::optional<Rule> fault;
  };
  struct Opcode {
    std::optional<CommandEntry> any;
    std::map<std::uint8_t, CommandEntry> by_subcode;
    DataPhase subcode_phase = DataPhase::None;
  };
  struct Message {
    Bytes bytes;
    std::size_t offset = 0;
  };

  // The command's entry, or one that refuses it with its sense.
  CommandEntry find_command(std::uint8_t opcode, std::uint8_t subcode) const;
  Outcome take_transfer(ByteView transfer);
  Outcome take_command_block(ByteView transfer, const BlockHeader& header);
  void execute(PendingCommand& command, ByteView data_out);
  void finish(const PendingCommand& command, Reply reply, std::uint32_t data_out_length, std::string note);
  // Queues data and status; returns the data bytes sent.
  std::uint32_t queue_reply(DataPhase phase, std::uint32_t length, Reply& reply);
  void queue(Bytes message);
  void log_command(const PendingCommand& command, std::uint32_t data_out_length, std::uint32_t data_in_length,
                   std::optional<std::uint8_t> status, std::optional<Sense> sense, std::string note);
  void note_malformed(ByteView transfer, std::string why);
  void drop_pending(const std::string& why);
  void add_log(LogEntry entry);
  // The bytes of a transfer as the log keeps them.
  Bytes logged(ByteView bytes) const;
  void flush_sink();

  mutable std::mutex lock_;
  DeviceState state_;
  std::shared_ptr<Clock> clock_ = std::make_shared<SteadyClock>();
  Scenario scenario_;
  std::map<std::uint8_t, Opcode> commands_;
  std::optional<PendingCommand> pending_;
  std::deque<Message> in_queue_;
  std::size_t in_queue_bytes_ = 0;
  bool stalled_[3] = {false, false, false};
  std::uint32_t command_count_ = 0;
  std::deque<LogEntry> log_;
  bool keep_data_ = false;
  std::size_t log_limit_ = 0;
  std::size_t sink_from_ = 0;
  std::function<void(const LogEntry&)> sink_;
};

}  // namespace fvvs
