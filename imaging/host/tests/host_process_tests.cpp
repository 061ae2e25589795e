// KeenraProcess as clients meet it: activated per client from a test
// installation (the program beside a copy of the filter library, the stand-in
// OCR manager in the package's folder), pages in shared buffers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/host/public/keenra_proc.h"
#include "imaging/testing/page_generator.h"
#include "pal/com/atl.h"
#include "pal/com/runtime.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/testing/testing.h"
#include "tools/shared-buffers/shared_buffers.h"

namespace {

// The KeenraProcess children of this test process, by pid.
std::set<pid_t> host_processes() {
  std::set<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (line.substr(open + 1, close - open - 1) == "KeenraProcess" && parent == getpid() && state != 'Z') {
      found.insert(pid);
    }
  }
  closedir(proc);
  return found;
}

// The CPU time of a process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

template <class F>
bool eventually(F done, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class KeenraHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fvbuf::RegisterSharedBufferClasses(), ERROR_SUCCESS);
    // The program registers itself, as an installer runs it.
    const pid_t reg = fvtest::spawn_program(KEENRA_TEST_HOST, {"/regserver"});
    ASSERT_EQ(fvtest::wait_child(reg), 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    for (pid_t pid : host_processes()) {
      kill(pid, SIGKILL);
      fvtest::wait_child(pid, 2000);
    }
    unsetenv("FV_OCR_STANDIN");
  }
  static CComPtr<IKeenraProc> activate() {
    CComPtr<IKeenraProc> host;
    EXPECT_EQ(CoCreateInstance(CLSID_KeenraProc, nullptr, CLSCTX_LOCAL_SERVER, IID_IKeenraProc,
                               reinterpret_cast<void**>(&host.p)),
              S_OK);
    return host;
  }

  // A shared buffer of `size` bytes made by this process, holding `bytes`.
  static CComPtr<IVBuffer> shared(const std::vector<std::byte>& bytes, std::size_t size, CComBSTR& name) {
    CComPtr<IVBuffer> buffer;
    EXPECT_EQ(CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_INPROC_SERVER, pal::com::uuid_of<IVBuffer>(),
                               reinterpret_cast<void**>(&buffer.p)),
              S_OK);
    if (!buffer) return buffer;
    EXPECT_EQ(buffer->Create(size, CComBSTR(L"page")), S_OK);
    BYTE* view = nullptr;
    EXPECT_EQ(buffer->MapView(0, size, &view), S_OK);
    std::memcpy(view, bytes.data(), bytes.size());
    buffer->UnmapView(view);
    EXPECT_EQ(buffer->GetName(&name), S_OK);
    return buffer;
  }
  static std::vector<std::byte> read_buffer(IVBuffer* buffer, std::size_t size) {
    BYTE* view = nullptr;
    std::vector<std::byte> out(size);
    if (FAILED(buffer->MapView(0, size, &view))) return {};
    std::memcpy(out.data(), view, size);
    buffer->UnmapView(view);
    return out;
  }
};

TEST_F(KeenraHost, TwoClientsGetTwoProcessesAndUninitializeEndsEach) {
  CComPtr<IKeenraProc> first = activate();
  CComPtr<IKeenraProc> second = activate();
  ASSERT_TRUE(first && second);
  std::set<pid_t> hosts = host_processes();
  ASSERT_EQ(hosts.size(), 2u);
  // Uninitialize ends the process even with the client's reference held,
  // and never needs the library bound.
  EXPECT_EQ(first->Uninitialize(), S_OK);
  EXPECT_TRUE(eventually([&] { return host_processes().size() == 1; }));
  EXPECT_NE(first->Initialize(nullptr), S_OK) << "the ended server still answers";
  EXPECT_EQ(second->Initialize(nullptr), S_OK);
  EXPECT_EQ(second->Initialize(nullptr), S_OK);
  EXPECT_EQ(second->Uninitialize(), S_OK);
  EXPECT_TRUE(eventually([&] { return host_processes().empty(); }));
}

TEST_F(KeenraHost, LastReferenceEndsTheProcess) {
  CComPtr<IKeenraProc> host = activate();
  ASSERT_TRUE(host);
  ASSERT_EQ(host_processes().size(), 1u);
  const pid_t pid = *host_processes().begin();
  host.Release();
  EXPECT_TRUE(eventually([&] { return ended(pid); }));
}

TEST_F(KeenraHost, IdleHostUsesNoProcessorTime) {
  CComPtr<IKeenraProc> host = activate();
  ASSERT_TRUE(host);
  ASSERT_EQ(host->Initialize(nullptr), S_OK);
  const pid_t pid = *host_processes().begin();
  const long before = cpu_ticks(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // A polling loop would spend the whole 1.5 s (150 ticks); a waiting one
  // next to nothing.
  EXPECT_LE(cpu_ticks(pid) - before, 5);
  host->Uninitialize();
}

// A page fed a quarter turn clockwise, as a bottom-up DIB: the host turns it
// back by the angle the stand-in OCR manager reports.
class KeenraHostPages : public KeenraHost {
 protected:
  void SetUp() override {
    // Seen as fed a quarter turn clockwise (the stand-in answers orientation 3).
    setenv("FV_OCR_STANDIN", "orientation=3", 1);
    KeenraHost::SetUp();
    const fvtest_img::GeneratedPage page = fvtest_img::generate_page(fvtest_img::sheet_spec(50, 30, 100, 8, 0));
    // A width of 3 modulo 4 and a height of 0 modulo 4: the upright page's
    // lines carry a byte of padding that the fed page's do not, so the turned
    // result is larger than the page fed.
    width_ = page.width - page.width % 4 - 1;
    height_ = page.height - page.height % 4;
    const std::vector<std::byte> top_down = crop(page.block, page.width, width_, height_);
    // The upright page as a bottom-up DIB: stored line 0 is the page's bottom.
    upright_ = bottom_up(top_down, width_, height_);
    // Fed a quarter turn clockwise.
    fed_ = bottom_up(turned_clockwise(top_down, width_, height_), height_, width_);
    ASSERT_GT(upright_.size(), fed_.size());
  }

  // The top-left w x h of a top-down 8-bit block of `width` columns.
  static std::vector<std::byte> crop(const std::vector<std::byte>& in, std::uint32_t width, std::uint32_t w,
                                     std::uint32_t h) {
    const std::size_t offset = fvimg::pixel_offset(8);
    const std::uint64_t inStride = fvimg::dib_stride(width, 8), outStride = fvimg::dib_stride(w, 8);
    std::vector<std::byte> out(offset + outStride * h);
    std::memcpy(out.data(), in.data(), offset);
    for (std::uint32_t y = 0; y < h; ++y) std::memcpy(&out[offset + y * outStride], &in[offset + y * inStride], w);
    return out;
  }
  // A top-down 8-bit block (header, palette, lines) as a bottom-up DIB block
  // with 7874 pixels per metre.
  static std::vector<std::byte> bottom_up(const std::vector<std::byte>& topDown, std::uint32_t w, std::uint32_t h) {
    const std::uint64_t stride = fvimg::dib_stride(w, 8);
    const std::size_t offset = fvimg::pixel_offset(8);
    std::vector<std::byte> out(offset + stride * h);
    std::memcpy(out.data(), topDown.data(), offset);
    const std::int32_t fields[2] = {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    std::memcpy(out.data() + 4, fields, sizeof fields);
    const std::int32_t ppm[2] = {7874, 7874};
    std::memcpy(out.data() + 24, ppm, sizeof ppm);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::memcpy(out.data() + offset + (h - 1 - y) * stride, topDown.data() + offset + y * stride, stride);
    }
    return out;
  }
  // A bottom-up block's lines in top-down order (the reversal is its own
  // inverse).
  static std::vector<std::byte> top_down_of(const std::vector<std::byte>& bottomUp, std::uint32_t w,
                                            std::uint32_t h) {
    return bottom_up(bottomUp, w, h);
  }
  // The top-down block turned a quarter turn clockwise (still top-down).
  static std::vector<std::byte> turned_clockwise(const std::vector<std::byte>& in, std::uint32_t w, std::uint32_t h) {
    const std::size_t offset = fvimg::pixel_offset(8);
    const std::uint64_t inStride = fvimg::dib_stride(w, 8), outStride = fvimg::dib_stride(h, 8);
    std::vector<std::byte> out(offset + outStride * w);
    std::memcpy(out.data(), in.data(), offset);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) out[offset + x * outStride + (h - 1 - y)] = in[offset + y * inStride + x];
    }
    return out;
  }
  // The pixel lines of a DIB block, padding ignored.
  static std::vector<std::byte> lines(const std::vector<std::byte>& block, std::uint32_t w, std::uint32_t h) {
    const std::uint64_t stride = fvimg::dib_stride(w, 8);
    const std::size_t offset = fvimg::pixel_offset(8);
    std::vector<std::byte> out;
    for (std::uint32_t y = 0; y < h; ++y) {
      const auto* line = block.data() + offset + y * stride;
      out.insert(out.end(), line, line + w);
    }
    return out;
  }

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::byte> upright_;
  std::vector<std::byte> fed_;
};

TEST_F(KeenraHostPages, ResultOfExactlyTheGivenSizeStaysInPlaceTurnedUpright) {
  // Fed a quarter turn clockwise (the stand-in reports orientation 3) and
  // three quarter turns (orientation 1); each client gets a host of its own,
  // which reads the stand-in's script as it starts.
  const std::vector<std::byte> top_down = top_down_of(upright_, width_, height_);
  std::vector<std::byte> three = turned_clockwise(top_down, width_, height_);
  three = turned_clockwise(three, height_, width_);
  three = turned_clockwise(three, width_, height_);
  struct Case {
    const char* script;
    std::vector<std::byte> fed;
  };
  const Case cases[] = {{"orientation=3", fed_}, {"orientation=1", bottom_up(three, height_, width_)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    setenv("FV_OCR_STANDIN", c.script, 1);
    // The turned page has the upright page's size; the buffer holds both.
    const std::size_t outSize = upright_.size();
    CComBSTR name;
    CComPtr<IVBuffer> buffer = shared(c.fed, std::max(outSize, c.fed.size()), name);
    CComPtr<IKeenraProc> host = activate();
    ASSERT_TRUE(host && buffer);
    ASSERT_EQ(host->Initialize(nullptr), S_OK);
    BSTR outName = nullptr;
    LONG size = 0, status = 7;
    ASSERT_EQ(host->DoOperation(0, nullptr, name, static_cast<LONG>(outSize), &outName, &size, &status), S_OK)
        << status;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(outName, nullptr);
    EXPECT_EQ(static_cast<std::size_t>(size), outSize);
    const std::vector<std::byte> back = read_buffer(buffer, outSize);
    std::int32_t dims[2];
    std::memcpy(dims, back.data() + 4, sizeof dims);
    EXPECT_EQ(dims[0], static_cast<std::int32_t>(width_));
    EXPECT_EQ(dims[1], static_cast<std::int32_t>(height_));
    EXPECT_TRUE(lines(back, width_, height_) == lines(upright_, width_, height_))
        << "the page did not come back upright";
    host->Uninitialize();
  }
}

TEST_F(KeenraHostPages, OneByteMoreGoesToANewBufferThatReleaseMMFrees) {
  CComBSTR name;
  CComPtr<IVBuffer> buffer = shared(fed_, upright_.size() + 16, name);
  CComPtr<IKeenraProc> host = activate();
  ASSERT_TRUE(host && buffer);
  ASSERT_EQ(host->Initialize(nullptr), S_OK);
  BSTR outName = nullptr;
  LONG size = 0, status = 7;
  const LONG given = static_cast<LONG>(upright_.size()) - 1;
  ASSERT_EQ(host->DoOperation(0, nullptr, name, given, &outName, &size, &status), S_OK);
  EXPECT_EQ(status, 0);
  ASSERT_NE(outName, nullptr);
  EXPECT_EQ(static_cast<std::size_t>(size), upright_.size());
  EXPECT_TRUE(read_buffer(buffer, fed_.size()) == fed_) << "the input buffer changed";
  // The new buffer is the host's: this client attaches to it by name.
  CComPtr<IVBuffer> output;
  ASSERT_EQ(CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_INPROC_SERVER, pal::com::uuid_of<IVBuffer>(),
                             reinterpret_cast<void**>(&output.p)),
            S_OK);
  ASSERT_EQ(output->PutName(outName), S_OK);
  const std::vector<std::byte> back = read_buffer(output, static_cast<std::size_t>(size));
  EXPECT_TRUE(lines(back, width_, height_) == lines(upright_, width_, height_));
  output.Release();
  // A name that no output buffer bears changes nothing.
  EXPECT_EQ(host->ReleaseMM(CComBSTR(L"AllocMgr-none")), S_OK);
  EXPECT_EQ(host->ReleaseMM(nullptr), S_OK);
  EXPECT_EQ(host->ReleaseMM(outName), S_OK);
  CComPtr<IVBuffer> gone;
  ASSERT_EQ(CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_INPROC_SERVER, pal::com::uuid_of<IVBuffer>(),
                             reinterpret_cast<void**>(&gone.p)),
            S_OK);
  EXPECT_NE(gone->PutName(outName), S_OK) << "ReleaseMM left the buffer alive";
  SysFreeString(outName);
  host->Uninitialize();
}

TEST_F(KeenraHostPages, FalseSizesAndBadPagesNeverOverrunTheBuffer) {
  CComPtr<IKeenraProc> host = activate();
  ASSERT_TRUE(host);
  ASSERT_EQ(host->Initialize(nullptr), S_OK);
  // A negative size reads as a very large one, and a size larger than the
  // buffer is no better: a result larger than the client's buffer goes to a
  // new buffer, the client's is left as it was.
  for (LONG given : {LONG{-1}, static_cast<LONG>(upright_.size() + 100)}) {
    CComBSTR name;
    CComPtr<IVBuffer> buffer = shared(fed_, fed_.size(), name);
    BSTR outName = nullptr;
    LONG size = 0, status = 7;
    ASSERT_EQ(host->DoOperation(0, nullptr, name, given, &outName, &size, &status), S_OK) << given;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(static_cast<std::size_t>(size), upright_.size());
    EXPECT_NE(outName, nullptr) << "a result larger than the buffer was written into it";
    EXPECT_TRUE(read_buffer(buffer, fed_.size()) == fed_);
    if (outName) {
      host->ReleaseMM(outName);
      SysFreeString(outName);
    }
  }
  struct Case {
    const char* what;
    std::int32_t height;
    std::int32_t ppm;
  };
  const Case cases[] = {{"a top-down page", -static_cast<std::int32_t>(width_), 7874}, {"0 dpi", 0, 10}};
  for (const Case& c : cases) {
    std::vector<std::byte> bad = fed_;
    if (c.height) std::memcpy(bad.data() + 8, &c.height, 4);
    const std::int32_t ppm[2] = {c.ppm, c.ppm};
    std::memcpy(bad.data() + 24, ppm, sizeof ppm);
    CComBSTR name;
    CComPtr<IVBuffer> buffer = shared(bad, bad.size(), name);
    BSTR outName = nullptr;
    LONG size = 0, status = 7;
    EXPECT_EQ(host->DoOperation(0, nullptr, name, static_cast<LONG>(bad.size()), &outName, &size, &status), E_FAIL)
        << c.what;
    EXPECT_EQ(status, -1) << c.what;
    EXPECT_EQ(outName, nullptr);
    EXPECT_TRUE(read_buffer(buffer, bad.size()) == bad) << c.what;
  }
  // A name this client never made opens nothing.
  BSTR outName = nullptr;
  LONG size = 0, status = 7;
  EXPECT_EQ(host->DoOperation(0, nullptr, CComBSTR(L"FVBUF-1-1-page"), 100, &outName, &size, &status), E_FAIL);
  EXPECT_EQ(status, -1);
  host->Uninitialize();
}

TEST_F(KeenraHostPages, UprightOrUndecidedPageHasAStatusOfItsOwn) {
  // Not an error: the page stays in the client's buffer, untouched.
  for (auto [script, expected] : {std::pair{"orientation=0", 1}, std::pair{"orientation=-1", 2}}) {
    setenv("FV_OCR_STANDIN", script, 1);  // for the process activated below
    CComBSTR name;
    CComPtr<IVBuffer> buffer = shared(upright_, upright_.size(), name);
    CComPtr<IKeenraProc> host = activate();
    ASSERT_TRUE(host && buffer);
    ASSERT_EQ(host->Initialize(nullptr), S_OK);
    BSTR outName = nullptr;
    LONG size = 0, status = 7;
    EXPECT_EQ(host->DoOperation(0, nullptr, name, static_cast<LONG>(upright_.size()), &outName, &size, &status),
              S_FALSE)
        << script;
    EXPECT_EQ(status, expected) << script;
    EXPECT_EQ(outName, nullptr);
    EXPECT_EQ(static_cast<std::size_t>(size), upright_.size());
    EXPECT_TRUE(read_buffer(buffer, upright_.size()) == upright_);
    host->Uninitialize();
  }
}

TEST_F(KeenraHost, DoOperationWithoutTheLibraryFails) {
  CComPtr<IKeenraProc> host = activate();
  ASSERT_TRUE(host);
  BSTR outName = nullptr;
  LONG size = 0, status = 7;
  EXPECT_EQ(host->DoOperation(0, nullptr, CComBSTR(L"x"), 10, &outName, &size, &status), E_FAIL);
  EXPECT_EQ(status, -1);
  host->Uninitialize();
}

TEST_F(KeenraHost, TheInstalledLibraryBinds) {
  // The package's own build of the library has every export the host binds.
  const pid_t reg = fvtest::spawn_program(KEENRA_HOST, {"-RegServer"});
  ASSERT_EQ(fvtest::wait_child(reg), 0);
  CComPtr<IKeenraProc> host = activate();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->Initialize(nullptr), S_OK);
  host->Uninitialize();
}

}  // namespace
