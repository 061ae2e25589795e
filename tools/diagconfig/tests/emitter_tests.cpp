/*
 * Calls the emitter library's Emit function directly, without COM or the server, and checks what
 * reaches the disk. Each test writes an [Output] section, emits lines whose source is
 * "component.feature", and reads the log files back. The component part selects the output, while
 * the whole source is printed in the line. Emit returns nothing, so a refused line shows only by
 * its absence from the files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pal/modules/modules.h"
#include "test_support.h"

namespace {

using namespace fvdiagconfigtest;
namespace fs = std::filesystem;

using EmitFn = void (*)(const wchar_t*, DWORD, DWORD, DWORD, const wchar_t*, const wchar_t*, const wchar_t*);

// Answers null when the library or its entry is missing, so callers assert first. The cast is
// unchecked: EmitFn must match the signature of Emit exactly. The library is not freed here, which
// keeps the returned pointer usable.
EmitFn emitter() {
  // By a bare name, as the loader finds the package's libraries.
  HMODULE library = LoadLibraryW(L"FvDiagEmit.dll");
  return library ? reinterpret_cast<EmitFn>(GetProcAddress(library, "Emit")) : nullptr;
}

std::string diagnostics_folder() { return native(L"C:\\ProgramData\\Corvantis\\Diagnostics"); }

TEST(Emitter, AppendsFormattedLinesToTheConfiguredFile) {
  write_config("[Output]\nFV7310=C:\\ProgramData\\Corvantis\\Diagnostics\\driver.log\n");
  EmitFn emit = emitter();
  ASSERT_NE(emit, nullptr);
  emit(L"Corvantis", 1, 10, 11, L"2024-03-05 14:07:09:045", L"FV7310.KPX Base LLD", L"open failed: 0x8003");
  // The component ends at the first dot, so "FV7310.USB Device.Data" still goes to FV7310's file.
  // The text is written as UTF-8, with its angle brackets unchanged.
  emit(L"Corvantis", 4, 10, 12, L"2024-03-05 14:07:09:046", L"FV7310.USB Device.Data", L"Größe <Result/>");
  // A null text still produces a line, which ends after the colon and space.
  emit(L"Corvantis", 2, 10, 12, L"2024-03-05 14:07:09:047", L"FV7310.USB Device", nullptr);
  emit(L"Corvantis", 8, 10, 12, L"2024-03-05 14:07:09:048", L"FV7310.USB Device", L"odd level");

  const std::string path = diagnostics_folder() + "/driver.log";
  EXPECT_EQ(read_file(path),
            "2024-03-05 14:07:09:045 [10:11] ERROR FV7310.KPX Base LLD: open failed: 0x8003\n"
            "2024-03-05 14:07:09:046 [10:12] INFO FV7310.USB Device.Data: Größe <Result/>\n"
            "2024-03-05 14:07:09:047 [10:12] WARNING FV7310.USB Device: \n"
            "2024-03-05 14:07:09:048 [10:12] LEVEL 8 FV7310.USB Device: odd level\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The emitter creates the log itself, readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A changed configuration is followed from the next line on.
  write_config("[Output]\nFV7310=C:\\ProgramData\\Corvantis\\Diagnostics\\other.log\n");
  emit(L"Corvantis", 1, 1, 1, L"t", L"FV7310.X", L"moved");
  EXPECT_EQ(read_file(diagnostics_folder() + "/other.log"), "t [1:1] ERROR FV7310.X: moved\n");
}

TEST(Emitter, WritesOnlyWhereItIsSafeAndNeverBlocks) {
  write_config(
      "[Output]\n"
      "Linked=C:\\ProgramData\\Corvantis\\Diagnostics\\linked.log\n"
      "Pipe=C:\\ProgramData\\Corvantis\\Diagnostics\\pipe.log\n"
      "Folder=C:\\ProgramData\\Corvantis\\Diagnostics\n"
      "Logger=syslog\n");
  const std::string folder = diagnostics_folder();
  const std::string target = folder + "/target.txt";
  {
    std::ofstream out(target);
    out << "keep";
  }
  // If the link were followed, the emitted line would be appended to target.txt behind "keep".
  fs::create_symlink(target, folder + "/linked.log");
  ASSERT_EQ(mkfifo((folder + "/pipe.log").c_str(), 0600), 0);

  EmitFn emit = emitter();
  ASSERT_NE(emit, nullptr);
  const wchar_t* sources[] = {
      L"Linked.F",     // a symbolic link is not followed
      L"Pipe.F",       // a pipe without a reader would block: left alone
      L"Folder.F",     // not a file
      L"Logger.F",     // goes to syslog, not to a file
      L"../Escape.F",  // no plain component name
      L"Default.F",    // no entry: the component's default file
      L"Default",      // a source without a feature
  };
  // Getting past this loop is part of the test: opening a pipe for writing normally waits for a
  // reader, and there is none here.
  for (const wchar_t* source : sources) emit(L"Corvantis", 1, 1, 1, L"t", source, L"line");
  // These three calls must leave no trace. Two of them use the source Default.F, so a fallback to
  // some default company would show up as an extra line in Default.log.
  emit(L"..", 1, 1, 1, L"t", L"Default.F", L"bad company");
  emit(nullptr, 1, 1, 1, L"t", L"Default.F", L"no company");
  emit(L"Corvantis", 1, 1, 1, L"t", nullptr, L"no source");

  EXPECT_EQ(read_file(target), "keep");
  EXPECT_FALSE(fs::exists(folder + "/Logger.log"));
  EXPECT_FALSE(fs::exists(folder + "/../Escape.log"));
  EXPECT_FALSE(fs::exists(folder + "/Escape.log"));
  // Exactly two lines: "Default.F" and "Default" both resolve to the component Default and so
  // share its file.
  EXPECT_EQ(read_file(folder + "/Default.log"), "t [1:1] ERROR Default.F: line\nt [1:1] ERROR Default: line\n");
}

}  // namespace
