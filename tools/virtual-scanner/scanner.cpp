/*
 * Emulates the device end of a pair of bulk pipes: a host's writes become commands, and the
 * replies wait in a queue until the host reads them. A write passes through bulk_out,
 * take_transfer and take_command_block; a command that expects data is parked in pending_ until
 * its data block arrives, others go straight to execute, and finish queues the answer and logs it.
 * Each public method takes lock_, while the private ones expect it held and must not call public
 * ones. New log entries gather in log_ and reach the sink through flush_sink, near the end of a
 * public call.
 */
#include "tools/virtual-scanner/scanner.h"

#include <algorithm>

#include "pal/base/errors.h"
#include "tools/virtual-scanner/commands.h"
#include "tools/virtual-scanner/paper.h"

namespace fvvs {

namespace {

// The host may leave answers unread; beyond this many queued bytes the oldest
// messages are dropped so that a careless client cannot grow the device.
constexpr std::size_t kMaxQueuedBytes = 32u << 20;

const char* phase_name(DataPhase phase) {
  switch (phase) {
    case DataPhase::In: return "in";
    case DataPhase::Out: return "out";
    default: return "none";
  }
}

std::string hex2(std::uint8_t v) { return hex(ByteView(&v, 1)); }

Outcome answer(std::uint32_t error, std::uint32_t count = 0) {
  Outcome out;
  out.error = error;
  out.count = count;
  return out;
}
// Shared answer for a halted bulk-out pipe. Its count of 0 tells the host that none of the
// transfer was taken.
const Outcome kStalled = answer(static_cast<std::uint32_t>(ERROR_GEN_FAILURE));

}  // namespace

// Builds one line by entry kind and appends the note last. The byte count is the larger of size
// and the kept bytes, so a 20000-byte transfer logged with 32 bytes prints "bytes=20000", the hex
// of those 32, then "...". A command that never got a status prints "status=-".
std::string format_log_entry(const LogEntry& e) {
  std::string line;
  auto transfer = [&](const char* what) {
    line = std::string(what) + " pipe=" + std::to_string(e.pipe);
    line += e.answered ? " error=" + std::to_string(e.error) : std::string(" unanswered");
    line += " bytes=" + std::to_string(std::max<std::size_t>(e.size, e.bytes.size())) + " " + hex(e.bytes);
    if (e.size > e.bytes.size()) line += "...";
  };
  switch (e.kind) {
    case LogEntry::Kind::BulkOut: transfer("out"); break;
    case LogEntry::Kind::BulkIn: transfer("in"); break;
    case LogEntry::Kind::ResetPipe: line = "reset pipe=" + std::to_string(e.pipe) + " error=" + std::to_string(e.error); break;
    case LogEntry::Kind::CancelIo: line = "cancel pipe=" + std::to_string(e.pipe); break;
    case LogEntry::Kind::Plug: line = "plug"; break;
    case LogEntry::Kind::Unplug: line = "unplug"; break;
    case LogEntry::Kind::Malformed:
      line = "malformed bytes=" + std::to_string(std::max<std::size_t>(e.size, e.bytes.size())) + " " + hex(e.bytes);
      if (e.size > e.bytes.size()) line += "...";
      break;
    case LogEntry::Kind::Command:
      line = "command #" + std::to_string(e.number) + " op=" + hex2(e.opcode) + " cdb=" + hex(e.cdb) +
             " phase=" + phase_name(e.phase) + " length=" + std::to_string(e.transfer_length) +
             " out=" + std::to_string(e.data_out_length) + " in=" + std::to_string(e.data_in_length) +
             " status=" + (e.status ? hex2(*e.status) : std::string("-"));
      if (e.sense)
        line += " sense=" + hex2(e.sense->key) + "/" + hex2(e.sense->asc) + "/" + hex2(e.sense->ascq);
      break;
  }
  if (!e.note.empty()) line += " note=\"" + e.note + "\"";
  return line;
}

VirtualScanner::VirtualScanner(DeviceConfig config) : state_(DeviceState::made(std::move(config))) {
  // Must run without lock_ held, since set_command takes it and the mutex is not recursive.
  install_commands(*this);
}

DeviceConfig VirtualScanner::config() const {
  std::lock_guard guard(lock_);
  return state_.config;
}

bool VirtualScanner::set_scenario(Scenario scenario, std::string* error) {
  std::lock_guard guard(lock_);
  // Set-up lines are applied to a copy, so a failure at the third line also discards the effect of
  // the first two. The device and the fault rules are replaced together, after every line has
  // fitted.
  DeviceState state = state_;
  for (const Setup& setup : scenario.setups()) {
    std::string message;
    if (!apply_setup(state, setup, &message)) {
      if (error) *error = setup.text + ": " + message;
      return false;
    }
  }
  state_ = std::move(state);
  scenario_ = std::move(scenario);
  return true;
}

void VirtualScanner::set_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard guard(lock_);
  clock_ = std::move(clock);
}

void VirtualScanner::set_image_source(std::shared_ptr<ImageSource> source) {
  std::lock_guard guard(lock_);
  state_.images = std::move(source);
}

// Replaces whatever the operation code had, including its entries per subcode, because
// find_command looks at `any` first and would never reach them.
void VirtualScanner::set_command(std::uint8_t opcode, CommandEntry entry) {
  std::lock_guard guard(lock_);
  Opcode& slot = commands_[opcode];
  slot.by_subcode.clear();
  slot.any = std::move(entry);
}

void VirtualScanner::set_command(std::uint8_t opcode, std::uint8_t subcode, CommandEntry entry) {
  std::lock_guard guard(lock_);
  Opcode& slot = commands_[opcode];
  slot.any.reset();
  // The phase of the latest entry installed stands for the whole operation code when an unknown
  // subcode is refused. Entries that share an operation code should therefore agree on their
  // phase.
  slot.subcode_phase = entry.phase;
  slot.by_subcode[subcode] = std::move(entry);
}

// Returns a usable entry in every case: an unknown command gets a handler that answers with a
// check condition, so the caller runs refusals like real commands. For a known operation code with
// an unknown subcode the phase is kept, so a host that goes on to send its data block still finds
// the device waiting for it.
CommandEntry VirtualScanner::find_command(std::uint8_t opcode, std::uint8_t subcode) const {
  auto refuse = [](DataPhase phase, Sense sense) {
    return CommandEntry{phase, [sense](const CommandContext&, DeviceState&) { return Reply::check(sense); }};
  };
  auto it = commands_.find(opcode);
  if (it == commands_.end()) return refuse(DataPhase::None, senses::kInvalidOpcode);
  if (it->second.any) return *it->second.any;
  auto sub = it->second.by_subcode.find(subcode);
  if (sub == it->second.by_subcode.end()) return refuse(it->second.subcode_phase, senses::kInvalidField);
  return sub->second;
}

void VirtualScanner::add_log(LogEntry entry) { log_.push_back(std::move(entry)); }

Bytes VirtualScanner::logged(ByteView bytes) const {
  // Either everything is kept or just the head: 16384 bytes are stored whole, 16385 bytes shrink
  // to 32 unless keep_data_ is set. Callers that shorten a transfer record its real length
  // separately.
  const std::size_t kept = keep_data_ || bytes.size() <= kLoggedDataBytes ? bytes.size() : kLoggedHeadBytes;
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
}

// Hands over the entries from sink_from_ on, then trims. The sink runs with lock_ held, so it must
// not call back into the scanner. Without a sink the entries count as delivered.
void VirtualScanner::flush_sink() {
  if (sink_)
    for (; sink_from_ < log_.size(); ++sink_from_) sink_(log_[sink_from_]);
  sink_from_ = log_.size();
  // Entries are dropped only here, once every new one went to the sink.
  if (log_limit_ && log_.size() > log_limit_) {
    // With 12 entries and a limit of 10, the two oldest go. The index must then be set again,
    // because erasing at the front shifts every position.
    const std::size_t drop = log_.size() - log_limit_;
    log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(drop));
    sink_from_ = log_.size();
  }
}

void VirtualScanner::log_command(const PendingCommand& command, std::uint32_t data_out_length,
                                 std::uint32_t data_in_length, std::optional<std::uint8_t> status,
                                 std::optional<Sense> sense, std::string note) {
  LogEntry e;
  e.kind = LogEntry::Kind::Command;
  e.number = command.number;
  e.opcode = command.cdb[0];
  // The field is longer than some CDBs, so just the bytes that belong to this operation code are
  // logged, not the padding.
  e.cdb.assign(command.cdb.begin(), command.cdb.begin() + static_cast<std::ptrdiff_t>(cdb_length(command.cdb[0])));
  e.phase = command.entry.phase;
  e.transfer_length = command.length;
  e.data_out_length = data_out_length;
  e.data_in_length = data_in_length;
  e.data_out = logged(command.data_out);
  e.status = status;
  e.sense = sense;
  e.note = std::move(note);
  add_log(std::move(e));
}

void VirtualScanner::note_malformed(ByteView transfer, std::string why) {
  LogEntry e;
  e.kind = LogEntry::Kind::Malformed;
  e.bytes = logged(transfer);
  e.size = static_cast<std::uint32_t>(transfer.size());
  e.note = std::move(why);
  add_log(std::move(e));
}

// Logs the abandoned command without a status, since nothing is queued for it. Does nothing when
// no command waits.
void VirtualScanner::drop_pending(const std::string& why) {
  if (!pending_) return;
  log_command(*pending_, 0, 0, std::nullopt, std::nullopt, "dropped: " + why);
  pending_.reset();
}

Outcome VirtualScanner::bulk_out(ByteView transfer) {
  std::lock_guard guard(lock_);
  // The length of the log before processing marks where the transfer's own entry is inserted
  // afterwards. This works because nothing below bulk_out flushes or trims the log; a flush in
  // between would show the sink the effects before their cause.
  const std::size_t mark = log_.size();
  Outcome out = take_transfer(transfer);
  LogEntry e;
  e.kind = LogEntry::Kind::BulkOut;
  e.pipe = kBulkOutPipe;
  e.error = out.error;
  e.answered = out.kind != Outcome::Kind::Silent;
  e.bytes = logged(transfer);
  e.size = static_cast<std::uint32_t>(transfer.size());
  // The transfer goes before the entries it caused.
  log_.insert(log_.begin() + static_cast<std::ptrdiff_t>(mark), std::move(e));
  flush_sink();
  return out;
}

Outcome VirtualScanner::take_transfer(ByteView transfer) {
  const auto size = static_cast<std::uint32_t>(transfer.size());
  // A halted pipe refuses everything before parsing, until reset_pipe or power_on clears the flag.
  // No command is counted and no fault rule advances.
  if (stalled_[kBulkOutPipe]) return kStalled;
  auto header = parse_block_header(transfer);
  if (pending_) {
    if (header && is_data_header(*header)) {
      PendingCommand command = std::move(*pending_);
      // Moving out of the optional leaves it engaged with an emptied command, so it has to be
      // reset, or the next transfer would be taken as this command's data.
      pending_.reset();
      // Three lengths must agree: the header's field, the bytes received, and the CDB's length
      // plus the header. A CDB asking for 100 bytes needs a block of 100 + kDataHeaderSize. A
      // mismatch ends the command with a check condition but does not halt the pipe.
      if (header->length == size && size == command.length + kDataHeaderSize) {
        execute(command, transfer.subspan(kDataHeaderSize));
      } else {
        finish(command, Reply::check(senses::kParameterLength), size - static_cast<std::uint32_t>(kDataHeaderSize),
               "data block of " + std::to_string(size) + " bytes, length field " + std::to_string(header->length) +
                   ", expected " + std::to_string(command.length + kDataHeaderSize));
      }
      return answer(0, size);
    }
    if (header && is_command_header(*header)) {
      // The new command block is not lost: control falls through to the end of the method, where
      // it runs as a command of its own.
      drop_pending("a command block came instead of the data");
    } else {
      drop_pending("the data block was malformed");
      note_malformed(transfer, "not a data block");
      stalled_[kBulkOutPipe] = true;
      return kStalled;
    }
  }
  if (header && is_data_header(*header)) {
    // A data phase for a command the device took as one without data (an
    // unknown operation code): read and thrown away.
    note_malformed(transfer, "data block without a command, discarded");
    return answer(0, size);
  }
  if (!header || !is_command_header(*header)) {
    note_malformed(transfer, "not a command block");
    stalled_[kBulkOutPipe] = true;
    return kStalled;
  }
  return take_command_block(transfer, *header);
}

Outcome VirtualScanner::take_command_block(ByteView transfer, const BlockHeader& header) {
  const auto size = static_cast<std::uint32_t>(transfer.size());
  const Outcome taken = answer(0, size);
  PendingCommand command;
  // Numbers go on across power cycles and new scenarios, and refused blocks use one up too, so a
  // rule tied to an ordinal counts from the scanner's construction.
  command.number = ++command_count_;
  // Filled with zeros first, so a block that ends early leaves the missing CDB bytes at 0.
  command.cdb.assign(kCdbFieldSize, 0);
  std::copy(transfer.begin() + static_cast<std::ptrdiff_t>(kCdbFieldOffset),
            transfer.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, kCommandBlockSize)),
            command.cdb.begin());
  if (size != kCommandBlockSize || header.length != kCommandBlockSize) {
    // A CDB that does not fit the 12-byte field: refused like a bad CDB.
    finish(command, Reply::check(senses::kInvalidField), 0,
           "command block of " + std::to_string(size) + " bytes, length field " + std::to_string(header.length));
    return taken;
  }
  const std::uint8_t opcode = command.cdb[0];
  const std::uint8_t subcode = command.cdb[2];
  // Called once per well-sized command, because each call advances the rules' counters. A block
  // refused above for its size consumes no fault.
  command.fault = scenario_.next_fault(command.number, opcode, subcode);
  if (command.fault) {
    const std::string note = "scenario: " + command.fault->text;
    // These three actions replace the answer to the write itself, so they are settled here and the
    // handler never runs. The other actions accept the write and stay in command.fault for
    // execute, after the data block if there is one.
    switch (command.fault->action) {
      case FaultAction::StallOut:
        stalled_[kBulkOutPipe] = true;
        log_command(command, 0, 0, std::nullopt, std::nullopt, note);
        return kStalled;
      case FaultAction::SilenceWrite: {
        log_command(command, 0, 0, std::nullopt, std::nullopt, note);
        Outcome out;
        out.kind = Outcome::Kind::Silent;
        return out;
      }
      case FaultAction::Disconnect: {
        log_command(command, 0, 0, std::nullopt, std::nullopt, note);
        Outcome out = answer(static_cast<std::uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
        out.kind = Outcome::Kind::Disconnect;
        out.replug_ms = command.fault->replug_ms;
        return out;
      }
      default: break;  // applied when the command runs
    }
  }
  command.entry = find_command(opcode, subcode);
  command.length = cdb_transfer_length(command.cdb);
  // A zero length means there is no data to move in either direction, so a write command runs at
  // once instead of waiting for a block.
  if (command.length == 0) command.entry.phase = DataPhase::None;
  if (command.entry.phase != DataPhase::None && command.length > kMaxDataLength) {
    // Refused before any data moves.
    command.entry.phase = DataPhase::None;
    command.oversize = true;
  }
  if (command.entry.phase == DataPhase::Out) {
    pending_ = std::move(command);
    return taken;
  }
  execute(command, {});
  return taken;
}

// Runs a command whose data, if any, is complete. A scripted fault wins over the oversize refusal,
// and both bypass the handler, leaving the device state it would have changed as it was.
void VirtualScanner::execute(PendingCommand& command, ByteView data_out) {
  const Rule* fault = command.fault ? &*command.fault : nullptr;
  const auto out_length = static_cast<std::uint32_t>(data_out.size());
  command.data_out.assign(data_out.begin(), data_out.end());
  const std::string note = fault ? "scenario: " + fault->text : std::string();
  // Nothing is queued in either case. After a stall the host's read fails at once; after silence
  // it finds no new message and waits.
  if (fault && (fault->action == FaultAction::StallIn || fault->action == FaultAction::Silence)) {
    if (fault->action == FaultAction::StallIn) stalled_[kBulkInPipe] = true;
    log_command(command, out_length, 0, std::nullopt, std::nullopt, note);
    return;
  }
  Reply reply;
  if (fault && fault->action == FaultAction::Busy) {
    reply.status = ScsiStatus::Busy;
  } else if (fault && fault->action == FaultAction::Check) {
    reply = Reply::check(fault->sense);
  } else if (fault && fault->action == FaultAction::Answer) {
    reply = Reply::good(fault->data);
  } else if (command.oversize) {
    reply = Reply::check(senses::kInvalidField);
  } else {
    // The sense of the previous command lives until the next command; only
    // REQUEST SENSE reads it (and clears it itself).
    if (command.cdb[0] != kRequestSense) state_.kept_sense.reset();
    CommandContext context{command.cdb, command.length, data_out, clock_->now_ms()};
    // Sheets due by this time are put in place before the handler runs, and both use the same
    // clock reading, so they agree on what has arrived.
    arrive_sheets(state_, context.now_ms);
    reply = command.entry.handler(context, state_);
  }
  finish(command, std::move(reply), out_length,
         command.oversize && note.empty() ? "transfer length " + std::to_string(command.length) + " over the limit"
                                          : note);
}

void VirtualScanner::finish(const PendingCommand& command, Reply reply, std::uint32_t data_out_length,
                            std::string note) {
  std::optional<Sense> sense;
  if (reply.status == ScsiStatus::CheckCondition) {
    // A check condition without a sense still stores a default one, so REQUEST SENSE finds
    // something from this command and not an older sense. Other statuses leave the stored sense
    // alone.
    sense = reply.sense.value_or(Sense{});
    state_.kept_sense = sense;
  }
  // Queued before logging, because the log needs the number of data bytes really sent.
  std::uint32_t data_in_length = queue_reply(command.entry.phase, command.length, reply);
  log_command(command, data_out_length, data_in_length, static_cast<std::uint8_t>(reply.status), sense,
              std::move(note));
}

// Sends the status alone unless the command reads data. Otherwise, with 100 bytes asked and 60
// supplied, one message carries header, 60 bytes and status; with 100 or more supplied, the first
// 100 form one message and the status a second. A check condition on a read thus sends an empty
// data block with the status attached.
std::uint32_t VirtualScanner::queue_reply(DataPhase phase, std::uint32_t length, Reply& reply) {
  const auto status = make_status_block(static_cast<std::uint8_t>(reply.status));
  if (phase != DataPhase::In || length == 0) {
    queue(Bytes(status.begin(), status.end()));
    return 0;
  }
  // Clamped to the data so that the subtraction below cannot wrap when a handler claims more room
  // than it supplied.
  const std::size_t room = std::min(reply.room, reply.data.size());
  const std::size_t sent = std::min<std::size_t>(reply.data.size() - room, length);
  Bytes message;
  if (room == kDataHeaderSize) {
    // The handler left room for the header: the block is made in place.
    reply.data.resize(kDataHeaderSize + sent);
    message = frame_data_block(std::move(reply.data));
  } else {
    message = make_data_block(ByteView(reply.data.data() + room, sent));
  }
  if (sent < length) {
    // Shorter than asked: the status follows the data in the same transfer.
    message.insert(message.end(), status.begin(), status.end());
    queue(std::move(message));
  } else {
    queue(std::move(message));
    queue(Bytes(status.begin(), status.end()));
  }
  return static_cast<std::uint32_t>(sent);
}

void VirtualScanner::queue(Bytes message) {
  in_queue_bytes_ += message.size();
  in_queue_.push_back(Message{std::move(message)});
  // The newest message stays even if it alone exceeds the limit. Partly read messages count at
  // full size until they are removed, which is why whole sizes are subtracted here and in bulk_in.
  while (in_queue_bytes_ > kMaxQueuedBytes && in_queue_.size() > 1) {
    in_queue_bytes_ -= in_queue_.front().bytes.size();
    note_malformed({}, "bulk-in queue full, oldest message dropped");
    in_queue_.pop_front();
  }
}

std::optional<Outcome> VirtualScanner::bulk_in(std::uint32_t max) {
  std::lock_guard guard(lock_);
  LogEntry e;
  e.kind = LogEntry::Kind::BulkIn;
  e.pipe = kBulkInPipe;
  Outcome out;
  if (stalled_[kBulkInPipe]) {
    out.error = e.error = static_cast<std::uint32_t>(ERROR_GEN_FAILURE);
  } else {
    // No message means no answer yet, so nothing is logged and the caller may simply try again
    // later.
    if (in_queue_.empty()) return std::nullopt;
    Message& m = in_queue_.front();
    const std::size_t n = std::min<std::size_t>(max, m.bytes.size() - m.offset);
    if (m.offset == 0 && n == m.bytes.size()) {
      // The whole message goes in one read: handed on, not copied.
      in_queue_bytes_ -= m.bytes.size();
      out.bytes = std::move(m.bytes);
      in_queue_.pop_front();
    } else {
      const auto begin = m.bytes.begin() + static_cast<std::ptrdiff_t>(m.offset);
      // A 50-byte message read 20 bytes at a time yields 20, 20 and 10, and leaves the queue with
      // the third read. Messages are never joined, even when the host asks for more than is left.
      out.bytes.assign(begin, begin + static_cast<std::ptrdiff_t>(n));
      note_copied(n);
      m.offset += n;
      if (m.offset == m.bytes.size()) {
        in_queue_bytes_ -= m.bytes.size();
        in_queue_.pop_front();
      }
    }
    out.count = static_cast<std::uint32_t>(n);
    e.bytes = logged(out.bytes);
    e.size = static_cast<std::uint32_t>(out.bytes.size());
  }
  add_log(std::move(e));
  flush_sink();
  return out;
}

bool VirtualScanner::has_bulk_in_data() const {
  std::lock_guard guard(lock_);
  // A stall counts as something to deliver, since bulk_in then answers at once with an error.
  return stalled_[kBulkInPipe] || !in_queue_.empty();
}

std::uint32_t VirtualScanner::reset_pipe(std::uint8_t pipe) {
  std::lock_guard guard(lock_);
  LogEntry e;
  e.kind = LogEntry::Kind::ResetPipe;
  e.pipe = pipe;
  // Checked before the number is used as an index into stalled_. Messages already queued survive a
  // reset of either pipe.
  if (pipe != kBulkInPipe && pipe != kBulkOutPipe) {
    e.error = static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER);
  } else {
    stalled_[pipe] = false;
    if (pipe == kBulkOutPipe) drop_pending("reset of the bulk-out pipe");
  }
  const std::uint32_t error = e.error;
  add_log(std::move(e));
  flush_sink();
  return error;
}

// Records the request and nothing more: queued messages, stalls and a waiting command stay as they
// are.
void VirtualScanner::note_cancel(std::uint8_t pipe) {
  std::lock_guard guard(lock_);
  LogEntry e;
  e.kind = LogEntry::Kind::CancelIo;
  e.pipe = pipe;
  add_log(std::move(e));
  flush_sink();
}

void VirtualScanner::power_on() {
  std::lock_guard guard(lock_);
  in_queue_.clear();
  in_queue_bytes_ = 0;
  stalled_[kBulkInPipe] = stalled_[kBulkOutPipe] = false;
  // Cleared directly and not through drop_pending, so the log shows the plug entry but no dropped
  // command.
  pending_.reset();
  state_.kept_sense.reset();
  // A scan in progress does not survive a power cycle; what the scanner keeps
  // in its memory (counters, timers, firmware) does.
  end_scan(state_);
  LogEntry e;
  e.kind = LogEntry::Kind::Plug;
  add_log(std::move(e));
  flush_sink();
}

void VirtualScanner::note_unplug() {
  std::lock_guard guard(lock_);
  LogEntry e;
  e.kind = LogEntry::Kind::Unplug;
  add_log(std::move(e));
  flush_sink();
}

// Stops at the first image that had work, so one call holds the lock for a single step and the
// caller repeats it while it returns true.
bool VirtualScanner::work_ahead() {
  std::lock_guard guard(lock_);
  for (const auto& [id, side] : state_.scan.images)
    if (side.image && side.image->work_ahead()) return true;
  return false;
}

// The function must not call the scanner's own methods, which would lock the same mutex again.
void VirtualScanner::with_state(const std::function<void(DeviceState&)>& fn) {
  std::lock_guard guard(lock_);
  fn(state_);
}

DeviceState VirtualScanner::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

std::vector<LogEntry> VirtualScanner::log() const {
  std::lock_guard guard(lock_);
  return std::vector<LogEntry>(log_.begin(), log_.end());
}

std::vector<LogEntry> VirtualScanner::commands() const {
  std::lock_guard guard(lock_);
  std::vector<LogEntry> out;
  for (const auto& e : log_)
    if (e.kind == LogEntry::Kind::Command) out.push_back(e);
  return out;
}

void VirtualScanner::clear_log() {
  std::lock_guard guard(lock_);
  log_.clear();
  // An index left beyond the emptied log would make the next flush pass over new entries without
  // giving them to the sink.
  sink_from_ = 0;
}

void VirtualScanner::keep_log_data(bool keep) {
  std::lock_guard guard(lock_);
  keep_data_ = keep;
}

void VirtualScanner::limit_log(std::size_t entries) {
  std::lock_guard guard(lock_);
  log_limit_ = entries;
  // Flushing here applies the new limit to the existing entries at once.
  flush_sink();
}

void VirtualScanner::set_log_sink(std::function<void(const LogEntry&)> sink) {
  std::lock_guard guard(lock_);
  sink_ = std::move(sink);
  // A new sink starts with the next entry; what is already in the log is not replayed.
  sink_from_ = log_.size();
}

}  // namespace fvvs
