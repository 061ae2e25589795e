#include "tools/scan/scan_output.h"

#include <cwctype>

#include <cstdio>
#include <filesystem>

#include "tools/scan/image_files.h"
#include "tools/scan/scan_job.h"

namespace fvscan {

bool WriteSideImage(const SideImage& image, const std::string& folder, WrittenFiles& written, std::ostream& out,
                    std::ostream& err, std::string* error) {
  const BlockInfo& f = image.format;
  char name[64];
  std::snprintf(name, sizeof name, "sheet-%03u-%s.%s", f.page, SideName(f.side), f.jpeg ? "jpg" : "png");
  const std::string path = (std::filesystem::path(folder) / name).string();
  std::string what;
  bool ok = false;
  if (f.jpeg) {
    ok = WriteBytes(path, image.data, error);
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
    ok = WritePng(path, raster, error);
    what = raster.kind == PixelKind::LineArt ? "line art" : raster.kind == PixelKind::Gray ? "gray" : "color";
  }
  if (!ok) return false;
  const std::uint32_t height = f.jpeg ? f.length : image.lines;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  out << path << "  " << f.width << " x " << height << " " << what << ", " << (ec ? 0 : bytes) << " bytes\n";
  if (!image.note.empty()) err << "fv-scan: " << path << ": " << image.note << "\n";
  ++written.images;
  written.sheets.insert(f.page);
  return true;
}

std::string WrittenSummary(const WrittenFiles& written, const std::string& folder) {
  const std::size_t sheets = written.sheets.size();
  return std::to_string(sheets) + (sheets == 1 ? " sheet, " : " sheets, ") + std::to_string(written.images) +
         (written.images == 1 ? " image" : " images") + " written to " + folder;
}

bool SameDevicePath(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

int ScanOutput::Fail(const std::string& message) {
  WriteHeldSide();
  m_err << "fv-scan: " << message << "\n";
  return kExitFailed;
}

void ScanOutput::WriteHeldSide() {
  // A front the cleanup holds for its back is complete: a job that ends
  // early (failed or cancelled) still writes it.
  if (!m_cleanup || !m_cleanup->Holding()) return;
  std::string error;
  auto write = [&](const SideImage& side) {
    return WriteSideImage(side, m_options.output, m_written, m_out, m_err, &error);
  };
  if (!m_cleanup->Flush(write, &error)) m_err << "fv-scan: " << error << "\n";
}

bool ScanOutput::MakeOutputFolder() {
  std::error_code ec;
  std::filesystem::create_directories(m_options.output, ec);
  if (!ec && std::filesystem::is_directory(m_options.output)) return true;
  Fail("cannot make the output folder " + m_options.output + (ec ? ": " + ec.message() : ""));
  return false;
}

ScanOutput::ScanOutput(const ScanOptions& options, std::ostream& out, std::ostream& err)
    : m_options(options), m_out(out), m_err(err) {
  const std::optional<CleanupSteps> steps = ParseCleanupSteps(options.clean);
  if (steps && steps->any()) m_cleanup = std::make_unique<PageCleanup>(*steps, options.sides != Sides::Simplex);
}

ScanOutput::~ScanOutput() = default;

bool ScanOutput::Write(const SideImage& image) {
  std::string error;
  auto write = [&](const SideImage& side) {
    return WriteSideImage(side, m_options.output, m_written, m_out, m_err, &error);
  };
  // A complete side is cleaned before it is written.
  if (m_cleanup ? m_cleanup->Take(image, write, &error) : write(image)) return true;
  Fail(error);
  return false;
}

void ScanOutput::ReportUnfinished(const PageAssembler& assembler) {
  WriteHeldSide();
  for (const std::string& where : assembler.Unfinished())
    m_err << "fv-scan: the image of " << where << " is incomplete and was not written\n";
}

bool ScanOutput::FeederRanEmpty(DWORD code, const PageAssembler& assembler) const {
  // A side the cleanup holds or dropped counts as one that came.
  const bool came = m_written.images > 0 || (m_cleanup && (m_cleanup->Holding() || !m_cleanup->Dropped().empty()));
  return code == kPaperEmpty && came && assembler.Unfinished().empty();
}

int ScanOutput::Finish(const PageAssembler& assembler) {
  if (!assembler.Unfinished().empty()) {
    ReportUnfinished(assembler);
    return Fail("the job ended in the middle of an image");
  }
  if (m_cleanup) {
    std::string error;
    auto write = [&](const SideImage& side) {
      return WriteSideImage(side, m_options.output, m_written, m_out, m_err, &error);
    };
    if (!m_cleanup->Flush(write, &error)) return Fail(error);
    for (const std::string& notice : m_cleanup->Notices()) m_out << notice << "\n";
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
