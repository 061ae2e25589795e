#include "pal/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The block in front of the characters: padding for alignment, then the byte
// length that SysStringByteLen answers.
struct Prefix {
  std::uint32_t reserved;
  std::uint32_t bytes;
};
static_assert(sizeof(Prefix) == 8);

// Room for the data, a terminating null character and alignment slack.
constexpr std::size_t kTail = 2 * sizeof(OLECHAR);
constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max() - sizeof(Prefix) - kTail;

Prefix* prefix_of(BSTR b) { return reinterpret_cast<Prefix*>(reinterpret_cast<char*>(b) - sizeof(Prefix)); }

BSTR alloc_bytes(const void* data, std::size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<char*>(std::calloc(1, sizeof(Prefix) + bytes + kTail));
  if (!block) return nullptr;
  auto* p = reinterpret_cast<Prefix*>(block);
  p->bytes = static_cast<std::uint32_t>(bytes);
  char* chars = block + sizeof(Prefix);
  if (data && bytes) std::memcpy(chars, data, bytes);
  return reinterpret_cast<BSTR>(chars);
}

std::size_t wide_length(const OLECHAR* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return alloc_bytes(psz, wide_length(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return alloc_bytes(strIn, static_cast<std::size_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return alloc_bytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  return SysReAllocStringLen(pbstr, psz, psz ? static_cast<UINT>(wide_length(psz)) : 0u);
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  // The new string is made before the old one goes, because psz may point
  // into it.
  BSTR fresh = SysAllocStringLen(psz, len);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(prefix_of(bstrString));
}

UINT SysStringLen(BSTR pbstr) { return pbstr ? prefix_of(pbstr)->bytes / sizeof(OLECHAR) : 0u; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? prefix_of(bstr)->bytes : 0u; }
