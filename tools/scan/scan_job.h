// One scan through the driver library's two exports: find the scanner, open
// and lock it, choose the settings, read the blocks of the job into side
// images, write each image as a file, unlock and close.
#pragma once

#include <atomic>
#include <cstddef>
#include <ostream>

#include "tools/scan/driver_session.h"
#include "tools/scan/scan_options.h"

namespace fvscan {

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

// How long the lock waits for another program to release the scanner.
constexpr DWORD kLockWaitMs = 10000;
// The capacity of the buffer each Read fills (the driver delivers at most
// 256 KiB a block).
constexpr std::size_t kBlockBufferSize = 1u << 20;

// Runs the scan. One line per written file and a summary go to `out`,
// problems to `err`. `cancel`, when given and set, stops the job between
// two blocks (the job is cancelled in the driver). Returns the exit code:
// 0 when the job ended because the feeder ran empty after at least one
// sheet, kExitFailed with the driver's error text when it failed,
// kExitCancelled when it was cancelled. The scanner is unlocked and closed
// on every path.
int RunScan(const DriverEntries& driver, const ScanOptions& options, std::ostream& out, std::ostream& err,
            const std::atomic<bool>* cancel = nullptr);

}  // namespace fvscan
