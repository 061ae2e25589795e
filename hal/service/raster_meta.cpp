/*
 * Turns a Result document of the driver into property calls on a raster block descriptor. Two
 * constant tables pair an XPath with the setter that takes its value; CopyMetaToRasterBlock walks
 * the text table first, passing each text through ParseRasterMetaEnum, then the number table, and
 * last the line offset and line count. Text elements are required, while numbers carry a fallback.
 * The line count builds on what the descriptor already holds, so the first block of an image has
 * to be copied with firstRead set.
 */
#include "hal/service/raster_meta.h"

#include <initializer_list>

namespace kpxhal {

namespace {

using Put = HRESULT (IRasterBlockDescriptor::*)(LONG);

// The name is what a caller gets back in CopyMetaResult::missing. It points to a string literal,
// so it stays valid after the copy has returned.
struct TextRow {
  const wchar_t* xpath;
  const wchar_t* name;
  RasterMetaElement element;
  Put put;
};

struct NumberRow {
  const wchar_t* xpath;
  int fallback;
  Put put;
};

// Row order decides which element is reported: a document without both Compression and Side gives
// "Compression", as the walk ends at the first gap.
constexpr TextRow kTextRows[] = {
    {L"/Result/Format/Compression", L"Compression", RasterMetaElement::Compression,
     &IRasterBlockDescriptor::put_Compression},
    {L"/Result/Format/Pixels", L"Pixels", RasterMetaElement::Pixels, &IRasterBlockDescriptor::put_Pixels},
    {L"/Result/Format/Interleave", L"Interleave", RasterMetaElement::Interleave,
     &IRasterBlockDescriptor::put_Interleave},
    {L"/Result/Format/LineOrder", L"LineOrder", RasterMetaElement::LineOrder, &IRasterBlockDescriptor::put_LineOrder},
    {L"/Result/Format/PixelOrder", L"PixelOrder", RasterMetaElement::PixelOrder,
     &IRasterBlockDescriptor::put_PixelOrder},
    {L"/Result/Format/PixelGender", L"PixelGender", RasterMetaElement::PixelGender,
     &IRasterBlockDescriptor::put_PixelGender},
    {L"/Result/Format/BitOrder", L"BitOrder", RasterMetaElement::BitOrder, &IRasterBlockDescriptor::put_BitOrder},
    {L"/Result/Address/Side", L"Side", RasterMetaElement::Side, &IRasterBlockDescriptor::put_Side},
};

// LineOffset and NumberOfLines are not rows here because their handling depends on firstRead.
constexpr NumberRow kNumberRows[] = {
    {L"/Result/Address/LinesPerSide", 0, &IRasterBlockDescriptor::put_LinesPerSide},
    {L"/Result/Address/SideOrder", 0, &IRasterBlockDescriptor::put_SideOrder},
    {L"/Result/Format/Alignment", -1, &IRasterBlockDescriptor::put_Alignment},
    {L"/Result/Format/BytesPerLine", -1, &IRasterBlockDescriptor::put_BytesPerLine},
    {L"/Result/Address/Page", -1, &IRasterBlockDescriptor::put_Page},
    {L"/Result/Address/Image", -1, &IRasterBlockDescriptor::put_Image},
    {L"/Result/ImageDimensions/Left", 0, &IRasterBlockDescriptor::put_Left},
    {L"/Result/ImageDimensions/Top", 0, &IRasterBlockDescriptor::put_Top},
    {L"/Result/ImageDimensions/Width", 0, &IRasterBlockDescriptor::put_Width},
    {L"/Result/ImageDimensions/Length", 0, &IRasterBlockDescriptor::put_Length},
    {L"/Result/Resolutions/X", 0, &IRasterBlockDescriptor::put_ResolutionX},
    {L"/Result/Resolutions/Y", 0, &IRasterBlockDescriptor::put_ResolutionY},
    {L"/Result/Format/BitsPerPixel", -1, &IRasterBlockDescriptor::put_BitsPerPixel},
};

}  // namespace

LONG ParseRasterMetaEnum(RasterMetaElement element, const std::wstring& text) {
  // The position in the list is the number: "Group4" is compared after "None" and "JPG", so it
  // gives 2. Inserting a value anywhere but at the end renumbers those behind it.
  auto pick = [&](std::initializer_list<const wchar_t*> values, LONG unknown) {
    LONG n = 0;
    for (const wchar_t* value : values) {
      if (text == value) return n;
      ++n;
    }
    return unknown;
  };
  switch (element) {
    case RasterMetaElement::Compression: return pick({L"None", L"JPG", L"Group4"}, -1);
    case RasterMetaElement::Pixels: return pick({L"RGB", L"BGR", L"SingleChannel"}, -1);
    case RasterMetaElement::Interleave: return pick({L"Pixel", L"Line"}, 2);
    case RasterMetaElement::LineOrder: return pick({L"TopDown", L"BottomUp"}, -1);
    case RasterMetaElement::PixelOrder: return pick({L"LeftRight", L"RightLeft"}, -1);
    case RasterMetaElement::PixelGender: return pick({L"BlackIsZero", L"WhiteIsZero"}, -1);
    case RasterMetaElement::BitOrder: return pick({L"MSBFirst", L"LSBFirst"}, -1);
    case RasterMetaElement::Side: return pick({L"Front", L"Back", L"Both"}, -1);
  }
  return -1;
}

CopyMetaResult CopyMetaToRasterBlock(MSXML6StoreSTL& store, IRasterBlockDescriptor* descriptor, bool firstRead) {
  CopyMetaResult result;
  // Keeps the result of the latest property call, so after a failure callResult is the failing
  // one.
  auto set = [&](Put put, LONG value) {
    result.callResult = (descriptor->*put)(value);
    return SUCCEEDED(result.callResult);
  };
  for (const TextRow& row : kTextRows) {
    std::wstring text;
    // This return leaves callResult without a failure code, so a caller has to look at complete or
    // missing as well.
    if (!store.GetString(row.xpath, text)) {
      result.missing = row.name;
      return result;
    }
    if (!set(row.put, ParseRasterMetaEnum(row.element, text))) return result;
  }
  for (const NumberRow& row : kNumberRows)
    if (!set(row.put, store.GetInt(row.xpath, row.fallback))) return result;
  // For later blocks the test stops at firstRead, and the descriptor keeps the offset of the first
  // block.
  if (firstRead && !set(&IRasterBlockDescriptor::put_LineOffset, store.GetInt(L"/Result/Address/LineOffset", -1)))
    return result;
  // With 64 lines already in the descriptor and 32 in this block, a later read stores 96; a first
  // read stores 32 whatever was there before.
  LONG lines = store.GetInt(L"/Result/Address/NumberOfLines", -1);
  if (!firstRead) {
    LONG before = 0;
    result.callResult = descriptor->get_NumberOfLines(&before);
    if (FAILED(result.callResult)) return result;
    lines += before;
  }
  if (!set(&IRasterBlockDescriptor::put_NumberOfLines, lines)) return result;
  result.complete = true;
  return result;
}

}  // namespace kpxhal
