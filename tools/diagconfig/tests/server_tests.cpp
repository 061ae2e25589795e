/*
 * Drives the registered configuration server through its COM interfaces: registration, answers
 * from the company's file, and change events. The fixture registers the library with the real
 * program and enters COM, then each test creates its server by class id, as a client would. Events
 * arrive on another thread, so the tests wait on EventCounter instead of checking at once. A
 * server answers from a file only after SetCompany, and its flag queries follow the component set
 * last.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "foundation/diag/diag_config.h"
#include "pal/com/com.h"
#include "pal/profile/profile.h"
#include "pal/registry/registry.h"
#include "test_support.h"

namespace {

using namespace fvdiagconfigtest;

// Counts the configuration-change events it receives.
class EventCounter : public CDiagDispatch<_IZelDiagConfigEvents> {
 public:
  virtual ~EventCounter() = default;
  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<_IZelDiagConfigEvents>(this, iid, out);
  }
  // Runs on the thread that delivers the event, not the test's. Other members are turned away
  // before the count is touched, so only real change events can satisfy WaitFor. The caller may
  // pass no result.
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (member != DISPID_DIAGCONFIG_CHANGED) return DISP_E_MEMBERNOTFOUND;
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_count;
    m_changed.notify_all();
    if (result) result->vt = VT_I4;
    return S_OK;
  }
  // Waits for a total since creation, not for new events: after WaitFor(1), the next change needs
  // WaitFor(2). The condition is tested before sleeping, so an event that came earlier is not
  // missed. Answers false after a minute.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_count >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
  }

 private:
  // Guards m_count, which the event thread raises while the test reads it.
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_count = 0;
};

// Copies the characters, so the result outlives the BSTR it came from.
std::wstring text(const CComBSTR& value) { return std::wstring(value.view()); }

class DiagConfigServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_program(FVDIAGCONFIG_PROGRAM, {"register"}), 0);
    // In the multithreaded apartment, events can come in while the test blocks in WaitFor; no
    // message loop is needed.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  // The tests hold their interface pointers in locals, which are released before this runs. A
  // pointer kept in the fixture would be released only after COM is gone.
  void TearDown() override { CoUninitialize(); }

  // Answers null on failure. EXPECT_EQ is used because the ASSERT macros work only in functions
  // returning void, so callers must check the pointer themselves.
  CComPtr<IDiagConfig> Create() {
    CComPtr<IDiagConfig> server;
    EXPECT_EQ(CoCreateInstance(CLSID_DiagConfigServer, nullptr, CLSCTX_ALL, IID_IDiagConfig,
                               reinterpret_cast<void**>(&server)),
              S_OK);
    return server;
  }
};

TEST_F(DiagConfigServerTest, RegistrationNamesThisLibraryAndCanBeUndone) {
  const std::optional<std::wstring> library =
      pal::reg::read_string(HKEY_CLASSES_ROOT, L"CLSID\\{45B835A2-13B9-4254-BD73-7B7607B19E19}\\InprocServer32", L"");
  ASSERT_TRUE(library.has_value());
  // Both paths are resolved first, so links or different spellings of the same file compare equal.
  // A path that does not exist makes canonical throw, which also fails the test.
  EXPECT_EQ(std::filesystem::canonical(native(*library)), std::filesystem::canonical(FVDIAGCONFIG_SERVER));
  ASSERT_NE(Create(), nullptr);

  EXPECT_EQ(run_program(FVDIAGCONFIG_PROGRAM, {"unregister"}), 0);
  CComPtr<IDiagConfig> server;
  // Create() would report a failure here, since it expects S_OK.
  EXPECT_EQ(
      CoCreateInstance(CLSID_DiagConfigServer, nullptr, CLSCTX_ALL, IID_IDiagConfig, reinterpret_cast<void**>(&server)),
      REGDB_E_CLASSNOTREG);
  // Removing what is already removed succeeds. The next test is unaffected, because SetUp
  // registers again.
  EXPECT_EQ(run_program(FVDIAGCONFIG_PROGRAM, {"unregister"}), 0);
  // 2 is the program's answer to wrong usage; 1 would mean that the registration or removal itself
  // failed.
  EXPECT_EQ(run_program(FVDIAGCONFIG_PROGRAM, {}), 2);
  EXPECT_EQ(run_program(FVDIAGCONFIG_PROGRAM, {"everything"}), 2);
}

TEST_F(DiagConfigServerTest, AnswersFromTheCompanysConfigurationFile) {
  write_config("[FV7310]\nKPX Base LLD=7\nUSB Device=1\n[FV7310HAL]\nHAL Service Module=2\n");
  CComPtr<IDiagConfig> server = Create();
  ASSERT_NE(server, nullptr);
  // Starts at a value that no answer below uses, so the 0 must have been written by the call.
  DWORD flags = 99;
  // Before the company is known there is no configuration.
  EXPECT_EQ(server->GetFeatureFlags(CComBSTR(L"KPX Base LLD"), &flags), S_OK);
  EXPECT_EQ(flags, 0u);

  EXPECT_EQ(server->SetCompany(CComBSTR(L"Corvantis")), S_OK);
  EXPECT_EQ(server->SetComponent(CComBSTR(L"FV7310")), S_OK);
  // The file has no entry for this feature, hence 0, yet registering it is enough to put it in the
  // feature list below.
  EXPECT_EQ(server->RegisterFeatureFlags(CComBSTR(L"Device Driver"), &flags), S_OK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(server->RegisterFeatureFlags(CComBSTR(L"KPX Base LLD"), &flags), S_OK);
  EXPECT_EQ(flags, 7u);
  EXPECT_EQ(server->GetFeatureFlags(CComBSTR(L"usb device"), &flags), S_OK);
  EXPECT_EQ(flags, 1u);
  // The same server now reads the [FV7310HAL] section, where the flags are 2.
  EXPECT_EQ(server->SetComponent(CComBSTR(L"FV7310HAL")), S_OK);
  EXPECT_EQ(server->GetFeatureFlags(CComBSTR(L"HAL Service Module"), &flags), S_OK);
  EXPECT_EQ(flags, 2u);

  // The registered features first, then the file's others.
  CComPtr<IUnknown> answer;
  // Asks for a component other than the current one, in different case: registered names are kept
  // for each component, and matched without regard to case.
  ASSERT_EQ(server->GetFeatureList(CComBSTR(L"fv7310"), &answer), S_OK);
  CComQIPtr<IDiagFeatureList> list(static_cast<IUnknown*>(answer));
  ASSERT_NE(list, nullptr);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  std::vector<std::wstring> names;
  for (LONG i = 1; i <= count; ++i) {
    CComBSTR name;
    ASSERT_EQ(list->Item(i, &name), S_OK);
    names.push_back(text(name));
  }
  // "KPX Base LLD" is both registered and in the file but appears once. "USB Device" has the
  // file's spelling, which shows that the earlier query for "usb device" did not register it.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Device Driver", L"KPX Base LLD", L"USB Device"}));
  CComBSTR name;
  // Items count from 1, so 0 and count + 1 are the nearest positions outside the list.
  EXPECT_EQ(list->Item(0, &name), E_INVALIDARG);
  EXPECT_EQ(list->Item(count + 1, &name), E_INVALIDARG);

  CComBSTR emitter;
  ASSERT_EQ(server->GetEmitterPath(&emitter), S_OK);
  EXPECT_EQ(std::filesystem::canonical(native(text(emitter))), std::filesystem::canonical(FVDIAGCONFIG_EMITTER));

  // Refused arguments.
  EXPECT_EQ(server->SetCompany(CComBSTR(L"..")), E_INVALIDARG);
  EXPECT_EQ(server->SetCompany(CComBSTR(L"Corvantis\\..\\Other")), E_INVALIDARG);
  EXPECT_EQ(server->SetCompany(nullptr), E_INVALIDARG);
  EXPECT_EQ(server->SetComponent(nullptr), E_INVALIDARG);
  EXPECT_EQ(server->GetFeatureFlags(nullptr, &flags), E_INVALIDARG);
  // A missing input is E_INVALIDARG, whereas a missing place for the answer is E_POINTER.
  EXPECT_EQ(server->GetFeatureFlags(CComBSTR(L"x"), nullptr), E_POINTER);
  EXPECT_EQ(server->GetFeatureList(CComBSTR(L"FV7310"), nullptr), E_POINTER);
  EXPECT_EQ(server->Reserved3(), E_NOTIMPL);
}

TEST_F(DiagConfigServerTest, FiresTheChangeEventWhenTheFileChanges) {
  write_config("[FV7310]\nKPX Base LLD=7\n");
  CComPtr<IDiagConfig> server = Create();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(server->SetCompany(CComBSTR(L"Corvantis")), S_OK);
  CComPtr<_IZelDiagConfigEvents> events;
  ASSERT_EQ(
      pal::com::ComObject<EventCounter>::create(nullptr, DIID__IZelDiagConfigEvents, reinterpret_cast<void**>(&events)),
      S_OK);
  // Valid because the object was created as a ComObject<EventCounter> just above. This pointer
  // holds no reference; events keeps the object alive.
  auto* counter = static_cast<EventCounter*>(events.p);
  DWORD cookie = 0;
  ASSERT_EQ(AtlAdvise(server, events, DIID__IZelDiagConfigEvents, &cookie), S_OK);

  // Written only after the sink is advised, so the change cannot slip by before anyone listens.
  WritePrivateProfileStringW(L"FV7310", L"KPX Base LLD", L"1", fvdiagconfig::ConfigFilePath(L"Corvantis").c_str());
  ASSERT_TRUE(counter->WaitFor(1));
  DWORD flags = 0;
  ASSERT_EQ(server->SetComponent(CComBSTR(L"FV7310")), S_OK);
  // Once the event has arrived, a query must already give the new value, 1 instead of 7.
  ASSERT_EQ(server->GetFeatureFlags(CComBSTR(L"KPX Base LLD"), &flags), S_OK);
  EXPECT_EQ(flags, 1u);

  // The file taken away is a change too.
  std::filesystem::remove(native(fvdiagconfig::ConfigFilePath(L"Corvantis")));
  ASSERT_TRUE(counter->WaitFor(2));

  EXPECT_EQ(AtlUnadvise(server, DIID__IZelDiagConfigEvents, cookie), S_OK);
  // Taken after AtlUnadvise, so events delivered up to then are included and any later one makes
  // the count differ.
  const int seen = counter->Count();
  write_config("[FV7310]\nKPX Base LLD=4\n");
  // No event reaches an unadvised sink; the server's own look at the file
  // still happens (a second server sees it and proves the watcher ran).
  CComPtr<IDiagConfig> other = Create();
  ASSERT_EQ(other->SetCompany(CComBSTR(L"Corvantis")), S_OK);
  CComPtr<_IZelDiagConfigEvents> otherEvents;
  ASSERT_EQ(pal::com::ComObject<EventCounter>::create(nullptr, DIID__IZelDiagConfigEvents,
                                                      reinterpret_cast<void**>(&otherEvents)),
            S_OK);
  DWORD otherCookie = 0;
  // The second sink is connected before the next write, so that write is certain to have a
  // listener.
  ASSERT_EQ(AtlAdvise(other, otherEvents, DIID__IZelDiagConfigEvents, &otherCookie), S_OK);
  write_config("[FV7310]\nKPX Base LLD=2\n");
  ASSERT_TRUE(static_cast<EventCounter*>(otherEvents.p)->WaitFor(1));
  // The second server's event shows that the change was noticed, so an unchanged count here means
  // the first sink was left out, not that nothing happened yet.
  EXPECT_EQ(counter->Count(), seen);
  EXPECT_EQ(AtlUnadvise(other, DIID__IZelDiagConfigEvents, otherCookie), S_OK);
}

}  // namespace
