// The real scanner on the USB bus, through libusb: the listing of the
// maker's devices and the channel that drives their two bulk endpoints.
//
// This backend needs hardware and is not exercised by the tests; it is kept
// apart and small. The first interface that has a bulk-in and a bulk-out
// endpoint carries the pipes (1 bulk in, 2 bulk out). Transfers run
// asynchronously on a libusb event thread of the handle; the channel moves
// the bytes through buffers of its own, so the caller's buffer is touched only
// by the device file.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "pal/base/utf.h"
#include "pal/devices/device_file.h"
#include "pal/devices/device_list.h"

namespace pal::devices {

namespace {

// Lists the scanners by vendor id and opens a channel to one of them. A record from usb_devices
// goes to begin, which finds the device again, claims its interface and starts the event thread.
// attach has to come before the first start, which uses the sink. start submits a transfer and
// enters it in live_; done runs on its completion, answers the sink and takes the entry out again.
// cancel and close wait on finished_ for that, and lock_ guards live_ between the threads.
constexpr int kMaxPorts = 8;
// How long a close waits for cancelled transfers to come back.
constexpr auto kCloseLimit = std::chrono::seconds(5);

// Serves opening, submitting and clearing a halt. Codes without a case of their own become
// ERROR_GEN_FAILURE.
DWORD error_of(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_BUSY: return ERROR_BUSY;
    case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// A finished transfer reports from a separate enumeration with positive values, while libusb's
// error codes are negative, so error_of can't translate it.
DWORD error_of_status(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_CANCELLED: return ERROR_OPERATION_ABORTED;
    case LIBUSB_TRANSFER_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_TRANSFER_TIMED_OUT: return WAIT_TIMEOUT;
    default: return ERROR_GEN_FAILURE;  // stall, babble, bus errors
  }
}

// The serial number when the device tells it and it can stand in a path.
std::wstring serial_of(libusb_device* device, const libusb_device_descriptor& d) {
  // Index 0 is how a USB descriptor says that there is no such string.
  if (d.iSerialNumber == 0) return {};
  libusb_device_handle* handle = nullptr;
  // Reading the string needs an open device. Without the permission the serial counts as missing
  // and the caller falls back to the position.
  if (libusb_open(device, &handle) != 0) return {};
  unsigned char text[128] = {};
  const int n = libusb_get_string_descriptor_ascii(handle, d.iSerialNumber, text, sizeof text - 1);
  libusb_close(handle);
  if (n <= 0) return {};
  std::wstring serial;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = text[i];
    // One unfit character rejects the whole serial. Dropping it instead could give two devices the
    // same name, as "A B" and "AB" would.
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return {};
    serial.push_back(static_cast<wchar_t>(c));
  }
  return serial;
}

// Holds the context and the list for one listing. After a failed init or a negative count, count
// is 0 and a loop over the list does nothing. The list is freed before its context, and each
// device loses the reference the list held, so records keep plain values and no device pointers.
struct Bus {
  libusb_context* context = nullptr;
  libusb_device** list = nullptr;
  ssize_t count = 0;
  Bus() {
    if (libusb_init(&context) != 0) {
      context = nullptr;
      return;
    }
    count = libusb_get_device_list(context, &list);
    if (count < 0) count = 0;
  }
  ~Bus() {
    if (list) libusb_free_device_list(list, 1);
    if (context) libusb_exit(context);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
};

DeviceRecord record_of(libusb_device* device, const libusb_device_descriptor& d) {
  DeviceRecord r;
  r.kind = DeviceRecord::Kind::Usb;
  r.vid = d.idVendor;
  r.pid = d.idProduct;
  r.bus = libusb_get_bus_number(device);
  std::uint8_t ports[kMaxPorts];
  // USB chains are at most seven ports deep, so the array suffices. An error or a device without
  // ports leaves r.ports empty.
  const int n = libusb_get_port_numbers(device, ports, kMaxPorts);
  if (n > 0) r.ports.assign(ports, ports + n);
  r.instance = serial_of(device, d);
  if (r.instance.empty()) {
    // No usable serial number: the place on the bus names it, as long as it
    // stays plugged into the same port.
    r.instance = std::to_wstring(r.bus);
    // Bus 1 with ports 2 and 4 gives "1&2&4".
    for (std::uint8_t p : r.ports) r.instance += L"&" + std::to_wstring(p);
  }
  r.path = interface_path(r.vid, r.pid, r.instance);
  r.instance_id = instance_id(r.vid, r.pid, r.instance);
  return r;
}

// Each channel has a libusb context of its own, so its event thread serves only its own transfers
// and close can end the context without disturbing a listing or another channel.
class UsbChannel final : public Channel {
 public:
  ~UsbChannel() override { close(); }

  // Returns 0 or a Win32 error. A failure part of the way leaves the fields as they are; the
  // destructor's close then undoes just what was reached.
  DWORD begin(const DeviceRecord& device) {
    if (libusb_init(&context_) != 0) {
      context_ = nullptr;
      return ERROR_FILE_NOT_FOUND;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    int result = LIBUSB_ERROR_NOT_FOUND;
    // Ends at the first device opened, even if it turns out to have no fitting endpoints; that
    // result is then the error returned.
    for (ssize_t i = 0; i < count && !handle_; ++i) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != device.vid || d.idProduct != device.pid)
        continue;
      DeviceRecord r = record_of(list[i], d);
      // Bus and ports tell two scanners of the same model apart, with or without a serial number.
      if (r.bus != device.bus || r.ports != device.ports) continue;
      result = libusb_open(list[i], &handle_);
      if (result == 0) result = find_endpoints(list[i]);
    }
    // The open handle keeps its own reference to the device, so the list can go.
    if (list) libusb_free_device_list(list, 1);
    if (result == 0) {
      // Has to precede the claim, which is when libusb detaches a kernel driver. The result is
      // ignored, since platforms without this feature can still try the claim.
      libusb_set_auto_detach_kernel_driver(handle_, 1);
      result = libusb_claim_interface(handle_, interface_);
    }
    if (result != 0) return error_of(result);
    claimed_ = true;
    // Completions are delivered from here. The timeout of 100 ms bounds how long a quiet bus can
    // keep the thread from seeing stopping_, and so how long the join in close takes.
    events_ = std::thread([this] {
      while (!stopping_) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(context_, &tv, nullptr);
      }
    });
    return 0;
  }

  void attach(CompletionSink* sink) override { sink_ = sink; }

  // A nonzero return means the transfer was not started and the sink hears nothing of it. After 0
  // the answer comes through the sink; for the two pipe controls it is given before start returns.
  DWORD start(const Transfer& t) override {
    const unsigned char endpoint = t.pipe == READ_DATA_PIPE ? in_endpoint_ : out_endpoint_;
    if (t.op == Op::ResetPipe || t.op == Op::CancelIo) {
      // Outstanding transfers are cancelled before the halt is cleared, as libusb asks.
      cancel_endpoint(endpoint, std::chrono::milliseconds(kCancelWaitMs));
      const int result = t.op == Op::ResetPipe ? libusb_clear_halt(handle_, endpoint) : 0;
      sink_->complete(t.id, error_of(result), {}, 0);
      return 0;
    }
    auto* pending = new Pending;
    pending->self = this;
    pending->id = t.id;
    pending->endpoint = endpoint;
    // Outgoing bytes are copied, so t.out need not outlive this call. A read gets room for t.max
    // bytes.
    if (t.op == Op::Write) pending->buffer.assign(t.out.begin(), t.out.end());
    else pending->buffer.resize(t.max);
    pending->transfer = libusb_alloc_transfer(0);
    if (!pending->transfer) {
      delete pending;
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The last argument, 0, means no timeout: a read may stay out until data comes or it is
    // cancelled.
    libusb_fill_bulk_transfer(pending->transfer, handle_, endpoint, pending->buffer.data(),
                              static_cast<int>(pending->buffer.size()), &UsbChannel::done, pending, 0);
    // Held across submit and insert. The transfer may complete at once on the event thread, and
    // done must not look for its entry before it has been made.
    std::lock_guard guard(lock_);
    const int result = libusb_submit_transfer(pending->transfer);
    if (result != 0) {
      // A transfer that was refused never reaches done, so it is freed here.
      libusb_free_transfer(pending->transfer);
      delete pending;
      return error_of(result);
    }
    live_[pending->transfer] = pending;
    return 0;
  }

  void cancel(std::uint8_t pipe, DWORD limit_ms) override {
    cancel_endpoint(pipe == READ_DATA_PIPE ? in_endpoint_ : out_endpoint_, std::chrono::milliseconds(limit_ms));
  }

  void close() override {
    if (!context_) return;
    bool drained = true;
    if (handle_) {
      std::unique_lock guard(lock_);
      // This only requests the cancel. Each transfer still comes back through done, which removes
      // it from live_.
      for (auto& [t, p] : live_) libusb_cancel_transfer(t);
      drained = finished_.wait_for(guard, kCloseLimit, [&] { return live_.empty(); });
      // No answer reaches the device file after close.
      sink_ = nullptr;
    }
    // Set after the wait, because the event thread has to keep running to deliver the cancelled
    // transfers.
    stopping_ = true;
    if (events_.joinable()) events_.join();
    if (!drained) return;  // libusb still owns transfers: leave it be
    // Taken down in reverse: interface, handle, context. The null context then makes a second
    // close, such as the destructor's, return at once.
    if (claimed_) libusb_release_interface(handle_, interface_);
    if (handle_) libusb_close(handle_);
    libusb_exit(context_);
    context_ = nullptr;
    handle_ = nullptr;
  }

 private:
  static constexpr DWORD kCancelWaitMs = 5000;

  // Belongs to start until the submit succeeds and to done from then on, which deletes it. libusb
  // works directly in buffer, so it must not be resized while the transfer is out.
  struct Pending {
    UsbChannel* self = nullptr;
    std::uint64_t id = 0;
    unsigned char endpoint = 0;
    libusb_transfer* transfer = nullptr;
    std::vector<std::uint8_t> buffer;
  };

  // Looks at the first alternate setting of each interface and stops at the first one with both
  // directions. Until then the result stays LIBUSB_ERROR_NOT_FOUND.
  int find_endpoints(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) return LIBUSB_ERROR_NOT_FOUND;
    int result = LIBUSB_ERROR_NOT_FOUND;
    for (int i = 0; i < config->bNumInterfaces && result != 0; ++i) {
      if (config->interface[i].num_altsetting < 1) continue;
      const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
      // Fresh for each interface, so a pair is never put together from two. 0 can stand for none,
      // because address 0 is the control endpoint.
      unsigned char in = 0, out = 0;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
        // The direction is the top bit of the address: 0x81 is an input, 0x02 an output. The first
        // of each kind wins.
        if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
          if (!in) in = ep.bEndpointAddress;
        } else if (!out) {
          out = ep.bEndpointAddress;
        }
      }
      if (in && out) {
        in_endpoint_ = in;
        out_endpoint_ = out;
        interface_ = alt.bInterfaceNumber;
        result = 0;
      }
    }
    libusb_free_config_descriptor(config);
    return result;
  }

  void cancel_endpoint(unsigned char endpoint, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    for (auto& [t, p] : live_)
      if (p->endpoint == endpoint) libusb_cancel_transfer(t);
    // The wait releases lock_, which done needs to remove its entries. With nothing out on this
    // endpoint it returns at once; otherwise it gives up after the limit.
    finished_.wait_for(guard, limit, [&] {
      for (auto& [t, p] : live_)
        if (p->endpoint == endpoint) return false;
      return true;
    });
  }

  static void LIBUSB_CALL done(libusb_transfer* transfer) {
    auto* p = static_cast<Pending*>(transfer->user_data);
    UsbChannel* self = p->self;
    const auto length = static_cast<std::size_t>(std::max(0, transfer->actual_length));
    // The sink is copied under the lock but called without it: start takes the same mutex, so a
    // sink that began the next transfer would deadlock.
    std::unique_lock guard(self->lock_);
    CompletionSink* sink = self->sink_;
    guard.unlock();
    if (sink)
      sink->complete(p->id, error_of_status(transfer->status),
                     std::span<const std::uint8_t>(p->buffer.data(), std::min(length, p->buffer.size())),
                     static_cast<DWORD>(length));
    guard.lock();
    // Removed only after the sink has returned, so whoever waits for the entry to go knows that
    // its answer has been delivered.
    self->live_.erase(transfer);
    self->finished_.notify_all();
    guard.unlock();
    libusb_free_transfer(transfer);
    delete p;
  }

  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  int interface_ = 0;
  bool claimed_ = false;
  unsigned char in_endpoint_ = 0;
  unsigned char out_endpoint_ = 0;
  CompletionSink* sink_ = nullptr;
  std::mutex lock_;
  std::condition_variable finished_;
  std::map<libusb_transfer*, Pending*> live_;
  // Atomic because the event thread reads it without taking lock_.
  std::atomic<bool> stopping_{false};
  std::thread events_;
};

}  // namespace

// Empty when libusb can't be started or no device has the vendor id. A device whose descriptor
// can't be read is skipped.
std::vector<DeviceRecord> usb_devices() {
  std::vector<DeviceRecord> out;
  Bus bus;
  for (ssize_t i = 0; i < bus.count; ++i) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(bus.list[i], &d) == 0 && d.idVendor == kScannerVendor)
      out.push_back(record_of(bus.list[i], d));
  }
  return out;
}

// Gives the caller a claimed, running channel without a sink, or null with the reason in the last
// error.
std::unique_ptr<Channel> open_usb_channel(const DeviceRecord& device) {
  auto channel = std::make_unique<UsbChannel>();
  if (DWORD error = channel->begin(device); error != 0) {
    SetLastError(error);
    return nullptr;
  }
  return channel;
}

}  // namespace pal::devices
