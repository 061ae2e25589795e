// What a scan writes, whichever road brought its images: the side images as
// files, the messages, and the end of the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "pal/base/types.h"

#include "tools/scan/file_writer.h"
#include "tools/scan/page_assembler.h"
#include "tools/scan/page_cleanup.h"
#include "tools/scan/scan_options.h"

namespace fvscan {

// The files written so far, for the summary.
struct WrittenFiles {
  unsigned images = 0;
  std::set<std::uint32_t> sheets;
};

// "N sheets, M images written to FOLDER".
std::string WrittenSummary(const WrittenFiles& written, const std::string& folder);

// Device paths compare without regard to case.
bool SameDevicePath(const std::wstring& a, const std::wstring& b);

// The driver's error when a read finds no further sheet.
constexpr DWORD kPaperEmpty = 69;

// The output side of one scan job, for the job classes of both roads.
class ScanOutput {
 protected:
  // `cancel`: the scan's cancel request, which the cleanup looks at while a
  // side waits for it.
  ScanOutput(const ScanOptions& options, std::ostream& out, std::ostream& err,
             const std::atomic<bool>* cancel = nullptr);
  ~ScanOutput();

  // "fv-scan: message" to err, after the files given so far are told of;
  // kExitFailed.
  int Fail(const std::string& message);
  // "fv-scan: scan cancelled", after the files given so far are told of.
  void ReportCancelled();
  // Makes the output folder; false after Fail.
  bool MakeOutputFolder();
  // Takes one complete side: gives it to the cleanup (which may hold a front
  // for its back, or drop a blank page, and cleans on its own thread) and
  // hands what the cleanup has ready to the file writer, which encodes and
  // writes it as sheet-NNN-front.png / -back.png (or .jpg, the JPEG as the
  // scanner sent it) while the next side is scanned; then tells of the files
  // finished so far. False after Fail.
  bool Write(SideImage&& image);
  // Tells of the files written so far, in the order they were given, with a
  // line each to `out` (with `all`, waits for every file given); false after
  // Fail when one could not be written.
  bool Report(bool all);
  void ReportUnfinished(const PageAssembler& assembler);
  // The sheet of a block that was read.
  void SawBlock(const BlockInfo& info) { m_lastPage = info.page; }
  // What the scanner reported with a failed read: the sheet a feeder check
  // stopped the job at, and the scanner's own names of a condition the
  // driver names by its number only.
  void ReportScannerFailure(DWORD code, const std::string& description);
  // A sheet the scanner reported and went on after (a double feed or a
  // folded corner, with its result code).
  void ReportSheetGoneOn(std::uint32_t page, DWORD code);
  // "no scanner found", with where scanners are looked for.
  static std::string NoScannerFound();
  // Writes a side the cleanup still holds, after those it cleans.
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
  std::uint32_t m_lastPage = 0;  // the sheet of the last block read

 private:
  // Hands a side to the file writer.
  void Submit(SideImage&& image);
  // Hands the sides the cleanup has cleaned to the file writer, in order
  // (with `all`, every side it was given); false with the cleanup's message.
  bool HandOnCleaned(bool all, std::string* error);
  // What is told of a file once it is written.
  struct Pending {
    std::string path;
    std::uint32_t width = 0, height = 0;
    std::string what;
    std::string note;
    std::uint32_t page = 0;
    DWORD sheetError = 0;
  };
  std::deque<Pending> m_pending;  // given to the writer, not yet told of
  bool m_reporting = false;
  FileWriter m_writer;  // every file given is finished before it goes
  // Cleans each side before it is written; null with --clean none. Last: its
  // thread is stopped first, and the writer still takes what it hands on.
  std::unique_ptr<PageCleanup> m_cleanup;
};

}  // namespace fvscan
