// The images of a scan job, put together from the blocks that Read delivers.
//
// Each block belongs to one side of one sheet, named by its metadata; in a
// duplex job the blocks of the two sides come by turns. A block whose
// boundary is not "data" ends the image of its side; "end of sheet" and "end
// of job" say that no image of the sheet is still open.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pal/base/types.h"

namespace fvscan {

enum class Side { Front, Back };

const char* SideName(Side side);  // "front", "back"

// What the metadata of one block says.
struct BlockInfo {
  std::uint32_t page = 0;  // sheet number, from 1
  Side side = Side::Front;
  bool jpeg = false;
  std::uint32_t width = 0;         // pixels per line
  std::uint32_t bitsPerPixel = 0;  // 1, 8 or 24
  std::uint32_t bytesPerLine = 0;  // raw lines only
  std::uint32_t length = 0;        // lines of the image, in the block that ends it
  bool whiteIsZero = false;
  bool bgr = false;
  std::uint32_t dpiX = 0;
  std::uint32_t dpiY = 0;
};

// The metadata values of one block as its document names them (texts) or
// numbers them; a number that is missing or not a number is empty.
struct BlockFields {
  std::wstring side;         // Front, Back
  std::optional<std::uint32_t> page;
  std::wstring compression;  // None, JPG
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> length;
  std::optional<std::uint32_t> dpiX;
  std::optional<std::uint32_t> dpiY;
  std::optional<std::uint32_t> bitsPerPixel;
  std::optional<std::uint32_t> bytesPerLine;
  std::wstring pixelGender;  // BlackIsZero, WhiteIsZero, or none
  std::wstring lineOrder;    // TopDown, or none
  std::wstring bitOrder;     // MSBFirst, or none
  std::wstring pixels;       // RGB, BGR
  std::wstring interleave;   // Pixel, or none
};

// The block's format from its values; nullopt with a message when they lack
// what an image needs or give a layout this program cannot write.
std::optional<BlockInfo> BlockInfoFromFields(const BlockFields& fields, std::string* error);

// Reads a block's metadata document (the driver's Result XML) into its
// values and their format.
std::optional<BlockInfo> ParseBlockMetadata(const std::wstring& xml, std::string* error);

// One side image, complete.
struct SideImage {
  BlockInfo format;  // of the block that ended it
  std::uint32_t lines = 0;  // raw images: the lines in `data`
  std::vector<std::uint8_t> data;
  std::string note;  // set when the data and the metadata disagree
};

class PageAssembler {
 public:
  // Takes one block. The images it completes are appended to `completed`
  // (an image without any byte is dropped). False with a message when the
  // block cannot belong where it claims to.
  bool Add(const BlockInfo& info, std::span<const std::uint8_t> data, DWORD boundary,
           std::vector<SideImage>& completed, std::string* error);

  // The images begun and not ended, as "sheet N front".
  std::vector<std::string> Unfinished() const;

 private:
  struct Open {
    bool active = false;
    BlockInfo first;
    std::vector<std::uint8_t> data;
  };
  bool Finish(Side side, const BlockInfo& last, std::vector<SideImage>& completed, std::string* error);

  Open m_open[2];
};

}  // namespace fvscan
