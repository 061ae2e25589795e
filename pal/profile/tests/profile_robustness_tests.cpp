// Profile files from outside: random and hostile contents read through every
// reading call with small and exact buffer sizes, writes into such files, and
// writers on two threads. Inputs come from fixed seeds, so every failure names
// the seed and the case that reproduces it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/paths/paths.h"
#include "pal/profile/profile.h"
#include "pal/testing/testing.h"

namespace {

// The bytes of a literal, NULs included, without its terminator.
template <std::size_t N>
std::string bytes_of(const char (&text)[N]) {
  return std::string(text, N - 1);
}

const wchar_t* const kFile = L"C:\\Windows\\hostile.ini";

std::string native_path() { return pal::to_native_path(kFile); }

void write_native(const std::string& bytes) {
  const std::string path = native_path();
  ASSERT_TRUE(pal::make_dirs(path.substr(0, path.find_last_of('/')), 0700));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_native() {
  std::ifstream in(native_path(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---------------------------------------------------------------------------
// Hostile file contents.

std::string random_name(std::mt19937& rng, std::size_t max_length) {
  static const char kChars[] =
      "abcKEY_09 \t=[];#\"'\xC3\xA4\xFF\xFE\x80\xEF\xBB\xBF\r";
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 1);  // the last one is NUL
  std::string out;
  for (std::size_t n = length(rng); n > 0; --n) out += kChars[pick(rng)];
  return out;
}

const char* const kLineEnds[] = {"\r\n", "\n", "\r", "\r\r\n", ""};

std::string hostile_file(std::mt19937& rng) {
  std::string out;
  std::uniform_int_distribution<int> percent(0, 99);
  if (percent(rng) < 15) out += "\xEF\xBB\xBF";
  const int lines = std::uniform_int_distribution<int>(0, 40)(rng);
  for (int i = 0; i < lines; ++i) {
    const int kind = percent(rng);
    if (kind < 20) {
      out += "[" + random_name(rng, 8);
      if (percent(rng) < 80) out += "]";
      if (percent(rng) < 20) out += random_name(rng, 4);
    } else if (kind < 30) {
      out += random_name(rng, 6);  // a key without "="
    } else if (kind < 35) {
      out += ";" + random_name(rng, 10);
    } else if (kind < 38) {
      out += std::string(std::uniform_int_distribution<std::size_t>(200, 5000)(rng), 'k') + "=long";
    } else if (kind < 40) {
      out += "Long=" + std::string(std::uniform_int_distribution<std::size_t>(200, 5000)(rng), 'v');
    } else {
      out += random_name(rng, 6) + "=" + random_name(rng, 12);
    }
    out += kLineEnds[std::uniform_int_distribution<int>(0, 4)(rng)];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading with guarded buffers.

constexpr std::size_t kGuard = 16;

template <class Char>
struct Guarded {
  static constexpr Char kFill = static_cast<Char>(0x5A);
  std::vector<Char> storage;
  DWORD size;
  explicit Guarded(DWORD n) : storage(n + kGuard, kFill), size(n) {}
  Char* data() { return storage.data(); }
  bool guards_intact() const {
    for (std::size_t i = size; i < storage.size(); ++i)
      if (storage[i] != kFill) return false;
    return true;
  }
};

enum class Call { kValueW, kValueA, kKeysW, kKeysA, kSectionsW, kSectionsA, kSectionW };
const char* const kCallNames[] = {"value W", "value A", "keys W", "keys A", "sections W", "sections A", "section W"};

bool is_list(Call call) { return call != Call::kValueW && call != Call::kValueA; }
bool is_narrow(Call call) { return call == Call::kValueA || call == Call::kKeysA || call == Call::kSectionsA; }

// Reads into a buffer of `size` units with guard units after it and checks
// the size rules; returns the result as a string of units (terminators kept).
template <class Char>
std::basic_string<Char> read_checked(Call call, const std::wstring& section, const std::wstring& key, DWORD size,
                                     const std::string& what, DWORD* result_out = nullptr) {
  Guarded<Char> buffer(size);
  const std::string narrow_section = pal::to_utf8(section), narrow_key = pal::to_utf8(key);
  DWORD result = 0;
  if constexpr (sizeof(Char) == 1) {
    const char* s = call == Call::kSectionsA ? nullptr : narrow_section.c_str();
    const char* k = call == Call::kValueA ? narrow_key.c_str() : nullptr;
    result = GetPrivateProfileStringA(s, k, "dflt", buffer.data(), size, "C:\\Windows\\hostile.ini");
  } else if (call == Call::kSectionW) {
    result = GetPrivateProfileSectionW(section.c_str(), buffer.data(), size, kFile);
  } else {
    const wchar_t* s = call == Call::kSectionsW ? nullptr : section.c_str();
    const wchar_t* k = call == Call::kValueW ? key.c_str() : nullptr;
    result = GetPrivateProfileStringW(s, k, L"dflt", buffer.data(), size, kFile);
  }
  if (result_out) *result_out = result;
  EXPECT_TRUE(buffer.guards_intact()) << what << ": written past the buffer";
  if (size == 0) {
    EXPECT_EQ(result, 0u) << what;
    return {};
  }
  const Char* out = buffer.data();
  if (!is_list(call)) {
    EXPECT_LT(result, size) << what;
    if (result < size) {
      EXPECT_EQ(out[result], Char()) << what << ": not terminated";
    }
    return std::basic_string<Char>(out, std::min<DWORD>(result, size));
  }
  if (size == 1) {
    EXPECT_EQ(result, 0u) << what;
    EXPECT_EQ(out[0], Char()) << what;
    return {};
  }
  // A list that fits counts all but its last terminator; a cut one counts
  // nSize - 2 and ends in two terminators.
  EXPECT_LT(result, size) << what;
  if (result >= size) return {};
  EXPECT_EQ(out[result], Char()) << what << ": list not terminated";
  const bool double_before = result > 0 && out[result - 1] == Char();
  const bool double_after = result + 1 < size && out[result + 1] == Char();
  EXPECT_TRUE(double_before || double_after) << what << ": list not double-terminated";
  // A caller walks the names up to the first empty one, so no name before the
  // end may be empty: the names after it would be lost to the caller. Only a
  // cut list (a narrow one never splits a character) may end in padding.
  for (DWORD i = 0; i < result;) {
    DWORD length = 0;
    while (i + length < result && out[i + length] != Char()) ++length;
    if (length == 0) {
      EXPECT_EQ(result, size - 2) << what << ": empty name at " << i << " of a list of " << result;
      for (DWORD j = i; j < size; ++j) EXPECT_EQ(out[j], Char()) << what << ": a name after the end at " << j;
      break;
    }
    i += length + 1;
  }
  return std::basic_string<Char>(out, result);
}

// Every reading call on every section and key the file lists, with sizes 0 to
// 3, one short of the full answer, the exact fit and a large buffer.
void read_everything(const std::string& what) {
  std::vector<std::wstring> sections;
  {
    std::wstring all = read_checked<wchar_t>(Call::kSectionsW, L"", L"", 1 << 20, what + " sections");
    for (std::size_t i = 0; i < all.size(); i = all.find(L'\0', i) + 1) sections.push_back(all.substr(i, all.find(L'\0', i) - i));
  }
  sections.push_back(L"no such section");
  for (const std::wstring& section : sections) {
    std::vector<std::wstring> keys;
    std::wstring all = read_checked<wchar_t>(Call::kKeysW, section, L"", 1 << 20, what + " keys");
    for (std::size_t i = 0; i < all.size(); i = all.find(L'\0', i) + 1) keys.push_back(all.substr(i, all.find(L'\0', i) - i));
    keys.push_back(L"no such key");
    if (keys.size() > 6) keys.resize(6);
    for (const std::wstring& key : keys) {
      for (int c = 0; c < 7; ++c) {
        const Call call = static_cast<Call>(c);
        const std::string label = what + ", " + kCallNames[c] + " [" + pal::to_utf8(section) + "] " + pal::to_utf8(key);
        DWORD full_result = 0;
        std::size_t full_size = 0;
        if (is_narrow(call)) full_size = read_checked<char>(call, section, key, 1 << 20, label, &full_result).size();
        else full_size = read_checked<wchar_t>(call, section, key, 1 << 20, label, &full_result).size();
        EXPECT_EQ(full_size, full_result) << label;
        const DWORD exact = static_cast<DWORD>(full_size) + 1;
        for (DWORD size : {0u, 1u, 2u, 3u, exact > 0 ? exact - 1 : 0u, exact, exact + 1}) {
          const std::string sized = label + " size " + std::to_string(size);
          DWORD result = 0;
          if (is_narrow(call)) read_checked<char>(call, section, key, size, sized, &result);
          else read_checked<wchar_t>(call, section, key, size, sized, &result);
          if (size >= exact) {
            EXPECT_EQ(result, full_result) << sized << ": a fitting answer counts all of it";
          }
        }
      }
      const std::string label = what + " int [" + pal::to_utf8(section) + "] " + pal::to_utf8(key);
      GetPrivateProfileIntW(section.c_str(), key.c_str(), 7, kFile);
      GetPrivateProfileIntA(pal::to_utf8(section).c_str(), pal::to_utf8(key).c_str(), 7, "C:\\Windows\\hostile.ini");
    }
  }
}

// What a caller sees in a file: every listed section's listed keys with the
// value each reads as.
std::map<std::wstring, std::wstring> visible(const wchar_t* file = kFile) {
  std::map<std::wstring, std::wstring> out;
  std::vector<wchar_t> buffer(1 << 20);
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, L"", buffer.data(), static_cast<DWORD>(buffer.size()), file);
  std::vector<std::wstring> sections;
  for (DWORD i = 0; i < n; i += static_cast<DWORD>(sections.back().size()) + 1) sections.emplace_back(&buffer[i]);
  for (const std::wstring& section : sections) {
    std::vector<wchar_t> keys(1 << 20);
    DWORD k = GetPrivateProfileStringW(section.c_str(), nullptr, L"", keys.data(), static_cast<DWORD>(keys.size()), file);
    for (DWORD i = 0; i < k;) {
      std::wstring key(&keys[i]);
      if (key.empty()) break;
      wchar_t value[8192];
      DWORD v = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"<missing>", value, 8192, file);
      out[section + L"\x1F" + key] = std::wstring(value, v);
      i += static_cast<DWORD>(key.size()) + 1;
    }
  }
  return out;
}

std::wstring trim_blanks(std::wstring text) {
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.pop_back();
  std::size_t begin = 0;
  while (begin < text.size() && (text[begin] == L' ' || text[begin] == L'\t')) ++begin;
  return text.substr(begin);
}

// ---------------------------------------------------------------------------

TEST(ProfileRobustness, RandomHostileFilesReadSafelyThroughEveryCall) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    write_native(hostile_file(rng));
    read_everything("seed " + std::to_string(seed));
    if (HasFatalFailure() || HasFailure()) break;
  }
}

// Each file shows one kind of hostile content; all of them are read through
// every call and size.
TEST(ProfileRobustness, HostileFileShapesReadSafely) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"no line end at the end", "[S]\r\nK=V"},
      {"LF only", "[S]\nK=V\n[T]\nA=1\n"},
      {"CR only", "[S]\rK=V\r[T]\rA=1\r"},
      {"NUL bytes", bytes_of("[S\0X]\r\nK\0=V\0W\r\n\0\r\n=\0\r\n[\0]\r\n\0=1\r\n")},
      {"section without closing bracket", "[S\r\nK=V\r\n[T\r\n"},
      {"empty names", "[]\r\n=empty key\r\n[S]\r\n=x\r\nK=V\r\n[]\r\nA=1\r\n"},
      {"duplicate sections and keys", "[S]\r\nK=1\r\nK=2\r\n[s]\r\nk=3\r\n[S]\r\nK=4\r\n"},
      {"keys without =", "[S]\r\nLonely\r\n  spaced out  \r\nK=V\r\n"},
      {"whitespace around names", "  [  S  ]  \r\n\t K \t=\t V \t\r\n"},
      {"UTF-8 mark", "\xEF\xBB\xBF[S]\r\nK=V\r\n"},
      {"invalid UTF-8", "[S\xFF\xFE]\r\nK\xC3=\x80\xBF\xF8\r\n[\xED\xA0\x80]\r\nA=\xF4\x90\x80\x80\r\n"},
      {"UTF-16 mark, odd length", bytes_of("\xFF\xFE[\0S\0]\0\n\0K\0=\0V\0\n")},
      {"UTF-16 lone surrogate", bytes_of("\xFF\xFE[\0S\0]\0\n\0K\0=\0\x00\xD8\n\0")},
      {"very long line", "[S]\r\n" + std::string(100000, 'k') + "=" + std::string(100000, 'v') + "\r\n"},
      {"only brackets", "[[[[]]]]\r\n]]]\r\n[\r\n[]]\r\n"},
  };
  for (const Case& c : cases) {
    write_native(c.bytes);
    read_everything(c.what);
  }
}

// A file of many sections and keys, read through the listing calls.
TEST(ProfileRobustness, HugeFilesOfManySectionsAreListedWhole) {
  std::string bytes;
  const int sections = 20000;
  for (int i = 0; i < sections; ++i) bytes += "[Section" + std::to_string(i) + "]\r\nKey=" + std::to_string(i) + "\r\n";
  write_native(bytes);
  std::vector<wchar_t> buffer(1 << 20);
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, L"", buffer.data(), static_cast<DWORD>(buffer.size()), kFile);
  int listed = 0;
  for (DWORD i = 0; i < n; i += static_cast<DWORD>(std::wcslen(&buffer[i])) + 1) ++listed;
  EXPECT_EQ(listed, sections);
  EXPECT_EQ(GetPrivateProfileIntW(L"Section19999", L"Key", -1, kFile), 19999u);
}

// Empty names and names holding NUL cannot be shown in a double-terminated
// list; the list leaves them out instead of ending early.
TEST(ProfileRobustness, ListsNeverEndEarlyAtEmptyOrNulNames) {
  write_native(bytes_of("[]\r\nA=1\r\n[S]\r\n=x\r\n\0\r\n\0K=1\r\nL\0M=2\r\nZ=3\r\n[T]\r\n"));
  wchar_t buffer[256];
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, L"", buffer, 256, kFile);
  EXPECT_EQ(std::wstring(buffer, n), std::wstring(L"S\0T\0", 4));
  n = GetPrivateProfileStringW(L"S", nullptr, L"", buffer, 256, kFile);
  EXPECT_EQ(std::wstring(buffer, n), std::wstring(L"L\0Z\0", 4));
  n = GetPrivateProfileSectionW(L"S", buffer, 256, kFile);
  EXPECT_EQ(std::wstring(buffer, n), std::wstring(L"=x\0L\0Z=3\0", 9));
  // The values stay readable by name.
  EXPECT_EQ(GetPrivateProfileIntW(L"", L"A", -1, kFile), 1u);
  n = GetPrivateProfileStringW(L"S", L"", L"-", buffer, 256, kFile);
  EXPECT_EQ(std::wstring(buffer, n), L"x");
}

// Null arguments where callers may pass them: a null default reads as "", a
// null file name is win.ini, and a null buffer or a zero size takes nothing.
TEST(ProfileRobustness, NullArgumentsAreAnsweredSafely) {
  write_native("[S]\r\nK=V\r\n");
  wchar_t buffer[8] = {L'#', L'#', L'#', L'#', L'#', L'#', L'#', L'#'};
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"K", L"d", nullptr, 8, kFile), 0u);
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, nullptr, nullptr, 8, kFile), 0u);
  EXPECT_EQ(GetPrivateProfileSectionW(L"S", nullptr, 8, kFile), 0u);
  EXPECT_EQ(GetPrivateProfileStringA("S", "K", "d", nullptr, 8, "C:\\Windows\\hostile.ini"), 0u);
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"K", L"d", buffer, 0, kFile), 0u);
  EXPECT_EQ(buffer[0], L'#') << "a zero size writes nothing";
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"Missing", nullptr, buffer, 8, kFile), 0u);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(GetPrivateProfileSectionW(nullptr, buffer, 8, kFile), 0u);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(buffer[1], L'\0');
  char narrow[8];
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, nullptr, narrow, 8, "C:\\Windows\\hostile.ini"), 2u);
  EXPECT_EQ(std::string(narrow, 3), bytes_of("S\0\0"));
  EXPECT_EQ(GetPrivateProfileIntW(nullptr, L"K", 4, kFile), 4u);
  EXPECT_EQ(GetPrivateProfileIntA("S", nullptr, 4, nullptr), 4u);
  ASSERT_TRUE(WritePrivateProfileStringW(L"Null", L"File", L"1", nullptr));
  EXPECT_EQ(GetPrivateProfileIntW(L"Null", L"File", 0, L"win.ini"), 1u) << "a null file name is win.ini";
  EXPECT_TRUE(WritePrivateProfileStringW(nullptr, nullptr, nullptr, kFile)) << "a flush";
}

// Writes into hostile files: the written value reads back and everything else
// a caller saw stays as it was.
TEST(ProfileRobustness, WritesIntoHostileFilesLoseNothing) {
  for (unsigned seed = 100; seed < 160; ++seed) {
    std::mt19937 rng(seed);
    write_native(hostile_file(rng));
    std::map<std::wstring, std::wstring> before = visible();
    // A section the file lists, or a new one.
    std::vector<std::wstring> sections;
    for (const auto& [name, value] : before) sections.push_back(name.substr(0, name.find(L'\x1F')));
    std::wstring section = sections.empty() || rng() % 3 == 0 ? L"New" : sections[rng() % sections.size()];
    // A name holding a line break (a file with CR-only line ends) cannot be
    // written to; that refusal is checked elsewhere.
    if (section.find_first_of(L"\r\n") != std::wstring::npos) section = L"New";
    std::wstring key = L"Written" + std::to_wstring(seed);
    std::wstring value = L"value " + std::to_wstring(rng());
    const std::string what = "seed " + std::to_string(seed) + " [" + pal::to_utf8(section) + "]";
    ASSERT_TRUE(WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), kFile)) << what;
    std::map<std::wstring, std::wstring> after = visible();
    before[section + L"\x1F" + key] = value;
    EXPECT_EQ(after, before) << what;
    // A deletion takes exactly that key out again.
    ASSERT_TRUE(WritePrivateProfileStringW(section.c_str(), key.c_str(), nullptr, kFile)) << what;
    before.erase(section + L"\x1F" + key);
    EXPECT_EQ(visible(), before) << what << " after deleting the key";
  }
}

// A write either is refused as a whole or reads back as written (blanks
// around the value and one pair of quotes dropped, as every read does).
TEST(ProfileRobustness, AWriteIsRefusedOrReadsBack) {
  const std::vector<std::wstring> keys = {L"K", L" K", L"K ", L";K", L"  ;K", L"[K", L"[K]", L"K]", L"#K", L"",
                                          L"\x00e4", L"K\"", L"'K'", L"K\t"};
  const std::vector<std::wstring> values = {L"v", L" v ", L"\"v\"", L"'v", L"", L"a=b", L"[x]", L";x", L"\x00e4\xFFFD"};
  const std::vector<std::wstring> sections = {L"S", L" S ", L"[S", L";S", L"", L"S\x00e4"};
  for (const std::wstring& section : sections) {
    for (const std::wstring& key : keys) {
      for (const std::wstring& value : values) {
        write_native("[Other]\r\nKeep=1\r\n");
        const std::string what = "[" + pal::to_utf8(section) + "] '" + pal::to_utf8(key) + "' = '" + pal::to_utf8(value) + "'";
        SetLastError(0);
        if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), kFile)) {
          EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << what;
          EXPECT_EQ(read_native(), "[Other]\r\nKeep=1\r\n") << what << ": a refused write changes nothing";
          continue;
        }
        std::wstring expected = trim_blanks(value);
        if (expected.size() >= 2 && (expected[0] == L'"' || expected[0] == L'\'') && expected.back() == expected[0])
          expected = expected.substr(1, expected.size() - 2);
        wchar_t buffer[256];
        DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"<missing>", buffer, 256, kFile);
        EXPECT_EQ(std::wstring(buffer, n), expected) << what;
        EXPECT_EQ(GetPrivateProfileIntW(L"Other", L"Keep", -1, kFile), 1u) << what;
        // Writing the same key again changes it in place.
        ASSERT_TRUE(WritePrivateProfileStringW(section.c_str(), key.c_str(), L"second", kFile)) << what;
        n = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"<missing>", buffer, 256, kFile);
        EXPECT_EQ(std::wstring(buffer, n), L"second") << what;
      }
    }
  }
}

TEST(ProfileRobustness, TwoThreadsWritingIntoAHostileFileLoseNoKey) {
  std::mt19937 rng(7);
  const std::string hostile = hostile_file(rng);
  write_native(hostile);
  const std::map<std::wstring, std::wstring> before = visible();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 60; ++i) {
        std::wstring key = L"T" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        EXPECT_TRUE(WritePrivateProfileStringW(L"Threads", key.c_str(), std::to_wstring(i).c_str(), kFile));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::map<std::wstring, std::wstring> after = visible();
  for (const auto& [name, value] : before) {
    auto found = after.find(name);
    EXPECT_TRUE(found != after.end() && found->second == value) << "seed 7: lost " << pal::to_utf8(name);
  }
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 60; ++i) {
      std::wstring key = L"T" + std::to_wstring(t) + L"_" + std::to_wstring(i);
      EXPECT_EQ(GetPrivateProfileIntW(L"Threads", key.c_str(), -1, kFile), static_cast<UINT>(i)) << pal::to_utf8(key);
    }
}

}  // namespace
