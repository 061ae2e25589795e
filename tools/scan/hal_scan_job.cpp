/*
 * Drives one scan from the choice of a device to the exit code. Prepare opens and locks the device
 * through the session, settles the settings with the job attached and makes the raster pool;
 * ReadJob then alternates Produce with TakeBlocks, feeds the blocks to a PageAssembler and writes
 * the sides it completes. Session, pool and job are members that both halves share, and Run lets
 * go of them in a fixed order before COM is shut down, whatever the scan returned.
 */
#include "tools/scan/hal_scan_job.h"

#include <optional>
#include <string>
#include <vector>

#include "hal/service/public/kpxhal_codes.h"
#include "pal/base/utf.h"
#include "tools/scan/hal_devices.h"
#include "tools/scan/hal_session.h"
#include "tools/scan/host_objects.h"
#include "tools/scan/scanner_report.h"
#include "tools/scan/scan_job.h"
#include "tools/scan/settings_choice.h"
#include "tools/scan/scan_output.h"
#include "tools/scan/wait_notice.h"

namespace fvscan {
namespace {

// COM for the scanning thread while the scan lasts.
class Apartment {
 public:
  Apartment() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~Apartment() {
    // CoInitializeEx must be balanced after every success, S_FALSE included, and must not be after
    // a failure.
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

class HalScan : ScanOutput {
 public:
  HalScan(const ScanOptions& options, std::ostream& out, std::ostream& err, const std::atomic<bool>* cancel)
      : ScanOutput(options, out, err, cancel), m_cancel(cancel) {}

  int Run() {
    if (!MakeOutputFolder()) return kExitFailed;
    Apartment apartment;
    if (FAILED(apartment.Result())) return Fail("cannot start COM: " + HalResultText(apartment.Result()));
    const int result = Scan();
    // The session ends first, while the pool whose buffer it asks the service to release still
    // exists. Pool and job are emptied by hand because the members outlive `apartment`: left to
    // their destructors, their COM pointers would be released after CoUninitialize.
    m_session.End(&m_err);
    m_pool = RasterPool();
    m_job.Release();
    return result;
  }

 private:
  // With a requested path, takes the first device that matches it, and a missing class id is an
  // error at once. Without one, takes the first device that has both ids and notes the others in
  // `found` for the message. An empty result has already been reported through Fail, so the caller
  // only returns the exit code.
  std::optional<HalDevice> ChooseDevice() {
    const std::vector<HalDevice> devices = ListHalDevices();
    std::string found;
    for (const HalDevice& device : devices) {
      if (!m_options.device.empty() && !SameDevicePath(device.path, pal::from_utf8(m_options.device))) {
        found += "\n  " + Shown(pal::to_utf8(device.path));
        continue;
      }
      if (device.halClsid.empty() || device.inprocClsid.empty()) {
        if (!m_options.device.empty()) {
          Fail("no HAL service is registered for the scanner " + Shown(pal::to_utf8(device.path)) +
               " (its device key has no HAL_CLSID or INPROC_CLSID)");
          return std::nullopt;
        }
        found += "\n  " + Shown(pal::to_utf8(device.path)) + " (no HAL service registered)";
        continue;
      }
      return device;
    }
    if (m_options.device.empty())
      Fail(devices.empty() ? NoScannerFound() : "no scanner with a registered HAL service; found:" + found);
    else
      Fail("no scanner " + Shown(m_options.device) + (found.empty() ? "; " + NoScannerFound() : "; found:" + found));
    return std::nullopt;
  }

  // Fails, after the wait notice (whose line must not meet this one).
  int Fail(const std::string& message) {
    if (m_notice) m_notice->Stop();
    return ScanOutput::Fail(message);
  }

  int Scan() {
    // Until the scan starts every step answers at once, unless the HAL
    // service waits for a scanner that went silent, for this scan or still
    // inside a request of a cancelled one: the user is told.
    WaitNotice notice(m_err, kServiceBusyNotice, kServiceBusyNoticeAfter);
    m_notice = &notice;
    const int result = Prepare();
    // Prepare has stopped the notice by now, either before its scanning line or through Fail, so
    // later failures need not reach it.
    m_notice = nullptr;
    return result == kExitOk ? ReadJob() : result;
  }

  int Prepare() {
    const std::optional<HalDevice> device = ChooseDevice();
    if (!device) return kExitFailed;
    std::string error;
    if (!m_session.Create(device->inprocClsid, &error)) return Fail(error);
    const std::optional<std::vector<CLSID>> ids = m_session.HalIds(&error);
    if (!ids) return Fail(error);
    // The ids are compared as CLSIDs, not as text, so the letter case in the registry does not
    // matter. A halClsid that does not parse leaves `listed` false and is refused with the same
    // message.
    CLSID wanted{};
    bool listed = false;
    if (SUCCEEDED(CLSIDFromString(device->halClsid.c_str(), &wanted)))
      for (const CLSID& id : *ids) listed = listed || id == wanted;
    if (!listed) return Fail("the in-process HAL does not list the HAL service " + pal::to_utf8(device->halClsid));
    if (!m_session.Open(device->halClsid, &error) || !m_session.Lock(kLockWaitMs, &error)) return Fail(error);

    // The job is made before the settings are chosen because access.set passes it to Configure.
    m_job = HostJob::Make(m_cancel);
    if (!m_job) return Fail("cannot make the job object");
    SettingsAccess access;
    access.current = [this](std::string* e) { return m_session.Document(KPXHAL_CC_GET_CURRENT, "current settings", e); };
    access.supported = [this](std::string* e) {
      return m_session.Document(KPXHAL_CC_GET_SUPPORTED, "supported settings", e);
    };
    // Configure hands the settings over whether they changed or not: it also
    // gives the module the job. A refusal (12) may be a correction, which
    // reading the settings back tells apart.
    access.set = [this](const std::wstring& edited, bool, std::string* e) {
      const HRESULT hr = m_session.Configure(edited, m_job);
      if (hr == S_OK || hr == KPXHAL_RESULT_DRIVER_FAILED) return true;
      *e = "cannot configure the job: " + HalResultText(hr);
      return false;
    };
    const std::optional<ChosenSettings> chosen = ChooseSettings(m_options, access, &error);
    if (!chosen) return Fail(error);

    // 256 blocks of 262144 bytes give 67108864 bytes of block space. The size named to the service
    // below is read from the buffer itself and not computed from these two numbers.
    const HRESULT made = m_pool.Create(kPoolBlockSize, kPoolBlockCount);
    if (FAILED(made)) return Fail("cannot make the raster buffer: " + HalResultText(made));
    if (!m_session.HoldBuffer(m_pool.BufferName(), m_pool.BufferSize(), &error)) return Fail(error);
    m_job->Start();
    m_notice->Stop();
    m_out << "scanning " << DescribeSettings(*chosen) << " into " << ShownPath(m_options.output) << "\n";
    return kExitOk;
  }

  // Repeats until a block ends the job, the feeder runs empty, the user cancels or a step fails.
  // Any other nonzero boundary leads to the next Produce, and `assembler` lives across the rounds,
  // so a side that did not fit into one read is continued by the next.
  int ReadJob() {
    PageAssembler assembler;
    std::string error;
    for (;;) {
      if (m_cancel && m_cancel->load()) return Cancelled(assembler, true);
      const HRESULT hr = m_session.Produce(m_pool.Payload());
      // The blocks the read committed are taken first, also when it failed
      // or was cancelled after delivering them.
      LONG last = 0;
      std::vector<SideImage> completed;
      // TakeBlocks also answers true when the callback merely stops it, so a block the assembler
      // refused shows only in `added`. Either way the text is in `error`.
      bool added = true;
      const bool taken = m_pool.TakeBlocks(
          [&](const PoolBlock& block) {
            SawBlock(block.info);
            added = assembler.Add(block.info, block.data, static_cast<DWORD>(block.boundary), completed, &error);
            return added;
          },
          last, &error);
      if (!taken || !added) {
        ReportUnfinished(assembler);
        return Fail(error);
      }
      // Written before `hr` is looked at, so sides completed by a read that then failed or was
      // cancelled are still saved.
      for (SideImage& image : completed)
        if (!Write(std::move(image))) return kExitFailed;
      for (const SheetError& sheet : SheetErrors(m_pool.MetaData()))
        if (IsFeederCheckCode(sheet.code)) ReportSheetGoneOn(sheet.page, sheet.code);
      if (hr == E_ABORT) return Cancelled(assembler, false);
      if (FAILED(hr)) {
        // The HRESULT alone does not tell an empty feeder from a fault; the code in the read's
        // Operation document does.
        const OperationError failure = LastOperationError(m_pool.MetaData());
        // The feeder ran empty: the job is over, normally when a sheet came.
        if (FeederRanEmpty(failure.code, assembler)) break;
        ReportUnfinished(assembler);
        ReportScannerFailure(failure.code, failure.description);
        if (failure.code != 0)
          return Fail("the scan failed: " + (failure.description.empty() ? std::string("the driver gave no description")
                                                                          : failure.description) +
                      " (error " + std::to_string(failure.code) + ")");
        return Fail("the scan failed: " + HalResultText(hr));
      }
      if (last == KPXHAL_BOUNDARY_END_OF_JOB) break;
      // A read that succeeds without delivering a block would otherwise be repeated without end.
      if (last == 0) {
        ReportUnfinished(assembler);
        return Fail("the HAL service read nothing into the raster buffer");
      }
    }
    return Finish(assembler);
  }

  // Between sheets the module is not reading: the cancel request stops the
  // scanner. During a read the module sent it itself (E_ABORT).
  int Cancelled(const PageAssembler& assembler, bool sendCancel) {
    // A refused cancel request is only printed, not passed to Fail, so the exit code still says
    // that the scan was cancelled.
    if (sendCancel) {
      const HRESULT hr = m_session.Cancel();
      if (hr != S_OK) m_err << "fv-scan: cannot cancel the job: " << HalResultText(hr) << "\n";
    }
    ReportCancelled();
    ReportUnfinished(assembler);
    return kExitCancelled;
  }

  // Not owned and may be null. It is read here between sheets, and by the job object when it is
  // asked whether it was cancelled.
  const std::atomic<bool>* m_cancel;
  WaitNotice* m_notice = nullptr;
  HalSession m_session;
  RasterPool m_pool;
  CComPtr<IKPXJob> m_job;
};

}  // namespace

int RunHalScan(const ScanOptions& options, std::ostream& out, std::ostream& err, const std::atomic<bool>* cancel) {
  return HalScan(options, out, err, cancel).Run();
}

}  // namespace fvscan
