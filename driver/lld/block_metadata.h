// The metadata document of one block of image data: a `Result` document made
// from the library's metadata template and filled from the session's scan
// counters, the window block the scanner was given for the image and the
// current settings. Blocks that end an image also carry the sheet-detection
// results (control sheet, patch code, stop-and-continue error, dropped page).
#pragma once

#include <string>

#include "driver/engine/command_records.h"
#include "driver/engine/lld_error.h"
#include "pal/base/types.h"

// What the read path knows of the block and its job.
struct BlockMetadataInput {
  DWORD dwBytes = 0;         // the block's byte count
  bool bEndOfImage = false;  // the block ends the side image, the page or the job
  bool bBack = false;        // the block's side
  std::wstring documentSourceId;  // the active document source's ID
  DWORD sheet = 0, sheetOffset = 0, imageCount = 0;
  DWORD lines = 0, totalBytes = 0, bytesPerLine = 0;  // of the block's side, this block included
  DWORD pixelsPerLine = 0;
  DWORD sheetTypeResult[2] = {};  // [0] front, [1] back
  DWORD patchResult[2] = {};
  LLDError dfdErrWait = 0;
  std::wstring errorDescription;  // text of dfdErrWait
  bool gammaIdentity = true;
  WindowDescriptor window{};    // the front block of the side's current window of the active source
  SourceScanMode sourceMode{};  // of the active document source
  std::wstring currentSettings;  // the settings model's current-settings text (empty: none)
};

// Builds the metadata document of one block into `out`. On failure an error
// line is logged, false is returned and `out` is left as it was. Traced
// "GenerateMetaData".
bool GenerateBlockMetadata(HMODULE module, DWORD templateResourceId, const BlockMetadataInput& in, std::wstring& out);
