#include "tools/scan/scan_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>

#include "pal/base/root.h"
#include "tools/scan/image_files.h"
#include "tools/scan/scan_job.h"
#include "tools/scan/scanner_report.h"

namespace fvscan {
namespace {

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

}  // namespace

std::string WrittenSummary(const WrittenFiles& written, const std::string& folder) {
  const std::size_t sheets = written.sheets.size();
  return std::to_string(sheets) + (sheets == 1 ? " sheet, " : " sheets, ") + std::to_string(written.images) +
         (written.images == 1 ? " image" : " images") + " written to " + ShownPath(folder);
}

bool SameDevicePath(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

ScanOutput::ScanOutput(const ScanOptions& options, std::ostream& out, std::ostream& err,
                       const std::atomic<bool>* cancel)
    : m_options(options), m_out(out), m_err(err) {
  std::optional<CleanupSteps> steps = ParseCleanupSteps(options.clean);
  if (steps) steps->locale = LocaleOfLanguage(options.language).value_or(1033);
  if (steps && steps->any()) m_cleanup = std::make_unique<PageCleanup>(*steps, options.sides != Sides::Simplex, 2, cancel);
}

ScanOutput::~ScanOutput() {
  // A cancelled scan may have let go of a sheet whose cleaning thread is
  // still inside the library (reading which way up a page is); the thread
  // needs the cleanup, so it is left to the end of the program, which a
  // cancelled run reaches right after this (see main).
  if (m_cleanup && m_cleanup->Abandoned()) (void)m_cleanup.release();
}

int ScanOutput::Fail(const std::string& message) {
  // The files given before the failure, and a front the cleanup holds for
  // its back, are finished and told of first.
  if (!m_reporting) {
    m_reporting = true;
    WriteHeldSide();
    Report(true);
    m_reporting = false;
  }
  m_err << "fv-scan: " << message << "\n";
  return kExitFailed;
}

void ScanOutput::ReportCancelled() {
  // The cleanup stops soon: the sheet it cleans is written when it is
  // finished within a moment, the sides still waiting for it are not.
  if (m_cleanup) {
    const std::vector<std::string> letGo = m_cleanup->Cancel();
    std::string error;
    if (!HandOnCleaned(true, &error)) m_err << "fv-scan: " << error << "\n";
    for (const std::string& name : letGo) m_err << "fv-scan: " << name << " was not cleaned and not written\n";
  }
  Report(true);
  m_err << "fv-scan: scan cancelled\n";
}

bool ScanOutput::MakeOutputFolder() {
  std::error_code ec;
  std::filesystem::create_directories(m_options.output, ec);
  if (ec || !std::filesystem::is_directory(m_options.output)) {
    Fail("cannot make the output folder " + Shown(m_options.output) + (ec ? ": " + ec.message() : ""));
    return false;
  }
  // Found out now, not after the first sheet went through the scanner.
  if (std::string why; !CanWriteInto(m_options.output, &why)) {
    Fail("cannot write into the output folder " + Shown(m_options.output) + ": " + why);
    return false;
  }
  RemoveLeftovers(m_options.output);
  return true;
}

void ScanOutput::WriteHeldSide() {
  // A front the cleanup holds for its back is complete: a job that ends
  // early (failed or cancelled) still writes it, after the sides that the
  // cleanup has before it.
  if (!m_cleanup) return;
  m_cleanup->Flush();
  std::string error;
  if (!HandOnCleaned(true, &error)) m_err << "fv-scan: " << error << "\n";
}

bool ScanOutput::HandOnCleaned(bool all, std::string* error) {
  return m_cleanup->Ready(all, [this](SideImage&& side) { Submit(std::move(side)); }, error);
}

bool ScanOutput::Write(SideImage&& image) {
  // A complete side is cleaned before it is written: the cleanup takes it
  // (it may hold a front for its back, or drop a blank page) and cleans it
  // on its own thread while the next side is scanned; what it has cleaned
  // is handed to the file writer in the order the sides came.
  if (m_cleanup) {
    m_cleanup->Take(std::move(image));
    if (std::string error; !HandOnCleaned(false, &error)) {
      Fail(error);
      return false;
    }
  } else {
    Submit(std::move(image));
  }
  return Report(false);
}

void ScanOutput::Submit(SideImage&& side) {
  auto image = std::make_shared<SideImage>(std::move(side));
  const BlockInfo& f = image->format;
  char name[64];
  std::snprintf(name, sizeof name, "sheet-%03u-%s.%s", f.page, SideName(f.side), f.jpeg ? "jpg" : "png");
  Pending told;
  told.path = (std::filesystem::path(m_options.output) / name).string();
  told.width = f.width;
  told.height = f.jpeg ? f.length : image->lines;
  told.note = image->note;
  told.page = f.page;
  told.sheetError = f.sheetError;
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
    m_writer.Submit([image, raster, path = told.path](std::string* error) { return WritePng(path, raster, error); });
  }
  m_pending.push_back(std::move(told));
}

bool ScanOutput::Report(bool all) {
  bool ok = true;
  for (const FileWriter::Done& done : m_writer.Take(all)) {
    const Pending told = std::move(m_pending.front());
    m_pending.pop_front();
    if (!done.ok) {
      Fail(done.error);
      ok = false;
      continue;
    }
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(told.path, ec);
    m_out << ShownPath(told.path) << "  " << told.width << " x " << told.height << " " << told.what << ", " << (ec ? 0 : bytes)
          << " bytes\n";
    if (!told.note.empty()) m_err << "fv-scan: " << ShownPath(told.path) << ": " << told.note << "\n";
    if (IsFeederCheckCode(told.sheetError)) ReportSheetGoneOn(told.page, told.sheetError);
    ++m_written.images;
    m_written.sheets.insert(told.page);
  }
  return ok;
}

void ScanOutput::ReportScannerFailure(DWORD code, const std::string& description) {
  // A feeder check that stops the job comes after the blocks of the sheet it
  // found, or before any block when it is the first sheet.
  if (IsFeederCheckCode(code))
    m_err << "fv-scan: the scanner stopped at sheet " << (m_lastPage ? m_lastPage : 1) << ": "
          << FeederCheckText(code) << "\n";
  // The driver names some conditions by their number only.
  if (const std::string conditions = ScannerConditions(code);
      !conditions.empty() && description.rfind("Unknown Error", 0) == 0)
    m_err << "fv-scan: " << conditions << "\n";
}

void ScanOutput::ReportSheetGoneOn(std::uint32_t page, DWORD code) {
  m_err << "fv-scan: sheet " << page << ": " << FeederCheckText(code) << "; the scanner went on\n";
}

std::string ScanOutput::NoScannerFound() { return "no scanner found (FV_ROOT is " + Shown(pal::fv_root()) + ")"; }

void ScanOutput::ReportUnfinished(const PageAssembler& assembler) {
  WriteHeldSide();
  for (const std::string& where : assembler.Unfinished())
    m_err << "fv-scan: the image of " << where << " is incomplete and was not written\n";
}

bool ScanOutput::FeederRanEmpty(DWORD code, const PageAssembler& assembler) const {
  // A side the cleanup holds or dropped counts as one that came.
  const bool came = m_written.images + m_pending.size() > 0 ||
                    (m_cleanup && (m_cleanup->Holding() || m_cleanup->Busy() || !m_cleanup->Dropped().empty()));
  return code == kPaperEmpty && came && assembler.Unfinished().empty();
}

int ScanOutput::Finish(const PageAssembler& assembler) {
  if (!assembler.Unfinished().empty()) {
    ReportUnfinished(assembler);
    return Fail("the job ended in the middle of an image");
  }
  if (m_cleanup) {
    m_cleanup->Flush();
    if (std::string error; !HandOnCleaned(true, &error)) return Fail(error);
  }
  if (!Report(true)) return kExitFailed;
  if (m_cleanup) {
    for (const std::string& notice : m_cleanup->Notices()) m_out << notice << "\n";
    // Every page of the job was blank and dropped: nothing to write is no failure.
    if (m_written.images == 0 && !m_cleanup->Dropped().empty()) {
      m_out << WrittenSummary(m_written, m_options.output) << "\n";
      return kExitOk;
    }
  }
  if (m_written.images == 0) return Fail("the job ended without an image");
  m_out << WrittenSummary(m_written, m_options.output) << "\n";
  return kExitOk;
}

}  // namespace fvscan
