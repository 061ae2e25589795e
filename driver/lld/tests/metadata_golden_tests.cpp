// The metadata of every block of whole scan jobs, byte for byte against
// documents kept in golden/: simplex and duplex jobs of every stream kind,
// JPEG transfer, auto colour, blank sides, feed errors, control sheets and
// patch codes. The documents were taken from the read path that built every
// block's document from the template and the settings text from scratch, so
// any faster way of building them must give exactly the same text.
//
// FV_UPDATE_GOLDEN=1 writes the documents instead of comparing them (only
// when a change of the document itself is intended).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "driver/lld/tests/scan_test_support.h"

#ifndef FV_METADATA_GOLDEN_DIR
#error "FV_METADATA_GOLDEN_DIR names the folder of the golden documents"
#endif

namespace lldtest {
namespace {

const std::wstring kDoubleFeedSensor = L"//Item[@Name=\"Sensor\"][@Type=\"DFD\"]";
const std::wstring kPatchSensor = L"//Item[@Name=\"Sensor\"][@Type=\"PatchCode\"]";
const std::wstring kControlSensor = L"//Item[@Name=\"Sensor\"][@Type=\"ControlSheet\"]";

struct Scenario {
  const char* name;   // also the file name in golden/
  const char* setup;  // device set-up lines
  std::function<void(SettingsEdit&)> edit;  // null: the settings as they are
};

const Scenario kScenarios[] = {
    {"simplex-mono", "sheets 3\n", nullptr},
    {"duplex-mono", "sheets 2\n", [](SettingsEdit& e) { e.Sides(L"Mono", L"Mono"); }},
    {"duplex-gray", "sheets 2\n", [](SettingsEdit& e) { e.Sides(L"Gray", L"Gray"); }},
    {"duplex-colour", "sheet front=colour back=text\n", [](SettingsEdit& e) { e.Sides(L"Color", L"Color"); }},
    {"duplex-colour-jpeg", "sheet front=colour back=text\nsheet front=text back=colour\n",
     [](SettingsEdit& e) {
       e.Sides(L"Color", L"Color")
           .Choose(StreamOf(kFrontSource, L"Color") + L"//JPEGTransfer", L"On")
           .Choose(StreamOf(kBackSource, L"Color") + L"//JPEGTransfer", L"On");
     }},
    {"simplex-gray-jpeg", "sheets 1\n",
     [](SettingsEdit& e) {
       e.Sides(L"Gray", nullptr).Choose(StreamOf(kFrontSource, L"Gray") + L"//JPEGTransfer", L"On");
     }},
    {"back-only-mono", "sheets 2\n", [](SettingsEdit& e) { e.Sides(nullptr, L"Mono"); }},
    {"gray-without-gamma", "state support.extended=1\nsheets 1\n",
     [](SettingsEdit& e) {
       e.Sides(L"Gray", nullptr).Choose(StreamOf(kFrontSource, L"Gray") + L"//ColorCorrection", L"Linear");
     }},
    {"blank-sides-removed", "state support.extended=1\nsheet front=text\nsheet front=blank\nsheet front=text\n",
     [](SettingsEdit& e) { e.Sides(L"Mono", nullptr).Choose(kFrontSource + L"/DiscardBlankPages", L"On"); }},
    {"auto-colour", "state support.extended=1\nsheet front=colour\nsheet front=text\n",
     [](SettingsEdit& e) {
       e.Sides(L"Color", nullptr).Set(StreamOf(kFrontSource, L"Mono"), true).Choose(kFrontSource + L"/AutoColor", L"On");
     }},
    {"auto-colour-duplex", "state support.extended=1\nsheet front=text back=colour\nsheet front=colour back=text\n",
     [](SettingsEdit& e) {
       e.Sides(L"Color", L"Color")
           .Set(StreamOf(kFrontSource, L"Mono"), true)
           .Set(StreamOf(kBackSource, L"Mono"), true)
           .Choose(kFrontSource + L"/AutoColor", L"On")
           .Choose(kBackSource + L"/AutoColor", L"On");
     }},
    {"double-feed-continue", "state support.extended=1\nsheet double-feed\nsheet\n",
     [](SettingsEdit& e) {
       e.Sides(L"Mono", L"Mono")
           .Choose(kDoubleFeedSensor + L"/IsEnabled", L"On")
           .Choose(kDoubleFeedSensor + L"/Action", L"StopAndContinue");
     }},
    {"dog-ear", "state support.extended=1\nsheet dog-ear\nsheet\n",
     [](SettingsEdit& e) {
       e.Sides(L"Mono", L"Mono").Choose(L"//Item[@Name=\"Sensor\"][@Type=\"DogEar\"]/IsEnabled", L"On");
     }},
    {"control-sheet-gray", "state support.extended=1\nsheet control-sheet=gray\nsheet\n",
     [](SettingsEdit& e) { e.Sides(L"Color", nullptr).Choose(kControlSensor + L"/IsEnabled", L"On"); }},
    {"control-sheet-duplex", "state support.extended=1\nsheet control-sheet=error-diffusion\nsheet\nsheet\n",
     [](SettingsEdit& e) { e.Sides(L"Mono", L"Mono").Choose(kControlSensor + L"/IsEnabled", L"On"); }},
    {"separation-sheet", "state support.extended=1\nsheet separation\nsheet\n",
     [](SettingsEdit& e) { e.Sides(L"Mono", nullptr).Choose(kControlSensor + L"/IsEnabled", L"On"); }},
    {"patch-code", "state support.extended=1\nsheet patch=T\nsheet\n",
     [](SettingsEdit& e) {
       e.Sides(L"Mono", nullptr).Choose(kPatchSensor + L"/IsEnabled", L"On").Choose(kPatchSensor + L"/Action",
                                                                                      L"ExcludeContinue");
     }},
};

std::string Utf8(const std::wstring& text) { return pal::to_utf8(text); }

class MetadataGolden : public ScanTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  // Every Read of the job: its result, size and boundary, and the document
  // of each block that was delivered.
  std::string Transcript() {
    std::ostringstream out;
    int n = 0;
    // A job that stops at a feed error goes on with the next Read; a job
    // that ends is followed by one more, which must find the feeder empty.
    for (int jobs = 0; jobs < 4; ++jobs) {
      const std::vector<Block> blocks = ReadJob();
      for (const Block& b : blocks) {
        out << "#" << ++n << " ok=" << (b.ok ? 1 : 0) << " size=" << (b.ok ? b.size : 0) << " boundary=" << b.boundary
            << " code=" << b.Code() << "\n";
        if (b.ok) out << Utf8(b.meta) << "\n";
      }
      if (blocks.empty() || !blocks.back().ok || blocks.size() == 1) break;
    }
    return out.str();
  }
};

TEST_P(MetadataGolden, EveryBlockOfTheJobCarriesTheKeptDocument) {
  const Scenario& s = GetParam();
  Start(s.setup);
  if (s.edit) {
    SettingsEdit edit = Current();
    s.edit(edit);
    Apply(edit);
  }
  const std::string transcript = Transcript();
  const std::string path = std::string(FV_METADATA_GOLDEN_DIR) + "/" + s.name + ".txt";
  const char* update = std::getenv("FV_UPDATE_GOLDEN");
  if (update && *update == '1') {
    std::ofstream(path, std::ios::binary) << transcript;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden document " << path;
  std::ostringstream kept;
  kept << in.rdbuf();
  const std::string expected = kept.str();
  if (transcript == expected) return;
  // The first difference, with a little context, rather than megabytes.
  std::size_t at = 0;
  while (at < transcript.size() && at < expected.size() && transcript[at] == expected[at]) ++at;
  const std::size_t from = at > 200 ? at - 200 : 0;
  ADD_FAILURE() << s.name << ": differs at byte " << at << " of " << expected.size() << " (got " << transcript.size()
                << ")\nexpected: ..." << expected.substr(from, 400) << "\ngot:      ..." << transcript.substr(from, 400);
}

INSTANTIATE_TEST_SUITE_P(Jobs, MetadataGolden, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace lldtest
