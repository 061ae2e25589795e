// The scan path against a scanner that answers nonsense. Seeded jobs (a fixed
// std::mt19937 seed each, so every run can be repeated) in which chosen reads
// of the path come back random, extreme, short or with odd sense, at random
// points of the job: the image size, the side records, the sheet type and
// patch result, the support information, the data-buffer status, the key
// events and the image data. Whatever the scanner says, a job ends within a
// bound of Read calls (or fails, or a cancel ends it), no block claims more
// than the caller's buffer, a good block's metadata describes exactly the
// block, and a cancel and a job against a sane scanner work again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "driver/lld/tests/scan_test_support.h"

namespace lldtest {
namespace {

// --- What a run sets up ------------------------------------------------------------------

struct JobShape {
  const wchar_t* front = nullptr;  // stream kinds ("Mono", "Gray", "Color"); null: the side is not scanned
  const wchar_t* back = nullptr;
  bool jpeg = false;        // JPEG transfer of the grey and colour streams
  bool autoColour = false;  // colour sides with a line-art alternative
  bool blank = false;       // blank pages discarded by the scanner
  bool sheetSensors = false;  // control sheets and patch codes detected
  bool feedSensors = false;   // double feeds and folded corners detected
  const wchar_t* doubleFeedAction = L"Stop";
  size_t buffer = 0x40000;  // the caller's buffer
  std::string sheets;       // the feeder's sheets, scenario lines
  unsigned band = 0;        // the scanner's band; 0 its default

  std::string Describe() const {
    std::ostringstream out;
    const auto name = [](const wchar_t* kind) { return kind ? pal::to_utf8(kind) : std::string("-"); };
    out << "front " << name(front) << ", back " << name(back) << (jpeg ? ", JPEG" : "")
        << (autoColour ? ", auto colour" : "") << (blank ? ", blank discard" : "")
        << (sheetSensors ? ", control sheets and patch codes" : "")
        << (feedSensors ? ", double feeds (" + pal::to_utf8(doubleFeedAction) + ") and folded corners" : "")
        << ", buffer " << buffer;
    return out.str();
  }
};

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

void PutBE32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Picks one of a list.
template <typename T>
T OneOf(std::mt19937& rng, std::initializer_list<T> values) {
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  return *(values.begin() + pick(rng));
}
unsigned Below(std::mt19937& rng, unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }
bool Chance(std::mt19937& rng, unsigned percent) { return Below(rng, 100) < percent; }

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(Below(rng, 256));
  return bytes;
}

// A record of `length` bytes, at times cut short (at least one byte, as an
// answer carries one) or given with bytes over the record (the scanner sends
// no more than the transfer length asks for).
std::vector<std::uint8_t> Resized(std::mt19937& rng, std::vector<std::uint8_t> record) {
  const unsigned roll = Below(rng, 10);
  if (roll == 0 && record.size() > 1) record.resize(1 + Below(rng, static_cast<unsigned>(record.size() - 1)));
  if (roll == 1) {
    const std::vector<std::uint8_t> more = RandomBytes(rng, 1 + Below(rng, 8));
    record.insert(record.end(), more.begin(), more.end());
  }
  return record;
}

// The reads of the scan path whose answers a run replaces.
enum class Target {
  ImageSize,
  SideRecord,
  SheetType,
  PatchResult,
  SupportInfo,
  BufferStatus,
  KeyEvents,
  ImageData,
  EngineState,
  FeedError
};

// A check condition with a sense the scan path may meet, or one it should not.
std::string OddCheck(std::mt19937& rng) {
  const char* sense = OneOf<const char*>(rng, {"not-ready", "no-paper", "jam", "internal-error", "invalid-field",
                                                "unit-attention", "double-feed", "0/00/00", "0/00/00 ili",
                                                "0/00/00 eom", "3/3A/00", "B/47/00"});
  return std::string("check ") + sense;
}

// One fault rule on `target` with random numbers.
std::string RuleFor(Target target, std::mt19937& rng) {
  std::string match;
  unsigned maxSkip = 0;
  switch (target) {
    case Target::ImageSize: match = "0x28/0x80", maxSkip = 6; break;
    case Target::SideRecord: match = "0x28/0x96", maxSkip = 8; break;
    case Target::SheetType: match = "0x28/0x92", maxSkip = 3; break;
    case Target::PatchResult: match = "0x28/0x90", maxSkip = 3; break;
    case Target::SupportInfo: match = "0x28/0x93", maxSkip = 0; break;
    case Target::BufferStatus: match = "0x34", maxSkip = 6; break;
    case Target::KeyEvents: match = "0xE0/0xB2", maxSkip = 1; break;
    case Target::ImageData: match = "0x28/0x00", maxSkip = 4; break;
    case Target::EngineState: match = "0xE0/0x01", maxSkip = 2; break;
    case Target::FeedError: match = "0xE0/0xAE", maxSkip = 1; break;
  }
  std::string times = OneOf<const char*>(rng, {"", "", " times=2", " times=3", " times=*"});
  std::string action;
  if (Chance(rng, 12)) {
    action = OddCheck(rng);
  } else if (Chance(rng, 4)) {
    // Busy is asked again at once; a few times only, as a scanner that stays
    // busy holds every command up to its time-out.
    action = "busy";
    times = OneOf<const char*>(rng, {"", " times=3"});
  } else {
    switch (target) {
      case Target::ImageSize: {
        // Pixels and lines of nothing, of one, of everything, far over the
        // window, or anything at all.
        std::vector<std::uint8_t> record(16, 0);
        const auto extreme = [&rng] {
          return OneOf<std::uint32_t>(rng, {0u, 1u, 7u, 8u, 9u, 850u, 2550u, 65535u, 0x00FFFFFFu, 0x40000000u,
                                            0x55555556u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
                                            static_cast<std::uint32_t>(Below(rng, 100000))});
        };
        PutBE32(record, 0, extreme());
        PutBE32(record, 4, extreme());
        if (Chance(rng, 20)) {
          const std::vector<std::uint8_t> tail = RandomBytes(rng, 8);
          std::copy(tail.begin(), tail.end(), record.begin() + 8);
        }
        action = "answer " + Hex(Resized(rng, record));
        break;
      }
      case Target::SideRecord: {
        std::vector<std::uint8_t> record = RandomBytes(rng, 6);
        // Mostly the two flags that matter, in every combination.
        if (Chance(rng, 70)) {
          record = {OneOf<std::uint8_t>(rng, {0x00, 0x80}), 0, 0, OneOf<std::uint8_t>(rng, {0x00, 0x80}), 0, 0};
        }
        action = "answer " + Hex(Resized(rng, record));
        break;
      }
      case Target::SheetType: {
        std::vector<std::uint8_t> record = RandomBytes(rng, 2);
        if (Chance(rng, 60)) {
          // The codes of special sheets, and codes that are none.
          const std::uint16_t code = OneOf<std::uint16_t>(
              rng, {0x0001, 0x0002, 0x0102, 0x0003, 0x0103, 0x0203, 0x0303, 0x0105, 0x0205, 0x0904, 0x0403, 0xFFFF});
          record = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
        }
        action = "answer " + Hex(Resized(rng, record));
        break;
      }
      case Target::PatchResult: {
        std::vector<std::uint8_t> record = RandomBytes(rng, 6);
        if (Chance(rng, 50)) record = {0, 0, 0, 0, 0, OneOf<std::uint8_t>(rng, {0x32, 0x33, 0x34, 0x54, 0x99})};
        action = "answer " + Hex(Resized(rng, record));
        break;
      }
      case Target::SupportInfo: {
        // The support information as made, with some of it changed.
        std::vector<std::uint8_t> record = {0x00, 0x00, 0x02, 0x00, 0x00, 0x32, 0x00, 0x32, 0x02, 0x58, 0x02,
                                            0x58, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00};
        const unsigned changes = 1 + Below(rng, 6);
        for (unsigned i = 0; i < changes; ++i) record[Below(rng, 32)] = static_cast<std::uint8_t>(Below(rng, 256));
        if (Chance(rng, 20)) record = RandomBytes(rng, 32);
        action = "answer " + Hex(Resized(rng, record));
        break;
      }
      case Target::BufferStatus: {
        std::vector<std::uint8_t> record = {0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        record[4] = OneOf<std::uint8_t>(rng, {0x00, 0x40, 0x80, 0xC0, static_cast<std::uint8_t>(Below(rng, 256))});
        const std::uint32_t filled =
            OneOf<std::uint32_t>(rng, {0u, 1u, 0x400000u, 0xFFFFFEu, 0xFFFFFFu, Below(rng, 0x1000000)});
        record[9] = static_cast<std::uint8_t>(filled >> 16);
        record[10] = static_cast<std::uint8_t>(filled >> 8);
        record[11] = static_cast<std::uint8_t>(filled);
        if (Chance(rng, 15)) record = RandomBytes(rng, 12);
        // A scanner that keeps saying it has nothing yet is waited for, half
        // a second a time, up to the driver's readiness limit: that is no
        // fault of the driver, so such answers come only a few times.
        if (filled == 0 || record[9] + record[10] + record[11] == 0) times = OneOf<const char*>(rng, {"", " times=2"});
        action = "answer " + Hex(Resized(rng, record));
        break;
      }
      case Target::KeyEvents: {
        // The 12-byte record: panel state, header (count, "more" bit), events.
        std::vector<std::uint8_t> record = RandomBytes(rng, 12);
        if (Chance(rng, 70))
          record[1] = static_cast<std::uint8_t>(OneOf<unsigned>(rng, {0x80u, 0x81u, 0x8Au, 0x01u, 0x0Au, 0x0Bu,
                                                                       0x7Fu, 0xFFu}));
        action = "answer " + Hex(Resized(rng, record));
        break;
      }
      case Target::EngineState: {
        // The state code in bytes 4-7: idle, the jam and busy states, the
        // states that deliver key events, and codes that are none.
        std::vector<std::uint8_t> record(12, 0);
        PutBE32(record, 4, OneOf<std::uint32_t>(rng, {0x00u, 0x10u, 0x11u, 0x12u, 0x16u, 0x18u, 0x0Au, 0x0Bu,
                                                      0x10000000u, 0x01000010u, 0xFFFFFFFFu}));
        action = "answer " + Hex(Resized(rng, record));
        break;
      }
      case Target::FeedError: {
        std::vector<std::uint8_t> record = {0, OneOf<std::uint8_t>(rng, {0x00, 0x02, 0x04, 0x06, 0xFF}), 0, 0};
        if (Chance(rng, 20)) record = RandomBytes(rng, 4);
        action = "answer " + Hex(Resized(rng, record));
        break;
      }
      case Target::ImageData: {
        const unsigned kind = Below(rng, 4);
        if (kind == 0) {
          // Good status with fewer bytes than asked, or (for a read of a
          // small buffer) all it asked for.
          action = "answer " + Hex(RandomBytes(rng, Chance(rng, 25) ? 4096 : 1 + Below(rng, 400)));
        } else {
          // A read ended short: a residue of nothing, of some, of all, of
          // more than was asked.
          const std::uint32_t info = OneOf<std::uint32_t>(
              rng, {0u, 1u, 106u, 2550u, 65536u, 0x40000u, 0x40001u, 0xFFFFFFFFu, Below(rng, 0x50000)});
          action = std::string("check 0/00/00") + (kind != 2 ? " ili" : "") + (kind != 1 ? " eom" : "") +
                   " info=" + std::to_string(info);
        }
        break;
      }
    }
  }
  // Most rules apply early in the job, where every read of the path comes.
  std::string skip = " skip=" + std::to_string(Below(rng, Chance(rng, 50) ? 3 : maxSkip + 1));
  return match + skip + times + " " + action + "\n";
}

// --- The fixture ----------------------------------------------------------------------------

// A number of a metadata document; -1 when it is missing or does not parse.
long long MetaNumber(const std::wstring& xml, const wchar_t* path) {
  MSXML6StoreBSTR store;
  if (!store.ParseXML(xml.c_str()) || !store.SetContext(path)) return -1;
  CComBSTR text;
  if (!store.GetString(text) || !text || text.Length() == 0) return -1;
  try {
    return std::stoll(std::wstring(text.view()));
  } catch (...) {
    return -1;
  }
}

// Ends the process with the run's description when one run does not end: a
// job whose Read never returns would otherwise only meet the test time-out,
// without the seed that makes it.
class HangGuard {
 public:
  explicit HangGuard(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { Watch(); }) {}
  ~HangGuard() {
    {
      std::lock_guard guard(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  void Begin(std::string run) {
    std::lock_guard guard(m_lock);
    m_run = std::move(run);
    ++m_generation;
    m_changed.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock guard(m_lock);
    while (!m_stop) {
      const unsigned long generation = m_generation;
      if (!m_changed.wait_for(guard, m_limit, [&] { return m_stop || m_generation != generation; }) &&
          !m_run.empty()) {
        std::cerr << "A run did not end: " << m_run << std::endl;
        std::abort();
      }
    }
  }

  std::chrono::seconds m_limit;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_run;
  unsigned long m_generation = 0;
  bool m_stop = false;
  std::thread m_thread;
};

class DeviceAnswers : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    Start("state support.extended=1\n");
  }

  // A random shape of a small job (100 dpi, a frame of 2.5 by 2 inches, one
  // or two sheets).
  static JobShape RandomShape(std::mt19937& rng) {
    JobShape shape;
    const wchar_t* kind = OneOf<const wchar_t*>(rng, {L"Mono", L"Gray", L"Color"});
    switch (Below(rng, 4)) {
      case 0: shape.front = kind; break;
      case 1: shape.back = kind; break;
      default: shape.front = shape.back = kind; break;
    }
    const bool colour = std::wstring(kind) == L"Color";
    shape.jpeg = std::wstring(kind) != L"Mono" && Chance(rng, 35);
    shape.autoColour = colour && Chance(rng, 50);
    shape.blank = Chance(rng, 40);
    shape.sheetSensors = Chance(rng, 40);
    shape.feedSensors = Chance(rng, 30);
    shape.doubleFeedAction = OneOf<const wchar_t*>(rng, {L"Stop", L"StopAndContinue"});
    shape.buffer = colour ? OneOf<size_t>(rng, {0x40000, 65536, 30000}) : OneOf<size_t>(rng, {0x40000, 30000, 4099});
    shape.band = OneOf<unsigned>(rng, {0u, 0u, 100000u, 20000u});
    const unsigned sheets = 1 + Below(rng, 2);
    for (unsigned i = 0; i < sheets; ++i) {
      const auto page = [&rng] { return OneOf<const char*>(rng, {"text", "text", "colour", "blank"}); };
      const char* flag = OneOf<const char*>(rng, {"", "", "", " double-feed", " dog-ear"});
      shape.sheets += std::string("sheet front=") + page() + " back=" + page() + flag + "\n";
    }
    return shape;
  }

  // The current settings made for `shape` from the defaults.
  void Configure(const JobShape& shape) {
    const Answer reset = lld.Simple(handle, LLD_CC_RESET_CURRENT_SETTINGS);
    ASSERT_TRUE(reset.ok) << pal::to_utf8(reset.result);
    SettingsEdit edit = Current();
    edit.Sides(shape.front, shape.back).Choose(L"//Resolutions", L"100");
    for (const auto& [source, kind] : {std::pair{kFrontSource, shape.front}, std::pair{kBackSource, shape.back}}) {
      if (!kind) continue;
      if (shape.jpeg) edit.Choose(StreamOf(source, kind) + L"//JPEGTransfer", L"On");
      if (shape.autoColour) edit.Set(StreamOf(source, L"Mono"), true).Choose(source + L"/AutoColor", L"On");
      if (shape.blank) edit.Choose(source + L"/DiscardBlankPages", L"On");
    }
    if (shape.sheetSensors)
      for (const wchar_t* sensor : {L"ControlSheet", L"PatchCode"})
        edit.Choose(std::wstring(L"//Item[@Name=\"Sensor\"][@Type=\"") + sensor + L"\"]/IsEnabled", L"On");
    if (shape.feedSensors) {
      const std::wstring doubleFeed = L"//Item[@Name=\"Sensor\"][@Type=\"DFD\"]";
      edit.Choose(doubleFeed + L"/IsEnabled", L"On").Choose(doubleFeed + L"/Action", shape.doubleFeedAction);
      edit.Choose(L"//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/IsEnabled", L"On");
    }
    // Small pages: the frame's size is plain text, not a choice.
    MSXML6StoreBSTR store;
    ASSERT_TRUE(store.ParseXML(edit.Xml().c_str()));
    for (const auto& [path, value] : {std::pair{L"//Frame/Width", L"2500"}, std::pair{L"//Frame/Length", L"2000"}}) {
      ASSERT_TRUE(store.SetContext(path));
      do store.SetString(value);
      while (store.MoveToNextMatch());
    }
    CComBSTR xml;
    ASSERT_TRUE(store.GetXML(xml));
    const Answer set = lld.Simple(handle, LLD_CC_SET_SCANNER_CURRENT_STRING, xml.m_str);
    ASSERT_TRUE(set.Code() == kOk || set.Code() == 0x800C) << pal::to_utf8(set.result);
  }

  // The device's feeder and faults for a run: the sheets of the shape, and
  // the rules (none: a sane scanner).
  void Load(const JobShape& shape, const std::string& rules) {
    std::string scenario = "feeder empty\n" + shape.sheets;
    scenario += "state band=" + std::to_string(shape.band ? shape.band : 1048576u) + "\n";
    device.Setup(scenario + rules);
  }

  // Checks the blocks of one job against what every block must keep.
  void CheckBlocks(const std::vector<Block>& blocks, size_t buffer) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      SCOPED_TRACE(testing::Message() << "block " << i << " of " << blocks.size() << ", boundary " << b.boundary
                                      << ", ok " << b.ok << ", size " << b.size);
      EXPECT_LE(b.size, buffer) << "a block larger than the caller's buffer";
      if (b.ok) {
        EXPECT_TRUE(b.boundary == LLD_BOUNDARY_DATA || b.boundary == LLD_BOUNDARY_END_OF_SIDE ||
                    b.boundary == LLD_BOUNDARY_END_OF_PAGE || b.boundary == LLD_BOUNDARY_END_OF_JOB);
        const long long reported = MetaNumber(b.meta, L"/Result/Address/NumberOfBytes");
        EXPECT_EQ(reported, static_cast<long long>(b.size)) << pal::to_utf8(b.meta);
      } else {
        // A failure says why.
        EXPECT_GT(b.Code(), 0) << pal::to_utf8(b.meta);
      }
    }
  }

  // A job until it ends, fails, or `limit` Reads were made.
  std::vector<Block> RunJob(int limit, size_t buffer) {
    std::vector<Block> blocks;
    for (int i = 0; i < limit; ++i) {
      blocks.push_back(Read(buffer));
      if (!blocks.back().ok || blocks.back().boundary == LLD_BOUNDARY_END_OF_JOB) break;
    }
    return blocks;
  }

  // A job of the current settings against a scanner that answers sanely,
  // with one ordinary sheet: every block good, and the job ends.
  void ExpectSaneJob(size_t buffer) {
    JobShape sane;
    sane.sheets = "sheet\n";
    Load(sane, "");
    const std::vector<Block> blocks = RunJob(kReadLimit, buffer);
    ASSERT_FALSE(blocks.empty());
    CheckBlocks(blocks, buffer);
    EXPECT_TRUE(blocks.back().ok) << pal::to_utf8(blocks.back().meta);
    EXPECT_EQ(blocks.back().boundary, LLD_BOUNDARY_END_OF_JOB);
    EXPECT_EQ(lld.Status(handle), 2);
  }

  // Runs the seeds with rules on the targets: each run a random job with one
  // to `maxRules` rules, then a cancel, then (after a run that failed or did
  // not end) a job against the sane scanner with the same settings.
  void RunSeeds(std::uint32_t firstSeed, int runs, std::initializer_list<Target> targets, unsigned maxRules = 2) {
    HangGuard guard(std::chrono::seconds(120));
    int applied = 0;  // runs in which a rule answered
    for (int run = 0; run < runs; ++run) {
      const std::uint32_t seed = firstSeed + static_cast<std::uint32_t>(run);
      std::mt19937 rng(seed);
      JobShape shape = RandomShape(rng);
      std::string rules;
      const unsigned count = 1 + Below(rng, maxRules);
      for (unsigned i = 0; i < count; ++i) {
        const Target target = *(targets.begin() + Below(rng, targets.size()));
        rules += RuleFor(target, rng);
        // The job reads what the rule answers.
        if (target == Target::SideRecord && !shape.autoColour) shape.blank = true;
        if (target == Target::SheetType || target == Target::PatchResult) shape.sheetSensors = true;
        if (target == Target::FeedError) shape.feedSensors = true;
      }
      const std::string what = "seed " + std::to_string(seed) + " (" + shape.Describe() + ")\n" + shape.sheets + rules;
      SCOPED_TRACE(what);
      guard.Begin(what);

      Configure(shape);
      Load(shape, rules);
      device.scanner.clear_log();
      const std::vector<Block> blocks = RunJob(kReadLimit, shape.buffer);
      CheckBlocks(blocks, shape.buffer);
      const Block& last = blocks.back();
      const bool ended = !last.ok || last.boundary == LLD_BOUNDARY_END_OF_JOB;
      // A job that neither ended nor failed within the bound (a scanner
      // that reports data it never sends, image after image) is the
      // caller's to stop. Whatever was left running, a cancel stops it and
      // the session is locked, not running.
      const Answer cancel = lld.Simple(handle, LLD_CC_CANCEL_OPERATION);
      EXPECT_EQ(cancel.Code(), kOk) << pal::to_utf8(cancel.result);
      EXPECT_EQ(lld.Status(handle), 2);
      for (const fvvs::LogEntry& e : device.scanner.commands())
        if (e.note.starts_with("scenario:")) {
          ++applied;
          break;
        }
      if (!last.ok || !ended) ExpectSaneJob(shape.buffer);
      if (HasFailure()) return;  // the first failing seed is the one to look at
    }
    // The runs met the answers they were made for (a change of the driver's
    // commands could otherwise leave them testing sane jobs only).
    EXPECT_GT(applied, runs / 2);
  }

  static constexpr int kReadLimit = 200;
};

// --- The faults the runs found, each as its smallest case ---------------------------------

// A scanner whose key-event record always says more events wait: the flush
// at the end of a job gives up after a bounded number of records instead of
// asking for ever, and the job ends as usual.
TEST_F(DeviceAnswers, KeyEventsWithoutEndDoNotHoldUpTheEndOfAJob) {
  JobShape shape;
  shape.front = L"Mono";
  shape.sheets = "sheet\n";
  Configure(shape);
  Load(shape, "0xE0/0xB2 times=* answer 008000000000000000000000\n");
  const std::vector<Block> blocks = RunJob(kReadLimit, shape.buffer);
  ASSERT_FALSE(blocks.empty());
  CheckBlocks(blocks, shape.buffer);
  EXPECT_TRUE(blocks.back().ok) << pal::to_utf8(blocks.back().meta);
  EXPECT_EQ(blocks.back().boundary, LLD_BOUNDARY_END_OF_JOB);
  EXPECT_EQ(lld.Status(handle), 2);
  EXPECT_GT(CountOf(AllCommands(device.scanner), "E0/B2"), 1);
  ExpectSaneJob(shape.buffer);
}

// --- Seeded runs --------------------------------------------------------------------------

TEST_F(DeviceAnswers, ImageSizesOfNothingOrEverything) {
  RunSeeds(1000, 20, {Target::ImageSize});
}

TEST_F(DeviceAnswers, SideRecordsSheetTypesPatchesAndSupportInformation) {
  RunSeeds(2000, 20, {Target::SideRecord, Target::SheetType, Target::PatchResult, Target::SupportInfo});
}

TEST_F(DeviceAnswers, BufferStatusEngineStateFeedErrorsAndKeyEvents) {
  RunSeeds(3000, 20, {Target::BufferStatus, Target::EngineState, Target::FeedError, Target::KeyEvents});
}

TEST_F(DeviceAnswers, ImageDataCutShortOrEndedEarly) {
  RunSeeds(4000, 20, {Target::ImageData});
}

TEST_F(DeviceAnswers, EveryReadAtOnce) {
  RunSeeds(5000, 20,
           {Target::ImageSize, Target::SideRecord, Target::SheetType, Target::PatchResult, Target::SupportInfo,
            Target::BufferStatus, Target::KeyEvents, Target::ImageData, Target::EngineState, Target::FeedError},
           3);
}

}  // namespace
}  // namespace lldtest
