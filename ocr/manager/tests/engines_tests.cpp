// The English, handwriting and figure engines: loading and binding, the
// not-bound answers, and recognition through the exports on the fakes.
#include <vector>

#include "ocr/manager/colour.h"
#include "ocr/manager/engines.h"
#include "ocr/manager/orientation.h"
#include "ocr/manager/tests/fixture.h"

extern "C" {
int MRXInitECharRecog(int value);
int MRXTerminateECharRecog();
int MRXColorCharRecogENG(MRX_RECT* area, MRX_RECT* rect, _MRX_CandInf** out);
int MRXColorCellCharRecogENG(INT_PTR a, INT_PTR b);
int MRXInitRotateAuto(int mode);
int MRXCreateRotImage(int angle);
int MRXIsValidRegion();
int MRXIsFixAngle();
int MRXTermRotateAuto();
int MRXInitHandCharRecog();
int MRXTerminateHandCharRecog();
int MRXHANDSetUserDefineChar(const unsigned short* codes, int count);
int MRXHANDSetCharClass(short char_class);
int MRXHANDResetUserDefineChar();
int MRXColorPartCharRecogHand(MRX_RECT* rect, _MRX_CandInf** out, int ignored);
INT_PTR MRXColorFigRecog(int a, int b);
int MRXFreeFigInf(INT_PTR figure);
}

namespace {

using namespace fvocr_test;
using varne_test::Colour;

void free_list(_MRX_CandInf* list) {
  while (list) {
    _MRX_CandInf* next = list->next;
    fvocr::heap_free(list);
    list = next;
  }
}

// Every engine forgotten (and the handwriting library released) around
// each test; the other engines load from the folder the test names.
class Engines : public BoundManager {
 protected:
  void SetUp() override {
    BoundManager::SetUp();
    forget();
    fvocr::other_engines_folder() = fake_folder();
  }
  void TearDown() override {
    forget();
    fvocr::other_engines_folder().clear();
    BoundManager::TearDown();
  }
  // The fakes' scripts emptied (the libraries stay loaded between tests).
  static void forget() {
    for (HMODULE m : {fvocr::echar().module, fvocr::hand().module, fvocr::figure().module}) {
      if (m) other(m);
    }
    MRXTerminateHandCharRecog();
    fvocr::ResetECharEntries();
    fvocr::ResetFigEntries();
  }
  static FakeOtherRecord* other(HMODULE module) {
    auto fn = reinterpret_cast<FakeOtherFn>(GetProcAddress(module, "FakeOther"));
    if (!fn) return nullptr;
    *fn() = FakeOtherRecord{};
    return fn();
  }
};

TEST_F(Engines, EnglishBindsOnceAndStartsOnEveryInitialisation) {
  EXPECT_EQ(MRXTerminateECharRecog(), MRX_ERR_NOT_BOUND);  // before any initialisation
  ASSERT_EQ(MRXInitECharRecog(7), 0);
  const fvocr::EcharEngine& e = fvocr::echar();
#define EXPECT_BOUND(position, name, lookup, result, params) EXPECT_NE(reinterpret_cast<void*>(e.name), nullptr) << #name;
  FVOCR_ECHAR_ENTRIES(EXPECT_BOUND)
#undef EXPECT_BOUND
  FakeOtherRecord* english = other(e.module);
  ASSERT_NE(english, nullptr);
  const HMODULE module = e.module;
  ASSERT_EQ(MRXInitECharRecog(8), 0);
  EXPECT_EQ(fvocr::echar().module, module);
  EXPECT_EQ(english->count(6), 1);  // the callbacks again
  EXPECT_EQ(english->count(2), 1);  // the engine started again
  EXPECT_EQ(english->args_seen[0], 8);
  EXPECT_EQ(english->callbacks[1], reinterpret_cast<void*>(&fvocr::SetCharColors));
  EXPECT_EQ(fake->count(64), 2);  // the Japanese engine hears of it each time
  english->result[1] = 42;
  EXPECT_EQ(MRXTerminateECharRecog(), 42);
  EXPECT_EQ(fake->count(65), 1);
  // A failing start forgets the binding: the next initialisation binds again.
  english->result[2] = 9;
  EXPECT_EQ(MRXInitECharRecog(1), 9);
  EXPECT_EQ(fvocr::echar().module, nullptr);
  EXPECT_EQ(MRXTerminateECharRecog(), MRX_ERR_NOT_BOUND);
  english->result[2] = 0;
}

TEST_F(Engines, MissingLibrariesAndEntries) {
  fvocr::other_engines_folder() = fake_folder("without-1");  // no other engine there
  EXPECT_EQ(MRXInitECharRecog(0), MRX_ERR_NO_ECHAR);
  EXPECT_EQ(MRXInitHandCharRecog(), MRX_ERR_NO_JCHAR);
  EXPECT_EQ(MRXColorFigRecog(0, 0), MRX_ERR_NO_FIGURE);
  fvocr::other_engines_folder() = fake_folder("without-others");
  EXPECT_EQ(MRXInitECharRecog(0), MRX_ERR_ENTRY_MISSING);
  EXPECT_EQ(fvocr::echar().module, nullptr);
  EXPECT_EQ(fvocr::echar().MRXTerminateECharRecog, nullptr);
  EXPECT_EQ(MRXColorFigRecog(0, 0), MRX_ERR_ENTRY_MISSING);
  EXPECT_EQ(fvocr::figure().module, nullptr);
  // The handwriting engine keeps what it bound before the missing entry.
  EXPECT_EQ(MRXInitHandCharRecog(), MRX_ERR_ENTRY_MISSING);
  EXPECT_NE(fvocr::hand().MRXHANDSetCharClass, nullptr);
  EXPECT_EQ(fvocr::hand().MRXHANDPartCharRecog, nullptr);
  EXPECT_EQ(MRXHANDSetCharClass(3), 0);
  EXPECT_EQ(MRXHANDSetUserDefineChar(nullptr, 0), MRX_ERR_NOT_BOUND);
}

TEST_F(Engines, EnglishRecognitionColoursTheLine) {
  varne_test::Page page(200, 60, 24);
  page.fill_rect(20, 20, 29, 39, Colour{0, 0, 200});
  page.fill_rect(40, 20, 49, 39, Colour{0, 0, 200});
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  _MRX_CandInf* out = nullptr;
  MRX_RECT area{0, 0, 200, 60}, rect{10, 10, 100, 40};
  EXPECT_EQ(MRXColorCharRecogENG(&area, &rect, &out), MRX_ERR_NOT_BOUND);
  ASSERT_EQ(MRXInitECharRecog(0), 0);
  FakeOtherRecord* english = other(fvocr::echar().module);
  ASSERT_EQ(MRXInitECharRecog(0), 0);  // the callbacks into the emptied record
  english->chars = {{20, 20, 10, 20, 'H', 10}, {30, 20, 10, 20, ' ', 0}, {40, 20, 10, 20, 'i', 10}};
  ASSERT_EQ(MRXColorCharRecogENG(&area, &rect, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(english->callback_result, 0);
  EXPECT_EQ(english->image_seen.data, fvocr::page().copy.data);
  EXPECT_EQ(english->rect_seen.width, 100);
  EXPECT_EQ(english->args_seen[0], 1);
  std::vector<uint32_t> colours;
  for (_MRX_CandInf* c = out; c; c = c->next) colours.push_back(c->colour);
  EXPECT_EQ(colours, (std::vector<uint32_t>{0xFF, 0xFF, 0xFF}));  // red, the space copying it
  free_list(out);
  english->result[4] = 5;
  EXPECT_EQ(MRXColorCellCharRecogENG(11, 12), 5);
  EXPECT_EQ(english->args_seen[0], 11);
  EXPECT_EQ(english->args_seen[1], 12);
  ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
}

// An outside caller's rotation cache: the English engine hears of its start
// and end, and its readings go to the turned page and score the last angle.
TEST_F(Engines, EnglishRecognitionReadsTheTurnedPageWhileTheRotationCacheIsActive) {
  varne_test::Page page(200, 60, 1);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  MRX_RECT area{0, 0, 60, 200}, rect{5, 10, 40, 150};
  _MRX_CandInf* out = nullptr;
  // Not bound: the cache does not change that answer.
  ASSERT_EQ(MRXInitRotateAuto(0), 0);
  EXPECT_EQ(MRXColorCharRecogENG(&area, &rect, &out), MRX_ERR_NOT_BOUND);
  EXPECT_EQ(MRXTermRotateAuto(), 0);
  ASSERT_EQ(MRXInitECharRecog(0), 0);
  FakeOtherRecord* english = other(fvocr::echar().module);
  ASSERT_EQ(MRXInitRotateAuto(0), 0);
  EXPECT_EQ(english->count(8), 1);
  ASSERT_EQ(MRXCreateRotImage(90), 0);
  // Twelve kana read at 700: below 800, so the angle is fixed.
  for (short i = 0; i < 12; ++i) english->chars.push_back({10, static_cast<short>(10 + 12 * i), 12, 12, 0x82A0, 700});
  const int originals = english->count(5);
  ASSERT_EQ(MRXColorCharRecogENG(&area, &rect, &out), 0);
  ASSERT_NE(out, nullptr);
  free_list(out);
  EXPECT_EQ(english->image_seen.data, fvocr::rotation_cache().image.data);
  EXPECT_EQ(english->image_seen.width, 60);  // the page turned a quarter
  EXPECT_EQ(english->image_seen.height, 200);
  EXPECT_TRUE(english->rect_given);
  EXPECT_EQ(english->rect_seen.height, 150);  // as given, in the turned page
  EXPECT_EQ(english->area_seen.height, 200);
  EXPECT_EQ(english->args_seen[0], 1);
  EXPECT_EQ(english->count(5), originals + 1);  // the page handed over first
  EXPECT_EQ(MRXIsValidRegion(), 1);
  EXPECT_EQ(MRXIsFixAngle(), 1);
  // A failing reading passes the engine's code up and scores nothing.
  ASSERT_EQ(MRXCreateRotImage(180), 0);
  english->result[3] = 6;
  EXPECT_EQ(MRXColorCharRecogENG(&area, &rect, &out), 6);
  EXPECT_EQ(MRXIsValidRegion(), 0);
  english->result[3] = 0;
  EXPECT_EQ(MRXTermRotateAuto(), 90);
  EXPECT_EQ(english->count(9), 1);
  // Once the cache has ended, the reading is on the page's copy image again.
  ASSERT_EQ(MRXColorCharRecogENG(&area, &rect, &out), 0);
  EXPECT_EQ(english->image_seen.data, fvocr::page().copy.data);
  EXPECT_EQ(english->image_seen.width, 200);
  free_list(out);
  ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
}

TEST_F(Engines, HandwritingLoadsAgainAfterItsRelease) {
  EXPECT_EQ(MRXTerminateHandCharRecog(), 0);
  _MRX_CandInf* out = reinterpret_cast<_MRX_CandInf*>(0x10);
  MRX_RECT rect{0, 0, 50, 50};
  EXPECT_EQ(MRXColorPartCharRecogHand(&rect, &out, 0), MRX_ERR_NOT_BOUND);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(MRXInitHandCharRecog(), 0);
  FakeOtherRecord* writing = other(fvocr::hand().module);
  EXPECT_EQ(MRXHANDSetCharClass(4), 0);
  EXPECT_EQ(writing->char_class, 4);
  const unsigned short codes[] = {0x82A0, 0x82A2};
  writing->result[3] = 3;
  EXPECT_EQ(MRXHANDSetUserDefineChar(codes, 2), 3);
  EXPECT_EQ(writing->codes_seen, (std::vector<unsigned short>{0x82A0, 0x82A2}));
  writing->result[4] = 4;
  EXPECT_EQ(MRXHANDResetUserDefineChar(), 4);
  varne_test::Page page(100, 60, 8);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  writing->chars = {{5, 5, 10, 10, 0x82A0, 1}};
  ASSERT_EQ(MRXColorPartCharRecogHand(&rect, &out, 0), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->cand[0].code, 0x82A0);
  EXPECT_EQ(writing->args_seen[0], 1);  // horizontal
  free_list(out);
  writing->result[1] = 6;
  EXPECT_EQ(MRXInitHandCharRecog(), 6);
  EXPECT_NE(MRXTerminateHandCharRecog(), 0);
  EXPECT_EQ(MRXHANDSetCharClass(1), MRX_ERR_NOT_BOUND);
  EXPECT_EQ(MRXHANDResetUserDefineChar(), MRX_ERR_NOT_BOUND);
  ASSERT_EQ(MRXInitHandCharRecog(), 0);  // loaded and bound again
  ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
}

TEST_F(Engines, FigureRecognitionMeasuresOnTheBinaryImage) {
  EXPECT_EQ(MRXFreeFigInf(5), 0);  // before any figure recognition
  varne_test::Page page(120, 80, 24);
  page.fill_rect(10, 10, 49, 49, Colour{200, 0, 0});
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  EXPECT_EQ(MRXColorFigRecog(1, 2), 0);  // the fake's script, emptied below
  FakeOtherRecord* figures = other(fvocr::figure().module);
  figures->figure = 0x1234;
  figures->colour_box = MRX_RECT{0, 0, 60, 60};
  EXPECT_EQ(MRXColorFigRecog(3, 4), 0x1234);
  EXPECT_EQ(figures->count(3), 1);  // the callbacks on every call
  EXPECT_EQ(figures->args_seen[0], 3);
  EXPECT_EQ(figures->image_seen.data, fvocr::page().binary.data);
  EXPECT_EQ(figures->callback_result, 0);
  EXPECT_EQ(static_cast<uint32_t>(figures->colour_seen), 0x00C80000u);  // the blue square
  EXPECT_EQ(fvocr::page().colour_source_flag, 1);
  EXPECT_EQ(fvocr::colour_table_flag(), 0);
  figures->result[2] = 7;
  EXPECT_EQ(MRXFreeFigInf(0x1234), 7);
  EXPECT_EQ(figures->args_seen[2], 0x1234);
  ASSERT_EQ(MRXSetOriginalImage(nullptr, 0, 0), 0);
  EXPECT_EQ(MRXColorFigRecog(0, 0), MRX_ERR_NO_PAGE);
}

}  // namespace
