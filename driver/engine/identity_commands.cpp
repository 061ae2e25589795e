// Identification, configuration and status commands: which scanner is
// attached and what it can do (INQUIRY, support information, firmware
// version, serial number) and how it is doing (ready, engine state, data in
// its buffer, paper in the feeder).
#include <cstring>
#include <mutex>

#include "driver/engine/record_dump.h"
#include "driver/engine/tessaline_interface.h"
#include "driver/log_sites.h"

namespace {

// The last support information read successfully in the process; SET WINDOW
// takes its window length from it.
std::mutex& SupportInfoLock() {
  // A function-local static is built on first use and its initialisation is thread-safe, so the
  // lock is ready however early the first caller comes.
  static std::mutex lock;
  return lock;
}
// Guarded by SupportInfoLock. It is all zero until a read succeeds, so until then every capability
// bit reads as clear.
SupportInfo g_supportInfo{};

// These are the record's 16-bit fields, bytes 2-15; single bytes need no conversion. A field left
// out would stay in wire order: 600 arrives as 02 58 and would read as 0x5802, 22530, on a
// little-endian host.
constexpr std::array<RecordField, 7> kSupportInfoFields = {{
    {offsetof(SupportInfo, wTotalMemorySize), 2},
    {offsetof(SupportInfo, wMinXRes), 2},
    {offsetof(SupportInfo, wMinYRes), 2},
    {offsetof(SupportInfo, wMaxXRes), 2},
    {offsetof(SupportInfo, wMaxYRes), 2},
    {offsetof(SupportInfo, wStepXRes), 2},
    {offsetof(SupportInfo, wStepYRes), 2},
}};

// The state must be in host order before it is compared with the kEngineState constants: wire
// bytes 0A 00 00 00 become 0x0A000000.
constexpr std::array<RecordField, 2> kEngineStateFields = {{
    {offsetof(EngineState, dwState), 4},
    {offsetof(EngineState, dwValue), 4},
}};

// The revision field has four characters and no room for a terminator, so this bounds both the
// scan for its end and the comparison.
constexpr std::size_t kRevisionLength = 4;

}  // namespace

// Returns a copy made under the lock, so a caller never sees a record half overwritten by a
// concurrent ReadSupportInfo.
SupportInfo CTessalineInterface::SupportInfoCopy() {
  std::lock_guard guard(SupportInfoLock());
  return g_supportInfo;
}

bool CTessalineInterface::TestUnitReady() {
  LLD_INFO(L"TestUnitReady Entered.");
  return TraceExit(L"TestUnitReady", Send(Cdb6(kOpTestUnitReady)));
}

// Besides filling the caller's record, this keeps the revision that IsFirmwareNewEnough compares,
// so it has to run before that check. The record is dereferenced whatever the result and must not
// be null.
bool CTessalineInterface::Inquiry(InquiryData* data) {
  TraceEntry(L"Inquiry");
  const bool ok = ReadRecord(Cdb6(kOpInquiry, 0, sizeof(InquiryData)), data, sizeof(InquiryData));
  // DataDump tests the same switch again; testing it here first saves building the text when dumps
  // are off.
  if (DataDumpsOn()) {
    const InquiryData& d = *data;
    RecordDump dump;
    dump.Hex8(L"byQualifierDevType", d.byQualifierDevType)
        .Hex8(L"byRMBDevType", d.byRMBDevType)
        .Hex8(L"byVersions", d.byVersions)
        .Hex8(L"byResponseDataFormat", d.byResponseDataFormat)
        .Hex8(L"byAdditionalLength", d.byAdditionalLength)
        .Bytes(L"byReserved_0x05", d.byReserved_0x05, 2, false)
        .Hex8(L"bySupportedFeatures", d.bySupportedFeatures)
        .Text(L"byVendorID = " + RecordDump::Widen(d.byVendorID, 8) + L"\n")
        .Text(L"byProductID= " + RecordDump::Widen(d.byProductID, 16) + L"\n")
        .Text(L"byProductRevLvl= " + RecordDump::Widen(d.byProductRevLvl, 4) + L"\n")
        .Bytes(L"byVendorSpec_0x24", d.byVendorSpec_0x24, 20)
        .Hex8(L"bySupportedFeatures2", d.bySupportedFeatures2)
        .Bytes(L"byReserved_0x38", d.byReserved_0x38, 39);
    DataDump(dump.str());
  }
  // The revision of the first INQUIRY that brings one is the object's for
  // good.
  if (m_strFirmwareRevision.empty())
    m_strFirmwareRevision.assign(data->byProductRevLvl, strnlen(data->byProductRevLvl, kRevisionLength));
  return TraceExit(L"Inquiry", ok);
}

// Only the 7310 and 6180 groups have a reference revision; for other products, or with no device
// attached, the answer is false.
bool CTessalineInterface::IsFirmwareNewEnough() {
  const char* reference = nullptr;
  switch (ProductGroupOf(ProductId())) {
    case ProductGroup::Fv7310: reference = "1.02"; break;
    case ProductGroup::Fv6180: reference = "1.10"; break;
    default: return false;
  }
  // The comparison is by character and strict: against "1.02", "1.03" passes while "1.02" itself
  // does not. An empty revision sorts before either reference and gives false.
  return m_strFirmwareRevision.substr(0, kRevisionLength).compare(reference) > 0;
}

bool CTessalineInterface::ReadSupportInfo(SupportInfo* info) {
  TraceEntry(L"ReadSupportInfo");
  const bool ok = ReadRecord(Cdb10(kOpRead, 0, 0x93, 0, 0, sizeof(SupportInfo)), info, sizeof(SupportInfo));
  // Swaps in place, so it must run exactly once per read, and before the copy below, because
  // g_supportInfo is kept in host order.
  FieldsFromWire(RecordBytes(info), kSupportInfoFields);
  if (ok) {
    // The lock covers only the copy and is released before the dump is built.
    std::lock_guard guard(SupportInfoLock());
    g_supportInfo = *info;
  }
  if (DataDumpsOn()) {
    const SupportInfo& s = *info;
    RecordDump dump;
    dump.Hex8(L"bySupportedFeatures", s.bySupportedFeatures)
        .Hex8(L"byReserved_0x01", s.byReserved_0x01)
        .Hex16(L"wTotalMemorySize", s.wTotalMemorySize)
        .Hex16(L"wMinXRes", s.wMinXRes)
        .Hex16(L"wMinYRes", s.wMinYRes)
        .Hex16(L"wMaxXRes", s.wMaxXRes)
        .Hex16(L"wMaxYRes", s.wMaxYRes)
        .Hex16(L"wStepXRes", s.wStepXRes)
        .Hex16(L"wStepYRes", s.wStepYRes)
        .Hex8(L"byReserved_0x10", s.byReserved_0x10[0])
        .Hex8(L"byBCode", s.byBCode)
        .Hex8(L"byPCode", s.byPCode)
        .Hex8(L"byDskw", s.byDskw)
        .Hex8(L"byLamp", s.byLamp)
        .Hex8(L"bySpeed", s.bySpeed)
        .Hex8(L"byWarning", s.byWarning)
        .Hex8(L"byDfAction", s.byDfAction)
        .Hex8(L"byPOrient", s.byPOrient)
        .Hex8(L"byPFont", s.byPFont)
        .Hex8(L"byDisco", s.byDisco)
        .Hex8(L"bysRGB", s.bysRGB)
        .Hex8(L"byReserved_0x1F", s.byReserved_0x1F);
    DataDump(dump.str());
  }
  return TraceExit(L"ReadSupportInfo", ok);
}

bool CTessalineInterface::GetVersion(FirmwareVersionRecord* record) {
  TraceEntry(L"GetVersion");
  // The 7310 group answers 24 bytes; the rest of the record stays zero.
  const DWORD asked = ProductGroupOf(ProductId()) == ProductGroup::Fv7310 ? 0x18 : 0x1C;
  // The command asks for the group's length and the same number is the minimum accepted, while the
  // buffer length stays the full 28 bytes. A minimum of 28 would reject the 24-byte answer of the
  // 7310 group.
  return ReadRecord(Cdb10(kOpVendorRead, 0, 0x83, 0, 0, asked), record, sizeof(FirmwareVersionRecord), asked);
}

// The caller's string is replaced only on success; after a failed or short read it keeps its old
// value.
bool CTessalineInterface::GetSN(std::wstring& serial) {
  TraceEntry(L"GetSN");
  constexpr DWORD kSerialLength = 16;
  // One byte longer than the answer, so the text stays terminated even when all 16 characters are
  // used.
  char text[kSerialLength + 1] = {};
  const bool ok = ReadRecord(Cdb10(kOpVendorRead, 0, 0x92, 0, 0, kSerialLength), text, kSerialLength);
  if (ok) serial = RecordDump::Widen(text, kSerialLength);
  return TraceExit(L"GetSN", ok);
}

// The state and value are meaningful only when this returns true, since the byte swap runs after a
// failed read as well.
bool CTessalineInterface::GetScannerState(EngineState* state) {
  const bool ok = ReadRecord(Cdb10(kOpVendorRead, 0, 0x01, 0, 0, sizeof(EngineState)), state, sizeof(EngineState));
  FieldsFromWire(RecordBytes(state), kEngineStateFields);
  return ok;
}

// Both outputs are written only on success, so a caller must check the result before using them.
bool CTessalineInterface::GetDataBufferStatus(DWORD* filledBytes, BYTE* windowId) {
  TraceEntry(L"GetDataBufferStatus");
  DataBufferStatus status{};
  const bool ok = ReadRecord(Cdb10(kOpGetDataBufferStatus, 0, 0, 0, 0, sizeof status), &status, sizeof status);
  if (ok) {
    // The count is 24-bit big-endian and is assembled by hand, as the field helpers handle only 2
    // and 4 bytes: 01 00 20 gives 65536 + 32 = 65568.
    const BYTE* filled = status.byFilledDataInByte;
    *filledBytes = (static_cast<DWORD>(filled[0]) << 16) | (static_cast<DWORD>(filled[1]) << 8) | filled[2];
    *windowId = status.byWindowId;
    if (DataDumpsOn()) {
      RecordDump dump;
      dump.Bytes(L"byBufStatusLen", status.byBufStatusLen, 3)
          .Hex8(L"byReserved_0x03", status.byReserved_0x03)
          .Hex8(L"byWindowId", status.byWindowId)
          .Bytes(L"byReserved_0x05", status.byReserved_0x05, 4)
          .Bytes(L"byFilledDataInByte", status.byFilledDataInByte, 3);
      DataDump(dump.str());
    }
  }
  return TraceExit(L"GetDataBufferStatus", ok);
}

// Unlike GetDataBufferStatus, this sets both outputs in every case, to 0 on failure, so "no paper"
// and "read failed" differ only in the return value. A status byte of 0x25 gives paper present and
// size code 5.
bool CTessalineInterface::ReadDocument(BYTE* paperPresent, BYTE* documentSize) {
  TraceEntry(L"ReadDocument");
  // Zeroed because the dump below also runs after a failed read.
  DocumentStatus status{};
  const bool ok = ReadRecord(Cdb10(kOpRead, 0, 0x81, 0, 0, sizeof status), &status, sizeof status);
  if (DataDumpsOn()) {
    RecordDump dump;
    dump.Hex8(L"byDocumentSize", status.byDocumentSize).Bytes(L"byReserved_0x01", status.byReserved_0x01, 5);
    DataDump(dump.str());
  }
  *paperPresent = ok && (status.byDocumentSize & kDocumentPaperPresent) ? 1 : 0;
  *documentSize = ok ? status.byDocumentSize & 0x0F : 0;
  return TraceExit(L"ReadDocument", ok);
}
