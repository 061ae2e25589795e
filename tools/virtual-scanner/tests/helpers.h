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

// The host's side of one command, as the framing does it: the command block,
// the data block for a write, one read of n + 12 bytes for a read (with the
// status taken from its tail when it came along), then the status block.
inline Sent run_command(Client& client, ByteView cdb, std::uint32_t data_in = 0, ByteView data_out = {}) {
  Sent result;
  if ((result.error = client.write(kBulkOutPipe, make_command_block(cdb), kWait)) != 0) return result;
  if (!data_out.empty() && (result.error = client.write(kBulkOutPipe, make_data_block(data_out), kWait)) != 0)
    return result;
  Bytes status;
  if (data_in > 0) {
    Bytes got;
    if ((result.error = client.read(kBulkInPipe, data_in + 12, got, kWait)) != 0) return result;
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
    if ((result.error = client.read(kBulkInPipe, static_cast<std::uint32_t>(kStatusBlockSize - status.size()), rest,
                                    kWait)) != 0)
      return result;
    status.insert(status.end(), rest.begin(), rest.end());
  }
  if (status.size() == kStatusBlockSize) result.status = status[15];
  return result;
}

// REQUEST SENSE; the sense as the device kept it.
inline std::optional<Sense> request_sense(Client& client) {
  Sent s = run_command(client, kRequestSense, kSenseSize);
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

}  // namespace fvvs::testing
