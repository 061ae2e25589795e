// Shared pieces of the virtual scanner's tests: a device served in-process
// with a connected client, and the host's side of one command.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include "pal/base/errors.h"
#include "tools/virtual-scanner/clock.h"
#include "tools/virtual-scanner/client.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace fvvs::testing {

// Long enough for a loaded machine; a read that must time out uses kQuiet.
constexpr DWORD kWait = 20000;
constexpr DWORD kQuiet = 150;

inline Bytes bytes(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

inline Bytes from_hex(std::string_view text) {
  Bytes b;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;  // spaces group the digits
    if (high < 0) {
      high = v;
    } else {
      b.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return b;
}

inline Bytes join(Bytes a, ByteView b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline const Bytes kTestUnitReady = bytes({0x00, 0, 0, 0, 0, 0});
inline const Bytes kRequestSense = bytes({0x03, 0, 0, 0, 0x12, 0});
inline const Bytes kInquiry = bytes({0x12, 0, 0, 0, 0x60, 0});

// Waits (bounded) until a condition holds.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Sent {
  DWORD error = 0;
  Bytes data;                   // data of the data block (reads)
  std::optional<std::uint8_t> status;
};

using WriteTransfer = std::function<DWORD(ByteView)>;
using ReadTransfer = std::function<DWORD(std::uint32_t max, Bytes& out)>;

// The host's side of one command, as the framing does it: the command block,
// the data block for a write, one read of n + 12 bytes for a read (with the
// status taken from its tail when it came along), then the status block.
inline Sent exchange(const WriteTransfer& write, const ReadTransfer& read, ByteView cdb, std::uint32_t data_in,
                     ByteView data_out) {
  Sent result;
  if ((result.error = write(make_command_block(cdb))) != 0) return result;
  if (!data_out.empty() && (result.error = write(make_data_block(data_out))) != 0) return result;
  Bytes status;
  if (data_in > 0) {
    Bytes got;
    if ((result.error = read(data_in + 12, got)) != 0) return result;
    auto header = parse_block_header(got);
    if (!header || !is_data_header(*header) || header->length > got.size()) {
      ADD_FAILURE() << "no data block: " << hex(got);
      return result;
    }
    result.data.assign(got.begin() + 12, got.begin() + header->length);
    status.assign(got.begin() + header->length, got.end());
  }
  if (status.size() < kStatusBlockSize) {
    Bytes rest;
    if ((result.error = read(static_cast<std::uint32_t>(kStatusBlockSize - status.size()), rest)) != 0) return result;
    status.insert(status.end(), rest.begin(), rest.end());
  }
  if (status.size() == kStatusBlockSize) result.status = status[15];
  return result;
}

// One command through a client of the device's socket.
inline Sent run_command(Client& client, ByteView cdb, std::uint32_t data_in = 0, ByteView data_out = {}) {
  return exchange([&](ByteView b) { return client.write(kBulkOutPipe, b, kWait); },
                  [&](std::uint32_t max, Bytes& out) { return client.read(kBulkInPipe, max, out, kWait); }, cdb,
                  data_in, data_out);
}

// One command straight on the engine, without the socket.
inline Sent run_command(VirtualScanner& scanner, ByteView cdb, std::uint32_t data_in = 0, ByteView data_out = {}) {
  return exchange([&](ByteView b) { return scanner.bulk_out(b).error; },
                  [&](std::uint32_t max, Bytes& out) -> DWORD {
                    auto got = scanner.bulk_in(max);
                    if (!got) return WAIT_TIMEOUT;  // the device has nothing to send
                    out = std::move(got->bytes);
                    return got->error;
                  },
                  cdb, data_in, data_out);
}

// REQUEST SENSE; the sense as the device kept it.
template <typename Host>
std::optional<Sense> request_sense(Host& host) {
  Sent s = run_command(host, kRequestSense, kSenseSize);
  if (s.error != 0 || s.status != 0) return std::nullopt;
  return Sense::parse(s.data);
}

// A device served in-process and one client connected to it.
class DeviceTest : public ::testing::Test {
 protected:
  explicit DeviceTest(DeviceConfig config = {}) : scanner(config), server(scanner) {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    ASSERT_EQ(client.connect(scanner.config().instance), 0u);
  }

  void use_scenario(std::string_view text) {
    std::string error;
    auto scenario = Scenario::parse(text, &error);
    ASSERT_TRUE(scenario) << error;
    scanner.set_scenario(std::move(*scenario));
  }

  // Nothing more is waiting on the bulk-in pipe.
  void expect_quiet() {
    Bytes leftover;
    EXPECT_EQ(client.read(kBulkInPipe, 1024, leftover, kQuiet), static_cast<DWORD>(WAIT_TIMEOUT)) << hex(leftover);
  }

  VirtualScanner scanner;
  DeviceServer server;
  Client client;
};

// A device driven in-process on a manual clock, for tests of its commands.
struct Engine {
  explicit Engine(std::uint16_t pid = kDefaultPid) : scanner(config_of(pid)) { scanner.set_clock(clock); }

  static DeviceConfig config_of(std::uint16_t pid) {
    DeviceConfig config;
    config.pid = pid;
    return config;
  }

  // Applies scenario lines; the test fails when they do not parse or fit.
  void use(std::string_view text) {
    std::string error;
    auto scenario = Scenario::parse(text, &error);
    ASSERT_TRUE(scenario) << error;
    ASSERT_TRUE(scanner.set_scenario(std::move(*scenario), &error)) << error;
  }

  Sent run(ByteView cdb, std::uint32_t data_in = 0, ByteView data_out = {}) {
    return run_command(scanner, cdb, data_in, data_out);
  }
  Sent run(std::string_view cdb_hex, std::uint32_t data_in = 0, ByteView data_out = {}) {
    return run(from_hex(cdb_hex), data_in, data_out);
  }
  // A command that must fail, with its data (a write) or reading what its
  // CDB asks for (a read); the sense it left.
  std::optional<Sense> refused(std::string_view cdb_hex, ByteView data_out = {}) {
    Bytes cdb = from_hex(cdb_hex);
    cdb.resize(std::max<std::size_t>(cdb.size(), kCdbFieldSize), 0);
    Sent s = run(ByteView(cdb).first(cdb_length(cdb[0])), data_out.empty() ? cdb_transfer_length(cdb) : 0, data_out);
    EXPECT_EQ(s.status, 2) << cdb_hex;
    EXPECT_TRUE(s.data.empty()) << cdb_hex;
    return request_sense(scanner);
  }
  DeviceState state() const { return scanner.state(); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  VirtualScanner scanner;
};

// A command that a device of this product, set up by the scenario, refuses
// with this sense.
struct Refusal {
  const char* name;
  std::uint16_t pid;
  const char* scenario;
  const char* cdb;
  Bytes data;  // the data of a write command
  Sense sense;
};

// Runs each refusal on a fresh device; `after` may look at the device then.
inline void expect_refusals(const std::vector<Refusal>& cases, const std::function<void(Engine&)>& after = {}) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e(c.pid);
    e.use(c.scenario);
    EXPECT_EQ(e.refused(c.cdb, c.data), c.sense);
    if (after) after(e);
  }
}

}  // namespace fvvs::testing
