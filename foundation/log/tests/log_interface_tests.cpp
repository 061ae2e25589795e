/*
 * Checks the feature registry, the wide formatter, the time stamp, the hex byte text and the
 * holder that shares a log object between threads. Registered names and their flag cells stay for
 * the life of the process, so the registry tests use names of their own and count from a starting
 * size. The holder tests cover lifetime: a reference taken from a holder must keep the log object
 * alive after it is withdrawn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/capture_log.h"
#include "foundation/log/log_interface.h"
#include "foundation/log/log_methods.h"
#include "pal/base/utf.h"

namespace {

TEST(FeatureRegistry, SameNameGivesSameCellAndOneListEntry) {
  const auto before = CLogInterface::GetFeatureNames().size();
  DWORD* first = CLogInterface::AddFeature(L"Registry A");
  DWORD* second = CLogInterface::AddFeature(L"Registry B");
  // Asking again for a known name returns its cell and adds no entry, so three calls lengthen the
  // list by only two.
  EXPECT_EQ(CLogInterface::AddFeature(L"Registry A"), first);
  EXPECT_NE(first, second);
  EXPECT_EQ(*first, 0u);
  const auto names = CLogInterface::GetFeatureNames();
  ASSERT_EQ(names.size(), before + 2);
  EXPECT_EQ(names[before], L"Registry A");
  EXPECT_EQ(names[before + 1], L"Registry B");
}

TEST(FeatureRegistry, CellOutlivesLogObjectAndKeepsItsFlags) {
  DWORD* cell = nullptr;
  {
    CCaptureLog log;
    cell = log.RegisterFeature(L"Outliving");
    StoreFlagCell(cell, 5);
    EXPECT_EQ(CLogInterface::InstanceCount(), 1);
  }
  EXPECT_EQ(CLogInterface::InstanceCount(), 0);
  EXPECT_EQ(LoadFlagCell(cell), 5u);
  CCaptureLog next;
  // A new log object hands out the old cell, so a pointer kept from an earlier log object still
  // reads the current flags.
  EXPECT_EQ(next.RegisterFeature(L"Outliving"), cell);
}

// Under the Windows rules %s in a wide format takes a wide string and %S a narrow one, the reverse
// of what the C library here does for %S and plain %s. %hs and %ls name the width outright.
TEST(Format, WindowsRulesTable) {
  struct Case {
    std::wstring expected;
    std::wstring actual;
  };
  const Case cases[] = {
      {L"n=42", CLogInterface::Format(L"n=%d", 42)},
      {L"hr = 0x8000FFFF", CLogInterface::Format(L"hr = 0x%08X", 0x8000FFFFu)},
      {L"[wide \u00e9]", CLogInterface::Format(L"[%s]", L"wide \u00e9")},
      {L"[narrow]", CLogInterface::Format(L"[%S]", "narrow")},
      {L"[narrow][wide]", CLogInterface::Format(L"[%hs][%ls]", "narrow", L"wide")},
      {L"x=Z y=q", CLogInterface::Format(L"x=%c y=%C", L'Z', 'q')},
      {L"-9000000000", CLogInterface::Format(L"%I64d", static_cast<long long>(-9000000000LL))},
      {L"100%", CLogInterface::Format(L"%d%%", 100)},
      {L"  ab", CLogInterface::Format(L"%4s", L"ab")},
      {L"1.50", CLogInterface::Format(L"%.2f", 1.5)},
      {L"plain", CLogInterface::Format(L"plain")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Format, ResultLongerThanAnyBufferComesWhole) {
  std::wstring xml = L"<Scanner>";
  while (xml.size() < 200000) xml += L"<Value IsCurrent=\"1\">0123456789</Value>";
  xml += L"</Scanner>";
  const std::wstring text = CLogInterface::Format(L"Doc: %s (end)", xml.c_str());
  EXPECT_EQ(text, L"Doc: " + xml + L" (end)");
}

// An invalid format drops the whole text, including the valid "abc " before it, and n staying 0
// shows that nothing was stored through the pointer.
TEST(Format, InvalidFormatGivesEmptyText) {
  int n = 0;
  EXPECT_EQ(CLogInterface::Format(L"abc %n", &n), L"");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(CLogInterface::Format(L"trailing %"), L"");
  EXPECT_EQ(CLogInterface::Format(nullptr), L"");
}

// Runs a check with the local time zone set to three hours east of UTC.
class EastTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    // POSIX counts zone offsets westward, so -3 means three hours east of UTC. The C library takes
    // up the change with tzset.
    setenv("TZ", "FVT-3", 1);
    tzset();
  }
  // The zone belongs to the whole process, so it is put back for later tests. A variable that was
  // unset is removed again, not left empty.
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(EastTimeZone, TimeStampIsLocalTimeWithThreeDigitMilliseconds) {
  const std::time_t t = 1709647629;  // 2024-03-05 14:07:09 UTC
  EXPECT_EQ(FormatLogTimeStamp(t, 7), L"2024-03-05 17:07:09:007");
  EXPECT_EQ(FormatLogTimeStamp(t, 5), L"2024-03-05 17:07:09:005");
  EXPECT_EQ(FormatLogTimeStamp(t, 45), L"2024-03-05 17:07:09:045");
  EXPECT_EQ(FormatLogTimeStamp(t, 999), L"2024-03-05 17:07:09:999");
  // Ten hours later it is 00:07:09 UTC on the next day, which is 03:07:09 local time, so the date
  // must move on as well.
  EXPECT_EQ(FormatLogTimeStamp(t + 10 * 3600, 0), L"2024-03-06 03:07:09:000");

  const std::wstring now = CLogInterface::GetTimeStamp();
  EXPECT_TRUE(std::regex_match(pal::to_utf8(now), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})"))) << now;
  // The hour is the local one, three hours past UTC.
  const std::time_t utc_now = std::time(nullptr);
  std::tm local{};
  localtime_r(&utc_now, &local);
  wchar_t hour[4];
  std::swprintf(hour, 4, L"%02d", local.tm_hour);
  // The date and the blank after it take eleven characters, so the hour stands at positions 11 and
  // 12.
  const std::wstring shown = now.substr(11, 2);
  if (local.tm_min != 59) {
    EXPECT_EQ(shown, hour);
  }
}

// At most ten bytes are written; from the eleventh on, " (...)" stands for the rest. A count of
// zero or less, or a null pointer, gives an empty text.
TEST(FormatHexBytes, Table) {
  const BYTE bytes[12] = {0x01, 0x02, 0xA0, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0x0B, 0x0C};
  struct Case {
    int count;
    std::wstring expected;
  } cases[] = {
      {3, L"0x01,0x02,0xA0"},
      {1, L"0x01"},
      {10, L"0x01,0x02,0xA0,0x03,0x04,0x05,0x06,0x07,0x08,0xFF"},
      {11, L"0x01,0x02,0xA0,0x03,0x04,0x05,0x06,0x07,0x08,0xFF (...)"},
      {12, L"0x01,0x02,0xA0,0x03,0x04,0x05,0x06,0x07,0x08,0xFF (...)"},
      {0, L""},
      {-4, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(CLogInterface::FormatHexBytes(bytes, c.count), c.expected) << c.count;
  EXPECT_EQ(CLogInterface::FormatHexBytes(nullptr, 4), L"");
}

TEST(LogHolder, ObjectWithdrawnWhileInUseLivesUntilLastReferenceGoes) {
  CLogInterfacePtr holder;
  auto log = std::make_shared<CCaptureLog>();
  std::weak_ptr<CCaptureLog> watch = log;
  holder.Set(std::move(log));
  std::shared_ptr<CLogInterface> in_use = holder.Get();
  holder.Reset();
  EXPECT_FALSE(holder);
  ASSERT_FALSE(watch.expired());
  in_use->Log(4, 1, 2, L"t", L"f", L"still here");
  // The weak pointer has the capture type, which gives access to the messages; in_use is only
  // known as the interface.
  EXPECT_EQ(watch.lock()->Messages().back(), L"still here");
  in_use.reset();
  EXPECT_TRUE(watch.expired());
}

// The sink thread publishes and withdraws log objects while other threads
// log through the module's holder; a line never reaches a destroyed object
// (the sanitizer build checks the memory side).
TEST(LogHolder, PublishAndWithdrawWhileOtherThreadsLog) {
  CCaptureLog::SetFlags(L"Holder Race", 7);
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 4; ++i) {
    loggers.emplace_back([&, i] {
      CLogMethods family(L"Holder Race");
      while (!stop) {
        // The main thread may withdraw the object between the check and the call, so a line can be
        // dropped here but must not fail.
        if ((family._getFeatureFlag() & LogEntryInfo) && family.GetLogObject()) family._LogFmtInfo(L"line %d", i);
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    GetModuleLogHolder()->Set(std::make_shared<CCaptureLog>());
    GetModuleLogHolder()->Reset();
  }
  stop = true;
  for (auto& t : loggers) t.join();
  // All threads have ended and the holder is empty, so any count above 0 would mean a reference
  // was never released.
  EXPECT_EQ(CLogInterface::InstanceCount(), 0);
}

}  // namespace
