/*
 * Runs a session with one scanner: open and close, locking, settings, counters, information text
 * and raw commands. m_ulStatus moves from closed to open to locked and back and decides which
 * requests are accepted; DoControlCode routes them by code. Opening takes the shared semaphore
 * just long enough to read the configuration, while LockScanner keeps it until UnlockScanner.
 * Values read go into the session's m_scannerData and into data shared by the process, so a
 * session that cannot reserve the scanner still answers from an earlier reading. After a failed
 * command, SenseToError turns the kept sense data into the result code.
 */
#include "driver/lld/kpx_tessaline_lld.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "driver/lld/device_names.h"
#include "driver/lld/scanner_lld.h"
#include "driver/log_sites.h"
#include "driver/settings/machine_env.h"
#include "foundation/log/func_trace.h"

// The trace of a session operation in the session's log context: the entry
// line, and the exit line with the result code.
#define LLD_SESSION_TRACE(name, result)                                         \
  FV_FUNC_TRACE(trace, name);                                                   \
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) trace->TraceParams(&(result), nullptr)

namespace {

// Fields of a pass-through request: "0x%08X 0x%08X 0x%08X " (direction, CDB
// length, data length), then from character 33 on one "0x%02X " per CDB byte.
constexpr std::size_t kPassThroughHeaderChars = 33;
// A byte field such as "0x12 " takes five characters, so CDB byte i starts at 33 + 5 * i: the
// third byte, i = 2, at character 43.
constexpr std::size_t kPassThroughByteChars = 5;

// A hexadecimal number written "0x" and up to `digits` hex digits at `pos`;
// `pos` moves past it.
bool ParseHexField(std::wstring_view text, std::size_t& pos, int digits, DWORD& value) {
  // The prefix is required, and "0x" without a digit fails as well. On failure `pos` may already
  // stand behind the prefix, so a caller must give up rather than try again from there.
  if (pos + 2 > text.size() || text[pos] != L'0' || (text[pos + 1] != L'x' && text[pos + 1] != L'X')) return false;
  pos += 2;
  value = 0;
  int read = 0;
  while (read < digits && pos < text.size()) {
    const wchar_t c = text[pos];
    DWORD nibble;
    if (c >= L'0' && c <= L'9')
      nibble = static_cast<DWORD>(c - L'0');
    else if (c >= L'a' && c <= L'f')
      nibble = static_cast<DWORD>(c - L'a' + 10);
    else if (c >= L'A' && c <= L'F')
      nibble = static_cast<DWORD>(c - L'A' + 10);
    else
      break;
    // Each digit moves the earlier ones up by four bits: "0x1F" gives 1, then 1 * 16 + 15 = 31.
    // Callers ask for at most 8 digits, which just fill a DWORD.
    value = (value << 4) | nibble;
    ++pos;
    ++read;
  }
  return read > 0;
}

void SkipBlanks(std::wstring_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'\t' || text[pos] == L'\r' || text[pos] == L'\n'))
    ++pos;
}

void ClearOut(BSTR* out) {
  // A request that fails later then leaves null instead of a stale pointer the caller might free.
  // The previous value is overwritten, not released.
  if (out) *out = nullptr;
}

// `value` as XML character data: markup characters and quotes become
// entity references.
std::wstring EscapeXmlText(const std::wstring& value) {
  std::wstring out;
  out.reserve(value.size());
  // One pass over the input, appending to a separate text, so the ampersand of an entity just
  // written is not escaped again: "A&B" becomes "A&amp;B".
  for (const wchar_t c : value) {
    switch (c) {
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'&': out += L"&amp;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

CKPXTessalineLLD::CKPXTessalineLLD(const std::wstring& devicePath) : CKPXBaseLLD(devicePath) {
  // The settings model gets its XML documents through this callback, from the driver's own module
  // and not from the program that loaded it. It captures nothing, so it does not depend on the
  // session object.
  m_Settings.SetResourceLoader(
      [](DWORD resourceId, CComBSTR& text) { return GetXMLfromResources(GetLLDModule(), resourceId, text); });
}

CKPXTessalineLLD::~CKPXTessalineLLD() {
  // The close has to happen here, while the scanner and device members still exist. The base
  // destructor only closes the semaphore handle, which would not give back a reservation that a
  // locked session holds.
  if (m_ulStatus != LLD_STATUS_CLOSED) CloseScanner();
}

std::wstring CKPXTessalineLLD::GetLastErrorString(LLDError code) {
  std::wstring text;
  FV_FUNC_TRACE(trace, L"GetLastErrorString");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParamsString(&text, L"ErrorCode = 0x%X", code);
  text = CTessalineInterface::GetErrorText(static_cast<int>(code));
  return text;
}

// --- Open and close ---------------------------------------------------------------

LLDError CKPXTessalineLLD::OpenScanner() {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"OpenScanner", result);
  // Only a closed session may open; a second open would replace the semaphore handle and the pipes
  // that the session is using.
  if (m_ulStatus != LLD_STATUS_CLOSED) {
    LLD_ERROR(L"OpenScanner failed because scanner is already open");
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  result = CreateReservationSemaphore(m_strSemaphorePrefix);
  if (result != LLD_OK) return result;

  // The first session of a process must read the scanner and waits for it;
  // later ones make one try and otherwise use what the first one read.
  const bool initialised = IsSettingsInitialised();
  result = ReserveScanner(initialised ? 0 : m_ulCommandTimeout);
  bool reserved = result == LLD_OK;
  if (!reserved) {
    // Only a busy scanner is tolerated, and only when the process already has data to use.
    // ReserveScanner has then closed the handle, so such a session opens without one, and its
    // later LockScanner creates or opens the semaphore again.
    if (result != LLD_ERR_IN_USE || !initialised) return result;
    result = LLD_OK;
  }
  m_bOpenedReserved = reserved;

  m_ScannerDevice.SetUniqueName(m_strDevicePath);
  // Only a reserving open resets and drains the pipes: another process's
  // transfers are never disturbed.
  if (!m_ScannerDevice.OpenPipes(reserved)) {
    LLD_ERROR(L"OpenScanner failed because m_ScannerDevice.Open() failed");
    result = LLD_ERR_CANNOT_CONNECT;
  } else if (!m_TessalineScanner.SetDevice(&m_ScannerDevice)) {
    LLD_ERROR(L"OpenScanner failed because m_TessalineScanner.SetDevice() failed");
    result = LLD_ERR_CANNOT_CONNECT;
  } else {
    // Key events left in the scanner are thrown away at the first reading only; later opens in the
    // process leave the queue alone. Each step sets the timeout it needs, as the value stays in
    // force for the commands that follow.
    if (reserved && !IsSettingsInitialised()) {
      SetCommandTimeout(kKeyFlushTimeout);
      DrainKeyEvents();
      SetCommandTimeout(kShortTimeout);
    }
    result = GetScannerCfg(reserved);
    if (result != LLD_OK) LLD_ERROR(L"OpenScanner failed because GetScannerCfg() failed with error %d", result);
  }

  // The open keeps the scanner only while it reads the configuration.
  if (reserved) ReleaseReservation();
  // The reservation was given back above, before this branch, because closing the handle would not
  // do it. A failed open undoes the pipes and the handle and stays closed, so OpenScanner can be
  // called again.
  if (result == LLD_OK) {
    m_ulStatus = LLD_STATUS_OPEN;
  } else {
    m_ScannerDevice.Close();
    CloseReservation();
  }
  return result;
}

LLDError CKPXTessalineLLD::GetScannerCfg(bool reserved) {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"GetScannerCfg", result);
  // With the reservation the scanner itself is read. Without it no command for the configuration
  // may be sent here, and the session takes over the process's data, including the serial number
  // and firmware version that its base class reports.
  if (reserved) {
    result = ReadScannerConfiguration(m_scannerData);
    if (result != LLD_OK) return result;
  } else {
    m_scannerData = GetProcessScannerData();
    m_strSerialNumber = m_scannerData.serialNumber;
    m_strFirmwareVersion = m_scannerData.firmwareVersion;
  }

  // Both ways join here: the settings model is handed the versions, the update flag and the
  // default firmware version, and the settings resource is selected, before Init runs. If Init
  // fails, the open fails too, even though the scanner was read without error.
  m_Settings.SetVersions(m_strTwainDSVersion, m_strLLDVersion);
  m_Settings.SetCanUpdateFirmware(CanUpdateFirmware());
  m_Settings.SetDefaultFirmwareVersion(GetDefaultFirmwareVersion());
  m_ulFirmwareResourceId = GetDefaultFirmwareResource();
  SelectSettingsResource();
  if (!m_Settings.Init()) {
    LLD_ERROR(L"GetScannerCfg failed because Init() failed");
    return result = LLD_ERR_UNEXPECTED;
  }
  return result;
}

// The reading of a reserving open. `data` starts as the process's data and
// ends as what this session read; the process's data is updated from it.
LLDError CKPXTessalineLLD::ReadScannerConfiguration(ProcessScannerData& data) {
  // Fields not read below keep the process's values. The process's data changes only after the
  // last read has succeeded, so a reading that fails halfway leaves it untouched for other
  // sessions, although this session's serial number or firmware version may already be set.
  data = GetProcessScannerData();

  // Waking may take longer than an ordinary command, so it has its own timeout. Its result is not
  // looked at: a scanner that stays silent shows up in the commands that follow.
  SetCommandTimeout(kWakeUpTimeout);
  m_TessalineScanner.Wakup_Sleep(true);
  SetCommandTimeout(kConfigurationTimeout);

  InquiryData inquiry{};
  if (!m_TessalineScanner.Inquiry(&inquiry) && inquiry.byQualifierDevType != kScannerDeviceType) {
    LLD_ERROR(L"GetScannerCfg failed because TessalineInq.byQualifierDevType=%d", inquiry.byQualifierDevType);
    return m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
  }
  // The revision of the inquiry is the fallback. It is replaced below when the version record can
  // be read, and a failure of that read does not end the open.
  m_strFirmwareVersion = DeviceFieldText(inquiry.byProductRevLvl, sizeof inquiry.byProductRevLvl);

  std::wstring serial;
  if (!m_TessalineScanner.GetSN(serial)) {
    LLD_ERROR(L"GetScannerCfg failed because GetSN() failed");
    return LLD_ERR_UNEXPECTED;
  }
  m_strSerialNumber = serial;

  BoardsVersion boards{};
  const Cdb boardsCdb = Cdb10(kOpVendorRead, 0, 0x81, 0, 0, sizeof boards);
  if (!m_TessalineScanner.DoSCSICommand(boardsCdb.data(), boardsCdb.length, &boards, sizeof boards,
                                        CTessalineInterface::kDataIn, true)) {
    LLD_ERROR(L"GetScannerCfg failed because GetBoardsVersion() failed");
    return LLD_ERR_UNEXPECTED;
  }

  SetCommandTimeout(m_ulCommandTimeout);
  FirmwareVersionRecord version{};
  if (m_TessalineScanner.GetVersion(&version))
    m_strFirmwareVersion = DeviceFieldText(version.byVersion, sizeof version.byVersion);

  SetCommandTimeout(kConfigurationTimeout);
  WORD sleepTime = 0;
  WORD offTime = 0;
  if (!m_TessalineScanner.GetSleepTime(sleepTime, offTime)) {
    LLD_ERROR(L"GetScannerCfg failed because GetSleepTime() failed");
    return LLD_ERR_UNEXPECTED;
  }
  // The call may change `offTime`, so what is stored below is the time the scanner has after the
  // correction, not the one it reported first.
  CorrectPowerOffTime(inquiry, sleepTime, offTime);

  RollerCounters rollers{};
  if (!m_TessalineScanner.GetAllCounters(&rollers)) {
    LLD_ERROR(L"GetScannerCfg failed because GetAllCounters() failed");
    return LLD_ERR_UNEXPECTED;
  }
  DocumentCounter documents{};
  if (!m_TessalineScanner.GetCounter(&documents)) {
    LLD_ERROR(L"GetScannerCfg failed because GetCounter() failed");
    return LLD_ERR_UNEXPECTED;
  }

  SetCommandTimeout(m_ulCommandTimeout);
  SupportInfo support{};
  if (!m_TessalineScanner.ReadSupportInfo(&support)) {
    LLD_ERROR(L"GetScannerCfg failed because ReadSupportInfo() failed");
    return LLD_ERR_UNEXPECTED;
  }
  // Stays 0 for a scanner that does not report the extended capability; the extra command is sent
  // only to one that does. Once it is sent, a failure ends the open like the other reads.
  WORD longestScan = 0;
  if (support.bysRGB & kSupportExtendedCapability) {
    MaxScanLinesRecord lines{};
    const Cdb linesCdb = Cdb10(kOpVendorRead, 0, 0xB7, 0, 0, sizeof lines);
    if (!m_TessalineScanner.DoSCSICommand(linesCdb.data(), linesCdb.length, &lines, sizeof lines,
                                          CTessalineInterface::kDataIn, true)) {
      LLD_ERROR(L"GetScannerCfg failed because ReadSupportInfo() failed");
      return LLD_ERR_UNEXPECTED;
    }
    longestScan = GetBE16(lines.byMaxLines);
  }

  // The times go to the settings model, which keeps them for the process;
  // the rest straight into the process's data. The settings model applies
  // the data to its documents before the longest scan is stored, and again
  // when its Init resets them.
  m_Settings.SetPowerSavingTime(sleepTime);
  m_Settings.SetPowerOffTime(offTime);
  data.powerSavingTime = sleepTime;
  data.powerOffTime = offTime;
  data.serialNumber = m_strSerialNumber;
  data.boardConfiguration = boards;
  data.firmwareVersion = m_strFirmwareVersion;
  data.feederTotal = documents.dwTotalCounter;
  data.clearRollerScanCount = rollers.dwClearRollerScanCount;
  data.rollerScanCount = rollers.dwRollerScanCount;
  data.clearRollerWarning = rollers.dwClearRollerScanWarning;
  data.rollerWarning = rollers.dwRollerScanWarning;
  data.supportInfo = support;
  // Fetched again instead of being kept from the copy made at the start, so the session ends with
  // the limits the process has now. They flow in this direction only: the update below does not
  // write them back.
  data.powerTimeoutLimits = GetProcessScannerData().powerTimeoutLimits;
  // Only the named fields are assigned, which keeps whatever else the process's data holds. The
  // two times are missing here because the settings model has been given them above.
  UpdateProcessScannerData([&data](ProcessScannerData& process) {
    process.serialNumber = data.serialNumber;
    process.boardConfiguration = data.boardConfiguration;
    process.firmwareVersion = data.firmwareVersion;
    process.feederTotal = data.feederTotal;
    process.clearRollerScanCount = data.clearRollerScanCount;
    process.rollerScanCount = data.rollerScanCount;
    process.clearRollerWarning = data.clearRollerWarning;
    process.rollerWarning = data.rollerWarning;
    process.supportInfo = data.supportInfo;
  });
  m_Settings.ApplyNvData();
  data.longestScan = longestScan;
  UpdateProcessScannerData([longestScan](ProcessScannerData& process) { process.longestScan = longestScan; });
  return LLD_OK;
}

// The power-off time of a reserving open: switched off when the registry
// asks for it, else raised to the model's default when an accepted scanner
// keeps it below the model's minimum.
void CKPXTessalineLLD::CorrectPowerOffTime(const InquiryData& inquiry, WORD sleepTime, WORD& offTime) {
  const bool accepted = CheckScannerModel(inquiry);
  const PowerTimeoutLimits limits = GetProcessScannerData().powerTimeoutLimits;
  // `offTime` changes only when the scanner took the new value; a refused command leaves the old
  // one and the open goes on. With a minimum of 15 and a default of 60, a time of 10 becomes 60.
  // So does a time of 0, as it is below the minimum too: a power-off switched off earlier comes
  // back once the registry no longer asks for it.
  if (IsPowerOffDisabled() && offTime != 0) {
    SetCommandTimeout(m_ulCommandTimeout);
    if (m_TessalineScanner.SetSleepTime(sleepTime, 0)) offTime = 0;
  } else if (accepted && offTime < limits.offMinimum) {
    SetCommandTimeout(m_ulCommandTimeout);
    if (m_TessalineScanner.SetSleepTime(sleepTime, limits.offDefault)) offTime = limits.offDefault;
  }
}

LLDError CKPXTessalineLLD::CloseScanner() {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"CloseScanner", result);
  if (m_ulStatus == LLD_STATUS_CLOSED) {
    LLD_ERROR(L"CloseScanner failed because scanner is not open");
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  // An unlocked session closes too.
  UnlockScanner();
  // Unlocking had to come first: its cancel may send commands, which need the open pipes, and
  // giving back the reservation needs the handle. Its result is ignored, so a session that was
  // merely open, or whose cancel failed, is closed all the same.
  m_ScannerDevice.Close();
  CloseReservation();
  m_ulStatus = LLD_STATUS_CLOSED;
  return result;
}

// --- Status and locking --------------------------------------------------------------

DWORD CKPXTessalineLLD::GetStatus() {
  DWORD status = m_ulStatus;
  FV_FUNC_TRACE(trace, L"GetStatus");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) trace->TraceParams(&status, nullptr);
  // In other states the stored status is the answer and no command is sent, so a poll does not
  // disturb a running job or a scanner that another process holds.
  if (m_ulStatus != LLD_STATUS_LOCKED) return status;

  SetCommandTimeout(m_ulCommandTimeout);
  // The answers from here on describe the scanner and leave m_ulStatus alone: a session told
  // "open" or "closed" still holds its lock and still has to unlock. Each return assigns `status`
  // first, because the trace was given its address.
  if (m_TessalineScanner.TestUnitReady()) return status = LLD_STATUS_LOCKED;
  if (m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense()) == LLD_ERR_LAMP_WARMING)
    return status = LLD_STATUS_LAMP_WARMING;
  // The test failed for a reason other than a warming lamp, so presence on the system decides
  // between open and closed.
  if (IsDevicePresent(m_strDevicePath)) {
    // A scanner that came back gets its pipes opened again and drained.
    if (!m_ScannerDevice.IsOpen()) m_ScannerDevice.OpenPipes(true);
    return status = LLD_STATUS_OPEN;
  }
  return status = LLD_STATUS_CLOSED;
}

LLDError CKPXTessalineLLD::LockScanner(void* pvBufIn, size_t stBufInSize) {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"LockScanner", result);
  if (m_ulStatus != LLD_STATUS_OPEN) {
    LLD_ERROR(L"LockScanner failed because m_ulStatus=%d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  DWORD waitMs = 0;
  // The buffer must carry a DWORD, the wait in milliseconds; 0 means a single try. It is copied
  // byte by byte because a caller's buffer need not be aligned.
  if (!pvBufIn || stBufInSize < sizeof waitMs) return result = LLD_ERR_INVALID_PARAMETER;
  std::memcpy(&waitMs, pvBufIn, sizeof waitMs);
  result = ReserveScanner(waitMs);
  if (result != LLD_OK) return result;
  // Set only after the reservation was won, so a failed lock leaves the session open and its
  // boundary unchanged.
  m_ulBoundary = LLD_BOUNDARY_END_OF_JOB;
  m_ulStatus = LLD_STATUS_LOCKED;
  return result;
}

LLDError CKPXTessalineLLD::UnlockScanner() {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"UnlockScanner", result);
  // Compared by order, not equality: a locked state and those above it, such as a running job, can
  // be unlocked.
  if (m_ulStatus < LLD_STATUS_LOCKED) {
    LLD_ERROR(L"UnlockScanner failed because is not locked");
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  // A running job is stopped first.
  CancelOperation();
  // The job was cancelled before this point, while the session still held the scanner, so the next
  // holder does not meet it half way. A failed cancel does not stop the release; otherwise other
  // processes would stay shut out until this one ended.
  ReleaseReservation();
  m_ulStatus = LLD_STATUS_OPEN;
  return result;
}

LLDError CKPXTessalineLLD::CancelOperation() {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"CancelOperation", result);
  // There is something to cancel when a job runs or when an error is still waiting in
  // m_errDFDErrWait. Otherwise the call succeeds without a command, which is what lets
  // UnlockScanner call it each time.
  if (m_ulStatus != LLD_STATUS_JOB_RUNNING && m_errDFDErrWait == LLD_OK) {
    LLD_INFO(L"Cancel operation no work to do, m_ulStatus is %d", m_ulStatus);
    return result;
  }
  // The state is reset before the commands go out, so the session is back to locked, with its job
  // ended, even when the scanner refuses them. Only SetWindow decides the result; the outcome of
  // ReleaseUnit is not looked at.
  m_errDFDErrWait = LLD_OK;
  m_ulStatus = LLD_STATUS_LOCKED;
  m_ulBoundary = LLD_BOUNDARY_END_OF_JOB;
  FlushKeyEvents();
  SetCommandTimeout(kCancelTimeout);
  m_TessalineScanner.ReleaseUnit();
  if (!m_TessalineScanner.SetWindow(nullptr)) {
    result = m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
    LLD_ERROR(L"CancelOperation failed because m_TessalineScanner.ReleaseUnit(1) failed with %d", result);
  }
  return result;
}

void CKPXTessalineLLD::DrainKeyEvents() {
  KeyEvent event{};
  // Fetches records until one comes without the "more" bit. The count bounds the loop: after
  // kMaxKeyRecords fetches it gives up, so a faulty scanner cannot hang an open or a cancel. The
  // events themselves are dropped.
  for (int records = 0;; ++records) {
    if (records == kMaxKeyRecords) {
      // The "more" bit never clears: the scanner's queue is not to be emptied.
      LLD_ERROR(L"DrainKeyEvents gave up because the scanner reports key events without end");
      break;
    }
    // A fetch that fails reports nothing more: a scanner that cannot answer
    // has no events to give.
    if (!m_TessalineScanner.GetKeyEvent(&event)) break;
    if (!(event.Header.byRemainAndNumEvents & kKeyEventsRemain)) break;
  }
}

void CKPXTessalineLLD::FlushKeyEvents() {
  // The timeout belongs to the device and not to a command, so it is remembered and put back.
  // OpenScanner calls DrainKeyEvents directly, as it sets the next timeout itself.
  const DWORD remembered = m_ScannerDevice.GetTimeout();
  SetCommandTimeout(kKeyFlushTimeout);
  DrainKeyEvents();
  SetCommandTimeout(remembered);
}

LLDError CKPXTessalineLLD::ResetCurrentSettings(BSTR* pstrXMLOut) {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"ResetCurrentSettings", result);
  ClearOut(pstrXMLOut);
  if (m_ulStatus != LLD_STATUS_OPEN && m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"ResetCurrentSettings failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  // The reset works on the settings model, and the session sends no command of its own for it, so
  // an open session may ask without a lock. A running job refuses it.
  if (!m_Settings.Reset()) {
    LLD_ERROR(L"ResetCurrentSettings failed m_Settings.Reset() failed");
    return result = LLD_ERR_UNEXPECTED;
  }
  // The text belongs to this method until it is handed over. The caller takes it through
  // pstrXMLOut, or it is freed here when no output is wanted, and the reset still counts as done.
  BSTR current = m_Settings.GetCurrent();
  if (!current) {
    LLD_ERROR(L"ResetCurrentSettings failed m_Settings.GetCurrent() failed");
    return result = LLD_ERR_UNEXPECTED;
  }
  if (pstrXMLOut)
    *pstrXMLOut = current;
  else
    SysFreeString(current);
  return result;
}

LLDError CKPXTessalineLLD::ResetHardware() {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"ResetHardware", result);
  return result;
}

// --- Settings strings --------------------------------------------------------------

LLDError CKPXTessalineLLD::GetScannerSupportedString(BSTR* pstrOut) {
  ClearOut(pstrOut);
  // No session status is checked: the answer comes from the settings model, not from a command
  // sent here. As in ResetCurrentSettings, the text is either passed on to the caller or freed.
  BSTR supported = m_Settings.GetSupported();
  if (!supported) {
    LLD_ERROR(L"GetScannerSupportedString failed because m_Settings.GetSupported failed");
    return LLD_ERR_UNEXPECTED;
  }
  if (pstrOut)
    *pstrOut = supported;
  else
    SysFreeString(supported);
  return LLD_OK;
}

LLDError CKPXTessalineLLD::GetScannerCurrentString(BSTR* pstrOut) {
  ClearOut(pstrOut);
  BSTR current = m_Settings.GetCurrent();
  if (!current) {
    LLD_ERROR(L"GetScannerCurrentString failed because m_Settings.GetCurrent failed");
    return LLD_ERR_UNEXPECTED;
  }
  if (pstrOut)
    *pstrOut = current;
  else
    SysFreeString(current);
  return LLD_OK;
}

// --- Scanner information and counters ---------------------------------------------

// Re-reads the times, counters and support information while the session
// holds the scanner; the session's and the process's data take them only
// when every read succeeded.
LLDError CKPXTessalineLLD::RefreshScannerData() {
  // The caller must hold the reservation, since commands go out at once. The timeout changes with
  // the group of reads and is left at kWakeUpTimeout, so code that sends commands afterwards has
  // to set its own.
  SetCommandTimeout(kWakeUpTimeout);
  LLD_INFO(L"Timeout set to %d ms", static_cast<int>(kWakeUpTimeout));
  WORD sleepTime = 0;
  WORD offTime = 0;
  if (!m_TessalineScanner.GetSleepTime(sleepTime, offTime)) {
    LLD_ERROR(L"GetScannerInfoString failed because GetSleepTime() failed");
    return LLD_ERR_UNEXPECTED;
  }
  SetCommandTimeout(kShortTimeout);
  RollerCounters rollers{};
  if (!m_TessalineScanner.GetAllCounters(&rollers)) {
    LLD_ERROR(L"GetScannerInfoString failed because GetAllCounters() failed");
    return LLD_ERR_UNEXPECTED;
  }
  DocumentCounter documents{};
  if (!m_TessalineScanner.GetCounter(&documents)) {
    LLD_ERROR(L"GetScannerInfoString failed because GetCounter() failed");
    return LLD_ERR_UNEXPECTED;
  }
  SetCommandTimeout(kWakeUpTimeout);
  LLD_INFO(L"Timeout set to %d ms", static_cast<int>(kWakeUpTimeout));
  SupportInfo support{};
  if (!m_TessalineScanner.ReadSupportInfo(&support)) {
    LLD_ERROR(L"GetScannerInfoString failed because ReadSupportInfo() failed");
    return LLD_ERR_UNEXPECTED;
  }

  m_Settings.SetPowerSavingTime(sleepTime);
  m_Settings.SetPowerOffTime(offTime);
  m_scannerData.powerSavingTime = sleepTime;
  m_scannerData.powerOffTime = offTime;
  m_scannerData.feederTotal = documents.dwTotalCounter;
  m_scannerData.clearRollerScanCount = rollers.dwClearRollerScanCount;
  m_scannerData.rollerScanCount = rollers.dwRollerScanCount;
  m_scannerData.clearRollerWarning = rollers.dwClearRollerScanWarning;
  m_scannerData.rollerWarning = rollers.dwRollerScanWarning;
  m_scannerData.supportInfo = support;
  const ProcessScannerData& read = m_scannerData;
  // The serial number, firmware version and board data are not read again here and so are not
  // written.
  UpdateProcessScannerData([&read](ProcessScannerData& process) {
    process.powerSavingTime = read.powerSavingTime;
    process.powerOffTime = read.powerOffTime;
    process.feederTotal = read.feederTotal;
    process.clearRollerScanCount = read.clearRollerScanCount;
    process.rollerScanCount = read.rollerScanCount;
    process.clearRollerWarning = read.clearRollerWarning;
    process.rollerWarning = read.rollerWarning;
    process.supportInfo = read.supportInfo;
  });
  // Comes after both the times and the process's data are updated; run earlier, it would put the
  // old counters into the settings documents.
  m_Settings.ApplyNvData();
  return LLD_OK;
}

std::wstring CKPXTessalineLLD::BuildScannerInfoText(const ProcessScannerData& data, bool powerOffSupported) {
  std::wstring text = L"<KPXScanner>\r\n";
  // Texts, some of them supplied by the scanner, are escaped so that no
  // device field can break or extend the document.
  const auto textLine = [&text](const wchar_t* name, const std::wstring& value) {
    text += L'\t';
    text += L'<';
    text += name;
    text += L'>';
    text += EscapeXmlText(value);
    text += L"</";
    text += name;
    text += L">\r\n";
  };
  // Numbers are written as signed: 4000 gives "4000", but 0xFFFFFFFF gives "-1". A reader of the
  // document has to expect negative values above 0x7FFFFFFF.
  const auto numberLine = [&textLine](const wchar_t* name, DWORD value) {
    textLine(name, std::to_wstring(static_cast<int>(value)));
  };
  // At least four digits, filled up with zeros: 0x4A becomes "004A". Larger values are not cut,
  // and the 16 characters of the buffer hold the 8 digits of a full DWORD.
  const auto hex4 = [](DWORD value) {
    wchar_t buffer[16];
    std::swprintf(buffer, std::size(buffer), L"%.4X", static_cast<unsigned>(value));
    return std::wstring(buffer);
  };
  textLine(L"ProductName", kModelProductName);
  textLine(L"VendorName", kModelVendorName);
  textLine(L"ModelID", hex4(kModelProductId));
  textLine(L"VendorID", hex4(kModelVendorId));
  textLine(L"ScannerModel", kModelName);
  textLine(L"SerialNumber", m_strSerialNumber);
  textLine(L"FirmwareVersion", m_strFirmwareVersion);
  textLine(L"DriverVersion", m_strLLDVersion);
  textLine(L"TWAINDSVersion", m_strTwainDSVersion);
  numberLine(L"PowerSaveTimeout", data.powerSavingTime);
  // Left out instead of written as 0 when power-off is not supported or not known, so a reader can
  // tell this from a time of zero.
  if (powerOffSupported) numberLine(L"PowerOffTimeout", data.powerOffTime);
  // ResetScannerCounter parses this document and compares the element names of the counters and
  // warnings with its own texts. Renaming one here needs the same change there, or that counter
  // can no longer be reset.
  numberLine(L"ClearRollerScanCount", data.clearRollerScanCount);
  numberLine(L"RollerScanCount", data.rollerScanCount);
  numberLine(L"RollerScanWarning", data.rollerWarning);
  numberLine(L"ClearRollerScanWarning", data.clearRollerWarning);
  numberLine(L"ADFCount", data.feederTotal);
  // Each feature is one bit, moved to the lowest place and masked to 0 or 1. The value 0xC1 gives
  // FrontBackground 1, BackBackground 1, FrontPreImprinter 0 and BackPostImprinter 1.
  const BYTE features = data.supportInfo.bySupportedFeatures;
  numberLine(L"FrontBackground", (features >> 7) & 1u);
  numberLine(L"BackBackground", (features >> 6) & 1u);
  numberLine(L"ScannerMemory", data.supportInfo.wTotalMemorySize);
  numberLine(L"FrontPreImprinter", (features >> 1) & 1u);
  numberLine(L"BackPostImprinter", features & 1u);
  const bool canUpdate = CanUpdateFirmware();
  numberLine(L"CanUpdateFirmware", canUpdate ? 1 : 0);
  if (canUpdate) textLine(L"DefaultFirmwareVersion", m_Settings.GetDefaultFirmwareVersion());
  text += L"</KPXScanner>\r\n";
  return text;
}

LLDError CKPXTessalineLLD::GetScannerInfoString(BSTR* pstrOut) {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"GetScannerInfoString");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParamsString(nullptr, L"pstrOut = 0x%X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pstrOut)));
  ClearOut(pstrOut);
  if (m_ulStatus < LLD_STATUS_OPEN) {
    LLD_ERROR(L"GetScannerInfoString failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  // Remembers whether the lock was taken by this call. A lock the caller already had must survive,
  // since ResetScannerCounter goes on sending commands after asking for this text.
  bool lockedHere = false;
  if (m_ulStatus == LLD_STATUS_OPEN) {
    DWORD noWait = 0;
    // One try without waiting. A failure is no error here: the status stays open, and the branch
    // below falls back to the process's data.
    lockedHere = LockScanner(&noWait, sizeof noWait) == LLD_OK;
  }
  // True for a lock taken just now as well as for an earlier one. A failed refresh gives back only
  // the former and returns the error, not older values.
  if (m_ulStatus == LLD_STATUS_LOCKED) {
    result = RefreshScannerData();
    if (result != LLD_OK) {
      if (lockedHere) UnlockScanner();
      return result;
    }
  } else {
    // Another process holds the scanner, or a job runs: what was read before.
    const ProcessScannerData process = GetProcessScannerData();
    m_scannerData.powerSavingTime = process.powerSavingTime;
    m_scannerData.powerOffTime = process.powerOffTime;
    m_scannerData.feederTotal = process.feederTotal;
    m_scannerData.clearRollerScanCount = process.clearRollerScanCount;
    m_scannerData.rollerScanCount = process.rollerScanCount;
    m_scannerData.clearRollerWarning = process.clearRollerWarning;
    m_scannerData.rollerWarning = process.rollerWarning;
    m_scannerData.supportInfo = process.supportInfo;
  }
  // The scanner is asked only while this session holds it; otherwise what an
  // earlier request of this session learnt (unknown: the element is left out).
  if (m_ulStatus == LLD_STATUS_LOCKED) m_powerOffSupport = m_TessalineScanner.GetPowerOffSupport() ? 1 : 0;
  // Only a known "yes" adds the element. The lock may end from here on, as the text is built from
  // values already read.
  const bool powerOff = m_powerOffSupport == 1;
  if (lockedHere) UnlockScanner();
  const std::wstring text = BuildScannerInfoText(m_scannerData, powerOff);
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParamsString(nullptr, L"*pstrOut = \r\n%s", text.c_str());
  if (pstrOut) *pstrOut = SysAllocString(text.c_str());
  return result;
}

LLDError CKPXTessalineLLD::ResetScannerCounter(void* pvBufIn, size_t stBufInSize, BSTR strXMLIn) {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"ResetScannerCounter", result);
  LLD_INFO(L"pIn = 0x%X, stSizeIn = 0x%X, strCounter = %s",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvBufIn)), static_cast<unsigned>(stBufInSize),
           strXMLIn ? strXMLIn : L"");
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"ResetScannerCounter failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  if (!pvBufIn || stBufInSize < sizeof(DWORD)) {
    LLD_ERROR(L"ResetScannerCounter failed because stSizeIn = %d", static_cast<int>(stBufInSize));
    return result = LLD_ERR_INVALID_PARAMETER;
  }
  DWORD value = 0;
  std::memcpy(&value, pvBufIn, sizeof value);

  BSTR info = nullptr;
  // Builds the information text to check the caller's path against real elements. The session is
  // locked, so this reads the scanner afresh and keeps the lock. The document is only a map for
  // finding the counter; the new value is not written into it.
  result = GetScannerInfoString(&info);
  if (result != LLD_OK) {
    LLD_ERROR(L"ResetScannerCounter failed because GetScannerInfoString failed");
    return result;
  }
  MSXML6StoreBSTR store;
  const bool parsed = store.ParseXML(info);
  SysFreeString(info);
  if (!parsed) {
    LLD_ERROR(L"ResetScannerCounter failed because ParseXML failed");
    return result = LLD_ERR_UNEXPECTED;
  }
  const wchar_t* path = strXMLIn ? strXMLIn : L"";
  if (!store.SetContext(path)) {
    LLD_ERROR(L"ResetScannerCounter failed because SetContext failed - %s", path);
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  CComBSTR nodeName;
  if (!store.GetCurrentNodeName(nodeName) || !nodeName) {
    LLD_ERROR(L"ResetScannerCounter failed because GetCurrentNodeName failed - %s", path);
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  // A view into nodeName's text, so nodeName has to live as long as the comparisons below.
  const std::wstring_view name(static_cast<const wchar_t*>(nodeName));

  // The information request above has left its own timeout behind, so the ordinary one is set
  // again before the write.
  SetCommandTimeout(m_ulCommandTimeout);
  bool written = false;
  if (name == L"RollerScanCount" || name == L"ClearRollerScanCount") {
    // The scanner can only clear a scan count, so a value other than 0 is refused. Thresholds, in
    // the next branch, take the value given.
    if (value != 0) {
      LLD_ERROR(L"ResetScannerCounter failed because *pIn = %d", static_cast<int>(value));
      return result = LLD_ERR_INVALID_XML_VALUE;
    }
    ClearWarningParams params{};
    params.byCleanRoller = name == L"RollerScanCount" ? kCleanRollerCount : kCleanClearRollerCount;
    written = m_TessalineScanner.ClearWarning(&params);
  } else if (name == L"RollerScanWarning" || name == L"ClearRollerScanWarning") {
    // Both thresholds are written together: the other one is kept as the
    // scanner reports it now.
    RollerCounters rollers{};
    if (!m_TessalineScanner.GetAllCounters(&rollers)) {
      LLD_ERROR(L"ResetScannerCounter failed because GetAllCounters failed");
      return result = LLD_ERR_UNEXPECTED;
    }
    // The first argument is the threshold of the clear roller, the second that of the roller.
    // Setting RollerScanWarning to 200000 while the other stands at 50000 sends 50000 and 200000.
    written = name == L"RollerScanWarning" ? m_TessalineScanner.SendNVRAM(rollers.dwClearRollerScanWarning, value)
                                           : m_TessalineScanner.SendNVRAM(value, rollers.dwRollerScanWarning);
  } else {
    LLD_ERROR(L"ResetScannerCounter failed because of unsupported counter - %s", path);
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  if (!written) {
    LLD_ERROR(L"ResetScannerCounter failed because SendNVRAM failed");
    return result = m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
  }
  return result;
}

LLDError CKPXTessalineLLD::SetScannerCurrentString(BSTR strXMLIn) {
  LLDError result = LLD_OK;
  LLD_SESSION_TRACE(L"SetScannerCurrentString", result);
  if (m_ulStatus != LLD_STATUS_OPEN && m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"SetScannerCurrentString failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  // The old times and the old document are kept before the change, because the settings accept the
  // new document before the scanner has agreed to its times.
  const ProcessScannerData before = GetProcessScannerData();
  CComBSTR kept;
  // GetCurrent hands over a text that has to be freed; attaching it lets the holder do that on
  // each return.
  kept.Attach(m_Settings.GetCurrent());
  result = m_Settings.SetCurrent(strXMLIn);
  if (result != LLD_OK) {
    LLD_ERROR(L"SetScannerCurrentString failed because m_Settings.SetCurrent failed with %d", result);
    return result;
  }
  const ProcessScannerData after = GetProcessScannerData();
  // The times are what this method itself sends to the scanner. If the document left both
  // unchanged, the work is done without a lock, so other settings can be changed while another
  // process holds the scanner.
  if (after.powerSavingTime == before.powerSavingTime && after.powerOffTime == before.powerOffTime) return result;

  bool lockedHere = false;
  // Stays LLD_OK when the session was already locked, so the branch below needs just this one
  // value. An open session tries once and does not wait.
  LLDError lockResult = LLD_OK;
  if (m_ulStatus == LLD_STATUS_OPEN) {
    DWORD noWait = 0;
    lockResult = LockScanner(&noWait, sizeof noWait);
    lockedHere = lockResult == LLD_OK;
  }
  SetCommandTimeout(m_ulCommandTimeout);
  const WORD sleepTime = static_cast<WORD>(after.powerSavingTime);
  // Zero stays zero and is not raised. Otherwise a sleep time of 15 with a power-off time of 10 is
  // sent as 15 and 15.
  WORD offTime = static_cast<WORD>(after.powerOffTime);
  // A power-off before the scanner sleeps cannot happen: it waits for the sleep.
  if (offTime != 0 && offTime < sleepTime) offTime = sleepTime;
  if (lockResult == LLD_OK) {
    if (m_TessalineScanner.SetSleepTime(sleepTime, offTime)) {
      m_scannerData.powerSavingTime = after.powerSavingTime;
      m_scannerData.powerOffTime = after.powerOffTime;
      if (lockedHere) UnlockScanner();
      return result;
    }
    result = m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
    // A command can fail without sense data that names an error. The failure must still reach the
    // caller, or the settings would be rolled back behind a result of success.
    if (result == LLD_OK) result = LLD_ERR_UNEXPECTED;
  } else {
    result = lockResult;
  }
  // The scanner kept its old times: so do the settings and the process's data.
  if (kept) m_Settings.SetCurrent(kept);
  // The times are put back separately, so they return to the old values even when the old document
  // could not be kept or was not accepted. This runs after SetCurrent, which may set times of its
  // own.
  m_Settings.SetPowerSavingTime(before.powerSavingTime);
  m_Settings.SetPowerOffTime(before.powerOffTime);
  LLD_ERROR(L"SetScannerCurrentString failed because m_TessalineScanner.SendPowerSavingTime failed with %d", result);
  if (lockedHere) UnlockScanner();
  return result;
}

// --- Pass-through -----------------------------------------------------------------

LLDError CKPXTessalineLLD::PassThrough(BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn, size_t stBufInSize,
                                       void* pvBufOut, size_t* pstBufOutSize) {
  // Raw commands go only to a scanner this session holds.
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"PassThrough failed because m_ulStatus is %d", m_ulStatus);
    return LLD_ERR_WRONG_SEQUENCE;
  }
  ClearOut(pstrXMLOut);
  if (!strXMLIn || !pstrXMLOut) return LLD_ERR_INVALID_PARAMETER;
  const std::wstring_view text(strXMLIn);

  DWORD direction = 0;
  DWORD cdbLength = 0;
  DWORD textDataLength = 0;
  std::size_t pos = 0;
  // Reads direction, CDB length and data length in this order. The third must be well formed but
  // is not used further: the transfer length comes from the caller's buffers.
  for (DWORD* field : {&direction, &cdbLength, &textDataLength}) {
    SkipBlanks(text, pos);
    if (!ParseHexField(text, pos, 8, *field)) return LLD_ERR_INVALID_PARAMETER;
  }
  // The command block carries at most 12 CDB bytes.
  if (cdbLength < 1 || cdbLength > kMaxCdbLength) return LLD_ERR_INVALID_PARAMETER;
  // A 6-byte CDB needs 33 + 5 * 6 = 63 characters, the blank behind the last byte included. The
  // check keeps the fixed positions read below inside the text.
  if (text.size() < kPassThroughHeaderChars + kPassThroughByteChars * cdbLength) return LLD_ERR_INVALID_PARAMETER;

  void* data = nullptr;
  DWORD dataLength = 0;
  int dataDirection = CTessalineInterface::kNoData;
  if (direction == CTessalineInterface::kDataIn) {
    if (!pvBufOut || !pstBufOutSize) return LLD_ERR_INVALID_PARAMETER;
    data = pvBufOut;
    // The command takes a 32-bit length, so a larger size is capped, not cut to its low bits:
    // 0x100000010 becomes 0xFFFFFFFF instead of 0x10.
    dataLength = static_cast<DWORD>(std::min<size_t>(*pstBufOutSize, 0xFFFFFFFFu));
    dataDirection = CTessalineInterface::kDataIn;
  } else if (direction == CTessalineInterface::kDataOut) {
    // A null buffer is accepted with a size of 0, which is an outgoing command without data.
    if (!pvBufIn && stBufInSize != 0) return LLD_ERR_INVALID_PARAMETER;
    data = pvBufIn;
    dataLength = static_cast<DWORD>(std::min<size_t>(stBufInSize, 0xFFFFFFFFu));
    dataDirection = CTessalineInterface::kDataOut;
  }
  // Any other direction has no data phase: no buffer, and so no length.

  BYTE cdb[kMaxCdbLength] = {};
  for (DWORD i = 0; i < cdbLength; ++i) {
    // The CDB bytes are found by position and not by continuing from `pos`, so the header must be
    // written with exactly the padded widths of the format.
    std::size_t at = kPassThroughHeaderChars + kPassThroughByteChars * i;
    DWORD value = 0;
    if (!ParseHexField(text, at, 2, value)) return LLD_ERR_INVALID_PARAMETER;
    cdb[i] = static_cast<BYTE>(value);
  }

  // The command is sent as it stands, without checking its operation code. The text tells only
  // success or failure; the cause comes from the sense data in the return value.
  const bool ok = m_TessalineScanner.DoSCSICommand(cdb, cdbLength, data, dataLength, dataDirection, false);
  *pstrXMLOut = SysAllocString(ok ? L"0x00000000" : L"0xFFFFFFFF");
  return ok ? LLD_OK : m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
}

// --- Routing -------------------------------------------------------------------------

LLDError CKPXTessalineLLD::DoControlCode(DWORD code, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn,
                                         size_t stBufInSize, void* pvBufOut, size_t* pstBufOutSize) {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"DoControlCode");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParams(&result, L"dwControlCode = %d", code);

  // The requests that answer four bytes into the output buffer.
  const bool fourBytesOut = pvBufOut && pstBufOutSize && *pstBufOutSize >= sizeof(DWORD);
  // For the two poll requests. The size tells the caller whether the buffer holds an answer: four
  // bytes on success, 0 otherwise. It writes through pstBufOutSize, so fourBytesOut has to be
  // checked before it is used.
  auto pollInto = [&](LLDError polled) {
    *pstBufOutSize = polled == LLD_OK ? sizeof(DWORD) : 0;
    return polled;
  };

  // Each branch assigns `result` before returning, because the trace was given its address.
  switch (code) {
    case LLD_CC_LOCK_SCANNER:
      return result = LockScanner(pvBufIn, stBufInSize);
    case LLD_CC_UNLOCK_SCANNER:
      return result = UnlockScanner();
    case LLD_CC_GET_STATUS: {
      // A status is an answer and not an error: once the buffer fits, the request succeeds even
      // when the scanner is reported as closed.
      if (!fourBytesOut) return result = LLD_ERR_INVALID_PARAMETER;
      const DWORD status = GetStatus();
      std::memcpy(pvBufOut, &status, sizeof status);
      *pstBufOutSize = sizeof status;
      return result;
    }
    case LLD_CC_GET_SCANNER_INFO_STRING:
      return result = GetScannerInfoString(pstrXMLOut);
    case LLD_CC_POLL_SENSOR:
      if (!fourBytesOut) return result = LLD_ERR_INVALID_PARAMETER;
      return result = pollInto(PollSensor(pvBufOut, strXMLIn));
    case LLD_CC_GET_SCANNER_SUPPORTED_STRING:
      return result = GetScannerSupportedString(pstrXMLOut);
    case LLD_CC_GET_SCANNER_CURRENT_STRING:
      return result = GetScannerCurrentString(pstrXMLOut);
    case LLD_CC_SET_SCANNER_CURRENT_STRING:
      return result = SetScannerCurrentString(strXMLIn);
    case LLD_CC_RESET_CURRENT_SETTINGS:
      return result = ResetCurrentSettings(pstrXMLOut);
    case LLD_CC_RESET_HARDWARE:
      return result = ResetHardware();
    case LLD_CC_CANCEL_OPERATION:
      return result = CancelOperation();
    case LLD_CC_WRITE_FIRMWARE:
      return result = WriteFirmware(pvBufIn, stBufInSize, strXMLIn);
    case LLD_CC_POLL_BUTTON:
      if (!fourBytesOut) return result = LLD_ERR_INVALID_PARAMETER;
      return result = pollInto(PollButton(pvBufOut, strXMLIn));
    case LLD_CC_GET_INDICATOR:
      return result = GetIndicator(pvBufOut, pstBufOutSize, strXMLIn);
    case LLD_CC_SET_INDICATOR:
      return result = SetIndicator(pvBufIn, stBufInSize, strXMLIn);
    case LLD_CC_EXEC_CONTROL:
      return result = ExecControl(pvBufIn, stBufInSize, strXMLIn);
    case LLD_CC_RESET_SCANNER_COUNTER:
      return result = ResetScannerCounter(pvBufIn, stBufInSize, strXMLIn);
    case LLD_CC_SESSION_STATE_CHANGED:
      return result = SessionStateChanged(pvBufIn, stBufInSize);
    case LLD_CC_POLL_BUTTONS:
      return result = PollButtons(pstrXMLOut);
    case LLD_CC_WRITE_DEFAULT_FIRMWARE:
      return result = WriteDefaultFirmware();
    case LLD_CC_LCD_SPLASH:
      return result = WriteLCDSplash();
    case LLD_CC_SET_LCD_COLORS:
      return result = SetLCDColors(pvBufIn, stBufInSize);
    case LLD_CC_WRITE_TO_LCD:
      return result = WriteToLCD(pvBufIn, stBufInSize);
    case LLD_CC_PASS_THROUGH:
      // Raw commands may run longer than ordinary ones. The short timeout is set afterwards
      // whether or not the command was sent, so the long one does not stay in force for later
      // requests.
      SetCommandTimeout(kPassThroughTimeout);
      result = PassThrough(strXMLIn, pstrXMLOut, pvBufIn, stBufInSize, pvBufOut, pstBufOutSize);
      SetCommandTimeout(kShortTimeout);
      return result;
    default:
      // Leaves the firmware version and the background data to the base class, which answers codes
      // it does not know with LLD_ERR_NOT_IMPLEMENTED.
      return result = CKPXBaseLLD::DoControlCode(code, strXMLIn, pstrXMLOut, pvBufIn, stBufInSize, pvBufOut,
                                                 pstBufOutSize);
  }
}
