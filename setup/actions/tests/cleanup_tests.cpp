#include <sys/stat.h>
#include <unistd.h>

#include "pal/paths/folders.h"
#include "pal/registry/registry.h"
#include "setup/actions/actions.h"
#include "setup/actions/tests/actions_fixture.h"

namespace kpxactions_test {
namespace {

const std::wstring kAlice = L"S-1-5-21-0-0-0-1001", kBob = L"S-1-5-21-0-0-0-1002";

void MakeKey(const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  RegCloseKey(key);
}

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(UserRegistry, OtherProductsCalibrationKeepsTheMakerKeyInBothCleanups) {
  // Alice: the product under both keys (stored in lower case), another product
  // that sorts right after it with calibration profiles, and a backup key.
  // Bob: only the product and a backup key.
  for (const std::wstring& hive : {kAlice, kBob}) {
    MakeKey(hive + L"\\Software\\Corvantis\\KPX 1.0\\fv7310\\Settings");
    MakeKey(hive + L"\\Software\\Corvantis\\Presslink 4.0\\fv7310\\Settings");
    MakeKey(hive + L"\\Software\\Corvantis Backup\\Old");
  }
  MakeKey(kAlice + L"\\Software\\Corvantis\\Presslink 4.0\\FV7310A\\CalibrationProfiles");
  MakeKey(kBob + L"\\Software\\Other Maker");
  CleanupUserRegistry(L"FV7310");
  EXPECT_FALSE(KeyExists(kAlice + L"\\Software\\Corvantis\\KPX 1.0\\fv7310"));
  EXPECT_FALSE(KeyExists(kAlice + L"\\Software\\Corvantis\\Presslink 4.0\\fv7310"));
  EXPECT_TRUE(KeyExists(kAlice + L"\\Software\\Corvantis\\Presslink 4.0\\FV7310A\\CalibrationProfiles"));
  EXPECT_FALSE(KeyExists(kAlice + L"\\Software\\Corvantis Backup"));
  EXPECT_FALSE(KeyExists(kBob + L"\\Software\\Corvantis"));
  EXPECT_FALSE(KeyExists(kBob + L"\\Software\\Corvantis Backup"));
  EXPECT_TRUE(KeyExists(kBob + L"\\Software\\Other Maker"));
  // The maker-wide cleanup keeps Alice's calibration profiles by the same rule.
  MakeKey(kAlice + L"\\Software\\Corvantis Backup\\Again");
  DeleteMakerKeys();
  EXPECT_TRUE(KeyExists(kAlice + L"\\Software\\Corvantis\\Presslink 4.0\\FV7310A\\CalibrationProfiles"));
  EXPECT_FALSE(KeyExists(kAlice + L"\\Software\\Corvantis Backup"));
  RegDeleteTreeW(HKEY_USERS, (kAlice + L"\\Software\\Corvantis\\Presslink 4.0\\FV7310A\\CalibrationProfiles").c_str());
  RegDeleteKeyW(HKEY_USERS, (kAlice + L"\\Software\\Corvantis\\Presslink 4.0\\FV7310A\\CalibrationProfiles").c_str());
  DeleteMakerKeys();
  EXPECT_FALSE(KeyExists(kAlice + L"\\Software\\Corvantis"));
}

TEST(UserRegistry, EveryKeyAfterADeletedOneIsStillExamined) {
  HKEY key = nullptr;
  const std::wstring base = kAlice + L"\\Software\\Corvantis\\Presslink 4.0";
  for (const wchar_t* name : {L"AAA", L"FV7310", L"FV7310B"}) MakeKey(base + L"\\" + name);
  MakeKey(base + L"\\FV7310B\\CalibrationProfiles");
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, base.c_str(), 0, KEY_ALL_ACCESS, &key), 0);
  EXPECT_TRUE(DeleteProductSubkey(key, L"fv7310"));
  RegCloseKey(key);
  EXPECT_FALSE(KeyExists(base + L"\\FV7310"));
  EXPECT_TRUE(KeyExists(base + L"\\AAA"));
}

// Profiles under C:\Users of the test's root: the running account's own and
// two more.
class Profiles : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    wchar_t local[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local), S_OK);
    users_ = std::filesystem::path(Native(local)).parent_path().parent_path().parent_path();
  }
  std::filesystem::path Presets(const std::string& user) {
    return users_ / user / "AppData" / "Local" / "Corvantis" / "TWAIN" / "FV7310";
  }
  std::filesystem::path users_;
};

TEST_F(Profiles, PresetFoldersGoInEveryProfileAndNothingOutsideThem) {
  const std::string outside = fvtest::root() + "/outside";
  Write(outside + "/precious.txt", "keep");
  // Alice: nested presets, a link to a folder outside and a link to a file
  // outside planted among them, and a dot file that stays.
  Write((Presets("alice") / "Profile A" / "sub" / "p.xml").string(), "x");
  std::filesystem::create_directory_symlink(outside, Presets("alice") / "escape");
  std::filesystem::create_symlink(outside + "/precious.txt", Presets("alice") / "file-link");
  // Bob: his Corvantis folder is a link to outside.
  std::filesystem::create_directories(users_ / "bob" / "AppData" / "Local");
  std::filesystem::create_directory_symlink(outside, users_ / "bob" / "AppData" / "Local" / "Corvantis");
  Write(outside + "/TWAIN/FV7310/x.txt", "keep too");
  // Carol: presets in a folder that another account planted.
  Write((Presets("carol") / "c.xml").string(), "x");
  ASSERT_EQ(chown(Presets("carol").c_str(), 4242, 4242), 0);
  // A plain file among the profiles is passed over.
  Write((users_ / "notes.txt").string(), "n");

  DeleteUserTwainFolders(L"FV7310");
  EXPECT_FALSE(std::filesystem::exists(users_ / "alice" / "AppData" / "Local" / "Corvantis"));
  EXPECT_EQ(Slurp(outside + "/precious.txt"), "keep");
  EXPECT_EQ(Slurp(outside + "/TWAIN/FV7310/x.txt"), "keep too");
  EXPECT_TRUE(std::filesystem::is_symlink(users_ / "bob" / "AppData" / "Local" / "Corvantis"));
  EXPECT_TRUE(std::filesystem::exists(Presets("carol") / "c.xml"));
  EXPECT_NE(Log().find("DeleteDirectory: C:\\Users\\alice\\AppData\\Local\\Corvantis\\TWAIN\\FV7310\r\n"),
            std::string::npos);
}

TEST_F(Profiles, AModelThatIsNoNameRemovesNothing) {
  Write((users_ / "alice" / "AppData" / "Local" / "keep.txt").string(), "k");
  for (const wchar_t* model : {L"..\\..\\..", L"..", L"a\\b", L""}) DeleteUserTwainFolders(model);
  EXPECT_TRUE(std::filesystem::exists(users_ / "alice" / "AppData" / "Local" / "keep.txt"));
}

TEST_F(Profiles, FolderFilesWithoutDescendKeepTheSubfolders) {
  const std::string folder = fvtest::root() + "/folder";
  Write(folder + "/a.txt", "a");
  Write(folder + "/sub/b.txt", "b");
  Write(folder + "/.hidden", "h");
  DeleteFolderFiles(pal::to_windows_path(folder), false);
  EXPECT_FALSE(std::filesystem::exists(folder + "/a.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/sub/b.txt"));
  EXPECT_EQ(Log().find("RemoveDirectory to"), std::string::npos);
  // With descend, everything goes but the dot file, whose folder stays with a
  // message.
  DeleteFolderFiles(pal::to_windows_path(folder), true);
  EXPECT_FALSE(std::filesystem::exists(folder + "/sub"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/.hidden"));
  EXPECT_NE(Log().find("RemoveDirectory to"), std::string::npos);
}

}  // namespace
}  // namespace kpxactions_test
