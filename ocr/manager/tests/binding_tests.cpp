// Loading and binding the Japanese engine, its initialisation rules, the
// not-bound answers, and the export guard with its crash report.
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ocr/manager/tests/fixture.h"
#include "ocr/manager/text/text.h"

extern "C" {
// These exports are declared by hand. With C linkage a signature that differs from the definition
// would still link, so a changed parameter list has to be changed here too.
int MRXFreeCandInf(_MRX_CandInf* list);
int MRXGetFilterNum(short value);
int MRXLayoutSetResolution(LONG dpi);
_MRX_CandInf* MRXCreateCandInf();
int MRXSetPostProcMode(int mode);
int MRXSetCharClass(int char_class);
int MRXColorLayoutRecog(MRX_RECT* area, _MRX_REGN** out);
}

namespace {

using namespace fvocr_test;
namespace fs = std::filesystem;

// The process id keeps test programs running at the same time apart, and a leftover folder of the
// same name is emptied first. The permissions are set after creation because the process's umask
// can narrow those of a new folder. The caller removes the folder.
std::string temp_folder(const char* name, fs::perms perms = fs::perms::owner_all) {
  const fs::path folder = fs::temp_directory_path() / (std::string("fvocr-") + name + "-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, perms);
  return folder.string();
}

// The reset on both sides lets every test start with no engine bound, which the not-bound answers
// rely on, and leaves nothing bound for the next fixture.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override { reset_manager(); }
  void TearDown() override { reset_manager(); }
};

TEST_F(Binding, EveryEntryIsBoundAndTheEngineGetsTheLogAndTheCallbacks) {
  ASSERT_EQ(MRXSetOCRPath(fake_folder().c_str()), 0);
  ASSERT_EQ(MRXInitJCharRecog(3), 0);
  const fvocr::JcharEngine& e = fvocr::jchar();
  ASSERT_NE(e.module, nullptr);
// Expanded once per entry of the engine's list, so an entry added there is checked here without an
// edit; the printed name tells which one failed.
#define EXPECT_BOUND(position, name, lookup, result, params) EXPECT_NE(reinterpret_cast<void*>(e.name), nullptr) << #name;
  FVOCR_JCHAR_ENTRIES(EXPECT_BOUND)
#undef EXPECT_BOUND
  auto fn = reinterpret_cast<FakeEngineFn>(GetProcAddress(e.module, "FakeEngine"));
  ASSERT_NE(fn, nullptr);
  const FakeEngineRecord& fake = *fn();
  EXPECT_EQ(fake.debugger, &fvocr::debug());
  EXPECT_EQ(fake.count(1), 1);
  EXPECT_EQ(fake.count(60), 1);
  for (void* callback : fake.callbacks) EXPECT_NE(callback, nullptr);
  // Readings go through the manager's line editing.
  EXPECT_EQ(fake.callbacks[0], reinterpret_cast<void*>(&fvocr::EditTextLine));
  EXPECT_EQ(fake.callbacks[1], reinterpret_cast<void*>(&fvocr::ResetFontSize));
  // No locale set: the engine receives 1041.
  EXPECT_EQ(fake.locale_seen, 1041u);
  EXPECT_EQ(fake.mode_seen.resolution_class, 3);
  EXPECT_EQ(fake.mode_seen.size, 32);
}

// Whichever position is absent, the module and every pointer must be null afterwards, not just the
// pointer of the missing entry.
TEST_F(Binding, AMissingEntryLeavesNothingBound) {
  for (const char* variant : {"without-1", "without-2", "without-84"}) {
    SCOPED_TRACE(variant);
    reset_manager();
    ASSERT_EQ(MRXSetOCRPath(fake_folder(variant).c_str()), 0);
    EXPECT_EQ(MRXInitJCharRecog(3), MRX_ERR_ENTRY_MISSING);
    const fvocr::JcharEngine& e = fvocr::jchar();
    EXPECT_EQ(e.module, nullptr);
#define EXPECT_UNBOUND(position, name, lookup, result, params) EXPECT_EQ(reinterpret_cast<void*>(e.name), nullptr) << #name;
    FVOCR_JCHAR_ENTRIES(EXPECT_UNBOUND)
#undef EXPECT_UNBOUND
    EXPECT_EQ(MRXTerminateJCharRecog(), MRX_ERR_NOT_BOUND);
    EXPECT_EQ(MRXInitJPostProc(), MRX_ERR_ENTRY_MISSING);  // binds from the start again
  }
}

TEST_F(Binding, LibraryOnlyFromAnAbsoluteFolderOthersCannotWrite) {
  const std::string empty = temp_folder("empty");
  const std::string shared = temp_folder("shared", fs::perms::owner_all | fs::perms::group_all);
  fs::copy_file(fake_folder() + "/libfvmrxjchar.so", shared + "/libfvmrxjchar.so");
  const std::string loose = temp_folder("loose");
  fs::copy_file(fake_folder() + "/libfvmrxjchar.so", loose + "/libfvmrxjchar.so");
  // Adding keeps the bits the copy already has. The default would replace them all and take away
  // the owner's right to read, so the load could fail for another reason than the write bit.
  fs::permissions(loose + "/libfvmrxjchar.so", fs::perms::others_write, fs::perm_options::add);
  for (const std::string& folder : {empty, shared, loose, std::string("relative/folder")}) {
    SCOPED_TRACE(folder);
    reset_manager();
    // The path is accepted whatever it is; the refusal comes only when an initialisation tries to
    // load from it.
    ASSERT_EQ(MRXSetOCRPath(folder.c_str()), 0);
    EXPECT_EQ(MRXInitJCharRecog(3), MRX_ERR_NO_JCHAR);
    EXPECT_EQ(MRXInitJPostProc(), MRX_ERR_NO_JCHAR);
    EXPECT_EQ(fvocr::jchar().module, nullptr);
  }
  fs::remove_all(empty);
  fs::remove_all(shared);
  fs::remove_all(loose);
}

TEST_F(Binding, WithoutAFolderTheEngineIsLookedForBesideTheManager) {
  const std::string log = temp_folder("log") + "/log.txt";
  FILE* stream = std::fopen(log.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  fvocr::debug_set_stream(stream);
  fvocr::debug().level = 1;
  // The result is left unchecked: only the logged path counts, so the test holds whether or not an
  // engine lies beside the manager.
  MRXInitJPostProc();
  // The log is switched off and detached before the file is closed, so the manager cannot write to
  // a closed stream.
  fvocr::debug().level = 0;
  fvocr::debug_set_stream(nullptr);
  // Closing also flushes the buffered text, which the read below needs.
  std::fclose(stream);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The log carries the Windows form of the name, with a backslash and .dll, although the file
  // copied in the test above is a .so.
  EXPECT_NE(text.find(std::string(fvocr::package_folder()) + "\\fvmrxjchar.dll\n"), std::string::npos) << text;
  fs::remove_all(fs::path(log).parent_path());
}

TEST_F(Binding, NotLoadedAnswers) {
  EXPECT_EQ(MRXFreeCandInf(nullptr), MRX_ERR_NOT_BOUND);
  EXPECT_EQ(MRXGetFilterNum(3), 0);
  EXPECT_EQ(MRXLayoutSetResolution(300), 0);
  EXPECT_EQ(MRXCreateCandInf(), nullptr);
  EXPECT_EQ(MRXTerminateJPostProc(), MRX_ERR_NOT_BOUND);
  EXPECT_EQ(MRXSetPostProcMode(0), MRX_ERR_NOT_BOUND);
  EXPECT_EQ(MRXColorLayoutRecog(nullptr, nullptr), MRX_ERR_NOT_BOUND);
}

TEST_F(Binding, ResolutionClassComesFromTheFirstInitialisationUntilAModeIsSet) {
  ASSERT_EQ(MRXSetOCRPath(fake_folder().c_str()), 0);
  ASSERT_EQ(MRXInitJCharRecog(1), 0);
  FakeEngineRecord* fake = fake_of(fvocr::jchar().module);
  ASSERT_NE(fake, nullptr);
  // The 5 is ignored both times: first the 1 of the first initialisation stands, then the 3 from
  // the mode set below.
  ASSERT_EQ(MRXInitJCharRecog(5), 0);
  EXPECT_EQ(fake->mode_seen.resolution_class, 1);
  _MRX_MODE mode{32, 3, 0, 1, 1, 0, 1, 2};
  MRXSetProcMode(&mode);
  ASSERT_EQ(MRXInitJCharRecog(5), 0);
  EXPECT_EQ(fake->mode_seen.resolution_class, 3);
  // Termination keeps the library bound: no second load, no second hand-over.
  EXPECT_EQ(MRXTerminateJPostProc(), 0);
  EXPECT_EQ(MRXInitJPostProc(), 0);
  // Binding calls entries 1 and 60 once each, as the first test shows. The zeros mean that the
  // record starts after that binding and that neither call was repeated.
  EXPECT_EQ(fake->count(1), 0);
  EXPECT_EQ(fake->count(60), 0);
  EXPECT_EQ(fake->count(20), 1);
  EXPECT_EQ(fake->count(19), 1);
}

using Bound = BoundManager;

TEST_F(Bound, EngineCodesPassUnchanged) {
  fake->result[82] = 7;
  EXPECT_EQ(MRXInitJCharRecog(3), 7);
  // Initialisation passes on the codes of both entry 82 and entry 18, so the first is cleared to
  // let the 9 of the second show.
  fake->result[82] = 0;
  fake->result[18] = 9;
  EXPECT_EQ(MRXInitJCharRecog(3), 9);
  fake->result[19] = 11;
  EXPECT_EQ(MRXInitJPostProc(), 11);
  fake->result[22] = 5;
  EXPECT_EQ(MRXSetPostProcMode(4), 5);
  EXPECT_EQ(fake->value_seen, 4);
}

TEST_F(Bound, CharClassRule) {
  struct Case {
    int given;
    ULONG passed;
  };
  // The low 16 bits pass, and 0x11345 becomes 0x1345. If 0x2000 or 0x8000 is among them, both are
  // set and the upper half is filled with ones: 0x8001 becomes 0xA001, then 0xFFFFA001.
  const Case cases[] = {
      {0x0001, 0x00000001u},      {0x11345, 0x00001345u}, {0x7FFF0FFF, 0x00000FFFu},
      {0x2000, 0xFFFFA000u},      {0x8001, 0xFFFFA001u},  {0x1A000, 0xFFFFA000u},
      {static_cast<int>(0xFFFF0001u), 0x00000001u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    MRXSetCharClass(c.given);
    EXPECT_EQ(static_cast<ULONG>(fake->args_seen[0]), c.passed);
  }
}

// ---- the guard ------------------------------------------------------------------------

std::string g_source, g_report;
int g_reports = 0;
// Copies both texts, so the checks do not depend on how long the caller's pointers live.
void capture(const char* source, const char* text) {
  g_source = source;
  g_report = text;
  ++g_reports;
}

TEST_F(Bound, AFaultInsideAGuardedExportIsReportedAndTheNextCallWorks) {
  fvocr::set_event_sink(capture);
  g_reports = 0;
  varne_test::Page page(64, 32, 24);
  ASSERT_EQ(MRXSetOriginalImage(page.dib(), 300, 300), 0);
  struct Case {
    int fault_at, divide_at;
    const char* code;
  };
  // Entry 22 is the one behind MRXSetPostProcMode. It first makes a bad memory access (c0000005),
  // then an integer division by zero (c0000094); 0 turns a fault off.
  for (const Case& c : {Case{22, 0, "ex : c0000005\n"}, Case{0, 22, "ex : c0000094\n"}}) {
    fake->fault_at = c.fault_at;
    fake->divide_at = c.divide_at;
    EXPECT_EQ(MRXSetPostProcMode(1), 0x7FFFFFFF);
    EXPECT_EQ(g_source, "vidaze");
    EXPECT_NE(g_report.find(c.code), std::string::npos) << g_report;
    EXPECT_NE(g_report.find("libfvmrxjchar.so::"), std::string::npos) << g_report;
    EXPECT_NE(g_report.find("libfvmrxvarne.so::"), std::string::npos) << g_report;
    // The page went with the fault.
    EXPECT_EQ(fvocr::page().original, nullptr);
    fake->fault_at = fake->divide_at = 0;
    EXPECT_EQ(MRXSetPostProcMode(1), 0);
  }
  // One report per fault: the good calls in between added none.
  EXPECT_EQ(g_reports, 2);
  fvocr::set_event_sink(nullptr);
}

sigjmp_buf g_back;
// Atomic because the handler raises it on one thread and the test reads it on another.
std::atomic<int> g_previous_calls{0};
// Jumps out instead of returning, since a return would run the faulting store again without end.
void previous_handler(int) {
  ++g_previous_calls;
  siglongjmp(g_back, 1);
}

// Volatile, so the compiler cannot see the address and must emit the store; 16 lies in the lowest
// page, which is normally unmapped.
volatile std::uintptr_t g_unmapped = 16;

TEST(Guard, AFaultOutsideAGuardGoesToThePreviousHandler) {
  // The manager can only pass a fault on to a handler that was there before its own.
  if (fvocr::guard_installed()) GTEST_SKIP() << "the guard was installed before this test's handler";
  struct sigaction mine{};
  mine.sa_handler = previous_handler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &mine, nullptr), 0);
  // The first guarded call installs the manager's handler over this one.
  EXPECT_EQ(MRXTerminateJPostProc(), MRX_ERR_NOT_BOUND);
  ASSERT_TRUE(fvocr::guard_installed());
  std::thread unguarded([] {
    // The jump target must be set on the thread that faults. The 1 saves the signal mask, so the
    // jump also unblocks SIGSEGV, which is blocked while the handler runs.
    if (sigsetjmp(g_back, 1) == 0) *reinterpret_cast<volatile int*>(g_unmapped) = 1;
  });
  unguarded.join();
  EXPECT_EQ(g_previous_calls.load(), 1);
  // A signal sent to a guarded thread is no fault: it passes on too.
  if (sigsetjmp(g_back, 1) == 0) raise(SIGSEGV);
  EXPECT_EQ(g_previous_calls.load(), 2);
}

}  // namespace
