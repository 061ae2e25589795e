#include "tools/scan/scan_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <regex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/lld/lld_codes.h"
#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "tools/scan/image_files.h"
#include "tools/scan/page_assembler.h"
#include "tools/scan/scanner_report.h"
#include "tools/scan/settings_edit.h"

namespace fvscan {
namespace {

// No further sheet came: the job is over.
constexpr DWORD kPaperEmpty = 69;

// Whether a file can be made in the folder; the reason when not.
bool CanWriteInto(const std::string& folder, std::string* why) {
  const std::string probe = folder + "/.fv-scan-probe-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// The temporary files of an image that a run ended by force left behind.
// Only names this program writes are removed, and nothing is followed.
void RemoveLeftovers(const std::string& folder) {
  static const std::regex kPartName(R"(sheet-[0-9]{3,}-(front|back)\.(png|jpg)\.part)");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!std::regex_match(entry.path().filename().string(), kPartName)) continue;
    std::error_code kind;
    if (entry.symlink_status(kind).type() == std::filesystem::file_type::regular)
      std::filesystem::remove(entry.path(), kind);
  }
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

class Scan {
 public:
  Scan(const DriverEntries& driver, const ScanOptions& options, std::ostream& out, std::ostream& err,
       const std::atomic<bool>* cancel)
      : m_driver(driver), m_session(driver), m_options(options), m_out(out), m_err(err), m_cancel(cancel) {}
  ~Scan() { m_session.End(&m_err); }
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  int Run() {
    std::error_code ec;
    std::filesystem::create_directories(m_options.output, ec);
    if (ec || !std::filesystem::is_directory(m_options.output))
      return Fail("cannot make the output folder " + Shown(m_options.output) + (ec ? ": " + ec.message() : ""));
    // Found out now, not after the first sheet went through the scanner.
    if (std::string why; !CanWriteInto(m_options.output, &why))
      return Fail("cannot write into the output folder " + Shown(m_options.output) + ": " + why);
    RemoveLeftovers(m_options.output);

    std::string error;
    const std::optional<std::wstring> device = ChooseDevice();
    if (!device) return kExitFailed;
    if (!m_session.Open(*device, &error) || !m_session.Lock(kLockWaitMs, &error)) return Fail(error);
    const std::optional<ChosenSettings> chosen = m_session.ChooseSettings(m_options, &error);
    if (!chosen) return Fail(error);
    m_out << "scanning " << DescribeSettings(*chosen) << " into " << m_options.output << "\n";
    return ReadJob();
  }

 private:
  int Fail(const std::string& message) {
    m_err << "fv-scan: " << message << "\n";
    return kExitFailed;
  }

  std::optional<std::wstring> ChooseDevice() {
    std::string error;
    const std::vector<std::wstring> paths = ListDevices(m_driver, &error);
    if (!error.empty()) {
      Fail(error);
      return std::nullopt;
    }
    if (m_options.device.empty()) {
      if (paths.empty()) {
        Fail("no scanner found (FV_ROOT is " + Shown(pal::fv_root()) + ")");
        return std::nullopt;
      }
      return paths.front();
    }
    // Only a device that the driver lists is opened (and announced).
    const std::wstring wanted = pal::from_utf8(m_options.device);
    for (const std::wstring& path : paths)
      if (SamePath(path, wanted)) return path;
    std::string found;
    for (const std::wstring& path : paths) found += "\n  " + Shown(pal::to_utf8(path));
    Fail("no scanner " + Shown(m_options.device) +
         (found.empty() ? "; no scanner found (FV_ROOT is " + Shown(pal::fv_root()) + ")" : "; found:" + found));
    return std::nullopt;
  }

  int ReadJob() {
    std::vector<BYTE> buffer(kBlockBufferSize);
    PageAssembler assembler;
    std::vector<SideImage> completed;
    std::string error;
    for (;;) {
      if (m_cancel && m_cancel->load()) {
        const DriverSession::Answer cancelled = m_session.Call(LLD_CC_CANCEL_OPERATION);
        if (!cancelled.ok) m_err << "fv-scan: cannot cancel the job: " << cancelled.result.Text() << "\n";
        m_err << "fv-scan: scan cancelled\n";
        ReportUnfinished(assembler);
        return kExitCancelled;
      }
      size_t size = buffer.size();
      BSTR meta = nullptr;
      DWORD boundary = 0;
      const BOOL ok = m_session.Read(buffer.data(), &size, &meta, &boundary);
      const std::wstring metadata = TakeBstr(meta);
      if (!ok) {
        const DriverResult result = ReadResult(metadata);
        // The feeder ran empty: the job is over, normally when a sheet came.
        if (result.code == kPaperEmpty && m_images > 0 && assembler.Unfinished().empty()) break;
        ReportUnfinished(assembler);
        // A feeder check that stops the job comes after the blocks of the
        // sheet it found, or before any block when it is the first sheet.
        if (IsFeederCheckCode(result.code))
          m_err << "fv-scan: the scanner stopped at sheet " << (m_lastPage ? m_lastPage : 1) << ": "
                << FeederCheckText(result.code) << "\n";
        // The driver names some conditions by their number only.
        if (const std::string conditions = ScannerConditions(result.code);
            !conditions.empty() && result.description.rfind("Unknown Error", 0) == 0)
          m_err << "fv-scan: " << conditions << "\n";
        return Fail("the scan failed: " + result.Text());
      }
      if (size > buffer.size()) return Fail("the driver reported more bytes than the buffer holds");
      const std::optional<BlockInfo> info = ParseBlockMetadata(metadata, &error);
      if (!info) return Fail(error);
      m_lastPage = info->page;
      completed.clear();
      if (!assembler.Add(*info, std::span<const std::uint8_t>(buffer.data(), size), boundary, completed, &error)) {
        ReportUnfinished(assembler);
        return Fail(error);
      }
      for (const SideImage& image : completed)
        if (!Write(image)) return kExitFailed;
      if (boundary == LLD_BOUNDARY_END_OF_JOB) break;
    }
    if (!assembler.Unfinished().empty()) {
      ReportUnfinished(assembler);
      return Fail("the job ended in the middle of an image");
    }
    if (m_images == 0) return Fail("the job ended without an image");
    m_out << m_sheets.size() << (m_sheets.size() == 1 ? " sheet, " : " sheets, ") << m_images
          << (m_images == 1 ? " image" : " images") << " written to " << m_options.output << "\n";
    return kExitOk;
  }

  void ReportUnfinished(const PageAssembler& assembler) {
    for (const std::string& where : assembler.Unfinished())
      m_err << "fv-scan: the image of " << where << " is incomplete and was not written\n";
  }

  bool Write(const SideImage& image) {
    const BlockInfo& f = image.format;
    char name[64];
    std::snprintf(name, sizeof name, "sheet-%03u-%s.%s", f.page, SideName(f.side), f.jpeg ? "jpg" : "png");
    const std::string path = (std::filesystem::path(m_options.output) / name).string();
    std::string error;
    std::string what;
    bool ok = false;
    if (f.jpeg) {
      ok = WriteBytes(path, image.data, &error);
      what = f.bitsPerPixel == 24 ? "color JPEG" : "gray JPEG";
    } else {
      RasterImage raster;
      raster.kind = f.bitsPerPixel == 1 ? PixelKind::LineArt : f.bitsPerPixel == 8 ? PixelKind::Gray : PixelKind::Rgb;
      raster.width = f.width;
      raster.height = image.lines;
      raster.bytesPerLine = f.bytesPerLine;
      raster.whiteIsZero = f.whiteIsZero;
      raster.bgr = f.bgr;
      raster.dpiX = f.dpiX;
      raster.dpiY = f.dpiY;
      raster.lines = image.data;
      ok = WritePng(path, raster, &error);
      what = raster.kind == PixelKind::LineArt ? "line art" : raster.kind == PixelKind::Gray ? "gray" : "color";
    }
    if (!ok) {
      Fail(error);
      return false;
    }
    const std::uint32_t height = f.jpeg ? f.length : image.lines;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    m_out << path << "  " << f.width << " x " << height << " " << what << ", " << (ec ? 0 : bytes) << " bytes\n";
    if (!image.note.empty()) m_err << "fv-scan: " << path << ": " << image.note << "\n";
    if (IsFeederCheckCode(f.sheetError))
      m_err << "fv-scan: sheet " << f.page << ": " << FeederCheckText(f.sheetError) << "; the scanner went on\n";
    ++m_images;
    m_sheets.insert(f.page);
    return true;
  }

  const DriverEntries& m_driver;
  DriverSession m_session;  // unlocked and closed when the scan goes
  const ScanOptions& m_options;
  std::ostream& m_out;
  std::ostream& m_err;
  const std::atomic<bool>* m_cancel;
  unsigned m_images = 0;
  std::set<std::uint32_t> m_sheets;
  std::uint32_t m_lastPage = 0;  // the sheet of the last block read
};

}  // namespace

int RunScan(const DriverEntries& driver, const ScanOptions& options, std::ostream& out, std::ostream& err,
            const std::atomic<bool>* cancel) {
  return Scan(driver, options, out, err, cancel).Run();
}

}  // namespace fvscan
