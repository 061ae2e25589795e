#include "tools/scan/page_assembler.h"

#include "driver/lld/lld_codes.h"
#include "foundation/xml/xml_store.h"
#include "pal/base/utf.h"

namespace fvscan {
namespace {

std::string Where(std::uint32_t page, Side side) {
  return "sheet " + std::to_string(page) + " " + SideName(side);
}

bool ReadNumber(MSXML6StoreSTL& store, const wchar_t* path, std::uint32_t& value) {
  std::wstring text;
  if (!store.GetString(path, text) || text.empty() || text.size() > 9) return false;
  std::uint32_t number = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    number = number * 10 + static_cast<std::uint32_t>(c - L'0');
  }
  value = number;
  return true;
}

}  // namespace

const char* SideName(Side side) { return side == Side::Back ? "back" : "front"; }

std::optional<BlockInfo> ParseBlockMetadata(const std::wstring& xml, std::string* error) {
  MSXML6StoreSTL store;
  if (!store.ParseXML(xml.c_str()) || !store.SeekRootNode()) {
    *error = "the block metadata is not XML";
    return std::nullopt;
  }
  BlockInfo info;
  auto fail = [&](const std::string& what) {
    *error = "the block metadata " + what;
    return std::nullopt;
  };
  auto number = [&](const wchar_t* path, std::uint32_t& value) { return ReadNumber(store, path, value); };
  auto text = [&](const wchar_t* path) {
    std::wstring value;
    store.GetString(path, value);
    return value;
  };

  const std::wstring side = text(L"/Result/Address/Side");
  if (side == L"Front")
    info.side = Side::Front;
  else if (side == L"Back")
    info.side = Side::Back;
  else
    return fail("names no side");
  if (!number(L"/Result/Address/Page", info.page) || info.page == 0) return fail("names no sheet");

  const std::wstring compression = text(L"/Result/Format/Compression");
  if (compression == L"JPG")
    info.jpeg = true;
  else if (compression != L"None")
    return fail("gives a compression this program cannot write (" + pal::to_utf8(compression) + ")");

  if (!number(L"/Result/ImageDimensions/Width", info.width)) return fail("gives no image width");
  if (!number(L"/Result/ImageDimensions/Length", info.length)) return fail("gives no image length");
  number(L"/Result/Resolutions/X", info.dpiX);
  number(L"/Result/Resolutions/Y", info.dpiY);
  if (!number(L"/Result/Format/BitsPerPixel", info.bitsPerPixel)) return fail("gives no bits per pixel");
  // A sheet the scanner reported and went on after (a double feed or a
  // folded corner): the block that ends its image says so.
  number(L"/Result/ErrorCode", info.sheetError);
  if (info.jpeg) return info;

  if (info.bitsPerPixel != 1 && info.bitsPerPixel != 8 && info.bitsPerPixel != 24)
    return fail("gives " + std::to_string(info.bitsPerPixel) + " bits per pixel, which this program cannot write");
  if (!number(L"/Result/Format/BytesPerLine", info.bytesPerLine)) return fail("gives no bytes per line");
  const std::uint64_t needed = (static_cast<std::uint64_t>(info.width) * info.bitsPerPixel + 7) / 8;
  if (info.width == 0 || info.bytesPerLine < needed) return fail("gives fewer bytes per line than pixels");

  const std::wstring gender = text(L"/Result/Format/PixelGender");
  if (gender == L"WhiteIsZero")
    info.whiteIsZero = true;
  else if (!gender.empty() && gender != L"BlackIsZero")
    return fail("gives an unknown pixel gender (" + pal::to_utf8(gender) + ")");
  const std::wstring lineOrder = text(L"/Result/Format/LineOrder");
  if (!lineOrder.empty() && lineOrder != L"TopDown")
    return fail("gives a line order this program cannot write (" + pal::to_utf8(lineOrder) + ")");
  if (info.bitsPerPixel == 1) {
    const std::wstring bitOrder = text(L"/Result/Format/BitOrder");
    if (!bitOrder.empty() && bitOrder != L"MSBFirst")
      return fail("gives a bit order this program cannot write (" + pal::to_utf8(bitOrder) + ")");
  }
  if (info.bitsPerPixel == 24) {
    const std::wstring pixels = text(L"/Result/Format/Pixels");
    if (pixels == L"BGR")
      info.bgr = true;
    else if (pixels != L"RGB")
      return fail("gives a colour pixel layout this program cannot write (" + pal::to_utf8(pixels) + ")");
    const std::wstring interleave = text(L"/Result/Format/Interleave");
    if (!interleave.empty() && interleave != L"Pixel")
      return fail("gives an interleave this program cannot write (" + pal::to_utf8(interleave) + ")");
  }
  return info;
}

bool PageAssembler::Add(const BlockInfo& info, std::span<const std::uint8_t> data, DWORD boundary,
                        std::vector<SideImage>& completed, std::string* error) {
  if (boundary != LLD_BOUNDARY_DATA && boundary != LLD_BOUNDARY_END_OF_SIDE && boundary != LLD_BOUNDARY_END_OF_PAGE &&
      boundary != LLD_BOUNDARY_END_OF_JOB) {
    *error = "the driver gave the unknown boundary code " + std::to_string(boundary);
    return false;
  }
  Open& open = m_open[static_cast<int>(info.side)];
  if (open.active && (open.first.page != info.page || open.first.jpeg != info.jpeg ||
                      open.first.bitsPerPixel != info.bitsPerPixel || open.first.width != info.width)) {
    *error = "a block of " + Where(info.page, info.side) + " came while the image of " +
             Where(open.first.page, open.first.side) + " was not complete";
    return false;
  }
  if (!open.active && (!data.empty() || boundary != LLD_BOUNDARY_DATA)) {
    open.active = true;
    open.first = info;
  }
  open.data.insert(open.data.end(), data.begin(), data.end());
  if (boundary == LLD_BOUNDARY_DATA) return true;

  if (open.active && !Finish(info.side, info, completed, error)) return false;
  if (boundary == LLD_BOUNDARY_END_OF_SIDE) return true;
  // The sheet (or the job) is over: no image of it may still be open.
  const Open& other = m_open[info.side == Side::Front ? 1 : 0];
  if (other.active) {
    *error = "the " + std::string(boundary == LLD_BOUNDARY_END_OF_JOB ? "job" : "sheet") + " ended before the image of " +
             Where(other.first.page, other.first.side) + " was complete";
    return false;
  }
  return true;
}

bool PageAssembler::Finish(Side side, const BlockInfo& last, std::vector<SideImage>& completed, std::string* error) {
  Open& open = m_open[static_cast<int>(side)];
  SideImage image;
  image.format = last;
  image.data = std::move(open.data);
  open = Open();
  if (image.data.empty()) return true;
  if (!image.format.jpeg) {
    const std::uint32_t arrived = static_cast<std::uint32_t>(image.data.size() / image.format.bytesPerLine);
    image.lines = image.format.length;
    if (arrived < image.format.length || image.format.length == 0) {
      image.note = "the metadata gives " + std::to_string(image.format.length) + " lines, " +
                   std::to_string(arrived) + " arrived";
      image.lines = arrived;
    }
    if (image.lines == 0) {
      *error = "the image of " + Where(last.page, side) + " holds no whole line";
      return false;
    }
  }
  completed.push_back(std::move(image));
  return true;
}

std::vector<std::string> PageAssembler::Unfinished() const {
  std::vector<std::string> out;
  for (const Open& open : m_open)
    if (open.active) out.push_back(Where(open.first.page, open.first.side));
  return out;
}

}  // namespace fvscan
