// The scan data path after preparation: the Read slot, which returns one
// block of one side of one sheet per call, and its read engine, which follows
// the scanner through simplex and duplex sheets, the auto-colour choice
// between the two windows of a side, blank-page and special-sheet detection,
// double feeds and folded corners, manual feeding and single-sheet jobs.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "driver/lld/block_metadata.h"
#include "driver/lld/kpx_tessaline_lld.h"
#include "driver/log_sites.h"
#include "foundation/log/func_trace.h"
#include "foundation/utils/install_utils.h"
#include "pal/base/utf.h"
#include "pal/sync/sync.h"
#include "pal/threads/clock.h"

namespace {

// Ends a job when no paper is left, whereas PrepareNextImage takes the same code from its
// feed-error query as "nothing to report".
constexpr LLDError kNoPaper = 7;
constexpr LLDError kStatusError = 2;
constexpr LLDError kDoubleFeed = 10;
constexpr LLDError kCommunicationError = 30;
// Ends the page but not the job: exitWith turns it into an end-of-page boundary, where other
// errors become end of job.
constexpr LLDError kPageNoData = 68;
constexpr LLDError kPaperEmpty = 69;
// Like 72, this code means that the scanner has stopped but the job goes on: the next Read issues
// a new SCAN.
constexpr LLDError kDoubleFeedContinue = 70;
constexpr LLDError kFoldedCorner = 71;
constexpr LLDError kFoldedCornerContinue = 72;
// The data buffer's answer for a scanner that holds no data for the sheet.
constexpr DWORD kNoDataForSheet = 0xFFFFFF;
// Milliseconds between two looks at the scanner's data buffer.
constexpr DWORD kBufferPoll = 500;
constexpr DWORD kRestartPause = 500;

// Window bits of the read path.
constexpr BYTE k38DoubleFeedDetect = 0x10;
// This bit and the next are tested in byMirrorImage, whatever that field's name suggests.
constexpr BYTE k2AFoldedCornerDetect = 0x10;
constexpr BYTE k2AContinueAfterFeedError = 0x08;
// When this bit is set, neither the special-sheet record nor the patch-code record is read after
// an image.
constexpr BYTE kDocumentSizeNoSheets = 0x20;
// Covers the separation bit below (0x0E = 0x08 + 0x04 + 0x02), so a job that stops at separation
// sheets also reads the sheet type.
constexpr BYTE k3ESpecialSheets = 0x0E;
constexpr BYTE k3EStopAtSeparation = 0x04;
// This and the next are flag bits of the SCSI sense byte that also carries the sense key in its
// low four bits, which is why they are tested on SenseKey with a mask.
constexpr BYTE kSenseEndOfMedium = 0x40;
constexpr BYTE kSenseIncorrectLength = 0x20;

bool StopAndContinue(LLDError code) { return code == kDoubleFeedContinue || code == kFoldedCornerContinue; }

// The text of a stream or image-source type that the control-sheet update
// compares; empty when the attribute is missing.
std::wstring AttributeText(MSXML6StoreBSTR& store, const wchar_t* name) {
  CComBSTR value;
  if (!store.GetAttribute(name, value) || !value) return std::wstring();
  return std::wstring(value.view());
}

// SetContext already stands on the first match, so the change runs before the first move. Without
// a match nothing is changed.
template <typename F>
void ForEachMatch(MSXML6StoreBSTR& store, const wchar_t* xpath, F change) {
  if (!store.SetContext(xpath)) return;
  do {
    change();
  } while (store.MoveToNextMatch());
}

}  // namespace

// A back-only job counts as two-sided: its front is transferred too and then dropped by the
// engine.
bool CKPXTessalineLLD::TwoSided() const { return m_Settings.GetSourceScanMode().bySideMode != kSideModeFront; }

// A one-sided job looks at the front's flag alone, so the back's flag may have either value there.
bool CKPXTessalineLLD::SheetComplete() const { return m_bSideDone[0] && (!TwoSided() || m_bSideDone[1]); }

// On failure the record is cleared, so no partly filled data is left. Cleared flags would read as
// "a further image, second window", so the caller has to look at the error before it trusts the
// choice.
LLDError CKPXTessalineLLD::ReadSideRecord(bool back, bool secondWindow, SideInfo& record) {
  record = SideInfo{};
  const Cdb cdb = ReadSideInfoCdb(PageIndex(), WindowIdOf(back, secondWindow));
  if (m_TessalineScanner.DoSCSICommand(cdb.data(), cdb.length, &record, sizeof record, CTessalineInterface::kDataIn,
                                       true))
    return LLD_OK;
  record = SideInfo{};
  LLD_ERROR(L"ReadImageBlock failed because the page and window status of window 0x%02X could not be read",
            WindowIdOf(back, secondWindow));
  return LastCommandError();
}

// --- Read slot -------------------------------------------------------------------------

LLDError CKPXTessalineLLD::Read(BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary) {
  LLDError result = LLD_OK;
  std::wstring meta;
  FV_FUNC_TRACE(trace, L"Read");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParams(&result, L"pbyBufferOut = 0x%X, pstActualSizeOut = 0x%X, pstrMetaOut = 0x%X, pdwBoundary = 0x%X",
                       LogPtr(pbyBufferOut), LogPtr(pstActualSizeOut), LogPtr(pstrMetaOut), LogPtr(pdwBoundary));
    trace->AddOutParams(L"*pstActualSizeOut = %d", pstActualSizeOut, 12, L"*pstrMetaOut = \r\n%s", &meta, 11,
                        L"*pdwBoundary = %d", pdwBoundary, 4, nullptr);
  }
  // Cleared before the checks, so the early returns below do not leave a stale pointer with the
  // caller.
  if (pstrMetaOut) *pstrMetaOut = nullptr;
  if (m_ulStatus < LLD_STATUS_LOCKED) {
    LLD_ERROR(L"Read failed because m_ulStatus is %d", m_ulStatus);
    return result = LLD_ERR_WRONG_SEQUENCE;
  }
  if (!pbyBufferOut || !pstActualSizeOut || !pstrMetaOut || !pdwBoundary) return result = LLD_ERR_INVALID_PARAMETER;

  // The engine takes the low 32 bits of the buffer's size; nothing is
  // reported delivered until a block is.
  const DWORD bufferSize = static_cast<DWORD>(std::min<size_t>(*pstActualSizeOut, 0xFFFFFFFFu));
  *pstActualSizeOut = 0;
  SetCommandTimeout(m_ulCommandTimeout);

  // Failures take two ways out. A code put in result has its boundary and status settled already;
  // a code put in raised makes the block at the end close the job, release the scanner and drop
  // the metadata.
  LLDError raised = LLD_OK;
  // Used when a restart after a feed error finds no sheet. The code goes back through result, so
  // the unit is not released and the status stays locked.
  auto endJobFromRestart = [&](LLDError code) {
    *pdwBoundary = LLD_BOUNDARY_END_OF_JOB;
    m_ulBoundary = LLD_BOUNDARY_END_OF_JOB;
    FlushKeyEvents();
    m_ulStatus = LLD_STATUS_LOCKED;
    m_TessalineScanner.SetWindow(nullptr);
    return code;
  };

  // The steps whose failures end the job as a whole (the raise below).
  [&] {
    // A new job: images and sheets are numbered from 1. PrepareScan has to run while the boundary
    // is still end of job, since it does nothing otherwise.
    if (m_ulBoundary == LLD_BOUNDARY_END_OF_JOB) {
      m_ulImageCount = 1;
      m_ulSheet = 1;
      m_ulSheetOffset = 0;
      m_bReleaseJob = false;
      // A stop-and-continue restart belongs to the job that stopped: a new
      // job starts the scanner with its own SCAN.
      m_errDFDErrWait = LLD_OK;
      const LLDError prepared = PrepareScan();
      if (prepared != LLD_OK) {
        LLD_ERROR(L"Read failed because PrepareScan() failed");
        raised = prepared;
        return;
      }
      // The scanner is scanning from here on, also when the engine returns
      // before its first block: a cancel must stop it.
      m_ulStatus = LLD_STATUS_JOB_RUNNING;
      m_ulTotalBytes[0] = m_ulTotalBytes[1] = 0;
    }
    // True at the start of a further sheet. A failure that FinishSheet met while looking for this
    // sheet was put aside so that the last image could be delivered; it is reported now, and
    // cleared first so that it is reported once.
    if (m_ulBoundary != LLD_BOUNDARY_DATA && m_ulBoundary != LLD_BOUNDARY_END_OF_SIDE) {
      if (m_bDeferredError) {
        m_bDeferredError = false;
        raised = m_ulDeferredError;
        m_ulDeferredError = LLD_OK;
        if (raised != LLD_OK) return;
      }
      m_ulLines[0] = m_ulLines[1] = 0;
    }

    if (m_errDFDErrWait != LLD_OK) {
      // The scanner stopped after a feed error and goes on with the next sheet.
      ClearImageState();
      // ClearImageState has also reset m_errDFDErrWait, so one feed error leads to one restart,
      // even when this SCAN is refused.
      if (!m_TessalineScanner.Scan()) {
        result = endJobFromRestart(kPaperEmpty);
        return;
      }
      DWORD amount = 0;
      if (m_Settings.IsManualFeed()) {
        BYTE paper = 0;
        BYTE documentSize = 0;
        if (!m_TessalineScanner.ReadDocument(&paper, &documentSize)) {
          const LLDError code = LastCommandError();
          result = code == kNoPaper ? kPaperEmpty : code;
          return;
        }
        if (!paper && WaitForDataBuffer(0, &amount, nullptr, nullptr) != LLD_OK &&
            (amount == 0 || amount == kNoDataForSheet)) {
          result = kPageNoData;
          return;
        }
      } else {
        // With automatic feeding the restart waits for real data. A count of 0 means the feeder is
        // empty and 0xFFFFFF that the sheet gave no data; both end the job here, under different
        // codes.
        const LLDError waited = WaitForDataBuffer(kReadyTimeout, &amount, nullptr, nullptr);
        if (waited != LLD_OK) {
          result = endJobFromRestart(waited);
          return;
        }
        if (amount == 0 || amount == kNoDataForSheet) {
          result = endJobFromRestart(amount == 0 ? kPaperEmpty : kPageNoData);
          return;
        }
      }
    }

    *pdwBoundary = m_ulBoundary;
    // The number is raised when the next sheet starts and not when the last one ends, so the
    // closing block of a sheet still carries its own number. The engine takes the step back when
    // no hand-fed sheet arrives.
    if (m_ulBoundary == LLD_BOUNDARY_END_OF_PAGE) ++m_ulSheet;

    DWORD size = bufferSize;
    // The size goes in as the room in the buffer and comes out as the bytes delivered. The engine
    // also reads m_ulBoundary, which at this point still holds how the previous block ended.
    result = ReadImageBlock(pbyBufferOut, &size, pdwBoundary);
    *pstActualSizeOut = size;
    m_ulBoundary = *pdwBoundary;
    // The engine sets this flag for faults that the scanner did not cause. Moving the code to
    // raised gets the unit released below.
    if (m_bReleaseJob) {
      // A fault of the driver's own ends the job with the scanner released.
      m_bReleaseJob = false;
      raised = result;
      return;
    }

    const BYTE side = m_bySide ? 1 : 0;
    const WindowDescriptor* window = m_Settings.GetWindowDescription(side == 1, m_byWindow[side] != 0);
    // Uncompressed blocks hold whole lines, so 61200 bytes at 7650 per line add 8. For compressed
    // data the engine sets the line count itself at the end of the image.
    if (window->byCompressionType == 0 && m_ulBytesPerLine[side] != 0) m_ulLines[side] += size / m_ulBytesPerLine[side];

    if (!GenerateMetaData(size, m_ulBoundary != LLD_BOUNDARY_DATA, pstrMetaOut, m_Settings.GetActiveSourceId(),
                          side == 1)) {
      LLD_ERROR(L"Read failed because GenerateMetaData() failed");
      // The engine's own failure is the one the caller needs to see.
      if (result == LLD_OK) raised = LLD_ERR_UNEXPECTED;
      return;
    }
    // Relies on end of page and end of job being the highest boundary values. The metadata was
    // built before this step, so it describes the settings the sheet was scanned with and not
    // those the control sheet asks for.
    if (m_ulBoundary >= LLD_BOUNDARY_END_OF_PAGE) {
      const DWORD sheetType = m_ulSheetTypeResult[0] ? m_ulSheetTypeResult[0] : m_ulSheetTypeResult[1];
      if (sheetType != 0) ApplyControlSheet(sheetType);
    }
    m_bstrBackgroundMeta = *pstrMetaOut;
  }();

  if (raised != LLD_OK) {
    // A raised error hands back no data: size 0, no metadata and an end-of-job boundary, so the
    // next Read prepares a new job. The timeout is changed for the release alone and then put
    // back.
    m_ulBoundary = LLD_BOUNDARY_END_OF_JOB;
    FlushKeyEvents();
    *pstActualSizeOut = 0;
    m_ulStatus = raised == LLD_ERR_LAMP_WARMING ? LLD_STATUS_LAMP_WARMING : LLD_STATUS_LOCKED;
    SetCommandTimeout(kCancelTimeout);
    m_TessalineScanner.ReleaseUnit();
    SetCommandTimeout(m_ulCommandTimeout);
    *pdwBoundary = LLD_BOUNDARY_END_OF_JOB;
    if (*pstrMetaOut) {
      SysFreeString(*pstrMetaOut);
      *pstrMetaOut = nullptr;
    }
    result = raised;
  }
  // The trace was given the address of this string on entry, so it is filled just before the
  // return.
  if (*pstrMetaOut) meta = *pstrMetaOut;
  return result;
}

// Collects the state of one side into the writer's input. On success the caller owns the string;
// on failure the output is null and the result false.
bool CKPXTessalineLLD::GenerateMetaData(DWORD dwBytes, bool bEndOfImage, BSTR* pstrMetaData,
                                        const std::wstring& strDocumentSourceId, bool bBack) {
  if (pstrMetaData) *pstrMetaData = nullptr;
  if (!pstrMetaData) return false;
  const int side = bBack ? 1 : 0;
  BlockMetadataInput in;
  in.dwBytes = dwBytes;
  in.bEndOfImage = bEndOfImage;
  in.bBack = bBack;
  in.documentSourceId = strDocumentSourceId;
  in.sheet = m_ulSheet;
  in.sheetOffset = m_ulSheetOffset;
  in.imageCount = m_ulImageCount;
  in.lines = m_ulLines[side];
  in.totalBytes = m_ulTotalBytes[side];
  in.bytesPerLine = m_ulBytesPerLine[side];
  // One value serves both sides: it belongs to the side image whose size was read last.
  in.pixelsPerLine = m_ulPixelsPerLine;
  for (int s = 0; s < 2; ++s) {
    in.sheetTypeResult[s] = m_ulSheetTypeResult[s];
    in.patchResult[s] = m_ulPatchResult[s];
  }
  in.dfdErrWait = m_errDFDErrWait;
  // The text is filled in while a stop-and-continue error waits for its restart, so the last block
  // before the restart can carry the reason.
  if (m_errDFDErrWait != LLD_OK) in.errorDescription = GetLastErrorString(m_errDFDErrWait);
  in.gammaIdentity = m_bGammaIdentity;
  // Taken from the front for both sides. PrepareScan sends the back a copy of the front's window,
  // with its own identifier and image flags.
  in.window = *m_Settings.GetWindowDescription(false, m_byWindow[side] != 0);
  in.sourceMode = m_Settings.GetSourceScanMode();
  // The model's own text, read only when it changed since the writer last
  // used it.
  const BSTR current = m_Settings.CurrentText();
  in.borrowedSettings = current ? current : L"";
  in.settingsGeneration = m_Settings.CurrentGeneration();
  std::wstring text;
  if (!m_MetadataWriter.Generate(GetLLDModule(), m_ulMetadataResourceId, in, text)) return false;
  *pstrMetaData = SysAllocString(text.c_str());
  // The allocation can fail, and then the caller gets false with a null pointer.
  return *pstrMetaData != nullptr;
}

// --- Control sheets -------------------------------------------------------------------

void CKPXTessalineLLD::ApplyControlSheet(DWORD sheetType) {
  // The low byte is the kind of control sheet and the high byte its argument: 0x105 is kind 5 with
  // argument 1 and asks for grey, 0x205 asks for colour. Kinds other than 2, 3 and 5 change no
  // settings.
  const BYTE lo = static_cast<BYTE>(sheetType);
  const BYTE hi = static_cast<BYTE>(sheetType >> 8);
  if (lo != 2 && lo != 3 && lo != 5) return;

  CComBSTR supported;
  // Attach takes over the returned string, which is then freed when this object goes out of scope.
  supported.Attach(m_Settings.GetSupported());
  MSXML6StoreBSTR store;
  if (!supported || !store.ParseXML(supported)) {
    LLD_ERROR(L"Read could not apply the control sheet 0x%04X: no supported settings", sheetType);
    return;
  }
  const BYTE sideMode = m_Settings.GetSourceScanMode().bySideMode;
  const BYTE side = m_bySide ? 1 : 0;
  const WindowDescriptor window = *m_Settings.GetWindowDescription(side == 1, m_byWindow[side] != 0);
  // Writes true or false on each match, so choosing one type also switches off the others.
  auto setEach = [&store](const wchar_t* xpath, const wchar_t* attribute, auto decide) {
    ForEachMatch(store, xpath,
                 [&] { store.SetAttribute(attribute, decide(AttributeText(store, L"Type")) ? L"true" : L"false"); });
  };

  if (lo == 2) {
    // A non-zero argument asks for both sides and zero for the front alone. When the job already
    // scans that way, no attribute is touched.
    const bool unchanged = (hi != 0 && sideMode == kSideModeDuplex) || (hi == 0 && sideMode == kSideModeFront);
    if (!unchanged && hi != 0) {
      setEach(L"//Item[@Name=\"ImageSource\"][@Type]", L"IsSet", [](const std::wstring&) { return true; });
      // The side that was not scanned takes the stream kind of the one that was.
      auto copyStream = [&](const wchar_t* from, const wchar_t* to) {
        std::wstring type;
        // The first stream that is set decides. Its type is then looked for among the other side's
        // streams, and those of a different type are switched off.
        if (store.SetContext(from)) type = AttributeText(store, L"Type");
        setEach(to, L"IsSet", [&type](const std::wstring& t) { return t == type; });
      };
      if (sideMode == kSideModeFront)
        copyStream(L"//Item[@Name=\"ImageSource\"][@Type=\"Front\"]//Item[@Name=\"Stream\"][@IsSet=\"true\"]",
                   L"//Item[@Name=\"ImageSource\"][@Type=\"Back\"]//Item[@Name=\"Stream\"]");
      else if (sideMode == kSideModeBack)
        copyStream(L"//Item[@Name=\"ImageSource\"][@Type=\"Back\"]//Item[@Name=\"Stream\"][@IsSet=\"true\"]",
                   L"//Item[@Name=\"ImageSource\"][@Type=\"Front\"]//Item[@Name=\"Stream\"]");
    } else if (!unchanged) {
      // The front becomes the one source left, so the current side has to be the front as well.
      m_bySide = 0;
      setEach(L"//Item[@Name=\"ImageSource\"][@Type]", L"IsSet", [](const std::wstring& t) { return t == L"Front"; });
    }
  } else if (lo == 3) {
    // The window's own monochrome method: 0 threshold, 1 halftone, 2 error
    // diffusion, 3 dynamic threshold; grey and colour have none.
    int method = -1;
    if (window.byImgComposition == 0)
      method = window.byAutoThresholdMode == 0 ? 0 : 3;
    else if (window.byImgComposition == 1 && window.wHalfTonePattern == 2)
      method = 1;
    else if (window.byImgComposition == 1 && window.wHalfTonePattern == 4)
      method = 2;
    static const wchar_t* const kMethods[] = {L"Threshold", L"Halftone", L"ErrorDiffusion", L"Dynamic"};
    // The first test keeps the index inside the four names. A window without a monochrome method
    // has -1, which differs from each valid argument, so the sheet's choice is written for it.
    if (hi < 4 && method != hi) {
      const std::wstring wanted = kMethods[hi];
      ForEachMatch(store, L"//Item[@Name=\"Stream\"][@Type=\"Mono\"]//BitDepthReductions/Enum/Value", [&] {
        CComBSTR text;
        const bool chosen = store.GetString(text) && text && std::wstring(text.view()) == wanted;
        store.SetAttribute(L"IsCurrent", chosen ? L"true" : L"false");
      });
    }
  } else {
    // The whole value is compared, so kind 5 with an argument other than 1 or 2 selects nothing. A
    // window that already has the wanted composition is left alone.
    const bool grey = sheetType == 0x105 && window.byImgComposition != 2;
    const bool colour = sheetType == 0x205 && window.byImgComposition != 5;
    if (grey || colour) {
      const std::wstring wanted = grey ? L"Gray" : L"Color";
      setEach(L"//Item[@Name=\"Stream\"][@Type]", L"IsSet", [&wanted](const std::wstring& t) { return t == wanted; });
    }
  }

  CComBSTR changed;
  if (!store.GetXML(changed)) {
    LLD_ERROR(L"Read could not apply the control sheet 0x%04X", sheetType);
    return;
  }
  // The edited copy of the supported settings becomes the current ones.
  m_Settings.SetCurrent(changed);
}

// --- Helpers of the engine --------------------------------------------------------------

LLDError CKPXTessalineLLD::WaitForDataBuffer(DWORD timeout, DWORD* amount, BYTE* side, bool* busy) {
  LLDError result = LLD_OK;
  LLD_INFO(L"WaitForDataBuffer Entered");
  LLD_INFO(L"WaitForDataBuffer Params: ");
  // A default, for the case that no status with a window identifier arrives.
  if (side) *side = m_bySide;
  HANDLE never = nullptr;
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD filled = 0;
    BYTE windowId = 0;
    if (m_TessalineScanner.GetDataBufferStatus(&filled, &windowId)) {
      if (side) *side = (windowId & kWindowBack) ? 1 : 0;
      *amount = filled;
      if (filled != 0) break;
      // The comparison is strict, so a timeout of 0 can still mean one wait: if the clock has not
      // moved since the start, the loop waits once and looks again.
      if (GetTickCount() - start > timeout) {
        result = LLD_ERR_TIMEOUT;
        break;
      }
      // The caller's window messages keep flowing while the scanner fills
      // its buffer.
      if (!never) never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      // Nothing signals this event. It gives the message pump something to wait on until the poll
      // time is over, and plain sleep takes its place when no event could be created.
      if (never)
        WaitWithMessagePump(never, kBufferPoll);
      else
        Sleep(kBufferPoll);
      continue;
    }
    const SenseData& sense = m_TessalineScanner.KeptSense();
    if (sense.SenseKey == 3 && sense.SenseCode == 0x3A && sense.SenseQualifier == 0) break;  // no further sheet
    LLD_INFO(L"WaitForDataBuffer Exit. FALSE");
    result = LastCommandError();
    const DWORD product = m_ScannerDevice.GetProductId();
    // These two products can answer with a general error whose real cause is in the engine state,
    // so that state is asked for before the error is passed on.
    if ((product == 0x3A21 || product == 0x3A22) && (result == LLD_ERR_CANNOT_CONNECT || result == kStatusError)) {
      EngineState state{};
      if (!m_TessalineScanner.GetScannerState(&state)) {
        // The state could not be read either, so the newer failure is the one reported.
        result = LastCommandError();
      } else if ((state.dwState & 0xFFFFFF00u) == 0) {
        const BYTE code = static_cast<BYTE>(state.dwState);
        // Reached only when the upper 24 bits are zero. State 0x10 is turned into "no further
        // sheet": amount 0 and success, which ends the job without an error.
        if (code == 0x10) {
          *amount = 0;
          result = LLD_OK;
        } else if (code == 0x11 || code == 0x12) {
          result = kStatusError;
        } else if (code == 0x16 || code == 0x18) {
          // Tells the caller to report the error at once. Without this flag ReadImageBlock puts
          // such a failure aside until the next sheet.
          if (busy) *busy = true;
          result = kStatusError;
        }
      }
    }
    // This path leaves without reaching the common exit, so it closes the event itself.
    if (never) CloseHandle(never);
    return result;
  }
  if (never) CloseHandle(never);
  if (result == LLD_OK) LLD_INFO(L"WaitForDataBuffer Exit. TRUE");
  return result;
}

// Runs after each side image that ends, and for a sheet that has none. It counts the image, reads
// what kind of sheet it was and, for the front, asks for feed errors; a feed error comes back as
// the result.
LLDError CKPXTessalineLLD::PrepareNextImage() {
  const BYTE side = m_bySide ? 1 : 0;
  const WindowDescriptor w = *m_Settings.GetWindowDescription(side == 1, m_byWindow[side] != 0);
  // Sheet detection and feed errors are document settings: the scanner takes
  // them from the front window.
  const WindowDescriptor& doc = *m_Settings.GetWindowDescription(false, false);
  // The count now names the image to come, and the image limit is tested against this raised
  // value.
  ++m_ulImageCount;
  m_ulPatchResult[side] = 0;
  const bool sheetsWatched = (doc.byDocumentSize & kDocumentSizeNoSheets) == 0;
  // Read before the patch code, because the patch code is asked for only when this side shows no
  // special sheet.
  if (sheetsWatched && (doc.bySupportedFeatures_0x3E & k3ESpecialSheets)) {
    PageValue92 record{};
    if (!m_TessalineScanner.ReadSupportInfo92(static_cast<BYTE>(m_ulSheet), side == 1, &record))
      return LastCommandError();
    m_ulSheetTypeResult[side] = GetBE16(record.byValue);
  }
  if (sheetsWatched && m_Settings.IsPatchCodeOn() && m_ulSheetTypeResult[side] == 0) {
    PageValue90 record{};
    if (!m_TessalineScanner.ReadSupportInfo90(static_cast<BYTE>(m_ulSheet - 2), side == 1, &record))
      return LastCommandError();
    m_ulPatchResult[side] = GetBE32(record.byValue);
  }
  const bool doubleFeed = (doc.bySupportedFeatures_0x38 & k38DoubleFeedDetect) != 0;
  const bool foldedCorner = (doc.byMirrorImage & k2AFoldedCornerDetect) != 0;
  // The feed-error state is asked for while the front is the current side, so an end on the back
  // does not ask again.
  if (side != 0 || (!doubleFeed && !foldedCorner)) return LLD_OK;

  SetCommandTimeout(kFeedErrorTimeout);
  LLD_INFO(L"Timeout set to %d ms", kFeedErrorTimeout);
  FeedErrorState state{};
  // This query runs under a timeout of its own. The normal one is put back before the result is
  // looked at, so no return path leaves it changed.
  const bool ok = m_TessalineScanner.GetKeyEventAE(&state);
  SetCommandTimeout(m_ulCommandTimeout);
  LLD_INFO(L"Timeout set to %d ms", m_ulCommandTimeout);
  if (!ok) {
    const LLDError code = LastCommandError();
    // Codes 6 and 7 do not count as failures of this query: the image that was just read is
    // complete without it.
    return code == 6 || code == 7 ? LLD_OK : code;
  }
  // The kept sense is overwritten with one made up here, so a later look at it finds the feed
  // error and not the sense of the query. The two kinds differ in the qualifier: 0x0D for a double
  // feed, 0x8D for a folded corner. A double feed is tested first and hides a folded corner found
  // with it.
  SenseData& kept = m_TessalineScanner.KeptSense();
  if (state.byDetected & kFeedErrorDoubleFeed) {
    kept = SenseData{};
    kept.SenseKey = 3;
    kept.SenseCode = 0x80;
    kept.SenseQualifier = 0x0D;
    // The continue bit counts when it is set in the current window or in the front window. A
    // folded corner needs no such bit and gives the continue code in each case.
    return (w.byMirrorImage & k2AContinueAfterFeedError) || (doc.byMirrorImage & k2AContinueAfterFeedError)
               ? kDoubleFeedContinue
               : kDoubleFeed;
  }
  if (state.byDetected & kFeedErrorFoldedCorner) {
    kept = SenseData{};
    kept.SenseKey = 3;
    kept.SenseCode = 0x80;
    kept.SenseQualifier = 0x8D;
    return kFoldedCornerContinue;
  }
  return LLD_OK;
}

// Resets the progress of a sheet but leaves the chosen windows, sheet types and patch codes.
// FinishSheet depends on that, as it reads the sheet type after this call.
void CKPXTessalineLLD::ClearImageState() {
  for (int s = 0; s < 2; ++s) {
    m_bSideDone[s] = false;
    m_ulSideBytes[s] = 0;
  }
  m_bSwitchSide = false;
  m_bDeferredError = false;
  m_ulDeferredError = LLD_OK;
  m_errDFDErrWait = LLD_OK;
  m_bImageStart = true;
}

// Decides whether the job goes on after a complete sheet. An amount of 0 with success tells the
// caller to end it.
LLDError CKPXTessalineLLD::FinishSheet(DWORD* amount, bool* busy) {
  ClearImageState();

  const DWORD v = m_ulSheetTypeResult[0] ? m_ulSheetTypeResult[0] : m_ulSheetTypeResult[1];
  const BYTE lo = static_cast<BYTE>(v);
  const WindowDescriptor& w0 = *m_Settings.GetWindowDescription(false, false);
  const BYTE composition = w0.byImgComposition;
  // The job ends on a separation sheet if the window asks for that, and on a control sheet that
  // does not fit the present composition. 0x205 with composition 2 stops, so that the next job is
  // prepared in colour; with composition 5 it does not. Kind 3, a monochrome method, stops from
  // composition 2 upwards.
  const bool stops = (lo == 1 && (w0.bySupportedFeatures_0x3E & k3EStopAtSeparation)) ||
                     (v == 0x105 && composition != 2) || (v == 0x205 && composition != 5) ||
                     (lo == 3 && composition >= 2);
  if (stops) {
    *amount = 0;
    return LLD_OK;
  }
  // The amount of 1 is no byte count. It says that the job goes on; whether a sheet was put in is
  // checked when the next one starts.
  if (m_Settings.IsManualFeed()) {
    *amount = 1;
    return LLD_OK;
  }
  return WaitForDataBuffer(kReadyTimeout, amount, nullptr, busy);
}

// --- Read engine -----------------------------------------------------------------------

LLDError CKPXTessalineLLD::ReadImageBlock(BYTE* buffer, DWORD* size, DWORD* boundary) {
  // The loop below makes one transfer per pass and returns its block. It goes round again when
  // there is nothing to hand over: a sheet without images, an empty transfer at a change of side,
  // or front data of a back-only job. Side, window and boundary live in members, so the next call
  // goes on where this one stopped.
  const DWORD bufferSize = *size;
  *size = 0;
  const bool twoSided = TwoSided();
  const bool backOnly = m_Settings.GetSourceScanMode().bySideMode == kSideModeBack;
  const bool manualFeed = m_Settings.IsManualFeed();

  // The front of a back-only job is read into a buffer of its own.
  std::vector<BYTE> drain;
  // Drained bytes are counted here, so the caller's size is not touched by them.
  DWORD drainSize = 0;
  bool draining = false;
  // Counts passes that returned nothing, so that a scanner which keeps answering without data
  // cannot hold the loop for good. Received bytes set it back to 0.
  DWORD idlePasses = 0;
  bool furtherSheet = true;

  // The common way out. Success keeps the boundary the engine has set, 68 becomes end of page and
  // other codes end the job. The status then follows from the boundary.
  auto exitWith = [&](LLDError r) {
    if (r == kPageNoData)
      *boundary = LLD_BOUNDARY_END_OF_PAGE;
    else if (r != LLD_OK) {
      *boundary = LLD_BOUNDARY_END_OF_JOB;
      FlushKeyEvents();
    }
    m_ulStatus = *boundary == LLD_BOUNDARY_END_OF_JOB ? LLD_STATUS_LOCKED : LLD_STATUS_JOB_RUNNING;
    return r;
  };
  // The paper check at a sheet start with manual feed failed.
  auto paperCheckFailed = [&](LLDError code) {
    // An empty feeder ends the job with 69. Another failure leaves the job running at the sheet
    // boundary.
    const bool noPaper = code == kNoPaper;
    m_ulBoundary = *boundary = noPaper ? LLD_BOUNDARY_END_OF_JOB : LLD_BOUNDARY_END_OF_PAGE;
    m_ulStatus = noPaper ? LLD_STATUS_LOCKED : LLD_STATUS_JOB_RUNNING;
    return noPaper ? kPaperEmpty : code;
  };
  // Manual feed at a sheet start: the paper check, and a short look at the
  // data buffer when the feeder is empty. 68 keeps the job open at the
  // sheet boundary.
  auto checkHandFedSheet = [&]() -> LLDError {
    BYTE paper = 0;
    BYTE documentSize = 0;
    if (!m_TessalineScanner.ReadDocument(&paper, &documentSize)) return paperCheckFailed(LastCommandError());
    if (paper) return LLD_OK;
    DWORD amount = 0;
    BYTE sideOut = m_bySide;
    // An error from the wait does not matter once the buffer holds data: the sheet is there and
    // can be read.
    if (WaitForDataBuffer(0, &amount, &sideOut, nullptr) == LLD_OK || amount != 0) return LLD_OK;
    m_ulBoundary = *boundary = LLD_BOUNDARY_END_OF_PAGE;
    m_ulStatus = LLD_STATUS_JOB_RUNNING;
    return kPageNoData;
  };
  // A fault of the driver's own: the Read slot ends the job and releases the scanner.
  auto driverFault = [&](LLDError code) {
    m_bReleaseJob = true;
    *boundary = LLD_BOUNDARY_END_OF_JOB;
    m_ulStatus = LLD_STATUS_LOCKED;
    return code;
  };
  // The answer depends on the window chosen for the side, so it has to be asked for again after
  // the side or the window changes.
  auto windowOf = [this](BYTE side) { return m_Settings.GetWindowDescription(side == 1, m_byWindow[side] != 0); };
  // The largest whole-line transfer of a side into `room` bytes; 0 when the
  // side has no line size or not even one line fits.
  auto transferFor = [this](const WindowDescriptor* w, BYTE side, DWORD room) -> DWORD {
    if (w->byCompressionType != 0) return std::min(room, m_ulMaxCompressedRead);
    const DWORD bpl = m_ulBytesPerLine[side];
    if (bpl == 0) return 0;
    const DWORD limit = std::min(room, m_ulMaxRawRead);
    // Rounds down to whole lines: 65536 bytes of room at 7650 per line hold 8 lines, so 61200
    // bytes are asked for. Compressed data has no fixed line length and is not rounded.
    return limit / bpl * bpl;
  };
  auto checkTransfer = [&](const WindowDescriptor* w, BYTE side, DWORD transfer) -> LLDError {
    // A transfer of zero has two causes with different codes: no line size from the scanner, or a
    // buffer smaller than one line.
    if (transfer != 0) return LLD_OK;
    if (w->byCompressionType == 0 && m_ulBytesPerLine[side] == 0) {
      LLD_ERROR(L"ReadImageBlock failed because the scanner reports no bytes per line for side %d", side);
      return LLD_ERR_UNEXPECTED;
    }
    LLD_ERROR(L"ReadImageBlock failed because the buffer of %d bytes does not hold one line of %d bytes", bufferSize,
              m_ulBytesPerLine[side]);
    return LLD_ERR_INVALID_PARAMETER;
  };

  for (;;) {
    // --- 1. Window and transfer size.
    BYTE side = m_bySide ? 1 : 0;
    const WindowDescriptor* w = windowOf(side);
    DWORD room = draining ? static_cast<DWORD>(drain.size()) : bufferSize;
    DWORD transfer = transferFor(w, side, room);
    // Left alone while draining, because the size then still describes the back's last block,
    // which waits in the caller's buffer.
    if (!draining) *size = 0;

    // Flags of the side's primary window.
    auto autoColourOf = [this](BYTE s) { return m_Settings.GetWindowDescription(s == 1, false)->byAutoColorMode != 0; };
    auto blankOf = [this](BYTE s) { return m_Settings.GetWindowDescription(s == 1, false)->byBlankPageMode != 0; };
    bool autoColour = autoColourOf(side);
    bool blankDetect = blankOf(side);

    // The information records: each failed READ ends the block with its code.
    LLDError recordError = LLD_OK;
    // After the first failure the later reads are skipped and give cleared records. A group of
    // calls can thus be checked once at its end, before its results are used.
    auto record = [&](bool back, bool second) {
      SideInfo info{};
      if (recordError == LLD_OK) recordError = ReadSideRecord(back, second, info);
      return info;
    };
    // A finished side stays finished. With auto colour, a record without the primary flag selects
    // the side's second window.
    auto decide = [&](BYTE s, const SideInfo& info) {
      m_bSideDone[s] = m_bSideDone[s] || (info.byFlags_0x00 & kSideInfoNoFurtherImage);
      if (autoColour) m_byWindow[s] = (info.byFlags_0x03 & kSideInfoPrimaryWindow) ? 0 : 1;
    };
    // This and the next remember that a side's second-window record has been read, so that the end
    // of the sheet does not read it twice.
    auto markF = [&] { m_bAltRecordRead[0] = true; };
    auto markB = [&] { m_bAltRecordRead[1] = true; };

    // --- 2. Image start.
    if (m_bImageStart) {
      // A new sheet after an earlier one. The first sheet of a job comes with a data boundary and
      // skips this, because PrepareScan has already reset the same state.
      if (m_ulBoundary != LLD_BOUNDARY_DATA && m_ulBoundary != LLD_BOUNDARY_END_OF_SIDE) {
        m_bySide = 0;
        for (int s = 0; s < 2; ++s) {
          m_ulSheetTypeResult[s] = m_ulPatchResult[s] = 0;
          m_byWindow[s] = 0;
          m_bSideDone[s] = m_bAltRecordRead[s] = false;
        }
        // Set so that a further pass on the same sheet does not reset it again.
        m_ulBoundary = LLD_BOUNDARY_DATA;
        if (manualFeed) {
          const LLDError fed = checkHandFedSheet();
          if (fed == kPageNoData) {
            // No sheet began: the next call starts the same sheet again, so
            // its number is not taken.
            --m_ulSheet;
          }
          // Returned without exitWith, since the paper check has already set the boundary and the
          // status.
          if (fed != LLD_OK) return fed;
        }
        side = 0;
        w = windowOf(side);
        autoColour = autoColourOf(side);
        blankDetect = blankOf(side);
      }
      // The change of side is noted after a block but carried out here. Read thus still finds the
      // old side in m_bySide when it builds that block's metadata.
      if (m_bSwitchSide) {
        m_bSwitchSide = false;
        m_bySide = side = static_cast<BYTE>(side ^ 1);
        w = windowOf(side);
        autoColour = autoColourOf(side);
        blankDetect = blankOf(side);
      }
      DWORD amount = 0;
      const LLDError waited = WaitForDataBuffer(kReadyTimeout, &amount, nullptr, nullptr);
      if (waited != LLD_OK) return exitWith(waited);
      if (amount == 0) {
        // With blank-page detection, an empty buffer on the first sheet can mean that the front
        // has no image. The front's record decides between 69 and 7.
        if (m_ulSheet == 1 && blankDetect) {
          const SideInfo front = record(false, false);
          if (recordError != LLD_OK) return exitWith(recordError);
          if (front.byFlags_0x00 & kSideInfoNoFurtherImage) return exitWith(kPaperEmpty);
        }
        return exitWith(kNoPaper);
      }

      // These records have to come before the image size, because they settle which side and which
      // window the next transfer takes.
      if (autoColour || blankDetect) {
        // Part A: the side and windows of the image that starts.
        if (m_bySide == 0 && m_byWindow[0] == 0) {
          decide(0, record(false, false));
          // The back's record is needed next when the front is blank or uses its second window.
          if (twoSided && (m_byWindow[0] == 1 || m_bSideDone[0])) m_bySide = 1;
        }
        if (!twoSided) {
          // Marking the absent back as done lets the test for "both sides done" below also
          // recognise a blank sheet in a one-sided job.
          m_bSideDone[1] = true;
        } else if (m_bySide == 1 && m_byWindow[1] == 0) {
          decide(1, record(true, false));
          // The back also turns out blank or in its second window. If the front is in its primary
          // window its second record is read now; if not, the side goes back to the front, whose
          // records follow.
          if (m_byWindow[1] == 1 || m_bSideDone[1]) {
            if (m_byWindow[0] == 0) {
              record(false, true);
              markF();
            } else {
              m_bySide = 0;
            }
          }
        }
        if (autoColour && !twoSided && m_byWindow[0] == 1) {
          record(false, true);
          markF();
        }
        if (autoColour && twoSided && m_bySide == 0 && m_byWindow[0] == 1) {
          record(false, true);
          markF();
          // A blank front has nothing to transfer, so the back is next after all.
          if (m_bSideDone[0]) m_bySide = 1;
        }
        if (autoColour && twoSided && m_bySide == 1) {
          if (m_byWindow[1] == 1 || (m_bSideDone[0] && m_bSideDone[1])) {
            record(true, true);
            markB();
          }
        }
        if (recordError != LLD_OK) return exitWith(recordError);
      }

      if (m_bSideDone[0] && m_bSideDone[1]) {
        // The sheet has no image to transfer: on to the next one.
        m_bySide = 0;
        // A skipped sheet still runs through this step, so a feed error or control sheet on it is
        // noticed.
        const LLDError next = PrepareNextImage();
        if (StopAndContinue(next)) {
          // No block is returned here that could carry the stop to the caller, so the scanner is
          // restarted on the spot and the wait below shows whether data follows.
          Sleep(kRestartPause);
          m_TessalineScanner.Scan();
        } else if (next != LLD_OK) {
          return next;
        }
        if (manualFeed) {
          const LLDError fed = checkHandFedSheet();
          if (fed != LLD_OK) return fed;
        }
        DWORD nextAmount = 0;
        const LLDError nextWait = WaitForDataBuffer(kReadyTimeout, &nextAmount, nullptr, nullptr);
        if (nextWait != LLD_OK) return exitWith(nextWait);
        if (nextAmount == 0) return exitWith(kPaperEmpty);
        // The skipped sheet keeps its number, so the next image is reported under its true
        // position in the stack. The end-of-page boundary below makes the next pass reset the
        // sheet state.
        ++m_ulSheet;
        m_ulBoundary = *boundary = LLD_BOUNDARY_END_OF_PAGE;
        m_bImageStart = true;
        m_bSwitchSide = false;
        if (++idlePasses > kMaxIdlePasses) return exitWith(kCommunicationError);
        continue;
      }
      side = m_bySide ? 1 : 0;
      w = windowOf(side);
      // The side or window may have changed above, and the line size and compression with it.
      if (autoColour) transfer = transferFor(w, side, room);
    }

    // --- 3. Image size of a side image that begins.
    if (m_ulSideBytes[side] == 0) {
      DWORD pixels = 0;
      DWORD lines = 0;
      if (!ReadImageSize(side == 1, m_byWindow[side] != 0, pixels, lines)) {
        m_ulBoundary = *boundary = LLD_BOUNDARY_END_OF_JOB;
        m_ulStatus = LLD_STATUS_LOCKED;
        return LastCommandError();
      }
      m_ulPixelsPerLine = pixels;
      m_ulBytesPerLine[side] = BytesPerLine(pixels, w->byBitsPerPixel);
      // A line count of zero leaves the earlier expectation in place. Otherwise 3300 lines of 7650
      // bytes give 25245000.
      if (lines != 0) m_ulExpectedBytes[side] = lines * m_ulBytesPerLine[side];
      if (w->byCompressionType == 0) transfer = transferFor(w, side, room);
    }
    // Checked after the size was read, since a line size can appear or change there.
    if (const LLDError bad = checkTransfer(w, side, transfer); bad != LLD_OK) return driverFault(bad);

    // --- 4. Data.
    BYTE* target = draining ? drain.data() : buffer;
    DWORD* delivered = draining ? &drainSize : size;
    bool endOfImage = false;
    bool incorrectLength = false;
    DWORD bytes = 0;
    // Cleared before the transfer. It comes back when the scanner reports a wrong length, when it
    // changes sides or when the sheet ends.
    m_bImageStart = false;
    const bool ok = m_TessalineScanner.ReadImageData(transfer, target, side == 1, endOfImage, bytes, incorrectLength,
                                                     PageIndex(), m_byWindow[side] != 0);
    if (ok) {
      // The block is shorter than asked for, so the next pass has to look again at which side and
      // window follow.
      if (incorrectLength) m_bImageStart = true;
      m_ulStatus = LLD_STATUS_JOB_RUNNING;
      *delivered = bytes;
      m_ulSideBytes[side] += bytes;
      if (endOfImage) m_bSideDone[side] = true;
      m_ulTotalBytes[0] = m_ulSideBytes[0];
      m_ulTotalBytes[1] = m_ulSideBytes[1];
      if (bytes != 0) idlePasses = 0;
      if (endOfImage) {
        DWORD pixels = 0;
        DWORD lines = 0;
        // Read again at the end of the image. The final line count gives the length to cut to for
        // uncompressed data, and the line count in the metadata for compressed data.
        if (!ReadImageSize(side == 1, m_byWindow[side] != 0, pixels, lines)) return LastCommandError();
        if (lines != 0) {
          if (w->byCompressionType == 0)
            m_ulExpectedBytes[side] = lines * m_ulBytesPerLine[side];
          else
            m_ulLines[side] = lines;
        }
      }
    } else {
      // Taken before the sense is requested below, so the code belongs to the failed transfer. In
      // a two-sided job such a failure may just mean that the scanner has moved on to the other
      // side, which the flag bits of the fresh sense tell.
      const LLDError code = LastCommandError();
      if (!twoSided) return exitWith(code);
      SenseData fresh{};
      const bool sensed = m_TessalineScanner.RequestSense(&fresh);
      if (!sensed || !(fresh.SenseKey & (kSenseEndOfMedium | kSenseIncorrectLength))) return exitWith(code);
      const BYTE other = static_cast<BYTE>(side ^ 1);
      if (w->byCompressionType == 0) {
        // The sides of a sheet are taken to be equally long: once one is done, the other is done
        // too when it has at least as many bytes. This cannot be said of compressed data.
        if (m_bSideDone[0] && m_ulSideBytes[1] >= m_ulSideBytes[0]) m_bSideDone[1] = true;
        if (m_bSideDone[1] && m_ulSideBytes[0] >= m_ulSideBytes[1]) m_bSideDone[0] = true;
      }
      if (fresh.SenseKey & kSenseIncorrectLength) {
        m_bImageStart = true;
        if (!m_bSideDone[other]) m_bSwitchSide = true;
      }
      // Ends the side without data: the caller gets an empty block whose boundary says whether the
      // whole sheet or this side has ended.
      if (fresh.SenseKey & kSenseEndOfMedium) {
        m_bSideDone[side] = true;
        *boundary = m_bSideDone[0] && m_bSideDone[1] ? LLD_BOUNDARY_END_OF_PAGE : LLD_BOUNDARY_END_OF_SIDE;
        *delivered = 0;
        if (!SheetComplete()) {
          m_bImageStart = true;
          if (!m_bSideDone[other]) m_bSwitchSide = true;
        }
        return exitWith(LLD_OK);
      }
      // The scanner changed sides without delivering anything, so there is no block to return yet.
      if (++idlePasses > kMaxIdlePasses) return exitWith(kCommunicationError);
      continue;
    }

    // --- 5. After a data block.
    const BYTE other = static_cast<BYTE>(side ^ 1);
    if (twoSided && (m_bImageStart || endOfImage)) {
      // Several calls below drop the record they read; there, nothing but a failure has an effect
      // on the engine.
      if (autoColour || blankDetect) {
        // Part B: the records that settle the other side.
        if (side == 0 && endOfImage && !m_bSideDone[1] && m_ulSideBytes[1] == 0 && m_byWindow[0] == 0) {
          // The front has ended in its primary window and the back has not begun. Its record tells
          // whether there is a back image at all and, with auto colour, in which window.
          const SideInfo back = record(true, false);
          m_bSideDone[1] = m_bSideDone[1] || (back.byFlags_0x00 & kSideInfoNoFurtherImage);
          if (autoColour) {
            m_byWindow[1] = (back.byFlags_0x03 & kSideInfoPrimaryWindow) ? 0 : 1;
            if (m_bSideDone[1]) {
              record(false, true);
              record(true, true);
              markF();
              markB();
            }
          }
        }
        // Before the sheet closes, the second-window record of both sides has to have been read;
        // the marks keep it to one read each.
        if (autoColour && m_bSideDone[0] && m_bSideDone[1]) {
          if (!m_bAltRecordRead[0]) {
            record(false, true);
            markF();
          }
          if (!m_bAltRecordRead[1]) {
            record(true, true);
            markB();
          }
        }
        // The other side still has data to come. Which records are read depends on the side that
        // was just served and on whether the two sides use the same window.
        if (autoColour && !SheetComplete() && !m_bSideDone[other]) {
          const bool frontAlt = m_byWindow[0] == 1, backAlt = m_byWindow[1] == 1;
          if (side == 1 && frontAlt && backAlt) {
            if (!m_bSideDone[0]) record(false, false);
            record(true, false);
          } else if (side == 1 && !frontAlt && !backAlt) {
            if (!m_bSideDone[0]) {
              record(false, true);
              markF();
            }
            record(true, true);
            markB();
          } else if (side == 0 && !frontAlt && backAlt) {
            if (!m_bSideDone[1]) record(true, false);
            record(false, true);
            markF();
          } else if (side == 0 && frontAlt && !backAlt) {
            if (!m_bSideDone[1]) {
              record(true, true);
              markB();
            }
            record(false, false);
          }
        } else if (autoColour && !SheetComplete() && m_bSideDone[other]) {
          // The other side is finished, so its second-window record is read if it was missed,
          // before or after the current side's depending on the window in use.
          if (side == 1) {
            if (!m_bAltRecordRead[0] && m_byWindow[1] == 0) {
              record(false, true);
              markF();
            }
            record(true, m_byWindow[1] == 0);
            if (m_byWindow[1] == 0) markB();
            if (!m_bAltRecordRead[0] && m_byWindow[1] == 1) {
              record(false, true);
              markF();
            }
          } else {
            if (!m_bAltRecordRead[1] && m_byWindow[1] == 1) {
              record(true, true);
              markB();
            }
            record(false, m_byWindow[0] == 0);
            if (m_byWindow[0] == 0) markF();
            if (!m_bAltRecordRead[1] && m_byWindow[1] == 0) {
              record(true, true);
              markB();
            }
          }
        }
        if (recordError != LLD_OK) return exitWith(recordError);
      }
      // Noted here and carried out at the next image start, so the block just read still counts
      // for its own side.
      if (!SheetComplete() && !m_bSideDone[other]) m_bSwitchSide = true;
    } else if (!twoSided && autoColour && m_bImageStart && m_byWindow[0] == 0) {
      // The one-sided counterpart: a front still in its primary window has its second record read
      // when the image has to start again.
      record(false, true);
      markF();
      if (recordError != LLD_OK) return exitWith(recordError);
    }

    // --- 6. Tail.
    if (m_bImageStart && bytes == 0 && !endOfImage) {
      if (++idlePasses > kMaxIdlePasses) return exitWith(kCommunicationError);
      continue;
    }
    if (!endOfImage) {
      *boundary = LLD_BOUNDARY_DATA;
    } else {
      // --- 7. End of a side image.
      if (w->byCompressionType == 0 && m_ulSideBytes[side] > m_ulExpectedBytes[side]) {
        // The scanner can send more than the final line count. With 25245000 bytes expected and
        // 25260300 received, the excess is 15300, or two lines of 7650.
        const DWORD excess = m_ulSideBytes[side] - m_ulExpectedBytes[side];
        // Just the block in hand can still be shortened. An excess as large as this block or
        // larger is left as it is.
        if (excess < *delivered) {
          // The lines cut off are not part of the image: the counts the
          // metadata reports must not include them.
          *delivered -= excess;
          m_ulSideBytes[side] -= excess;
          m_ulTotalBytes[side] = m_ulSideBytes[side];
        }
      }
      if (twoSided && !SheetComplete() && blankDetect) {
        // Asks about the other side, so that a blank back closes the sheet now and does not leave
        // the caller waiting for a second image.
        const SideInfo info = record(side == 0, false);
        if (recordError != LLD_OK) return exitWith(recordError);
        if (side == 0) m_bSideDone[1] = (info.byFlags_0x00 & kSideInfoNoFurtherImage) != 0;
      }
      *boundary = m_bSideDone[0] && (!twoSided || m_bSideDone[1]) ? LLD_BOUNDARY_END_OF_PAGE : LLD_BOUNDARY_END_OF_SIDE;

      // Called after the boundary is set and while m_bySide still names the side that ended, since
      // both the sheet type and the feed error are looked up for that side.
      LLDError r = PrepareNextImage();
      const WindowDescriptor& doc = *m_Settings.GetWindowDescription(false, false);
      const bool doubleFeedOn = (doc.bySupportedFeatures_0x38 & k38DoubleFeedDetect) != 0;
      const bool foldedOn = (doc.byMirrorImage & k2AFoldedCornerDetect) != 0;
      if (twoSided && !SheetComplete() &&
          (((r == kDoubleFeed || r == kDoubleFeedContinue) && doubleFeedOn) ||
           ((r == kFoldedCorner || r == kFoldedCornerContinue) && foldedOn))) {
        // The rest of the sheet is delivered before the feed error.
        m_ulDeferredError = r;
        m_bDeferredError = true;
        r = LLD_OK;
      }
      // The second side is done as well, so the feed error put aside after the first one is
      // reported now.
      if (m_bDeferredError && m_bSideDone[0] && m_bSideDone[1]) {
        r = m_ulDeferredError;
        m_bDeferredError = false;
        m_ulDeferredError = LLD_OK;
      }
      if (StopAndContinue(r)) {
        // The image goes out as a success. The stored code puts the error text into its metadata
        // and makes the next Read issue a new SCAN; until then no sheet can follow, so the engine
        // does not wait for one.
        m_errDFDErrWait = r;
        furtherSheet = false;
        r = LLD_OK;
      } else if (r != LLD_OK) {
        m_bImageStart = true;
        return exitWith(r);
      }

      // PrepareNextImage has already raised the count, so a limit of 2 is reached after the second
      // image, when the count is 3.
      if (m_ulImageLimit != 0 && m_ulImageLimit < m_ulImageCount) {
        furtherSheet = false;
        *boundary = LLD_BOUNDARY_END_OF_JOB;
        FlushKeyEvents();
        m_TessalineScanner.SetWindow(nullptr);
        SetCommandTimeout(kSheetCheckTimeout);
        LLD_INFO(L"Timeout set to %d ms", kSheetCheckTimeout);
        BYTE paper = 0;
        BYTE documentSize = 0;
        const bool checked = m_TessalineScanner.ReadDocument(&paper, &documentSize);
        SetCommandTimeout(m_ulCommandTimeout);
        LLD_INFO(L"Timeout set to %d ms", m_ulCommandTimeout);
        // The paper answer itself is not used: what counts is whether the scanner still answers
        // after the last image.
        if (!checked) r = LastCommandError();
      }

      if (SheetComplete()) {
        if (furtherSheet) {
          DWORD amount = 0;
          bool busy = false;
          // Clears the sheet's progress and any error put aside, so a new failure has to be stored
          // after this call, as is done below.
          const LLDError finished = FinishSheet(&amount, &busy);
          if (finished == LLD_OK && amount == 0) {
            *boundary = LLD_BOUNDARY_END_OF_JOB;
            FlushKeyEvents();
            m_TessalineScanner.SetWindow(nullptr);
          } else if (finished == kNoPaper) {
            m_bImageStart = true;
            r = finished;
          } else if (finished != LLD_OK) {
            if (busy) {
              r = finished;
            } else {
              // The image in hand is good, so it is delivered first and the next Read raises this
              // failure. A busy scanner is the exception and is reported at once.
              m_ulDeferredError = finished;
              m_bDeferredError = true;
            }
          }
        } else {
          m_bImageStart = true;
        }
      } else if (!backOnly) {
        // The other side is still to come. A back-only job does not leave here, because its front
        // must not reach the caller.
        return exitWith(r);
      }
      if (r != LLD_OK) return exitWith(r);
    }

    // --- 8. End check of a back-only job: the front is never returned.
    if (backOnly) {
      // Front data is dropped by going round again: the next pass sets the size to 0 and reads
      // over the buffer. The boundary is stored by hand because Read does not get to do it between
      // passes.
      if (side == 0 && (*boundary == LLD_BOUNDARY_DATA || *boundary == LLD_BOUNDARY_END_OF_SIDE)) {
        m_ulBoundary = *boundary;
        if (++idlePasses > kMaxIdlePasses) return exitWith(kCommunicationError);
        continue;
      }
      // The back is complete but the scanner still holds the rest of the front, which has to be
      // fetched before the sheet can end. It goes into a buffer of its own, so the back's last
      // block stays in the caller's buffer until the function returns.
      if (m_bSideDone[1] && !m_bSideDone[0]) {
        if (!draining) {
          const DWORD drainBytes = m_ulBytesPerLine[0] ? m_ulMaxRawRead / m_ulBytesPerLine[0] * m_ulBytesPerLine[0] : 0;
          const DWORD want = windowOf(0)->byCompressionType != 0 ? m_ulMaxCompressedRead : drainBytes;
          try {
            drain.resize(want);
          } catch (const std::bad_alloc&) {
            drain.clear();
          }
          // Covers a failed allocation as well as a front without a line size, where the wanted
          // size is 0. The scan is cancelled because the front cannot be fetched.
          if (drain.empty()) {
            CancelOperation();
            m_ulBoundary = *boundary = LLD_BOUNDARY_END_OF_JOB;
            m_ulStatus = LLD_STATUS_LOCKED;
            return LLD_ERR_OUT_OF_MEMORY;
          }
          draining = true;
        }
        m_bSwitchSide = true;
        m_bImageStart = true;
        m_ulBoundary = *boundary;
        // Counted as idle although the back's block is waiting; the bytes drained from the front
        // set the counter back.
        if (++idlePasses > kMaxIdlePasses) return exitWith(kCommunicationError);
        continue;
      }
      // Draining ends on the front, so the side is set back for Read, which takes the metadata of
      // the block from m_bySide.
      m_bySide = 1;
    }
    return exitWith(LLD_OK);
  }
}
