// Gamma tables, tone records and the matrix: the texts the model reads, the
// tables and records it collects per side and composition, and the tone
// curve through which a table goes before the engine gets it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/settings/tests/settings_test_support.h"

namespace {

using settingstest::Contains;
using settingstest::Send;
using settingstest::TableText;
using settingstest::TestModel;

// Builds 256 entries by calling `entry` for each index. The cast keeps the low eight bits only, so
// callers give values from 0 to 255 themselves, as the ramp below does with its % 256.
std::vector<BYTE> Table(const std::function<int(int)>& entry) {
  std::vector<BYTE> table(256);
  for (int i = 0; i < 256; ++i) table[i] = static_cast<BYTE>(entry(i));
  return table;
}

const auto kIdentity = [](int i) { return i; };

// A client's document that names one stream's settings only.
std::wstring StreamDocument(const std::wstring& source, const std::wstring& stream, const std::wstring& quality) {
  // The items carry only an ID, without the Type attribute that the table collection needs. A
  // document like this therefore works only on top of the supported one: it changes the elements
  // in `quality`, and the rest of the stream keeps its values. Sending a Brightness to
  // Front1/Mono1, for example, leaves the contrast at 128.
  return L"<Scanner><DocumentSources><List><Item ID=\"ADF\"><ImageSources><List><Item ID=\"" + source +
         L"\"><Streams><List><Item ID=\"" + stream + L"\"><ImageQuality>" + quality +
         L"</ImageQuality></Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources>"
         L"</Scanner>";
}
// The value is passed as text, so the same helper writes whole numbers ("100") and decimals
// ("2.0").
std::wstring RangeOf(const std::wstring& name, const std::wstring& value) {
  return L"<" + name + L"><Range><Value>" + value + L"</Value></Range></" + name + L">";
}
std::wstring ChannelsOf(const std::wstring& channels) { return L"<Gamma><EightBit>" + channels + L"</EightBit></Gamma>"; }

// A copy of the three channel tables of one side and composition. Here `size` is the byte count
// the model reports, not the length of the vectors, which is fixed at 256.
struct Channels {
  std::vector<BYTE> red, green, blue;
  WORD size = 0;
};
// Copies 256 bytes out of each pointer the model hands back, so the result stays comparable after
// later documents have changed the model. Needs all three pointers to be set, which the model does
// even before Init, when the tables are still zero. For a 16-bit model this would be only the
// first half of the 512 bytes.
Channels TablesOf(CKPXScannerSettingsBase& model, bool front, BYTE composition) {
  BYTE* red = nullptr;
  BYTE* green = nullptr;
  BYTE* blue = nullptr;
  Channels out;
  model.GetGammaTable(&red, &green, &blue, &out.size, front, composition);
  out.red.assign(red, red + 256);
  out.green.assign(green, green + 256);
  out.blue.assign(blue, blue + 256);
  return out;
}

// Starts each test from a cleared machine, so that a value such as the TuneDT one set further down
// does not carry over. Only errors are logged by default, which lets tests compare the whole
// message list with a single expected text; the trace test turns on more.
struct GammaSettings : ::testing::Test {
  void SetUp() override {
    settingstest::ClearMachine();
    CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings", LogEntryError);
  }
  // As a member it is constructed before SetUp runs, so the log already exists when the flags are
  // set, and it lives until the test body has ended.
  ScopedCaptureLog log;
};

TEST(ToneCurve, MapsAsTheEngineExpects) {
  struct Curve {
    int brightness, contrast;
    double gamma;
    std::vector<std::pair<int, int>> points;
  } curves[] = {
      {192, 128, 1.0, {{0, 127}, {64, 159}, {128, 191}, {192, 223}, {255, 255}}},
      {64, 128, 1.0, {{0, 0}, {64, 32}, {128, 64}, {192, 96}, {255, 127}}},
      {128, 192, 1.0, {{0, 0}, {64, 32}, {128, 128}, {192, 223}, {255, 255}}},
      {128, 64, 1.0, {{0, 0}, {64, 90}, {128, 127}, {192, 165}, {255, 255}}},
      {128, 128, 2.0, {{64, 127}, {128, 180}}},
  };
  for (const Curve& curve : curves)
    for (auto [in, out] : curve.points)
      EXPECT_EQ(ComputeToneCurve(in, curve.brightness, curve.contrast, curve.gamma), out)
          << curve.brightness << "/" << curve.contrast << "/" << curve.gamma << " at " << in;
  // With 128, 128 and 1.0 the curve must change nothing at all; the neutral table tests below rest
  // on this.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(ComputeToneCurve(i, 128, 128, 1.0), i);
  // Gammas the documents never offer still give table values.
  for (double gamma : {0.0, -1.0})
    for (int i : {0, 128, 255}) {
      // Kept as an int, so that a result outside 0 to 255 is seen here and not wrapped by a
      // conversion to BYTE.
      const int out = ComputeToneCurve(i, 128, 128, gamma);
      EXPECT_TRUE(out >= 0 && out <= 255) << gamma << " at " << i;
    }
}

// BuildGammaTable works in place: it reads the table as the curve's input and overwrites it with
// the result, so each step below starts from a fresh copy.
TEST(ToneCurve, BuildGammaTableReversesAndInverts) {
  const ToneParams neutral{128, 128, 0, 255, 1.0};
  std::vector<BYTE> table = Table(kIdentity);
  // Reversal and inversion cancel out on an identity table: entry k becomes 255 - (255 - k) = k.
  BuildGammaTable(table.data(), neutral);
  EXPECT_EQ(table, Table(kIdentity));

  // Curve outputs below the black level become 0, above the white level
  // 255, before the reversal.
  table = Table(kIdentity);
  // Entry k looks at the curve output 255 - k. Below the black level of 10, that is for k above
  // 245, the output becomes 0 and is inverted to 255. At k = 245 the output is exactly 10 and
  // stays, giving 245.
  BuildGammaTable(table.data(), ToneParams{128, 128, 10, 255, 1.0});
  EXPECT_EQ(table, Table([](int k) { return k > 245 ? 255 : k; }));
  table = Table(kIdentity);
  // Outputs above the white level of 200 belong to k below 55 (255 - 54 = 201); they become 255
  // and are inverted to 0. At k = 55 the output is exactly 200 and stays.
  BuildGammaTable(table.data(), ToneParams{128, 128, 0, 200, 1.0});
  EXPECT_EQ(table, Table([](int k) { return k < 55 ? 0 : k; }));

  // Entry k is 255 minus the curve at 255 - k.
  const std::vector<BYTE> ramp = Table([](int i) { return (i * 7) % 256; });
  // The ramp is kept beside the table because the expected values need the original entries. For k
  // = 0 the input is ramp[255] = 1785 % 256 = 249, so the entry must be 255 minus the curve at
  // 249.
  table = ramp;
  BuildGammaTable(table.data(), ToneParams{192, 100, 0, 255, 1.5});
  for (int k = 0; k < 256; ++k)
    ASSERT_EQ(table[k], 255 - ComputeToneCurve(ramp[255 - k], 192, 100, 1.5)) << k;
}

// Only 5 and 2 are special; everything else, including 1 and 3, counts as bilevel. GetGammaTable
// groups its composition differently: there 3 goes with 5 and 1 with 2, as
// TablesPerSideAndComposition checks.
TEST(ToneCurve, CompositionOfAWindow) {
  EXPECT_EQ(ToneCompositionOf(5), kToneColor);
  EXPECT_EQ(ToneCompositionOf(2), kToneGray);
  for (BYTE other : {0, 1, 3, 4, 6, 255}) EXPECT_EQ(ToneCompositionOf(other), kToneBilevel) << int(other);
}

// ParseGamma needs no Init: it works on the text and the caller's buffer alone. The buffer has
// kGammaTableBytes, room for 16-bit tables too, of which an 8-bit model fills the first 256.
TEST_F(GammaSettings, TableTexts) {
  TestModel model;
  BYTE table[kGammaTableBytes];
  EXPECT_TRUE(model.ParseGamma(TableText(kIdentity).c_str(), table));
  EXPECT_EQ(std::vector<BYTE>(table, table + 256), Table(kIdentity));

  // Line breaks, runs of spaces and blanks around the text as a document's
  // layout leaves them; lower-case digits.
  std::wstring laid;
  // The entries run downwards, so the identity table left in the buffer by the previous call
  // cannot pass for the result. Every 16th entry ends its line, the last one included, so the text
  // also ends in blanks.
  for (int i = 0; i < 256; ++i) {
    wchar_t item[8];
    std::swprintf(item, 8, L"0x%02x", 255 - i);
    laid += item;
    laid += i % 16 == 15 ? L"\r\n    " : L"  ";
  }
  EXPECT_TRUE(model.ParseGamma((L"\n  " + laid).c_str(), table));
  EXPECT_EQ(std::vector<BYTE>(table, table + 256), Table([](int i) { return 255 - i; }));

  // Complete text is 256 items of four characters with 255 blanks, 1279 in all; cutting it to 5 *
  // 255 + 3 = 1278 loses just the last digit and already counts as a wrong length. The "0x5" case
  // would also have 1278 characters, so an extra entry is added at the end to get it past the
  // length check and have the short item itself rejected.
  struct Bad {
    std::wstring text;
    const wchar_t* message;
  } bad[] = {
      {TableText(kIdentity, 255), L"ParseGamma failed because of wrong string length"},
      {TableText(kIdentity).substr(0, 5 * 255 + 3), L"ParseGamma failed because of wrong string length"},
      {L"0x5 " + TableText(kIdentity).substr(5) + L" 0x00", L"ParseGamma failed because of bad value"},
      {L"0xZZ " + TableText(kIdentity).substr(5), L"ParseGamma failed because of bad value"},
      {L"1x00 " + TableText(kIdentity).substr(5), L"ParseGamma failed because of bad value"},
      {L"", L"ParseGamma failed because of wrong string length"},
  };
  for (const Bad& b : bad) {
    // Cleared for each case, because the whole message list is compared and must hold this case's
    // message only.
    log->Clear();
    // The fill value shows whether a failed parse wrote anything: the first entry of a bad text is
    // often valid or nearly so, and must still not reach the output.
    std::memset(table, 0xAA, sizeof table);
    EXPECT_FALSE(model.ParseGamma(b.text.c_str(), table)) << b.message;
    EXPECT_EQ(log->Messages(), std::vector<std::wstring>{b.message});
    EXPECT_EQ(table[0], 0xAA);  // the output is left alone
  }
  log->Clear();
  EXPECT_FALSE(model.ParseGamma(TableText(kIdentity).c_str(), nullptr));
  EXPECT_FALSE(model.ParseGamma(nullptr, table));
  EXPECT_TRUE(Contains(log->Messages(), L"ParseGamma failed because of invalid pbyData"));
}

// The entry's high byte comes first: value 254 at index 1 is stored as 0 in byte 2 and 254 in byte
// 3. The values themselves stay 8-bit.
TEST_F(GammaSettings, SixteenBitTablesTakeTwoBytesAnEntry) {
  struct WideModel : TestModel {
    bool UsesSixteenBitGamma() override { return true; }
  } model;
  BYTE table[kGammaTableBytes];
  ASSERT_TRUE(model.ParseGamma(TableText([](int i) { return 255 - i; }).c_str(), table));
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(table[2 * i], 0) << i;
    ASSERT_EQ(table[2 * i + 1], 255 - i) << i;
  }
  WORD size = 0;
  BYTE* red = nullptr;
  // Channels the caller does not want may be passed as null. The size is in bytes, 256 entries of
  // two bytes each, and is reported without Init.
  model.GetGammaTable(&red, nullptr, nullptr, &size, true, 5);
  EXPECT_EQ(size, 512);
}

TEST_F(GammaSettings, MatrixTexts) {
  TestModel model;
  WORD matrix[9];
  ASSERT_TRUE(model.ParseMatrix(L"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400", matrix));
  EXPECT_EQ(std::vector<WORD>(matrix, matrix + 9),
            (std::vector<WORD>{0x400, 0, 0, 0, 0x400, 0, 0, 0, 0x400}));
  // Nine items in any layout of blanks and line breaks, with hex digits in either case; 0x12B and
  // 0x12b read the same.
  ASSERT_TRUE(model.ParseMatrix(L"\n 0x12B  0x24B 0x072\r\n  0x12b 0x24b 0x072 0x12B 0x24B 0x072 ", matrix));
  EXPECT_EQ(std::vector<WORD>(matrix, matrix + 9),
            (std::vector<WORD>{0x12B, 0x24B, 0x072, 0x12B, 0x24B, 0x072, 0x12B, 0x24B, 0x072}));
  // The second text has the full length of nine items, 9 * 5 + 8 = 53 characters, because the
  // digit missing from "0x40" is made up by "0x4000". It passes the length check and fails on the
  // item. The third is also 53 long and fails on the prefix of its last item.
  struct Bad {
    const wchar_t* text;
    const wchar_t* message;
  } bad[] = {
      {L"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000", L"ParseMatrix failed because of wrong string length"},
      {L"0x40 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x4000", L"ParseMatrix failed because of bad value"},
      {L"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 x0400", L"ParseMatrix failed because of bad value"},
  };
  for (const Bad& b : bad) {
    log->Clear();
    EXPECT_FALSE(model.ParseMatrix(b.text, matrix)) << b.text;
    EXPECT_EQ(log->Messages(), std::vector<std::wstring>{b.message});
  }
  log->Clear();
  EXPECT_FALSE(model.ParseMatrix(L"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400", nullptr));
  EXPECT_EQ(log->Messages(), std::vector<std::wstring>{L"ParseMatrix failed because of invalid pMatrix"});
}

// The tables of each side and composition come from the streams of the
// supported document; nothing is there before the first conversion.
TEST_F(GammaSettings, TablesPerSideAndComposition) {
  TestModel model;
  EXPECT_EQ(TablesOf(model, true, 0).red, std::vector<BYTE>(256, 0));
  ASSERT_TRUE(model.Init());
  for (bool front : {true, false})
    for (BYTE composition : {0, 1, 2, 3, 5}) {
      const Channels tables = TablesOf(model, front, composition);
      EXPECT_EQ(tables.size, 256);
      EXPECT_EQ(tables.red, Table(kIdentity));
      EXPECT_EQ(tables.blue, Table(kIdentity));
    }

  // Returns a function giving the same value for every index. The inner lambda captures the value
  // by copy, so it stays valid after the outer call has returned.
  const auto constant = [](int value) { return [value](int) { return value; }; };
  // Each channel and stream gets a value of its own, so a swapped channel or a table taken from
  // the wrong stream shows up. The three documents are sent one after another and checked together
  // at the end, so each must also leave the tables of the earlier ones alone.
  ASSERT_EQ(Send(model, StreamDocument(L"Back1", L"Color2",
                                       ChannelsOf(L"<Red>" + TableText(constant(0x11)) + L"</Red><Green>" +
                                                  TableText(constant(0x22)) + L"</Green><Blue>" +
                                                  TableText(constant(0x33)) + L"</Blue>"))),
            LLD_OK);
  ASSERT_EQ(Send(model, StreamDocument(L"Back1", L"Gray2", ChannelsOf(L"<Gray>" + TableText(constant(0x44)) +
                                                                       L"</Gray>"))),
            LLD_OK);
  ASSERT_EQ(Send(model, StreamDocument(L"Back1", L"Mono2", ChannelsOf(L"<Gray>" + TableText(constant(0x55)) +
                                                                       L"</Gray>"))),
            LLD_OK);
  for (BYTE colour : {3, 5}) {
    const Channels back = TablesOf(model, false, colour);
    EXPECT_EQ(back.red, Table(constant(0x11)));
    EXPECT_EQ(back.green, Table(constant(0x22)));
    EXPECT_EQ(back.blue, Table(constant(0x33)));
  }
  // A gray stream has one table, and the model returns it for the red and the blue channel alike.
  for (BYTE gray : {1, 2}) {
    const Channels back = TablesOf(model, false, gray);
    EXPECT_EQ(back.red, Table(constant(0x44)));
    EXPECT_EQ(back.blue, Table(constant(0x44)));
  }
  EXPECT_EQ(TablesOf(model, false, 0).green, Table(constant(0x55)));
  // The front keeps its own.
  EXPECT_EQ(TablesOf(model, true, 5).red, Table(kIdentity));
  EXPECT_EQ(TablesOf(model, true, 0).red, Table(kIdentity));
}

// The tone records: the stream's own values, and for bilevel streams in the
// dynamic-threshold mode the hardware presets moved by them.
TEST_F(GammaSettings, ToneRecordsOfTheStreams) {
  struct Case {
    std::wstring quality;  // of the front bilevel stream
    int brightness, contrast;
    double gamma;
  } cases[] = {
      {L"", 128, 128, 1.0},
      {RangeOf(L"DT_HW_Brightness", L"100"), 100, 128, 1.0},
      {RangeOf(L"DT_HW_Brightness", L"100") + RangeOf(L"Brightness", L"64"), 50, 128, 1.0},
      {RangeOf(L"DT_HW_Brightness", L"100") + RangeOf(L"Brightness", L"192"), 177, 128, 1.0},
      {RangeOf(L"DT_HW_Brightness", L"0") + RangeOf(L"Brightness", L"64"), 64, 128, 1.0},
      {RangeOf(L"DT_HW_Contrast", L"100") + RangeOf(L"Contrast", L"192"), 128, 177, 1.0},
      {RangeOf(L"DT_HW_GammaCorrection", L"2.0") + RangeOf(L"GammaCorrection", L"0.5"), 128, 128, 0.5},
      {RangeOf(L"DT_HW_GammaCorrection", L"2.0") + RangeOf(L"GammaCorrection", L"1.0"), 128, 128, 2.0},
      {RangeOf(L"DT_HW_GammaCorrection", L"2.0") + RangeOf(L"GammaCorrection", L"4.0"), 128, 128, 4.0},
      {RangeOf(L"DT_HW_GammaCorrection", L"2.0") + RangeOf(L"GammaCorrection", L"2.5"), 128, 128, 3.0},
      {RangeOf(L"DT_HW_GammaCorrection", L"2.0") + RangeOf(L"GammaCorrection", L"0.8"), 128, 128, 1.4},
      // Outside the dynamic-threshold mode the presets do not count.
      {RangeOf(L"DT_HW_Brightness", L"100") + RangeOf(L"Brightness", L"64") +
           L"<BitDepthReductions><Enum><Value IsCurrent=\"true\">Threshold</Value></Enum></BitDepthReductions>",
       64, 128, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.quality.begin(), c.quality.end()));
    // A new model for each case, since a sent value stays in the model and a preset from one case
    // would otherwise move the next.
    TestModel model;
    ASSERT_TRUE(model.Init());
    // The first case sends nothing and so checks the values that come from the supported document.
    if (!c.quality.empty()) {
      ASSERT_EQ(Send(model, StreamDocument(L"Front1", L"Mono1", c.quality)), LLD_OK);
    }
    // The flag means the back side here, so false is the front. GetGammaTable takes it the other
    // way round, with true for the front.
    const ToneParams& tone = model.GetToneParamsForComposition(false, 0);
    EXPECT_EQ(tone.brightness, c.brightness);
    EXPECT_EQ(tone.contrast, c.contrast);
    // Gamma is interpolated in floating point, so 1.4 need not come out exactly; brightness and
    // contrast are whole numbers and are compared exactly.
    EXPECT_NEAR(tone.gamma, c.gamma, 1e-9);
    EXPECT_EQ(tone.blackLevel, 0);
    EXPECT_EQ(tone.whiteLevel, 255);
  }

  // Each composition and side has its own record.
  TestModel model;
  ASSERT_TRUE(model.Init());
  ASSERT_EQ(Send(model, StreamDocument(L"Front1", L"Gray1",
                                       RangeOf(L"Brightness", L"90") + RangeOf(L"BlackLevel", L"12"))),
            LLD_OK);
  ASSERT_EQ(Send(model, StreamDocument(L"Back1", L"Color2",
                                       RangeOf(L"Contrast", L"30") + RangeOf(L"WhiteLevel", L"200"))),
            LLD_OK);
  const ToneParams& gray = model.GetToneParamsForComposition(false, 2);
  EXPECT_EQ(gray.brightness, 90);
  EXPECT_EQ(gray.blackLevel, 12);
  const ToneParams& colour = model.GetToneParamsForComposition(true, 5);
  EXPECT_EQ(colour.contrast, 30);
  EXPECT_EQ(colour.whiteLevel, 200);
  // The records next to the changed ones, front colour and back gray, must still hold the neutral
  // 128.
  EXPECT_EQ(model.GetToneParamsForComposition(false, 5).contrast, 128);
  EXPECT_EQ(model.GetToneParamsForComposition(true, 2).brightness, 128);
}

// Document sources fill the two sets in turn, the first the first set
// unless its Priority is 1.
TEST_F(GammaSettings, DocumentSourcesFillTheSetsInTurn) {
  // Builds a complete document source with one front bilevel stream, since ParseGammaTables is
  // called directly here, without a supported document behind it. The same value serves as
  // brightness and as every table entry, so both results show which source they came from.
  // Contrast and GammaCorrection are there because a stream lacking them fails the collection.
  auto source = [](const std::wstring& id, const std::wstring& priority, int value) {
    return L"<Item Name=\"DocumentSource\" ID=\"" + id + L"\"" + priority +
           L"><ImageSources><List><Item Name=\"ImageSource\" ID=\"F\" Type=\"Front\"><Streams><List>"
           L"<Item Name=\"Stream\" ID=\"M\" Type=\"Mono\">" +
           RangeOf(L"Brightness", std::to_wstring(value)) + RangeOf(L"Contrast", L"128") +
           RangeOf(L"GammaCorrection", L"1.0") + ChannelsOf(L"<Gray>" + TableText([value](int) { return value; }) +
                                                            L"</Gray>") +
           L"</Item></List></Streams></Item></List></ImageSources></Item>";
  };
  // Only a Priority of exactly 1 puts the first source into set 1; absent, 0 and -1 all mean set
  // 0. The second source takes the other set.
  struct Case {
    std::wstring firstPriority;
    int firstSet;
  } cases[] = {{L"", 0}, {L" Priority=\"0\"", 0}, {L" Priority=\"1\"", 1}, {L" Priority=\"-1\"", 0}};
  for (const Case& c : cases) {
    TestModel model;
    MSXML6StoreBSTR store;
    ASSERT_TRUE(store.ParseXML((L"<Scanner><DocumentSources><List>" + source(L"A", c.firstPriority, 10) +
                                source(L"B", L"", 20) + L"</List></DocumentSources></Scanner>")
                                   .c_str()));
    // Indexed by set, then by side with 0 for the front. They start zeroed, so an entry still 0
    // afterwards shows that the back side was not filled.
    GammaBlock blocks[2][2] = {};
    ToneTriple tones[2][2] = {};
    ASSERT_TRUE(model.ParseGammaTables(store, blocks[0][0], blocks[0][1], blocks[1][0], blocks[1][1], tones[0][0],
                                       tones[0][1], tones[1][0], tones[1][1]));
    const int first = c.firstSet;
    EXPECT_EQ(blocks[first][0].tables[kGammaBilevel][0], 10);
    EXPECT_EQ(blocks[1 - first][0].tables[kGammaBilevel][0], 20);
    EXPECT_EQ(tones[first][0][kToneBilevel].brightness, 10);
    EXPECT_EQ(tones[1 - first][0][kToneBilevel].brightness, 20);
    EXPECT_EQ(blocks[0][1].tables[kGammaBilevel][0], 0);  // no back side
  }
  // A document without sources has nothing to collect.
  TestModel model;
  MSXML6StoreBSTR store;
  ASSERT_TRUE(store.ParseXML(L"<Scanner/>"));
  GammaBlock block{};
  ToneTriple triple{};
  EXPECT_FALSE(model.ParseGammaTables(store, block, block, block, block, triple, triple, triple, triple));
}

TEST_F(GammaSettings, TuningKeepsTheUsersDynamicThresholdValues) {
  // Set before the model is created, so the value is in place whenever the model reads it.
  settingstest::SetMachineDword(L"SOFTWARE\\CORVANTIS\\KPX", L"TuneDT", kTuneDTMagicValue);
  TestModel model;
  ASSERT_TRUE(model.Init());
  ASSERT_TRUE(model.IsTuneDT());
  ASSERT_EQ(Send(model, StreamDocument(L"Front1", L"Mono1",
                                       RangeOf(L"DT_HW_Brightness", L"100") + RangeOf(L"Brightness", L"64"))),
            LLD_OK);
  // Without tuning the same document gives 100 * 64 / 128 = 50, as in ToneRecordsOfTheStreams;
  // with it the preset is left out and the stream's own 64 stands.
  EXPECT_EQ(model.GetToneParamsForComposition(false, 0).brightness, 64);
}

// A document the tables cannot be collected from fails the conversion; the
// model keeps the tables and records of the last one that succeeded.
TEST_F(GammaSettings, AFailedCollectionKeepsThePreviousTables) {
  TestModel model;
  ASSERT_TRUE(model.Init());
  // A reversed table and brightness 70 both differ from what Init leaves (identity and 128), so a
  // model that fell back to its defaults on failure would not pass.
  ASSERT_EQ(Send(model, StreamDocument(L"Front1", L"Mono1",
                                       ChannelsOf(L"<Gray>" + TableText([](int i) { return 255 - i; }) + L"</Gray>") +
                                           RangeOf(L"Brightness", L"70"))),
            LLD_OK);
  const std::vector<BYTE> tables = TablesOf(model, true, 0).red;
  // Taken while the model is intact, to bring it back to this state before each break.
  const std::wstring current = settingstest::CurrentOf(model);

  struct Break {
    const wchar_t* element;
    const wchar_t* attribute;  // removed from the element, or the element goes
    const wchar_t* message;
  } breaks[] = {
      {L"//Item[@ID='Gray2']//Brightness", nullptr, L"ConvertXmlToSettings failed to find current Brightness value"},
      {L"//Item[@ID='Gray2']//Contrast", nullptr, L"ConvertXmlToSettings failed to find current Contrast value"},
      {L"//Item[@ID='Gray2']//GammaCorrection", nullptr, L"ConvertXmlToSettings failed to find current Gamma value"},
      {L"//Item[@ID='Color2']//Gamma/EightBit/Blue", nullptr, L"ParseGammaTables cannot find blue gamma table"},
      {L"//Item[@ID='Mono2']", L"Type", L"ParseGammaTables cannot find stream type"},
      {L"//Item[@ID='Back1']", L"Type", L"ParseGammaTables cannot find image source type"},
      {L"//Item[@ID='Back1']//Streams", nullptr, L"ParseGammaTables cannot find streams"},
  };
  for (const Break& b : breaks) {
    SCOPED_TRACE(std::string(b.message, b.message + std::wcslen(b.message)));
    // The previous round damaged the supported document itself, so it has to be reset first;
    // sending the saved document then restores the user's table and brightness.
    ASSERT_TRUE(model.Reset());
    ASSERT_EQ(Send(model, current), LLD_OK);
    MSXML6StoreBSTR& supported = model.Supported();
    ASSERT_TRUE(supported.SetContext(b.element));
    // Acts on the node that SetContext has just selected, which is why a failed selection must end
    // the test first.
    ASSERT_TRUE(b.attribute ? supported.RemoveAttribute(b.attribute) : supported.RemoveCurrentNode());
    log->Clear();
    // The damage was done to the document directly, not through Send, so the conversion has to be
    // started by hand.
    EXPECT_FALSE(model.UpdateCurrent());
    EXPECT_TRUE(Contains(log->Messages(), b.message));
    EXPECT_EQ(TablesOf(model, true, 0).red, tables);
    EXPECT_EQ(model.GetToneParamsForComposition(false, 0).brightness, 70);
  }
  // A table text that does not read.
  ASSERT_TRUE(model.Reset());
  ASSERT_TRUE(model.Supported().SetContext(L"//Item[@ID='Gray1']//Gamma/EightBit/Gray"));
  // A single entry where 256 are needed: the element is found, but its text does not read as a
  // table.
  ASSERT_TRUE(model.Supported().SetString(L"0x00"));
  log->Clear();
  EXPECT_FALSE(model.UpdateCurrent());
  EXPECT_TRUE(Contains(log->Messages(), L"ParseGammaTables failed to parse gray gamma table"));
}

TEST_F(GammaSettings, TracesNameTheOperations) {
  // Both keys are needed: the first lets the entry and exit lines through, the one ending in .Data
  // the lines with parameter values.
  CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings", LogEntryError | LogEntryInfo);
  CCaptureLog::SetFlags(L"CScannerSettings_Tes LLD settings.Data", LogEntryInfo);
  TestModel model;
  ASSERT_TRUE(model.Init());
  // Init logs too once traces are on; clearing here makes sure the lines checked below come from
  // the two calls that follow.
  log->Clear();
  BYTE* red = nullptr;
  BYTE* green = nullptr;
  BYTE* blue = nullptr;
  WORD size = 0;
  model.GetGammaTable(&red, &green, &blue, &size, true, 0);
  BYTE table[kGammaTableBytes];
  model.ParseGamma(TableText(kIdentity).c_str(), table);
  const std::vector<std::wstring> lines = log->Messages();
  // Compares beginnings only, because the parameter lines go on with pointer values that differ
  // from run to run.
  auto starts = [&lines](const std::wstring& prefix) {
    for (const std::wstring& line : lines)
      if (line.starts_with(prefix)) return true;
    return false;
  };
  EXPECT_TRUE(Contains(lines, L"GetGammaTable Entered."));
  EXPECT_TRUE(starts(L"GetGammaTable: ppbyRed = 0x"));
  EXPECT_TRUE(Contains(lines, L"ParseGamma Entered."));
  EXPECT_TRUE(starts(L"ParseGamma: pbyData = 0x"));
  EXPECT_TRUE(starts(L"ParseGamma Exited"));
}

}  // namespace
