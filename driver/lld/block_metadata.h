// The metadata document of one block of image data: a `Result` document made
// from the library's metadata template and filled from the session's scan
// counters, the window block the scanner was given for the image and the
// current settings. Blocks that end an image also carry the sheet-detection
// results (control sheet, patch code, stop-and-continue error, dropped page).
#pragma once

#include <memory>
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
  // A session lends the model's own text instead (null: currentSettings
  // holds it) with the model's change count, so that the text is neither
  // copied nor compared per block; 0: no count, the text is compared.
  const wchar_t* borrowedSettings = nullptr;
  unsigned long long settingsGeneration = 0;
};

// Builds the metadata documents of the blocks of a session. What is fixed
// for a side image (the template, the values taken from the current
// settings, the window and the side's line length) is built once and kept
// as the document's text cut at the values that change per block (the
// block's position, size and the totals), so a block only writes its
// numbers into the kept text. A block that ends an image with sheet results
// to append is built in full. The documents are exactly those of a full
// build.
class BlockMetadataWriter {
 public:
  BlockMetadataWriter();
  ~BlockMetadataWriter();
  BlockMetadataWriter(const BlockMetadataWriter&) = delete;
  BlockMetadataWriter& operator=(const BlockMetadataWriter&) = delete;

  // Builds the metadata document of one block into `out`. On failure an
  // error line is logged, false is returned and `out` is left as it was.
  // Traced "GenerateMetaData".
  bool Generate(HMODULE module, DWORD templateResourceId, const BlockMetadataInput& in, std::wstring& out);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// One block's document, without anything kept for the next block.
bool GenerateBlockMetadata(HMODULE module, DWORD templateResourceId, const BlockMetadataInput& in, std::wstring& out);
