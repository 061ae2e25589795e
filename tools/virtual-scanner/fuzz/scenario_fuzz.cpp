// The virtual scanner's scenario files from outside: any text parsed, and a
// parsed scenario asked for the faults of a run of commands. Oracle: the
// lines a parsed scenario kept of its set-up parse again.
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "tools/virtual-scanner/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto scenario = fvvs::Scenario::parse(text, &error);
  if (!scenario) {
    FVFUZZ_CHECK(!error.empty());
    return 0;
  }
  // One line may set several values; each set-up keeps the line as written.
  std::string lines, last;
  for (const auto& setup : scenario->setups()) {
    if (setup.text != last) lines += setup.text + "\n";
    last = setup.text;
  }
  auto again = fvvs::Scenario::parse(lines, &error);
  FVFUZZ_CHECK(again.has_value());
  for (std::uint32_t n = 1; n <= 64; ++n) {
    const std::uint8_t op = n < size ? data[n] : static_cast<std::uint8_t>(n);
    scenario->next_fault(n, op, static_cast<std::uint8_t>(op >> 4));
  }
  return 0;
}
