// A stand-in for the driver library, scripted by the tests of the scanner
// object: it records every call and answers as it was told. The tests reach
// its state through the export StubDriverState of the same loaded library.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pal/base/types.h"

namespace stubdriver {

inline constexpr std::uintptr_t kHandle = 0x5EED;

struct Call {
  DWORD code = 0;
  void* handle = nullptr;
  bool hasXmlIn = false;
  std::wstring xmlIn;
  bool wantsXmlOut = false;
  std::vector<unsigned char> bufIn;
  bool hasBufOut = false;
  size_t bufOutSize = 0;  // the size given
};

struct Answer {
  bool ok = true;
  int errorCode = 0;            // of the Result XML
  bool noResult = false;        // no Result XML at all
  std::wstring xmlOut;          // given when the caller wants XML out
  std::vector<unsigned char> out;  // copied to the output buffer (at most its size)
  size_t outSize = SIZE_MAX;    // the size reported back (SIZE_MAX: the bytes copied)
};

struct ReadStep {
  bool ok = true;
  size_t bytes = 0;             // delivered (at most the room); SIZE_MAX: all the room
  unsigned char fill = 0;
  std::wstring meta;            // metadata XML, or the Result XML of a failure
  DWORD boundary = 1;
  size_t overReport = 0;        // reported beyond what was delivered (a faulty driver)
};

struct State {
  std::mutex lock;
  std::vector<Call> calls;
  std::map<DWORD, Answer> answers;  // by driver code; absent: success
  std::deque<ReadStep> reads;
  std::vector<size_t> readRooms;    // the buffer size each Read was given
  void Reset() {
    std::lock_guard guard(lock);
    calls.clear();
    answers.clear();
    reads.clear();
    readRooms.clear();
  }
};

using StateFn = State* (*)();

inline Answer Fails(int errorCode) {
  Answer a;
  a.ok = false;
  a.errorCode = errorCode;
  return a;
}
inline Answer Succeeds(std::vector<unsigned char> out = {}, size_t outSize = SIZE_MAX, std::wstring xmlOut = {}) {
  Answer a;
  a.out = std::move(out);
  a.outSize = outSize;
  a.xmlOut = std::move(xmlOut);
  return a;
}
inline ReadStep Delivers(std::wstring meta, size_t bytes, unsigned char fill, DWORD boundary) {
  ReadStep r;
  r.bytes = bytes;
  r.fill = fill;
  r.meta = std::move(meta);
  r.boundary = boundary;
  return r;
}
inline ReadStep ReadFails(std::wstring result, DWORD boundary) {
  ReadStep r;
  r.ok = false;
  r.meta = std::move(result);
  r.boundary = boundary;
  return r;
}

// The Result XML the stub answers with.
inline std::wstring ResultXml(int errorCode) {
  return L"<Result><ErrorCode>" + std::to_wstring(errorCode) + L"</ErrorCode><Description>stub error " +
         std::to_wstring(errorCode) + L"</Description></Result>";
}

}  // namespace stubdriver
