// StopService against the services area's test service program.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/utils/stop_service.h"
#include "pal/paths/mapping.h"
#include "pal/services/internal.h"
#include "pal/services/tests/test_support.h"

namespace {

using fvsvc::Service;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Gives each test the log folder, a way to install and start test services, and the log's messages
// without their stamps. Services that start_running installed are killed after the test, whatever
// its result.
class StopServiceTest : public ::testing::Test {
 protected:
  // StopService writes its log only into an existing folder, so the folder is made here.
  void SetUp() override {
    log_path_ = pal::to_native_path(L"C:\\Log\\CoInstaller.log");
    std::filesystem::create_directories(std::filesystem::path(log_path_).parent_path());
  }
  void TearDown() override {
    for (const auto& name : installed_) fvsvc::kill_service(name);
  }

  // Returns only when the service reports running, so a test's stop request does not meet a
  // service that is still starting. It returns void because the ASSERT macros need that.
  void start_running(const std::wstring& name, const std::string& options = {}) {
    ASSERT_TRUE(fvsvc::install(name, fvsvc::image_path(options)));
    // Recorded before the start, so a service that fails to start is cleaned up too.
    installed_.push_back(name);
    Service service(name);
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(service.wait_for(SERVICE_RUNNING));
  }

  // The log's lines without their time stamps; each must end in CR LF.
  std::vector<std::string> log_messages() {
    std::ifstream in(log_path_, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // getline takes off the line feed only; the carriage return stays and is matched here.
      EXPECT_THAT(line, MatchesRegex("[0-9]+/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]:000 .*\r"));
      const auto blank = line.find(' ', line.find(' ') + 1);
      // The second blank ends the stamp. With that blank at index 23 in a line of 27 characters,
      // the message is the 2 characters from index 24, and the final carriage return is left out.
      out.push_back(line.substr(blank + 1, line.size() - blank - 2));
    }
    return out;
  }

  std::string log_path_;
  std::vector<std::wstring> installed_;
};

TEST_F(StopServiceTest, StopsARunningService) {
  start_running(L"Stoppable");
  Service service(L"Stoppable");
  // Read before the stop, so that the end of this very process can be checked afterwards.
  const DWORD pid = service.status().dwProcessId;
  EXPECT_TRUE(StopService(L"Stoppable", 15000));
  EXPECT_EQ(service.status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_TRUE(fvsvc::wait_process_end(pid));

  const auto lines = log_messages();
  // The shortest log has the opening line, one line from the loop and the closing line. The loop
  // below checks everything between the first and the last.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Attempt to stop service Stoppable");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_THAT(lines[i], MatchesRegex("StopService-QueryServiceStatusEx: Stoppable state: SERVICE_[A-Z_]+ 0000000[1-7] "
                                       "\\(dwCurrent-dwStart\\):[0-9]+ dwTimeOut:15000"));
  }
  EXPECT_EQ(lines.back(), "StopService-QueryServiceStatusEx: Stoppable state: SERVICE_STOPPED 00000001");
}

// The service keeps running after the stop request, so the loop reaches its 2000 ms limit and the
// process is ended by force.
TEST_F(StopServiceTest, ServiceThatIgnoresStopIsEndedAfterTheTimeOut) {
  start_running(L"Stubborn", "--ignore-stop");
  Service service(L"Stubborn");
  const DWORD pid = service.status().dwProcessId;
  // False although the process is gone, because StopService returns the state it read before
  // ending it. The fresh status read below shows the service as stopped.
  EXPECT_FALSE(StopService(L"Stubborn", 2000));
  EXPECT_TRUE(fvsvc::wait_process_end(pid));
  EXPECT_EQ(service.status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));

  const auto lines = log_messages();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 3], "StopService Stubborn  TimeOut");
  EXPECT_EQ(lines[lines.size() - 2], "KillTheProcess Terminate Process successful.");
  // The last state read is the one before the process was ended.
  EXPECT_EQ(lines.back(), "StopService-QueryServiceStatusEx: Stubborn state: SERVICE_RUNNING 00000004");
  EXPECT_THAT(lines[lines.size() - 4], HasSubstr("dwTimeOut:2000"));
}

// The service's record names a pid that now belongs to another process: the
// service reads as stopped, and that process is left alone.
TEST_F(StopServiceTest, KillNeverReachesAProcessThatReusedThePid) {
  ASSERT_TRUE(fvsvc::install(L"Stale", fvsvc::image_path()));
  const pid_t bystander = fvtest::spawn_child("bystander");
  ASSERT_GT(bystander, 0);
  pal::services::detail::StatusRecord record;
  record.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  // A pending state is one the loop would keep waiting on. If the record were believed, the
  // bystander would be tracked and ended after 1000 ms.
  record.status.dwCurrentState = SERVICE_STOP_PENDING;
  record.pid = bystander;
  record.start_time = 1;  // not the bystander's start time
  ASSERT_TRUE(pal::services::detail::write_status(L"Stale", record));

  EXPECT_TRUE(StopService(L"Stale", 1000));
  // Signal 0 delivers nothing; it only asks whether the process exists.
  EXPECT_EQ(kill(bystander, 0), 0);
  EXPECT_EQ(log_messages().back(), "StopService-QueryServiceStatusEx: Stale state: SERVICE_STOPPED 00000001");
  kill(bystander, SIGKILL);
  fvtest::wait_child(bystander);
}

// pause returns after a handled signal, so the loop keeps the child alive until the test kills it.
FV_TEST_CHILD(bystander) {
  for (;;) pause();
}

// The exact two lines show that the function returns at the registry check, before it opens the
// service manager.
TEST_F(StopServiceTest, ServiceThatIsNotInstalled) {
  EXPECT_FALSE(StopService(L"Nowhere", 15000));
  EXPECT_THAT(log_messages(), ElementsAre("Attempt to stop service Nowhere", "The service Nowhere is not installed"));
}

// Removes the folder that SetUp made, then checks that a call which would log two lines neither
// fails differently nor brings the folder back.
TEST_F(StopServiceTest, WithoutTheLogFolderNothingIsWritten) {
  std::filesystem::remove_all(std::filesystem::path(log_path_).parent_path());
  EXPECT_FALSE(StopService(L"Nowhere", 15000));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(log_path_).parent_path()));
}

}  // namespace
