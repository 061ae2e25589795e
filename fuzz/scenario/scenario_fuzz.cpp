// The virtual scanner's scenario files from outside: any text parsed, and a
// parsed scenario asked for the faults of a run of commands. Oracle: a
// scenario that parses gives, from the text of its own lines, a scenario
// with the same set-up lines.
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
  std::string lines;
  for (const auto& setup : scenario->setups()) lines += setup.text + "\n";
  auto again = fvvs::Scenario::parse(lines, &error);
  FVFUZZ_CHECK(again.has_value());
  FVFUZZ_CHECK(again->setups().size() == scenario->setups().size());
  for (std::uint32_t n = 1; n <= 64; ++n) {
    const std::uint8_t op = n < size ? data[n] : static_cast<std::uint8_t>(n);
    scenario->next_fault(n, op, static_cast<std::uint8_t>(op >> 4));
  }
  return 0;
}
