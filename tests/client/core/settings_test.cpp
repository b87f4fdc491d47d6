/*
 * Tests the settings store: a private folder and INI file that tolerate damaged, mixed-case and
 * oversized content, a stored session that counts only when uid, sid and secret are all present,
 * the first-run flag, and the choice of client identifier. It also covers password encryption and
 * cleaning settings text into UTF-8. Each fixture test works in a fresh folder made by mkdtemp and
 * removed afterwards. When a test needs bytes the store would never write itself, it puts them on
 * disk with WriteRaw.
 */
#include "client/core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "client/core/crypto.h"
#include "platform/system/roots.h"

namespace tw::client {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place and returns null on failure; on success the buffer holds
    // the new folder's path.
    char pattern[] = "/tmp/tw_settings_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(root_, ec);
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  // Parent folders are made first. Binary mode writes the bytes as given, including CR, BOM and
  // control bytes.
  static void WriteRaw(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Only the permission bits are kept, so a mode compares directly with 0700 or 0600.
    return st.st_mode & 0777;
  }

  std::string root_;
};

TEST_F(SettingsTest, FolderAndFileArePrivate) {
  sys::Roots roots = sys::Roots::Under(root_);
  std::string folder = SettingsFolder(roots);
  // The settings folder is the roots' low-data folder, made on demand with owner-only access.
  EXPECT_EQ(folder, roots.LowDataDir());
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Mode(folder), 0700u);

  SettingsFile settings(IniPathIn(folder));
  EXPECT_EQ(settings.path(), folder + "/tavolowifi.ini");
  EXPECT_FALSE(settings.Exists());
  ASSERT_TRUE(settings.Write(kKeySession, "secret"));
  EXPECT_TRUE(settings.Exists());
  EXPECT_EQ(Mode(settings.path()), 0600u);

  // A file someone made readable by all is narrowed by the next write.
  chmod(settings.path().c_str(), 0644);
  // A write brings the file's mode back to 0600 and keeps earlier keys.
  ASSERT_TRUE(settings.Write(kKeySid, "abc"));
  EXPECT_EQ(Mode(settings.path()), 0600u);
  EXPECT_EQ(settings.Read(kKeySession), "secret");
}

TEST_F(SettingsTest, AFolderThatCannotBeMadeLeavesReadsEmptyAndWritesFailing) {
  // The settings folder's place is taken by a file.
  sys::Roots roots = sys::Roots::Under(root_);
  // A plain file occupies the folder's path, so the folder cannot be created.
  WriteRaw(roots.LowDataDir(), "not a folder");
  SettingsFile settings(IniPathIn(SettingsFolder(roots)));
  EXPECT_FALSE(settings.Exists());
  EXPECT_EQ(settings.Read(kKeyUsername), "");
  // ReadInt falls back to its default when nothing can be read.
  EXPECT_EQ(settings.ReadInt(kKeyFirstRun, 1), 1);
  EXPECT_FALSE(settings.Write(kKeyUsername, "13800138000"));
  EXPECT_EQ(ReadStoredSession(settings).Usable(), false);
}

TEST_F(SettingsTest, LongValuesAreReadWhole) {
  SettingsFile settings(Path("tavolowifi.ini"));
  // A 120-character sid and a secret longer than 49 characters must come back in full, along with
  // the uid parsed as a number.
  const std::string sid(120, 's');
  const std::string secret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  ASSERT_GT(secret.size(), 49u);
  ASSERT_TRUE(settings.Write(kKeySid, sid));
  ASSERT_TRUE(settings.Write(kKeySession, secret));
  ASSERT_TRUE(settings.Write(kKeyUid, "57"));
  StoredSession stored = ReadStoredSession(settings);
  EXPECT_EQ(stored.sid, sid);
  EXPECT_EQ(stored.session_secret, secret);
  EXPECT_EQ(stored.uid, 57);
  EXPECT_TRUE(stored.Usable());
}

TEST_F(SettingsTest, StoredSessionIsUsableOnlyWhole) {
  // The cases show the rules. A session counts only with a nonzero uid, a sid and a non-empty
  // session. CRLF, a missing final newline, a leading BOM, mixed-case section and key names, and
  // stray lines before the section are all tolerated.
  struct Case {
    const char* content;
    bool usable;
  } cases[] = {
      {"[tavolowifi]\nuid=7\nsid=abc\nsession=xyz\n", true},
      {"[tavolowifi]\nuid=0\nsid=abc\nsession=xyz\n", false},
      {"[tavolowifi]\nsid=abc\nsession=xyz\n", false},
      {"[tavolowifi]\nuid=7\nsid=abc\nsession=\n", false},  // after sign-out
      {"[tavolowifi]\nuid=7\nsession=xyz\n", false},
      {"[tavolowifi]\r\nuid=7\r\nsid=abc\r\nsession=xyz", true},  // CRLF, no final newline
      {"\xEF\xBB\xBF[tavolowifi]\nuid=7\nsid=abc\nsession=xyz\n", true},
      // Duplicate sections: the first one counts.
      {"[tavolowifi]\nuid=7\nsid=abc\nsession=xyz\n[tavolowifi]\nuid=0\n", true},
      {"[TavoloWiFi]\nUID=7\nSid=abc\nSESSION=xyz\n", true},
      {"\x01\x02\xff\xfe garbage\n[tavolowifi]\n\x7f\x80=\x81\nuid=7\nsid=abc\nsession=xyz\n",
       true},
      {"\x00\x01\x02\x03", false},
      // A sid that no header can carry (too long, spaces, not ASCII) is dropped.
      {"[tavolowifi]\nuid=7\nsid=a b\nsession=xyz\n", false},
      {"[tavolowifi]\nuid=7\nsid=\xE4\xBC\x9A\nsession=xyz\n", false},
  };
  for (const Case& c : cases) {
    std::string path = Path("case.ini");
    // char_traits length stops at the first NUL, so the case that starts with a zero byte writes
    // an empty file, which gives no session.
    WriteRaw(path, std::string(c.content, std::char_traits<char>::length(c.content)));
    EXPECT_EQ(ReadStoredSession(SettingsFile(path)).Usable(), c.usable) << c.content;
  }
  // 256 is the longest sid accepted; at 257 and at 200000 characters the sid is dropped and the
  // session is unusable.
  for (std::size_t length : {256u, 257u, 200000u}) {
    std::string path = Path("long.ini");
    WriteRaw(path, "[tavolowifi]\nuid=7\nsid=" + std::string(length, 's') + "\nsession=xyz\n");
    EXPECT_EQ(ReadStoredSession(SettingsFile(path)).Usable(), length <= 256) << length;
  }
}

TEST_F(SettingsTest, OneMegabyteValueDoesNotDisturbTheOthers) {
  // A 1 MiB value (1,048,576 bytes) must neither hide the keys after it nor be cut short when
  // another key is written.
  std::string big(1 << 20, 'x');
  std::string path = Path("big.ini");
  WriteRaw(path, "[tavolowifi]\nusername=" + big + "\nuid=9\nsid=s\nsession=t\n");
  SettingsFile settings(path);
  EXPECT_EQ(settings.Read(kKeyUsername).size(), big.size());
  EXPECT_TRUE(ReadStoredSession(settings).Usable());
  ASSERT_TRUE(settings.Write(kKeyProxyNode, "node-1"));
  EXPECT_EQ(settings.Read(kKeyUsername).size(), big.size());
  EXPECT_EQ(settings.Read(kKeyProxyNode), "node-1");
}

TEST_F(SettingsTest, FirstRunFlagGivesOneThenZero) {
  SettingsFile settings(Path("tavolowifi.ini"));
  ASSERT_TRUE(settings.Write(kKeyClientId, "id"));
  // The flag is 1 until "0" is stored. Taking it stores "0", so every later call gives 0.
  EXPECT_EQ(TakeFirstRunFlag(settings), 1);
  EXPECT_EQ(settings.Read(kKeyFirstRun), "0");
  EXPECT_EQ(TakeFirstRunFlag(settings), 0);
  EXPECT_EQ(TakeFirstRunFlag(settings), 0);
  EXPECT_EQ(AppStartReportPath(1), "/report/appstart?isFirst=1");
  EXPECT_EQ(AppStartReportPath(0), "/report/appstart?isFirst=0");

  // A stored "3" also counts as a first run and is reset to "0".
  ASSERT_TRUE(settings.Write(kKeyFirstRun, "3"));
  EXPECT_EQ(TakeFirstRunFlag(settings), 1);
  EXPECT_EQ(settings.Read(kKeyFirstRun), "0");
}

TEST_F(SettingsTest, ClientIdComesFromConfigIniThenSettingsThenANewOne) {
  std::string exe_dir = Path("bin");
  fs::create_directories(exe_dir);
  SettingsFile settings(Path("tavolowifi.ini"));
  int made = 0;
  // make_new counts its calls, so the test can show when a new identifier is made and when one is
  // not.
  auto make_new = [&made] {
    ++made;
    return std::string("1700000000000-NEW");
  };

  // Nothing anywhere: a new identifier, to be stored.
  ClientIdChoice choice = ChooseClientId(exe_dir, settings, make_new);
  EXPECT_EQ(choice.id, "1700000000000-NEW");
  EXPECT_TRUE(choice.generated);
  EXPECT_EQ(made, 1);

  // Stored one is reused unchanged.
  ASSERT_TRUE(settings.Write(kKeyClientId, "1600000000000-OLD"));
  choice = ChooseClientId(exe_dir, settings, make_new);
  EXPECT_EQ(choice.id, "1600000000000-OLD");
  EXPECT_FALSE(choice.generated);

  // config.ini imposes its identifier.
  WriteRaw(exe_dir + "/config.ini", "[tavolowifi]\nclientid=IMPOSED\n");
  choice = ChooseClientId(exe_dir, settings, make_new);
  EXPECT_EQ(choice.id, "IMPOSED");
  EXPECT_FALSE(choice.generated);

  // ... even when it has none: the id stays empty and none is made.
  WriteRaw(exe_dir + "/config.ini", "[tavolowifi]\nother=1\n");
  choice = ChooseClientId(exe_dir, settings, make_new);
  EXPECT_EQ(choice.id, "");
  EXPECT_FALSE(choice.generated);
  EXPECT_EQ(made, 1);
}

TEST(ClientIdTest, FormatAndFreshIdentifiers) {
  std::array<std::uint8_t, 16> guid = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // The id is the millisecond time, a dash, then the 16 bytes in order as 32 upper-case hex
  // digits.
  EXPECT_EQ(FormatClientId(1700000000123, guid), "1700000000123-123456789ABCDEF00123456789ABCDEF");

  // MakeClientId takes seconds; the pattern expects them times 1000 and random bytes shaped as a
  // version 4 UUID, with the 4 and the 8, 9, A or B digit in place. Two calls in the same second
  // still differ.
  std::string a = MakeClientId(1700000000);
  std::string b = MakeClientId(1700000000);
  std::regex shape("1700000000000-[0-9A-F]{12}4[0-9A-F]{3}[89AB][0-9A-F]{15}");
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}

TEST(PasswordTest, RememberedPasswordRoundTripsAtEveryLength) {
  struct Case {
    std::size_t length;
    std::size_t stored_length;
  } cases[] = {{1, 24}, {15, 24}, {16, 44}, {31, 44}, {32, 64}, {47, 64}, {100, 152}};
  for (const Case& c : cases) {
    std::string password(c.length, 'p');
    password[0] = 'A';
    std::string stored = ProtectPassword(password, kDefaultPasswordKeyText);
    EXPECT_EQ(stored.size(), c.stored_length) << c.length;
    EXPECT_EQ(RevealPassword(stored, kDefaultPasswordKeyText), password) << c.length;
  }
  EXPECT_EQ(ProtectPassword("", kDefaultPasswordKeyText), "");
  EXPECT_EQ(RevealPassword("", kDefaultPasswordKeyText), "");
  // The stored text is the documented construction, so other installations read it.
  EXPECT_EQ(ProtectPassword("secret1", kDefaultPasswordKeyText),
            Base64Encode(AesEcbEncrypt("secret1", kDefaultPasswordKeyText)));
  // A damaged value or another key never throws; it gives whatever decrypts.
  std::string stored = ProtectPassword("secret12", kDefaultPasswordKeyText);
  // Decrypting with a key other than the one used gives text other than the password.
  EXPECT_NE(RevealPassword(stored, "AAAAAAAAAAAAAAAAAAAAAA=="), "secret12");
  // Text that is not base64 gives an empty result rather than an error.
  EXPECT_EQ(RevealPassword("!!!not base64!!!", kDefaultPasswordKeyText), "");
}

TEST(SettingsTextTest, InvalidBytesNeverReachTheDocument) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"13800138000", "13800138000"},
      {"密码", "密码"},
      {std::string("a\xff"
                   "b"),
       "a\xEF\xBF\xBD"
       "b"},
      {std::string("\xE4\xB8"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong NUL
      {"", ""},
  };
  // Each invalid byte becomes one U+FFFD, whose UTF-8 form is EF BF BD. So both the cut two-byte
  // prefix and the overlong pair turn into two replacement characters.
  for (const Case& c : cases) EXPECT_EQ(SettingsTextToUtf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw::client
