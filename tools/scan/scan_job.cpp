#include "tools/scan/scan_job.h"

#include <cwctype>
#include <deque>
#include <memory>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/lld/lld_codes.h"
#include "pal/base/utf.h"
#include "tools/scan/file_writer.h"
#include "tools/scan/image_files.h"
#include "tools/scan/page_assembler.h"
#include "tools/scan/settings_edit.h"

namespace fvscan {
namespace {

// No further sheet came: the job is over.
constexpr DWORD kPaperEmpty = 69;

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
      return Fail("cannot make the output folder " + m_options.output + (ec ? ": " + ec.message() : ""));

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
        Fail("no scanner found");
        return std::nullopt;
      }
      return paths.front();
    }
    // Only a device that the driver lists is opened (and announced).
    const std::wstring wanted = pal::from_utf8(m_options.device);
    for (const std::wstring& path : paths)
      if (SamePath(path, wanted)) return path;
    std::string found;
    for (const std::wstring& path : paths) found += "\n  " + pal::to_utf8(path);
    Fail("no scanner " + m_options.device + (found.empty() ? "; no scanner found" : "; found:" + found));
    return std::nullopt;
  }

  // Every file given to the writer is written and told of, also when the
  // job fails.
  int ReadJob() {
    const int result = ReadBlocks();
    return Report(true) || result != kExitOk ? result : kExitFailed;
  }

  int ReadBlocks() {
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
        if (result.code == kPaperEmpty && m_images + m_written.size() > 0 && assembler.Unfinished().empty()) break;
        ReportUnfinished(assembler);
        return Fail("the scan failed: " + result.Text());
      }
      if (size > buffer.size()) return Fail("the driver reported more bytes than the buffer holds");
      const std::optional<BlockInfo> info = ParseBlockMetadata(metadata, &error);
      if (!info) return Fail(error);
      completed.clear();
      if (!assembler.Add(*info, std::span<const std::uint8_t>(buffer.data(), size), boundary, completed, &error)) {
        ReportUnfinished(assembler);
        return Fail(error);
      }
      for (SideImage& image : completed) Write(std::move(image));
      if (!Report(false)) return kExitFailed;
      if (boundary == LLD_BOUNDARY_END_OF_JOB) break;
    }
    if (!Report(true)) return kExitFailed;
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

  // What is told of a file once it is written.
  struct Written {
    std::string path;
    std::uint32_t width = 0, height = 0;
    std::string what;
    std::string note;
    std::uint32_t page = 0;
  };

  // Hands a side to the file writer, which encodes and writes it while the
  // next side is scanned.
  void Write(SideImage&& side) {
    auto image = std::make_shared<SideImage>(std::move(side));
    const BlockInfo& f = image->format;
    char name[64];
    std::snprintf(name, sizeof name, "sheet-%03u-%s.%s", f.page, SideName(f.side), f.jpeg ? "jpg" : "png");
    Written told;
    told.path = (std::filesystem::path(m_options.output) / name).string();
    told.width = f.width;
    told.height = f.jpeg ? f.length : image->lines;
    told.note = image->note;
    told.page = f.page;
    if (f.jpeg) {
      told.what = f.bitsPerPixel == 24 ? "color JPEG" : "gray JPEG";
      m_writer.Submit([image, path = told.path](std::string* error) { return WriteBytes(path, image->data, error); });
    } else {
      RasterImage raster;
      raster.kind = f.bitsPerPixel == 1 ? PixelKind::LineArt : f.bitsPerPixel == 8 ? PixelKind::Gray : PixelKind::Rgb;
      raster.width = f.width;
      raster.height = image->lines;
      raster.bytesPerLine = f.bytesPerLine;
      raster.whiteIsZero = f.whiteIsZero;
      raster.bgr = f.bgr;
      raster.dpiX = f.dpiX;
      raster.dpiY = f.dpiY;
      raster.lines = image->data;
      told.what = raster.kind == PixelKind::LineArt ? "line art" : raster.kind == PixelKind::Gray ? "gray" : "color";
      m_writer.Submit(
          [image, raster, path = told.path](std::string* error) { return WritePng(path, raster, error); });
    }
    m_written.push_back(std::move(told));
  }

  // Tells of the files written so far, in order (with `all`, of every file
  // given); false when one could not be written.
  bool Report(bool all) {
    bool ok = true;
    for (const FileWriter::Done& done : m_writer.Take(all)) {
      const Written told = std::move(m_written.front());
      m_written.pop_front();
      if (!done.ok) {
        Fail(done.error);
        ok = false;
        continue;
      }
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(told.path, ec);
      m_out << told.path << "  " << told.width << " x " << told.height << " " << told.what << ", "
            << (ec ? 0 : bytes) << " bytes\n";
      if (!told.note.empty()) m_err << "fv-scan: " << told.path << ": " << told.note << "\n";
      ++m_images;
      m_sheets.insert(told.page);
    }
    return ok;
  }

  const DriverEntries& m_driver;
  DriverSession m_session;  // unlocked and closed when the scan goes
  const ScanOptions& m_options;
  std::ostream& m_out;
  std::ostream& m_err;
  const std::atomic<bool>* m_cancel;
  unsigned m_images = 0;
  std::set<std::uint32_t> m_sheets;
  std::deque<Written> m_written;  // given to the writer, not yet told of
  FileWriter m_writer;            // goes first: every file given is finished
};

}  // namespace

int RunScan(const DriverEntries& driver, const ScanOptions& options, std::ostream& out, std::ostream& err,
            const std::atomic<bool>* cancel) {
  return Scan(driver, options, out, err, cancel).Run();
}

}  // namespace fvscan
