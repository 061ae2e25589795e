/*
 * Checks a function trace by the lines it sends to a capturing log object. The fixture builds
 * traces over its own names and flag cells, so a test switches lines on or off by plain assignment
 * and then reads the captured messages. The output and exit lines are written only when the holder
 * lets go of the trace, so most tests keep the holder in an inner block and assert after it. The
 * last test instead goes through the macro of a logging class and the published log object.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/log/capture_log.h"
#include "foundation/log/func_trace.h"
#include "foundation/log/log_methods.h"

namespace {

// A trace over its own cells and names, as a logging class would make it.
struct TraceFixture : ::testing::Test {
  std::shared_ptr<CCaptureLog> log = std::make_shared<CCaptureLog>();
  std::wstring feature = L"Trace Feature";
  std::wstring data = L"Trace Feature.Data";
  // Both cells start with bit 4, the information level, so entry and output lines appear unless a
  // test clears a cell.
  DWORD feature_flags = 4;
  DWORD data_flags = 4;

  // The holder that receives this raw pointer ends the trace. The trace is given the addresses of
  // the fixture's names and cells, so it must end before the fixture does; a holder local to the
  // test body ensures that.
  CFuncTrace* Make(const wchar_t* name = L"Fn") {
    return new CFuncTrace(name, log, &feature, &feature_flags, &data, &data_flags);
  }
  std::vector<std::wstring> Messages() const { return log->Messages(); }
};

// Bit 4 of the feature cell opens the entry line, and bit 4 of the data cell opens the parameter
// and output lines. The exit line comes in all four cases, even for 3/3, where neither cell has
// bit 4.
TEST_F(TraceFixture, LinesUnderEachCombinationOfFlags) {
  struct Case {
    DWORD feature;
    DWORD data;
    std::vector<std::wstring> expected;
  } cases[] = {
      {4, 0, {L"LockScanner Entered.", L"LockScanner Exited."}},
      {0, 4, {L"LockScanner: LONG lPID = 0x0000002A", L"LockScanner: hr = 0x00000005", L"LockScanner Exited: (5)"}},
      {4, 4,
       {L"LockScanner Entered.", L"LockScanner: LONG lPID = 0x0000002A", L"LockScanner: hr = 0x00000005",
        L"LockScanner Exited: (5)"}},
      {3, 3, {L"LockScanner Exited."}},
  };
  for (const auto& c : cases) {
    log->Clear();
    feature_flags = c.feature;
    data_flags = c.data;
    int result = 0;
    {
      CFuncTraceHolder holder;
      holder.Reset(Make(L"LockScanner"));
      // The site binds its result and records outputs only under the data flags.
      if (data_flags & 4) {
        // Binds the address of the result, not its value. It is still 0 here, and the later
        // assignment of 5 is what the output and exit lines show.
        holder->TraceParamsInt(&result, L"LONG lPID = 0x%08X", 42);
        holder->AddOutParams(L"hr = 0x%08X", &result, 4, nullptr);
      }
      result = 5;
    }
    EXPECT_EQ(Messages(), c.expected) << c.feature << "/" << c.data;
    const auto lines = log->Lines();
    for (const auto& line : lines) {
      // True for the entry and exit lines, which belong under the feature name. "LockScanner
      // Exited: (5)" also contains ": ", so the search for "Exited" is needed to tell it from a
      // parameter line.
      const bool is_data = line.message.find(L": ") == std::wstring::npos || line.message.find(L"Exited") != std::wstring::npos;
      EXPECT_EQ(line.feature, is_data ? feature : data) << line.message;
      EXPECT_EQ(line.level, 4u);
    }
  }
}

TEST_F(TraceFixture, ExitLineShowsTheFirstBoundResult) {
  DWORD dword = 5;
  bool flag = false;
  int number = -3;
  std::wstring text = L"abc";
  // The address is only printed, never followed. Pointer and hex results are padded with blanks to
  // eight places: 1234 gets four blanks and AB gets six.
  void* pointer = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1234));
  DWORD hex = 0xAB;
  struct Case {
    // Each binder passes a null format, which binds the result without writing a parameter line,
    // although the data flag is still on.
    std::function<void(CFuncTrace&)> bind;
    std::wstring expected;
  } cases[] = {
      {[&](CFuncTrace& t) { t.TraceParams(&dword, nullptr); }, L"Fn Exited: (0x00000005)"},
      {[&](CFuncTrace& t) { t.TraceParamsBool(&flag, nullptr); }, L"Fn Exited: (FALSE)"},
      {[&](CFuncTrace& t) { t.TraceParamsInt(&number, nullptr); }, L"Fn Exited: (-3)"},
      {[&](CFuncTrace& t) { t.TraceParamsString(&text, nullptr); }, L"Fn Exited: (abc)"},
      {[&](CFuncTrace& t) { t.TraceParamsPtr(&pointer, nullptr); }, L"Fn Exited: (0x    1234)"},
      {[&](CFuncTrace& t) { t.TraceParamsHex(&hex, nullptr); }, L"Fn Exited: (0x      AB)"},
      // Slot order decides, not binding order.
      {[&](CFuncTrace& t) {
         t.TraceParamsHex(&hex, nullptr);
         t.TraceParamsBool(&flag, nullptr);
       },
       L"Fn Exited: (FALSE)"},
      {[&](CFuncTrace&) {}, L"Fn Exited."},
  };
  // Without the entry line, the exit line is the only message of each round.
  feature_flags = 0;
  for (auto& c : cases) {
    log->Clear();
    {
      CFuncTraceHolder holder;
      holder.Reset(Make());
      c.bind(*holder.get());
    }
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], c.expected);
  }
  // An empty format still writes the name and ": ".
  log->Clear();
  { CFuncTraceHolder holder; holder.Reset(Make()); holder->TraceParams(&dword, L""); }
  EXPECT_EQ(Messages()[0], L"Fn: ");
}

TEST_F(TraceFixture, OutParamsByTypeCode) {
  std::uint8_t u8 = 200;
  std::int8_t s8 = -5;
  std::uint16_t u16 = 65000;
  std::uint32_t u32 = 0xDEADBEEF;
  std::int16_t s16 = -300;
  float f = 1.5f;
  double d = -2.25;
  std::int64_t i64 = -9000000000LL;
  std::uintptr_t ptr = 0x7FFF12345678u;
  std::wstring text = L"out";
  feature_flags = 0;
  {
    CFuncTraceHolder holder;
    holder.Reset(Make());
    // The list is made of format, address and type code, closed by a null format. A variadic call
    // carries no types, so each code must fit the variable behind its address. The unknown code 13
    // gives a fixed text in place of "k=".
    holder->AddOutParams(L"a=%u", &u8, 0, L"b=%d", &s8, 1, L"c=%u", &u16, 3, L"d=0x%08X", &u32, 4, L"e=%d", &s16, 5,
                         L"f=%.1f", &f, 7, L"g=%.2f", &d, 8, L"h=%I64d", &i64, 9, L"i=0x%I64X", &ptr, 10, L"j=%s",
                         &text, 11, L"k=%d", &u32, 13, nullptr);
    text = L"final";  // read when the trace ends
  }
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0],
            L"Fn: a=200, b=-5, c=65000, d=0xDEADBEEF, e=-300, f=1.5, g=-2.25, h=-9000000000, i=0x7FFF12345678, "
            L"j=final, [Unknown Param Type]");
  EXPECT_EQ(log->Lines()[0].feature, data);
}

// A second call writes its entries over the first slots and leaves the later ones, so z replaces a
// while b and c stay and the count remains 3.
TEST_F(TraceFixture, SecondAddOutParamsOverwritesFromIndexZero) {
  int a = 1, b = 2, c = 3, z = 9;
  CFuncTraceHolder holder;
  holder.Reset(Make());
  holder->AddOutParams(L"a=%d", &a, 4, L"b=%d", &b, 4, L"c=%d", &c, 4, nullptr);
  holder->AddOutParams(L"z=%d", &z, 4, nullptr);
  ASSERT_EQ(holder->OutParamCount(), 3u);
  EXPECT_EQ(holder->OutParam(0)->value, &z);
  EXPECT_EQ(holder->OutParam(1)->value, &b);
  EXPECT_EQ(holder->OutParam(2)->value, &c);
  holder->AddOutParams(nullptr, &a, 4, nullptr);  // records nothing
  EXPECT_EQ(holder->OutParam(0)->value, &z);
  // Drops the entry line, so that the output line becomes message 0.
  log->Clear();
  holder.Reset();
  EXPECT_EQ(Messages()[0], L"Fn: z=9, b=2, c=3");
}

// The flags are read again for each line. Outputs recorded while the data flag was 0 are therefore
// printed once it is 4, but the LogParams line, tried while it was 0, is lost.
TEST_F(TraceFixture, FlagsChangedDuringTheCallTakeEffectAtExit) {
  int out = 7;
  feature_flags = 4;
  data_flags = 0;
  {
    CFuncTraceHolder holder;
    holder.Reset(Make());
    holder->AddOutParams(L"out=%d", &out, 4, nullptr);
    holder->LogParams(L"not written %d", 1);
    data_flags = 4;
  }
  EXPECT_EQ(Messages(), (std::vector<std::wstring>{L"Fn Entered.", L"Fn: out=7", L"Fn Exited."}));
}

TEST_F(TraceFixture, FailingLinesAreReplacedAndTheExitLineStillComes) {
  int out = 1;
  // The output line fails once: its text with " Exception Caught." follows.
  log->ThrowOn(L"out=", 1);
  {
    CFuncTraceHolder holder;
    holder.Reset(Make());
    holder->AddOutParams(L"out=%d", &out, 4, nullptr);
  }
  auto lines = log->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].message, L"Fn: out=1 Exception Caught.");
  EXPECT_EQ(lines[1].level, 1u);
  EXPECT_EQ(lines[1].feature, data);
  EXPECT_EQ(lines[2].message, L"Fn Exited.");

  // It fails every time: the fixed report under the feature name follows.
  log->Clear();
  // Without a count the failure repeats. The replacement text also contains "out=", so it fails
  // too and only the fixed report gets through.
  log->ThrowOn(L"out=");
  {
    CFuncTraceHolder holder;
    holder.Reset(Make());
    holder->AddOutParams(L"out=%d", &out, 4, nullptr);
  }
  lines = log->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].message, L"Unhandled exception while trying to log output paramters");
  EXPECT_EQ(lines[1].feature, feature);
  EXPECT_EQ(lines[2].message, L"Fn Exited.");

  // Entry and exit lines that fail do not leave the trace.
  log->ThrowOn(L"Fn");
  // The holder is created and destroyed inside the checked statement, so both the entry and the
  // exit line are covered.
  EXPECT_NO_THROW({
    CFuncTraceHolder holder;
    holder.Reset(Make());
  });
}

TEST_F(TraceFixture, TraceKeepsItsLogObjectWhenTheSinkWithdrawsIt) {
  std::weak_ptr<CCaptureLog> watch = log;
  CFuncTraceHolder holder;
  holder.Reset(Make());
  // From here the trace is the only owner of the log object, so the weak pointer expires exactly
  // when the trace ends.
  log.reset();  // the sink drops its reference
  ASSERT_FALSE(watch.expired());
  holder.Reset();
  EXPECT_TRUE(watch.expired());
}

class TracedPart {
  FV_LOG_METHOD_FAMILY(L"Traced Part");

 public:
  virtual ~TracedPart() = default;
  DWORD Work(DWORD in) {
    // Must be declared before the trace: locals are destroyed in reverse order, and the trace
    // still reads the result through its address when it ends.
    DWORD result = 0;
    FV_FUNC_TRACE(trace, L"Work");
    if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) trace->TraceParams(&result, L"in = %u", in);
    result = in * 2;
    return result;
  }
};

TEST(FuncTraceSite, HolderStaysEmptyUnlessFlagsAndLogObjectAllow) {
  TracedPart part;
  EXPECT_EQ(part.Work(1), 2u);  // no log object
  ScopedCaptureLog log;
  EXPECT_EQ(part.Work(2), 4u);  // flags 0
  EXPECT_TRUE(log->Lines().empty());
  // Only the data cell is set, so there is no entry line, yet the exit line still goes out under
  // the plain feature name.
  CCaptureLog::SetFlags(L"Traced Part.Data", 4);
  part.Work(3);
  EXPECT_EQ(log->Messages(), (std::vector<std::wstring>{L"Work: in = 3", L"Work Exited: (0x00000006)"}));
  EXPECT_EQ(log->Lines()[0].feature, L"Traced Part.Data");
  EXPECT_EQ(log->Lines()[1].feature, L"Traced Part");
}

}  // namespace
