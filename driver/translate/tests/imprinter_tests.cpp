// The imprinters: the records from a supported document that offers them,
// the print start and the expansion of the imprint text into its field.
#include <unistd.h>

#include "driver/settings/machine_env.h"
#include "driver/translate/tests/translate_test_support.h"

namespace {

using namespace translatetest;

// An imprinter item with the given children.
std::wstring Imprinter(const wchar_t* id, const std::wstring& children, const wchar_t* set = L"true") {
  // The set argument is written out as text, so a test can pass "false" and keep the attribute in
  // place. Id and children go in unescaped and must already be valid XML.
  return std::wstring(L"<Item Name=\"Imprinter\" ID=\"") + id + L"\" IsSet=\"" + set + L"\">" + children + L"</Item>";
}
// The first value, 1, is a decoy without IsCurrent. A conversion that took the first Value instead
// of the marked one would read 1 and fail the tests that expect something else.
std::wstring EnumOf(const wchar_t* name, const std::wstring& value) {
  return std::wstring(L"<") + name + L"><Enum><Value>1</Value><Value IsCurrent=\"true\">" + value +
         L"</Value></Enum></" + name + L">";
}
// The limits are fixed and the value is not held to them, so tests can also pass "-3" or "abc" and
// see how the conversion treats a number out of range or no number.
std::wstring RangeOf(const wchar_t* name, const std::wstring& value) {
  return std::wstring(L"<") + name + L"><Range><Value Minimum=\"0\" Maximum=\"9999999\">" + value +
         L"</Value></Range></" + name + L">";
}
std::wstring Document(const std::wstring& items) {
  return L"<Scanner><HardwareSettings/><Imprinters><List>" + items + L"</List></Imprinters></Scanner>";
}

struct Imprinted {
  bool ok = false;
  ScanParameterState state;
};
// Hands over the document unreduced, through Supported() and not Current(), so the conversion
// itself has to find the current value among several. The state is returned by value and outlives
// the local settings.
Imprinted Convert(const std::wstring& xml) {
  Settings settings = Settings::Of(xml);
  Imprinted out;
  CSettingsTranslation translation(Model(true));
  out.ok = translation.ConvertImprinters(settings.Supported(), out.state);
  return out;
}

// The record as SetImprinterParams sends it: 7 bytes (byte 4 zero) and the
// text.
std::string Sent(const ImprinterParams& params) {
  ImprinterParams wire = params;
  // The length must be read before byte 4 is cleared, because the record keeps its text length
  // there until it is sent. In the other order only the seven header bytes would be compared.
  const BYTE length = wire.byReserved_0x04[0];
  wire.byReserved_0x04[0] = 0;
  return Hex(&wire, kImprinterHeaderSize + length);
}

TEST(Imprinters, DocumentsWithoutImprintersLeaveBothDisabled) {
  for (DWORD resource : {kBasic, kExtended}) {
    Settings settings(resource);
    ScanParameterState state;
    // Both flags start as true, so the test shows that the conversion clears them and does not
    // just leave them alone.
    state.bImprinterOn = {true, true};
    CSettingsTranslation translation(Model(resource == kExtended));
    EXPECT_TRUE(translation.ConvertImprinters(settings.Supported(), state));
    EXPECT_FALSE(state.bImprinterOn[kImprinterTopBefore]);
    EXPECT_FALSE(state.bImprinterOn[kImprinterBottomAfter]);
  }
}

TEST(Imprinters, RecordsCarryTheSettingsOfEachImprinter) {
  // The level 2 and 3 starts, 5 and 6, differ from the start of 12 and belong to counters this
  // text does not use. They must not show up in the expected bytes.
  const std::wstring top =
      EnumOf(L"FontRotations", L"0") + EnumOf(L"FontType", L"0") + RangeOf(L"ResetValue", L"0") +
      RangeOf(L"CounterDigits", L"7") + RangeOf(L"TopOffset", L"0.4") + RangeOf(L"CounterStart", L"12") +
      RangeOf(L"Level2CounterStart", L"5") + RangeOf(L"Level3CounterStart", L"6") + RangeOf(L"CounterStep", L"1") +
      L"<PrinterEscString>Page {#0b} {YY/MM/DD}</PrinterEscString>";
  // Here the plain start of 0 is the unused one: the text asks for the level 2 and 3 counters, 77
  // and 88. Rotation, font type and reset value also differ from the top imprinter, so mixed-up
  // records would fail.
  const std::wstring bottom =
      EnumOf(L"FontRotations", L"90") + EnumOf(L"FontType", L"1") + RangeOf(L"ResetValue", L"1") +
      RangeOf(L"CounterDigits", L"3") + RangeOf(L"TopOffset", L"1.0") + RangeOf(L"CounterStart", L"0") +
      RangeOf(L"Level2CounterStart", L"77") + RangeOf(L"Level3CounterStart", L"88") + RangeOf(L"CounterStep", L"2") +
      L"<PrinterEscString>{#0b2}-{#0b3}{HH:mm:ss}</PrinterEscString>";
  const Imprinted out = Convert(Document(Imprinter(L"TopBefore", top) + Imprinter(L"BottomAfter", bottom)));
  ASSERT_TRUE(out.ok);
  ASSERT_TRUE(out.state.bImprinterOn[kImprinterTopBefore]);
  ASSERT_TRUE(out.state.bImprinterOn[kImprinterBottomAfter]);
  // Start 0 ((10.16 - 10) / 3.44 + 0.5 = 0.55), orientation 2, 7 digits,
  // attributes 0x12; "Page ", ESC 01 "0000012" "1", " ", ESC 10.
  const ImprinterParams& t = out.state.imprinter[kImprinterTopBefore];
  // Sent() blanks the length byte, so it is checked by itself: 5 for "Page ", 10 for the counter,
  // 1 blank and 2 for the date make 18.
  EXPECT_EQ(t.byReserved_0x04[0], 18);
  EXPECT_EQ(Sent(t), Compact("00 02 07 12 000000 50616765 20 1B01 3030303030313231 20 1B10"));
  // Start 6 ((25.4 - 10) / 2.38 + 0.5 = 6.97), orientation 0, 3 digits,
  // attributes 0; ESC 04 "0000077" "2", "-", ESC 05 "0000088" "2", ESC 21.
  const ImprinterParams& b = out.state.imprinter[kImprinterBottomAfter];
  // Two counters of 10 bytes, the dash and the 2-byte time make 23. The 3 digits asked for appear
  // only in the header; the counters in the text still have seven digits.
  EXPECT_EQ(b.byReserved_0x04[0], 23);
  EXPECT_EQ(Sent(b), Compact("06 00 03 00 000000 1B04 3030303030373732 2D 1B05 3030303030383832 1B21"));
}

TEST(Imprinters, OrientationFollowsTheFontRotation) {
  // The last pair, 45, is not one of the four right angles and is expected to give the same
  // orientation as 90.
  for (const auto& [rotation, orientation] :
       {std::pair{L"0", 2}, std::pair{L"90", 0}, std::pair{L"180", 3}, std::pair{L"270", 1}, std::pair{L"45", 0}}) {
    SCOPED_TRACE(pal::to_utf8(rotation));
    const Imprinted out = Convert(Document(Imprinter(L"BottomAfter", EnumOf(L"FontRotations", rotation))));
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.state.imprinter[kImprinterBottomAfter].byOrientation, orientation);
  }
}

TEST(Imprinters, PrintStartComesFromTheTopOffset) {
  struct Case {
    const wchar_t* rotation;
    const wchar_t* offset;
    BYTE start;
  };
  // 0.2 inches lie above the first position; 3 inches at 180 degrees:
  // (76.2 - 10) / 3.44 + 0.5 = 19.74; 12 inches at 270 degrees:
  // (304.8 - 10) / 2.38 + 0.5 = 124.36; text that is no number counts as 0.
  for (const Case& c : {Case{L"0", L"0.2", 0}, Case{L"180", L"3", 19}, Case{L"270", L"12", 124},
                        Case{L"0", L"abc", 0}}) {
    SCOPED_TRACE(pal::to_utf8(c.offset));
    const Imprinted out = Convert(Document(Imprinter(
        L"TopBefore", EnumOf(L"FontRotations", c.rotation) + RangeOf(L"TopOffset", c.offset))));
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.state.imprinter[kImprinterTopBefore].byStartPosition, c.start);
  }
}

TEST(Imprinters, MissingChildrenAreLoggedAndTakeTheirDefaults) {
  // Made before the conversion, since its constructor switches on the error lines that are checked
  // below.
  ErrorLines log;
  // The start is present but negative. The test expects the same "cannot find" line for it as for
  // a child that is absent, and the conversion still succeeds.
  const Imprinted out = Convert(Document(Imprinter(L"TopBefore", RangeOf(L"CounterStart", L"-3"))));
  ASSERT_TRUE(out.ok);
  ASSERT_TRUE(out.state.bImprinterOn[kImprinterTopBefore]);
  EXPECT_FALSE(out.state.bImprinterOn[kImprinterBottomAfter]);
  // Rotation 0, font type 0, reset value 1, one digit, 0.4 inches, the text
  // "Text format".
  EXPECT_EQ(Sent(out.state.imprinter[kImprinterTopBefore]),
            Compact("00 02 01 10 000000 5465787420666F726D6174"));
  // Has() compares whole lines, so the two wordings matter: "cannot find" for some settings,
  // "failed to find current" for the offset and the text.
  for (const wchar_t* message :
       {L"ConvertXmlToSettings cannot find FontRotations", L"ConvertXmlToSettings cannot find FontType",
        L"ConvertXmlToSettings cannot find ResetValue", L"ConvertXmlToSettings cannot find CounterDigits",
        L"ConvertXmlToSettings failed to find current TopOffset", L"ConvertXmlToSettings cannot find CounterStart",
        L"ConvertXmlToSettings cannot find CounterStep",
        L"ConvertXmlToSettings failed to find current PrinterEscString"})
    EXPECT_TRUE(log.Has(message)) << pal::to_utf8(message);
}

TEST(Imprinters, OnlySetItemsAreImprinters) {
  const Imprinted out = Convert(Document(Imprinter(L"TopBefore", L"", L"false")));
  ASSERT_TRUE(out.ok);
  EXPECT_FALSE(out.state.bImprinterOn[kImprinterTopBefore]);
}

TEST(Imprinters, ATextLongerThanTheFieldFailsTheConversion) {
  ErrorLines log;
  // One character more than the 72 the field holds. The logged line is the same as for a missing
  // text, but a missing text gets a default and succeeds, while this one fails.
  const std::wstring text(73, L'x');
  const Imprinted out = Convert(
      Document(Imprinter(L"TopBefore", L"<PrinterEscString>" + text + L"</PrinterEscString>")));
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(log.Has(L"ConvertXmlToSettings failed to find current PrinterEscString"));
}

// The expansion on its own.
class Expansion : public ::testing::Test {
 protected:
  // The level 2 and 3 starts are fixed at 2000 and 3000, so a counter that used the wrong start is
  // easy to tell. The success flag is handed out only when a test asks for it.
  std::string Expand(const std::string& text, int start = 0, int step = 0, bool* ok = nullptr) {
    char field[kMaxImprintText];
    // Field and length start with filler, so bytes the expansion fails to write are noticed.
    std::memset(field, 0x55, sizeof field);
    BYTE length = 0xAA;
    const bool done = m_translation.ExpandImprinterText(start, 2000, 3000, step, text, field, length);
    if (ok) *ok = done;
    // Nothing is left behind the text.
    for (std::size_t i = length; i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << i;
    // Built with an explicit length, because a counter code can contain a zero byte that would end
    // a C string early.
    return std::string(field, length);
  }
  // The extended model also supplies the product name that {FN} expands to, 19 characters long.
  CSettingsTranslation m_translation{Model(true)};
};

TEST_F(Expansion, TokensAndBraces) {
  struct Case {
    const char* text;
    std::string expected;
  };
  // Literals are split after an escape such as \x01 because the digits that follow would be read
  // as part of it. The lengths 18 and 10 are given so that a zero byte, as in the {#_b} case,
  // stays in the string. An unclosed brace ends the text before it, yet still counts as success.
  const Case cases[] = {
      {"Page {#0b} {YY/MM/DD}", std::string("Page \x1B\x01" "00000121 \x1B\x10", 18)},
      {"{#_b}", std::string("\x1B\x00" "00000121", 10)},
      {"{YYYY/MM/DD}{MM/DD/YY}{DD MMM., YYYY}{HH:mm}", "\x1B\x11\x1B\x12\x1B\x13\x1B\x20"},
      {"{FN}", "Oradel Folivar 7310"},
      {"a{xyz}b", "a{xyz}b"},
      {"a}b", "a}b"},
      {"ab{cd", "ab"},
      {"{a{FN}", "{a{FN}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = false;
    EXPECT_EQ(Expand(c.text, 12, 1, &ok), c.expected);
    EXPECT_TRUE(ok);
  }
}

TEST_F(Expansion, NamesOfTheMachineAndTheUser) {
  EXPECT_EQ(Expand("{User}"), WideToMultiByte(GetConsoleUserName()));
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string name(host);
  // Only the part before the first dot is used. Without a dot, find() gives npos and substr()
  // keeps the whole name.
  name = name.substr(0, name.find('.'));
  EXPECT_EQ(Expand("{Mach}"), name.empty() || name.size() > 15 ? "MYCOMPUTER" : name);
}

TEST_F(Expansion, TheFieldHoldsSeventyTwoBytes) {
  bool ok = false;
  const std::string full(72, 'x');
  EXPECT_EQ(Expand(full, 0, 0, &ok), full);
  EXPECT_TRUE(ok);
  // Plain text of 73 bytes is an error, unlike a name or an unknown token at the limit, where the
  // text just ends.
  Expand(full + "y", 0, 0, &ok);
  EXPECT_FALSE(ok);
  // Names and unknown tokens leave the last byte free: the text ends before
  // the token that would pass 71 bytes.
  EXPECT_EQ(Expand(std::string(67, 'x') + "{abc}"), std::string(67, 'x'));
  EXPECT_EQ(Expand(std::string(66, 'x') + "{abc}"), std::string(66, 'x') + "{abc}");
  // 53 + 19 makes 72, one too many for a name. The "z" would still fit but is dropped too, because
  // the text ends at the token.
  EXPECT_EQ(Expand(std::string(53, 'x') + "{FN}z"), std::string(53, 'x'));
  EXPECT_EQ(Expand(std::string(52, 'x') + "{FN}z"), std::string(52, 'x') + "Oradel Folivar 7310z");
  // Dates and times up to 69 bytes before them (three names make 57).
  const std::string names = "Oradel Folivar 7310Oradel Folivar 7310Oradel Folivar 7310";
  // 57 + 12 + 2 makes 71, and the plain "z" may then take the 72nd byte. With one more "x" the
  // time no longer fits.
  EXPECT_EQ(Expand("{FN}{FN}{FN}" + std::string(12, 'x') + "{HH:mm}z"),
            names + std::string(12, 'x') + "\x1B\x20z");
  EXPECT_EQ(Expand("{FN}{FN}{FN}" + std::string(13, 'x') + "{HH:mm}z"), names + std::string(13, 'x'));
}

// A counter is always its ten bytes, and only where all ten fit below the
// last byte of the field.
TEST_F(Expansion, CounterAtTheLimitOfTheField) {
  // 61 + 10 makes 71, so the counter fits and "z" fills the last byte. One "x" more and both are
  // gone.
  EXPECT_EQ(Expand(std::string(61, 'x') + "{#0b}z", 12, 3),
            std::string(61, 'x') + std::string("\x1B\x01" "00000123", 10) + "z");
  EXPECT_EQ(Expand(std::string(62, 'x') + "{#0b}z", 12, 3), std::string(62, 'x'));
  // Values with more digits than the counter shows are held at the largest
  // it shows: seven digits of the start, one of the step.
  const std::string held = Expand(std::string(61, 'x') + "{#0b}", 123456789, 12);
  EXPECT_EQ(held, std::string(61, 'x') + std::string("\x1B\x01" "99999999", 10));
  // Negative values are held at zero, for the start and for the step.
  EXPECT_EQ(Expand("{#0b}", -5, -1), std::string("\x1B\x01" "00000000", 10));
  // Six counters take 60 bytes; a seventh does not fit behind 60 + 2 bytes.
  const std::string six = Expand("{#0b}{#0b}{#0b}{#0b}{#0b}{#0b}ab{#0b}", 1, 1);
  EXPECT_EQ(six.size(), 62u);
  EXPECT_EQ(six.substr(60), "ab");
  // Level counters take their own start values.
  EXPECT_EQ(Expand("{#0b2}{#0b3}", 1, 4),
            std::string("\x1B\x04" "00020004" "\x1B\x05" "00030004", 20));
}

}  // namespace
