// The command set of the device: the handlers by operation code and data
// type code, and the pieces they share.
#pragma once

#include <cstdint>

#include "tools/virtual-scanner/scanner.h"

namespace fvvs {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kReleaseUnit = 0x17;
constexpr std::uint8_t kScan = 0x1B;
constexpr std::uint8_t kSetWindow = 0x24;
constexpr std::uint8_t kRead = 0x28;
constexpr std::uint8_t kSend = 0x2A;
constexpr std::uint8_t kObjectPosition = 0x31;
constexpr std::uint8_t kGetDataBufferStatus = 0x34;
constexpr std::uint8_t kWriteBuffer = 0x3B;
constexpr std::uint8_t kVendorRead = 0xE0;
constexpr std::uint8_t kVendorWrite = 0xE1;
constexpr std::uint8_t kImprinterParams = 0xE4;
constexpr std::uint8_t kPatchCodeParams = 0xE6;

// Installs every command; the engine's constructor calls it.
void install_commands(VirtualScanner& scanner);
// Identification, configuration and status.
void install_identity_commands(VirtualScanner& scanner);
// Scan set-up, scanning, image data and paper handling.
void install_scan_commands(VirtualScanner& scanner);
// Panel, counters, timers and the firmware download.
void install_panel_commands(VirtualScanner& scanner);

// The 96-byte standard INQUIRY record of a device.
Bytes inquiry_record(const DeviceConfig& config);

// Installs a read or a write command of an operation code shared by data type
// code (CDB byte 2).
void install_read(VirtualScanner& scanner, std::uint8_t opcode, std::uint8_t type, Handler handler);
void install_write(VirtualScanner& scanner, std::uint8_t opcode, std::uint8_t type, Handler handler);

// Answers shared by the handlers.
Reply invalid_cdb();        // ILLEGAL REQUEST, invalid field in CDB
Reply invalid_parameter();  // ILLEGAL REQUEST, invalid field in parameter list
// A read of a fixed-length record: answered when the host asks for exactly
// its length; any other transfer length is an invalid field in the CDB.
Reply fixed_record(const CommandContext& command, Bytes record);
// Whether a write command carries exactly `length` bytes.
inline bool carries(const CommandContext& command, std::size_t length) { return command.transfer_length == length; }

}  // namespace fvvs
