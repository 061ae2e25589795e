/*
 * Runs one scan from choosing the device to the exit code. Run prepares the output folder, opens
 * and locks the scanner, fixes the settings and enters ReadJob, which feeds each block to a
 * PageAssembler and writes the sides it completes. Errors go through Fail, whose value becomes the
 * exit code. The session ends in the destructor, whichever return was taken.
 */
#include "tools/scan/scan_job.h"

#include <optional>
#include <string>
#include <vector>

#include "driver/lld/lld_codes.h"
#include "pal/base/utf.h"
#include "tools/scan/page_assembler.h"
#include "tools/scan/scan_output.h"
#include "tools/scan/settings_edit.h"

namespace fvscan {
namespace {

class Scan : ScanOutput {
 public:
  // The driver entries are kept by reference and must outlive the object.
  Scan(const DriverEntries& driver, const ScanOptions& options, std::ostream& out, std::ostream& err,
       const std::atomic<bool>* cancel)
      : ScanOutput(options, out, err, cancel), m_driver(driver), m_session(driver), m_cancel(cancel) {}
  // The body runs before members and base are destroyed, so m_err is still usable for problems in
  // ending the session.
  ~Scan() { m_session.End(&m_err); }
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  int Run() {
    if (!MakeOutputFolder()) return kExitFailed;

    std::string error;
    const std::optional<std::wstring> device = ChooseDevice();
    if (!device) return kExitFailed;
    // Lock is tried only after Open succeeded; both report through the same string.
    if (!m_session.Open(*device, &error) || !m_session.Lock(kLockWaitMs, &error)) return Fail(error);
    const std::optional<ChosenSettings> chosen = m_session.ChooseSettings(m_options, &error);
    if (!chosen) return Fail(error);
    m_out << "scanning " << DescribeSettings(*chosen) << " into " << ShownPath(m_options.output) << "\n";
    return ReadJob();
  }

 private:
  std::optional<std::wstring> ChooseDevice() {
    std::string error;
    const std::vector<std::wstring> paths = ListDevices(m_driver, &error);
    if (!error.empty()) {
      Fail(error);
      return std::nullopt;
    }
    if (m_options.device.empty()) {
      if (paths.empty()) {
        Fail(NoScannerFound());
        return std::nullopt;
      }
      return paths.front();
    }
    // Only a device that the driver lists is opened (and announced).
    const std::wstring wanted = pal::from_utf8(m_options.device);
    // The listed path is returned, not the text the user typed.
    for (const std::wstring& path : paths)
      if (SameDevicePath(path, wanted)) return path;
    std::string found;
    for (const std::wstring& path : paths) found += "\n  " + Shown(pal::to_utf8(path));
    Fail("no scanner " + Shown(m_options.device) + (found.empty() ? "; " + NoScannerFound() : "; found:" + found));
    return std::nullopt;
  }

  // Cancel is looked at before each read, so a request made during a read takes effect once that
  // block is handled.
  int ReadJob() {
    std::vector<BYTE> buffer(kBlockBufferSize);
    PageAssembler assembler;
    std::vector<SideImage> completed;
    std::string error;
    for (;;) {
      if (m_cancel && m_cancel->load()) {
        const DriverSession::Answer cancelled = m_session.Call(LLD_CC_CANCEL_OPERATION);
        if (!cancelled.ok) m_err << "fv-scan: cannot cancel the job: " << cancelled.result.Text() << "\n";
        ReportCancelled();
        ReportUnfinished(assembler);
        return kExitCancelled;
      }
      // Goes in as the capacity and comes back as the number of bytes delivered, so it is set anew
      // for each read.
      size_t size = buffer.size();
      BSTR meta = nullptr;
      DWORD boundary = 0;
      const BOOL ok = m_session.Read(buffer.data(), &size, &meta, &boundary);
      // Taken before ok is checked, because a failed read carries its error description here and a
      // good one its block information.
      const std::wstring metadata = TakeBstr(meta);
      if (!ok) {
        const DriverResult result = ReadResult(metadata);
        // The feeder ran empty: the job is over, normally when a sheet came.
        if (FeederRanEmpty(result.code, assembler)) break;
        ReportUnfinished(assembler);
        ReportScannerFailure(result.code, result.description);
        return Fail("the scan failed: " + result.Text());
      }
      // Checked before the span is built, which would otherwise reach past the buffer.
      if (size > buffer.size()) return Fail("the driver reported more bytes than the buffer holds");
      const std::optional<BlockInfo> info = ParseBlockMetadata(metadata, &error);
      if (!info) return Fail(error);
      SawBlock(*info);
      // The vector is reused, and its images were moved out in the previous round.
      completed.clear();
      if (!assembler.Add(*info, std::span<const std::uint8_t>(buffer.data(), size), boundary, completed, &error)) {
        ReportUnfinished(assembler);
        return Fail(error);
      }
      for (SideImage& image : completed)
        if (!Write(std::move(image))) return kExitFailed;
      // Checked last, so that the sides completed by the job's final block are written first.
      if (boundary == LLD_BOUNDARY_END_OF_JOB) break;
    }
    return Finish(assembler);
  }

  const DriverEntries& m_driver;
  DriverSession m_session;  // unlocked and closed when the scan goes
  const std::atomic<bool>* m_cancel;
};

}  // namespace

int RunScan(const DriverEntries& driver, const ScanOptions& options, std::ostream& out, std::ostream& err,
            const std::atomic<bool>* cancel) {
  // The temporary lives until the end of this statement, so the scanner is released before the
  // caller gets the exit code.
  return Scan(driver, options, out, err, cancel).Run();
}

}  // namespace fvscan
