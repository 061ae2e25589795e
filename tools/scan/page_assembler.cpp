/*
 * Turns the driver's blocks into whole side images. A block's XML goes through ParseBlockMetadata
 * into BlockFields, and BlockInfoFromFields checks those values and gives the BlockInfo that
 * PageAssembler::Add takes with the block's bytes. Add gathers the bytes in one slot per side, so
 * front and back blocks may alternate, and at an end boundary has Finish move the image to the
 * caller's list. Blocks must come in the order they were read, since bytes are only ever appended.
 * Unfinished then tells which slots are still open. Failures are written through the error pointer
 * without a null check.
 */
#include "tools/scan/page_assembler.h"

#include "driver/lld/lld_codes.h"
#include "foundation/xml/xml_store.h"
#include "pal/base/utf.h"

namespace fvscan {
namespace {

std::string Where(std::uint32_t page, Side side) {
  return "sheet " + std::to_string(page) + " " + SideName(side);
}

// Accepts plain decimal digits only, so a sign, a space or a point fails. The limit of nine digits
// keeps the largest result, 999999999, inside 32 bits. On failure the value is left untouched.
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
  // The lookup's result is ignored here because BlockInfoFromFields judges empty texts: it refuses
  // an empty side or compression but accepts an empty gender or line order.
  auto text = [&](const wchar_t* path) {
    std::wstring value;
    store.GetString(path, value);
    return value;
  };
  auto number = [&](const wchar_t* path) {
    std::uint32_t value = 0;
    return ReadNumber(store, path, value) ? std::optional<std::uint32_t>(value) : std::nullopt;
  };
  BlockFields fields;
  fields.side = text(L"/Result/Address/Side");
  fields.page = number(L"/Result/Address/Page");
  fields.compression = text(L"/Result/Format/Compression");
  fields.width = number(L"/Result/ImageDimensions/Width");
  fields.length = number(L"/Result/ImageDimensions/Length");
  fields.dpiX = number(L"/Result/Resolutions/X");
  fields.dpiY = number(L"/Result/Resolutions/Y");
  fields.bitsPerPixel = number(L"/Result/Format/BitsPerPixel");
  fields.bytesPerLine = number(L"/Result/Format/BytesPerLine");
  fields.pixelGender = text(L"/Result/Format/PixelGender");
  fields.lineOrder = text(L"/Result/Format/LineOrder");
  fields.bitOrder = text(L"/Result/Format/BitOrder");
  fields.pixels = text(L"/Result/Format/Pixels");
  fields.interleave = text(L"/Result/Format/Interleave");
  return BlockInfoFromFields(fields, error);
}

std::optional<BlockInfo> BlockInfoFromFields(const BlockFields& fields, std::string* error) {
  BlockInfo info;
  auto fail = [&](const std::string& what) {
    *error = "the block metadata " + what;
    return std::nullopt;
  };

  if (fields.side == L"Front")
    info.side = Side::Front;
  else if (fields.side == L"Back")
    info.side = Side::Back;
  else
    return fail("names no side");
  if (!fields.page || *fields.page == 0) return fail("names no sheet");
  info.page = *fields.page;

  if (fields.compression == L"JPG")
    info.jpeg = true;
  else if (fields.compression != L"None")
    return fail("gives a compression this program cannot write (" + pal::to_utf8(fields.compression) + ")");

  if (!fields.width) return fail("gives no image width");
  if (!fields.length) return fail("gives no image length");
  info.width = *fields.width;
  info.length = *fields.length;
  // A missing resolution is no error: 0 stands for unknown, and WritePng then leaves the
  // resolution out.
  info.dpiX = fields.dpiX.value_or(0);
  info.dpiY = fields.dpiY.value_or(0);
  if (!fields.bitsPerPixel) return fail("gives no bits per pixel");
  info.bitsPerPixel = *fields.bitsPerPixel;
  // JPEG data describes its own layout, so the raw-line checks are skipped and bytesPerLine stays
  // 0; nothing may divide by it for a JPEG block.
  if (info.jpeg) return info;

  if (info.bitsPerPixel != 1 && info.bitsPerPixel != 8 && info.bitsPerPixel != 24)
    return fail("gives " + std::to_string(info.bitsPerPixel) + " bits per pixel, which this program cannot write");
  if (!fields.bytesPerLine) return fail("gives no bytes per line");
  info.bytesPerLine = *fields.bytesPerLine;
  // Rounded up to whole bytes: 2550 pixels at 1 bit need (2550 + 7) / 8 = 319. The product is
  // 64-bit because a nine-digit width times 24 overflows 32 bits.
  const std::uint64_t needed = (static_cast<std::uint64_t>(info.width) * info.bitsPerPixel + 7) / 8;
  // Refusing width 0 makes the need at least 1, so a raw block that passes has a nonzero
  // bytesPerLine, by which Finish divides.
  if (info.width == 0 || info.bytesPerLine < needed) return fail("gives fewer bytes per line than pixels");

  const std::wstring& gender = fields.pixelGender;
  if (gender == L"WhiteIsZero")
    info.whiteIsZero = true;
  else if (!gender.empty() && gender != L"BlackIsZero")
    return fail("gives an unknown pixel gender (" + pal::to_utf8(gender) + ")");
  if (!fields.lineOrder.empty() && fields.lineOrder != L"TopDown")
    return fail("gives a line order this program cannot write (" + pal::to_utf8(fields.lineOrder) + ")");
  if (info.bitsPerPixel == 1) {
    if (!fields.bitOrder.empty() && fields.bitOrder != L"MSBFirst")
      return fail("gives a bit order this program cannot write (" + pal::to_utf8(fields.bitOrder) + ")");
  }
  if (info.bitsPerPixel == 24) {
    // Unlike the optional texts, the colour order must be given: an empty value is refused, as red
    // and blue could be swapped unnoticed.
    if (fields.pixels == L"BGR")
      info.bgr = true;
    else if (fields.pixels != L"RGB")
      return fail("gives a colour pixel layout this program cannot write (" + pal::to_utf8(fields.pixels) + ")");
    if (!fields.interleave.empty() && fields.interleave != L"Pixel")
      return fail("gives an interleave this program cannot write (" + pal::to_utf8(fields.interleave) + ")");
  }
  return info;
}

bool PageAssembler::Add(const BlockInfo& info, std::span<const std::uint8_t> data, DWORD boundary,
                        std::vector<SideImage>& completed, std::string* error) {
  // Checked before any slot is touched, so a refused code leaves the assembler as it was.
  if (boundary != LLD_BOUNDARY_DATA && boundary != LLD_BOUNDARY_END_OF_SIDE && boundary != LLD_BOUNDARY_END_OF_PAGE &&
      boundary != LLD_BOUNDARY_END_OF_JOB) {
    *error = "the driver gave the unknown boundary code " + std::to_string(boundary);
    return false;
  }
  Open& open = m_open[static_cast<int>(info.side)];
  // The length is not compared, because only the block that ends the image has to carry the final
  // one.
  if (open.active && (open.first.page != info.page || open.first.jpeg != info.jpeg ||
                      open.first.bitsPerPixel != info.bitsPerPixel || open.first.width != info.width)) {
    *error = "a block of " + Where(info.page, info.side) + " came while the image of " +
             Where(open.first.page, open.first.side) + " was not complete";
    return false;
  }
  // An empty data block opens nothing, so it can neither appear in Unfinished nor make the end of
  // the sheet fail.
  if (!open.active && (!data.empty() || boundary != LLD_BOUNDARY_DATA)) {
    open.active = true;
    open.first = info;
  }
  open.data.insert(open.data.end(), data.begin(), data.end());
  if (boundary == LLD_BOUNDARY_DATA) return true;

  // This side is finished before the other is checked, so `completed` may have gained an image
  // even when Add returns false below.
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

// Lines are counted from the bytes: 1000 bytes at 319 per line are 3 whole lines. If the metadata
// says 4, or 0, the image gets 3 lines and a note; if it says 2, it gets 2 and the surplus stays
// in the data uncounted.
bool PageAssembler::Finish(Side side, const BlockInfo& last, std::vector<SideImage>& completed, std::string* error) {
  Open& open = m_open[static_cast<int>(side)];
  SideImage image;
  image.format = last;
  image.data = std::move(open.data);
  // Emptied before the checks below, so the side can start a new image even when this one is
  // dropped or refused.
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

// Meant for after the last block; the front is listed before the back, following the slot order.
std::vector<std::string> PageAssembler::Unfinished() const {
  std::vector<std::string> out;
  for (const Open& open : m_open)
    if (open.active) out.push_back(Where(open.first.page, open.first.side));
  return out;
}

}  // namespace fvscan
