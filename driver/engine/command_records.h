// The records and command descriptor blocks of the scanner engine's command
// set. Records are byte images of what travels on the wire, with the field
// names the dumps print. Every multi-byte field is big-endian on the wire; a
// field that the command operations convert is held in host order in the
// caller's record (each operation says which), all others keep wire order.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "driver/engine/usb_blocks.h"
#include "pal/base/types.h"

// The product identifiers of the engine family, and the three groups that
// several commands treat differently.
constexpr DWORD kEngineVendorId = 0x3A6C;
constexpr DWORD kProduct7310 = 0x3A21;
constexpr DWORD kProduct7325 = 0x3A22;
constexpr DWORD kProduct6180 = 0x3A15;
constexpr DWORD kProduct6189 = 0x3A16;
constexpr DWORD kProduct6120 = 0x3A08;

enum class ProductGroup {
  Fv7310,  // 0x3A21, 0x3A22
  Fv6180,  // 0x3A15, 0x3A16
  Fv6120,  // 0x3A08
  Other,
};
constexpr ProductGroup ProductGroupOf(DWORD productId) {
  switch (productId) {
    case kProduct7310:
    case kProduct7325: return ProductGroup::Fv7310;
    case kProduct6180:
    case kProduct6189: return ProductGroup::Fv6180;
    case kProduct6120: return ProductGroup::Fv6120;
    default: return ProductGroup::Other;
  }
}

// Window identifiers (CDB byte 5 of the READ commands, byte 0 of a window):
// bit 7 the back side, bit 6 the second image of the side.
constexpr BYTE kWindowFront = 0x00;
constexpr BYTE kWindowBack = 0x80;
constexpr BYTE kWindowSecond = 0x40;
constexpr BYTE WindowIdOf(bool back, bool second) {
  return static_cast<BYTE>((back ? kWindowBack : 0) | (second ? kWindowSecond : 0));
}

// --- Byte order of record fields -------------------------------------------

// A field of a record between host order and wire order, in place.
inline void Field16ToWire(BYTE* p) {
  WORD v;
  std::memcpy(&v, p, sizeof v);
  PutBE16(p, v);
}
inline void Field16FromWire(BYTE* p) {
  const WORD v = GetBE16(p);
  std::memcpy(p, &v, sizeof v);
}
inline void Field32ToWire(BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  PutBE32(p, v);
}
inline void Field32FromWire(BYTE* p) {
  const DWORD v = GetBE32(p);
  std::memcpy(p, &v, sizeof v);
}

// The multi-byte fields of a record that an operation converts.
struct RecordField {
  std::size_t offset;
  std::size_t width;  // 2 or 4
};
template <std::size_t N>
void FieldsToWire(BYTE* record, const std::array<RecordField, N>& fields) {
  for (const RecordField& f : fields)
    f.width == 2 ? Field16ToWire(record + f.offset) : Field32ToWire(record + f.offset);
}
template <std::size_t N>
void FieldsFromWire(BYTE* record, const std::array<RecordField, N>& fields) {
  for (const RecordField& f : fields)
    f.width == 2 ? Field16FromWire(record + f.offset) : Field32FromWire(record + f.offset);
}

template <typename Record>
BYTE* RecordBytes(Record* record) {
  return reinterpret_cast<BYTE*>(record);
}
template <typename Record>
const BYTE* RecordBytes(const Record* record) {
  return reinterpret_cast<const BYTE*>(record);
}

#pragma pack(push, 1)

// --- Identification, configuration and status --------------------------------

// INQUIRY, 96 bytes.
struct InquiryData {
  BYTE byQualifierDevType;  // peripheral qualifier and device type (6: scanner)
  BYTE byRMBDevType;
  BYTE byVersions;
  BYTE byResponseDataFormat;
  BYTE byAdditionalLength;
  BYTE byReserved_0x05[2];
  BYTE bySupportedFeatures;
  char byVendorID[8];
  char byProductID[16];
  char byProductRevLvl[4];  // the firmware revision, "1.02"
  BYTE byVendorSpec_0x24[20];
  BYTE bySupportedFeatures2;
  BYTE byReserved_0x38[39];
};
static_assert(sizeof(InquiryData) == 96 && offsetof(InquiryData, byProductRevLvl) == 32);

constexpr BYTE kScannerDeviceType = 0x06;

// READ support information, 32 bytes. The seven 16-bit fields (bytes 2-15)
// are held in host order.
struct SupportInfo {
  BYTE bySupportedFeatures;  // bit 7/6 front/back black background, bit 1/0 front/back imprinter
  BYTE byReserved_0x01;
  WORD wTotalMemorySize;
  WORD wMinXRes;
  WORD wMinYRes;
  WORD wMaxXRes;
  WORD wMaxYRes;
  WORD wStepXRes;
  WORD wStepYRes;
  BYTE byReserved_0x10[4];
  BYTE byBCode;
  BYTE byPCode;
  BYTE byDskw;
  BYTE byLamp;
  BYTE bySpeed;
  BYTE byWarning;
  BYTE byDfAction;
  BYTE byPOrient;
  BYTE byPFont;
  BYTE byDisco;
  BYTE bysRGB;  // bit 2: the extended capability
  BYTE byReserved_0x1F;
};
static_assert(sizeof(SupportInfo) == 32 && offsetof(SupportInfo, bysRGB) == 30);

constexpr BYTE kSupportFrontBlackBackground = 0x80;
constexpr BYTE kSupportBackBlackBackground = 0x40;
constexpr BYTE kSupportFrontPreImprinter = 0x02;
constexpr BYTE kSupportBackPostImprinter = 0x01;
// bysRGB: 84-byte windows, the longest-scan record and the extended settings.
constexpr BYTE kSupportExtendedCapability = 0x04;

// Firmware version, 28 bytes (the 7310 group answers 24 of them).
struct FirmwareVersionRecord {
  BYTE byReserved_0x00[4];
  char byVersion[4];  // four ASCII characters
  BYTE byReserved_0x08[20];
};
static_assert(sizeof(FirmwareVersionRecord) == 28);

// Board versions, 16 bytes, kept whole by the session; byte 2 non-zero
// selects the newer firmware.
struct BoardsVersion {
  BYTE byBoards[16];
};
static_assert(sizeof(BoardsVersion) == 16);

// Longest scan, 4 bytes: bytes 0-1 the largest number of lines of one page
// (wire order; 0 means no limit).
struct MaxScanLinesRecord {
  BYTE byMaxLines[2];
  BYTE byReserved_0x02[2];
};
static_assert(sizeof(MaxScanLinesRecord) == 4);

// Engine state, 12 bytes; the state code and the second value are held in
// host order.
struct EngineState {
  BYTE byReserved_0x00[4];
  DWORD dwState;
  DWORD dwValue;
};
static_assert(sizeof(EngineState) == 12);

// Engine states in which the panel's key events are delivered; the first
// also means that no further image data comes to the buffer.
constexpr DWORD kEngineStateNoFurtherData = 0x10000000;
constexpr DWORD kEngineStateKeys0A = 0x0A000000;
constexpr DWORD kEngineStateKeys0B = 0x0B000000;
constexpr bool EngineStateDeliversKeys(DWORD state) {
  return state == 0 || state == kEngineStateNoFurtherData || state == kEngineStateKeys0A || state == kEngineStateKeys0B;
}

// GET DATA BUFFER STATUS, 12 bytes.
struct DataBufferStatus {
  BYTE byBufStatusLen[3];
  BYTE byReserved_0x03;
  BYTE byWindowId;  // the window whose data is waiting
  BYTE byReserved_0x05[4];
  BYTE byFilledDataInByte[3];  // bytes ready to be read, 24-bit
};
static_assert(sizeof(DataBufferStatus) == 12);

// READ document status, 6 bytes: byte 0 bit 5 paper present, bits 0-3 the
// document-size code.
struct DocumentStatus {
  BYTE byDocumentSize;
  BYTE byReserved_0x01[5];
};
static_assert(sizeof(DocumentStatus) == 6);
constexpr BYTE kDocumentPaperPresent = 0x20;

// --- Scan commands -------------------------------------------------------------

// One scan window. Lengths and positions in 1/1200 inch. The caller keeps
// it in host order; SET WINDOW converts the multi-byte fields. The short
// form is the first 66 bytes (through byBlueChoroma).
struct WindowDescriptor {
  BYTE byWindowIdentifier;  // 0x00, 0x80, 0x40, 0xC0
  BYTE byReserved_0x01;
  WORD wXRes;
  WORD wYRes;
  DWORD dwUpperLeftX;
  DWORD dwUpperLeftY;
  DWORD dwWidth;
  DWORD dwLength;
  BYTE byBrightness;
  BYTE byThreshold;
  BYTE byContrast;
  BYTE byImgComposition;  // 0 line art, 1 dithered, 2 grey, 5 colour
  BYTE byBitsPerPixel;
  WORD wHalfTonePattern;
  BYTE byRIF_Padding;
  WORD wBitOrdering;
  BYTE byCompressionType;
  BYTE byCompressionTypeArg;
  BYTE byReserved_0x22[6];
  BYTE byVendorID;
  BYTE bySupportedFeatures_0x29;
  BYTE byMirrorImage;
  BYTE byImageEmphasis;
  BYTE byGammaCorrection;
  BYTE bySupportedFeatures_0x2D;
  BYTE bySupportedFeatures_0x2E;
  BYTE byDocumentSize;
  DWORD dwDocumentWidth;
  DWORD dwDocumentLength;
  BYTE bySupportedFeatures_0x38;
  BYTE byContinuScanningPage;
  BYTE byAutoThresholdMode;
  BYTE byAutoSeparatonMode;
  BYTE byStdWhiteLevelMode;
  BYTE byNoiseReduction;
  BYTE bySupportedFeatures_0x3E;
  BYTE byStopMode;
  BYTE byRedChoroma;
  BYTE byBlueChoroma;
  // The extended form only.
  BYTE byReserved_0x42;
  BYTE byBackgroundMode;
  BYTE byBlankPageMode;
  BYTE byAutoColorMode;
  WORD wBlankPageThreshold;
  WORD wAutoColorRatio;
  BYTE byImageFlags;
  BYTE byReserved_0x4B;
  DWORD dwDogEarLength;
  DWORD dwLongDocumentLength;
};
constexpr DWORD kWindowLength = 66;
constexpr DWORD kExtendedWindowLength = 84;
static_assert(sizeof(WindowDescriptor) == kExtendedWindowLength);
static_assert(offsetof(WindowDescriptor, wHalfTonePattern) == 0x1B &&
              offsetof(WindowDescriptor, wBitOrdering) == 0x1E && offsetof(WindowDescriptor, dwDocumentWidth) == 0x30 &&
              offsetof(WindowDescriptor, byReserved_0x42) == 0x42 &&
              offsetof(WindowDescriptor, wBlankPageThreshold) == 0x46 &&
              offsetof(WindowDescriptor, dwLongDocumentLength) == 0x50);

// The multi-byte fields of a window that SET WINDOW converts.
inline constexpr std::array<RecordField, 14> kWindowFields = {{
    {offsetof(WindowDescriptor, wXRes), 2},
    {offsetof(WindowDescriptor, wYRes), 2},
    {offsetof(WindowDescriptor, dwUpperLeftX), 4},
    {offsetof(WindowDescriptor, dwUpperLeftY), 4},
    {offsetof(WindowDescriptor, dwWidth), 4},
    {offsetof(WindowDescriptor, dwLength), 4},
    {offsetof(WindowDescriptor, wHalfTonePattern), 2},
    {offsetof(WindowDescriptor, wBitOrdering), 2},
    {offsetof(WindowDescriptor, dwDocumentWidth), 4},
    {offsetof(WindowDescriptor, dwDocumentLength), 4},
    {offsetof(WindowDescriptor, wBlankPageThreshold), 2},
    {offsetof(WindowDescriptor, wAutoColorRatio), 2},
    {offsetof(WindowDescriptor, dwDogEarLength), 4},
    {offsetof(WindowDescriptor, dwLongDocumentLength), 4},
}};

// The data of SET WINDOW: the header and one window, in host order.
struct WindowHeader {
  BYTE byReserved_0x00[6];
  WORD wBlockLengthInBytes;  // 84 or 66, set by SetWindow
};
struct SetWindowData {
  WindowHeader Header;
  WindowDescriptor Window;
};
static_assert(sizeof(WindowHeader) == 8 && sizeof(SetWindowData) == 92);

// The side modes and sheet exclusions of one document source, 4 bytes.
struct SourceScanMode {
  BYTE bySideMode;  // 0 front only, 1 back only, 2 both sides
  BYTE bExcludeSeparationSheet;
  BYTE bExcludeControlSheet;
  BYTE bExcludePatchSheet;
};
static_assert(sizeof(SourceScanMode) == 4);
constexpr BYTE kSideModeFront = 0;
constexpr BYTE kSideModeBack = 1;
constexpr BYTE kSideModeDuplex = 2;

// The gamma table of SEND: 256 entries behind 10 zero bytes.
constexpr DWORD kGammaTableSize = 256;
constexpr DWORD kGammaHeaderSize = 10;
// Channels of the gamma tables.
constexpr BYTE kGammaChannelSecondOrBinary = 0;
constexpr BYTE kGammaChannelRed = 1;
constexpr BYTE kGammaChannelGreen = 2;
constexpr BYTE kGammaChannelBlue = 3;
constexpr BYTE kGammaChannelGrey = 4;

// Date and time for the imprinters, 12 bytes of local time.
struct ScannerTime {
  BYTE byYear;   // years since 1900
  BYTE byMonth;  // 1-12
  BYTE byDay;
  BYTE byHour;
  BYTE byMinute;
  BYTE bySecond;
  BYTE byReserved_0x06[6];
};
static_assert(sizeof(ScannerTime) == 12);

// Imprinter parameters: 7 bytes and the text. In memory byte 4 holds the
// length of the text; it is sent as 0.
constexpr DWORD kImprinterHeaderSize = 7;
constexpr DWORD kMaxImprintText = 72;
struct ImprinterParams {
  BYTE byStartPosition;
  BYTE byOrientation;
  BYTE byCounterDigit;
  BYTE byFontAtr;
  BYTE byReserved_0x04[3];
  char byText[kMaxImprintText];
};
static_assert(sizeof(ImprinterParams) == 79);

// Patch-code search parameters, 86 bytes. The four 16-bit fields are held in
// host order.
struct PatchCodeParams {
  BYTE byReserved_0x00[2];
  WORD wLeft;  // search area, pixels and lines
  WORD wTop;
  WORD wWidth;
  WORD wLength;
  BYTE byThreshold;
  BYTE byReserved_0x0B;  // 0x80
  BYTE byDirection;      // bit 0 horizontal, bit 1 reverse search
  BYTE byReserved_0x0D[73];
};
static_assert(sizeof(PatchCodeParams) == 86);

// READ image size, 16 bytes, in wire order (the scan path converts them).
struct ImageSizeRecord {
  BYTE byPixelsPerLine[4];
  BYTE byLines[4];
  BYTE byReserved_0x08[8];
};
static_assert(sizeof(ImageSizeRecord) == 16);

// READ page and window status, 6 bytes; the two 16-bit values are held in
// host order.
struct SideInfo {
  BYTE byFlags_0x00;  // bit 7: the side has no further image on this sheet
  WORD wValue_0x01;
  BYTE byFlags_0x03;  // bit 7: the primary window applies
  WORD wValue_0x04;
};
static_assert(sizeof(SideInfo) == 6);
constexpr BYTE kSideInfoNoFurtherImage = 0x80;
constexpr BYTE kSideInfoPrimaryWindow = 0x80;

// The page values of data types 0x90 (bytes 2-5 one value) and 0x92.
struct PageValue90 {
  BYTE byReserved_0x00[2];
  BYTE byValue[4];
};
struct PageValue92 {
  BYTE byValue[2];
};
static_assert(sizeof(PageValue90) == 6 && sizeof(PageValue92) == 2);

// --- Panel, counters, power and firmware ----------------------------------------

// Key events, 12 bytes. The 12-byte read fills the whole record, the 2-byte
// read bytes 1-2 only.
struct KeyEventHeader {
  BYTE byRemainAndNumEvents;  // bit 7 more events remain; bits 0-6 the number of key-data bytes
};
struct KeyEventData {
  BYTE byKeyData[10];  // one byte per event: bits 6-7 the action, bits 4-5 the key
};
struct KeyEvent {
  BYTE byPanelState;  // bit 7 the simplex/duplex selection, bits 0-3 the function number
  KeyEventHeader Header;
  KeyEventData Data;
};
static_assert(sizeof(KeyEvent) == 12);
constexpr BYTE kKeyEventsRemain = 0x80;
constexpr BYTE kKeyEventCountMask = 0x7F;

// The feed-error state, 4 bytes.
struct FeedErrorState {
  BYTE byReserved_0x00;
  BYTE byDetected;     // bit 1 double feed, bit 2 folded corner
  BYTE byPanelChoice;  // bit 0 "ignore", bit 1 "stop" of a halted double feed
  BYTE byReserved_0x03;
};
static_assert(sizeof(FeedErrorState) == 4);
constexpr BYTE kFeedErrorDoubleFeed = 0x02;
constexpr BYTE kFeedErrorFoldedCorner = 0x04;
constexpr BYTE kFeedErrorChoiceIgnore = 0x01;
constexpr BYTE kFeedErrorChoiceStop = 0x02;

// The LCD image.
constexpr DWORD kLcdImageSize = 2560;

// Document counter, 14 bytes; the counter is held in host order.
struct DocumentCounter {
  DWORD dwTotalCounter;
  BYTE byReserved_0x04[10];
};
static_assert(sizeof(DocumentCounter) == 14);

// Roller counters: 24 bytes are read from the 7310 group, 16 from the
// others; the four counters are held in host order.
struct RollerCounters {
  DWORD dwClearRollerScanCount;
  DWORD dwRollerScanCount;
  DWORD dwClearRollerScanWarning;
  DWORD dwRollerScanWarning;
  BYTE byReserved_0x10[8];
};
static_assert(sizeof(RollerCounters) == 24);

// Clearing a roller count, 4 bytes.
struct ClearWarningParams {
  BYTE byCleanRoller;  // 0x40 the roller count, 0x80 the clear-roller count
  BYTE byReserved_0x01[3];
};
static_assert(sizeof(ClearWarningParams) == 4);
constexpr BYTE kCleanRollerCount = 0x40;
constexpr BYTE kCleanClearRollerCount = 0x80;

#pragma pack(pop)

// The firmware download goes in chunks of this size, then one empty chunk.
constexpr WORD kFirmwareChunkSize = 0x2000;

// --- Command descriptor blocks -----------------------------------------------------

struct Cdb {
  std::array<BYTE, kMaxCdbLength> bytes{};
  DWORD length = 0;

  const BYTE* data() const { return bytes.data(); }
};

// A 6-byte CDB: the operation code, bytes 1-3, and the length in byte 4.
constexpr Cdb Cdb6(BYTE opcode, BYTE byte1 = 0, BYTE length = 0) {
  Cdb c;
  c.bytes[0] = opcode;
  c.bytes[1] = byte1;
  c.bytes[4] = length;
  c.length = 6;
  return c;
}

// A 10-byte CDB: the operation code, byte 1, the data type code, the
// qualifier bytes 4 and 5, and the transfer length in bytes 6-8.
constexpr Cdb Cdb10(BYTE opcode, BYTE byte1, BYTE type, BYTE byte4, BYTE byte5, DWORD length) {
  Cdb c;
  c.bytes[0] = opcode;
  c.bytes[1] = byte1;
  c.bytes[2] = type;
  c.bytes[4] = byte4;
  c.bytes[5] = byte5;
  c.bytes[6] = static_cast<BYTE>(length >> 16);
  c.bytes[7] = static_cast<BYTE>(length >> 8);
  c.bytes[8] = static_cast<BYTE>(length);
  c.length = 10;
  return c;
}

// Operation codes.
constexpr BYTE kOpTestUnitReady = 0x00;
constexpr BYTE kOpInquiry = 0x12;
constexpr BYTE kOpReleaseUnit = 0x17;
constexpr BYTE kOpScan = 0x1B;
constexpr BYTE kOpSetWindow = 0x24;
constexpr BYTE kOpRead = 0x28;
constexpr BYTE kOpSend = 0x2A;
constexpr BYTE kOpObjectPosition = 0x31;
constexpr BYTE kOpGetDataBufferStatus = 0x34;
constexpr BYTE kOpWriteBuffer = 0x3B;
constexpr BYTE kOpVendorRead = 0xE0;
constexpr BYTE kOpVendorWrite = 0xE1;
constexpr BYTE kOpImprinterParams = 0xE4;
constexpr BYTE kOpPatchCodeParams = 0xE6;

// The commands that the session and the scan path send with DoSCSICommand
// themselves (auto-sense set, reading the record named).
// Board versions: BoardsVersion.
constexpr Cdb GetBoardsVersionCdb() { return Cdb10(kOpVendorRead, 0, 0x81, 0, 0, sizeof(BoardsVersion)); }
// Longest scan: MaxScanLinesRecord; only with the extended capability.
constexpr Cdb GetMaxScanLinesCdb() { return Cdb10(kOpVendorRead, 0, 0xB7, 0, 0, sizeof(MaxScanLinesRecord)); }
// Image size of a window: ImageSizeRecord.
constexpr Cdb ReadImageSizeCdb(BYTE windowId, BYTE page = 0) {
  return Cdb10(kOpRead, 0, 0x80, page, windowId, sizeof(ImageSizeRecord));
}
// Page and window status of a window: SideInfo in wire order.
constexpr Cdb ReadSideInfoCdb(BYTE page, BYTE windowId) {
  return Cdb10(kOpRead, 0, 0x96, page, windowId, sizeof(SideInfo));
}
