/*
 * Checks that data embedded in a library or in the program can be found by type and number and
 * read back unchanged, and that wrong requests give the right error. Most tests use a fixture that
 * loads the library afresh; handles come from FindResourceW and pass through LoadResource,
 * LockResource and SizeofResource. The last test skips the modules and gives damaged bytes
 * straight to the section parser.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pal/modules/modules.h"
#include "pal/modules/resource_format.h"
#include "pal/testing/testing.h"
#include "test_support.h"

namespace {

using fvmodtest::data_file;
using fvmodtest::read_file;

// Copies the data out, so the result does not depend on the module staying loaded. A failed load
// also gives an empty vector, just like an empty resource, so callers check the handle first.
std::vector<unsigned char> resource_bytes(HMODULE module, HRSRC resource) {
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
  const DWORD size = SizeofResource(module, resource);
  if (!data) return {};
  return std::vector<unsigned char>(data, data + size);
}

// Holds one use of the library for each test. A test that frees it early must set module_ to null,
// or TearDown would free it a second time.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(L"fvmodtest_alpha.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(Resources, AreFoundByNumberAndType) {
  struct Case {
    LPCWSTR type;
    WORD id;
    const char* file;
  } cases[] = {
      {L"XML", 110, "settings.xml"},
      {L"xml", 111, "firmware.bin"},  // named types match without regard to case
      {L"BINARY", 132, "firmware.bin"},
      {RT_RCDATA, 7, "empty.bin"},
  };
  // The size is compared on its own as well, since a null data pointer would make any resource
  // look empty.
  for (const Case& c : cases) {
    HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(c.id), c.type);
    ASSERT_NE(resource, nullptr) << c.id << " error " << GetLastError();
    EXPECT_EQ(resource_bytes(module_, resource), read_file(data_file(c.file))) << c.id;
    EXPECT_EQ(SizeofResource(module_, resource), read_file(data_file(c.file)).size()) << c.id;
  }
  // Asks for the exact language, where FindResourceW passes 0 and takes the first one.
  HRSRC xml = FindResourceExW(module_, L"XML", MAKEINTRESOURCEW(110), 0x0409);
  ASSERT_NE(xml, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module_, xml)));
  // These two bytes are the UTF-16 little-endian byte order mark; the file is embedded byte for
  // byte, with no text conversion.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  // A handle is the address of an entry kept per module, so repeated lookups give equal handles,
  // through the narrow function too.
  EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(132), "binary"),
            FindResourceW(module_, MAKEINTRESOURCEW(132), L"BINARY"));
  EXPECT_FALSE(FreeResource(LoadResource(module_, xml)));
}

TEST_F(Resources, AbsentOnesAreRefused) {
  HMODULE stray = LoadLibraryW(pal::from_utf8(fvmodtest::stray_library()).c_str());
  ASSERT_NE(stray, nullptr);
  int on_stack = 0;
  // The error tells how far the search got. Number 110 exists as XML but not as RT_RCDATA, whose
  // type is present through number 7, so the name is reported missing; no bitmap exists at all, so
  // there the type is.
  struct Case {
    HMODULE module;
    LPCWSTR name;
    LPCWSTR type;
    DWORD error;
  } cases[] = {
      {module_, MAKEINTRESOURCEW(999), L"XML", ERROR_RESOURCE_NAME_NOT_FOUND},
      {module_, MAKEINTRESOURCEW(110), L"FIRMWARE", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {module_, MAKEINTRESOURCEW(110), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {module_, MAKEINTRESOURCEW(1), RT_BITMAP, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {module_, L"IDR_XML_SUPPORTED_SETTINGS", L"XML", ERROR_RESOURCE_NAME_NOT_FOUND},
      {stray, MAKEINTRESOURCEW(110), L"XML", ERROR_RESOURCE_DATA_NOT_FOUND},
      {reinterpret_cast<HMODULE>(&on_stack), MAKEINTRESOURCEW(110), L"XML", ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr) << c.error;
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  // Only language 0 falls back to the first entry; another language that is absent is an error
  // even though the resource exists.
  EXPECT_EQ(FindResourceExW(module_, L"XML", MAKEINTRESOURCEW(110), 0x0407), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));

  // The handle is looked up among the known entries by its address and is not read before that, so
  // a made-up pointer is refused without being followed.
  HRSRC made_up = reinterpret_cast<HRSRC>(&on_stack);
  SetLastError(0);
  EXPECT_EQ(LoadResource(module_, made_up), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(SizeofResource(module_, made_up), 0u);
  EXPECT_TRUE(FreeLibrary(stray));
}

TEST_F(Resources, AreGoneWithTheirModule) {
  HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(132), L"BINARY");
  ASSERT_NE(resource, nullptr);
  // Drops the only use, so the library is unloaded and its entries are forgotten with it.
  ASSERT_TRUE(FreeLibrary(module_));
  module_ = nullptr;
  SetLastError(0);
  // The handle alone decides the result; the module argument is not consulted.
  EXPECT_EQ(LoadResource(nullptr, resource), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProgramResources, NullModuleMeansTheProgram) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_RCDATA);
  ASSERT_NE(resource, nullptr) << GetLastError();
  EXPECT_EQ(resource_bytes(nullptr, resource), read_file(data_file("program.bin")));
  // Null is resolved to the program before the cache is searched, so both calls reach the same
  // entry.
  EXPECT_EQ(FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), RT_RCDATA), resource);
}

TEST_F(Resources, StringsComeFromTheStringTable) {
  wchar_t buffer[64];
  // Strings lie in blocks of 16. Number 1000 is in block (1000 >> 4) + 1 = 63 at place 1000 & 15 =
  // 8; number 17 is in block 2 at place 1.
  struct Case {
    UINT id;
    int size;
    const wchar_t* text;
  } cases[] = {
      {1000, 64, L"\\Tessaline\\OCREngine"},
      {100, 64, L"FVMODTEST"},
      {17, 64, L"Größe €"},
      {1000, 4, L"\\Te"},  // cut to the buffer, terminated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadStringW(module_, c.id, buffer, c.size), static_cast<int>(std::wcslen(c.text))) << c.id;
    EXPECT_EQ(std::wstring(buffer), c.text) << c.id;
  }
  // Three ways to be missing: 1001 is an empty place in the block that holds 1000, 5000 would need
  // block 313, and 0x10000 is beyond the 16-bit range and refused before any lookup.
  for (UINT missing : {1001u, 5000u, 0x10000u}) {
    SetLastError(0);
    // Filled first, to show that a failed call still leaves an empty, terminated text.
    buffer[0] = L'x';
    EXPECT_EQ(LoadStringW(module_, missing, buffer, 64), 0) << missing;
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND)) << missing;
  }
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module_, 1000, buffer, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  char narrow[64];
  // Eleven bytes for seven characters: "ö" and "ß" take two each, "€" takes three and the other
  // four one each.
  EXPECT_EQ(LoadStringA(module_, 17, narrow, 64), 11);
  EXPECT_STREQ(narrow, "Größe €");
  // Three bytes would end inside the "ö": the cut steps back before it.
  EXPECT_EQ(LoadStringA(module_, 17, narrow, 4), 2);
  EXPECT_STREQ(narrow, "Gr");
}

TEST(ResourceFormat, DamagedSectionsAreRefused) {
  pal::rc::ResourceItem named;
  named.type_name = "XML";
  named.id = 110;
  named.data = {1, 2, 3, 4, 5};
  pal::rc::ResourceItem numbered;
  numbered.type_number = 10;
  numbered.id = 7;
  numbered.data = {9};
  const std::vector<BYTE> chunk = pal::rc::build_chunk({named, numbered});
  ASSERT_EQ(chunk.size() % 16, 0u);

  std::vector<pal::rc::ResourceView> views;
  std::vector<BYTE> two = chunk;
  // The parser must step over zero fill and go on to the next chunk.
  two.insert(two.end(), 16, 0);  // fill that a linker may leave between chunks
  two.insert(two.end(), chunk.begin(), chunk.end());
  ASSERT_TRUE(pal::rc::parse_section(two.data(), two.size(), views));
  // Two chunks of two items each, in order, so the last view is the numbered item of the second
  // chunk.
  ASSERT_EQ(views.size(), 4u);
  EXPECT_EQ(views[0].type_name, L"XML");
  EXPECT_EQ(std::vector<BYTE>(views[0].data, views[0].data + views[0].size), named.data);
  EXPECT_EQ(views[3].type_number, 10u);

  constexpr std::size_t kEntry = pal::rc::kHeaderSize;  // the first entry
  // Each case damages one thing: a 32-bit value is written at one offset, or the section is cut to
  // a given length. The very large values would wrap or leave the section if offset and length
  // were added unchecked.
  struct Case {
    const char* what;
    std::size_t at;
    DWORD value;
    std::size_t keep;  // bytes of the section kept (0: all)
  } cases[] = {
      {"magic", 0, 0x12345678, 0},
      {"header size", 8, 8, 0},
      {"entry count", 12, 0x10000000, 0},
      {"chunk size beyond the section", 16, 0x7FFFFFF0, 0},
      {"chunk size not aligned", 16, static_cast<DWORD>(chunk.size() - 4), 0},
      {"entry size", 20, 4, 0},
      {"type name outside", kEntry + 4, 0xFFFFFFF0, 0},
      {"type name length", kEntry + 8, 0x7FFFFFFF, 0},
      {"language", kEntry + 16, 0x10000, 0},
      {"data offset outside", kEntry + 20, 0xFFFFFFF0, 0},
      {"data size wrapping", kEntry + 24, 0xFFFFFFFF, 0},
      {"truncated section", 0, 0, chunk.size() - 16},
      {"truncated header", 0, 0, 20},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that damage does not add up and hide which check refused it.
    std::vector<BYTE> bad = chunk;
    if (c.keep) {
      bad.resize(c.keep);
    } else {
      pal::rc::put_u32(bad, c.at, c.value);
    }
    // Starts with one entry, so the emptiness check proves that a refused section clears the
    // output and leaves no partial result.
    views.assign(1, {});
    EXPECT_FALSE(pal::rc::parse_section(bad.data(), bad.size(), views)) << c.what;
    EXPECT_TRUE(views.empty()) << c.what;
  }
}

}  // namespace
