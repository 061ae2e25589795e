// The paper path: sheets go from the feeder through the scanner, which scans
// both sides of each into its buffer while the host reads them out.
//
// SCAN feeds a sheet. The images of its sides (one per primary window set)
// come from the image source; the scanner scans them a band at a time (the
// `band` bytes of every side, in whole lines) and scans the next band once
// the host has read every side's band, so in duplex the host reads the two
// sides by turns. When every image of a sheet went out, the next data-buffer
// query feeds the next sheet: continuously while the window asks for it
// (byContinuScanningPage 0xFF), otherwise one sheet per SCAN. With manual feed
// (window byte 0x3E bit 6) the scanner waits for a sheet when the feeder is
// empty, up to the manual-feed time-out.
//
// What the main window (0x00, else 0x80) asks for decides the rest: double
// feeds and folded corners are flagged in the feed-error record and may halt
// the feeder, special sheets and patch codes are reported per side, a jam
// stops the sheet part way. PROTOCOL.md describes it byte by byte.
#pragma once

#include <cstdint>

#include "tools/virtual-scanner/scanner.h"

namespace fvvs {

// SCAN, the cover closed and a primary window set: starts the feeder, feeding
// a sheet unless the scanner still has one whose images have not gone out.
Reply start_scan(DeviceState& state, std::uint64_t now_ms);
// Ends the scan: the sheet in the scanner leaves, the feeder halts.
void end_scan(DeviceState& state);
// GET DATA BUFFER STATUS: the first window with data in the buffer and how
// much; a sheet fed when the one before has gone out.
Reply data_buffer_status(DeviceState& state, std::uint64_t now_ms);
// READ image data of a window, at most `length` bytes of what is in the buffer.
Reply read_image_data(DeviceState& state, std::uint8_t window_id, std::uint32_t length);
// The side's information record (READ data type 0x96).
Bytes side_information(const DeviceState& state, std::uint8_t window_id);

}  // namespace fvvs
