// The block metadata of the driver as raster block descriptor values: the
// text values' numbers (ParseRasterMetaEnum) and CopyMetaToRasterBlock.
#pragma once

#include <string>

#include "foundation/xml/xml_store.h"
#include "pal/sharedbuffers/shared_buffers.h"

namespace kpxhal {

enum class RasterMetaElement { Compression, Pixels, Interleave, LineOrder, PixelOrder, PixelGender, BitOrder, Side };

// The number of a text value (exact, case-sensitive); a value the element
// does not know gives -1, for Interleave 2.
LONG ParseRasterMetaEnum(RasterMetaElement element, const std::wstring& text);

struct CopyMetaResult {
  bool complete = false;             // every row was copied
  const wchar_t* missing = nullptr;  // the required text element that was missing
  HRESULT callResult = S_OK;         // a failed property call of the descriptor
};

// Copies the Result document in `store` (its block metadata) into the
// descriptor, row by row; stops at a missing required text element (the
// rows before it stay set) or a failed property call. LineOffset is taken
// only with `firstRead`; NumberOfLines is the value itself with it, else
// added to the descriptor's.
CopyMetaResult CopyMetaToRasterBlock(MSXML6StoreSTL& store, IRasterBlockDescriptor* descriptor, bool firstRead);

}  // namespace kpxhal
