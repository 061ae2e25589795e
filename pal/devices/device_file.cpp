/*
 * Runs overlapped transfers on a device: each request is entered in a table, handed to the
 * channel, and taken out when the device answers, its pipe is reset or cancelled, the device is
 * lost or the file is destroyed. Requests go in through submit; finish ends them all except a
 * failed start, which submit settles itself. lock_ guards the table and the callers' records and
 * is not held during calls into the channel, because answers come back through complete, which
 * takes it. Where both locks are needed, submit_lock_ is taken first.
 */
#include "pal/devices/device_file.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "pal/sync/sync.h"
#include "pal/devices/vbus_link.h"

namespace pal::devices {

namespace {

// How long CancelIo and a close wait for the device to drop transfers.
constexpr DWORD kCancelLimit = 5000;
// The largest transfer one request may carry (the virtual link's limit).
constexpr DWORD kMaxTransfer = pal::vbus::link::kMaxTransfer;

}  // namespace

DeviceFile::DeviceFile(std::unique_ptr<Channel> channel, bool readable, bool writable)
    : channel_(std::move(channel)), readable_(readable), writable_(writable) {
  channel_->attach(this);
}

DeviceFile::~DeviceFile() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  // Called with lock_ free, since an answer still on its way needs it in complete. closed_ already
  // makes submit refuse new requests, so what remains in the table after this is all there is to
  // abort.
  channel_->close();
  std::lock_guard guard(lock_);
  while (!live_.empty()) finish(live_.begin(), ERROR_OPERATION_ABORTED, {}, 0);
}

BOOL DeviceFile::read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
  if (!readable_) return fail(ERROR_ACCESS_DENIED);
  return submit(Op::Read, READ_DATA_PIPE, buffer, size, {}, done, overlapped);
}

BOOL DeviceFile::write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
  if (!writable_) return fail(ERROR_ACCESS_DENIED);
  // An oversized write is refused whole, whereas submit cuts an oversized read down to the limit.
  if (size > kMaxTransfer) return fail(ERROR_INVALID_PARAMETER);
  std::span<const std::uint8_t> out(static_cast<const std::uint8_t*>(buffer), buffer ? size : 0);
  return submit(Op::Write, WRITE_DATA_PIPE, nullptr, size, out, done, overlapped);
}

BOOL DeviceFile::io_control(DWORD code, const void* in, DWORD in_size, DWORD* returned, OVERLAPPED* overlapped) {
  if (code != IOCTL_RESET_PIPE && code != IOCTL_CANCEL_IO) return fail(ERROR_INVALID_FUNCTION);
  if (!in || in_size < sizeof(DWORD)) return fail(ERROR_INVALID_PARAMETER);
  DWORD pipe;
  std::memcpy(&pipe, in, sizeof pipe);
  // Checked as a full DWORD before the cast to 8 bits: 0x101 is refused here, while the cast alone
  // would turn it into pipe 1.
  if (pipe != READ_DATA_PIPE && pipe != WRITE_DATA_PIPE) return fail(ERROR_INVALID_PARAMETER);
  return submit(code == IOCTL_RESET_PIPE ? Op::ResetPipe : Op::CancelIo, static_cast<std::uint8_t>(pipe), nullptr, 0,
                {}, returned, overlapped);
}

BOOL DeviceFile::submit(Op op, std::uint8_t pipe, void* buffer, DWORD size, std::span<const std::uint8_t> out,
                        DWORD* done, OVERLAPPED* overlapped) {
  if (!overlapped) return fail(ERROR_INVALID_PARAMETER);
  if (done) *done = 0;
  std::lock_guard submitting(submit_lock_);
  std::uint64_t id;
  {
    std::lock_guard guard(lock_);
    if (closed_) return fail(ERROR_INVALID_HANDLE);
    id = next_id_++;
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
    // Entered before the channel starts it: the answer may arrive before start returns, and
    // complete ignores an id it cannot find.
    live_[id] = Request{op, pipe, buffer, size, overlapped, std::this_thread::get_id()};
  }
  Transfer transfer;
  transfer.id = id;
  transfer.op = op;
  transfer.pipe = pipe;
  transfer.out = out;
  transfer.max = std::min(size, kMaxTransfer);
  const DWORD error = channel_->start(transfer);
  if (error != 0) {
    std::lock_guard guard(lock_);
    auto it = live_.find(id);
    // The request is gone if it was completed during start, for instance by lost. Its record then
    // holds the result already, so the caller is told it is pending and fetches the result as
    // usual.
    if (it != live_.end()) {
      // It never started: the call fails at once and the record is left
      // as a failed transfer, without touching the event.
      overlapped->Internal = error;
      live_.erase(it);
      completed_.notify_all();
      return fail(error);
    }
  }
  return fail(ERROR_IO_PENDING);
}

// A read's count is the least of the bytes brought, the size asked for and the count reported: 512
// bytes brought for a 256-byte read give 256. Reads and writes keep their count even with an
// error.
void DeviceFile::finish(std::map<std::uint64_t, Request>::iterator it, DWORD error,
                        std::span<const std::uint8_t> data, DWORD count) {
  Request& r = it->second;
  if (r.op == Op::Read) {
    // Never more than was asked for, whatever the device claims.
    count = static_cast<DWORD>(std::min<std::size_t>({data.size(), r.size, count}));
    if (count > 0) std::memcpy(r.buffer, data.data(), count);
  } else if (r.op == Op::Write) {
    count = std::min(count, r.size);
  } else {
    count = 0;
  }
  if (error != 0 && r.op != Op::Read && r.op != Op::Write) count = 0;
  // Internal is stored after the count because HasOverlappedIoCompleted polls it. The event may
  // wake the caller before the erase below, but lock_ is still held, so overlapped_result finds
  // the request gone.
  r.overlapped->InternalHigh = count;
  r.overlapped->Internal = error;
  if (r.overlapped->hEvent) SetEvent(r.overlapped->hEvent);
  live_.erase(it);
  completed_.notify_all();
}

void DeviceFile::abort_pipe(std::uint8_t pipe, std::uint64_t before) {
  // Ids rise in starting order and the map is sorted by them, so the walk can stop at `before`:
  // when reset 7 succeeds, reads 3 and 5 on its pipe are aborted and read 8 stays.
  for (auto it = live_.begin(); it != live_.end() && it->first < before;) {
    auto next = std::next(it);
    if (it->second.pipe == pipe && (it->second.op == Op::Read || it->second.op == Op::Write))
      finish(it, ERROR_OPERATION_ABORTED, {}, 0);
    it = next;
  }
}

void DeviceFile::complete(std::uint64_t id, DWORD error, std::span<const std::uint8_t> data, DWORD count) {
  std::lock_guard guard(lock_);
  auto it = live_.find(id);
  if (it == live_.end()) return;  // given up already
  // A reset or cancel of a pipe ends the transfers that were started on it
  // before; the device does not answer them.
  if (error == 0 && (it->second.op == Op::ResetPipe || it->second.op == Op::CancelIo)) {
    // Done before the reset itself is finished, so a caller woken by its event finds the earlier
    // transfers already ended.
    abort_pipe(it->second.pipe, id);
    it = live_.find(id);
  }
  finish(it, error, data, count);
}

void DeviceFile::lost() {
  std::lock_guard guard(lock_);
  while (!live_.empty()) finish(live_.begin(), ERROR_DEVICE_NOT_CONNECTED, {}, 0);
}

BOOL DeviceFile::overlapped_result(OVERLAPPED* overlapped, DWORD* bytes, bool wait) {
  std::unique_lock guard(lock_);
  auto running = [&] {
    return std::any_of(live_.begin(), live_.end(), [&](const auto& r) { return r.second.overlapped == overlapped; });
  };
  // Waiting releases lock_, which complete needs in order to finish the request.
  if (wait) completed_.wait(guard, [&] { return !running(); });
  if (running()) return fail(ERROR_IO_INCOMPLETE);
  if (bytes) *bytes = static_cast<DWORD>(overlapped->InternalHigh);
  const auto error = static_cast<DWORD>(overlapped->Internal);
  if (error == STATUS_PENDING) return fail(ERROR_IO_INCOMPLETE);  // never started here
  return error == 0 ? TRUE : fail(error);
}

BOOL DeviceFile::cancel_io() {
  // Held to the end, so that no request can start between the device's drop and the sweep below,
  // which would abort it too.
  std::lock_guard submitting(submit_lock_);
  std::set<std::uint8_t> pipes;
  {
    std::lock_guard guard(lock_);
    const auto self = std::this_thread::get_id();
    for (const auto& [id, r] : live_)
      if (r.thread == self) pipes.insert(r.pipe);
  }
  for (std::uint8_t pipe : pipes) {
    channel_->cancel(pipe, kCancelLimit);
    // What the device answered before it dropped the rest has completed;
    // nothing else of this pipe will be answered.
    std::lock_guard guard(lock_);
    for (auto it = live_.begin(); it != live_.end();) {
      auto next = std::next(it);
      // Takes resets and cancels of the pipe as well, which abort_pipe leaves alone, and requests
      // of other threads.
      if (it->second.pipe == pipe) finish(it, ERROR_OPERATION_ABORTED, {}, 0);
      it = next;
    }
  }
  return TRUE;
}

}  // namespace pal::devices
