// The wire format of calls between processes.
//
// A connection carries frames: a 16-byte header (magic, kind, call number,
// body length; native byte order, both ends are on one machine) and a body of
// at most kMaxBody bytes. Requests are answered by a Reply frame with the same
// call number, except Release, which has no answer.
//
//   Activate       GUID clsid, GUID iid, u32 mode, u32 claim
//                                                  -> i32 hr, u32 claim, interface
//   Call           u64 object, GUID iid, u32 method, arguments
//                                                  -> i32 hr, u8 outs, values
//   QueryInterface u64 object, GUID iid           -> i32 hr
//   Release        u64 object, u64 references     (no answer)
//
// Every value starts with a tag byte naming its kind, so that a value of the
// wrong kind is refused. Strings travel as UTF-16 (a BSTR whose byte length is
// not a whole number of characters travels as bytes); arrays as element kind,
// dimensions (first dimension first: count, lower bound), element size and the
// data; interfaces as a null flag and the object's number on the connection.
// A pointer argument the caller passed as null travels as Absent; an [out]
// argument's place in a request as OutSlot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pal/com/unknown.h"

namespace pal::com {

class Channel;

namespace wire {

constexpr std::uint32_t kMagic = 0x4D435646u;  // "FVCM"
constexpr std::size_t kHeaderSize = 16;
// The largest frame body. The largest real call (a control request with its
// settings document and a raw scanner command of 1 MiB each way) fits well;
// a peer cannot make the other side hold more than this per connection.
constexpr std::size_t kMaxBody = std::size_t{8} << 20;
// The longest string that may travel, in UTF-16 code units.
constexpr std::size_t kMaxStringUnits = std::size_t{2} << 20;

enum class Kind : std::uint32_t {
  Activate = 1,
  Call = 2,
  QueryInterface = 3,
  Release = 4,
  Reply = 16,
};

enum Tag : std::uint8_t {
  TagI8 = 1,
  TagU8,
  TagI16,
  TagU16,
  TagI32,
  TagU32,
  TagI64,
  TagU64,
  TagF32,
  TagF64,
  TagBstr,
  TagVariant,
  TagArray,
  TagGuid,
  TagInterface,
  TagAbsent = 0x40,
  TagOutSlot = 0x41,
};

struct Header {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint32_t call;
  std::uint32_t length;
};
static_assert(sizeof(Header) == kHeaderSize);

// Builds a body. Interfaces in replies are exported through the channel;
// requests cannot carry interfaces of their own process (callbacks into a
// client are not supported), so writing one there fails.
class Writer {
 public:
  enum Direction { Request, Reply };
  explicit Writer(Channel* channel = nullptr, Direction direction = Request)
      : channel_(channel), direction_(direction) {}

  void u8(std::uint8_t v) { raw(&v, 1); }
  void u16(std::uint16_t v) { raw(&v, 2); }
  void u32(std::uint32_t v) { raw(&v, 4); }
  void u64(std::uint64_t v) { raw(&v, 8); }
  void raw(const void* data, std::size_t size);
  void tag(Tag t) { u8(t); }

  void guid_body(const GUID& g) { raw(&g, sizeof g); }
  // False for a string longer than kMaxStringUnits.
  bool bstr_body(BSTR b);
  // False for an array this layer cannot send.
  bool array_body(const SAFEARRAY* psa);
  // False for a kind of value that cannot travel (VT_BYREF, unknown kinds,
  // interfaces in a request).
  bool variant_body(const VARIANT& v);
  bool interface_body(IUnknown* object, const GUID& iid);

  Channel* channel() const { return channel_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  // Why the last write that failed could not be made (0 when none failed).
  HRESULT error() const { return error_; }

 private:
  bool fail(HRESULT hr) {
    if (!error_) error_ = hr;
    return false;
  }
  std::vector<std::uint8_t> bytes_;
  Channel* channel_;
  Direction direction_;
  HRESULT error_ = 0;
};

// Reads a body; every read checks the bytes left, so a short or forged body
// fails instead of reading past its end. error() names the first failure.
// Interfaces in replies become proxies on the channel; a request may carry
// null interfaces only.
class Reader {
 public:
  enum Direction { Request, Reply };
  Reader(const std::uint8_t* data, std::size_t size, Channel* channel = nullptr, Direction direction = Request)
      : data_(data), size_(size), channel_(channel), direction_(direction) {}

  bool u8(std::uint8_t& v) { return raw(&v, 1); }
  bool u16(std::uint16_t& v) { return raw(&v, 2); }
  bool u32(std::uint32_t& v) { return raw(&v, 4); }
  bool u64(std::uint64_t& v) { return raw(&v, 8); }
  bool raw(void* out, std::size_t size);
  // Takes the tag when it is `t`; fails (wrong kind) otherwise.
  bool expect(Tag t);
  // The next tag without taking it.
  bool peek(Tag& t) const;

  bool guid_body(GUID& g) { return raw(&g, sizeof g); }
  bool bstr_body(BSTR& out);
  bool array_body(SAFEARRAY*& out);
  bool variant_body(VARIANT& out);
  bool interface_body(const GUID& iid, void** out);

  bool at_end() const { return pos_ == size_; }
  // An interface of the reply that could not be made a proxy here (its
  // interface is not registered in this process): the read goes on with a null
  // pointer and this answers why, so that the call can fail as a whole.
  HRESULT import_failure() const { return import_hr_; }
  std::size_t left() const { return size_ - pos_; }
  const char* error() const { return error_ ? error_ : "malformed message"; }
  bool fail(const char* why) {
    if (!error_) error_ = why;
    return false;
  }
  Channel* channel() const { return channel_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  Channel* channel_;
  Direction direction_;
  const char* error_ = nullptr;
  HRESULT import_hr_ = S_OK;
};

}  // namespace wire
}  // namespace pal::com
