// The manager's records and handles, without running any service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "pal/registry/registry.h"
#include "pal/services/internal.h"
#include "pal/services/services.h"

namespace {

// Exercises the service manager's calls on records alone: services are created, opened, queried,
// controlled and deleted, but no service program is run. The fixture opens a manager handle with
// full access for each test, and the tests compare what the calls return with the registry values
// below this key. Failure checks follow one pattern: the last error is set to 0 first, so the code
// found afterwards comes from the call under test. The last two tests need no manager; they cover
// the file names derived from service names and the calls meant for a running service program.
const wchar_t kKeys[] = L"SYSTEM\\CurrentControlSet\\services\\";

std::wstring key_of(const std::wstring& name) { return kKeys + name; }

class ManagerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use manager_
  // without checking it.
  void SetUp() override {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override { CloseServiceHandle(manager_); }

  // Creates an own-process, demand-start service with no display name, account or dependencies.
  // The caller closes the returned handle, which is null when creation fails; closing it leaves
  // the record in place.
  SC_HANDLE create(const wchar_t* name, DWORD access = SERVICE_ALL_ACCESS, const wchar_t* path = L"C:\\x\\s.exe") {
    return CreateServiceW(manager_, name, nullptr, access, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                          SERVICE_ERROR_NORMAL, path, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  SC_HANDLE manager_ = nullptr;
};

TEST_F(ManagerTest, CreateServiceWritesTheRecord) {
  // The dependency list is a sequence of strings ended by an empty one. The literal's written null
  // ends RPCSS, and the null that the compiler appends ends the list.
  SC_HANDLE service = CreateServiceW(manager_, L"FV7310HS_0002_3", L"FV7310HS_0002_3", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     L"\"C:\\Program Files\\Corvantis\\FV7310\\FV7310HS_0002_3.exe\"", nullptr,
                                     nullptr, L"RPCSS\0", nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  const std::wstring key = key_of(L"FV7310HS_0002_3");
  EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, key, L"Type"), std::optional<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, key, L"Start"), std::optional<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, key, L"ErrorControl"),
            std::optional<DWORD>(SERVICE_ERROR_NORMAL));
  // The quotes belong to the stored value. They keep the path with its space together when
  // StartServiceW later splits ImagePath into a command line.
  EXPECT_EQ(pal::reg::read_string(HKEY_LOCAL_MACHINE, key, L"ImagePath"),
            std::optional<std::wstring>(L"\"C:\\Program Files\\Corvantis\\FV7310\\FV7310HS_0002_3.exe\""));
  EXPECT_EQ(pal::reg::read_string(HKEY_LOCAL_MACHINE, key, L"DisplayName"),
            std::optional<std::wstring>(L"FV7310HS_0002_3"));
  // No account was passed to CreateServiceW, so this is the default it records.
  EXPECT_EQ(pal::reg::read_string(HKEY_LOCAL_MACHINE, key, L"ObjectName"), std::optional<std::wstring>(L"LocalSystem"));

  HKEY handle = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS);
  DWORD type = 0;
  WCHAR data[16] = {};
  DWORD size = sizeof data;
  // With neither a data buffer nor a size, the query reports only the value's type. read_string
  // above shows the text but not that it was stored as expandable.
  EXPECT_EQ(RegQueryValueExW(handle, L"ImagePath", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  ASSERT_EQ(RegQueryValueExW(handle, L"DependOnService", nullptr, &type, reinterpret_cast<LPBYTE>(data), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  // The stored size counts both nulls: five letters, the null ending RPCSS and the null ending the
  // list make 7 characters. The explicit length is needed because a plain literal would be cut at
  // the first null.
  EXPECT_EQ(std::wstring(data, size / sizeof(WCHAR)), std::wstring(L"RPCSS\0\0", 7));
  RegCloseKey(handle);

  // Never started: stopped, no process.
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                   &needed));
  // The needed size is reported on success too, not just when the buffer is too small.
  EXPECT_EQ(needed, sizeof status);
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(status.dwProcessId, 0u);
  CloseServiceHandle(service);
}

TEST_F(ManagerTest, NamesAreComparedWithoutCase) {
  SC_HANDLE service = create(L"Scanner");
  ASSERT_NE(service, nullptr);
  SetLastError(0);
  // The second spelling must collide with the existing record instead of creating a sibling.
  EXPECT_EQ(create(L"SCANNER"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
  SC_HANDLE again = OpenServiceW(manager_, L"scanner", SERVICE_QUERY_STATUS);
  EXPECT_NE(again, nullptr);
  CloseServiceHandle(again);
  CloseServiceHandle(service);
  // StartServiceW derives its lock file from this name, so both spellings must give the same file;
  // otherwise two callers could start one service at the same time.
  EXPECT_EQ(pal::services::detail::service_file_name(L"Scanner"), pal::services::detail::service_file_name(L"sCaNnEr"));
}

// Each row spoils one argument and keeps the others valid, so the expected error can be traced to
// that argument. Faults in the name give ERROR_INVALID_NAME; an unsupported type or start mode and
// an absent path give ERROR_INVALID_PARAMETER.
TEST_F(ManagerTest, BadCreateArgumentsAreRefused) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    DWORD start;
    const wchar_t* path;
    DWORD expected;
  };
  // One character more than the 256 that Windows allows in a service name.
  const std::wstring too_long(257, L'a');
  const Case cases[] = {
      {L"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, L"C:\\s.exe", ERROR_INVALID_NAME},
      {nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, L"C:\\s.exe", ERROR_INVALID_NAME},
      {L"a\\b", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, L"C:\\s.exe", ERROR_INVALID_NAME},
      {L"a/b", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, L"C:\\s.exe", ERROR_INVALID_NAME},
      {L"a\nb", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, L"C:\\s.exe", ERROR_INVALID_NAME},
      {too_long.c_str(), SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, L"C:\\s.exe", ERROR_INVALID_NAME},
      {L"Driver", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, L"C:\\s.sys", ERROR_INVALID_PARAMETER},
      {L"Boot", SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START, L"C:\\s.exe", ERROR_INVALID_PARAMETER},
      {L"NoPath", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, L"", ERROR_INVALID_PARAMETER},
      {L"NullPath", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // The name is null in one row, and converting a null pointer to a string would be undefined,
    // hence the substitute text.
    SCOPED_TRACE(c.name ? pal::to_utf8(c.name) : "(null)");
    SetLastError(0);
    EXPECT_EQ(CreateServiceW(manager_, c.name, nullptr, SERVICE_ALL_ACCESS, c.type, c.start, SERVICE_ERROR_NORMAL,
                             c.path, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), c.expected);
  }
  // Nothing was written for any of them.
  HKEY key = nullptr;
  // Driver is a valid name refused for its type, so a record written before that check would show
  // up here.
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\services\\Driver", 0, KEY_READ, &key),
            ERROR_SUCCESS);
}

TEST_F(ManagerTest, ManagerArgumentsAndHandles) {
  SetLastError(0);
  EXPECT_EQ(OpenSCManagerW(L"\\\\elsewhere", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(OpenSCManagerW(nullptr, L"OtherDatabase", SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST));
  // An empty machine name means the local machine, and naming the active database is the same as
  // passing null for it.
  SC_HANDLE active = OpenSCManagerW(L"", SERVICES_ACTIVE_DATABASEW, GENERIC_READ);
  ASSERT_NE(active, nullptr);

  // A manager handle is not a service handle, a closed handle is nothing.
  SERVICE_STATUS status{};
  SetLastError(0);
  EXPECT_FALSE(QueryServiceStatus(active, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseServiceHandle(active));
  SetLastError(0);
  // The handle value is now stale. Closing it again, or opening a service through it, must fail
  // with an error and not touch the freed handle.
  EXPECT_FALSE(CloseServiceHandle(active));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(OpenServiceW(active, L"x", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  SetLastError(0);
  EXPECT_EQ(OpenServiceW(manager_, L"Missing", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ManagerTest, AccessRightsOfHandlesAreEnforced) {
  // Closing the handle keeps the record, so the service can be opened again below with narrower
  // rights.
  CloseServiceHandle(create(L"Guarded"));
  // Generic read has to include the right to query the status, but not those to start, stop or
  // delete.
  SC_HANDLE reader = OpenServiceW(manager_, L"Guarded", GENERIC_READ);
  ASSERT_NE(reader, nullptr);
  SERVICE_STATUS status{};
  EXPECT_TRUE(QueryServiceStatus(reader, &status));
  struct Case {
    const char* what;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    BOOL (*call)(SC_HANDLE);
  };
  const Case denied[] = {
      {"start", [](SC_HANDLE h) { return StartServiceW(h, 0, nullptr); }},
      {"stop",
       [](SC_HANDLE h) {
         SERVICE_STATUS s{};
         return ControlService(h, SERVICE_CONTROL_STOP, &s);
       }},
      {"delete", [](SC_HANDLE h) { return DeleteService(h); }},
  };
  for (const Case& c : denied) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(c.call(reader));
    // Guarded is not running, yet stop reports denied access and not an inactive service: the
    // rights of the handle are checked before the state of the service.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  CloseServiceHandle(reader);

  // The mask the HAL's clean-up opens its services with holds delete.
  SC_HANDLE full = OpenServiceW(manager_, L"Guarded", 0xF003F);
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(DeleteService(full)) << GetLastError();
  CloseServiceHandle(full);

  SC_HANDLE connect_only = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SetLastError(0);
  // The rights of the manager handle decide here. Asking for full access to the new service does
  // not make up for the missing right to create one.
  EXPECT_EQ(CreateServiceW(connect_only, L"New", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"C:\\s.exe", nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseServiceHandle(connect_only);
}

TEST_F(ManagerTest, StatusQueryArguments) {
  SC_HANDLE service = create(L"Query");
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  SetLastError(0);
  // One byte short is enough to fail, and the call still reports the full size so that a caller
  // can retry with a larger buffer.
  EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                    sizeof status - 1, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, sizeof status);
  SetLastError(0);
  // The buffer is large enough this time, so the unknown level is the sole reason to fail.
  EXPECT_FALSE(QueryServiceStatusEx(service, static_cast<SC_STATUS_TYPE>(7), reinterpret_cast<LPBYTE>(&status),
                                    sizeof status, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  CloseServiceHandle(service);
}

TEST_F(ManagerTest, ControlsOfAServiceThatDoesNotRun) {
  SC_HANDLE service = create(L"Idle");
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status{};
  for (DWORD control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_SHUTDOWN}) {
    SCOPED_TRACE(control);
    // Cleared in each round, so the stopped state seen below must have been written by this
    // failing call and not left over from the round before.
    status.dwCurrentState = 0;
    SetLastError(0);
    EXPECT_FALSE(ControlService(service, control, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  }
  // Events are not the manager's controls.
  SetLastError(0);
  // The service is still inactive, but the error differs from the loop's: a control code that may
  // not be sent is refused before the state matters.
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_DEVICEEVENT, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The send functions return their error directly, so the last error plays no part here.
  EXPECT_EQ(pal::services::send_power_event(L"Idle", PBT_APMSUSPEND), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(pal::services::send_session_event(L"Nobody", WTS_SESSION_LOCK, 1),
            static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  // A name that could never be created is reported as a service that does not exist, not as an
  // invalid name.
  EXPECT_EQ(pal::services::send_device_event(L"bad/name", DBT_DEVICEARRIVAL, L"x", GUID{}),
            static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(service);
}

TEST_F(ManagerTest, DeleteOfAStoppedServiceRemovesItAtOnce) {
  SC_HANDLE service = create(L"Gone");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(DeleteService(service));
  // The record is gone although a handle to the service is still open.
  EXPECT_FALSE(pal::reg::read_dword(HKEY_LOCAL_MACHINE, key_of(L"Gone"), L"Type"));
  SetLastError(0);
  EXPECT_FALSE(DeleteService(service));
  // The handle itself is still valid, so the error speaks of the absent service and not of a bad
  // handle. The start below has to give the same answer.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  SetLastError(0);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(service);
  // The name is free again as soon as the record has been removed.
  service = create(L"Gone");
  EXPECT_NE(service, nullptr);
  CloseServiceHandle(service);
}

// Letters are raised to upper case, which makes the file name independent of case, and unsuitable
// characters become a percent sign with two hex digits: a space, code 0x20, turns into %20. A dot
// is kept inside a name but escaped at its start.
TEST(ServiceFileNameTest, NamesBecomeSafeShortFileNames) {
  using pal::services::detail::service_file_name;
  EXPECT_EQ(service_file_name(L"FV7310HS_0001_0"), "FV7310HS_0001_0");
  EXPECT_EQ(service_file_name(L"stisvc"), "STISVC");
  EXPECT_EQ(service_file_name(L"a b.c"), "A%20B.C");
  EXPECT_EQ(service_file_name(L".hidden"), "%2EHIDDEN");
  // The percent sign, code 0x25, is escaped itself. Left alone, this name could be mistaken for an
  // escaped character.
  EXPECT_EQ(service_file_name(L"%41"), "%2541");  // escapes do not collide with names
  const std::wstring long_a(200, L'a');
  // The two names differ in their 200th character alone, so the shortened form must depend on the
  // whole name and not just on its beginning.
  const std::wstring long_b = std::wstring(199, L'a') + L'b';
  EXPECT_EQ(service_file_name(long_a).size(), 17u);
  EXPECT_NE(service_file_name(long_a), service_file_name(long_b));
}

// The functions of the service program refuse handles that are not theirs.
TEST(ServiceProgramTest, HandlesOutsideARunningServiceAreRefused) {
  // This process has no running service, so there is none for which a handler could be registered.
  SetLastError(0);
  EXPECT_EQ(RegisterServiceCtrlHandlerExW(L"Any", [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return 0; }, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  // Its address is readable memory but was never issued as a handle, so being a valid pointer must
  // not be enough to be accepted.
  int dummy = 0;
  SetLastError(0);
  EXPECT_FALSE(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(&dummy), &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  struct Case {
    DWORD size;
    DWORD type;
    DWORD flags;
    DWORD expected;
  };
  // Every row passes the same false handle. The first is otherwise well formed and fails on the
  // handle; the others fail on their flags or filter, which shows that those are checked earlier.
  // A size of 12 is smaller than the structure, and type 6 is not a device interface.
  const Case cases[] = {
      {sizeof filter, DBT_DEVTYP_DEVICEINTERFACE, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_HANDLE},
      {sizeof filter, DBT_DEVTYP_DEVICEINTERFACE, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_NOT_SUPPORTED},
      {sizeof filter, DBT_DEVTYP_DEVICEINTERFACE, 0x100, ERROR_INVALID_PARAMETER},
      {12, DBT_DEVTYP_DEVICEINTERFACE, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_DATA},
      {sizeof filter, 6, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    // The filter is shared by all rows, so both fields are set again each time.
    filter.dbcc_size = c.size;
    filter.dbcc_devicetype = c.type;
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotificationW(&dummy, &filter, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.expected);
  }
  SetLastError(0);
  EXPECT_FALSE(UnregisterDeviceNotification(&dummy));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
