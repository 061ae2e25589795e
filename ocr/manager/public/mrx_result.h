// Result codes of the OCR manager's exports. Every export that reports a
// status returns a 32-bit integer and 0 is success; codes an engine library
// returns are passed on unchanged. The image-file exports MRXLoadImage,
// MRXLoadImageEx and MRXSaveImage answer 1 for success and 0 for failure
// instead.
#pragma once

#include <cstdint>

enum : int32_t {
  MRX_OK = 0,
  MRX_ERR_MEMORY = 1,           // out of shared heap, or an image cannot be made
  MRX_ERR_ARGUMENT = 2,         // bad argument or not found
  MRX_ERR_ENTRY_MISSING = 16,   // an engine library lacks one of its entries
  MRX_ERR_NOT_BOUND = 17,       // the engine entry needed is not bound; bad image mode
  MRX_ERR_NO_PAGE = 18,         // there is no current original image
  MRX_ERR_NO_REGION = 256,      // the layout recognition found no region
  MRX_ERR_FILE_OPEN = 1537,     // a file cannot be opened or read
  MRX_ERR_BAD_DIB = 1542,       // the packed DIB given as page is not valid
  MRX_ERR_FILE_WRITE = 1544,    // a file cannot be written
  MRX_ERR_NO_JCHAR = 65539,     // the Japanese (or handwriting) engine cannot be loaded
  MRX_ERR_NO_ECHAR = 65540,     // the English engine cannot be loaded
  MRX_ERR_NO_FIGURE = 65541,    // the figure engine cannot be loaded
  MRX_ERR_SEGMENTATION = 65543, // the segmentation runtime failed
  MRX_ERR_FAULT = 0x7FFFFFFF,   // a fault was caught inside a guarded export
  MRX_END_OF_ITERATION = -1,    // end of an iteration (managed-caller iterators)
};
