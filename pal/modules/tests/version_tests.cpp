/*
 * Checks that version information can be read from library files on disk, through the wide, the
 * narrow and the dynamically bound functions. The tests mostly follow the order that callers must
 * keep: ask for the size, fill a buffer of that size, then query values that point into the
 * buffer. Small helpers wrap these steps and turn a failed lookup into a fixed text, so that
 * absence can be compared like any value. The damage test writes altered copies of a good library
 * under FV_ROOT and expects an error for each of them.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pal/modules/modules.h"
#include "pal/paths/paths.h"
#include "pal/testing/testing.h"
#include "test_support.h"

namespace {

using fvmodtest::read_file;
using fvmodtest::windows;
using fvmodtest::write_file;

// Returns a buffer of exactly the reported size. An empty vector means that the size call failed,
// and GetLastError then still holds the reason for the caller's message.
std::vector<BYTE> version_block(const std::wstring& file) {
  // A nonzero start value shows that the function itself writes the zero.
  DWORD handle = 77;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
  return block;
}

// Looks a key up in the one string table the tests use: 0409 is the language and 04b0 the code
// page, 1200 in hexadecimal. The text is copied into the result, so it may outlive the block.
std::wstring string_value(const std::vector<BYTE>& block, const std::wstring& key) {
  wchar_t* text = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), (L"\\StringFileInfo\\040904b0\\" + key).c_str(),
                      reinterpret_cast<LPVOID*>(&text), &length)) {
    return L"(missing)";
  }
  // For texts the length counts characters with the terminator, so "3.1" gives 4.
  EXPECT_EQ(length, std::wcslen(text) + 1) << key;
  return text;
}

// What the driver's and installer's file-version helper does: bind the three
// functions of "Version.dll" by name and read FileVersion through the first
// translation.
std::wstring file_version_string(const std::wstring& path) {
  using SizeFn = DWORD (*)(LPCWSTR, LPDWORD);
  using InfoFn = BOOL (*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL (*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  // This text stays the result whenever a later step fails, so the tests recognise a failed lookup
  // by it.
  std::wstring result = L"X, X, X, X";
  HMODULE library = LoadLibraryW(L"Version.dll");
  if (!library) return L"(no library)";
  auto size_fn = reinterpret_cast<SizeFn>(GetProcAddress(library, "GetFileVersionInfoSizeW"));
  auto info_fn = reinterpret_cast<InfoFn>(GetProcAddress(library, "GetFileVersionInfoW"));
  auto query_fn = reinterpret_cast<QueryFn>(GetProcAddress(library, "VerQueryValueW"));
  // All three pointers are needed before the first call; a missing export leaves the default
  // result.
  if (size_fn && info_fn && query_fn) {
    DWORD ignored = 0;
    DWORD size = size_fn(path.c_str(), &ignored);
    std::vector<BYTE> data(size);
    WORD* translation = nullptr;
    UINT translation_length = 0;
    if (size && info_fn(path.c_str(), 0, size, data.data()) &&
        query_fn(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                 &translation_length)) {
      // The path has 16 characters up to the second backslash, 8 hexadecimal digits and 12 for
      // "\FileVersion": 36, and 37 with the terminator. Translation values 0x0409 and 1200 give
      // "040904b0".
      wchar_t block[37];
      std::swprintf(block, 37, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
      wchar_t* text = nullptr;
      UINT length = 0;
      // The text points into data, so it is copied into result before data goes out of scope.
      if (query_fn(data.data(), block, reinterpret_cast<LPVOID*>(&text), &length)) result = text;
    }
  }
  // The function pointers come from this library, so it is released only after their last use.
  FreeLibrary(library);
  return result;
}

// The file is named by its full Windows path, so the lookup does not depend on the library being
// loaded or on the package's folder.
TEST(VersionInfo, IsReadFromTheFileWithoutLoadingIt) {
  const std::vector<BYTE> block = version_block(windows(FVMODTEST_NOLOAD));
  ASSERT_FALSE(block.empty()) << GetLastError();
  // The test library can carry a constructor that leaves a marker file when it is loaded. The
  // missing file and the null module handle below are two independent signs that only the file's
  // bytes were read.
  EXPECT_FALSE(fvmodtest::exists(pal::fv_root() + "/fvmodtest_noload.loaded")) << "the library's code ran";
  EXPECT_EQ(GetModuleHandleW(L"fvmodtest_noload.dll"), nullptr);

  // Everything from the defaults: the project's version and the target's name.
  EXPECT_EQ(string_value(block, L"FileVersion"), pal::from_utf8(FVMODTEST_PROJECT_VERSION));
  EXPECT_EQ(string_value(block, L"ProductVersion"), pal::from_utf8(FVMODTEST_PROJECT_VERSION));
  EXPECT_EQ(string_value(block, L"OriginalFilename"), L"fvmodtest_noload.dll");
  EXPECT_EQ(string_value(block, L"InternalName"), L"fvmodtest_noload");
  // No default exists for this key, so it has to be absent rather than present with an empty text.
  EXPECT_EQ(string_value(block, L"CompanyName"), L"(missing)");
}

TEST(VersionInfo, AnswersTheFixedInfoTheTranslationAndStrings) {
  const std::vector<BYTE> block = version_block(pal::from_utf8(FVMODTEST_ALPHA));
  ASSERT_FALSE(block.empty()) << GetLastError();

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020005u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x0007000Bu);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00030001u);
  // The product version 3.1 has no third and fourth part, so the low DWORD is zero.
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                             &length));
  // Binary values report their length in bytes, unlike texts: two WORDs make 4.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);

  struct Case {
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {L"FileVersion", L"2, 5, 7, 11"},
      {L"ProductVersion", L"3.1"},
      {L"CompanyName", L"Corvantis"},
      {L"FileDescription", L"Loader test library"},
      {L"ProductName", L"Folivar 7310 Größe"},
      {L"OriginalFilename", L"fvmodtest_alpha.dll"},
      {L"InternalName", L"fvmodtest_alpha"},
      {L"LegalCopyright", L"(missing)"},
  };
  for (const Case& c : cases) EXPECT_EQ(string_value(block, c.key), c.value) << c.key;

  wchar_t* text = nullptr;
  // Block names and keys are matched without regard to case.
  EXPECT_TRUE(VerQueryValueW(block.data(), L"\\stringfileinfo\\040904B0\\fileversion",
                             reinterpret_cast<LPVOID*>(&text), &length));
  // A wrong string table and an unknown top-level block must give the same error, whichever level
  // of the path fails.
  for (const wchar_t* missing : {L"\\StringFileInfo\\04070000\\FileVersion", L"\\NoSuchBlock"}) {
    // Clearing the error first makes sure that the code checked below was set by this call.
    SetLastError(0);
    EXPECT_FALSE(VerQueryValueW(block.data(), missing, reinterpret_cast<LPVOID*>(&text), &length)) << missing;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND)) << missing;
  }

  // The narrow functions give the same buffer with UTF-8 texts.
  DWORD handle = 0;
  // One buffer serves both character widths, so the narrow size has to equal the wide one.
  ASSERT_EQ(GetFileVersionInfoSizeA(FVMODTEST_ALPHA, &handle), block.size());
  std::vector<BYTE> narrow(block.size());
  ASSERT_TRUE(GetFileVersionInfoA(FVMODTEST_ALPHA, 0, static_cast<DWORD>(narrow.size()), narrow.data()));
  char* product = nullptr;
  ASSERT_TRUE(VerQueryValueA(narrow.data(), "\\StringFileInfo\\040904b0\\ProductName",
                             reinterpret_cast<LPVOID*>(&product), &length));
  EXPECT_STREQ(product, "Folivar 7310 Größe");
  // Here the length counts UTF-8 bytes. The text has 18 characters, but ö and ß take two bytes
  // each, so the result is 20 plus the terminator, 21.
  EXPECT_EQ(length, std::strlen(product) + 1);

  SetLastError(0);
  // One byte too few must already be refused, which pins the reported size as the exact minimum.
  std::vector<BYTE> short_buffer(block.size() - 1);
  EXPECT_FALSE(GetFileVersionInfoW(pal::from_utf8(FVMODTEST_ALPHA).c_str(), 0,
                                   static_cast<DWORD>(short_buffer.size()), short_buffer.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // A buffer that GetFileVersionInfo did not fill is a bad argument, not a block with a missing
  // entry, and the error must tell the two apart.
  std::vector<BYTE> foreign(64, 0);
  SetLastError(0);
  EXPECT_FALSE(VerQueryValueW(foreign.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(VersionInfo, FindsFilesByWindowsAndBareNames) {
  const DWORD size = GetFileVersionInfoSizeW(pal::from_utf8(FVMODTEST_ALPHA).c_str(), nullptr);
  ASSERT_GT(size, 0u);
  // Cuts off the file name and its slash, so that a backslash and another spelling of the name can
  // be appended.
  const std::string folder = std::string(FVMODTEST_ALPHA).substr(0, std::string(FVMODTEST_ALPHA).rfind('/'));
  // The Windows name in a folder, the Windows name alone (the package's
  // folder), our file name alone.
  for (const std::wstring& name : {windows(folder) + L"\\FVMODTEST_ALPHA.DLL", std::wstring(L"fvmodtest_alpha.dll"),
                                   std::wstring(L"libfvmodtest_alpha.so")}) {
    // An equal size stands for having found the same file. The upper-case spelling also checks
    // that case does not matter.
    EXPECT_EQ(GetFileVersionInfoSizeW(name.c_str(), nullptr), size) << name;
  }
  // A bare name also finds a loaded library outside the package's folder: this
  // one has no version information, which is a different answer from "no
  // such file".
  SetLastError(0);
  // This query has to come before the load: afterwards the same name resolves through the loaded
  // libraries and gives the other error.
  EXPECT_EQ(GetFileVersionInfoSizeW(L"fvmodtest_stray.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HMODULE stray = LoadLibraryW(pal::from_utf8(fvmodtest::stray_library()).c_str());
  ASSERT_NE(stray, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeW(L"fvmodtest_stray.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // Gives back the reference taken above, so that this test does not keep the library findable by
  // its bare name.
  EXPECT_TRUE(FreeLibrary(stray));
}

// The error shows how far the lookup came: no such file in an existing folder, no such folder, a
// file that exists but holds no version information, or an unusable name.
TEST(VersionInfo, MissingAndUnversionedFilesAreRefused) {
  struct Case {
    std::wstring name;
    DWORD error;
  } cases[] = {
      {L"fvmodtest_missing.dll", ERROR_FILE_NOT_FOUND},
      {L"C:\\missing.dll", ERROR_FILE_NOT_FOUND},
      {L"C:\\No Folder\\missing.dll", ERROR_PATH_NOT_FOUND},
      {windows(fvmodtest::data_file("program.bin")), ERROR_RESOURCE_TYPE_NOT_FOUND},   // not a program file
      {windows(fvmodtest::stray_library()), ERROR_RESOURCE_TYPE_NOT_FOUND},            // no resources
      {windows(fvtest::self_exe()), ERROR_RESOURCE_TYPE_NOT_FOUND},                    // resources, no version
      {L"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    DWORD handle = 77;
    EXPECT_EQ(GetFileVersionInfoSizeW(c.name.c_str(), &handle), 0u) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    EXPECT_EQ(handle, 0u);
    // The size of this buffer plays no part, because the file's error is found before the length
    // is compared.
    BYTE buffer[256];
    EXPECT_FALSE(GetFileVersionInfoW(c.name.c_str(), 0, sizeof buffer, buffer)) << c.name;
  }
}

// Byte positions inside a copy of the test library, for the damage cases.
struct Layout {
  // Position of the header entry, not of the section's contents.
  std::size_t section_header = 0;  // of the resource section
  std::size_t chunk = 0;           // its first chunk
  // Start of the version block, where its 16-bit length field stands.
  std::size_t version_blob = 0;
};

// Finds the positions by walking the ELF section table. The input must be an intact library, since
// no offset is checked here; positions whose section is not found stay 0.
Layout layout_of(const std::vector<unsigned char>& file) {
  Layout out;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  Elf64_Shdr names;
  // The header names, by index, the section that holds the section names; each sh_name below is an
  // offset into that section's contents.
  std::memcpy(&names, file.data() + header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr), sizeof names);
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
    Elf64_Shdr section;
    std::memcpy(&section, file.data() + at, sizeof section);
    if (std::strcmp(reinterpret_cast<const char*>(file.data() + names.sh_offset + section.sh_name), "fv_resources") ==
        0) {
      out.section_header = at;
      out.chunk = section.sh_offset;
    }
  }
  // The loop below also visits the terminating zero, so the pattern is 16 characters or 32 bytes
  // long and cannot match a longer key that starts the same way.
  const char16_t key[] = u"VS_VERSION_INFO";
  std::vector<unsigned char> pattern;
  for (char16_t c : key) {
    // Low byte first, as the UTF-16 key is stored in the file.
    pattern.push_back(static_cast<unsigned char>(c));
    pattern.push_back(static_cast<unsigned char>(c >> 8));
  }
  auto found = std::search(file.begin() + static_cast<std::ptrdiff_t>(out.chunk), file.end(), pattern.begin(),
                           pattern.end());
  // Three 16-bit fields, the length, value length and type, stand before the key: 6 bytes.
  out.version_blob = static_cast<std::size_t>(found - file.begin()) - 6;
  return out;
}

// Callers name T explicitly because it decides how many bytes are overwritten: Elf64_Half changes
// two, while a deduced int would change four and spoil the neighbouring field. The range must lie
// inside the file.
template <class T>
void poke(std::vector<unsigned char>& file, std::size_t at, T value) {
  std::memcpy(file.data() + at, &value, sizeof value);
}

TEST(VersionInfo, DamagedFilesAreRefusedCleanly) {
  const std::vector<unsigned char> good = read_file(FVMODTEST_ALPHA);
  const Layout at = layout_of(good);
  // Offset 0 belongs to the ELF header, so it can only mean that the section was not found.
  // Without this check the cases would damage the wrong bytes.
  ASSERT_NE(at.section_header, 0u);
  ASSERT_NE(at.chunk, 0u);
  // The cases go from the outside in: the file's length, the ELF header, the section header, the
  // chunk, and last the version block. Cutting to 40 bytes, for example, leaves less than the 64
  // bytes of an ELF header.
  struct Case {
    const char* what;
    void (*damage)(std::vector<unsigned char>&, const Layout&);
  } cases[] = {
      {"cut in half", [](auto& f, const Layout&) { f.resize(f.size() / 2); }},
      {"cut inside the ELF header", [](auto& f, const Layout&) { f.resize(40); }},
      {"section headers beyond the end",
       [](auto& f, const Layout&) { poke<Elf64_Off>(f, offsetof(Elf64_Ehdr, e_shoff), f.size() - 8); }},
      {"section count too large",
       [](auto& f, const Layout&) { poke<Elf64_Half>(f, offsetof(Elf64_Ehdr, e_shnum), 0xFF00); }},
      {"name table index out of range",
       [](auto& f, const Layout&) { poke<Elf64_Half>(f, offsetof(Elf64_Ehdr, e_shstrndx), 0xFEFF); }},
      {"section beyond the end",
       [](auto& f, const Layout& l) {
         // Only 4 bytes remain behind this offset, so the section's contents run past the end of
         // the file.
         poke<Elf64_Off>(f, l.section_header + offsetof(Elf64_Shdr, sh_offset), f.size() - 4);
       }},
      {"section size beyond the end",
       [](auto& f, const Layout& l) {
         poke<Elf64_Xword>(f, l.section_header + offsetof(Elf64_Shdr, sh_size), 0x7FFFFFFFFFFFull);
       }},
      {"chunk size beyond the section", [](auto& f, const Layout& l) { poke<std::uint32_t>(f, l.chunk + 16, 0x7FFFFFF0u); }},
      {"data offset outside the chunk",
       [](auto& f, const Layout& l) { poke<std::uint32_t>(f, l.chunk + 32 + 20, 0xFFFFFFF0u); }},
      {"version block longer than its resource",
       [](auto& f, const Layout& l) { poke<std::uint16_t>(f, l.version_blob, 0xFFFF); }},
      {"version block shorter than its header",
       [](auto& f, const Layout& l) { poke<std::uint16_t>(f, l.version_blob, 4); }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case starts from a fresh copy, so damage does not add up and a failure points to one
    // cause.
    std::vector<unsigned char> file = good;
    cases[i].damage(file, at);
    // The file gets the native "lib" and ".so" form, while the query below uses the Windows name;
    // the lookup has to map damaged3.dll to libdamaged3.so.
    const std::string path = pal::fv_root() + "/drive_c/Damaged/libdamaged" + std::to_string(i) + ".so";
    write_file(path, file);
    const std::wstring name = L"C:\\Damaged\\damaged" + std::to_wstring(i) + L".dll";
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(name.c_str(), nullptr), 0u) << cases[i].what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT)) << cases[i].what;
    // A caller that binds the functions by name must fall back to its default text, not read a
    // partly filled buffer.
    EXPECT_EQ(file_version_string(name), L"X, X, X, X") << cases[i].what;
  }
}

// Covers a full path and a bare name that succeed, then a library without version information and
// a missing file, which both leave the default text.
TEST(VersionInfo, VersionDllServesTheFileVersionHelper) {
  EXPECT_EQ(file_version_string(windows(FVMODTEST_ALPHA)), L"2, 5, 7, 11");
  EXPECT_EQ(file_version_string(L"fvmodtest_alpha.dll"), L"2, 5, 7, 11");
  EXPECT_EQ(file_version_string(windows(fvmodtest::stray_library())), L"X, X, X, X");
  EXPECT_EQ(file_version_string(L"C:\\missing.dll"), L"X, X, X, X");
}

}  // namespace
