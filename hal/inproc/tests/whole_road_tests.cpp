// The whole road in separate processes: a scanning host (fv-scan, or this
// test as a second host) -> libFV7310IP.so in the host -> FV7310HS started by
// activation -> libFV7310LD.so in the service -> the virtual scanner served
// by this test process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hal/inproc/public/fv7310ip.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/public/kpxhal_codes.h"
#include "pal/base/utf.h"
#include "pal/devices/device_io.h"
#include "pal/paths/mapping.h"
#include "pal/testing/testing.h"
#include "tools/scan/hal_session.h"
#include "tools/scan/host_objects.h"
#include "tools/scan/host_setup.h"
#include "tools/virtual-scanner/scanner.h"
#include "tools/virtual-scanner/server.h"

namespace {

using namespace std::chrono_literals;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Width, height, bit depth and colour type of a PNG file (its IHDR chunk).
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = -1;
};
PngHeader ReadPngHeader(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char b[26] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  PngHeader h;
  if (!in || b[1] != 'P' || b[12] != 'I') return h;
  h.width = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
  h.height = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
  h.depth = b[24];
  h.colour = b[25];
  return h;
}

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The processes running a program file.
std::vector<pid_t> ProcessesOf(const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // A copy replaced while it runs shows as deleted.
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ec).string();
    if (!ec && (exe == program || exe == program + " (deleted)")) found.push_back(std::stoi(name));
  }
  return found;
}

class WholeRoad : public ::testing::Test {
 protected:
  void Plug(std::string_view scenario) {
    pal::devices::set_usb_backend_enabled(false);
    std::string error;
    auto parsed = fvvs::Scenario::parse(scenario, &error);
    ASSERT_TRUE(parsed) << error;
    ASSERT_TRUE(scanner_.set_scenario(std::move(*parsed), &error)) << error;
    ASSERT_TRUE(server_.start(&error)) << error;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    initialised_ = true;
    ASSERT_TRUE(fvscan::SetUpHalRoad(L"", 0, setup_, &error)) << error;
    folder_ = fvtest::root() + "/out";
  }
  void TearDown() override {
    if (initialised_) CoUninitialize();
    if (!setup_.copy.empty())
      for (pid_t pid : ProcessesOf(pal::to_native_path(setup_.copy))) kill(pid, SIGKILL);
    server_.stop();
  }

  pid_t StartScan(const std::vector<std::string>& options) {
    // The sides as scanned: the sizes checked are the scanner's.
    std::vector<std::string> args = {"--hal", "--clean", "none"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(folder_);
    return fvtest::spawn_program(FV_SCAN_EXE, args, fvtest::root() + "/scan.out", fvtest::root() + "/scan.err");
  }
  int Scan(const std::vector<std::string>& options) {
    const pid_t pid = StartScan(options);
    return pid > 0 ? fvtest::wait_child(pid, 120000) : -1;
  }
  std::string Out() { return Slurp(fvtest::root() + "/scan.out"); }
  std::string Err() { return Slurp(fvtest::root() + "/scan.err"); }

  fvvs::VirtualScanner scanner_;
  fvvs::DeviceServer server_{scanner_};
  fvscan::SetupResult setup_;
  std::string folder_;
  bool initialised_ = false;
};

TEST_F(WholeRoad, ScansADuplexColourBatchIntoEverySide) {
  Plug("sheet front=colour back=text\nsheet front=text back=colour\n");
  ASSERT_EQ(Scan({"--duplex", "--mode", "color", "--dpi", "150"}), 0) << Err();
  EXPECT_EQ(Err(), "");
  EXPECT_NE(Out().find("scanning duplex, color, 150 dpi, raw into " + folder_), std::string::npos) << Out();
  EXPECT_NE(Out().find("2 sheets, 4 images written to " + folder_), std::string::npos) << Out();
  const std::vector<std::string> files = Files(folder_);
  ASSERT_EQ(files, (std::vector<std::string>{"sheet-001-back.png", "sheet-001-front.png", "sheet-002-back.png",
                                             "sheet-002-front.png"}));
  for (const std::string& file : files) {
    const PngHeader h = ReadPngHeader(std::filesystem::path(folder_) / file);
    EXPECT_EQ(h.width, 1275u) << file;
    EXPECT_EQ(h.height, 1650u) << file;
    EXPECT_EQ(h.colour, 2) << file;  // RGB
    EXPECT_EQ(h.depth, 8) << file;
  }
}

TEST_F(WholeRoad, ScansAGreyBatch) {
  Plug("sheets 3\n");
  ASSERT_EQ(Scan({"--simplex", "--mode", "gray", "--dpi", "200"}), 0) << Err();
  const std::vector<std::string> files = Files(folder_);
  ASSERT_EQ(files, (std::vector<std::string>{"sheet-001-front.png", "sheet-002-front.png", "sheet-003-front.png"}));
  for (const std::string& file : files) {
    const PngHeader h = ReadPngHeader(std::filesystem::path(folder_) / file);
    EXPECT_EQ(h.width, 1700u) << file;
    EXPECT_EQ(h.colour, 0) << file;  // grey
    EXPECT_EQ(h.depth, 8) << file;
  }
  // Setting the road up again while the service still runs replaces its copy.
  std::string error;
  fvscan::SetupResult again;
  EXPECT_TRUE(fvscan::SetUpHalRoad(L"", 0, again, &error)) << error;

  // The feeder is empty now: the driver's own words come through the whole
  // road, as they do on the direct one.
  EXPECT_EQ(Scan({"--simplex"}), 1);
  EXPECT_EQ(Err().rfind("fv-scan: the scan failed: No documents are loaded in the scanner.", 0), 0u) << Err();
  EXPECT_NE(Err().find("(error 7)\n"), std::string::npos) << Err();
}

TEST_F(WholeRoad, ASecondHostIsRefusedWhileTheFirstScans) {
  Plug("sheets 6\n");
  const pid_t first = StartScan({"--duplex", "--mode", "color", "--dpi", "300"});
  ASSERT_GT(first, 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (Files(folder_).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(Files(folder_).empty()) << Err();

  // This process is the second host, with an in-process HAL of its own.
  {
    fvscan::HalSession second;
    std::string error;
    ASSERT_TRUE(second.Create(pal::com::guid_to_string(CLSID_KPXHALFV7310InProc), &error)) << error;
    const std::wstring open = std::wstring(L"<HAL_CLSID>") + kpxhal::kHalClasses[0].clsidText + L"</HAL_CLSID>";
    CComBSTR in{std::wstring_view(open)};
    CComBSTR out;
    CComVariant bufIn, bufOut;
    const HRESULT opened = second.Hal()->Control(KPXHAL_CC_OPEN_SCANNER, in, &out, &bufIn, &bufOut);
    LONG status = 0;
    const HRESULT locked = second.Hal()->LockScanner(static_cast<LONG>(getpid()), &status, 100);
    // Refused as busy, at the open or at the lock; never given the scanner.
    EXPECT_TRUE(opened == KPXHAL_RESULT_BUSY || locked == KPXHAL_RESULT_BUSY)
        << std::hex << opened << " " << locked;
    EXPECT_NE(locked, S_OK);
    CComBSTR raster(L"Raster");
    CComBSTR meta(L"None");
    EXPECT_EQ(second.Hal()->Read(raster, meta, 3), KPXHAL_E_NOT_LOCKED);
  }

  ASSERT_EQ(fvtest::wait_child(first, 120000), 0) << Err();
  EXPECT_EQ(Files(folder_).size(), 12u);
}

// Ctrl-C ends a host that waits on a read the scanner never answers, as
// cancelled and soon (far below the driver's waits), and the next host scans
// the sheets that are left.
TEST_F(WholeRoad, CtrlCEndsAWaitingHostAndTheNextHostScans) {
  Plug("sheets 3\n0x28 skip=20 silence\n");
  const pid_t first = StartScan({"--duplex"});
  ASSERT_GT(first, 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool silent = false;
  while (!silent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    int reads = 0;
    for (const fvvs::LogEntry& e : scanner_.commands()) reads += e.opcode == 0x28;
    silent = reads > 20;
  }
  ASSERT_TRUE(silent) << Err();
  ASSERT_EQ(kill(first, SIGINT), 0);
  EXPECT_EQ(fvtest::wait_child(first, 5000), 130) << Err();
  EXPECT_NE(Err().find("fv-scan: scan cancelled\n"), std::string::npos) << Err();

  EXPECT_EQ(Scan({"--duplex"}), 0) << Err();
  EXPECT_NE(Out().find(" images written to "), std::string::npos) << Out();
}

// A double feed the scanner goes on after is named with its sheet on this
// road too, from the metadata in the Operation document.
TEST_F(WholeRoad, ADoubleFeedTheScannerGoesOnAfterIsNamed) {
  Plug("sheet\nsheet double-feed\nsheet\n");
  ASSERT_EQ(Scan({"--duplex", "--mode", "gray", "--dpi", "100", "--double-feed", "continue"}), 0) << Err();
  EXPECT_NE(Err().find("fv-scan: sheet 2: sheets were fed together (double feed); the scanner went on\n"),
            std::string::npos)
      << Err();
  EXPECT_EQ(Files(folder_).size(), 6u);
}

TEST_F(WholeRoad, AHostInThisProcessGetsTheOperationDocumentAndCanCancel) {
  Plug("sheets 2\n");
  fvscan::HalSession host;
  std::string error;
  ASSERT_TRUE(host.Create(pal::com::guid_to_string(CLSID_KPXHALFV7310InProc), &error)) << error;
  ASSERT_TRUE(host.Open(kpxhal::kHalClasses[0].clsidText, &error)) << error;
  ASSERT_TRUE(host.Lock(5000, &error)) << error;
  const std::optional<std::wstring> current = host.Document(KPXHAL_CC_GET_CURRENT, "current settings", &error);
  ASSERT_TRUE(current) << error;
  CComPtr<IKPXJob> job = fvscan::HostJob::Make(nullptr);
  ASSERT_EQ(host.Configure(*current, job), S_OK);
  fvscan::RasterPool pool;
  ASSERT_EQ(pool.Create(256 * 1024, 256), S_OK);

  ASSERT_EQ(host.Produce(pool.Payload()), S_OK);
  const std::wstring xml = pool.MetaData();
  EXPECT_EQ(xml.rfind(L"<Operation>", 0), 0u) << pal::to_utf8(xml.substr(0, 200));
  EXPECT_NE(xml.find(L"<Result>"), std::wstring::npos);
  LONG last = 0;
  int blocks = 0;
  ASSERT_TRUE(pool.TakeBlocks([&](const fvscan::PoolBlock&) { return ++blocks, true; }, last, &error)) << error;
  EXPECT_GT(blocks, 0);
  EXPECT_GE(last, KPXHAL_BOUNDARY_END_OF_PAGE);

  // Cancelled: the sheet being read is delivered, then the job ends.
  job->Cancel();
  EXPECT_EQ(host.Produce(pool.Payload()), E_ABORT);
  LONG session = 0;
  ASSERT_EQ(pool.Payload()->GetSessionStatus(&session), S_OK);
  EXPECT_EQ(session, KPXHAL_BOUNDARY_END_OF_JOB);
  host.End();
}

}  // namespace
