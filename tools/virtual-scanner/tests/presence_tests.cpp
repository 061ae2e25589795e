// Presence of devices served in-process and by the program, and the program's
// command log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pal/testing/testing.h"
#include "tools/virtual-scanner/bus.h"
#include "tools/virtual-scanner/tests/helpers.h"
#include "tools/virtual-scanner/tests/scan_helpers.h"

namespace fvvs::testing {
namespace {

unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(Presence, AServedDeviceIsListedWhilePluggedIn) {
  DeviceConfig config;
  config.instance = 3;
  config.serial = "SN-42";
  VirtualScanner scanner(config);
  DeviceServer server(scanner);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;

  auto present = list_present_devices();
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0].vid, 0x3A6C);
  EXPECT_EQ(present[0].pid, 0x3A21);
  EXPECT_EQ(present[0].instance, 3u);
  EXPECT_EQ(present[0].serial, "SN-42");
  EXPECT_EQ(present[0].socket, "3.sock");
  EXPECT_EQ(present[0].path, "\\\\?\\usb#vid_3a6c&pid_3a21#SN-42#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(present[0].process, static_cast<long>(getpid()));
  EXPECT_EQ(mode_of(usb_dir()), 0700u);
  EXPECT_EQ(mode_of(usb_dir() + "/3.dev"), 0600u);
  EXPECT_EQ(mode_of(present[0].socket_path()) & 0777, 0600u);

  // The same instance, or the same interface path, cannot be plugged twice.
  VirtualScanner twin(config);
  DeviceServer second(twin);
  EXPECT_FALSE(second.start(&error));
  EXPECT_EQ(error, "instance 3 is in use");
  config.instance = 4;
  VirtualScanner same_serial(config);
  DeviceServer third(same_serial);
  EXPECT_FALSE(third.start(&error));
  EXPECT_NE(error.find("already present"), std::string::npos);

  server.stop();
  EXPECT_TRUE(list_present_devices().empty());
  EXPECT_FALSE(exists(usb_dir() + "/3.dev"));
  EXPECT_FALSE(exists(usb_dir() + "/3.sock"));
}

TEST(Presence, FilesThatAreNotHeldOrNotOursAreIgnored) {
  const std::string dir = usb_dir();
  ASSERT_FALSE(dir.empty());
  PresentDevice d;
  d.vid = 0x3A6C;
  d.pid = 0x3A21;
  d.instance = 5;
  d.serial = "X";
  d.socket = "5.sock";
  d.path = device_interface_path(d.vid, d.pid, d.serial);
  ASSERT_EQ(parse_presence(format_presence(d))->path, d.path);
  // A well-formed file that nobody holds is stale and goes.
  std::ofstream(dir + "/5.dev") << format_presence(d);
  // Names and texts that are not presence files stay untouched.
  std::ofstream(dir + "/notes.dev") << format_presence(d);
  EXPECT_TRUE(list_present_devices().empty());
  EXPECT_FALSE(exists(dir + "/5.dev"));
  EXPECT_TRUE(exists(dir + "/notes.dev"));
  EXPECT_FALSE(parse_presence("vid=0x3a6c\npid=0x3a21\ninstance=5\n"));
}

// Starts the program with an argument vector; its pid, or -1.
pid_t start_program(const std::vector<std::string>& args) { return fvtest::spawn_program(FV_VSCANNER_EXE, args); }

bool listed(unsigned instance) {
  for (const auto& d : list_present_devices())
    if (d.instance == instance) return true;
  return false;
}

TEST(Program, PlugsInWhileItRunsAndAKilledOneLeavesNoDevice) {
  const std::string log_path = fvtest::root() + "/vs.log";
  pid_t pid = start_program({"--instance", "7", "--pid", "0x3A15", "--serial", "K7", "--rule", "0x00 busy", "--log",
                             log_path});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([] { return listed(7); }));
  auto present = list_present_devices();
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0].pid, 0x3A15);
  EXPECT_EQ(present[0].serial, "K7");
  EXPECT_EQ(present[0].process, static_cast<long>(pid));

  Client client;
  ASSERT_EQ(client.connect(7), 0u);
  EXPECT_EQ(run_command(client, kTestUnitReady).status, 8);  // the rule of the command line
  Sent inquiry = run_command(client, kInquiry, 96);
  ASSERT_EQ(inquiry.data.size(), 96u);
  EXPECT_EQ(std::string(inquiry.data.begin() + 16, inquiry.data.begin() + 28), "Folivar 6180");

  // Every line is written as it happens.
  std::string log;
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    log = text.str();
    return log.find("op=12") != std::string::npos && log.find("in pipe=1 error=0 bytes=16") != std::string::npos;
  }));
  EXPECT_NE(log.find("plug\nout pipe=2 error=0 bytes=24 000000180001900000000000000000000000000000000000\n"
                     "command #1 op=00 cdb=000000000000 phase=none length=0 out=0 in=0 status=08 "
                     "note=\"scenario: 0x00 busy\"\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("command #2 op=12 cdb=120000006000 phase=in length=96 out=0 in=96 status=00\n"), std::string::npos)
      << log;
  EXPECT_EQ(mode_of(log_path), 0600u);

  kill(pid, SIGKILL);
  EXPECT_EQ(fvtest::wait_child(pid), 128 + SIGKILL);
  // The file is still there, but nobody holds it: not listed, and removed.
  EXPECT_TRUE(exists(usb_dir() + "/7.dev"));
  EXPECT_FALSE(listed(7));
  EXPECT_FALSE(exists(usb_dir() + "/7.dev"));
  EXPECT_EQ(client.write(kBulkOutPipe, make_command_block(kTestUnitReady), kWait),
            static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(client.connect(7), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Program, TerminationUnplugsCleanly) {
  pid_t pid = start_program({"--instance", "2"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([] { return listed(2); }));
  kill(pid, SIGTERM);
  EXPECT_EQ(fvtest::wait_child(pid), 0);
  EXPECT_FALSE(exists(usb_dir() + "/2.dev"));
  EXPECT_FALSE(exists(usb_dir() + "/2.sock"));
}

TEST(Program, RefusesBadOptions) {
  const std::string scenario = fvtest::root() + "/bad.scenario";
  std::ofstream(scenario) << "0x00 busy\n0x12 explode\n";
  const std::string big = fvtest::root() + "/big.scn";
  std::ofstream(big) << std::string((1 << 20) + 1, '#');
  const struct {
    std::vector<std::string> args;
    std::string says;  // part of what the program says (empty: not checked)
  } cases[] = {
      {{"--instance", "10000"}, ""}, {{"--pid", "0x10000"}, ""}, {{"--serial", "has space"}, ""},
      {{"--serial", "#"}, ""}, {{"--rule", "0x00 explode"}, ""}, {{"--rule", "state colour=red"}, ""},
      {{"--rule", "press button=0 at=0"}, ""}, {{"--scenario", scenario}, ""},
      {{"--scenario", fvtest::root() + "/missing"}, ""},
      {{"--scenario", big}, "is larger than a scenario file may be (1048576 bytes)"},
      {{"--instance"}, "missing value after --instance"},
      {{"--colour", "red"}, "unknown option --colour"},
      {{"--serial", "A1", "--bogus"}, "unknown option --bogus"},
  };
  const std::string said = fvtest::root() + "/said.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    pid_t pid = fvtest::spawn_program(FV_VSCANNER_EXE, c.args, "/dev/null", said);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(fvtest::wait_child(pid), 2);
    std::ostringstream text;
    text << std::ifstream(said).rdbuf();
    if (!c.says.empty()) EXPECT_NE(text.str().find(c.says), std::string::npos) << text.str();
  }
  EXPECT_TRUE(list_present_devices().empty());
}


// The resident memory of a process, in kB; 0 when it cannot be read.
long resident_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A long batch of duplex colour sheets, read in small blocks as a host does,
// runs in flat memory: the log keeps the transfers' lengths and statuses but
// not their image bytes, and only its newest entries; each sheet's pages go
// with the sheet.
TEST(Program, ABatchOf200SheetsRunsInFlatMemory) {
  constexpr unsigned kSheets = 200;
  const std::string scenario = fvtest::root() + "/batch.scenario";
  {
    std::ofstream out(scenario);
    for (unsigned i = 0; i < kSheets; ++i) out << "sheet front=colour back=text\n";
  }
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer holds freed memory back for a while, which would
  // look like growth: the program gets no such quarantine.
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(given ? given : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
  pid_t pid = start_program({"--instance", "3", "--scenario", scenario, "--log", fvtest::root() + "/batch.log"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([] { return listed(3); }));
  Client client;
  ASSERT_EQ(client.connect(3), 0u);

  // Letter size at 100 dpi, colour, both sides, every sheet of the feeder.
  TestWindow window = small(kFrontWindow, 5, 24);
  window.width = 10200;
  window.length = 13200;
  window.continuous = true;
  for (std::uint8_t id : {kFrontWindow, kBackWindow}) {
    window.id = id;
    const Bytes block = window_block(window, false);
    Bytes data(kWindowHeaderSize, 0);
    put_be16(&data[6], static_cast<std::uint16_t>(block.size()));
    data.insert(data.end(), block.begin(), block.end());
    Bytes cdb = from_hex("24 00 00 00 00 00 00 00 00 00");
    cdb[8] = static_cast<std::uint8_t>(data.size());
    ASSERT_EQ(run_command(client, cdb, 0, data).status, 0);
  }
  ASSERT_EQ(run_command(client, from_hex("1B 00 00 00 00 00")).status, 0);

  std::uint64_t bytes = 0;
  std::uint32_t images = 0;
  long early = 0, peak = 0;
  for (int step = 0; step < 10000000; ++step) {
    const Sent status = run_command(client, from_hex("34 00 00 00 00 00 00 00 0C 00"), 12);
    if (status.status != 0 || status.data.size() != 12) break;  // no further sheet
    const Sent r = run_command(client, cdb10(0x28, 0x00, status.data[4], 0x8000), 0x8000);
    bytes += r.data.size();
    if (r.status != 2) continue;
    // A short read: the end of what the buffer holds, or of the image.
    const std::optional<Sense> sense = Sense::parse(run_command(client, from_hex("03 00 00 00 12 00"), 18).data);
    if (sense && sense->eom) {
      ++images;
      if (images == 40) early = resident_kb(pid);
      if (images > 40) peak = std::max(peak, resident_kb(pid));
    }
  }
  EXPECT_EQ(images, 2 * kSheets);
  EXPECT_EQ(bytes, std::uint64_t{2} * kSheets * 850 * 1100 * 3);
  ASSERT_GT(early, 0);
  // The last 180 sheets add nothing that stays (a leak of a log entry per
  // transfer alone would add tens of megabytes).
  EXPECT_LT(peak - early, 16 * 1024) << "resident " << early << " kB after 20 sheets, up to " << peak << " kB after";
  kill(pid, SIGTERM);
  EXPECT_EQ(fvtest::wait_child(pid), 0);
}

}  // namespace
}  // namespace fvvs::testing
