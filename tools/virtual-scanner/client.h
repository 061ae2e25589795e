// A client of a virtual device's socket: one open handle on the device.
//
// Each operation sends one request and waits for its answer for at most the
// time-out. A transfer that times out is cancelled on its pipe; if its answer
// still arrives before the cancel's, the transfer completed after all and its
// result is returned. Results are Windows error numbers: 0, 258 time-out,
// 31 stalled pipe, 87 bad pipe number, 1167 device not connected (also when
// the device's end of the connection has gone). One operation at a time.
#pragma once

#include <cstdint>
#include <string>

#include "pal/base/types.h"
#include "tools/virtual-scanner/bus.h"

namespace fvvs {

class Client {
 public:
  static constexpr DWORD kControlTimeout = 5000;

  Client() = default;
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // 0, or ERROR_FILE_NOT_FOUND when no device of that instance is plugged in.
  DWORD connect(unsigned instance);
  DWORD connect_path(const std::string& socket_path);
  void close();
  bool connected() const { return fd_ >= 0; }

  DWORD write(std::uint8_t pipe, ByteView data, DWORD timeout_ms, DWORD* written = nullptr);
  DWORD read(std::uint8_t pipe, std::uint32_t max, Bytes& out, DWORD timeout_ms);
  DWORD reset_pipe(std::uint8_t pipe, DWORD timeout_ms = kControlTimeout);
  DWORD cancel_io(std::uint8_t pipe, DWORD timeout_ms = kControlTimeout);

 private:
  enum class Wait { Answer, TimedOut, Lost };
  std::uint32_t send_request(std::uint8_t op, std::uint8_t pipe, std::uint32_t count, ByteView payload);
  // Waits for the answer to `seq` (or to `other`, when non-zero); answers to
  // older requests are dropped.
  Wait wait_answer(std::uint32_t seq, std::uint32_t other, DWORD timeout_ms, link::Message& out);
  DWORD call(std::uint8_t op, std::uint8_t pipe, std::uint32_t count, ByteView payload, DWORD timeout_ms,
             bool cancel_on_timeout, link::Message& answer);

  int fd_ = -1;
  std::uint32_t next_seq_ = 1;
  link::Assembler assembler_{link::kAnswerMagic};
  Bytes buffer_;
};

}  // namespace fvvs
