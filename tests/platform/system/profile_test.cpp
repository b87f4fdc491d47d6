/*
 * Tests reading and writing INI-style profile files the way the Windows profile functions behave.
 * It covers lookups of sections and keys, integer parsing, and rewrites in place that keep the
 * rest of the file. It also checks that names which would break the format are refused, that
 * private permissions are set, and that only regular files are read or replaced. Each test gets
 * its own folder under the system temporary directory, and Put and Get write and read a.ini byte
 * for byte.
 */
#include "platform/system/profile.h"

#include "platform/system/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tw::sys {
namespace {

namespace fs = std::filesystem;

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tw_profile_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "a.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode, so \r\n line ends and odd bytes reach the file unchanged.
  void Put(const std::string& data) { std::ofstream(path_, std::ios::binary) << data; }
  std::string Get() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string path_;
};

struct ReadCase {
  const char* file;
  const char* section;
  const char* key;
  const char* expected;
};

// Section and key names match case-insensitively, spaces around key and value are trimmed,
// surrounding quotes are removed, and the value runs from the first '='; unmatched keys give the
// fallback "fb".
TEST_F(ProfileTest, ReadsTheWindowsWay) {
  const ReadCase cases[] = {
      {"[s]\nk=v\n", "s", "k", "v"},
      {"[s]\r\nk=v\r\n", "s", "k", "v"},
      {"\xEF\xBB\xBF[s]\nk=v", "s", "k", "v"},  // BOM, no final newline
      {"[S]\nKEY = spaced value \n", "s", "key", "spaced value"},
      {"[s]\nk=\"quoted\"\n", "s", "k", "quoted"},
      {"[s]\nk=a=b\n", "s", "k", "a=b"},
      {"[s]\nk=1\n[s]\nk=2\n", "s", "k", "1"},       // first section wins
      {"[s]\nother=1\n[s]\nk=2\n", "s", "k", "fb"},  // ... and only the first is read
      {"[t]\nk=v\n", "s", "k", "fb"},
      {"k=v\n[s]\n", "s", "k", "fb"},  // keys before any section
      {"[s]\n;k=v\n", "s", "k", "fb"},
      {"[s]\nk=\n", "s", "k", ""},
      {"\x01\xff\xfe[\x80\n[s]\nk=v\n\x00\x01", "s", "k", "v"},
  };
  // Put takes a std::string built from the C string, so the last case's file ends before its
  // embedded NUL.
  for (const auto& c : cases) {
    Put(c.file);
    EXPECT_EQ(GetProfileString(path_, c.section, c.key, "fb"), c.expected) << c.file;
  }
  // A missing file answers with the fallback.
  EXPECT_EQ(GetProfileString((dir_ / "missing.ini").string(), "s", "k", "fb"), "fb");
}

// Leading digits are read and the rest ignored, so " 12abc" gives 12. A value without digits gives
// 0, not the default, and an overflow saturates at 2147483647. Only a missing key gives the
// default.
TEST_F(ProfileTest, ReadsIntegers) {
  Put("[s]\na=42\nb=-7\nc= 12abc\nd=xyz\ne=99999999999\n");
  EXPECT_EQ(GetProfileInt(path_, "s", "a", 5), 42);
  EXPECT_EQ(GetProfileInt(path_, "s", "b", 5), -7);
  EXPECT_EQ(GetProfileInt(path_, "s", "c", 5), 12);
  EXPECT_EQ(GetProfileInt(path_, "s", "d", 5), 0);
  EXPECT_EQ(GetProfileInt(path_, "s", "e", 5), 2147483647);
  EXPECT_EQ(GetProfileInt(path_, "s", "missing", 5), 5);
}

TEST_F(ProfileTest, WriteCreatesFileAndSectionAndKeepsOtherKeys) {
  std::string nested = (dir_ / "x" / "y" / "n.ini").string();
  // Missing parent folders are created.
  ASSERT_TRUE(WriteProfileString(nested, "game", "AZFS", "KVORAMST:1"));
  EXPECT_EQ(GetProfileString(nested, "game", "AZFS", ""), "KVORAMST:1");

  // CRLF line ends, a leading comment and a blank line between sections, all of which must survive
  // the rewrite.
  Put("; comment\r\n[a]\r\nx=1\r\nY=2\r\n\r\n[b]\r\nz=3");
  ASSERT_TRUE(WriteProfileString(path_, "A", "y", "20"));
  ASSERT_TRUE(WriteProfileString(path_, "a", "new", "n"));
  ASSERT_TRUE(WriteProfileString(path_, "c", "w", ""));
  // The existing key keeps its spelling "Y", and a new key goes after the section's last key,
  // before the blank line. A missing section is appended at the end. New lines use CRLF, which
  // also ends the previously unterminated last line.
  EXPECT_EQ(Get(), "; comment\r\n[a]\r\nx=1\r\nY=20\r\nnew=n\r\n\r\n[b]\r\nz=3\r\n[c]\r\nw=\r\n");
}

// An empty section, ']' in a section, '=' in a key or a newline in a value would change the file's
// structure, so each of these writes is refused.
TEST_F(ProfileTest, RejectsNamesThatWouldBreakTheFile) {
  EXPECT_FALSE(WriteProfileString(path_, "", "k", "v"));
  EXPECT_FALSE(WriteProfileString(path_, "s]", "k", "v"));
  EXPECT_FALSE(WriteProfileString(path_, "s", "k=x", "v"));
  EXPECT_FALSE(WriteProfileString(path_, "s", "k", "two\nlines"));
  // A refused write creates no file.
  EXPECT_FALSE(fs::exists(path_));
  Put("not a folder");
  // A parent path that is a regular file cannot be a folder, so the write fails.
  EXPECT_FALSE(WriteProfileString((dir_ / "a.ini" / "x").string(), "s", "k", "v"));
}

TEST_F(ProfileTest, PrivateModeAndLongValues) {
  std::string path = (dir_ / "p" / "tavolowifi.ini").string();
  std::string longv(100000, 'x');
  // FileMode::kPrivate makes the file 0600 and the folder it creates 0700.
  ASSERT_TRUE(WriteProfileString(path, "tavolowifi", "clientid", longv, FileMode::kPrivate));
  // A 100000-character value is written and read back in full.
  EXPECT_EQ(GetProfileString(path, "tavolowifi", "clientid", ""), longv);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ / "p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left behind.
  int count = 0;
  // Exactly one regular file remains in the folder.
  for (auto& e : fs::directory_iterator(dir_ / "p")) count += e.is_regular_file();
  EXPECT_EQ(count, 1);
}

// Without a writer, opening a FIFO for reading blocks for ever; every reader of settings
// and configuration goes through these and must refuse anything but a regular file.
TEST_F(ProfileTest, OnlyRegularFilesAreReadAndNothingElseIsReplaced) {
  // A FIFO, a folder and a missing path are the non-regular cases every reader must turn away.
  const std::string fifo = (dir_ / "fifo.ini").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir_ / "folder.ini").string();
  fs::create_directories(folder);
  Put("[s]\nk=v\n");
  const std::string big = (dir_ / "big.ini").string();
  std::ofstream(big, std::ios::binary) << std::string(2000, 'x');

  EXPECT_EQ(ReadRegularFile(path_), "[s]\nk=v\n");
  EXPECT_EQ(GetProfileString(path_, "s", "k", "-"), "v");
  EXPECT_TRUE(IsRegularFile(path_));
  // The size limit is inclusive: a 2000-byte file passes a limit of 2000 and fails one of 1999.
  EXPECT_EQ(ReadRegularFile(big, 1999), std::nullopt);
  EXPECT_EQ(ReadRegularFile(big, 2000)->size(), 2000u);
  // Each reader gives its own empty answer: nullopt, the fallback string, the default number, or
  // false.
  for (const std::string& odd : {fifo, folder, (dir_ / "missing.ini").string()}) {
    EXPECT_FALSE(IsRegularFile(odd)) << odd;
    EXPECT_EQ(ReadRegularFile(odd), std::nullopt) << odd;
    EXPECT_EQ(GetProfileString(odd, "s", "k", "-"), "-") << odd;
    EXPECT_EQ(GetProfileInt(odd, "s", "k", 7), 7) << odd;
    EXPECT_FALSE(ProfileHasSection(odd, "s")) << odd;
  }
  // A write must not swap the FIFO for a file (or hang reading it first).
  EXPECT_FALSE(WriteProfileString(fifo, "s", "k", "v"));
  struct stat st {};
  // The FIFO must still be a FIFO after the refused write.
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace tw::sys
