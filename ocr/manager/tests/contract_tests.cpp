// The engine entry lists as the manager binds them: positions in order
// without gaps, every name looked up and every plain name unique.
#include "ocr/manager/public/mrx_engine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Entry {
  int position;
  std::string plain;
  std::string lookup;
};

#define FVOCR_TEST_ENTRY(position, name, lookup, result, params) {position, FVOCR_PLAIN(name), lookup},

void expect_list(const std::vector<Entry>& entries, int count) {
  ASSERT_EQ(static_cast<int>(entries.size()), count);
  std::set<std::string> plain, lookup;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].lookup);
    EXPECT_EQ(entries[i].position, static_cast<int>(i) + 1);
    EXPECT_TRUE(plain.insert(entries[i].plain).second);
    EXPECT_TRUE(lookup.insert(entries[i].lookup).second);
    // A looked-up name carries its plain name right after its decoration
    // mark: "?Name@@..." or "_Name@N".
    const std::string& l = entries[i].lookup;
    ASSERT_TRUE(l[0] == '?' || l[0] == '_');
    const std::string inner = l.substr(1, l.find('@') - 1);
    EXPECT_EQ(inner, entries[i].plain);
  }
}

TEST(EngineContract, EntryListsAreCompleteOrderedAndUnique) {
  expect_list({FVOCR_JCHAR_ENTRIES(FVOCR_TEST_ENTRY)}, FVOCR_JCHAR_ENTRY_COUNT);
  expect_list({FVOCR_ECHAR_ENTRIES(FVOCR_TEST_ENTRY)}, FVOCR_ECHAR_ENTRY_COUNT);
  expect_list({FVOCR_HAND_ENTRIES(FVOCR_TEST_ENTRY)}, FVOCR_HAND_ENTRY_COUNT);
  expect_list({FVOCR_FIGURE_ENTRIES(FVOCR_TEST_ENTRY)}, FVOCR_FIGURE_ENTRY_COUNT);
}

TEST(EngineContract, EntryTypesMatchTheirSignatures) {
  static_assert(std::is_same_v<FVOCR_ENTRY_TYPE(MRX2LayoutRecog), int (*)(const MRX_IMAGE*, MRX_RECT*, _MRX_REGN**)>);
  static_assert(std::is_same_v<FVOCR_ENTRY_TYPE(MRX2GetLastAngle), double (*)()>);
  static_assert(std::is_same_v<FVOCR_ENTRY_TYPE(MRX2SetCharClass0), ULONG (*)(ULONG)>);
  static_assert(std::is_same_v<FVOCR_ENTRY_TYPE(MRXFigRecog), INT_PTR (*)(MRX_IMAGE*, int, int)>);
  SUCCEED();
}

}  // namespace
