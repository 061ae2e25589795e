// The XML store from outside: a document parsed from text or loaded from a
// file, queried, changed through the setters, and written. Oracle: whatever
// the store writes parses again in a fresh store, and writing and parsing
// again settles on one text.
//
// Input: a mode byte, then null-separated parts: the document, an XPath, a
// node name, a namespace URI, an attribute name, a value.
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "foundation/xml/xml_store.h"
#include "fuzz/support/fuzz_support.h"

namespace {

std::string g_file;

// Parsing drops white-space-only text (a setter may have put some), so the
// first rewrite may differ from what the store wrote; from then on the text
// must stay the same.
void check_round_trip(MSXML6StoreSTL& store) {
  std::wstring written;
  if (!store.GetXML(written)) return;
  MSXML6StoreSTL again;
  FVFUZZ_CHECK(again.ParseXML(written.c_str()));
  std::wstring rewritten;
  FVFUZZ_CHECK(again.GetXML(rewritten));
  MSXML6StoreSTL third;
  FVFUZZ_CHECK(third.ParseXML(rewritten.c_str()));
  std::wstring settled;
  FVFUZZ_CHECK(third.GetXML(settled));
  FVFUZZ_CHECK(settled == rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fvfuzz::use_fresh_root();
  g_file = std::string(std::getenv("FV_ROOT")) + "/fuzz-" + std::to_string(getpid()) + ".xml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  auto parts = fvfuzz::split_at_nulls(data + 1, size - 1);
  parts.resize(6);
  const std::wstring xpath = fvfuzz::widen_loosely(parts[1]);
  const std::wstring name = fvfuzz::widen_loosely(parts[2]);
  const std::wstring ns = fvfuzz::widen_loosely(parts[3]);
  const std::wstring attr = fvfuzz::widen_loosely(parts[4]);
  const std::wstring value = fvfuzz::widen_loosely(parts[5]);

  MSXML6StoreSTL store;
  bool loaded;
  if (mode & 1) {
    // A file carries its own encoding and may have a document type
    // declaration with internal entities.
    {
      std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
      out.write(parts[0].data(), static_cast<std::streamsize>(parts[0].size()));
    }
    const std::wstring path = fvfuzz::widen_loosely(g_file);
    loaded = store.LoadFromFile(path.c_str());
  } else {
    loaded = store.ParseXML(fvfuzz::widen_loosely(parts[0]).c_str());
  }
  if (!loaded) return 0;
  check_round_trip(store);

  std::wstring text;
  if (mode & 2) store.SetContext(xpath.c_str());
  else store.SeekRootNode();
  store.GetString(xpath.c_str(), text);
  store.GetAttribute(attr.c_str(), text);
  store.GetContextXML(text);

  if (mode & 4) store.CreateNode(name.c_str(), ns.c_str());
  if (mode & 8) store.SetAttribute(attr.c_str(), value.c_str());
  if (mode & 16) store.SetString(value.c_str());
  if (mode & 32) store.SetString(xpath.c_str(), value.c_str());
  if (mode & 64) store.RemoveCurrentNode();
  check_round_trip(store);
  return 0;
}
