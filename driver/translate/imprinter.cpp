// The imprinters: the pre-imprinter on the front ("TopBefore") and the
// post-imprinter on the back ("BottomAfter") each print one line of text on
// every sheet. Their records come from the supported document; the text is
// the user's, with tokens that the driver replaces (names) or turns into
// control sequences that the scanner fills in when it prints (counters,
// dates, times).
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/log_sites.h"
#include "driver/settings/machine_env.h"
#include "driver/settings/settings_xml.h"
#include "driver/translate/settings_translation.h"

namespace {

constexpr char kEsc = 0x1B;

// The name of the computer as a 16-byte name buffer takes it: the host name
// up to its first dot, at most 15 characters.
bool ComputerName(std::string& out) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return false;
  std::string name(host);
  name = name.substr(0, name.find('.'));
  if (name.empty() || name.size() > 15) return false;
  out = name;
  return true;
}

// A decimal number of the settings (inches); 0 when the text holds none.
double ParseDecimal(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
  const std::size_t begin = narrow.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return 0;
  double value = 0;
  const char* first = narrow.data() + begin;
  const std::from_chars_result parsed = std::from_chars(first, narrow.data() + narrow.size(), value);
  return parsed.ec == std::errc() ? value : 0;
}

BYTE OrientationOf(int degrees) {
  switch (degrees) {
    case 0: return 2;
    case 180: return 3;
    case 270: return 1;
    default: return 0;  // 90 and anything else
  }
}

// Print start in steps of the font pitch, from the offset of the line below
// the top edge: (inches x 25.4 - 10) / pitch + 0.5, truncated, never
// negative; the record holds its low byte.
BYTE StartPositionOf(const std::wstring& topOffset, int rotation) {
  const double pitch = (rotation == 0 || rotation == 180) ? 3.44 : 2.38;
  const double value = (ParseDecimal(topOffset) * 25.4 - 10) / pitch + 0.5;
  if (!(value > 0)) return 0;
  const int steps = value >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(value);
  return static_cast<BYTE>(steps);
}

// The control codes of the counter, date and time tokens.
struct CodeToken {
  const char* token;
  char code;
};
constexpr CodeToken kCounterTokens[] = {{"{#_b}", 0x00}, {"{#0b}", 0x01}, {"{#0b2}", 0x04}, {"{#0b3}", 0x05}};
constexpr CodeToken kDateTokens[] = {{"{YY/MM/DD}", 0x10},      {"{YYYY/MM/DD}", 0x11}, {"{MM/DD/YY}", 0x12},
                                     {"{DD MMM., YYYY}", 0x13}, {"{HH:mm}", 0x20},      {"{HH:mm:ss}", 0x21}};

const CodeToken* Find(const CodeToken* first, const CodeToken* last, const std::string& token) {
  const CodeToken* found = std::find_if(first, last, [&token](const CodeToken& t) { return token == t.token; });
  return found == last ? nullptr : found;
}

// The imprint field as the expansion fills it.
class ImprintField {
 public:
  ImprintField(char (&out)[kMaxImprintText], BYTE& length) : m_out(out), m_length(length) {
    std::memset(m_out, 0, sizeof m_out);
    m_length = 0;
  }

  // A copied character fits while the field has room.
  bool Char(char c) {
    if (m_length >= kMaxImprintText) return false;
    m_out[m_length++] = c;
    return true;
  }
  // Names and unknown tokens leave the last byte of the field free.
  bool Text(const std::string& text) {
    if (m_length + text.size() > kMaxImprintText - 1) return false;
    Put(text.data(), text.size());
    return true;
  }
  bool Code(char code) {
    if (m_length > kMaxImprintText - 3) return false;
    const char sequence[2] = {kEsc, code};
    Put(sequence, sizeof sequence);
    return true;
  }
  // ESC, the code, the seven digits of the start value and the one digit
  // of the step. The scanner reads the counter as those eight digits, so a
  // value with more digits is held at the largest the field shows: the
  // counter never runs past its ten bytes, nor past the field.
  bool Counter(char code, int start, int step) {
    if (m_length > kMaxImprintText - 11) return false;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07d%d", std::clamp(start, 0, 9999999), std::clamp(step, 0, 9));
    const char sequence[2] = {kEsc, code};
    Put(sequence, sizeof sequence);
    Put(digits, 8);
    return true;
  }

 private:
  void Put(const char* bytes, std::size_t count) {
    std::memcpy(m_out + m_length, bytes, count);
    m_length = static_cast<BYTE>(m_length + count);
  }

  char (&m_out)[kMaxImprintText];
  BYTE& m_length;
};

}  // namespace

bool CSettingsTranslation::ConvertImprinters(MSXML6StoreBSTR& supported, ScanParameterState& next) {
  static const wchar_t* const kPositions[kImprinters] = {L"TopBefore", L"BottomAfter"};
  for (int i = 0; i < kImprinters; ++i) {
    bool enabled = false;
    ImprinterParams params{};
    if (!ConvertImprinterSettings(supported, kPositions[i], enabled, params)) return false;
    next.bImprinterOn[static_cast<std::size_t>(i)] = enabled;
    next.imprinter[static_cast<std::size_t>(i)] = params;
  }
  return true;
}

bool CSettingsTranslation::ConvertImprinterSettings(MSXML6StoreBSTR& supported, const wchar_t* position,
                                                    bool& bEnabled, ImprinterParams& params) {
  ScopedStoreContext keep(supported);
  bEnabled = false;
  const std::wstring item =
      L"/*//Item[@Name='Imprinter'][@ID=" + XPathLiteral(position) + L"][@IsSet=\"true\"]";
  if (!supported.SetContext(item.c_str())) return true;
  bEnabled = true;
  params = ImprinterParams{};

  // A value that is missing, or negative, is logged and takes its default.
  auto number = [this, &supported](const wchar_t* xpath, int defaultValue, const wchar_t* missing) {
    const int value = Int(supported, xpath, -1);
    if (value >= 0) return value;
    LLD_ERROR(missing);
    return defaultValue;
  };
  auto text = [this, &supported](const wchar_t* xpath, const wchar_t* defaultValue, const wchar_t* missing) {
    std::wstring value;
    if (Text(supported, xpath, value)) return value;
    LLD_ERROR(missing);
    return std::wstring(defaultValue);
  };
  const wchar_t* const counterMissing = L"ConvertXmlToSettings cannot find CounterStart";
  const int rotation =
      number(L"FontRotations/Enum/Value[@IsCurrent=\"true\"]", 0, L"ConvertXmlToSettings cannot find FontRotations");
  const int fontType =
      number(L"FontType/Enum/Value[@IsCurrent=\"true\"]", 0, L"ConvertXmlToSettings cannot find FontType");
  const int resetValue = number(L"ResetValue/Range/Value", 1, L"ConvertXmlToSettings cannot find ResetValue");
  const int digits = number(L"CounterDigits/Range/Value", 1, L"ConvertXmlToSettings cannot find CounterDigits");
  const std::wstring topOffset =
      text(L"TopOffset/Range/Value", L"0.4", L"ConvertXmlToSettings failed to find current TopOffset");
  const int start = number(L"CounterStart/Range/Value", 0, counterMissing);
  const int level2 = number(L"Level2CounterStart/Range/Value", 0, counterMissing);
  const int level3 = number(L"Level3CounterStart/Range/Value", 0, counterMissing);
  const int step = number(L"CounterStep/Range/Value", 0, L"ConvertXmlToSettings cannot find CounterStep");
  const std::wstring escString =
      text(L"PrinterEscString", L"Text format", L"ConvertXmlToSettings failed to find current PrinterEscString");

  params.byOrientation = OrientationOf(rotation);
  params.byFontAtr = static_cast<BYTE>((fontType == 0 ? 0x10 : 0) | (resetValue == 0 ? 0x02 : 0));
  params.byCounterDigit = static_cast<BYTE>(digits);
  params.byStartPosition = StartPositionOf(topOffset, rotation);

  BYTE length = 0;
  if (!ExpandImprinterText(start, level2, level3, step, WideToMultiByte(escString), params.byText, length))
    return Fail(L"ConvertXmlToSettings failed to find current PrinterEscString");
  params.byReserved_0x04[0] = length;
  return true;
}

bool CSettingsTranslation::ExpandImprinterText(int counterStart, int level2Start, int level3Start, int counterStep,
                                               const std::string& text, char (&out)[kMaxImprintText],
                                               BYTE& length) {
  ImprintField field(out, length);
  if (text.size() > kMaxImprintText) return false;

  // Replaces one closed token; false when it does not fit, which ends the
  // text there.
  auto token = [&](const std::string& t) {
    if (t == "{FN}") return field.Text(WideToMultiByte(m_model.productName));
    if (t == "{Mach}") {
      std::string name;
      return field.Text(ComputerName(name) ? name : "MYCOMPUTER");
    }
    if (t == "{User}") return field.Text(WideToMultiByte(GetConsoleUserName()));
    if (const CodeToken* counter = Find(std::begin(kCounterTokens), std::end(kCounterTokens), t)) {
      const int start = counter->code == 0x04 ? level2Start : counter->code == 0x05 ? level3Start : counterStart;
      return field.Counter(counter->code, start, counterStep);
    }
    if (const CodeToken* date = Find(std::begin(kDateTokens), std::end(kDateTokens), t)) return field.Code(date->code);
    return field.Text(t);
  };

  std::size_t open = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (open != std::string::npos) {
      // Inside a token; a second opening brace is part of it.
      if (c == '}') {
        if (!token(text.substr(open, i - open + 1))) return true;
        open = std::string::npos;
      }
      continue;
    }
    if (c == '{') {
      open = i;
      continue;
    }
    if (!field.Char(c)) return true;
  }
  // A token still open at the end is dropped.
  return true;
}
