// The service functions against a real service program under the service
// manager of the platform layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "pal/paths/mapping.h"
#include "pal/services/services.h"
#include "pal/services/tests/test_support.h"
#include "pal/sync/sync.h"
#include "pal/testing/testing.h"
#include "pal/threads/process.h"
#include "setup/installer/utils/setup_utils.h"

namespace {

// Starts, stops and kills a real service process and checks three things: what the function
// returned, what the service manager reports, and what was written to the log. The fixture creates
// the log folder, each test registers the service under a name of its own, and options such as
// --stall-stop make the service misbehave on purpose. status_of asks the service manager directly,
// so the functions under test are not checked with their own answers. The program is found beside
// the test program.
std::string test_service() {
  const std::string self = fvtest::self_exe();
  return self.substr(0, self.find_last_of('/')) + "/setup_test_service";
}

// Registers the test service program under `name` with its options; it ends
// with the test.
bool install(const std::wstring& name, const std::string& options = {}) {
  // The program path is quoted so that a blank in it does not split the command line. --watch
  // passes this process's id, which ties the service's life to the test.
  return fvsvc::install(name, L"\"" + pal::to_windows_path(test_service()) + L"\" --watch " +
                                  std::to_wstring(getpid()) + (options.empty() ? L"" : L" " + pal::from_utf8(options)));
}

// Stays all zero when the service cannot be opened. Zero is no service state, so a missing service
// is not mistaken for SERVICE_STOPPED, which is 1.
SERVICE_STATUS_PROCESS status_of(const std::wstring& name) {
  SERVICE_STATUS_PROCESS s{};
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS)) {
    DWORD needed = 0;
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof s, &needed);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return s;
}

std::string coinstaller_log() {
  // Binary mode keeps the \r\n that the checks search for.
  std::ifstream in(pal::to_native_path(kCoInstallerLogPath), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServiceUtils : public ::testing::Test {
 protected:
  // mkdir fails if the folder exists, so this also asserts that no log of an earlier test is read.
  void SetUp() override { ASSERT_EQ(mkdir(pal::to_native_path(kSetupLogFolder).c_str(), 0700), 0); }
};

TEST_F(ServiceUtils, MissingServiceIsReportedAndNothingIsTried) {
  EXPECT_FALSE(IsServiceInstalled(L"NoSuch"));
  EXPECT_FALSE(IsServiceRunning(L"NoSuch"));
  // Stopping a missing service is a failure, whereas stopping one that is already stopped succeeds
  // in the next test.
  EXPECT_FALSE(StopService(L"NoSuch", kServiceTimeOutMs));
  EXPECT_FALSE(StartService(L"NoSuch", kServiceTimeOutMs));
  const std::string log = coinstaller_log();
  EXPECT_NE(log.find("The service NoSuch is not installed\r\n"), std::string::npos);
  // 0x424 is 1060, the Windows error for a service that does not exist.
  EXPECT_NE(log.find("Failed to open Service NoSuch with error 00000424\r\n"), std::string::npos);
  EXPECT_NE(log.find("Attempt to stop service NoSuch\r\n"), std::string::npos);
  EXPECT_NE(log.find("Attempt to start service NoSuch\r\n"), std::string::npos);
}

TEST_F(ServiceUtils, StartRunningStopAndStartAgain) {
  ASSERT_TRUE(install(L"Svc"));
  EXPECT_TRUE(IsServiceInstalled(L"Svc"));
  EXPECT_FALSE(IsServiceRunning(L"Svc"));
  EXPECT_TRUE(StartService(L"Svc", kServiceTimeOutMs));
  EXPECT_EQ(status_of(L"Svc").dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  const DWORD pid = status_of(L"Svc").dwProcessId;
  // Already running: true at once, nothing started.
  EXPECT_TRUE(StartService(L"Svc", kServiceTimeOutMs));
  // An unchanged process id proves that the second call did not start the program again.
  EXPECT_EQ(status_of(L"Svc").dwProcessId, pid);
  EXPECT_TRUE(IsServiceRunning(L"Svc"));

  EXPECT_TRUE(StopService(L"Svc", kServiceTimeOutMs));
  EXPECT_EQ(status_of(L"Svc").dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  // A stopped service stops at once again.
  EXPECT_TRUE(StopService(L"Svc", kServiceTimeOutMs));
  const std::string log = coinstaller_log();
  EXPECT_NE(log.find("IsServiceRunning Svc state: SERVICE_RUNNING 00000004\r\n"), std::string::npos);
  EXPECT_NE(log.find("StartService-QueryServiceStatusEx: Svc state: SERVICE_RUNNING 00000004\r\n"), std::string::npos);
  EXPECT_NE(log.find("StopService-QueryServiceStatusEx: Svc state: SERVICE_STOPPED 00000001\r\n"), std::string::npos);
}

TEST_F(ServiceUtils, StopPendingCountsAsRunningAndATimeOutEndsTheProcess) {
  ASSERT_TRUE(install(L"Stuck", "--stall-stop"));
  ASSERT_TRUE(StartService(L"Stuck", kServiceTimeOutMs));
  const DWORD pid = status_of(L"Stuck").dwProcessId;
  // Opened before the stop, because the id alone could not be waited on once the process has
  // ended. SYNCHRONIZE is all the wait needs.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(process, nullptr);

  // A short limit: the service says "stop pending" and never stops.
  EXPECT_FALSE(StopService(L"Stuck", 1500));
  // Ten seconds is only an upper limit; the wait returns as soon as the process ends.
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0) << "its process was ended";
  CloseHandle(process);
  const std::string log = coinstaller_log();
  EXPECT_NE(log.find("StopService Stuck  TimeOut\r\n"), std::string::npos);
  EXPECT_NE(log.find("KillTheProcess Terminate Process successful.\r\n"), std::string::npos);
  EXPECT_NE(log.find("StopService-QueryServiceStatusEx: Stuck state: SERVICE_STOP_PENDING 00000003\r\n"),
            std::string::npos);
}

TEST_F(ServiceUtils, StartThatStaysPendingTimesOut) {
  ASSERT_TRUE(install(L"Slow", "--stall-start"));
  // Unlike a stop, a start that times out leaves the process alone, so the service is still
  // pending below and the test has to end it.
  EXPECT_FALSE(StartService(L"Slow", 1500));
  EXPECT_NE(coinstaller_log().find("StartService Slow  TimeOut\r\n"), std::string::npos);
  EXPECT_TRUE(IsServiceRunning(L"Slow")) << "start pending counts as running";
  KillTheProcess(status_of(L"Slow").dwProcessId);
}

TEST_F(ServiceUtils, KillTheProcessOfAnUnknownIdIsLogged) {
  // Windows gives no handle for process id 0 and answers with error 0x57, an invalid parameter.
  // The function returns nothing, so the log is the only place to see it.
  KillTheProcess(0);
  EXPECT_NE(coinstaller_log().find("KillTheProcess Open Process failed with 0x00000057\r\n"), std::string::npos);
}

}  // namespace
