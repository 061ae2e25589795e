/*
 * Reads the gamma tables and tone settings of the streams in the supported document and computes
 * tone curves. ParseGammaTables walks document sources, image sources and streams; for a stream it
 * calls ReadToneParams, then ParseGamma for its tables, and files the results by source set, side
 * and composition. GetGammaTable and GetToneParamsForComposition pick from the stored arrays
 * through m_nActiveSource. BuildGammaTable stands apart from that walk and rewrites a table in
 * place through ComputeToneCurve. The text parsers find entries by fixed position, so they
 * normalise the spacing first.
 */
#include "driver/settings/gamma_settings.h"

#include <cmath>
#include <cstring>
#include <string>

#include "driver/log_sites.h"
#include "driver/settings/scanner_settings_tes.h"
#include "driver/settings/settings_xml.h"
#include "foundation/log/func_trace.h"

namespace {

// The text of a table as the parsers read it: line breaks removed, runs of
// spaces made one, blanks at both ends dropped.
std::wstring CleanTableText(const wchar_t* text) {
  // Line breaks vanish without leaving a space, so entries on two lines need a space beside the
  // break to stay apart. A space before the break and indentation after it still merge into one,
  // because the test looks at the last character kept, not the last one read. Null text gives an
  // empty string.
  std::wstring out;
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    if (*p == L'\r' || *p == L'\n') continue;
    if (*p == L' ' && !out.empty() && out.back() == L' ') continue;
    out += *p;
  }
  const std::size_t first = out.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  return out.substr(first, out.find_last_not_of(L" \t") - first + 1);
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// One entry at a position: "0x" and one to `maxDigits` hex digits.
bool ReadHexEntry(const std::wstring& text, std::size_t at, int maxDigits, unsigned& value) {
  if (at + 2 >= text.size() || text[at] != L'0' || text[at + 1] != L'x') return false;
  value = 0;
  int digits = 0;
  // Stops at the first character that is not a hex digit, so "0x5 " reads as 5. Within a table
  // such a short entry shifts the rest: in "0x5 0x06" the second entry is looked for at position
  // 5, where the "x" stands, and that read fails.
  for (std::size_t i = at + 2; i < text.size() && digits < maxDigits; ++i, ++digits) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return digits > 0;
}

// The table slots of a stream type and the record it fills.
struct StreamTables {
  ToneComposition composition;
  struct Table {
    GammaTable slot;
    const wchar_t* element;  // below Gamma/EightBit
    const wchar_t* name;     // in the messages
  } tables[3];
  // Loops must stop at count: the unused elements of tables are zero-filled, and a zero slot is
  // kGammaRed.
  int count;
};

StreamTables TablesOf(const CComBSTR& type) {
  if (type == L"Color")
    return {kToneColor,
            {{kGammaRed, L"Red", L"red"}, {kGammaGreen, L"Green", L"green"}, {kGammaBlue, L"Blue", L"blue"}},
            3};
  if (type == L"Gray") return {kToneGray, {{kGammaGray, L"Gray", L"gray"}}, 1};
  // Any type other than Color and Gray counts as bilevel. Its text comes from the same Gray
  // element but goes to the bilevel slot, so gray and bilevel streams do not overwrite each other.
  return {kToneBilevel, {{kGammaBilevel, L"Gray", L"gray"}}, 1};
}

// The user's value v (1..255, 128 neutral) combined with a hardware preset
// d: 128 gives d, the lower half maps onto 0..d, the upper half onto d..255.
int CombineWithPreset(int v, int d) {
  // With a preset of 100, 64 gives 50 and 192 gives 64 * 155 / 128 + 100 = 177. The multiplication
  // has to come first, since 64 / 128 is 0 in integers.
  if (v == 128) return d;
  if (v < 128) return v * d / 128;
  return (v - 128) * (255 - d) / 128 + d;
}

// The same for the gamma: 1.0 gives t, 0.5..1.0 maps onto 0.5..t and
// 1.0..4.0 onto t..4.0.
double CombineGammaWithPreset(double g, double t) {
  // Both halves meet at t, so there is no jump around 1.0. A gamma of 2.0 with t = 1.6 gives 2.4 *
  // 1.0 / 3.0 + 1.6 = 2.4; 0.75 with t = 1.5 gives 1.0.
  if (g == 1.0) return t;
  if (g < 1.0) return (t - 0.5) * (g - 0.5) * 2.0 + 0.5;
  return (4.0 - t) * (g - 1.0) / 3.0 + t;
}

}  // namespace

ToneComposition ToneCompositionOf(BYTE imageComposition) {
  if (imageComposition == 5) return kToneColor;
  if (imageComposition == 2) return kToneGray;
  return kToneBilevel;
}

int ComputeToneCurve(int input, int brightness, int contrast, double gamma) {
  double x = input / 255.0;
  // The factor is 1/128, so byte settings give -1 to just under 1. Negative values scale x towards
  // 0, positive ones move it towards 1: brightness 192 gives 0.5 and lifts input 0 to 0.5, which
  // leaves as 127 when contrast and gamma are neutral.
  const double db = (brightness - 128) * 0.0078125;
  if (db < 0)
    x = x * (db + 1);
  else
    x = x + (1 - x) * db;
  const double dc = (contrast - 128) * 0.0078125;
  // The exponent bends the lower half, and the upper half mirrors it, so 0.5 stays fixed. Contrast
  // 192 gives p = 2, which takes 0.25 to 0.125 and 0.75 to 0.875. Contrast must stay below 256,
  // where 1 - dc would reach 0.
  const double p = dc < 0 ? dc + 1 : 1 / (1 - dc);
  const double m = x > 0.5 ? 1 - x : x;
  const double h = std::pow(2 * m, p) * 0.5;
  const double y = x > 0.5 ? 1 - h : h;
  // The negated comparison that follows also catches NaN, for which out < 0 would be false; both
  // range tests must precede the conversion to int.
  const double out = std::pow(y, 1 / gamma) * 255;
  // A gamma of 0 or below (never offered by the documents) must not give a
  // value outside the table.
  if (!(out >= 0)) return 0;
  if (out >= 255) return 255;
  return static_cast<int>(out);
}

void BuildGammaTable(BYTE* table, const ToneParams& tone) {
  // The curve needs its own array: the reversal reads entry 255 - k, which an in-place pass would
  // already have overwritten in the second half. The table is taken as 256 one-byte entries, not
  // as the two-byte layout.
  BYTE curve[kGammaEntries];
  for (int i = 0; i < kGammaEntries; ++i) {
    int v = ComputeToneCurve(table[i], tone.brightness, tone.contrast, tone.gamma);
    // A value equal to a level is kept: with a black level of 10, 9 becomes 0 and 10 stays.
    if (v < tone.blackLevel) v = 0;
    if (v > tone.whiteLevel) v = 255;
    curve[i] = static_cast<BYTE>(v);
  }
  // An identity curve passes through unchanged, as 255 - (255 - k) is k. If curve[255] is 240,
  // entry 0 becomes 15.
  for (int k = 0; k < kGammaEntries; ++k) table[k] = static_cast<BYTE>(255 - curve[255 - k]);
}

// Decodes into a local buffer and copies at the end, so a failure leaves pbyData as it was.
// Success writes all 512 bytes in either layout, so the target must be that large; with 8-bit
// gamma the upper 256 bytes become zero.
bool CKPXScannerSettingsBase::ParseGamma(const wchar_t* text, BYTE* pbyData) {
  // Declared before the trace, which is given its address and so must not outlive it.
  bool result = false;
  FV_FUNC_TRACE(trace, L"ParseGamma");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParamsBool(&result, L"pbyData = 0x%X", LogPtr(pbyData));
    if (pbyData) trace->AddOutParams(L"*pbyData = %d ...", pbyData, 0, nullptr);
  }
  if (!pbyData) {
    LLD_ERROR(L"ParseGamma failed because of invalid pbyData");
    return result;
  }
  const std::wstring clean = CleanTableText(text);
  // 256 entries of "0x" and two digits, joined by single spaces.
  if (clean.size() < 5 * kGammaEntries - 1) {
    LLD_ERROR(L"ParseGamma failed because of wrong string length");
    return result;
  }
  const bool wide = UsesSixteenBitGamma();
  BYTE work[kGammaTableBytes] = {};
  for (int i = 0; i < kGammaEntries; ++i) {
    unsigned value = 0;
    // Entry i starts at 5 * i, four characters and a space each. The minimum length is 1279
    // because no space follows the last entry; text beyond that entry is not read.
    if (!ReadHexEntry(clean, 5 * static_cast<std::size_t>(i), 2, value)) {
      LLD_ERROR(L"ParseGamma failed because of bad value");
      return result;
    }
    if (wide) {
      // In the wide layout entry 3 with the text "0x80" fills byte 6 with 0 and byte 7 with 0x80.
      work[2 * i] = 0;
      work[2 * i + 1] = static_cast<BYTE>(value);
    } else {
      work[i] = static_cast<BYTE>(value);
    }
  }
  std::memcpy(pbyData, work, sizeof work);
  result = true;
  return result;
}

// Works like ParseGamma with a stride of 6 and up to three digits, so an entry is at most 0xFFF.
// pMatrix must have room for nine WORDs and is written only when all nine entries were read.
bool CKPXScannerSettingsBase::ParseMatrix(const wchar_t* text, WORD* pMatrix) {
  bool result = false;
  FV_FUNC_TRACE(trace, L"ParseMatrix");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParamsBool(&result, L"pMatrix = 0x%X", LogPtr(pMatrix));
    if (pMatrix) trace->AddOutParams(L"*pMatrix = %d ...", pMatrix, 3, nullptr);
  }
  if (!pMatrix) {
    LLD_ERROR(L"ParseMatrix failed because of invalid pMatrix");
    return result;
  }
  const std::wstring clean = CleanTableText(text);
  // Nine entries of "0x" and three digits, joined by single spaces.
  if (clean.size() < 6 * 9 - 1) {
    LLD_ERROR(L"ParseMatrix failed because of wrong string length");
    return result;
  }
  WORD work[9] = {};
  for (int i = 0; i < 9; ++i) {
    unsigned value = 0;
    if (!ReadHexEntry(clean, 6 * static_cast<std::size_t>(i), 3, value)) {
      LLD_ERROR(L"ParseMatrix failed because of bad value");
      return result;
    }
    work[i] = static_cast<WORD>(value);
  }
  std::memcpy(pMatrix, work, sizeof work);
  result = true;
  return result;
}

void CKPXScannerSettingsBase::GetGammaTable(BYTE** ppbyRed, BYTE** ppbyGreen, BYTE** ppbyBlue, WORD* pwSize,
                                            bool bFront, BYTE byComposition) {
  FV_FUNC_TRACE(trace, L"GetGammaTable");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
    trace->LogParams(L"ppbyRed = 0x%X, ppbyGreen = 0x%X, ppbyBlue = 0x%X, pwSize = 0x%X", LogPtr(ppbyRed),
                     LogPtr(ppbyGreen), LogPtr(ppbyBlue), LogPtr(pwSize));
  if (pwSize) *pwSize = UsesSixteenBitGamma() ? kGammaTableBytes : kGammaEntries;
  // The pointers handed out lead into this block, not to copies, so writing through them changes
  // the stored tables. Any active source other than 1 selects the first set.
  GammaBlock& block = m_GammaTables[m_nActiveSource == 1 ? 1 : 0][bFront ? 0 : 1];
  GammaTable red = kGammaRed, green = kGammaGreen, blue = kGammaBlue;
  // Composition 0 gives the Bilevel table for all three channels, 1 and 2 give the Gray one, and
  // higher values keep the separate colour tables.
  if (byComposition == 0)
    red = green = blue = kGammaBilevel;
  else if (byComposition <= 2)
    red = green = blue = kGammaGray;
  if (ppbyRed) *ppbyRed = block.tables[red];
  if (ppbyGreen) *ppbyGreen = block.tables[green];
  if (ppbyBlue) *ppbyBlue = block.tables[blue];
}

// The paths are relative, so the store must stand on the stream to be read. tone is filled only at
// the end and stays untouched on failure.
bool CScannerSettings_Tes::ReadToneParams(MSXML6StoreBSTR& store, ToneParams& tone) {
  int brightness = store.GetInt(L".//Brightness/Range/Value", -1);
  if (brightness < 0) {
    LLD_ERROR(L"ConvertXmlToSettings failed to find current Brightness value");
    return false;
  }
  int contrast = store.GetInt(L".//Contrast/Range/Value", -1);
  if (contrast < 0) {
    LLD_ERROR(L"ConvertXmlToSettings failed to find current Contrast value");
    return false;
  }
  // A decimal of the document; false when it is missing or not a number.
  auto decimal = [&store](const wchar_t* path, double& value) {
    CComBSTR text;
    long long millionths = 0;
    if (!store.GetString(path, text) || !ReadMillionths(std::wstring(text.view()), millionths)) return false;
    value = static_cast<double>(millionths) / 1000000.0;
    return true;
  };
  double gamma = 0;
  if (!decimal(L".//GammaCorrection/Range/Value", gamma)) {
    LLD_ERROR(L"ConvertXmlToSettings failed to find current Gamma value");
    return false;
  }

  // Bilevel streams in the dynamic-threshold mode scan with the hardware
  // presets, moved by the user's settings, unless tuning asks for the user's
  // values as they are.
  CComBSTR reduction;
  if (!m_bTuneDT && store.GetString(L".//BitDepthReductions/Enum/Value[@IsCurrent=\"true\"]", reduction) &&
      reduction == L"Dynamic") {
    const int presetBrightness = store.GetInt(L".//DT_HW_Brightness/Range/Value", -1);
    // A missing preset reads as -1 and, like a preset of 0, leaves the user's value alone.
    // Combining happens on ints, before the values are narrowed to BYTE.
    if (presetBrightness > 0) brightness = CombineWithPreset(brightness, presetBrightness);
    const int presetContrast = store.GetInt(L".//DT_HW_Contrast/Range/Value", -1);
    if (presetContrast > 0) contrast = CombineWithPreset(contrast, presetContrast);
    double presetGamma = 0;
    if (decimal(L".//DT_HW_GammaCorrection/Range/Value", presetGamma))
      gamma = CombineGammaWithPreset(gamma, presetGamma);
  }
  tone.brightness = static_cast<BYTE>(brightness);
  tone.contrast = static_cast<BYTE>(contrast);
  // The defaults 255 and 0 make the level tests in BuildGammaTable do nothing, so a stream without
  // levels is still accepted.
  tone.whiteLevel = static_cast<BYTE>(store.GetInt(L".//WhiteLevel/Range/Value", 255));
  tone.blackLevel = static_cast<BYTE>(store.GetInt(L".//BlackLevel/Range/Value", 0));
  tone.gamma = gamma;
  return true;
}

// Tables are parsed straight into the caller's blocks, so those read before a failure stay written
// although the result is false. A tone record is stored only after all tables of its stream were
// read.
bool CScannerSettings_Tes::ParseGammaTables(MSXML6StoreBSTR& store, GammaBlock& firstFront, GammaBlock& firstBack,
                                            GammaBlock& secondFront, GammaBlock& secondBack,
                                            ToneTriple& firstFrontTones, ToneTriple& firstBackTones,
                                            ToneTriple& secondFrontTones, ToneTriple& secondBackTones) {
  bool result = false;
  FV_SETTINGS_TRACE_BOOL(L"ParseGammaTables", result);
  GammaBlock* const blocks[2][2] = {{&firstFront, &firstBack}, {&secondFront, &secondBack}};
  ToneTriple* const tones[2][2] = {{&firstFrontTones, &firstBackTones}, {&secondFrontTones, &secondBackTones}};

  ScopedStoreContext keep(store);
  if (!store.SeekRootNode()) return result;
  bool secondSet = false;
  const int sources = ForEachMatch(store, L"//Item[@Name=\"DocumentSource\"]", [&] {
    CComBSTR priority;
    long long value = 0;
    // Priority 1 selects the second set and any other whole number from 0 up the first. If it is
    // missing, unreadable, negative or fractional, the choice left by the previous source stands.
    if (store.GetAttribute(L"Priority", priority) && ReadMillionths(std::wstring(priority.view()), value) &&
        value >= 0 && value % 1000000 == 0)
      secondSet = value == 1000000;
    const int imageSources = ForEachMatch(store, L".//Item[@Name=\"ImageSource\"]", [&] {
      CComBSTR type;
      if (!store.GetAttribute(L"Type", type)) {
        LLD_ERROR(L"ParseGammaTables cannot find image source type");
        return false;
      }
      // Every type other than Back is filed as front.
      const int side = type == L"Back" ? 1 : 0;
      GammaBlock& block = *blocks[secondSet][side];
      ToneTriple& triple = *tones[secondSet][side];
      const int streams = ForEachMatch(store, L".//Item[@Name=\"Stream\"]", [&] {
        CComBSTR streamType;
        if (!store.GetAttribute(L"Type", streamType)) {
          LLD_ERROR(L"ParseGammaTables cannot find stream type");
          return false;
        }
        ToneParams tone{};
        if (!ReadToneParams(store, tone)) return false;
        const StreamTables kind = TablesOf(streamType);
        for (int i = 0; i < kind.count; ++i) {
          const StreamTables::Table& table = kind.tables[i];
          const std::wstring path = std::wstring(L".//Gamma/EightBit/") + table.element;
          CComBSTR text;
          if (!store.GetString(path.c_str(), text)) {
            LLD_ERROR(L"ParseGammaTables cannot find %s gamma table", table.name);
            return false;
          }
          if (!ParseGamma(text, block.tables[table.slot])) {
            LLD_ERROR(L"ParseGammaTables failed to parse %s gamma table", table.name);
            return false;
          }
        }
        // A later stream of the same composition overwrites an earlier one.
        triple[kind.composition] = tone;
        return true;
      });
      if (streams == 0) LLD_ERROR(L"ParseGammaTables cannot find streams");
      return streams > 0;
    });
    if (imageSources == 0) LLD_ERROR(L"ParseGammaTables cannot find image source");
    // Alternates the default for the next source: two sources without a Priority fill the first
    // and then the second set.
    secondSet = !secondSet;
    return imageSources > 0;
  });
  result = sources > 0;
  return result;
}

// Uses the same set choice as GetGammaTable, but the side flag has the opposite sense: true means
// back here and front there. The result refers to the stored record, so later changes to it show
// through.
const ToneParams& CScannerSettings_Tes::GetToneParamsForComposition(bool bBack, BYTE byComposition) const {
  return m_ToneParams[m_nActiveSource == 1 ? 1 : 0][bBack ? 1 : 0][ToneCompositionOf(byComposition)];
}
