// The start of a scan job: the scanner is made ready, the background line
// buffer built, the support information refreshed, the gamma tables, windows
// and image sizes of both sides set up, the imprinter, patch-code and feed
// settings sent, and SCAN issued once paper is loaded.
#include <cstring>
#include <ctime>
#include <new>

#include "driver/lld/kpx_tessaline_lld.h"
#include "driver/log_sites.h"
#include "driver/settings/gamma_settings.h"
#include "foundation/log/func_trace.h"
#include "pal/threads/clock.h"

namespace {

// Window byte 0x45 (auto colour) and the gamma download of byte 0x2C.
constexpr BYTE kGammaDownloadTables = 0x80;
// Also the answer when a refused SCAN leaves no sense to report, so the caller sees an empty
// feeder and not a success.
constexpr BYTE kNoPaperLoaded = 7;
constexpr DWORD kReadyPause = 100;
// The one code on which WaitScannerReady goes on polling; a different code ends its wait.
constexpr DWORD kNotReady = 3;

// True when each entry maps to its own index. A single changed entry, such as 128 mapped to 130,
// makes the table count as a correction.
bool IsIdentity(const BYTE* table) {
  for (int i = 0; i < kGammaEntries; ++i)
    if (table[i] != i) return false;
  return true;
}

}  // namespace

// The trace is given the address of the result, which is why the functions here write "return
// result = code": the traced variable then holds what is returned. The macro expands to more than
// one statement, so it cannot be the body of an if without braces.
#define SCAN_TRACE(name, result)                                                \
  FV_FUNC_TRACE(trace, name);                                                   \
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) trace->TraceParams(&(result), nullptr)

// The leading :: is needed. Without it the name would find this member again and the call would
// recurse without end.
bool CKPXTessalineLLD::BuildGammaTable(BYTE* table, const ToneParams& tone) {
  ::BuildGammaTable(table, tone);
  return true;
}

// One-bit lines drop a rest of fewer than 8 pixels, and a depth other than 1 or 8 counts as three
// bytes per pixel. 2550 pixels give 318 bytes at 1 bit, 2550 at 8 bits and 7650 at 24 bits.
DWORD CKPXTessalineLLD::BytesPerLine(DWORD pixels, BYTE bitsPerPixel) {
  if (bitsPerPixel == 1) return pixels / 8;
  if (bitsPerPixel == 8) return pixels;
  return 3 * pixels;
}

// The sizes arrive big-endian. On failure both outputs keep their old values and the caller takes
// the reason from the kept sense.
bool CKPXTessalineLLD::ReadImageSize(bool back, bool secondWindow, DWORD& pixels, DWORD& lines) {
  ImageSizeRecord record{};
  const Cdb cdb = ReadImageSizeCdb(WindowIdOf(back, secondWindow));
  if (!m_TessalineScanner.DoSCSICommand(cdb.data(), cdb.length, &record, sizeof record, CTessalineInterface::kDataIn,
                                        true))
    return false;
  pixels = GetBE32(record.byPixelsPerLine);
  lines = GetBE32(record.byLines);
  return true;
}

// The scanner counts as ready when it passes the unit test and then also accepts an empty
// SetWindow. A failure of either is translated from the sense that command left, and "not ready"
// starts another round.
LLDError CKPXTessalineLLD::WaitScannerReady(DWORD dwTimeout) {
  LLDError result = LLD_OK;
  SCAN_TRACE(L"WaitScannerReady", result);
  LLD_INFO(L"WaitScannerReady Params: dwTimeout= %d ms", dwTimeout);
  const DWORD start = GetTickCount();
  for (;;) {
    bool ready = m_TessalineScanner.TestUnitReady();
    if (ready) {
      ready = m_TessalineScanner.SetWindow(nullptr);
      if (!ready) Sleep(kReadyPause);
    }
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
    // 0x200, or 512 ms. The check comes before the result is looked at, so a scanner that gets
    // ready too late still gives a timeout.
    if (GetTickCount() - start > dwTimeout) return result = LLD_ERR_TIMEOUT;
    const LLDError code = ready ? LLD_OK : m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense());
    if (code != kNotReady) return result = code;
  }
}

// Does nothing unless the last job has ended. A failure leaves the boundary at end of job, so the
// next call prepares from the beginning.
LLDError CKPXTessalineLLD::PrepareScan() {
  LLDError result = LLD_OK;
  SCAN_TRACE(L"PrepareScan", result);
  if (m_ulBoundary != LLD_BOUNDARY_END_OF_JOB) return result;

  m_bGammaIdentity = true;
  for (int s = 0; s < 2; ++s) m_ulLines[s] = m_ulSheetTypeResult[s] = m_ulPatchResult[s] = 0;

  // A copy, so the later steps work with one set of values although ApplyNvData runs on the
  // settings in between.
  const WindowDescriptor w0 = *m_Settings.GetWindowDescription(false, false);
  const SourceScanMode mode = m_Settings.GetSourceScanMode();
  const bool twoSided = mode.bySideMode != kSideModeFront;
  // Zero means no limit. The image count starts at 1 and is raised after each image, so the read
  // engine's test "limit < count" stops a limit of 1 after the first image (1 < 2) and a limit of
  // 2 after the second (2 < 3).
  m_ulImageLimit = w0.byContinuScanningPage != 1 ? 0 : (twoSided ? 2 : 1);

  m_bySide = 0;
  for (int s = 0; s < 2; ++s) {
    m_ulSideBytes[s] = m_ulTotalBytes[s] = 0;
    m_bSideDone[s] = m_bAltRecordRead[s] = false;
  }
  m_bImageStart = true;
  m_bSwitchSide = false;
  m_bDeferredError = false;
  m_ulDeferredError = LLD_OK;

  result = WaitScannerReady(kReadyTimeout);
  if (result != LLD_OK) return result;
  m_TessalineScanner.SetWindow(nullptr);

  // The background line buffer: one line of the widest scan for each side.
  const DWORD pixels = (m_Settings.GetMaxScanWidth() * w0.wXRes / 1000) / 8 * 8;
  // The pixel count was rounded down to a multiple of 8: a width of 8500 at a resolution of 300
  // gives 2550, then 2544. A line then takes 7632 bytes in composition 5, 318 in composition 0 and
  // 2544 otherwise.
  const DWORD lineBytes = w0.byImgComposition == 5 ? 3 * pixels
                          : w0.byImgComposition == 0 ? (pixels + 7) / 8
                                                      : pixels;
  const DWORD backgroundSize = 2 * lineBytes;
  // Emptied before the resize so that the old lines are not copied into the new block and their
  // memory can be given back first.
  m_pbyBackground.clear();
  m_pbyBackground.shrink_to_fit();
  try {
    m_pbyBackground.resize(backgroundSize);
  } catch (const std::bad_alloc&) {
    m_pbyBackground.clear();
    LLD_ERROR(L"ReadBackground failed because malloc(%d) failed", backgroundSize);
    return result = LLD_ERR_OUT_OF_MEMORY;
  }

  SupportInfo support{};
  if (!m_TessalineScanner.ReadSupportInfo(&support)) {
    LLD_ERROR(L"PrepareScan failed because ReadSupportInfo() failed");
    return result = LLD_ERR_UNEXPECTED;
  }
  m_scannerData.supportInfo = support;
  UpdateProcessScannerData([&support](ProcessScannerData& process) { process.supportInfo = support; });
  m_Settings.ApplyNvData();
  const BYTE features = support.bySupportedFeatures;
  // The front's line fills the first half and the back's the second; a side whose black-background
  // bit is set gets 0, otherwise 255.
  std::memset(m_pbyBackground.data(), (features & kSupportFrontBlackBackground) ? 0 : 255, lineBytes);
  std::memset(m_pbyBackground.data() + lineBytes, (features & kSupportBackBlackBackground) ? 0 : 255, lineBytes);

  const bool topImprinter = m_Settings.IsImprinterOn(kImprinterTopBefore);
  const bool bottomImprinter = m_Settings.IsImprinterOn(kImprinterBottomAfter);
  if (topImprinter || bottomImprinter) {
    // The clock is sent when either imprinter is switched on, and a refusal does not stop the job
    // because the result is not looked at.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ScannerTime time{};
    // tm_year counts from 1900, so 2024 is sent as 124, and a byte lasts until 2155. tm_mon counts
    // from 0, hence the 1 added below.
    time.byYear = static_cast<BYTE>(local.tm_year);
    time.byMonth = static_cast<BYTE>(local.tm_mon + 1);
    time.byDay = static_cast<BYTE>(local.tm_mday);
    time.byHour = static_cast<BYTE>(local.tm_hour);
    time.byMinute = static_cast<BYTE>(local.tm_min);
    time.bySecond = static_cast<BYTE>(local.tm_sec);
    m_TessalineScanner.SetTime(&time);
  }

  const bool autoColour = w0.byAutoColorMode != 0;
  // Reads the sense kept from the failed command, so it has to run before another command is sent.
  auto failed = [this] { return m_TessalineScanner.SenseToError(&m_TessalineScanner.KeptSense()); };
  if (w0.byGammaCorrection == kGammaDownloadTables) {
    for (int side = 0; side < 2; ++side) {
      const bool back = side == 1;
      // The side's tables of a composition, each through the tone curve.
      auto tablesOf = [&](BYTE composition, const ToneParams& tone, BYTE (&out)[3][kGammaEntries]) {
        BYTE* tables[3] = {};
        WORD size = 0;
        // The flag passed here means "front", hence the negation. A table left null is replaced
        // below by a straight line, so the tone curve has something to work on.
        m_Settings.GetGammaTable(&tables[0], &tables[1], &tables[2], &size, !back, composition);
        for (int t = 0; t < 3; ++t) {
          if (tables[t])
            std::memcpy(out[t], tables[t], kGammaEntries);
          else
            for (int i = 0; i < kGammaEntries; ++i) out[t][i] = static_cast<BYTE>(i);
          BuildGammaTable(out[t], tone);
        }
      };
      BYTE primary[3][kGammaEntries];
      tablesOf(w0.byImgComposition, m_Settings.GetToneParams(back, false), primary);
      // Reset for the front alone. A front table that is not the identity therefore leaves the
      // flag false through the back's turn as well.
      if (!back) m_bGammaIdentity = true;
      if (m_bGammaIdentity)
        m_bGammaIdentity = IsIdentity(primary[0]) &&
                           (w0.byImgComposition <= 1 || (IsIdentity(primary[1]) && IsIdentity(primary[2])));
      if (w0.byBitsPerPixel == 24) {
        const BYTE channels[3] = {kGammaChannelRed, kGammaChannelGreen, kGammaChannelBlue};
        for (int t = 0; t < 3; ++t)
          if (!m_TessalineScanner.SendGammaCorrData(primary[t], channels[t], back)) return result = failed();
      }
      // The second window and a one-bit primary window share one gamma channel. With auto colour
      // the channel goes to the second window's table, so the one-bit case is reached without auto
      // colour only.
      if (autoColour) {
        BYTE second[3][kGammaEntries];
        tablesOf(m_Settings.GetWindowDescription(false, true)->byImgComposition, m_Settings.GetToneParams(back, true),
                 second);
        if (!m_TessalineScanner.SendGammaCorrData(second[0], kGammaChannelSecondOrBinary, back))
          return result = failed();
      } else if (w0.byBitsPerPixel == 1) {
        if (!m_TessalineScanner.SendGammaCorrData(primary[0], kGammaChannelSecondOrBinary, back))
          return result = failed();
      }
      if (w0.byBitsPerPixel == 8 && !m_TessalineScanner.SendGammaCorrData(primary[0], kGammaChannelGrey, back))
        return result = failed();
    }
  } else {
    m_bGammaIdentity = false;
  }

  // The windows: the primary one of the front, and its auto-colour alternative.
  auto sendWindow = [this](const WindowDescriptor& window) {
    SetWindowData data{};
    data.Window = window;
    return m_TessalineScanner.SetWindow(&data);
  };
  // Has to come before the image size is read, since the size is asked for this window.
  if (!sendWindow(w0)) return result = failed();
  const WindowDescriptor alt = *m_Settings.GetWindowDescription(false, true);
  if (autoColour && !sendWindow(alt)) return result = failed();

  DWORD linePixels = 0;
  DWORD lines = 0;
  if (!ReadImageSize(false, false, linePixels, lines)) return result = failed();
  m_ulPixelsPerLine = linePixels;
  const DWORD bytesPerLine = BytesPerLine(linePixels, w0.byBitsPerPixel);
  // Both sides start with the front's figures; a two-sided job replaces the back's further down.
  for (int s = 0; s < 2; ++s) {
    m_ulBytesPerLine[s] = bytesPerLine;
    m_ulExpectedBytes[s] = lines * bytesPerLine;
  }

  if (twoSided) {
    // The back gets the front's window with its own identifier and the back's
    // own rotation bits.
    WindowDescriptor back = w0;
    back.byWindowIdentifier = kWindowBack;
    back.byImageFlags = m_Settings.GetWindowDescription(true, false)->byImageFlags;
    if (!sendWindow(back)) return result = failed();
    if (autoColour) {
      WindowDescriptor backAlt = alt;
      // The back bit is added to the alternative's identifier, so its other bits stay as they are.
      backAlt.byWindowIdentifier = static_cast<BYTE>(alt.byWindowIdentifier | kWindowBack);
      backAlt.byImageFlags = m_Settings.GetWindowDescription(true, true)->byImageFlags;
      if (!sendWindow(backAlt)) return result = failed();
    }
    DWORD backPixels = 0;
    DWORD backLines = 0;
    if (!ReadImageSize(true, false, backPixels, backLines)) return result = failed();
    m_ulBytesPerLine[1] = BytesPerLine(backPixels, w0.byBitsPerPixel);
    m_ulExpectedBytes[1] = backLines * m_ulBytesPerLine[1];
  }

  // Needs the setting and the scanner's feature bit together. With the setting alone the imprinter
  // parameters are left out and the scan goes on.
  if (topImprinter && (features & kSupportFrontPreImprinter)) {
    const ImprinterParams& top = m_Settings.GetImprinterParams(kImprinterTopBefore);
    if (!m_TessalineScanner.SetImprinterParams(&top, top.byReserved_0x04[0], true)) return result = failed();
  }
  if (bottomImprinter && (features & kSupportBackPostImprinter)) {
    const ImprinterParams& bottom = m_Settings.GetImprinterParams(kImprinterBottomAfter);
    if (!m_TessalineScanner.SetImprinterParams(&bottom, bottom.byReserved_0x04[0], false)) return result = failed();
  }
  if (m_Settings.IsPatchCodeOn() && !m_TessalineScanner.SetBarcodeParams(&m_Settings.GetPatchCodeParams()))
    return result = failed();
  if (m_Settings.IsManualFeed() && !m_TessalineScanner.SetManualFeedTimeout(0xFFFF)) return result = failed();

  m_bImageStart = true;
  BYTE paper = 0;
  BYTE documentSize = 0;
  if (!m_TessalineScanner.ReadDocument(&paper, &documentSize)) return result = failed();
  if (!paper) return result = kNoPaperLoaded;
  if (!m_TessalineScanner.Scan()) {
    // A refused SCAN means an empty feeder when the scanner says so or says
    // nothing; anything else it reports (the cover open, a jam, an internal
    // error, a lost connection) is the reason the user must be told.
    const LLDError code = failed();
    return result = (code == LLD_OK || code == kNoPaperLoaded) ? kNoPaperLoaded : code;
  }

  m_byWindow[0] = m_byWindow[1] = 0;
  // Set after SCAN was accepted. From here on PrepareScan returns at once until the job ends.
  m_ulBoundary = LLD_BOUNDARY_DATA;
  return result;
}
