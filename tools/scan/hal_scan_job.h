// One scan on the road a scanning host takes: the in-process HAL made
// through COM activation, which opens the HAL service for the scanner (the
// service's process is started by activation), configures the job and
// delivers one sheet per Produce into the host's raster-block pool; every
// side is written as an image file.
#pragma once

#include <atomic>
#include <chrono>
#include <ostream>

#include "tools/scan/scan_options.h"

namespace fvscan {

// The pool the host hands to every Produce: blocks of the size the driver
// delivers at most, enough of them for a colour sheet at 300 dpi (a larger
// sheet takes more than one Produce).
constexpr long long kPoolBlockSize = 256 * 1024;
constexpr long kPoolBlockCount = 256;

// Said on the terminal when the scan has not started this long after the
// program began: the HAL service is waiting for the scanner, for this scan or
// still for a cancelled one.
inline constexpr const char* kServiceBusyNotice =
    "fv-scan: waiting for the scanner: the HAL service has not answered for a second (a scanner that went "
    "silent, also during an earlier cancelled scan, is given up after its time-out of about ten seconds)";
constexpr std::chrono::milliseconds kServiceBusyNoticeAfter{1000};

// Runs the scan with the exit codes of RunScan (scan_job.h). `cancel`, when
// set, cancels the job: through the host's job object while a sheet is
// read, and with the cancel request between sheets. The scanner is unlocked
// and closed on every path.
int RunHalScan(const ScanOptions& options, std::ostream& out, std::ostream& err,
               const std::atomic<bool>* cancel = nullptr);

}  // namespace fvscan
