// Panel, counter, power and firmware commands: key events and the
// feed-error state, the segment indicator and duplex lamp, the LCD, wake-up
// and sleep, the counters of the scanner's memory, the sleep and power-off
// timers and the firmware download.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/engine/record_dump.h"
#include "driver/engine/tessaline_interface.h"
#include "driver/log_sites.h"
#include "driver/settings/machine_env.h"
#include "pal/threads/clock.h"

namespace {

// Whether the scanner has a power-off timer: -1 not probed yet, 0 no, 1 yes.
// Probed once per process.
std::atomic<int> g_powerOffSupport{-1};

// The timers are minutes. The scanner stores a power-off time of 30 to 59
// minutes as that value plus one, and a stored 30 is its factory setting,
// which the driver never writes.
constexpr WORD kFactoryPowerOff = 30;
constexpr WORD kLastShiftedPowerOff = 59;
// The power-off time that replaces the factory setting on firmware that
// takes it.
constexpr WORD kLongPowerOff = 240;

// Key events that product 0x3A15 makes from its button state: the press,
// the short release and the long press, of key 0x30.
constexpr BYTE kEmulatedPress = 0x34;
constexpr BYTE kEmulatedRelease = 0x70;
constexpr BYTE kEmulatedLongPress = 0xB4;
constexpr ULONGLONG kShortPressLimit = 1000;
constexpr ULONGLONG kLongPressLimit = 4000;

// A scanner that keeps answering queued events while they are being dropped
// is out of order after this many records.
constexpr int kMaxDroppedRecords = 1024;

constexpr BYTE kWake = 0x05;
constexpr BYTE kSleep = 0x85;
constexpr BYTE kDuplexLamp = 0x80;
constexpr DWORD kIndicatorTimeout = 10000;

bool Has7310Records(DWORD productId) { return ProductGroupOf(productId) == ProductGroup::Fv7310; }

// The products whose panels have no segment indicator and no duplex lamp.
bool WithoutIndicator(DWORD productId) {
  return productId == kProduct6180 || productId == kProduct6189 || productId == kProduct6120;
}

constexpr std::array<RecordField, 4> kRollerCounterFields = {{
    {offsetof(RollerCounters, dwClearRollerScanCount), 4},
    {offsetof(RollerCounters, dwRollerScanCount), 4},
    {offsetof(RollerCounters, dwClearRollerScanWarning), 4},
    {offsetof(RollerCounters, dwRollerScanWarning), 4},
}};

std::wstring KeyEventDump(BYTE header, BYTE keyData) {
  RecordDump dump;
  dump.Hex8(L"Header.byRemainAndNumEvents", header).Hex8(L"Data.byKeyData", keyData);
  return dump.str();
}

}  // namespace

void CTessalineInterface::ForgetPowerOffSupport() { g_powerOffSupport = -1; }

void CTessalineInterface::EmulateKeyEvent(bool held, KeyEvent* event) {
  const auto report = [event](BYTE header, BYTE key) {
    event->Header.byRemainAndNumEvents = header;
    event->Data.byKeyData[0] = key;
  };
  if (!m_bKeyPressed) {
    if (m_bKeyReleasePending) {
      report(0x01, kEmulatedRelease);
      m_bKeyReleasePending = false;
    } else if (held) {
      report(0x01, kEmulatedPress);
      m_bKeyPressed = true;
      m_ullKeyPressTick = GetTickCount();
    }
    return;
  }
  if (held) return;
  ULONGLONG now = GetTickCount();
  if (now < m_ullKeyPressTick) now += 0x100000000ULL;  // the tick count wrapped
  const ULONGLONG elapsed = now - m_ullKeyPressTick;
  m_bKeyPressed = false;
  if (elapsed <= kShortPressLimit) {
    report(0x01, kEmulatedRelease);
  } else if (elapsed <= kLongPressLimit) {
    report(0x01 | kKeyEventsRemain, kEmulatedLongPress);
    m_bKeyReleasePending = true;
  } else {
    m_bKeyReleasePending = false;
    m_ullKeyPressTick = GetTickCount();
  }
}

bool CTessalineInterface::ReadKeyRecord(BYTE* into, DWORD length) {
  std::memset(into, 0, length);
  const Cdb cdb = Cdb10(kOpVendorRead, 0, 0xB2, 0, 0, length);
  bool ok = ReadRecord(cdb, into, length);
  // The 12-byte record carries at most ten events, the 2-byte one one; the
  // header is byte 1 of the first, byte 0 of the second.
  const BYTE header = into[length == sizeof(KeyEvent) ? 1 : 0];
  const DWORD room = length == sizeof(KeyEvent) ? sizeof(KeyEventData) : 1;
  if (ok && (header & kKeyEventCountMask) > room) ok = FailBadAnswer(L"more key events than the record holds");
  // A failed read leaves nothing behind, so no caller reads on for a
  // "more events" bit that did not come from the scanner.
  if (!ok) std::memset(into, 0, length);
  return ok;
}

bool CTessalineInterface::GetKeyEvent(KeyEvent* event) {
  TraceEntry(L"GetKeyEvent");
  event->byPanelState = 0;
  const DWORD product = ProductId();
  if (product == kProduct6180) {
    BYTE state[6] = {};
    if (!ReadRecord(Cdb10(kOpVendorRead, 0, 0x32, 0, 0, sizeof state), state, sizeof state))
      return TraceExit(L"GetKeyEvent", false);
    EmulateKeyEvent((state[1] & 0x01) != 0, event);
  } else if (product == kProduct6189 || product == kProduct6120) {
    if (!ReadKeyRecord(RecordBytes(event) + offsetof(KeyEvent, Header), 2)) return TraceExit(L"GetKeyEvent", false);
  } else {
    EngineState state{};
    if (!GetScannerState(&state)) return TraceExit(L"GetKeyEvent", false);
    // Outside the states that deliver them, the queued events are read and
    // dropped, and the caller gets an empty record.
    const bool drop = !EngineStateDeliversKeys(state.dwState);
    for (int records = 0;; ++records) {
      if (records == kMaxDroppedRecords) {
        std::memset(event, 0, sizeof *event);
        return TraceExit(L"GetKeyEvent", FailBadAnswer(L"key events without end"));
      }
      if (!ReadKeyRecord(RecordBytes(event), sizeof *event)) return TraceExit(L"GetKeyEvent", false);
      if (!drop) break;
      if (event->Header.byRemainAndNumEvents == 0) {
        std::memset(event, 0, sizeof *event);
        break;
      }
    }
  }
  DataDump(KeyEventDump(event->Header.byRemainAndNumEvents, event->Data.byKeyData[0]));
  return TraceExit(L"GetKeyEvent", true);
}

bool CTessalineInterface::GetKeyEventAE(FeedErrorState* state) {
  TraceEntry(L"GetKeyEvent");
  const Cdb cdb = Cdb10(kOpVendorRead, 0, 0xAE, 0, 0, sizeof(FeedErrorState));
  return TraceExit(L"GetKeyEvent", ReadRecord(cdb, state, sizeof(FeedErrorState)));
}

bool CTessalineInterface::GetDuplexLED(BYTE& lamp) {
  TraceEntry(L"GetDuplexLED");
  lamp = 0;
  if (WithoutIndicator(ProductId())) return TraceExit(L"GetDuplexLED", true);
  BYTE record[2] = {};
  const bool ok = ReadRecord(Cdb10(kOpVendorRead, 0, 0xB2, 0, 0, sizeof record), record, sizeof record);
  if (ok) {
    lamp = (record[0] & kDuplexLamp) ? 0 : 1;
    DataDump(KeyEventDump(record[0], record[1]));
  }
  return TraceExit(L"GetDuplexLED", ok);
}

bool CTessalineInterface::SetIndicator(int value) {
  TraceEntry(L"SetIndicator");
  if (WithoutIndicator(ProductId())) {
    // As the scanner itself would refuse it, so the caller's mapping of the
    // kept sense tells a failure.
    return TraceExit(L"SetIndicator", FailCommand(0x05, 0x20, 0x00));
  }
  const DWORD timeout = m_pUSBDevice ? m_pUSBDevice->GetTimeout() : kIndicatorTimeout;
  SetTimeout(kIndicatorTimeout);
  BYTE lamp = 0;
  const bool lampRead = GetDuplexLED(lamp);
  SetTimeout(timeout);
  if (!lampRead) return TraceExit(L"SetIndicator", false);
  BYTE data[2] = {static_cast<BYTE>((lamp ? kDuplexLamp : 0) | (value & 0x0F)), 0};
  return TraceExit(L"SetIndicator",
                   Send(Cdb10(kOpVendorWrite, 0, 0xB6, 0, 0, sizeof data), data, sizeof data, kDataOut));
}

bool CTessalineInterface::SetLCDImage(const BYTE* image) {
  TraceEntry(L"SetLCDImage");
  LLD_DATA_INFO(L"SetLCDImage Params: ");
  std::vector<BYTE> data(image, image + kLcdImageSize);
  const Cdb cdb = Cdb10(kOpVendorWrite, 0, 0xB5, 0, 0, kLcdImageSize);
  return TraceExit(L"SetLCDImage", Send(cdb, data.data(), kLcdImageSize, kDataOut));
}

bool CTessalineInterface::SetColor(BYTE textRed, BYTE textGreen, BYTE textBlue, BYTE backRed, BYTE backGreen,
                                   BYTE backBlue) {
  TraceEntry(L"SetColor");
  // 5-6-5 colours: red and blue up to 31, green up to 63.
  const auto word = [](BYTE red, BYTE green, BYTE blue) {
    return static_cast<WORD>(std::min<BYTE>(red, 31) << 11 | std::min<BYTE>(green, 63) << 5 | std::min<BYTE>(blue, 31));
  };
  const WORD text = word(textRed, textGreen, textBlue);
  const WORD background = word(backRed, backGreen, backBlue);
  if (DataDumpsOn()) {
    RecordDump dump;
    dump.Hex16(L"wBackGround", background).Hex16(L"wText", text);
    DataDump(dump.str());
  }
  BYTE data[4];
  PutBE16(data, background);
  PutBE16(data + 2, text);
  return TraceExit(L"SetColor", Send(Cdb10(kOpVendorWrite, 0, 0xB4, 0, 0, sizeof data), data, sizeof data, kDataOut));
}

bool CTessalineInterface::Wakup_Sleep(bool wake) {
  TraceEntry(L"Wakup_Sleep");
  BYTE data[2] = {wake ? kWake : kSleep, 0};
  return TraceExit(L"Wakup_Sleep",
                   Send(Cdb10(kOpVendorWrite, 0, 0x45, 0, 0, sizeof data), data, sizeof data, kDataOut));
}

bool CTessalineInterface::GetCounter(DocumentCounter* counter) {
  TraceEntry(L"GetCounter");
  const Cdb cdb = Cdb10(kOpVendorRead, 0, 0x86, 0, 0, sizeof(DocumentCounter));
  const bool ok = ReadRecord(cdb, counter, sizeof(DocumentCounter));
  if (ok) {
    Field32FromWire(RecordBytes(counter) + offsetof(DocumentCounter, dwTotalCounter));
    if (DataDumpsOn()) {
      RecordDump dump;
      dump.Hex32(L"dwTotalCounter", counter->dwTotalCounter).Bytes(L"byReserved_0x04", counter->byReserved_0x04, 10);
      DataDump(dump.str());
    }
  }
  return TraceExit(L"GetCounter", ok);
}

bool CTessalineInterface::GetAllCounters(RollerCounters* counters) {
  TraceEntry(L"GetAllCounters");
  const DWORD length = Has7310Records(ProductId()) ? 0x18 : 0x10;
  const bool ok = ReadRecord(Cdb10(kOpVendorRead, 0, 0x9C, 0, 0, length), counters, length);
  if (ok)
    FieldsFromWire(RecordBytes(counters), kRollerCounterFields);
  else
    std::memset(counters, 0, sizeof *counters);
  return TraceExit(L"GetAllCounters", ok);
}

bool CTessalineInterface::ClearWarning(const ClearWarningParams* params) {
  TraceEntry(L"ClearWarning");
  ClearWarningParams data = *params;
  if (DataDumpsOn()) {
    RecordDump dump;
    dump.Hex8(L"byCleanRoller", data.byCleanRoller).Bytes(L"byReserved_0x01", data.byReserved_0x01, 3);
    DataDump(dump.str());
  }
  return TraceExit(L"ClearWarning",
                   Send(Cdb10(kOpVendorWrite, 0, 0x91, 0, 0, sizeof data), &data, sizeof data, kDataOut));
}

bool CTessalineInterface::SendNVRAM(DWORD clearRollerWarning, DWORD rollerWarning) {
  TraceEntry(L"ClearWarning");
  // The 7310 group's record has four more bytes, sent as zeros.
  BYTE data[12] = {};
  PutBE32(data, clearRollerWarning);
  PutBE32(data + 4, rollerWarning);
  const DWORD length = Has7310Records(ProductId()) ? 0x0C : 0x08;
  return TraceExit(L"ClearWarning", Send(Cdb10(kOpVendorWrite, 0, 0x9D, 0, 0, length), data, length, kDataOut));
}

bool CTessalineInterface::GetPowerOffSupport() {
  TraceEntry(L"GetPowerOffSupport");
  if (g_powerOffSupport.load() < 0) {
    BYTE timers[4] = {};
    const bool ok = ReadRecord(Cdb10(kOpVendorRead, 0, 0x9E, 0, 0, sizeof timers), timers, sizeof timers);
    g_powerOffSupport = ok ? 1 : 0;
    TraceExit(L"GetPowerOffSupport", ok);
  }
  return g_powerOffSupport.load() == 1;
}

DWORD CTessalineInterface::TimerRecordLength() {
  switch (ProductGroupOf(ProductId())) {
    case ProductGroup::Fv7310: return 4;
    case ProductGroup::Fv6180: return GetPowerOffSupport() ? 4 : 2;
    default: return 2;
  }
}

bool CTessalineInterface::GetSleepTime(WORD& sleepTime, WORD& powerOffTime) {
  TraceEntry(L"GetSleepTime");
  sleepTime = 0;
  powerOffTime = 0;
  const DWORD length = TimerRecordLength();
  BYTE timers[4] = {};
  if (!ReadRecord(Cdb10(kOpVendorRead, 0, 0x9E, 0, 0, length), timers, length))
    return TraceExit(L"GetSleepTime", false);
  sleepTime = GetBE16(timers);
  powerOffTime = length == 4 ? GetBE16(timers + 2) : 0;
  if (powerOffTime >= kFactoryPowerOff && powerOffTime <= kLastShiftedPowerOff && GetPowerOffSupport()) {
    if (powerOffTime == kFactoryPowerOff) {
      WORD replaced = kFactoryPowerOff;
      if (IsPowerOffDisabled())
        replaced = 0;
      else if (IsFirmwareNewEnough())
        replaced = kLongPowerOff;
      if (replaced != powerOffTime) {
        SetSleepTime(sleepTime, replaced);
        powerOffTime = replaced;
      }
    } else {
      --powerOffTime;
    }
  }
  return TraceExit(L"GetSleepTime", true);
}

bool CTessalineInterface::SetSleepTime(WORD sleepTime, WORD powerOffTime) {
  TraceEntry(L"SetSleepTime");
  const DWORD length = TimerRecordLength();
  WORD stored = powerOffTime;
  if (length == 4 && stored >= kFactoryPowerOff && stored <= kLastShiftedPowerOff && GetPowerOffSupport()) ++stored;
  BYTE data[4];
  PutBE16(data, sleepTime);
  PutBE16(data + 2, stored);
  return TraceExit(L"SetSleepTime", Send(Cdb10(kOpVendorWrite, 0, 0x9F, 0, 0, length), data, length, kDataOut));
}

bool CTessalineInterface::SendFirmware(const BYTE* chunk, WORD length, DWORD offset) {
  TraceEntry(L"SendFirmware");
  Cdb cdb = Cdb10(kOpWriteBuffer, 0x05, 0, 0, 0, length);
  PutBE32(cdb.bytes.data() + 2, offset);
  // The empty chunk that ends a download goes without data.
  std::vector<BYTE> data(chunk, chunk + (chunk ? length : 0));
  return TraceExit(L"SendFirmware", Send(cdb, data.empty() ? nullptr : data.data(), length, kDataOut));
}
