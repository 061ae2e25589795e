// Scan commands: the set-up of a scan (windows, tone tables, the imprinters'
// clock and parameters, patch codes, manual feed), SCAN, the image data and
// the per-page records that tell how an image ends, and paper handling.
#include <cstring>

#include "driver/engine/record_dump.h"
#include "driver/engine/tessaline_interface.h"
#include "driver/log_sites.h"

namespace {

// The side of a tone table travels in this code of the SEND command, while the colour channel goes
// in a separate CDB field, so SendGammaCorrData needs one call for each channel of each side.
constexpr BYTE kGammaFront = 0x03;
constexpr BYTE kGammaBack = 0x05;
// READ transfers are counted in three CDB bytes.
constexpr DWORD kMaxReadLength = 0xFFFFFF;

// Offsets and widths of the words that FieldsToWire converts. A two-byte field missing here would
// be sent in host order.
constexpr std::array<RecordField, 4> kPatchCodeFields = {{
    {offsetof(PatchCodeParams, wLeft), 2},
    {offsetof(PatchCodeParams, wTop), 2},
    {offsetof(PatchCodeParams, wWidth), 2},
    {offsetof(PatchCodeParams, wLength), 2},
}};

constexpr std::array<RecordField, 2> kSideInfoFields = {{
    {offsetof(SideInfo, wValue_0x01), 2},
    {offsetof(SideInfo, wValue_0x04), 2},
}};

// Expects the descriptor in host order, so it has to run before the wire conversion or the numbers
// print with their bytes reversed. It lists the whole descriptor, even when SetWindow then sends
// only the shorter form. The block length shown is the one the caller passed in.
std::wstring WindowDump(const SetWindowData& data) {
  const WindowDescriptor& w = data.Window;
  RecordDump d;
  d.Bytes(L"Header.byReserved_0x00", data.Header.byReserved_0x00, 6)
      .Dec(L"Header.wBlockLengthInBytes", data.Header.wBlockLengthInBytes)
      .Hex8(L"byWindowIdentifier", w.byWindowIdentifier)
      .Hex8(L"byReserved_0x01", w.byReserved_0x01)
      .Dec(L"wXRes", w.wXRes)
      .Dec(L"wYRes", w.wYRes)
      .Dec(L"dwUpperLeftX", w.dwUpperLeftX)
      .Dec(L"dwUpperLeftY", w.dwUpperLeftY)
      .Dec(L"dwWidth", w.dwWidth)
      .Dec(L"dwLength", w.dwLength)
      .Hex8(L"byBrightness", w.byBrightness)
      .Hex8(L"byThreshold", w.byThreshold)
      .Hex8(L"byContrast", w.byContrast)
      .Hex8(L"byImgComposition", w.byImgComposition)
      .Hex8(L"byBitsPerPixel", w.byBitsPerPixel)
      .Dec(L"wHalfTonePattern", w.wHalfTonePattern)
      .Hex8(L"byRIF_Padding", w.byRIF_Padding)
      .Dec(L"wBitOrdering", w.wBitOrdering)
      .Hex8(L"byCompressionType", w.byCompressionType)
      .Hex8(L"byCompressionTypeArg", w.byCompressionTypeArg)
      .Bytes(L"byReserved_0x22", w.byReserved_0x22, 6)
      .Hex8(L"byVendorID", w.byVendorID)
      .Hex8(L"bySupportedFeatures_0x29", w.bySupportedFeatures_0x29)
      .Hex8(L"byMirrorImage", w.byMirrorImage)
      .Hex8(L"byImageEmphasis", w.byImageEmphasis)
      .Hex8(L"byGammaCorrection", w.byGammaCorrection)
      .Hex8(L"bySupportedFeatures_0x2D", w.bySupportedFeatures_0x2D)
      .Hex8(L"bySupportedFeatures_0x2E", w.bySupportedFeatures_0x2E)
      .Hex8(L"byDocumentSize", w.byDocumentSize)
      .Dec(L"dwDocumentWidth", w.dwDocumentWidth)
      .Dec(L"dwDocumentLength", w.dwDocumentLength)
      .Hex8(L"bySupportedFeatures_0x38", w.bySupportedFeatures_0x38)
      .Hex8(L"byContinuScanningPage", w.byContinuScanningPage)
      .Hex8(L"byAutoThresholdMode", w.byAutoThresholdMode)
      .Hex8(L"byAutoSeparatonMode", w.byAutoSeparatonMode)
      .Hex8(L"byStdWhiteLevelMode", w.byStdWhiteLevelMode)
      .Hex8(L"byNoiseReduction", w.byNoiseReduction)
      .Hex8(L"bySupportedFeatures_0x3E", w.bySupportedFeatures_0x3E)
      .Hex8(L"byStopMode", w.byStopMode)
      .Hex8(L"byRedChoroma", w.byRedChoroma)
      .Hex8(L"byBlueChoroma", w.byBlueChoroma);
  return d.str();
}

}  // namespace

// Reads data that may legitimately end early. It succeeds either when the whole length arrives or
// when the kept sense reports a short end with a residue. For a length of 1000 and a residue of
// 200, delivered becomes 800, provided at least 800 bytes arrived. On failure delivered stays 0,
// so a caller never counts bytes from a broken transfer.
bool CTessalineInterface::ReadPart(const Cdb& cdb, void* data, DWORD length, DWORD& delivered) {
  delivered = 0;
  if (Send(cdb, data, length, kDataIn)) {
    // A good status comes with no residue, so nothing would tell which bytes are missing. Fewer
    // bytes than asked for is therefore a failure here and not a short read.
    if (m_dwDataReceived < length) return FailBadAnswer(L"short transfer without a residue");
    delivered = length;
    return true;
  }
  DWORD residue = 0;
  if (!KeptSenseEndsShort(&residue)) return false;
  // The test keeps the unsigned subtraction from wrapping: with length 100 and residue 300 it
  // would give a count near four billion. Such a residue counts as nothing delivered, which still
  // returns true.
  const DWORD expected = residue > length ? 0 : length - residue;
  // More bytes than expected are accepted, but only the part before the residue is reported as
  // delivered.
  if (m_dwDataReceived < expected) return FailBadAnswer(L"residue larger than the transfer");
  delivered = expected;
  return true;
}

// Sends one window, or with a null pointer the bare command with a parameter length of 0. The
// block length in the caller's header is overwritten, and all other changes are made in a copy.
bool CTessalineInterface::SetWindow(SetWindowData* window) {
  TraceEntry(L"SetWindow");
  if (!window) return TraceExit(L"SetWindow", Send(Cdb10(kOpSetWindow, 0, 0, 0, 0, 0), nullptr, 0, kDataOut));
  if (DataDumpsOn()) DataDump(WindowDump(*window));
  // A scanner without the extended capability takes the first 66 bytes of
  // the window.
  const DWORD windowLength =
      (SupportInfoCopy().bysRGB & kSupportExtendedCapability) ? kExtendedWindowLength : kWindowLength;
  // This must come before the copy is made, so that the wire form carries the length too. It
  // counts the window alone, without the header.
  window->Header.wBlockLengthInBytes = static_cast<WORD>(windowLength);
  // The caller's descriptor stays in host order; the wire form is a copy.
  SetWindowData wire = *window;
  // The offsets in kWindowFields start at the window, so the header's only converted field needs
  // its own call.
  Field16ToWire(RecordBytes(&wire.Header) + offsetof(WindowHeader, wBlockLengthInBytes));
  FieldsToWire(RecordBytes(&wire.Window), kWindowFields);
  // The CDB counts header and window together, unlike the block length. The shorter form works by
  // cutting the tail off the same structure.
  const DWORD length = windowLength + sizeof(WindowHeader);
  return TraceExit(L"SetWindow", Send(Cdb10(kOpSetWindow, 0, 0, 0, 0, length), &wire, length, kDataOut));
}

// The table must hold kGammaTableSize bytes, since that many are copied whatever the caller has.
// The header in front of it is sent as zeros.
bool CTessalineInterface::SendGammaCorrData(const BYTE* table, BYTE channel, bool back) {
  TraceEntry(L"SendGammaCorrData");
  LLD_DATA_INFO(L"SendGammaCorrData Params: ");
  BYTE data[kGammaHeaderSize + kGammaTableSize] = {};
  std::memcpy(data + kGammaHeaderSize, table, kGammaTableSize);
  const Cdb cdb = Cdb10(kOpSend, 0, back ? kGammaBack : kGammaFront, 0, channel, sizeof data);
  return TraceExit(L"SendGammaCorrData", Send(cdb, data, sizeof data, kDataOut));
}

// The time fields are single bytes, so the record needs no conversion to wire order. Their ranges
// are not checked here.
bool CTessalineInterface::SetTime(const ScannerTime* time) {
  TraceEntry(L"SetTime");
  ScannerTime data = *time;
  LLD_DATA_INFO(L"SetTime Params: ");
  if (DataDumpsOn()) {
    RecordDump dump;
    dump.Hex8(L"byYear", data.byYear)
        .Hex8(L"byMonth", data.byMonth)
        .Hex8(L"byDay", data.byDay)
        .Hex8(L"byHour", data.byHour)
        .Hex8(L"byMinute", data.byMinute)
        .Hex8(L"bySecond", data.bySecond)
        .Bytes(L"byReserved_0x06", data.byReserved_0x06, 6);
    DataDump(dump.str());
  }
  return TraceExit(L"SetTime", Send(Cdb10(kOpVendorWrite, 0, 0x85, 0, 0, sizeof data), &data, sizeof data, kDataOut));
}

// Sends the header and just textLength bytes of the text, so a length of 0 sends the header alone.
// The dump shows the text up to its first zero byte, which may differ from the part that is sent.
bool CTessalineInterface::SetImprinterParams(const ImprinterParams* params, BYTE textLength, bool frontPreImprinter) {
  TraceEntry(L"SetImprinterParams");
  if (textLength > kMaxImprintText) {
    // The record holds no more text than that.
    LLD_ERROR(L"Refused an imprint text of %d bytes", textLength);
    // Leaves the sense for an invalid field in the parameter list, so the caller maps this refusal
    // in the same way as one from the scanner.
    return TraceExit(L"SetImprinterParams", FailCommand(0x05, 0x26, 0x00));
  }
  // The caller's record keeps the text length in byte 4; the scanner gets 0
  // there.
  ImprinterParams data = *params;
  data.byReserved_0x04[0] = 0;
  if (DataDumpsOn()) {
    RecordDump dump;
    dump.Hex8(L"byStartPosition", data.byStartPosition)
        .Hex8(L"byOrientation", data.byOrientation)
        .Hex8(L"byCounterDigit", data.byCounterDigit)
        .Hex8(L"byFontAtr", data.byFontAtr)
        .Bytes(L"byReserved_0x04", data.byReserved_0x04, 3)
        .Text(RecordDump::Widen(data.byText, kMaxImprintText));
    DataDump(dump.str());
  }
  const DWORD length = kImprinterHeaderSize + textLength;
  const Cdb cdb = Cdb10(kOpImprinterParams, frontPreImprinter ? 1 : 0, 0, 0, 0, length);
  return TraceExit(L"SetImprinterParams", Send(cdb, &data, length, kDataOut));
}

bool CTessalineInterface::SetBarcodeParams(const PatchCodeParams* params) {
  TraceEntry(L"SetBarcodeParams");
  // Converted in a copy: the settings send the same record at every job.
  PatchCodeParams data = *params;
  // On a little-endian host the conversion swaps bytes, so doing it in the caller's record would
  // swap them back on the next call: 300 (0x012C) would go out correctly once and as 0x2C01 the
  // next time.
  FieldsToWire(RecordBytes(&data), kPatchCodeFields);
  const Cdb cdb = Cdb10(kOpPatchCodeParams, 0, 0, 0, 0, sizeof data);
  return TraceExit(L"SetBarcodeParams", Send(cdb, &data, sizeof data, kDataOut));
}

bool CTessalineInterface::SetManualFeedTimeout(WORD timeout) {
  TraceEntry(L"SetManualFeedTimeout");
  LLD_DATA_INFO(L"SetManualFeedTimeout Params: Timeout = %d ms", timeout);
  BYTE data[2];
  // High byte first: 30000 (0x7530) is sent as 0x75, 0x30.
  PutBE16(data, timeout);
  return TraceExit(L"SetManualFeedTimeout",
                   Send(Cdb10(kOpVendorWrite, 0, 0x8D, 0, 0, sizeof data), data, sizeof data, kDataOut));
}

// The command carries no data of its own. The image bytes are fetched afterwards through
// ReadImageData.
bool CTessalineInterface::Scan() {
  TraceEntry(L"Scan");
  return TraceExit(L"Scan", Send(Cdb6(kOpScan)));
}

// Reads the next piece of an image into a buffer that must hold bytesToRead bytes. A short read is
// a success: if 65536 bytes are requested and the sense reports incorrect length with a residue of
// 5536, bytesRead is 60000 and incorrectLength is true. On failure the count is 0 and both flags
// are false.
bool CTessalineInterface::ReadImageData(DWORD bytesToRead, void* buffer, bool back, bool& endOfMedium, DWORD& bytesRead,
                                        bool& incorrectLength, BYTE page, bool secondImage) {
  TraceEntry(L"ReadImageData");
  LLD_DATA_INFO(L"ReadImageData Params: Bytes to Read = %d, pBuff=0x%08X", bytesToRead, LogPtr(buffer));
  bytesRead = bytesToRead;
  endOfMedium = false;
  incorrectLength = false;
  bool ok = false;
  // A larger count would lose its top bits in the CDB: 0x1000000 would be sent as 0.
  if (bytesToRead > kMaxReadLength) {
    LLD_ERROR(L"Refused a read of %d bytes", bytesToRead);
    FailCommand(0x05, 0x24, 0x00);
  } else {
    const Cdb cdb = Cdb10(kOpRead, 0, 0x00, page, WindowIdOf(back, secondImage), bytesToRead);
    ok = ReadPart(cdb, buffer, bytesToRead, bytesRead);
    // A check condition with incorrect length or end of medium ends the
    // image: the bytes before the residue are good.
    endOfMedium = ok && (m_keptSense.SenseKey & 0x40) != 0;
    // Both flags come from the kept sense of the read just made, so no other command may be sent
    // between ReadPart and these tests.
    incorrectLength = ok && (m_keptSense.SenseKey & 0x20) != 0;
  }
  // Needed for the refused read, where ReadPart has not run and bytesRead still holds the
  // requested count.
  if (!ok) bytesRead = 0;
  LLD_DATA_INFO(L"ReadImageData Params: Bytes Read = %d", bytesRead);
  return TraceExit(L"ReadImageData", ok);
}

// The words are converted whatever the result of the read, so the record means something only when
// this returns true.
bool CTessalineInterface::ReadSideInfo(SideInfo* info, bool back, BYTE page, bool secondImage) {
  const bool ok = ReadRecord(ReadSideInfoCdb(page, WindowIdOf(back, secondImage)), info, sizeof(SideInfo));
  FieldsFromWire(RecordBytes(info), kSideInfoFields);
  return ok;
}

// Unlike the 0x92 record, this one may end short, hence ReadPart. The missing tail is zeroed, but
// after a failure the record is not cleared. Both methods log under the same name, so a trace does
// not tell them apart.
bool CTessalineInterface::ReadSupportInfo90(BYTE page, bool back, PageValue90* record) {
  TraceEntry(L"ReadSupportInfo");
  const Cdb cdb = Cdb10(kOpRead, 0, 0x90, page, back ? kWindowBack : kWindowFront, sizeof(PageValue90));
  DWORD delivered = 0;
  const bool ok = ReadPart(cdb, record, sizeof(PageValue90), delivered);
  // Nothing of the record behind the residue came from the scanner.
  if (ok) std::memset(RecordBytes(record) + delivered, 0, sizeof(PageValue90) - delivered);
  return TraceExit(L"ReadSupportInfo", ok);
}

bool CTessalineInterface::ReadSupportInfo92(BYTE page, bool back, PageValue92* record) {
  TraceEntry(L"ReadSupportInfo");
  const Cdb cdb = Cdb10(kOpRead, 0, 0x92, page, back ? kWindowBack : kWindowFront, sizeof(PageValue92));
  return TraceExit(L"ReadSupportInfo", ReadRecord(cdb, record, sizeof(PageValue92)));
}

// Load and unload share one operation code and differ only in the 1 or 0 of the CDB's second
// argument.
bool CTessalineInterface::ObjectPositionLoad() {
  TraceEntry(L"ObjectPositionLoad");
  return TraceExit(L"ObjectPositionLoad", Send(Cdb10(kOpObjectPosition, 1, 0, 0, 0, 0)));
}

bool CTessalineInterface::ObjectPositionUnLoad() {
  TraceEntry(L"ObjectPositionUnLoad");
  return TraceExit(L"ObjectPositionUnLoad", Send(Cdb10(kOpObjectPosition, 0, 0, 0, 0, 0)));
}

// In SCSI this command gives up a reservation of the unit.
bool CTessalineInterface::ReleaseUnit() {
  TraceEntry(L"ReleaseUnit");
  return TraceExit(L"ReleaseUnit", Send(Cdb6(kOpReleaseUnit)));
}
