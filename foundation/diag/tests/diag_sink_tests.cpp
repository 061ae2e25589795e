#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake_diag_server.h"
#include "foundation/diag/diag_sink.h"
#include "foundation/diag/emitter_library.h"
#include "foundation/log/log_methods.h"
#include "pal/base/utf.h"
#include "pal/modules/modules.h"
#include "pal/paths/paths.h"
#include "pal/testing/testing.h"

namespace {

using fvdiagtest::FakeDiagServer;
using fvdiagtest::FakeEnvironment;
namespace fs = std::filesystem;

// ---- what the test emitters receive ------------------------------------------

struct EmittedLine {
  std::string origin;
  std::wstring company;
  DWORD level = 0;
  DWORD pid = 0;
  DWORD tid = 0;
  std::wstring timeStamp;
  std::wstring source;
  std::wstring message;
};

class Emitted {
 public:
  static Emitted& instance() {
    static Emitted emitted;
    return emitted;
  }
  static void Receive(const char* origin, const wchar_t* company, std::uint32_t level, std::uint32_t pid,
                      std::uint32_t tid, const wchar_t* timeStamp, const wchar_t* source, const wchar_t* message) {
    EmittedLine line{origin,
                     company ? company : L"",
                     level,
                     pid,
                     tid,
                     timeStamp ? timeStamp : L"",
                     source ? source : L"",
                     message ? message : L"(null)"};
    Emitted& self = instance();
    std::lock_guard<std::mutex> guard(self.m_lock);
    self.m_lines.push_back(std::move(line));
    self.m_added.notify_all();
  }
  std::vector<EmittedLine> Lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }
  bool WaitForCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_added.wait_for(lock, std::chrono::seconds(60), [&] { return m_lines.size() >= count; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_added;
  std::vector<EmittedLine> m_lines;
};

}  // namespace

// Where the test emitters send what they receive (found by its name).
extern "C" __attribute__((visibility("default"))) void fvdiagtest_receive(const char* origin, const wchar_t* company,
                                                                          std::uint32_t level, std::uint32_t pid,
                                                                          std::uint32_t tid, const wchar_t* timeStamp,
                                                                          const wchar_t* source,
                                                                          const wchar_t* message) {
  Emitted::Receive(origin, company, level, pid, tid, timeStamp, source, message);
}

namespace {

std::wstring wide(const char* text) { return pal::from_utf8(text); }

// ---- logging classes ------------------------------------------------------------

class XmlStore {
  FV_LOG_METHOD_FAMILY(L"MSXML6StoreSTL");

 public:
  virtual ~XmlStore() = default;
};

class Enumerator {
  FV_LOG_METHOD_FAMILY(L"Scanner Enumerator");

 public:
  virtual ~Enumerator() = default;
};

std::shared_ptr<CLogInterface> published() { return GetModuleLogHolder()->Get(); }

class DiagSink : public ::testing::Test {
 protected:
  void SetUp() override {
    environment = std::make_shared<FakeEnvironment>();
    SetDiagSinkEnvironment(environment);
  }
  void TearDown() override {
    StopDiagSink();
    SetDiagSinkEnvironment(nullptr);
  }

  // A server whose emitter is test emitter "a".
  std::shared_ptr<FakeDiagServer> QueueServer() {
    auto server = std::make_shared<FakeDiagServer>();
    server->SetEmitterPath(wide(FVDIAGTEST_EMIT_A));
    environment->QueueServer(server);
    return server;
  }

  // A published sink whose server enables every level of MSXML6StoreSTL.
  std::shared_ptr<FakeDiagServer> StartWithStoreEnabled() {
    auto server = QueueServer();
    server->SetListed({L"MSXML6StoreSTL"});
    server->SetFlags(L"MSXML6StoreSTL", 7);
    StartDiagSink(L"Corvantis", L"FV7310IPHAL");
    EXPECT_NE(published(), nullptr);
    return server;
  }

  std::shared_ptr<FakeEnvironment> environment;
};

// ---- no server ----------------------------------------------------------------------

TEST(DiagSinkWithoutServer, NoLogObjectIsPublishedAndNothingIsLogged) {
  // The module's own environment: no server class is registered in this
  // FV_ROOT (and without COM there is none at all).
  SetDiagSinkEnvironment(nullptr);
  StartDiagSink(L"Corvantis", L"FV7310");
  EXPECT_EQ(published(), nullptr);
  XmlStore store;
  EXPECT_EQ(store._getFeatureFlag(), 0u);
  EXPECT_EQ(store.GetLogObject(), nullptr);
  store._LogFmtError(L"not sent %d", 1);
  StopDiagSink();
  EXPECT_EQ(CLogInterface::InstanceCount(), 0);
}

TEST_F(DiagSink, StartsOneThreadPerRunAndCanStartAgainAfterAStop) {
  // No server queued: each thread ends at once, unreached.
  StartDiagSink(L"Corvantis", L"FV7310");
  StartDiagSink(L"Corvantis", L"FV7310");
  EXPECT_EQ(environment->Entered(), 1);
  EXPECT_EQ(environment->Created(), 1);
  EXPECT_EQ(published(), nullptr);
  StopDiagSink();
  EXPECT_TRUE(environment->WaitLeft(1));

  auto server = QueueServer();
  StartDiagSink(L"Corvantis", L"FV7310");
  StartDiagSink(L"Corvantis", L"FV7310");
  EXPECT_EQ(environment->Entered(), 2);
  EXPECT_NE(published(), nullptr);
  StopDiagSink();
  EXPECT_EQ(published(), nullptr);
  EXPECT_TRUE(environment->WaitLeft(2));
  EXPECT_EQ(CLogInterface::InstanceCount(), 0);
}

// ---- lines and flags ----------------------------------------------------------------

TEST_F(DiagSink, LinesReachTheEmitterWithCompanySourceAndText) {
  auto server = QueueServer();
  server->SetListed({L"MSXML6StoreSTL"});
  server->SetFlags(L"MSXML6StoreSTL", LogEntryError | LogEntryInfo);
  server->SetFlags(L"MSXML6StoreSTL.Data", LogEntryInfo);
  StartDiagSink(L"Corvantis", L"FV7310IPHAL");
  ASSERT_NE(published(), nullptr);

  XmlStore store;
  ASSERT_EQ(store._getFeatureFlag(), 5u);
  ASSERT_EQ(store._getDataFlag(), 4u);
  if ((store._getFeatureFlag() & LogEntryError) && store.GetLogObject()) store._LogFmtError(L"value %d", 3);
  if ((store._getDataFlag() & LogEntryInfo) && store.GetLogObject()) store._LogDataFmtInfo(L"<%s/>", L"Result");
  EXPECT_EQ(store._getFeatureFlag() & LogEntryWarning, 0u);

  const auto lines = Emitted::instance().Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].origin, "a");
  EXPECT_EQ(lines[0].company, L"Corvantis");
  EXPECT_EQ(lines[0].level, 1u);
  EXPECT_EQ(lines[0].pid, static_cast<DWORD>(getpid()));
  EXPECT_EQ(lines[0].tid, static_cast<DWORD>(syscall(SYS_gettid)));
  EXPECT_TRUE(
      std::regex_match(pal::to_utf8(lines[0].timeStamp), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})")))
      << pal::to_utf8(lines[0].timeStamp);
  EXPECT_EQ(lines[0].source, L"FV7310IPHAL.MSXML6StoreSTL");
  EXPECT_EQ(lines[0].message, L"value 3");
  EXPECT_EQ(lines[1].level, 4u);
  EXPECT_EQ(lines[1].source, L"FV7310IPHAL.MSXML6StoreSTL.Data");
  EXPECT_EQ(lines[1].message, L"<Result/>");

  // The sink told the server its company first, and named the component
  // before every flags request.
  const auto calls = server->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "SetCompany(Corvantis)");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind("GetFeatureFlags", 0) == 0 || calls[i].rfind("RegisterFeatureFlags", 0) == 0) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(calls[i - 1], "SetComponent(FV7310IPHAL)") << calls[i];
    }
  }
}

TEST_F(DiagSink, ListedFeaturesGetCellsThatRegistrationTakesOverAndRefreshes) {
  auto server = QueueServer();
  server->SetListed({L"Scanner Enumerator"});
  server->SetFlags(L"Scanner Enumerator", 3);
  StartDiagSink(L"Corvantis", L"FV7310");
  ASSERT_NE(published(), nullptr);

  DWORD* cell = CLogInterface::AddFeature(L"Scanner Enumerator");
  EXPECT_EQ(LoadFlagCell(cell), 3u);  // filled by the load, no class registered yet

  server->SetFlags(L"Scanner Enumerator", 5);
  Enumerator enumerator;
  EXPECT_EQ(enumerator._getFeatureFlag(), 5u);  // registration asked the server again
  EXPECT_EQ(LoadFlagCell(cell), 5u);            // in the same cell

  // After a stop the cell keeps its flags; the next run finds it again.
  StopDiagSink();
  EXPECT_EQ(LoadFlagCell(cell), 5u);
}

TEST_F(DiagSink, AConfigurationChangeReloadsFlagsAndRebindsTheEmitter) {
  auto server = QueueServer();
  server->SetListed({L"MSXML6StoreSTL"});
  server->SetFlags(L"MSXML6StoreSTL", LogEntryError);
  StartDiagSink(L"Corvantis", L"FV7310IPHAL");
  ASSERT_NE(published(), nullptr);
  ASSERT_TRUE(server->Advised());

  XmlStore store;
  EXPECT_EQ(store._getFeatureFlag(), 1u);
  server->SetFlags(L"MSXML6StoreSTL", 7);
  server->Fire();
  EXPECT_EQ(store._getFeatureFlag(), 7u);

  // Each emitter path in turn, and which test emitter then gets a line
  // (empty: none is bound).
  const struct {
    std::wstring path;
    std::string origin;
  } steps[] = {
      {wide(FVDIAGTEST_EMIT_B), "b"},
      {wide(FVDIAGTEST_NO_EMIT), ""},                                  // a library without "Emit"
      {wide(FVDIAGTEST_EMIT_B), "b"},                                  // the one bound before, again
      {wide(FVDIAGTEST_STRAY_DIR) + L"/libfvdiagtest_emit_a.so", ""},  // outside the install folders
      {wide(FVDIAGTEST_EMIT_A), "a"},
      {L"", ""},
      {L"fvdiagtest_emit_b.dll", "b"},  // a bare name in the package's folder
  };
  for (const auto& step : steps) {
    server->SetEmitterPath(step.path);
    server->Fire();
    Emitted::instance().Clear();
    store._LogFmtWarn(L"after %s", step.path.c_str());
    const auto lines = Emitted::instance().Lines();
    if (step.origin.empty()) {
      EXPECT_TRUE(lines.empty()) << pal::to_utf8(step.path);
    } else {
      ASSERT_EQ(lines.size(), 1u) << pal::to_utf8(step.path);
      EXPECT_EQ(lines[0].origin, step.origin);
    }
  }
  // The stray library was never loaded.
  const std::wstring stray = wide(FVDIAGTEST_STRAY_DIR) + L"/libfvdiagtest_emit_a.so";
  EXPECT_EQ(GetModuleHandleW(stray.c_str()), nullptr);

  // After a stop, an event that still comes does nothing.
  StopDiagSink();
  server->SetFlags(L"MSXML6StoreSTL", 2);
  server->Fire();
  EXPECT_EQ(LoadFlagCell(CLogInterface::AddFeature(L"MSXML6StoreSTL")), 7u);
}

TEST_F(DiagSink, ServerFailuresAreSwallowedAndKeepWhatWasReached) {
  const struct {
    const char* failing;
    bool advised;       // the change event was subscribed
    DWORD listedFlags;  // cell of the listed feature after the start
    bool emitterBound;  // a line reaches the emitter
    DWORD registered;   // flags a class receives when it registers
  } cases[] = {
      {"SetCompany", false, 0, false, 0},  // nothing after it; registration asks no one
      {"Share", false, 0, false, 0},
      {"GetFeatureList", true, 0, false, 6},       // the load ends before the emitter
      {"GetFeatureFlags", true, 0, true, 6},       // the emitter is bound, the flags not loaded
      {"RegisterFeatureFlags", true, 6, true, 0},  // a failed request leaves the feature off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    const std::wstring listed = L"Listed " + wide(c.failing);
    const std::wstring registering = L"Registering " + wide(c.failing);
    auto server = QueueServer();
    server->SetListed({listed});
    server->SetFlags(listed, 6);
    server->SetFlags(registering, 6);
    server->FailOn(c.failing);
    StartDiagSink(L"Corvantis", L"FV7310");
    // The server was created, so the sink counts as reached and is
    // published whatever failed afterwards.
    std::shared_ptr<CLogInterface> log = published();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(server->Advised(), c.advised);
    EXPECT_EQ(LoadFlagCell(CLogInterface::AddFeature(listed)), c.listedFlags);
    EXPECT_EQ(LoadFlagCell(log->RegisterFeature(registering)), c.registered);
    Emitted::instance().Clear();
    log->Log(1, 1, 1, L"t", L"f", L"m");
    EXPECT_EQ(Emitted::instance().Count(), c.emitterBound ? 1u : 0u);
    log.reset();
    StopDiagSink();
  }
}

// ---- the sink thread ------------------------------------------------------------------

TEST_F(DiagSink, AThreadThatEndsBeforeItIsReadyDoesNotHoldUpTheStart) {
  // No limit on the start: it returns only because it notices that the
  // thread has ended.
  environment->SetLimits(INFINITE, 60000);
  environment->FailApartment(E_UNEXPECTED);
  QueueServer();
  StartDiagSink(L"Corvantis", L"FV7310HAL");
  EXPECT_EQ(published(), nullptr);
  EXPECT_EQ(environment->Created(), 0);
  StopDiagSink();

  environment->FailApartment(S_OK);
  StartDiagSink(L"Corvantis", L"FV7310HAL");
  EXPECT_NE(published(), nullptr);
}

TEST_F(DiagSink, StoppingWhileOtherThreadsLogLosesNoSafetyAndEndsTheLines) {
  StartWithStoreEnabled();

  std::atomic<bool> stopped{false};
  std::atomic<int> afterStop{0};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 4; ++i) {
    loggers.emplace_back([&] {
      XmlStore store;
      // Keeps logging until it has made 200 attempts after the stop.
      while (afterStop.load() < 200) {
        if ((store._getFeatureFlag() & LogEntryInfo) && store.GetLogObject()) store._LogFmtInfo(L"line");
        if (stopped) ++afterStop;
      }
    });
  }
  ASSERT_TRUE(Emitted::instance().WaitForCount(100));
  StopDiagSink();
  stopped = true;
  EXPECT_EQ(published(), nullptr);
  const std::size_t atStop = Emitted::instance().Count();
  for (auto& logger : loggers) logger.join();
  // Lines already inside the sink when it was withdrawn may still arrive;
  // nothing starts after the sink has gone.
  EXPECT_EQ(CLogInterface::InstanceCount(), 0);
  const std::size_t atEnd = Emitted::instance().Count();
  EXPECT_LE(atEnd - atStop, loggers.size());
}

TEST_F(DiagSink, ABusyThreadHoldsUpNeitherStartNorStopNorTheNextRun) {
  // Where the first thread's server call hangs: while it connects (the
  // start gives up waiting for it) or while it disconnects after the stop.
  for (const char* held : {"SetCompany", "Unadvise"}) {
    SCOPED_TRACE(held);
    const int left = environment->Left();
    auto first = QueueServer();
    first->Hold(held);
    environment->SetLimits(100, 100);
    StartDiagSink(L"Corvantis", L"FV7310");
    StopDiagSink();  // gives up waiting; the thread is not killed
    ASSERT_TRUE(first->WaitEntered(held));
    EXPECT_EQ(published(), nullptr);

    // A new run starts while the old thread is still busy.
    auto second = QueueServer();
    environment->SetLimits(60000, 60000);
    StartDiagSink(L"Corvantis", L"FV7310");
    std::shared_ptr<CLogInterface> current = published();
    ASSERT_NE(current, nullptr);

    // The old thread finishes by itself and leaves the new sink alone.
    first->Release();
    ASSERT_TRUE(environment->WaitLeft(left + 1));
    EXPECT_EQ(published(), current);
    EXPECT_TRUE(second->Advised());
    current.reset();
    StopDiagSink();
    EXPECT_TRUE(environment->WaitLeft(left + 2));
    EXPECT_EQ(CLogInterface::InstanceCount(), 0);
  }
}

TEST_F(DiagSink, LinesInProgressKeepAnUnboundEmitterLoaded) {
  auto server = StartWithStoreEnabled();

  std::atomic<bool> done{false};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 3; ++i) {
    loggers.emplace_back([&] {
      XmlStore store;
      while (!done) store._LogFmtInfo(L"line");
    });
  }
  // Switch between the emitters (and none) while the lines flow; each
  // switch frees the library that was bound.
  const std::wstring paths[] = {wide(FVDIAGTEST_EMIT_B), L"", wide(FVDIAGTEST_EMIT_A)};
  for (int round = 0; round < 60; ++round) {
    server->SetEmitterPath(paths[round % 3]);
    server->Fire();
  }
  done = true;
  for (auto& logger : loggers) logger.join();
  for (const EmittedLine& line : Emitted::instance().Lines()) {
    EXPECT_TRUE(line.origin == "a" || line.origin == "b");
    EXPECT_EQ(line.message, L"line");
  }
}

// ---- emitter paths ----------------------------------------------------------------------

TEST(EmitterPaths, OnlyThePackagesOwnLibraryFilesAreAccepted) {
  const std::string package = fs::canonical(FVDIAGTEST_EMIT_A).string();
  const std::string folder = fs::path(package).parent_path().string();

  // A copy of the package's library in a shared folder, and a link there to
  // the package's file.
  const std::string shared = pal::to_native_path(L"C:\\Users\\Public");
  fs::create_directories(shared);
  fs::copy_file(package, shared + "/libfvdiagtest_emit_a.so", fs::copy_options::overwrite_existing);
  fs::create_symlink(package, shared + "/libfvdiagtest_linked.so");

  const struct {
    std::wstring path;
    bool accepted;
  } cases[] = {
      {wide(package.c_str()), true},
      {pal::to_windows_path(package), true},  // Z:\... form
      {L"fvdiagtest_emit_a.dll", true},       // bare names find the package's folder
      {L"libfvdiagtest_emit_a.so", true},
      {L"C:\\Users\\Public\\libfvdiagtest_linked.so", true},  // leads to the package's file
      {L"C:\\Users\\Public\\libfvdiagtest_emit_a.so", false},
      {L"C:\\Users\\Public\\fvdiagtest_emit_a.dll", false},
      {wide(FVDIAGTEST_STRAY_DIR) + L"/libfvdiagtest_emit_a.so", false},
      {wide(folder.c_str()) + L"/../stray/libfvdiagtest_emit_a.so", false},
      {L"stray\\libfvdiagtest_emit_a.so", false},  // relative with a folder
      {L"kernel32.dll", false},                    // a built-in system name has no file
      {L"fvdiagtest_missing.dll", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> resolved = ResolvePackageLibrary(c.path);
    EXPECT_EQ(resolved.has_value(), c.accepted) << pal::to_utf8(c.path);
    if (resolved && c.accepted) {
      EXPECT_EQ(fs::path(*resolved).parent_path(), fs::path(package).parent_path()) << pal::to_utf8(c.path);
    }
  }
}

}  // namespace
