// The COM wire's body reader from outside: strings, arrays and variants as a
// forged or short message may carry them. Oracle: whatever is read, written
// again and read back, writes the same bytes.
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "pal/com/bstr.h"
#include "pal/com/variant.h"
#include "pal/com/wire.h"

namespace {

using pal::com::wire::Reader;
using pal::com::wire::Writer;

enum class What { Bstr, Array, Variant, Guid };

// One value of a kind read from a reader and written to a writer.
bool carry(What what, Reader& in, Writer& out) {
  switch (what) {
    case What::Bstr: {
      BSTR b = nullptr;
      if (!in.bstr_body(b)) return false;
      const bool ok = out.bstr_body(b);
      SysFreeString(b);
      return ok;
    }
    case What::Array: {
      SAFEARRAY* a = nullptr;
      if (!in.array_body(a)) return false;
      const bool ok = out.array_body(a);
      if (a) SafeArrayDestroy(a);
      return ok;
    }
    case What::Variant: {
      VARIANT v;
      VariantInit(&v);
      if (!in.variant_body(v)) return false;
      const bool ok = out.variant_body(v);
      VariantClear(&v);
      return ok;
    }
    case What::Guid:
    default: {
      GUID g{};
      if (!in.guid_body(g)) return false;
      out.guid_body(g);
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte names the kinds of the four values, two bits each.
  const std::uint8_t kinds = data[0];
  std::vector<What> plan;
  for (int i = 0; i < 4; ++i) plan.push_back(static_cast<What>((kinds >> (2 * i)) & 3));
  Reader in(data + 1, size - 1);
  Writer first;
  std::size_t carried = 0;
  for (What w : plan) {
    // A value that cannot be written again (a kind that may not travel) ends
    // the run; what a failed write left is not kept.
    Writer one;
    if (!carry(w, in, one)) break;
    first.bytes().insert(first.bytes().end(), one.bytes().begin(), one.bytes().end());
    ++carried;
  }
  // What was read goes back and forth once more and settles.
  Reader again(first.bytes().data(), first.bytes().size());
  Writer second;
  for (std::size_t i = 0; i < carried; ++i) FVFUZZ_CHECK(carry(plan[i], again, second));
  FVFUZZ_CHECK(again.at_end());
  FVFUZZ_CHECK(second.bytes() == first.bytes());
  return 0;
}
