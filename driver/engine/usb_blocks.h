// The scanner engine's blocks on the two bulk pipes. Every multi-byte field
// on the wire is big-endian.
//
//   command block (24 bytes, bulk out): length 24, type 1, code 0x9000,
//     4 reserved bytes, the CDB in a 12-byte field
//   data block header (12 bytes, both directions): length (data + 12),
//     type 2, code 0xB000, 4 reserved bytes
//   status block (16 bytes, bulk in): bytes 12-15 a 32-bit status whose low
//     byte is the SCSI status; the host looks at nothing else
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pal/base/types.h"

constexpr DWORD kUsbCommandBlockSize = 24;
constexpr DWORD kUsbDataHeaderSize = 12;
constexpr DWORD kUsbStatusBlockSize = 16;
constexpr DWORD kMaxCdbLength = 12;
constexpr WORD kUsbCommandBlockType = 1;
constexpr WORD kUsbCommandBlockCode = 0x9000;
constexpr WORD kUsbDataBlockType = 2;
constexpr WORD kUsbDataBlockCode = 0xB000;

// SCSI status bytes.
constexpr BYTE kScsiGood = 0x00;
constexpr BYTE kScsiCheckCondition = 0x02;
constexpr BYTE kScsiBusy = 0x08;

inline void PutBE16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
inline void PutBE32(BYTE* p, DWORD v) {
  PutBE16(p, static_cast<WORD>(v >> 16));
  PutBE16(p + 2, static_cast<WORD>(v));
}
inline WORD GetBE16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
inline DWORD GetBE32(const BYTE* p) { return (static_cast<DWORD>(GetBE16(p)) << 16) | GetBE16(p + 2); }

struct UsbCommandBlock {
  BYTE bytes[kUsbCommandBlockSize];

  void Build(const BYTE* cdb, DWORD cdbLength) {
    std::memset(bytes, 0, sizeof bytes);
    PutBE32(bytes, kUsbCommandBlockSize);
    PutBE16(bytes + 4, kUsbCommandBlockType);
    PutBE16(bytes + 6, kUsbCommandBlockCode);
    std::memcpy(bytes + 12, cdb, cdbLength);
  }
};

struct UsbDataBlockHeader {
  BYTE bytes[kUsbDataHeaderSize];

  void Build(DWORD dataLength) {
    std::memset(bytes, 0, sizeof bytes);
    PutBE32(bytes, dataLength + kUsbDataHeaderSize);
    PutBE16(bytes + 4, kUsbDataBlockType);
    PutBE16(bytes + 6, kUsbDataBlockCode);
  }
  // Whether a buffer of `size` bytes begins with a data block header.
  static bool Begins(const BYTE* buffer, std::size_t size) {
    return size >= kUsbDataHeaderSize && GetBE16(buffer + 4) == kUsbDataBlockType &&
           GetBE16(buffer + 6) == kUsbDataBlockCode;
  }
  static DWORD Length(const BYTE* buffer) { return GetBE32(buffer); }
};

struct UsbStatusBlock {
  BYTE bytes[kUsbStatusBlockSize];

  BYTE ScsiStatus() const { return bytes[15]; }
};

static_assert(sizeof(UsbCommandBlock) == 24 && sizeof(UsbDataBlockHeader) == 12 && sizeof(UsbStatusBlock) == 16);
