// The device handle's object (internal to the devices area): the overlapped
// machinery shared by both backends, and the channel through which a backend
// carries transfers to its device.
//
// Every transfer is a request kept in the file's table until it completes.
// The caller's buffer, OVERLAPPED record and event are touched only under the
// file's lock and only while the request is in the table; completing a
// request (by the device's answer, an abort or a lost device) takes it out.
// So once CancelIo or the handle's close has taken a request out, nothing
// touches what the caller gave it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "pal/devices/device_io.h"

namespace pal::devices {

enum class Op : std::uint8_t { Write = 1, Read = 2, ResetPipe = 3, CancelIo = 4 };

// One request as a channel sees it.
struct Transfer {
  std::uint64_t id = 0;
  Op op = Op::Read;
  std::uint8_t pipe = 0;
  std::span<const std::uint8_t> out;  // Write: the bytes (valid during start())
  std::uint32_t max = 0;              // Read: the most bytes to bring
};

// What a channel reports to.
class CompletionSink {
 public:
  virtual ~CompletionSink() = default;
  // The device answered request `id`: its Windows error number, the bytes it
  // brought (reads) and its byte count.
  virtual void complete(std::uint64_t id, DWORD error, std::span<const std::uint8_t> data, DWORD count) = 0;
  // Lets a channel put the bytes of read request `id` straight into the
  // caller's buffer: `fill` gets the buffer from `offset` on, under the
  // file's lock and only while the request is outstanding, and returns the
  // bytes it put there (negative: it failed). nullopt when the request is
  // gone (fill is not called; the channel drops the bytes).
  using Fill = std::function<long long(std::span<std::uint8_t>)>;
  virtual std::optional<long long> fill(std::uint64_t id, std::size_t offset, const Fill& fill) = 0;
  // Completes a read whose `count` bytes fill() put in place.
  virtual void complete_in_place(std::uint64_t id, DWORD error, DWORD count) = 0;
  // The device is gone: every request completes with 1167.
  virtual void lost() = 0;
};

class Channel {
 public:
  virtual ~Channel() = default;
  // Called once, before the first start().
  virtual void attach(CompletionSink* sink) = 0;
  // Starts a request; its answer arrives through the sink (possibly before
  // start returns). A non-zero result means it did not start.
  virtual DWORD start(const Transfer& transfer) = 0;
  // Asks the device to drop the outstanding requests of a pipe; then waits
  // until every answer that came before that took effect has been delivered,
  // at most `limit_ms`. Requests dropped are not answered.
  virtual void cancel(std::uint8_t pipe, DWORD limit_ms) = 0;
  // Stops the channel; no answer is delivered after it returns.
  virtual void close() = 0;
};

class DeviceFile final : public FileObject, private CompletionSink {
 public:
  DeviceFile(std::unique_ptr<Channel> channel, bool readable, bool writable);
  ~DeviceFile() override;

  BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
  BOOL write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
  BOOL io_control(DWORD code, const void* in, DWORD in_size, DWORD* returned, OVERLAPPED* overlapped);
  BOOL overlapped_result(OVERLAPPED* overlapped, DWORD* bytes, bool wait);
  BOOL cancel_io();
  DWORD file_type() override { return FILE_TYPE_UNKNOWN; }

 private:
  struct Request {
    Op op = Op::Read;
    std::uint8_t pipe = 0;
    void* buffer = nullptr;
    DWORD size = 0;
    OVERLAPPED* overlapped = nullptr;
    std::thread::id thread;
  };

  BOOL submit(Op op, std::uint8_t pipe, void* buffer, DWORD size, std::span<const std::uint8_t> out,
              DWORD* done, OVERLAPPED* overlapped);
  void complete(std::uint64_t id, DWORD error, std::span<const std::uint8_t> data, DWORD count) override;
  std::optional<long long> fill(std::uint64_t id, std::size_t offset, const Fill& fill) override;
  void complete_in_place(std::uint64_t id, DWORD error, DWORD count) override;
  void lost() override;
  // Under lock_: completes one request and takes it out of the table.
  // `in_place`: a read's bytes are in its buffer already.
  void finish(std::map<std::uint64_t, Request>::iterator it, DWORD error, std::span<const std::uint8_t> data,
              DWORD count, bool in_place = false);
  // Under lock_: aborts the requests of a pipe started before `before`.
  void abort_pipe(std::uint8_t pipe, std::uint64_t before);

  std::unique_ptr<Channel> channel_;
  const bool readable_;
  const bool writable_;
  // Held while a request is numbered and started, and while CancelIo asks the
  // device to drop requests, so that the table's order is the device's.
  std::mutex submit_lock_;
  std::mutex lock_;
  std::condition_variable completed_;
  std::map<std::uint64_t, Request> live_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

// The channels of the two backends; nullptr with the last error set when the
// device cannot be reached.
struct DeviceRecord;
std::unique_ptr<Channel> open_virtual_channel(const DeviceRecord& device);
std::unique_ptr<Channel> open_usb_channel(const DeviceRecord& device);

}  // namespace pal::devices
