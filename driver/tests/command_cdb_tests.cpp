// Every command of the command set against the virtual scanner: the CDB and
// the data the scanner received, that the scanner took it, and the entry and
// exit traces of the operation.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "driver/tests/command_test_util.h"

namespace fvdrv::testing {
namespace {

using Op = std::function<bool(CTessalineInterface&)>;

// One row of the command table: the test opens a rig for pid and scenario, runs setup, clears the
// log, runs op and compares the last logged command and the traces with the remaining fields. Rows
// are written as positional initialisers, so a new field must go at the end with a default, or
// every row has to change.
struct CdbCase {
  const char* name;
  // Selects the emulated product. Some operations send a different length per product: the
  // firmware version asks for 0x18 bytes from 0x3A22 but 0x1C from 0x3A15.
  std::uint16_t pid;
  const char* scenario;
  // Runs before the log is cleared, so its traces cannot satisfy the row's entry and exit. Its
  // commands do stay in the scanner's list, which is why the test looks at the last one.
  Op setup;  // may be empty
  Op op;
  // Hex digits in any spacing; both sides are reduced to unspaced lower-case hex before they are
  // compared. It must not be null.
  const char* cdb;            // the last command received (REQUEST SENSE aside)
  // Only data sent to the scanner counts here. Commands that read a record therefore carry an
  // empty value too, and the test then demands that the phase was not Out.
  std::optional<Bytes> data;  // what it carried; empty: no data phase; none: not checked
  // Null is a check of its own: the test then fails on an "Entered" line from the operation, other
  // than the framing's.
  const wchar_t* entry;       // the traces; none when the operation writes none
  // May be null while entry is set, as in the firmware version rows; the test then demands that no
  // exit line appears.
  const wchar_t* exit;
  // The SCSI status byte, 0 for success. A row may expect 2, CHECK CONDITION, while op still
  // returns true, because the driver can take that as the normal end of the data.
  std::uint8_t status = 0;  // that command's status
};

// Sends a ready-made CDB straight through the framing, for commands tested without an operation of
// their own. The caller's length has to agree with the one inside the CDB: 16 here goes with "10"
// in the expected bytes. The record is dropped, so only success is reported.
bool ReadInto(CTessalineInterface& e, const Cdb& cdb, DWORD length) {
  Bytes record(length);
  return e.DoSCSICommand(cdb.data(), cdb.length, record.data(), length, CTessalineInterface::kDataIn, true);
}

// Prepares a scan: the support record is read first, as in the two SET WINDOW rows, then one SET
// WINDOW goes out per id in the order given. It stops at the first failure, leaving the windows
// already sent in place.
bool WithWindows(CTessalineInterface& e, std::initializer_list<BYTE> ids) {
  SupportInfo info{};
  if (!e.ReadSupportInfo(&info)) return false;
  for (BYTE id : ids) {
    SetWindowData w = GreyWindow(id);
    if (!e.SetWindow(&w)) return false;
  }
  return true;
}

// A setup step for the SET WINDOW rows. Keeping this read out of op leaves SET WINDOW as the last
// command and keeps the read's traces out of the checked log.
bool ReadsSupport(CTessalineInterface& e) {
  SupportInfo info{};
  return e.ReadSupportInfo(&info);
}

// Sends one window without reading the support record, so the rows that use it do that in their
// setup.
bool SetWindow(CTessalineInterface& e, BYTE id) {
  SetWindowData w = GreyWindow(id);
  return e.SetWindow(&w);
}

// Leaves the scanner with a front window and a started scan, for rows that need image data. The &&
// keeps SCAN from being sent when a window was refused.
bool Scanning(CTessalineInterface& e) { return WithWindows(e, {kWindowFront}) && e.Scan(); }

// A falling ramp, 255 at index 0 down to 0 at index 255. All 256 values differ, so a shifted or
// reversed table would show in the comparison.
Bytes GammaTable() {
  Bytes t(256);
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(255 - i);
  return t;
}

// Byte i is i * 13 modulo 256: 0, 13, 26 and so on, with byte 20 wrapping to 4. Since 13 is odd,
// the pattern runs through all 256 values before it repeats.
Bytes LcdImage() {
  Bytes image(kLcdImageSize);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  return image;
}

// Runs of eight equal bytes: bytes 0 to 7 are 0, bytes 8 to 15 are 1. The value wraps after 2048
// bytes, so the pattern occurs four times in a chunk of 8192.
Bytes Chunk() {
  Bytes chunk(kFirmwareChunkSize);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i >> 3);
  return chunk;
}

// Builds the settings with a different value in each leading byte, so that swapped fields show.
// The text must fit byText, as nothing here checks its length.
ImprinterParams Imprinter(const char* text) {
  ImprinterParams p{};
  p.byStartPosition = 1;
  p.byOrientation = 2;
  p.byCounterDigit = 3;
  p.byFontAtr = 0x12;
  // This byte is not passed on: the expected data has 00 at offset 4, and the scanner learns the
  // text's length from the transfer length instead.
  p.byReserved_0x04[0] = static_cast<BYTE>(std::strlen(text));  // where the settings keep the length
  // Copies the characters without the terminating zero; the rest of byText is already zero from
  // the initialiser.
  std::memcpy(p.byText, text, std::strlen(text));
  return p;
}

// Takes the characters alone, without a terminating zero, which matches an imprinter transfer that
// ends with the last character.
Bytes TextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Takes the first part by value and appends to that copy, so temporaries can be passed and the
// caller's bytes stay as they were.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// Each row gets a rig of its own in the test, so the order of the rows does not matter.
const std::vector<CdbCase>& Cases() {
  static const std::vector<CdbCase> cases = {
      // Identification, configuration and status.
      {"TEST UNIT READY", 0x3A21, "", nullptr, [](auto& e) { return e.TestUnitReady(); }, "00 00 00 00 00 00", Bytes{},
       L"TestUnitReady Entered.", L"TestUnitReady Exit. [TRUE]"},
      {"INQUIRY", 0x3A21, "", nullptr, [](auto& e) { InquiryData d{}; return e.Inquiry(&d); }, "12 00 00 00 60 00", Bytes{},
       L"Inquiry Entered", L"Inquiry Exit. [TRUE]"},
      {"support information", 0x3A21, "", nullptr, [](auto& e) { SupportInfo s{}; return e.ReadSupportInfo(&s); },
       "28 00 93 00 00 00 00 00 20 00", Bytes{}, L"ReadSupportInfo Entered", L"ReadSupportInfo Exit. [TRUE]"},
      {"board versions", 0x3A21, "", nullptr, [](auto& e) { return ReadInto(e, GetBoardsVersionCdb(), 16); },
       "E0 00 81 00 00 00 00 00 10 00", Bytes{}, nullptr, nullptr},
      {"firmware version, 7310 group", 0x3A22, "", nullptr, [](auto& e) { FirmwareVersionRecord r{}; return e.GetVersion(&r); },
       "E0 00 83 00 00 00 00 00 18 00", Bytes{}, L"GetVersion Entered", nullptr},
      {"firmware version, others", 0x3A15, "", nullptr, [](auto& e) { FirmwareVersionRecord r{}; return e.GetVersion(&r); },
       "E0 00 83 00 00 00 00 00 1C 00", Bytes{}, L"GetVersion Entered", nullptr},
      {"serial number", 0x3A21, "", nullptr, [](auto& e) { std::wstring s; return e.GetSN(s); },
       "E0 00 92 00 00 00 00 00 10 00", Bytes{}, L"GetSN Entered", L"GetSN Exit. [TRUE]"},
      {"longest scan", 0x3A21, "state support.extended=1", nullptr, [](auto& e) { return ReadInto(e, GetMaxScanLinesCdb(), 4); },
       "E0 00 B7 00 00 00 00 00 04 00", Bytes{}, nullptr, nullptr},
      {"engine state", 0x3A21, "", nullptr, [](auto& e) { EngineState s{}; return e.GetScannerState(&s); },
       "E0 00 01 00 00 00 00 00 0C 00", Bytes{}, nullptr, nullptr},
      {"GET DATA BUFFER STATUS", 0x3A21, "", Scanning,
       [](auto& e) {
         // The two results are needed for the call but not compared here; the dump test below
         // checks the values the scanner reports.
         DWORD filled = 0;
         BYTE window = 0;
         return e.GetDataBufferStatus(&filled, &window);
       },
       "34 00 00 00 00 00 00 00 0C 00", Bytes{}, L"GetDataBufferStatus Entered", L"GetDataBufferStatus Exit. [TRUE]"},
      {"document status", 0x3A21, "", nullptr, [](auto& e) { BYTE paper, size; return e.ReadDocument(&paper, &size); },
       "28 00 81 00 00 00 00 00 06 00", Bytes{}, L"ReadDocument Entered", L"ReadDocument Exit. [TRUE]"},
      // Scanning.
      {"SET WINDOW without a descriptor", 0x3A21, "", nullptr, [](auto& e) { return e.SetWindow(nullptr); },
       "24 00 00 00 00 00 00 00 00 00", Bytes{}, L"SetWindow Entered", L"SetWindow Exit. [TRUE]"},
      {"SET WINDOW, 66-byte window", 0x3A21, "", ReadsSupport, [](auto& e) { return SetWindow(e, kWindowBack); },
       "24 00 00 00 00 00 00 00 4A 00", std::nullopt, L"SetWindow Entered", L"SetWindow Exit. [TRUE]"},
      {"SET WINDOW, 84-byte window", 0x3A21, "state support.extended=1", ReadsSupport,
       [](auto& e) { return SetWindow(e, kWindowFront | kWindowSecond); }, "24 00 00 00 00 00 00 00 5C 00",
       std::nullopt, L"SetWindow Entered", L"SetWindow Exit. [TRUE]"},
      {"SEND, the back side's red table", 0x3A21, "", nullptr,
       [](auto& e) { return e.SendGammaCorrData(GammaTable().data(), kGammaChannelRed, true); },
       "2A 00 05 00 00 01 00 01 0A 00", Concat(Bytes(10, 0), GammaTable()), L"SendGammaCorrData Entered",
       L"SendGammaCorrData Exit. [TRUE]"},
      {"SEND, the front side's grey table", 0x3A21, "", nullptr,
       [](auto& e) { return e.SendGammaCorrData(GammaTable().data(), kGammaChannelGrey, false); },
       "2A 00 03 00 00 04 00 01 0A 00", Concat(Bytes(10, 0), GammaTable()), L"SendGammaCorrData Entered",
       L"SendGammaCorrData Exit. [TRUE]"},
      {"date and time", 0x3A21, "", nullptr,
       [](auto& e) {
         // The six values go out as one byte each, 110 becoming 6E, and six zero bytes follow.
         // That makes the 12 bytes the CDB announces as 0C.
         const ScannerTime t{110, 3, 4, 5, 6, 7, {}};
         return e.SetTime(&t);
       },
       "E1 00 85 00 00 00 00 00 0C 00", FromHex("6E 03 04 05 06 07 000000000000"), L"SetTime Entered",
       L"SetTime Exit. [TRUE]"},
      {"front pre-imprinter", 0x3A21, "state support.features=3", nullptr,
       [](auto& e) {
         // Seven leading bytes plus ten characters give 17, the 11 in the CDB. The final argument
         // true appears as 01 in the CDB's second byte.
         const ImprinterParams p = Imprinter("0123456789");
         return e.SetImprinterParams(&p, p.byReserved_0x04[0], true);
       },
       "E4 01 00 00 00 00 00 00 11 00", Concat(FromHex("01 02 03 12 00 00 00"), TextBytes("0123456789")),
       L"SetImprinterParams Entered", L"SetImprinterParams Exit. [TRUE]"},
      {"back post-imprinter", 0x3A21, "state support.features=1", nullptr,
       [](auto& e) {
         // With three characters the transfer shrinks to 7 + 3 = 10 bytes, 0A in the CDB, and
         // false leaves the second byte 00. The text is not padded to a fixed size.
         const ImprinterParams p = Imprinter("abc");
         return e.SetImprinterParams(&p, 3, false);
       },
       "E4 00 00 00 00 00 00 00 0A 00", Concat(FromHex("01 02 03 12 00 00 00"), TextBytes("abc")),
       L"SetImprinterParams Entered", L"SetImprinterParams Exit. [TRUE]"},
      {"patch-code parameters", 0x3A21, "", nullptr,
       [](auto& e) {
         // Every byte of the four words differs, so a wrong byte order would show: 0x0102 must
         // arrive as 01 02, high byte first. Thirteen leading bytes and 73 zeros make the 86 bytes
         // announced as 56.
         PatchCodeParams p{};
         p.wLeft = 0x0102;
         p.wTop = 0x0304;
         p.wWidth = 0x0506;
         p.wLength = 0x0708;
         p.byThreshold = 0x99;
         // The reserved byte at offset 11 is filled on purpose: it must reach the scanner as
         // given, between the threshold and the direction.
         p.byReserved_0x0B = 0x80;
         p.byDirection = 0x03;
         return e.SetBarcodeParams(&p);
       },
       "E6 00 00 00 00 00 00 00 56 00", Concat(FromHex("0000 0102 0304 0506 0708 99 80 03"), Bytes(73, 0)),
       L"SetBarcodeParams Entered", L"SetBarcodeParams Exit. [TRUE]"},
      {"manual-feed time-out", 0x3A21, "", nullptr, [](auto& e) { return e.SetManualFeedTimeout(0xFFFF); },
       "E1 00 8D 00 00 00 00 00 02 00", FromHex("FF FF"), L"SetManualFeedTimeout Entered",
       L"SetManualFeedTimeout Exit. [TRUE]"},
      {"SCAN", 0x3A21, "", [](auto& e) { return WithWindows(e, {kWindowFront}); }, [](auto& e) { return e.Scan(); }, "1B 00 00 00 00 00", Bytes{}, L"Scan Entered",
       L"Scan Exit. [TRUE]"},
      {"READ image data, front", 0x3A21, "", Scanning,
       [](auto& e) {
         // 100 bytes is far less than the window's 20000, so the read is filled and the image does
         // not end here. The buffer must hold at least the length passed to the call.
         Bytes buffer(100);
         bool eom = false, ili = false;
         DWORD read = 0;
         return e.ReadImageData(100, buffer.data(), false, eom, read, ili, 0, false);
       },
       "28 00 00 00 00 00 00 00 64 00", Bytes{}, L"ReadImageData Entered", L"ReadImageData Exit. [TRUE]"},
      {"READ image data, back second image of page 3", 0x3A21, "",
       [](auto& e) { return WithWindows(e, {kWindowFront, kWindowBack | kWindowSecond}) && e.Scan(); },
       [](auto& e) {
         // The second image is not on the sheet: the read ends at once.
         Bytes buffer(0x10000);
         // Both flags start with the value that would fail or be neutral, so a true eom must come
         // from the call itself.
         bool eom = false, ili = false;
         DWORD read = 0;
         // Page 3 becomes byte 4 of the CDB, back and second image together become C0, and 0x10000
         // becomes 01 00 00. The command ends with status 2, yet the call has to return true with
         // eom set and no bytes read.
         return e.ReadImageData(0x10000, buffer.data(), true, eom, read, ili, 3, true) && eom && read == 0;
       },
       "28 00 00 00 03 C0 01 00 00 00", Bytes{}, L"ReadImageData Entered", L"ReadImageData Exit. [TRUE]", 2},
      {"READ image size", 0x3A21, "", [](auto& e) { return WithWindows(e, {kWindowBack}); },
       [](auto& e) { return ReadInto(e, ReadImageSizeCdb(kWindowBack), 16); },
       "28 00 80 00 00 80 00 00 10 00", Bytes{}, nullptr, nullptr},
      {"READ page and window status", 0x3A21, "", nullptr, [](auto& e) { SideInfo s{}; return e.ReadSideInfo(&s, true, 2, true); },
       "28 00 96 00 02 C0 00 00 06 00", Bytes{}, nullptr, nullptr},
      {"READ page value 0x90", 0x3A21, "", nullptr, [](auto& e) { PageValue90 v{}; return e.ReadSupportInfo90(1, true, &v); },
       "28 00 90 00 01 80 00 00 06 00", Bytes{}, L"ReadSupportInfo Entered", L"ReadSupportInfo Exit. [TRUE]"},
      {"READ page value 0x92", 0x3A21, "", nullptr, [](auto& e) { PageValue92 v{}; return e.ReadSupportInfo92(4, false, &v); },
       "28 00 92 00 04 00 00 00 02 00", Bytes{}, L"ReadSupportInfo Entered", L"ReadSupportInfo Exit. [TRUE]"},
      {"OBJECT POSITION load", 0x3A21, "", nullptr, [](auto& e) { return e.ObjectPositionLoad(); },
       "31 01 00 00 00 00 00 00 00 00", Bytes{}, L"ObjectPositionLoad Entered", L"ObjectPositionLoad Exit. [TRUE]"},
      {"OBJECT POSITION unload", 0x3A21, "", nullptr, [](auto& e) { return e.ObjectPositionUnLoad(); },
       "31 00 00 00 00 00 00 00 00 00", Bytes{}, L"ObjectPositionUnLoad Entered", L"ObjectPositionUnLoad Exit. [TRUE]"},
      {"RELEASE UNIT", 0x3A21, "", nullptr, [](auto& e) { return e.ReleaseUnit(); }, "17 00 00 00 00 00", Bytes{},
       L"ReleaseUnit Entered", L"ReleaseUnit Exit. [TRUE]"},
      // Panel, counters, power and firmware.
      {"key events, 7310 group", 0x3A22, "", nullptr, [](auto& e) { KeyEvent k{}; return e.GetKeyEvent(&k); },
       "E0 00 B2 00 00 00 00 00 0C 00", Bytes{}, L"GetKeyEvent Entered", L"GetKeyEvent Exit. [TRUE]"},
      {"key events, 6189", 0x3A16, "", nullptr, [](auto& e) { KeyEvent k{}; return e.GetKeyEvent(&k); },
       "E0 00 B2 00 00 00 00 00 02 00", Bytes{}, L"GetKeyEvent Entered", L"GetKeyEvent Exit. [TRUE]"},
      {"key events, 6120", 0x3A08, "", nullptr, [](auto& e) { KeyEvent k{}; return e.GetKeyEvent(&k); },
       "E0 00 B2 00 00 00 00 00 02 00", Bytes{}, L"GetKeyEvent Entered", L"GetKeyEvent Exit. [TRUE]"},
      {"button state, 6180", 0x3A15, "", nullptr, [](auto& e) { KeyEvent k{}; return e.GetKeyEvent(&k); },
       "E0 00 32 00 00 00 00 00 06 00", Bytes{}, L"GetKeyEvent Entered", L"GetKeyEvent Exit. [TRUE]"},
      {"feed-error state", 0x3A21, "", nullptr, [](auto& e) { FeedErrorState s{}; return e.GetKeyEventAE(&s); },
       "E0 00 AE 00 00 00 00 00 04 00", Bytes{}, L"GetKeyEvent Entered", L"GetKeyEvent Exit. [TRUE]"},
      {"duplex lamp", 0x3A21, "", nullptr, [](auto& e) { BYTE lamp; return e.GetDuplexLED(lamp); },
       "E0 00 B2 00 00 00 00 00 02 00", Bytes{}, L"GetDuplexLED Entered", L"GetDuplexLED Exit. [TRUE]"},
      {"segment indicator", 0x3A21, "", nullptr, [](auto& e) { return e.SetIndicator(7); }, "E1 00 B6 00 00 00 00 00 02 00",
       FromHex("87 00"), L"SetIndicator Entered", L"SetIndicator Exit. [TRUE]"},
      {"LCD image", 0x3A21, "", nullptr, [](auto& e) { return e.SetLCDImage(LcdImage().data()); },
       "E1 00 B5 00 00 00 00 0A 00 00", LcdImage(), L"SetLCDImage Entered", L"SetLCDImage Exit. [TRUE]"},
      {"LCD colours", 0x3A21, "", nullptr, [](auto& e) { return e.SetColor(0, 0, 255, 255, 255, 255); },
       "E1 00 B4 00 00 00 00 00 04 00", FromHex("FFFF 001F"), L"SetColor Entered", L"SetColor Exit. [TRUE]"},
      {"LCD colours, each component", 0x3A21, "", nullptr, [](auto& e) { return e.SetColor(1, 2, 3, 31, 63, 30); },
       "E1 00 B4 00 00 00 00 00 04 00", FromHex("FFFE 0843"), L"SetColor Entered", L"SetColor Exit. [TRUE]"},
      {"wake-up", 0x3A21, "", nullptr, [](auto& e) { return e.Wakup_Sleep(true); }, "E1 00 45 00 00 00 00 00 02 00",
       FromHex("05 00"), L"Wakup_Sleep Entered", L"Wakup_Sleep Exit. [TRUE]"},
      {"sleep", 0x3A21, "", nullptr, [](auto& e) { return e.Wakup_Sleep(false); }, "E1 00 45 00 00 00 00 00 02 00",
       FromHex("85 00"), L"Wakup_Sleep Entered", L"Wakup_Sleep Exit. [TRUE]"},
      {"document counter", 0x3A21, "", nullptr, [](auto& e) { DocumentCounter c{}; return e.GetCounter(&c); },
       "E0 00 86 00 00 00 00 00 0E 00", Bytes{}, L"GetCounter Entered", L"GetCounter Exit. [TRUE]"},
      {"roller counters, 7310 group", 0x3A21, "", nullptr, [](auto& e) { RollerCounters c{}; return e.GetAllCounters(&c); },
       "E0 00 9C 00 00 00 00 00 18 00", Bytes{}, L"GetAllCounters Entered", L"GetAllCounters Exit. [TRUE]"},
      {"roller counters, others", 0x3A16, "", nullptr, [](auto& e) { RollerCounters c{}; return e.GetAllCounters(&c); },
       "E0 00 9C 00 00 00 00 00 10 00", Bytes{}, L"GetAllCounters Entered", L"GetAllCounters Exit. [TRUE]"},
      {"clear the roller count", 0x3A21, "", nullptr,
       [](auto& e) {
         // The constant goes out as 40, followed by the three reserved zeros, which makes the four
         // bytes announced in the CDB.
         const ClearWarningParams p{kCleanRollerCount, {}};
         return e.ClearWarning(&p);
       },
       "E1 00 91 00 00 00 00 00 04 00", FromHex("40 000000"), L"ClearWarning Entered", L"ClearWarning Exit. [TRUE]"},
      {"warning thresholds, 7310 group", 0x3A21, "", nullptr, [](auto& e) { return e.SendNVRAM(5000, 200000); },
       "E1 00 9D 00 00 00 00 00 0C 00", FromHex("00001388 00030D40 00000000"), L"ClearWarning Entered",
       L"ClearWarning Exit. [TRUE]"},
      {"warning thresholds, others", 0x3A08, "", nullptr, [](auto& e) { return e.SendNVRAM(5000, 200000); },
       "E1 00 9D 00 00 00 00 00 08 00", FromHex("00001388 00030D40"), L"ClearWarning Entered",
       L"ClearWarning Exit. [TRUE]"},
      {"power-off probe", 0x3A21, "", nullptr, [](auto& e) { return e.GetPowerOffSupport(); }, "E0 00 9E 00 00 00 00 00 04 00",
       Bytes{}, L"GetPowerOffSupport Entered", L"GetPowerOffSupport Exit. [TRUE]"},
      {"read timers, 7310 group", 0x3A21, "", nullptr, [](auto& e) { WORD s, p; return e.GetSleepTime(s, p); },
       "E0 00 9E 00 00 00 00 00 04 00", Bytes{}, L"GetSleepTime Entered", L"GetSleepTime Exit. [TRUE]"},
      {"read timers, 6120", 0x3A08, "", nullptr, [](auto& e) { WORD s, p; return e.GetSleepTime(s, p); },
       "E0 00 9E 00 00 00 00 00 02 00", Bytes{}, L"GetSleepTime Entered", L"GetSleepTime Exit. [TRUE]"},
      {"write timers, 7310 group", 0x3A21, "", nullptr, [](auto& e) { return e.SetSleepTime(10, 45); },
       "E1 00 9F 00 00 00 00 00 04 00", FromHex("000A 002E"), L"SetSleepTime Entered", L"SetSleepTime Exit. [TRUE]"},
      {"write timers, 6180 with a power-off timer", 0x3A15, "", nullptr, [](auto& e) { return e.SetSleepTime(10, 45); },
       "E1 00 9F 00 00 00 00 00 04 00", FromHex("000A 002E"), L"SetSleepTime Entered", L"SetSleepTime Exit. [TRUE]"},
      {"write timers, 6120", 0x3A08, "", nullptr, [](auto& e) { return e.SetSleepTime(10, 45); },
       "E1 00 9F 00 00 00 00 00 02 00", FromHex("000A"), L"SetSleepTime Entered", L"SetSleepTime Exit. [TRUE]"},
      {"WRITE BUFFER, the first chunk", 0x3A21, "", nullptr,
       [](auto& e) { return e.SendFirmware(Chunk().data(), kFirmwareChunkSize, 0); }, "3B 05 00 00 00 00 00 20 00 00",
       Chunk(), L"SendFirmware Entered", L"SendFirmware Exit. [TRUE]"},
  };
  return cases;
}

// Runs each row on a fresh rig. Failed EXPECT checks let the remaining rows run, whereas a failed
// ASSERT leaves the whole test, so the ASSERTs are kept for conditions without which the row's
// further checks mean nothing.
TEST(CommandSet, EveryCommandSendsItsBytesAndTheScannerTakesThem) {
  // One capture serves all rows, so it has to be emptied for each of them.
  ScopedCaptureLog log;
  EnableDriverLog();
  for (const CdbCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A new rig per row keeps windows, scans and scenario state from leaking into the next one. It
    // is returned open and with its command list cleared.
    auto rig = OpenRig(c.pid, c.scenario);
    // An empty function tests false, so rows with nullptr skip this; calling it would throw.
    if (c.setup) {
      ASSERT_TRUE(c.setup(rig->engine));
    }
    // Must come after setup and before op: Scanning writes its own Entered and Exit lines, which
    // would otherwise break the checks for absent traces.
    log->Clear();
    EXPECT_TRUE(c.op(rig->engine));
    auto commands = rig->scanner.commands();
    // Opcode 0x03 is REQUEST SENSE, which follows a command that ended with status 2. Dropping it
    // brings the tested command back to the end of the list.
    if (!commands.empty() && commands.back().opcode == 0x03) commands.pop_back();
    // Guards back() below, which is undefined on an empty list.
    ASSERT_FALSE(commands.empty());
    // Refers into the local list, so the list must not change after this point; the removal above
    // has to come first.
    const fvvs::LogEntry& last = commands.back();
    EXPECT_EQ(fvvs::hex(last.cdb), Hex(c.cdb));
    // Comparing with a filled optional also fails a command that never got a status. The scanner's
    // note is printed to tell why it refused.
    EXPECT_EQ(last.status, std::optional<std::uint8_t>(c.status)) << last.note;
    if (c.data) {
      EXPECT_EQ(fvvs::hex(last.data_out), fvvs::hex(*c.data));
      // Compares two truths: data went out exactly when the row expects some. A read command with
      // empty expected data passes because its phase is not Out.
      EXPECT_EQ(last.phase == fvvs::DataPhase::Out, !c.data->empty());
    }
    const auto messages = log->Messages();
    if (c.entry) {
      EXPECT_TRUE(Contains(messages, c.entry));
    }
    if (c.exit) {
      EXPECT_TRUE(Contains(messages, c.exit));
    }
    // Operations without a trace of their own, and the one without an exit
    // line, show only the framing's.
    for (const CapturedLogLine& entry : log->Lines()) {
      const std::wstring& line = entry.message;
      // Leaves out other features' lines and the framing's own, which can carry Entered and Exit
      // texts whichever operation is running.
      if (entry.feature != L"Tessaline Device" || line.starts_with(L"DoSCSICommand") ||
          line.starts_with(L"RequestSense"))
        continue;
      // A null entry means silence, so a trace newly added to such an operation fails here until
      // the row names it.
      if (!c.entry) {
        EXPECT_EQ(line.find(L"Entered"), std::wstring::npos) << pal::to_utf8(line);
      }
      if (!c.exit) {
        EXPECT_EQ(line.find(L" Exit. ["), std::wstring::npos) << pal::to_utf8(line);
      }
    }
  }
}

// A download of a whole image: 216 chunks of 8192 bytes, each at its offset,
// then the empty chunk that makes the scanner take the image.
TEST(CommandSet, FirmwareGoesInChunksAndAnEmptyChunkEndsIt) {
  ScopedCaptureLog log;
  EnableDriverLog();
  auto rig = OpenRig(0x3A21);
  Bytes image(fvvs::kFirmwareImageSize);
  // 31 * 8192 is a multiple of 256, so without the second term all chunks would be alike. Adding i
  // >> 13, the chunk number, makes chunk 0 start with 0 and chunk 1 with 1, so chunks stored in
  // the wrong place are noticed.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 13));
  // The image size is an exact multiple of the chunk size, 216 times 8192, so the last chunk does
  // not read past the end. The first failure ends the test, with its offset printed.
  for (DWORD offset = 0; offset < image.size(); offset += kFirmwareChunkSize)
    ASSERT_TRUE(rig->engine.SendFirmware(image.data() + offset, kFirmwareChunkSize, offset)) << offset;
  // Leaves only the closing call's messages for the check on the corrected direction.
  log->Clear();
  ASSERT_TRUE(rig->engine.SendFirmware(nullptr, 0, 0));
  EXPECT_TRUE(Contains(log->Messages(), L"Detected no data condition and incorrect direction flag, correcting"));

  const auto commands = rig->scanner.commands();
  // Has to stop the test on a mismatch, since the checks below index up to 216. The rig's list was
  // cleared on opening, so nothing but the download is counted.
  ASSERT_EQ(commands.size(), 217u);
  // The tenth chunk starts at 9 * 0x2000 = 0x12000, seen as 01 20 00 in bytes 3 to 5; the length
  // 0x2000 follows as 00 20 00.
  EXPECT_EQ(fvvs::hex(commands[9].cdb), Hex("3B 05 00 01 20 00 00 20 00 00"));
  EXPECT_TRUE(commands[9].data_out == Bytes(image.begin() + 0x12000, image.begin() + 0x14000));
  // The last full chunk starts at 215 * 0x2000 = 0x1AE000, which needs all three offset bytes.
  EXPECT_EQ(fvvs::hex(commands[215].cdb), Hex("3B 05 00 1A E0 00 00 20 00 00"));
  EXPECT_EQ(fvvs::hex(commands[216].cdb), Hex("3B 05 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(commands[216].phase, fvvs::DataPhase::None);
  const fvvs::FirmwareBuffer firmware = rig->scanner.state().firmware;
  // Exactly one commit for 217 commands: the full chunks merely fill the buffer.
  EXPECT_EQ(firmware.commits, 1u);
  EXPECT_TRUE(firmware.installed == image);
}

// The scenario fails the second chunk with sense 4/44/81, so the first must succeed. The sense is
// read from what the engine kept after the failure, with no other command sent in between that
// might replace it.
TEST(CommandSet, AFailingChunkReportsTheScannersSense) {
  auto rig = OpenRig(0x3A21, "fail-chunk 2 4/44/81");
  const Bytes chunk = Chunk();
  ASSERT_TRUE(rig->engine.SendFirmware(chunk.data(), kFirmwareChunkSize, 0));
  EXPECT_FALSE(rig->engine.SendFirmware(chunk.data(), kFirmwareChunkSize, kFirmwareChunkSize));
  EXPECT_EQ(rig->engine.SenseToError(&rig->engine.KeptSense()), 16u);
  EXPECT_EQ(rig->engine.EngineErrorName(), L"INTERNAL EEPROM ERROR");
}

// The record dumps and parameter lines, as written when the data feature's
// info flag is on: one message each.
TEST(CommandSet, DumpsShowTheRecordsInTheirOwnWords) {
  ScopedCaptureLog log;
  EnableDriverLog();
  // Each row pairs an operation with one expected message, line breaks included. There is no setup
  // column, so an operation that needs a running scan starts it itself.
  const struct {
    const char* name;
    const char* scenario;
    Op op;
    const wchar_t* message;
  } cases[] = {
      {"document counter", "counter name=ADFCount value=1234",
       [](auto& e) {
         // The scenario's 1234 is 0x4D2, shown padded to eight digits.
         DocumentCounter c{};
         return e.GetCounter(&c);
       },
       L"dwTotalCounter = 0x000004D2\nbyReserved_0x04: 0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00\n"},
      {"document status", "state document-size=3",
       [](auto& e) {
         BYTE paper, size;
         return e.ReadDocument(&paper, &size);
       },
       L"byDocumentSize = 0x23\nbyReserved_0x01: 0x00,0x00,0x00,0x00,0x00\n"},
      {"clear warning", "",
       [](auto& e) {
         const ClearWarningParams p{kCleanClearRollerCount, {}};
         return e.ClearWarning(&p);
       },
       L"byCleanRoller = 0x80\nbyReserved_0x01: 0x00,0x00,0x00\n"},
      {"LCD colours", "", [](auto& e) { return e.SetColor(0, 0, 255, 255, 255, 255); },
       L"wBackGround = 0xFFFF\nwText = 0x001F\n"},
      {"date and time", "",
       [](auto& e) {
         const ScannerTime t{110, 3, 4, 5, 6, 7, {}};
         return e.SetTime(&t);
       },
       L"byYear = 0x6E\nbyMonth = 0x03\nbyDay = 0x04\nbyHour = 0x05\nbyMinute = 0x06\nbySecond = 0x07\n"
       L"byReserved_0x06: 0x00,0x00,0x00,0x00,0x00,0x00\n"},
      {"date and time parameters", "",
       [](auto& e) {
         // The same call as in the row above: one SetTime writes both the record dump and a
         // parameter line, and each row looks for one of them.
         const ScannerTime t{110, 3, 4, 5, 6, 7, {}};
         return e.SetTime(&t);
       },
       L"SetTime Params: "},
      {"manual feed", "", [](auto& e) { return e.SetManualFeedTimeout(45); },
       L"SetManualFeedTimeout Params: Timeout = 45 ms"},
      {"data buffer status", "",
       [](auto& e) {
         // The window is 200 by 100 pixels of one byte, 20000 in all, shown as 0x00,0x4E,0x20. The
         // leading length 9 counts the bytes after itself in the 12-byte record.
         DWORD n = 0;
         BYTE w = 0;
         return Scanning(e) && e.GetDataBufferStatus(&n, &w);
       },
       L"byBufStatusLen: 0x00,0x00,0x09\nbyReserved_0x03 = 0x00\nbyWindowId = 0x00\n"
       L"byReserved_0x05: 0x00,0x00,0x00,0x00\nbyFilledDataInByte: 0x00,0x4E,0x20\n"},
      {"support information", "state support.memory=0x1234",
       [](auto& e) {
         SupportInfo s{};
         return e.ReadSupportInfo(&s);
       },
       L"bySupportedFeatures = 0x00\nbyReserved_0x01 = 0x00\nwTotalMemorySize = 0x1234\nwMinXRes = 0x0032\n"
       L"wMinYRes = 0x0032\nwMaxXRes = 0x0258\nwMaxYRes = 0x0258\nwStepXRes = 0x0001\nwStepYRes = 0x0001\n"
       L"byReserved_0x10 = 0x00\nbyBCode = 0x00\nbyPCode = 0x00\nbyDskw = 0x00\nbyLamp = 0x00\nbySpeed = 0x00\n"
       L"byWarning = 0x00\nbyDfAction = 0x00\nbyPOrient = 0x00\nbyPFont = 0x00\nbyDisco = 0x00\nbysRGB = 0x00\n"
       L"byReserved_0x1F = 0x00\n"},
      {"INQUIRY", "",
       [](auto& e) {
         // The additional length 0x5B is 91, the bytes that follow the first five of the 96-byte
         // record.
         InquiryData d{};
         return e.Inquiry(&d);
       },
       L"byQualifierDevType = 0x06\nbyRMBDevType = 0x00\nbyVersions = 0x02\nbyResponseDataFormat = 0x02\n"
       L"byAdditionalLength = 0x5B\nbyReserved_0x05: 0x00,0x00bySupportedFeatures = 0x00\nbyVendorID = ORADEL  \n"
       L"byProductID= Folivar 7310    \nbyProductRevLvl= 1.02\n"
       L"byVendorSpec_0x24: 0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00 (...)\nbySupportedFeatures2 = 0x00\n"
       L"byReserved_0x38: 0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00 (...)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = OpenRig(0x3A21, c.scenario);
    // The capture outlives the rows, and opening a rig may write lines too; clearing here ties the
    // message to this row's operation.
    log->Clear();
    ASSERT_TRUE(c.op(rig->engine));
    const auto messages = log->Messages();
    EXPECT_TRUE(Contains(messages, c.message));
  }
}

}  // namespace
}  // namespace fvdrv::testing
