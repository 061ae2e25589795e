// What a scan writes, whichever road brought its images: the side images as
// files, the messages, and the end of the job.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "pal/base/types.h"

#include "tools/scan/page_assembler.h"
#include "tools/scan/page_cleanup.h"
#include "tools/scan/scan_options.h"

namespace fvscan {

// The files written so far, for the summary.
struct WrittenFiles {
  unsigned images = 0;
  std::set<std::uint32_t> sheets;
};

// Writes one side as sheet-NNN-front.png / -back.png (or .jpg, the JPEG as
// the scanner sent it) into `folder`, with one line about it to `out` and
// its note, when it has one, to `err`. False with a message.
bool WriteSideImage(const SideImage& image, const std::string& folder, WrittenFiles& written, std::ostream& out,
                    std::ostream& err, std::string* error);

// "N sheets, M images written to FOLDER".
std::string WrittenSummary(const WrittenFiles& written, const std::string& folder);

// Device paths compare without regard to case.
bool SameDevicePath(const std::wstring& a, const std::wstring& b);

// The driver's error when a read finds no further sheet.
constexpr DWORD kPaperEmpty = 69;

// The output side of one scan job, for the job classes of both roads.
class ScanOutput {
 protected:
  ScanOutput(const ScanOptions& options, std::ostream& out, std::ostream& err);
  ~ScanOutput();

  // "fv-scan: message" to err; kExitFailed.
  int Fail(const std::string& message);
  // Makes the output folder; false after Fail.
  bool MakeOutputFolder();
  // Writes one side; false after Fail.
  bool Write(const SideImage& image);
  void ReportUnfinished(const PageAssembler& assembler);
  // Writes a side the cleanup still holds.
  void WriteHeldSide();
  // Whether the driver's refusal `code` is the feeder running empty after at
  // least one sheet, with no image open: the normal end of a job.
  bool FeederRanEmpty(DWORD code, const PageAssembler& assembler) const;
  // The end of a job whose reads are over: the summary and kExitOk, or a
  // failure when an image is open or none was written.
  int Finish(const PageAssembler& assembler);

  const ScanOptions& m_options;
  std::ostream& m_out;
  std::ostream& m_err;
  WrittenFiles m_written;
  // Cleans each side before it is written; null with --clean none.
  std::unique_ptr<PageCleanup> m_cleanup;
};

}  // namespace fvscan
