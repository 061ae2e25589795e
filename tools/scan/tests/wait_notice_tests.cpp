// The line fv-scan prints when the scan does not start because the HAL
// service is still inside an earlier request.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "tools/scan/wait_notice.h"

namespace {

using namespace std::chrono_literals;

TEST(WaitNotice, SaysSoOnceAStepWaitsAndStaysSilentWhenItDoesNot) {
  // A step that goes on waiting: the line comes, once, and the step's own
  // output follows it whole.
  std::ostringstream err;
  {
    std::promise<void> shown;
    fvscan::WaitNotice notice(err, "waiting", 1ms, [&] { shown.set_value(); });
    shown.get_future().wait();
    notice.Stop();
    err << "done\n";
  }
  EXPECT_EQ(err.str(), "waiting\ndone\n");

  // A step that answers before the limit: nothing is said.
  std::ostringstream quiet;
  {
    fvscan::WaitNotice notice(quiet, "waiting", 1h);
    notice.Stop();
    notice.Stop();
  }
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
