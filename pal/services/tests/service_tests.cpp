// Services run as real processes: the test service program is started through
// StartServiceW and controlled through ControlService and the event injection
// functions.
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pal/registry/registry.h"
#include "pal/services/internal.h"
#include "pal/services/tests/test_support.h"
#include "pal/testing/testing.h"

namespace {

using fvsvc::kStillImageClass;
using fvsvc::Service;
using ::testing::HasSubstr;

// Runs the test service program as a real process and checks it from three sides: the results and
// error codes of the service calls, the status record, and the lines its handler logs. The fixture
// installs and starts services by name and remembers them, so that TearDown can end their
// processes. The handler writes its line before it returns, so a test can read the log as soon as
// a control call comes back. Where a control must be refused, the tests compare the number of log
// lines before and after. Child processes play the parts that need another identity, environment
// or process id.
constexpr GUID kOtherClass = {0x12345678, 0x1234, 0x5678, {0x90, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67}};
const wchar_t kDevicePath[] = L"\\\\?\\usb#vid_3a6c&pid_3a21#5&1a2b3c&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

class ServiceTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a test that stops halfway leaves no service process
  // running.
  void TearDown() override {
    for (const auto& name : installed_) fvsvc::kill_service(name);
  }

  // Installs the test service under `name` with the given program options.
  void install(const std::wstring& name, const std::string& options = {}) {
    ASSERT_TRUE(fvsvc::install(name, fvsvc::image_path(options))) << GetLastError();
    // Reached only when the install succeeded, because the assertion above returns from this
    // helper.
    installed_.push_back(name);
  }

  // Installs and starts a service and waits until it runs.
  void start_running(const std::wstring& name, const std::string& options = {}) {
    install(name, options);
    Service service(name);
    ASSERT_TRUE(service);
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(service.wait_for(SERVICE_RUNNING));
  }

  // Stops a running service and waits until its process has ended.
  void stop(const std::wstring& name) {
    Service service(name);
    // The process id has to be read before the stop: a stopped service reports 0, and there would
    // be nothing left to wait for.
    const DWORD pid = service.status().dwProcessId;
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    // The handler reports the pending stop before it returns, and the service thread may already
    // have reported the end by the time the status is read.
    EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED);
    ASSERT_TRUE(fvsvc::wait_process_end(pid));
  }

  std::vector<std::wstring> installed_;
};

// With the error code overload a process that has gone gives an empty string, so the comparison
// fails instead of an exception ending the test.
std::string exe_of(DWORD pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

TEST_F(ServiceTest, StartQueryInterrogateAndStop) {
  install(L"Lifecycle");
  Service service(L"Lifecycle");
  LPCWSTR args[] = {L"alpha", L"two words"};
  ASSERT_TRUE(StartServiceW(service.get(), 2, args)) << GetLastError();

  // The start returns once the program's dispatcher took it; the process is
  // known from then on.
  SERVICE_STATUS_PROCESS s = service.status();
  // Only "not stopped" can be checked here, as the service may still be starting when the start
  // call returns.
  EXPECT_NE(s.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_NE(s.dwProcessId, 0u);
  EXPECT_EQ(exe_of(s.dwProcessId), fvsvc::service_program());
  // A service has no terminal of the program that started it.
  EXPECT_TRUE(fvtest::is_detached(static_cast<pid_t>(s.dwProcessId)));

  ASSERT_TRUE(service.wait_for(SERVICE_RUNNING));
  s = service.status();
  EXPECT_EQ(s.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  // These four flags are the test program's default when it gets no --accept option.
  EXPECT_EQ(s.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                                                     SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_SESSIONCHANGE));
  // ServiceMain gets the service name first, then the start's arguments.
  EXPECT_EQ(fvsvc::log_lines(L"Lifecycle").front(), "main 3 Lifecycle|alpha|two words");

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  // 4 is the interrogate control. It has no event type and no data, hence "0 null".
  EXPECT_EQ(fvsvc::last_log_line(L"Lifecycle"), "control 4 0 null");

  // The plain form reads the same record.
  SERVICE_STATUS plain{};
  ASSERT_TRUE(QueryServiceStatus(service.get(), &plain));
  EXPECT_EQ(plain.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  // Kept for two later checks: that this process ends, and that the second start gets a new
  // process.
  const DWORD pid = s.dwProcessId;
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_EQ(fvsvc::last_log_line(L"Lifecycle"), "control 1 0 null");
  ASSERT_TRUE(fvsvc::wait_process_end(pid));
  s = service.status();
  EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(s.dwProcessId, 0u);
  EXPECT_EQ(s.dwWin32ExitCode, 0u);

  // A stopped service takes no control, and can be started again.
  SetLastError(0);
  EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  // The refused control still fills in the status, so a caller learns why it was refused.
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(pal::services::send_power_event(L"Lifecycle", PBT_APMSUSPEND),
            static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(service.wait_for(SERVICE_RUNNING));
  EXPECT_NE(service.status().dwProcessId, pid);
}

TEST_F(ServiceTest, ShutdownEndsTheServiceLikeStop) {
  start_running(L"Shutdown");
  Service service(L"Shutdown");
  const DWORD pid = service.status().dwProcessId;
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_SHUTDOWN, &status)) << GetLastError();
  // The test program handles shutdown (5) and stop (1) in the same branch, so only the logged code
  // differs.
  EXPECT_EQ(fvsvc::last_log_line(L"Shutdown"), "control 5 0 null");
  ASSERT_TRUE(fvsvc::wait_process_end(pid));
  EXPECT_EQ(service.status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ServiceTest, DeviceEventsArriveWithTheirRecord) {
  start_running(L"Devices");
  const std::wstring path = kDevicePath;
  // The size is 28 bytes of fixed fields plus the path with its terminator. The path has 77
  // characters and WCHAR takes 4 bytes here, so the size is 28 + 78 * 4 = 340. The 5 after it is
  // the device interface type.
  const std::string expected_tail = " device " + std::to_string(28 + (path.size() + 1) * sizeof(WCHAR)) +
                                    " 5 {6bdd1fc6-810f-11d0-bec7-08002be2092f} " + pal::to_utf8(path);
  for (DWORD type : {DBT_DEVICEARRIVAL, DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVICEREMOVECOMPLETE}) {
    SCOPED_TRACE(type);
    // A value that the call has to overwrite, so the check for NO_ERROR below cannot pass on an
    // untouched variable.
    DWORD result = 0xDEAD;
    ASSERT_EQ(pal::services::send_device_event(L"Devices", type, path, kStillImageClass, &result),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(result, static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(fvsvc::last_log_line(L"Devices"), "control 11 " + std::to_string(type) + expected_tail);
  }
  // The service registered for the still-image class only.
  const auto before = fvsvc::log_lines(L"Devices").size();
  EXPECT_EQ(pal::services::send_device_event(L"Devices", DBT_DEVICEARRIVAL, path, kOtherClass),
            static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
  EXPECT_EQ(fvsvc::log_lines(L"Devices").size(), before);
  // An empty device path still makes a terminated record.
  ASSERT_EQ(pal::services::send_device_event(L"Devices", DBT_DEVICEARRIVAL, L"", kStillImageClass),
            static_cast<DWORD>(ERROR_SUCCESS));
  // 28 bytes plus one 4-byte terminator make 32. The line ends in a space because the name after
  // it is empty.
  EXPECT_EQ(fvsvc::last_log_line(L"Devices"), "control 11 32768 device 32 5 {6bdd1fc6-810f-11d0-bec7-08002be2092f} ");
}

TEST_F(ServiceTest, AllClassesRegistrationTakesEveryInterfaceClass) {
  // The class filter stays the still-image class in the program; the option adds the flag that
  // makes the registration cover other classes as well.
  start_running(L"AllClasses", "--all-classes");
  ASSERT_EQ(pal::services::send_device_event(L"AllClasses", DBT_DEVICEARRIVAL, L"x", kOtherClass),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_THAT(fvsvc::last_log_line(L"AllClasses"), HasSubstr("{12345678-1234-5678-90ab-cdef01234567} x"));
}

TEST_F(ServiceTest, PowerAndSessionEventsArrive) {
  start_running(L"Events");
  for (DWORD type : {PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC}) {
    ASSERT_EQ(pal::services::send_power_event(L"Events", type), static_cast<DWORD>(ERROR_SUCCESS));
    // A power event (13) carries its meaning in the event type alone, so the handler gets no data.
    EXPECT_EQ(fvsvc::last_log_line(L"Events"), "control 13 " + std::to_string(type) + " null");
  }
  for (DWORD type : {WTS_CONSOLE_CONNECT, WTS_CONSOLE_DISCONNECT, WTS_SESSION_LOGON, WTS_SESSION_LOGOFF,
                     WTS_SESSION_LOCK, WTS_SESSION_UNLOCK}) {
    ASSERT_EQ(pal::services::send_session_event(L"Events", type, 1), static_cast<DWORD>(ERROR_SUCCESS));
    // The session record is two 4-byte fields, its own size and the session id, which gives "8 1".
    EXPECT_EQ(fvsvc::last_log_line(L"Events"), "control 14 " + std::to_string(type) + " session 8 1");
  }
}

// What a service did not ask for does not reach its handler.
TEST_F(ServiceTest, ControlsTheServiceDoesNotAcceptAreRefused) {
  // The option is read as hexadecimal. 1 is SERVICE_ACCEPT_STOP alone, so power and session events
  // are refused.
  start_running(L"StopOnly", "--accept 1");
  // c0 is 0x40 for power events plus 0x80 for session changes. Leaving out 0x01 is what makes the
  // stop below fail.
  start_running(L"NoStop", "--accept c0");
  // This service still reports the default mask, which includes session changes. Its refusals
  // therefore come from the form of its handler and not from the mask.
  start_running(L"Plain", "--plain-handler");

  struct Case {
    const wchar_t* service;
    // A plain function pointer is enough because the lambdas capture nothing; the service name is
    // passed in as the argument.
    DWORD (*send)(const wchar_t*);
    DWORD expected;
  };
  const Case cases[] = {
      {L"StopOnly", [](const wchar_t* s) { return pal::services::send_power_event(s, PBT_APMSUSPEND); },
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {L"StopOnly", [](const wchar_t* s) { return pal::services::send_session_event(s, WTS_SESSION_LOCK, 1); },
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {L"NoStop", [](const wchar_t* s) { return pal::services::send_power_event(s, PBT_APMSUSPEND); },
       ERROR_SUCCESS},
      // A handler without the Ex form gets no events.
      {L"Plain",
       [](const wchar_t* s) { return pal::services::send_device_event(s, DBT_DEVICEARRIVAL, L"x", kStillImageClass); },
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {L"Plain", [](const wchar_t* s) { return pal::services::send_session_event(s, WTS_SESSION_LOCK, 1); },
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pal::to_utf8(c.service));
    const auto before = fvsvc::log_lines(c.service).size();
    EXPECT_EQ(c.send(c.service), c.expected);
    // An accepted event adds exactly one line and a refused one adds none.
    EXPECT_EQ(fvsvc::log_lines(c.service).size(), before + (c.expected == ERROR_SUCCESS ? 1 : 0));
  }

  // A stop the service does not accept; the status comes back all the same.
  Service no_stop(L"NoStop");
  SERVICE_STATUS status{};
  SetLastError(0);
  EXPECT_FALSE(ControlService(no_stop.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(no_stop.status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  // The plain handler takes the stop.
  stop(L"Plain");
  // The plain handler receives only the control code. The test program fills in type 0 and no
  // data, so the line looks like that of the Ex form.
  EXPECT_EQ(fvsvc::last_log_line(L"Plain"), "control 1 0 null");
}

TEST_F(ServiceTest, SecondStartIsRefusedWhileRunning) {
  start_running(L"Twice");
  Service service(L"Twice");
  const DWORD pid = service.status().dwProcessId;
  SetLastError(0);
  EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  // The same process id shows that the refused start neither replaced nor restarted the process.
  EXPECT_EQ(service.status().dwProcessId, pid);
}

TEST_F(ServiceTest, DeleteWhileRunningRemovesTheServiceWhenItStops) {
  start_running(L"Doomed");
  {
    Service service(L"Doomed");
    ASSERT_TRUE(DeleteService(service.get())) << GetLastError();
    // Marked, not gone: the record stays while the service runs.
    EXPECT_EQ(pal::reg::read_dword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\services\\Doomed", L"DeleteFlag"),
              std::optional<DWORD>(1));
    // Deleting again and installing under the same name both fail with the same error while the
    // mark stands, and neither disturbs the running service.
    SetLastError(0);
    EXPECT_FALSE(DeleteService(service.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_FALSE(fvsvc::install(L"Doomed", fvsvc::image_path()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(service.status().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  }
  stop(L"Doomed");
  // Opening the service by name shows that the stop itself completed the deletion, with no second
  // delete call.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SetLastError(0);
  EXPECT_EQ(OpenServiceW(manager, L"Doomed", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(manager);
  // The name is free again.
  EXPECT_TRUE(fvsvc::install(L"Doomed", fvsvc::image_path())) << GetLastError();
}

TEST_F(ServiceTest, AServiceWhoseProcessDiedReadsAsStopped) {
  start_running(L"Crashes");
  Service service(L"Crashes");
  const DWORD pid = service.status().dwProcessId;
  ASSERT_TRUE(DeleteService(service.get()));  // marked while running
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  // The process is ended from outside, so it cannot report SERVICE_STOPPED. The last status it
  // wrote still says running.
  ASSERT_TRUE(TerminateProcess(process, 9));
  // The status may be read only after the process has ended; before that the service would still
  // count as running.
  ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  CloseHandle(process);

  // This query does two things: it turns the dead process into a stopped status with its own exit
  // code, and it removes the marked service, whose registry key is gone afterwards.
  const SERVICE_STATUS_PROCESS s = service.status();
  EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(s.dwProcessId, 0u);
  EXPECT_EQ(s.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
  // The first caller that finds it stopped removes the marked service.
  EXPECT_FALSE(pal::reg::read_dword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\services\\Crashes", L"Type"));
}

TEST_F(ServiceTest, ServiceMainThatReturnsWithoutAHandlerStops) {
  // ServiceMain logs its line and returns before it registers a handler, so it never reports a
  // status itself. The stopped state and the error code must come from the service side.
  install(L"NoHandler", "--no-handler");
  Service service(L"NoHandler");
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(service.wait_for(SERVICE_STOPPED));
  EXPECT_EQ(service.status().dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NO_THREAD));
}

TEST_F(ServiceTest, StartFailures) {
  // The limit is in milliseconds. One second keeps the case that runs into the timeout short.
  pal::reg::write_dword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control", L"ServicesPipeTimeout", 1000);
  const std::string missing = fvtest::root() + "/no-such-program";
  const std::string plain_file = fvtest::root() + "/plain-file";
  const std::string garbage = fvtest::root() + "/garbage";
  std::ofstream(plain_file) << "text";
  std::ofstream(garbage) << "\x7f" << "not a program";
  // Mode 0644 has no execute bit, which gives the access error. The garbage file gets 0755 so that
  // it passes that check and fails on its contents instead.
  ASSERT_EQ(chmod(plain_file.c_str(), 0644), 0);
  ASSERT_EQ(chmod(garbage.c_str(), 0755), 0);
  struct Case {
    const wchar_t* name;
    std::wstring command_line;
    DWORD expected;
  };
  // The cases follow a start from finding the file, through permission and file format, to
  // connecting. The first two differ in what is missing: the file in an existing folder, or the
  // folder itself.
  const Case cases[] = {
      {L"Missing", L"\"" + pal::from_utf8(missing) + L"\" -x", ERROR_FILE_NOT_FOUND},
      {L"MissingFolder", L"C:\\No\\Such\\Folder\\prog.exe", ERROR_PATH_NOT_FOUND},
      {L"NotRunnable", pal::from_utf8(plain_file), ERROR_ACCESS_DENIED},
      {L"NotAProgram", pal::from_utf8(garbage), ERROR_BAD_EXE_FORMAT},
      // A program that ends without connecting to its dispatcher.
      {L"EndsAtOnce", L"/bin/true", ERROR_SERVICE_REQUEST_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pal::to_utf8(c.name));
    // Installed without the fixture's helper, since none of these starts leaves a process for
    // TearDown to end.
    ASSERT_TRUE(fvsvc::install(c.name, c.command_line));
    Service service(c.name);
    SetLastError(0);
    EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), c.expected);
    EXPECT_EQ(service.status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  }

  // The program here is a valid one, so the start type is the only reason for the refusal.
  ASSERT_TRUE(fvsvc::install(L"Disabled", fvsvc::image_path(), SERVICE_DISABLED));
  Service disabled(L"Disabled");
  SetLastError(0);
  EXPECT_FALSE(StartServiceW(disabled.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
}

TEST_F(ServiceTest, ProgramThatNeverConnectsIsEndedAfterTheLimit) {
  pal::reg::write_dword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control", L"ServicesPipeTimeout", 1000);
  // With this option the program writes its process id to a file and then waits forever, so only
  // the time limit can end the start.
  install(L"Silent", "--no-dispatcher");
  Service service(L"Silent");
  SetLastError(0);
  EXPECT_FALSE(StartServiceW(service.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  int pid = 0;
  std::ifstream(fvtest::root() + "/no-dispatcher.pid") >> pid;
  // The id stays 0 when the file is missing or unreadable, so this also checks that the program
  // really ran before it was ended.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(fvsvc::wait_process_end(static_cast<DWORD>(pid)));
}

TEST_F(ServiceTest, ExeNameFindsTheProgramWithoutExtension) {
  // The program's own path has no extension, so the start has to find it although the command line
  // adds ".exe". The line is built by hand and passes --watch with this process's id, which ends
  // the service if the test process ends first.
  const std::wstring command_line = L"\"" + pal::to_windows_path(fvsvc::service_program()) + L".exe\" --watch " +
                                    std::to_wstring(getpid());
  ASSERT_TRUE(fvsvc::install(L"WithExe", command_line));
  // The fixture's helper was not used, so the name is added here for TearDown.
  installed_.push_back(L"WithExe");
  Service service(L"WithExe");
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(service.wait_for(SERVICE_RUNNING));
}

// A record left behind names a process id that now belongs to another
// process: the service reads as stopped, and no control goes anywhere.
TEST_F(ServiceTest, RecordOfAReusedPidReadsAsStopped) {
  // Installed but not started: the record written below is the only sign of a running service.
  install(L"Stale");
  const pid_t bystander = fvtest::spawn_child("sleeper");
  ASSERT_GT(bystander, 0);
  pal::services::detail::StatusRecord record;
  record.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  record.status.dwCurrentState = SERVICE_RUNNING;
  record.status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  record.pid = bystander;
  // The id belongs to a live process, so only the start time can tell that the record describes a
  // different one. Both have to match for the service to count as running.
  record.start_time = 1;  // not the bystander's start time
  ASSERT_TRUE(pal::services::detail::write_status(L"Stale", record));

  Service service(L"Stale");
  const SERVICE_STATUS_PROCESS s = service.status();
  EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(s.dwProcessId, 0u);
  SERVICE_STATUS status{};
  SetLastError(0);
  EXPECT_FALSE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  // Signal 0 delivers nothing and only asks whether the process id still exists.
  EXPECT_EQ(kill(bystander, 0), 0);
  kill(bystander, SIGKILL);
  // Collects the killed child, so it does not stay behind as a zombie.
  fvtest::wait_child(bystander);
}

FV_TEST_CHILD(sleeper) {
  // pause returns after a handled signal, so the loop keeps the process waiting until it is
  // killed.
  for (;;) pause();
}

// A program that the manager did not start learns so from the dispatcher
// and can run in another mode.
TEST(DispatcherTest, ProgramNotStartedByTheManagerCannotConnect) {
  static wchar_t name[] = L"Direct";
  // Static, because a lambda that becomes a plain function pointer cannot capture a local
  // variable.
  static bool ran = false;
  SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) { ran = true; }}, {nullptr, nullptr}};
  // A precondition: with the variable set, the dispatcher would have a start channel to look at
  // and the test would check something else.
  ASSERT_EQ(std::getenv("FV_SERVICE_START_FD"), nullptr);
  SetLastError(0);
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_FALSE(ran);
}

// An inherited variable that names no start channel is not taken for one.
FV_TEST_CHILD(bogus_channel) {
  static wchar_t name[] = L"Bogus";
  // If the dispatcher ever called this function, the child would end with code 10, which the
  // parent sees as a failure.
  SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) { _exit(10); }}, {nullptr, nullptr}};
  int result = 0;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 20;
  int stream[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, stream) != 0) return 21;
  // In order: empty, not a number, the open standard output, a number with trailing text, a pipe
  // end, a stream socket and a high number. The stream socket shows that being a socket is not
  // enough.
  const std::string values[] = {"", "x", "1", "3x", std::to_string(pipe_fds[0]), std::to_string(stream[0]), "999"};
  // Each value that leaves the variable set adds one to the result, except the empty one, which is
  // not counted. The child's exit code 0 thus means that every counted value was cleared.
  for (const auto& value : values) {
    setenv("FV_SERVICE_START_FD", value.c_str(), 1);
    SetLastError(0);
    if (StartServiceCtrlDispatcherW(table) || GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return 30;
    // The variable is taken away, so children do not see it.
    if (std::getenv("FV_SERVICE_START_FD") && !value.empty()) ++result;
  }
  return result;
}

TEST(DispatcherTest, BogusStartChannelIsRefused) {
  const pid_t child = fvtest::spawn_child("bogus_channel");
  ASSERT_GT(child, 0);
  // 0 is the only good outcome. 20 and 21 mean that the setup failed, 30 that a value was accepted
  // or gave another error.
  EXPECT_EQ(fvtest::wait_child(child, 60000), 0);
}

// Another user's process may not control the service, even when it can
// reach the socket file. Running as root, the child keeps root's file access
// (fsuid) but takes another user's identity (euid), which the dispatcher sees.
FV_TEST_CHILD(foreign_client) {
  if (seteuid(65534) != 0) return 20;
  // This must follow seteuid, which also moves the file system id to the new user. Without it the
  // child could fail on file access and never get as far as the identity check.
  setfsuid(0);
  // setfsuid reports no errors but returns the previous id. Passing -1 changes nothing, so the
  // call reads back whether the line above took effect.
  if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != 0) return 21;
  const DWORD error = pal::services::send_power_event(pal::from_utf8(args.at(0)), PBT_APMSUSPEND);
  // Back to root, so the leak checker of the sanitizer build can look at the
  // process when it ends.
  if (seteuid(0) != 0) return 22;
  // Only the access error counts as success, so a service that is merely missing or stopped cannot
  // pass for a refusal.
  return error == ERROR_ACCESS_DENIED ? 0 : 30;
}

TEST_F(ServiceTest, ForeignUserIsRefused) {
  // Only root can take on another user's identity and return from it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  start_running(L"Guarded");
  const auto before = fvsvc::log_lines(L"Guarded").size();
  const pid_t child = fvtest::spawn_child("foreign_client", {"Guarded"});
  ASSERT_GT(child, 0);
  EXPECT_EQ(fvtest::wait_child(child, 60000), 0);
  // An unchanged log shows that the event was refused before the handler ran.
  EXPECT_EQ(fvsvc::log_lines(L"Guarded").size(), before);
  // The owner still gets through.
  EXPECT_EQ(pal::services::send_power_event(L"Guarded", PBT_APMSUSPEND), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
