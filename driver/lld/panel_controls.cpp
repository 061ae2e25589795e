// The scanner's panel, sensors and simple controls as the session serves
// them: the scan buttons and their latched presses, the double-feed choice,
// the one-digit function display, the paper and cover sensors, loading and
// ejecting a sheet, the lamp, and the session-state notice.
//
// Clients name the element by an XPath into the session's supported-settings
// document; the item found there (its Type, ID, Usage, Name) says what is
// meant.
//
// The button tables are the process's: every session of the process shares
// them, so a press read by one session's poll is there for the next poll of
// any session. Only a locked session reads or changes them.
#include <array>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <string_view>

#include "driver/lld/kpx_tessaline_lld.h"
#include "driver/log_sites.h"
#include "foundation/log/func_trace.h"

namespace {

// Valid indexes are 0 to 15. ButtonOf yields 0 to 6, so its results index the tables without a
// check; numbers from clients are checked in PollButton.
constexpr int kButtonCount = 16;

// Live state of a button.
constexpr BYTE kButtonUp = 0;
// The live state serves to interpret the next release of the button; clients are given the latch
// instead.
constexpr BYTE kButtonPressed = 1;
constexpr BYTE kButtonLongPress = 2;
// Latched event of a button.
constexpr BYTE kLatchNone = 0;
// These numbers reach the client as they are through PollButton, and PollButtons relies on long
// being the larger one.
constexpr BYTE kLatchShort = 1;
constexpr BYTE kLatchLong = 2;

// Actions of a key-event byte (bits 6-7) and its key (bits 4-5).
constexpr BYTE kActionMask = 0xC0;
// Example: the event byte 0x90 splits into action 0x80, a long press, and key 0x10.
constexpr BYTE kActionDown = 0x00;
constexpr BYTE kActionRelease = 0x40;
constexpr BYTE kActionLong = 0x80;
constexpr BYTE kActionReset = 0xC0;
constexpr BYTE kKeyMask = 0x30;
// Byte 0 of a 7310-group record: the duplex selection and the function number.
constexpr BYTE kPanelDuplex = 0x80;
constexpr BYTE kPanelFunctionMask = 0x0F;

// The code the feeder check answers when it finds no paper.
constexpr LLDError kNoPaperInFeeder = 7;
// Sense codes that mean an open cover.
constexpr LLDError kAdfCoverOpen = 4;
// Either cover makes the Cover sensor of PollSensor read 1.
constexpr LLDError kImprinterCoverOpen = 74;

// The state follows the key events as they arrive, while a latch keeps a press until a poll takes
// it, a new down event of that button clears it or a later press overwrites it. The function
// number comes from the records of the 7310 group alone.
struct ButtonTables {
  std::array<BYTE, kButtonCount> state{};
  std::array<BYTE, kButtonCount> latch{};
  DWORD function = 0;
};

// The process's tables. Locked sessions of different scanners may run at the
// same time, so each change holds the mutex.
std::mutex g_buttonsLock;
// Guarded by g_buttonsLock. The lock is taken for short table accesses and not while a scanner
// command runs.
ButtonTables g_buttons;

// The button a key-event byte names, by the product's panel.
int ButtonOf(DWORD productId, BYTE panelState, BYTE eventByte) {
  const BYTE key = eventByte & kKeyMask;
  if (ProductGroupOf(productId) == ProductGroup::Fv7310) {
    switch (key) {
      // This key stands for two buttons, told apart by the duplex bit of the same record: event
      // byte 0x40 is button 3 when the bit is set and button 2 when it is not.
      case 0x00: return (panelState & kPanelDuplex) ? 3 : 2;
      case 0x10: return 4;
      case 0x20: return 6;
      default: return 5;
    }
  }
  // Other products number their keys directly: 0x00, 0x10, 0x20 and 0x30 give buttons 0 to 3.
  return key >> 4;
}

// The number of event bytes a record carries, never more than it holds.
int EventCount(const KeyEvent& record) {
  const int count = record.Header.byRemainAndNumEvents & kKeyEventCountMask;
  // The count comes from the scanner and may be larger than the array; the loop in ReadButtons
  // relies on this limit to stay inside byKeyData.
  return count < static_cast<int>(sizeof record.Data.byKeyData) ? count : static_cast<int>(sizeof record.Data.byKeyData);
}

// A null BSTR reads as an empty string. The pointer is borrowed and is good for as long as the
// BSTR is.
const wchar_t* TextOf(BSTR text) { return text ? static_cast<const wchar_t*>(text) : L""; }

// "Button" followed by decimal digits, nothing else: `wellFormed` and the
// number (held below 10000, so a long run of digits is a bad index, not an
// overflow).
int ParseButtonId(std::wstring_view id, bool& wellFormed) {
  constexpr std::wstring_view kPrefix = L"Button";
  wellFormed = false;
  // The prefix alone is malformed, so "Button" gives -1 while "Button7" and "Button007" both give
  // 7.
  if (id.size() <= kPrefix.size() || id.substr(0, kPrefix.size()) != kPrefix) return -1;
  long value = 0;
  for (const wchar_t c : id.substr(kPrefix.size())) {
    if (c < L'0' || c > L'9') return -1;
    // Digits are still checked after the value stops growing. "Button123456" runs through 1, 12,
    // 123 and 1234 and stays there; the largest value possible is 9999, from 999 and a further 9.
    if (value < 1000) value = value * 10 + (c - L'0');
  }
  wellFormed = true;
  return static_cast<int>(value);
}

bool AttributeIs(const CComBSTR& value, const wchar_t* expected) {
  // A missing value equals nothing, and the comparison is case-sensitive.
  return value && std::wcscmp(value, expected) == 0;
}

}  // namespace

LLDError CKPXTessalineLLD::LastCommandError() {
  const LLDError code = m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
  // A command that failed must not be reported as a success, so a kept sense that maps to LLD_OK
  // becomes LLD_ERR_UNEXPECTED.
  return code == LLD_OK ? LLD_ERR_UNEXPECTED : code;
}

// On success the store stands on the item the path names, and the caller reads its attributes from
// there. The operation name is used for the log lines only.
LLDError CKPXTessalineLLD::LookUpItem(const wchar_t* operation, BSTR xpath, MSXML6StoreBSTR& store) {
  CComBSTR supported;
  // Attach takes over the string without a copy, so it is freed when this function returns.
  supported.Attach(m_Settings.GetSupported());
  if (!supported) {
    LLD_ERROR(L"%s failed because GetSupported failed", operation);
    return LLD_ERR_UNEXPECTED;
  }
  if (!store.ParseXML(supported)) {
    LLD_ERROR(L"%s failed because ParseXML failed", operation);
    return LLD_ERR_UNEXPECTED;
  }
  // A path that finds nothing is the client's error and has its own code; the two failures above
  // concern the session's own document.
  if (!store.SetContext(TextOf(xpath))) {
    LLD_ERROR(L"%s failed because SetContext failed - %s", operation, TextOf(xpath));
    return LLD_ERR_INVALID_XML_VALUE;
  }
  return LLD_OK;
}

LLDError CKPXTessalineLLD::LockedRequestValue(const wchar_t* operation, const wchar_t* sizeName, const void* pvBufIn,
                                              size_t stBufInSize, DWORD& value) {
  // The session state is judged before the buffer, so an unlocked session answers
  // LLD_ERR_WRONG_SEQUENCE even when the buffer is bad as well.
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"%s failed because m_ulStatus is %d", operation, m_ulStatus);
    return LLD_ERR_WRONG_SEQUENCE;
  }
  // A longer buffer is accepted and its further bytes are ignored. On either failure the caller's
  // value stays unchanged.
  if (!pvBufIn || stBufInSize < sizeof value) {
    LLD_ERROR(L"%s failed because %s = %d", operation, sizeName, static_cast<int>(stBufInSize));
    return LLD_ERR_INVALID_PARAMETER;
  }
  // Copied as bytes because the client's buffer need not be aligned for a DWORD.
  std::memcpy(&value, pvBufIn, sizeof value);
  return LLD_OK;
}

// --- Buttons -------------------------------------------------------------------------

LLDError CKPXTessalineLLD::ReadButtons() {
  // Reads records until the scanner says none remain and applies their events to the shared tables
  // in order. Nothing is returned but the error code; callers look in the tables afterwards. They
  // must not hold g_buttonsLock, which is taken in here.
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"ReadButtons");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) trace->TraceParams(&result, nullptr);

  const DWORD product = m_ScannerDevice.GetProductId();
  const bool panelRecords = ProductGroupOf(product) == ProductGroup::Fv7310;
  // Counts the records of the main loop and of the reset loop together, since both go through the
  // same fetch.
  int records = 0;
  // One record from the scanner; the function number follows every record.
  auto fetch = [&](KeyEvent& record) {
    // Cleared first, so that no byte of the previous record can be taken for part of this one.
    record = KeyEvent{};
    // A scanner that keeps its remain flag set would otherwise hold the caller here forever.
    if (++records > kMaxKeyRecords) {
      LLD_ERROR(L"ReadButtons failed because the scanner reports key events without end");
      result = LLD_ERR_UNEXPECTED;
      return false;
    }
    if (!m_TessalineScanner.GetKeyEvent(&record)) {
      LLD_ERROR(L"ReadButtons failed because GetKeyEvent failed");
      result = LastCommandError();
      return false;
    }
    if (panelRecords) {
      std::lock_guard<std::mutex> hold(g_buttonsLock);
      // Each record overwrites the number, so after the loop the table has the one from the latest
      // record.
      g_buttons.function = record.byPanelState & kPanelFunctionMask;
    }
    return true;
  };

  // The time-out the caller had comes back at the end: the fetches wait up
  // to 10 s, the caller's next command as long as it chose.
  const DWORD remembered = m_ScannerDevice.GetTimeout();
  SetCommandTimeout(kKeyFlushTimeout);
  KeyEvent record{};
  bool more = true;
  // A failed fetch ends the loop with the result already set. Events applied from earlier records
  // stay in the tables.
  while (more && fetch(record)) {
    more = (record.Header.byRemainAndNumEvents & kKeyEventsRemain) != 0;
    const int count = EventCount(record);
    for (int i = 0; i < count; ++i) {
      // Each event byte names its own key.
      const BYTE eventByte = record.Data.byKeyData[i];
      int button = ButtonOf(product, record.byPanelState, eventByte);
      if ((eventByte & kActionMask) == kActionReset) {
        // The scanner starts its report over: what it still holds is read
        // and dropped, and the button the last record names is up.
        KeyEvent last = record;
        // The body is empty because fetch does the work: it overwrites the record whose flag is
        // tested next. If the reset came in the final record, nothing is fetched and that record
        // is its own last one.
        while ((last.Header.byRemainAndNumEvents & kKeyEventsRemain) && fetch(last)) {
        }
        // The rest of the report has been consumed, so the outer loop must not ask for another
        // record.
        more = false;
        if (result != LLD_OK) break;
        // A last record without events names no button; the one from the reset byte is then used.
        // The latch is not touched, so a press still pending can be polled later.
        if (EventCount(last) > 0) button = ButtonOf(product, last.byPanelState, last.Data.byKeyData[0]);
        std::lock_guard<std::mutex> hold(g_buttonsLock);
        g_buttons.state[button] = kButtonUp;
        break;
      }
      // Held for one event at a time, so a poll of another session may come between two events.
      std::lock_guard<std::mutex> hold(g_buttonsLock);
      BYTE& state = g_buttons.state[button];
      BYTE& latch = g_buttons.latch[button];
      switch (eventByte & kActionMask) {
        case kActionDown:
          // A down event starts a new press. A latch of this button that no poll has taken yet is
          // dropped here.
          state = kButtonUp;
          latch = kLatchNone;
          break;
        case kActionRelease:
          // A short press is down, release: the state is up, so the release latches it as short. A
          // long press is down, long, release: the state is then long press, so the release goes
          // to the branch below and the long latch survives.
          if (state == kButtonUp) {
            state = kButtonPressed;
            latch = kLatchShort;
          } else {
            state = kButtonUp;
          }
          break;
        case kActionLong:
          state = kButtonLongPress;
          latch = kLatchLong;
          break;
      }
    }
  }
  // Reached on failures too, because the loops are left by break and not by return.
  SetCommandTimeout(remembered);
  return result;
}

LLDError CKPXTessalineLLD::PollButton(void* pvBufOut, BSTR strXMLIn) {
  LLDError result = LLD_OK;
  DWORD state = 0;
  FV_FUNC_TRACE(trace, L"PollButton");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParams(&result, L"pulState = 0x%X, strButton = %s", LogPtr(pvBufOut), TextOf(strXMLIn));
    trace->AddOutParams(L"*pulState = %d", &state, 4, nullptr);
  }
  if (!pvBufOut) return result = LLD_ERR_INVALID_PARAMETER;
  // Zero is stored before anything can fail, so a client that ignores the error reads "not
  // pressed". The buffer must have room for a DWORD; its size is not passed in.
  std::memcpy(pvBufOut, &state, sizeof state);

  MSXML6StoreBSTR store;
  result = LookUpItem(L"PollButton", strXMLIn, store);
  if (result != LLD_OK) return result;
  CComBSTR type;
  if (!store.GetAttribute(L"Type", type) || !type) {
    LLD_ERROR(L"PollButton failed to GetAttribute Type");
    return result = LLD_ERR_UNEXPECTED;
  }

  // The double-feed choice is read from the feed-error state; it needs no
  // lock and leaves the tables alone.
  const bool ignore = AttributeIs(type, L"DFDIgnore");
  if (ignore || AttributeIs(type, L"DFDStop")) {
    FeedErrorState feedError{};
    // If this command fails, the answer stays 0 and the call still succeeds.
    if (m_TessalineScanner.GetKeyEventAE(&feedError)) {
      const BYTE choice = ignore ? kFeedErrorChoiceIgnore : kFeedErrorChoiceStop;
      // The masked bit is reduced to 1 or 0, so the client does not see its position.
      state = (feedError.byPanelChoice & choice) ? 1 : 0;
      std::memcpy(pvBufOut, &state, sizeof state);
    }
    return result;
  }

  // Tested after the double-feed branch, since only the button tables need the locked session.
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"PollButton failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  CComBSTR id;
  if (!store.GetAttribute(L"ID", id) || !id) {
    LLD_ERROR(L"PollButton failed to GetAttribute ID");
    return result = LLD_ERR_UNEXPECTED;
  }
  bool wellFormed = false;
  const int number = ParseButtonId(std::wstring_view(id.m_str, id.Length()), wellFormed);
  // The two refusals differ: "ButtonX" is malformed and gives LLD_ERR_UNEXPECTED, while "Button16"
  // is well formed but past the table and gives LLD_ERR_INVALID_XML_VALUE.
  if (!wellFormed) {
    LLD_ERROR(L"PollButton failed because of bad format of strN - %s", id.m_str);
    return result = LLD_ERR_UNEXPECTED;
  }
  if (number < 0 || number >= kButtonCount) {
    LLD_ERROR(L"PollButton failed because of bad button index - %d", number);
    return result = LLD_ERR_INVALID_XML_VALUE;
  }

  // Called before the lock below is taken, because it locks the same non-recursive mutex itself.
  result = ReadButtons();
  if (result != LLD_OK) return result;
  {
    std::lock_guard<std::mutex> hold(g_buttonsLock);
    // Read and cleared under one hold, so a press is handed out once even when two sessions poll
    // together. The client gets 0 for none, 1 for short and 2 for long.
    state = g_buttons.latch[number];
    g_buttons.latch[number] = kLatchNone;
  }
  std::memcpy(pvBufOut, &state, sizeof state);
  return result;
}

LLDError CKPXTessalineLLD::PollButtons(BSTR* pstrOut) {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"PollButtons");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParams(&result, L"pstrOut = 0x%X", LogPtr(pstrOut));
  // Set before the checks, so the client finds null after a failure and also when no button was
  // pressed.
  if (pstrOut) *pstrOut = nullptr;
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"PollButtons failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  // A scanner that cannot report its events has none to give.
  if (ReadButtons() != LLD_OK) return result;

  int number = -1;
  BYTE latched = kLatchNone;
  {
    // Only the press reported is taken: a second pending one waits for the
    // next poll.
    std::lock_guard<std::mutex> hold(g_buttonsLock);
    // The lowest number wins: with buttons 2 and 5 both latched, this poll reports 2 and the next
    // one 5, unless new events change the latches.
    for (int n = 0; n < kButtonCount && number < 0; ++n) {
      if (g_buttons.latch[n] == kLatchNone) continue;
      number = n;
      latched = g_buttons.latch[n];
      g_buttons.latch[n] = kLatchNone;
    }
  }
  if (number < 0 || !pstrOut) return result;

  const std::wstring n = std::to_wstring(number);
  // Buttons 0 and 1 are reported as short whatever was latched. A latch of 2 on button 4 gives
  // "Long", the same latch on button 1 gives "Short".
  const wchar_t* event = latched >= kLatchLong && number >= 2 ? L"Long" : L"Short";
  std::wstring doc;
  doc += L"<Buttons>\r\n";
  doc += L"<Button ID=\"" + n + L"\">\r\n";
  doc += L"<Event Function=\"0\">" + std::wstring(event) + L"</Event>\r\n";
  // The ID in this path has the form ParseButtonId accepts.
  doc += L"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button" + n + L"\"]]]></XPath>\r\n";
  doc += L"</Button>\r\n";
  doc += L"</Buttons>";
  *pstrOut = SysAllocString(doc.c_str());
  if (!*pstrOut) return result = LLD_ERR_OUT_OF_MEMORY;
  return result;
}

// --- The function display ------------------------------------------------------------

LLDError CKPXTessalineLLD::GetIndicator(void* pvBufOut, size_t* pstBufOutSize, BSTR strXMLIn) {
  LLDError result = LLD_OK;
  DWORD shown = 0;
  DWORD written = 0;
  FV_FUNC_TRACE(trace, L"GetIndicator");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParams(&result, L"pOut = 0x%X, pstActualSizeOut = 0x%X, strIndicator = %s", LogPtr(pvBufOut),
                       LogPtr(pstBufOutSize), TextOf(strXMLIn));
    trace->AddOutParams(L"*pOut = %d", &shown, 4, L"*pstActualSizeOut = %d", &written, 4, nullptr);
  }
  if (m_ulStatus != LLD_STATUS_LOCKED) {
    LLD_ERROR(L"GetIndicator failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  MSXML6StoreBSTR store;
  result = LookUpItem(L"GetIndicator", strXMLIn, store);
  if (result != LLD_OK) return result;
  CComBSTR type;
  if (!store.GetAttribute(L"Type", type) || !type) {
    LLD_ERROR(L"GetIndicator failed to GetAttribute Type");
    return result = LLD_ERR_UNEXPECTED;
  }
  const bool segment = AttributeIs(type, L"Segment");
  // Both known types have their buffer checked before the type is refused. An LED item with a
  // small buffer thus answers LLD_ERR_INVALID_PARAMETER, and with a good one
  // LLD_ERR_INVALID_XML_VALUE.
  if ((segment || AttributeIs(type, L"LED")) && (!pvBufOut || !pstBufOutSize || *pstBufOutSize < sizeof(DWORD))) {
    LLD_ERROR(L"GetIndicator failed because *pstActualSizeOut = %d",
              pstBufOutSize ? static_cast<int>(*pstBufOutSize) : 0);
    return result = LLD_ERR_INVALID_PARAMETER;
  }
  // Past this point the type is Segment, so both output pointers are known to be non-null and the
  // code below uses them without a test.
  if (!segment) {
    LLD_ERROR(L"GetIndicator failed because of unsupported Type = %s", type.m_str);
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  // The display number arrives with the key records, so reading it also consumes key events.
  // Presses found on the way are latched and wait for a later poll.
  result = ReadButtons();
  if (result != LLD_OK) {
    LLD_ERROR(L"GetIndicator failed because ReadButtonStatus failed");
    *pstBufOutSize = 0;
    return result;
  }
  {
    std::lock_guard<std::mutex> hold(g_buttonsLock);
    // The mask in ReadButtons keeps this between 0 and 15.
    shown = g_buttons.function;
  }
  std::memcpy(pvBufOut, &shown, sizeof shown);
  *pstBufOutSize = written = sizeof shown;
  return result;
}

LLDError CKPXTessalineLLD::SetIndicator(void* pvBufIn, size_t stBufInSize, BSTR strXMLIn) {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"SetIndicator");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParams(&result, L"pIn = 0x%X, stSizeIn = %d, strIndicator = %s", LogPtr(pvBufIn),
                       static_cast<int>(stBufInSize), TextOf(strXMLIn));
  DWORD value = 0;
  result = LockedRequestValue(L"SetIndicator", L"*stSizeIn", pvBufIn, stBufInSize, value);
  if (result != LLD_OK) return result;
  // Tested before the path is looked up, so a number that is too large is refused without parsing
  // the document.
  if (value > m_ulIndicatorMax) {
    LLD_ERROR(L"SetIndicator failed because *pIn = %d", static_cast<int>(value));
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  MSXML6StoreBSTR store;
  result = LookUpItem(L"SetIndicator", strXMLIn, store);
  if (result != LLD_OK) return result;
  CComBSTR type;
  if (!store.GetAttribute(L"Type", type) || !type) {
    LLD_ERROR(L"SetIndicator failed to GetAttribute Type");
    return result = LLD_ERR_UNEXPECTED;
  }
  if (!AttributeIs(type, L"Segment")) {
    LLD_ERROR(L"SetIndicator failed because of unsupported Type = %s", type.m_str);
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  SetCommandTimeout(kShortTimeout);
  if (!m_TessalineScanner.SetIndicator(static_cast<BYTE>(value & 0xFF))) {
    LLD_ERROR(L"SetIndicator failed because SendLEDNum failed");
    return result = LastCommandError();
  }
  return result;
}

// --- Sensors -------------------------------------------------------------------------

LLDError CKPXTessalineLLD::PollSensor(void* pvBufOut, BSTR strXMLIn) {
  LLDError result = LLD_OK;
  DWORD state = 0;
  FV_FUNC_TRACE(trace, L"PollSensor");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParams(&result, L"pulState = 0x%X, strSensor = %s", LogPtr(pvBufOut), TextOf(strXMLIn));
    trace->AddOutParams(L"*pulState = %d", &state, 4, nullptr);
  }
  if (!pvBufOut) return result = LLD_ERR_INVALID_PARAMETER;
  // As in PollButton, a failed call leaves 0, and the buffer must have room for a DWORD.
  std::memcpy(pvBufOut, &state, sizeof state);
  // Locked, or a running job between two sheets.
  const bool betweenSheets = m_ulStatus == LLD_STATUS_JOB_RUNNING && m_ulBoundary >= LLD_BOUNDARY_END_OF_PAGE;
  if (m_ulStatus != LLD_STATUS_LOCKED && !betweenSheets) {
    LLD_ERROR(L"PollSensor failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  MSXML6StoreBSTR store;
  result = LookUpItem(L"PollSensor", strXMLIn, store);
  if (result != LLD_OK) return result;
  CComBSTR usage;
  if (!store.GetAttribute(L"Usage", usage) || !AttributeIs(usage, L"Poll")) {
    LLD_ERROR(L"PollSensor failed to GetAttribute Usage");
    return result = LLD_ERR_UNEXPECTED;
  }
  CComBSTR type;
  if (!store.GetAttribute(L"Type", type) || !type) {
    LLD_ERROR(L"PollSensor failed to GetAttribute Type");
    return result = LLD_ERR_UNEXPECTED;
  }

  if (AttributeIs(type, L"Media")) {
    // Item < List < Sensors < the document source's item.
    static constexpr const wchar_t* kSeekFailures[] = {L"PollSensor failed because SeekParent_0 failed",
                                                       L"PollSensor failed because SeekParent_1 failed",
                                                       L"PollSensor failed because SeekParent_2 failed"};
    // One step up for each entry; the entry's text tells the log which step failed. The store ends
    // on the document source, whose Type is read next.
    for (const wchar_t* failure : kSeekFailures) {
      if (!store.MoveToParent()) {
        LLD_ERROR(L"%s", failure);
        return result = LLD_ERR_UNEXPECTED;
      }
    }
    CComBSTR source;
    const bool read = store.GetAttribute(L"Type", source);
    const bool adf = read && AttributeIs(source, L"ADF");
    if (!adf && !(read && AttributeIs(source, L"Feeder"))) {
      LLD_ERROR(L"PollSensor failed because of unsupported document source");
      return result = LLD_ERR_INVALID_XML_VALUE;
    }
    SetCommandTimeout(m_ulCommandTimeout);
    BYTE paper = 0;
    BYTE size = 0;
    if (!m_TessalineScanner.ReadDocument(&paper, &size)) {
      result = LastCommandError();
      LLD_ERROR(L"PollSensor failed because MediaCheck failed with %d", result);
      return result;
    }
    // A Feeder source is accepted and the scanner is asked, but its answer is 0 even with paper
    // present.
    if (paper && adf) state = 1;
    std::memcpy(pvBufOut, &state, sizeof state);
    return result;
  }

  if (AttributeIs(type, L"Cover")) {
    SetCommandTimeout(m_ulCommandTimeout);
    SenseData sense{};
    // The sense is requested anew here, because a cover can be open without any command having
    // failed before.
    if (!m_TessalineScanner.RequestSense(&sense)) {
      LLD_ERROR(L"PollSensor failed because RequestSense failed");
      return result = LastCommandError();
    }
    const LLDError code = m_TessalineScanner.SenseToError(&sense);
    // Any other sense code counts as closed: the sensor reads 0 and the call succeeds.
    if (code == kAdfCoverOpen || code == kImprinterCoverOpen) state = 1;
    std::memcpy(pvBufOut, &state, sizeof state);
    return result;
  }

  LLD_ERROR(L"PollSensor failed because of unrecognized sensor type or bad XPath");
  return result = LLD_ERR_INVALID_XML_VALUE;
}

// --- Controls ------------------------------------------------------------------------

LLDError CKPXTessalineLLD::ExecControl(void* pvBufIn, size_t stBufInSize, BSTR strXMLIn) {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"ExecControl");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParams(&result, L"pIn = 0x%X, stSizeIn = 0x%X, strControl = %s", LogPtr(pvBufIn),
                       static_cast<unsigned>(stBufInSize), TextOf(strXMLIn));
  DWORD value = 0;
  // The value is demanded for each control, although just the lamp uses it; a load or eject
  // without a buffer is refused.
  result = LockedRequestValue(L"ExecControl", L"stSizeIn", pvBufIn, stBufInSize, value);
  if (result != LLD_OK) return result;

  MSXML6StoreBSTR store;
  result = LookUpItem(L"ExecControl", strXMLIn, store);
  if (result != LLD_OK) return result;
  CComBSTR name;
  if (!store.GetAttribute(L"Name", name) || !name) {
    LLD_ERROR(L"ExecControl failed because GetAttribute Name");
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  if (!AttributeIs(name, L"Control")) {
    LLD_ERROR(L"ExecControl failed because of unsupported function - %s", name.m_str);
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  CComBSTR type;
  if (!store.GetAttribute(L"Type", type) || !type) {
    LLD_ERROR(L"ExecControl failed to GetAttribute Type");
    return result = LLD_ERR_INVALID_XML_VALUE;
  }
  // Applies to the load and eject commands. The lamp branch replaces it with its own time-out.
  SetCommandTimeout(m_ulCommandTimeout);

  const bool load = AttributeIs(type, L"Load");
  if (load || AttributeIs(type, L"Eject")) {
    BYTE paper = 0;
    BYTE size = 0;
    if (!m_TessalineScanner.ReadDocument(&paper, &size)) {
      result = LastCommandError();
      LLD_ERROR(L"ExecControl failed because ReadDocument failed with %d", result);
      return result;
    }
    // Ejecting needs paper in the feeder as well, by the same check as loading.
    if (!paper) {
      LLD_ERROR(L"ExecControl failed because no paper in ADF");
      return result = kNoPaperInFeeder;
    }
    if (load ? !m_TessalineScanner.ObjectPositionLoad() : !m_TessalineScanner.ObjectPositionUnLoad()) {
      LLD_ERROR(load ? L"ExecControl failed because ObjectPosition(1) failed"
                     : L"ExecControl failed because ObjectPosition(0) failed");
      return result = LastCommandError();
    }
    return result;
  }
  if (AttributeIs(type, L"Lamp")) {
    SetCommandTimeout(kWakeUpTimeout);
    // Any value other than zero counts as true, so 1 and 5 ask for the same thing.
    if (!m_TessalineScanner.Wakup_Sleep(value != 0)) {
      LLD_ERROR(L"ExecControl failed because LampControl() failed");
      return result = LastCommandError();
    }
    return result;
  }
  LLD_ERROR(L"ExecControl failed because of unsupported control");
  return result = LLD_ERR_INVALID_XML_VALUE;
}

LLDError CKPXTessalineLLD::SessionStateChanged(void* pvBufIn, size_t stBufInSize) {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"SessionStateChanged");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->TraceParams(&result, L"pIn = 0x%X, stSizeIn = %d", LogPtr(pvBufIn), static_cast<int>(stBufInSize));
  // The notice is accepted in any session state; the buffer is logged by address and size but not
  // read.
  return result;
}
