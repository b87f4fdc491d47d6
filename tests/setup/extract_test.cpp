/*
 * Checks ExtractPayload, which unpacks a setup payload (a file list plus a data block) into an
 * install folder and a roaming folder, and the ProgressPercent and SafeTargetPath helpers.
 * Payloads come from two places: packsetup run over real folders and read back with
 * OpenFileSource, or SetupFile, BlockOf and ListOf building them in memory for MemorySource.
 * RecordingObserver stands in for the progress window, collects every percent and warning, and can
 * ask to cancel at a chosen poll. Each test then checks the written bytes, time stamps, modes and
 * Install.log. It also checks that cancels and damaged payloads leave old files in place and no
 * ".tw-" temporaries behind.
 */
#include "setup/extract.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <ctime>

#include "platform/system/codepage.h"
#include "tests/setup/payload_builder.h"
#include "tests/setup/setup_fixture.h"

namespace tw::setup {
namespace {

using namespace tw::setup::testing;

// Records what extraction tells its window; cancels before entry cancel_at.
class RecordingObserver : public ExtractObserver {
 public:
  // A cancel_at of -1 never matches, since the poll count starts at 0 and only grows.
  explicit RecordingObserver(int cancel_at = -1) : cancel_at_(cancel_at) {}
  // Compares the count before incrementing, so polls are numbered 0, 1, 2 and only poll number
  // cancel_at_ answers true; with cancel_at 2 the third poll cancels, and later polls would say no
  // again.
  bool CancelRequested() override { return asked_++ == cancel_at_; }
  // Keeps every percent in call order so tests can check the sequence is sorted and ends at 100;
  // only the latest label is kept.
  void Progress(int percent, const std::string& label) override {
    percents.push_back(percent);
    last_label = label;
  }
  // One message per entry that could not be written, in the order reported.
  void FileFailed(const std::string& message) override { warnings.push_back(message); }
  std::vector<int> percents;
  std::string last_label;
  std::vector<std::string> warnings;

 private:
  int cancel_at_;
  // Number of CancelRequested calls made so far.
  int asked_ = 0;
};

// Converts the file clock to the system clock and truncates to whole seconds since the epoch, the
// scale std::mktime returns in LocalSeconds, so the two compare directly.
std::int64_t MTimeSeconds(const fs::path& p) {
  auto t = std::chrono::file_clock::to_sys(fs::last_write_time(p));
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Packs a date into the high 16 bits (year minus 1980 from bit 9, month from bit 5, day in bits
// 0-4) and a time into the low 16 (hour from bit 11, minute from bit 5, seconds halved). Dos(2019,
// 12, 31, 23, 59, 58) gives date 39<<9 | 12<<5 | 31 = 20383 and time 23<<11 | 59<<5 | 29 = 49021;
// an odd second count loses one second, so the tests use even ones.
std::uint32_t Dos(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<std::uint32_t>(((y - 1980) << 9 | mo << 5 | d) << 16 |
                                    (h << 11 | mi << 5 | s / 2));
}

// Seconds since the epoch for a local wall-clock time; tm_isdst of -1 lets mktime decide whether
// summer time applies, so expected stamps follow the test machine's zone.
std::int64_t LocalSeconds(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class ExtractTest : public TempWorld {
 protected:
  // Code page 65001 for entry names; neither folder is made here, so tests that pass rely on
  // extraction creating them.
  ExtractTargets Targets() const {
    return {(root_ / "install").string(), (root_ / "roaming").string(), 65001};
  }
  // Extracts an in-memory setup file into Targets() and returns the result, with the observer
  // filled in.
  ExtractResult Run(const std::string& file, RecordingObserver& observer) {
    MemorySource source(file);
    return ExtractPayload(source, Targets(), observer);
  }
};

TEST_F(ExtractTest, PackedByPacksetupExtractsByteForByte) {
  // Mixed sizes, sub-folders, an empty file, a script that must become executable.
  std::string big(300000, '\0');
  // Deterministic filler, so a lost, repeated or shifted chunk of the 300000 bytes shows up in the
  // byte-for-byte comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  const std::vector<std::pair<std::string, std::string>> install = {
      {"tavolowifi.exe", "#!/bin/sh\nexit 0\n"},
      {"qdwifi.hsf", big},
      {"lanvex/cert/ca.crt", "cert"},
      {"empty.dat", ""},
  };
  const std::vector<std::pair<std::string, std::string>> roaming = {{"skin/a.ini", "[a]\n"}};
  // The "in" folder becomes the install payload through --files and "ad" the roaming payload
  // through --appdata.
  for (auto& [p, d] : install) Put(root_ / "in" / p, d);
  for (auto& [p, d] : roaming) Put(root_ / "ad" / p, d);
  const std::int64_t stamp = LocalSeconds(2024, 3, 5, 14, 30, 42);
  // Every regular file under root_, in both source folders, gets the same local stamp, which must
  // reappear on each extracted file; 42 is an even second count.
  for (auto& e : fs::recursive_directory_iterator(root_)) {
    if (e.is_regular_file()) {
      fs::last_write_time(e.path(), std::chrono::file_clock::from_sys(
                                        std::chrono::system_clock::from_time_t(stamp)));
    }
  }
  const fs::path out = root_ / "setup-out";
  std::string log;
  ASSERT_EQ(RunPacksetup("--setup " + SetupExe() + " --output " + out.string() + " --files " +
                             (root_ / "in").string() + " --appdata " + (root_ / "ad").string(),
                         &log),
            0)
      << log;

  auto source = OpenFileSource(out.string());
  ASSERT_TRUE(source);
  RecordingObserver observer;
  ExtractResult r = ExtractPayload(*source, Targets(), observer);
  ASSERT_EQ(r.outcome, ExtractOutcome::kDone) << ToString(r.payload);
  // Four install entries plus one roaming entry; the empty file counts as written.
  EXPECT_EQ(r.written, 5);
  for (auto& [p, d] : install) {
    EXPECT_EQ(Get(root_ / "install" / p), d) << p;
    EXPECT_EQ(MTimeSeconds(root_ / "install" / p), stamp) << p;
  }
  EXPECT_EQ(Get(root_ / "roaming/skin/a.ini"), "[a]\n");
  EXPECT_NE(fs::status(root_ / "install/tavolowifi.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // Only the script gains owner execute; the binary filler must not.
  EXPECT_EQ(fs::status(root_ / "install/qdwifi.hsf").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // Roaming entries first, install-directory entries last: the log lands in the install
  // directory, one line per entry in list order.
  EXPECT_EQ(r.log_path, (root_ / "install/Install.log").string());
  // Backslash separators and CRLF line ends; the install entries follow the single roaming one in
  // name order.
  EXPECT_EQ(Get(root_ / "install/Install.log"),
            "skin\\a.ini\r\nempty.dat\r\nlanvex\\cert\\ca.crt\r\nqdwifi.hsf\r\ntavolowifi.exe\r\n");
  // Progress follows the bytes written: from 0 up to 100 once the last byte is in.
  ASSERT_FALSE(observer.percents.empty());
  // Progress starts at 0 and never goes back.
  EXPECT_EQ(observer.percents.front(), 0);
  EXPECT_TRUE(std::is_sorted(observer.percents.begin(), observer.percents.end()));
  EXPECT_EQ(observer.percents.back(), 100);
  // The label ends with the same percent.
  EXPECT_EQ(observer.last_label, "正在安装...100%");
}

TEST_F(ExtractTest, TimeStampsAndEmptyFiles) {
  // Each entry gives a name, a base ("app" lands in the install folder, "appdata" in roaming), the
  // data and a packed stamp; a stamp of 0 has month 0 and day 0.
  const std::vector<TestFile> files = {
      {"a.txt", "app", "A", Dos(2019, 12, 31, 23, 59, 58)},
      {"zero.bin", "app", "", Dos(2001, 1, 2, 3, 4, 6)},
      {"bad-stamp.txt", "app", "B", 0},  // month 0: the file keeps the time of writing
  };
  RecordingObserver observer;
  // Five seconds of slack for the truncation to whole seconds and coarse file-system clocks.
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  ASSERT_EQ(Run(SetupFile(files), observer).outcome, ExtractOutcome::kDone);
  EXPECT_EQ(MTimeSeconds(root_ / "install/a.txt"), LocalSeconds(2019, 12, 31, 23, 59, 58));
  EXPECT_EQ(MTimeSeconds(root_ / "install/zero.bin"), LocalSeconds(2001, 1, 2, 3, 4, 6));
  // An empty entry still makes a zero-length file and carries its own stamp.
  EXPECT_EQ(fs::file_size(root_ / "install/zero.bin"), 0u);
  EXPECT_GE(MTimeSeconds(root_ / "install/bad-stamp.txt"),
            std::chrono::system_clock::to_time_t(before));
}

// Files are renamed into place only at the end: a cancel before then leaves every target
// as it was, no log and no temporary file.
TEST_F(ExtractTest, CancelBetweenEntriesChangesNothing) {
  // A file already in place, which the cancelled run must leave unchanged.
  Put(root_ / "install/1", "old one");
  const std::vector<TestFile> files = {
      {"1", "app", "one"}, {"sub\\2", "app", "two"}, {"3", "app", "three"}};
  // Polls 0 and 1 pass, so "1" and "sub\2" come before the cancel; poll 2 cancels before "3".
  RecordingObserver observer(/*cancel_at=*/2);
  ExtractResult r = Run(SetupFile(files), observer);
  EXPECT_EQ(r.outcome, ExtractOutcome::kCancelled);
  EXPECT_EQ(Get(root_ / "install/1"), "old one");
  // No folder for sub\2 may remain.
  EXPECT_FALSE(fs::exists(root_ / "install/sub"));
  EXPECT_FALSE(fs::exists(root_ / "install/3"));
  EXPECT_FALSE(fs::exists(root_ / "install/Install.log"));
  // rfind with position 0 only matches at the start, so 0 means the name begins with the ".tw-"
  // prefix of staged files.
  for (const auto& e : fs::recursive_directory_iterator(root_ / "install")) {
    EXPECT_NE(e.path().filename().string().rfind(".tw-", 0), 0u) << e.path();
  }
}

// The stream's checksum is only known at its end: by then every file is staged, and
// still nothing may be renamed into place, no folder left made.
TEST_F(ExtractTest, DamageFoundAtTheEndChangesNothing) {
  Put(root_ / "install/a.txt", "old");
  const std::vector<TestFile> files = {{"a.txt", "app", std::string(5000, 'a')},
                                       {"sub\\deeper\\b.txt", "app", std::string(3000, 'b')}};
  std::string block = BlockOf(DataOf(files));
  block[block.size() - 1] ^= 0x01;  // the Adler-32 at the end of the zlib stream
  RecordingObserver observer;
  // The intact list with the tampered block, so the list and sizes still pass and only the
  // stream's end is wrong.
  ExtractResult r = Run(SetupFile(ListOf(files), block), observer);
  EXPECT_EQ(r.outcome, ExtractOutcome::kPayloadError);
  // The outcome names the data block, not the file list.
  EXPECT_EQ(r.payload, PayloadStatus::kBadDataBlock);
  EXPECT_EQ(Get(root_ / "install/a.txt"), "old");
  // No folder for sub\deeper\b.txt may remain.
  EXPECT_FALSE(fs::exists(root_ / "install/sub"));
  for (const auto& e : fs::recursive_directory_iterator(root_ / "install")) {
    EXPECT_NE(e.path().filename().string().rfind(".tw-", 0), 0u) << e.path();
  }
}

TEST_F(ExtractTest, ExistingSettingsAreNeverOverwritten) {
  Put(root_ / "roaming/config.ini", "keep me");
  Put(root_ / "install/LOGIN.INI", "keep too");
  // The single skip is the roaming config.ini; its 120 bytes must still be read past so next.txt
  // gets its own data.
  const std::vector<TestFile> files = {
      {"config.ini", "appdata", std::string(120, 'c')},
      {"login.ini", "app", "new login"},
      {"config.ini", "app", "fresh config"},  // none in the install directory yet
      {"next.txt", "appdata", "next"},
  };
  RecordingObserver observer;
  ExtractResult r = Run(SetupFile(files), observer);
  ASSERT_EQ(r.outcome, ExtractOutcome::kDone);
  EXPECT_EQ(r.skipped, 1);  // login.ini matches LOGIN.INI only where names ignore case
  // The existing roaming file wins over the payload's copy.
  EXPECT_EQ(Get(root_ / "roaming/config.ini"), "keep me");
  // The same name under the other base is a different file and is written.
  EXPECT_EQ(Get(root_ / "install/config.ini"), "fresh config");
  EXPECT_EQ(Get(root_ / "roaming/next.txt"), "next");  // still aligned after the skip
  // Skipped entries are still logged, and the log lands in roaming here because the last entry is
  // an appdata one; in the packsetup test the last entry was an install one.
  EXPECT_EQ(Get(root_ / "roaming/Install.log"),
            "config.ini\r\nlogin.ini\r\nconfig.ini\r\nnext.txt\r\n");
}

TEST_F(ExtractTest, UnwritableFileIsWarnedAndTheRestIsIntact) {
  fs::create_directories(root_ / "install/busy.dat");  // a folder where the file should go
  Put(root_ / "install/blocker", "a file where a folder should be");
  const std::vector<TestFile> files = {
      {"busy.dat", "app", "lost"},
      {"blocker\\inner.txt", "app", "lost too"},
      {"after.txt", "app", "intact"},
  };
  RecordingObserver observer;
  ExtractResult r = Run(SetupFile(files), observer);
  ASSERT_EQ(r.outcome, ExtractOutcome::kDone);
  // Both entries are refused, yet the run still counts as done.
  EXPECT_EQ(r.failed, 2);
  ASSERT_EQ(observer.warnings.size(), 2u);
  // Each warning is the full target path followed directly by the reason, with no separator.
  EXPECT_EQ(observer.warnings[0], (root_ / "install/busy.dat").string() + "覆盖失败：不是普通文件");
  // The entry after the failures is still read from the right place in the data.
  EXPECT_EQ(Get(root_ / "install/after.txt"), "intact");
}

TEST_F(ExtractTest, ReadOnlyTargetIsWarnedAndKept) {
  const fs::path target = root_ / "install/locked.dll";
  Put(target, "old");
  // Read-only for everyone, so a non-root writer cannot replace it.
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root ignores permission bits; the immutable attribute stops root as well.
  const std::string quoted = "'" + target.string() + "'";
  // Only root needs the immutable attribute; if chattr fails there, the file cannot be made
  // unwritable and the test is skipped.
  if (::geteuid() == 0 && std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "running as root on a file system without the immutable attribute";
  }
  const std::vector<TestFile> files = {{"locked.dll", "app", "new"}, {"next", "app", "ok"}};
  RecordingObserver observer;
  ExtractResult r = Run(SetupFile(files), observer);
  // Lifted before any ASSERT can return early, so the file is never left immutable.
  if (::geteuid() == 0) std::system(("chattr -i " + quoted).c_str());
  ASSERT_EQ(r.outcome, ExtractOutcome::kDone);
  EXPECT_EQ(r.failed, 1);
  ASSERT_EQ(observer.warnings.size(), 1u);
  // Read-only is reported as a permission failure, and the old content stays.
  EXPECT_EQ(observer.warnings[0], target.string() + "覆盖失败：没有写入权限");
  EXPECT_EQ(Get(target), "old");
  EXPECT_EQ(Get(root_ / "install/next"), "ok");
}

TEST_F(ExtractTest, NothingIsWrittenOutsideTheBaseFolders) {
  fs::create_directories(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", root_ / "install-link-target");
  fs::create_directories(root_ / "install");
  // A folder link inside the install folder pointing outside, and a dangling file link to a file
  // outside.
  fs::create_directory_symlink(root_ / "outside", root_ / "install/linked");
  fs::create_symlink(root_ / "outside/victim", root_ / "install/file-link");
  // Seven entries each try a different way out: parent steps, a leading backslash or slash, a
  // drive letter, a folder link and a file link; only the last is plain.
  const std::vector<TestFile> files = {
      {"..\\escape.txt", "app", "x1"},
      {"sub\\..\\..\\escape2.txt", "app", "x2"},
      {"\\abs.txt", "app", "x3"},
      {"/abs2.txt", "app", "x4"},
      {"C:\\Windows\\win.ini", "app", "x5"},
      {"linked\\through.txt", "app", "x6"},
      {"file-link", "app", "x7"},
      {"fine\\ok.txt", "app", "good"},
  };
  RecordingObserver observer;
  ExtractResult r = Run(SetupFile(files), observer);
  ASSERT_EQ(r.outcome, ExtractOutcome::kDone);
  // Each of the seven is refused with one warning, and extraction carries on.
  EXPECT_EQ(r.failed, 7);
  EXPECT_EQ(observer.warnings.size(), 7u);
  EXPECT_EQ(Get(root_ / "install/fine/ok.txt"), "good");
  // Nothing was written through either link.
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
  EXPECT_FALSE(fs::exists(root_ / "escape2.txt"));
  // The real file system's root was not touched.
  EXPECT_FALSE(fs::exists("/abs2.txt"));
}

TEST_F(ExtractTest, GbkNamesAreWrittenAsUtf8) {
  // Converts the UTF-8 name to GBK bytes for the list.
  const std::string name = tw::sys::Utf8ToAnsi("说明\\文档.txt", tw::sys::kCodePageGbk);
  // "亅" is 81 7C in GBK: its trail byte is the list's separator.
  const std::string pipe_name = tw::sys::Utf8ToAnsi("亅.txt", tw::sys::kCodePageGbk);
  ASSERT_EQ(pipe_name, "\x81|.txt");
  const std::vector<TestFile> files = {{name, "app", "doc"}, {pipe_name, "app", "pipe"}};
  ExtractTargets targets = Targets();
  // With the GBK code page, names are decoded from GBK before becoming paths.
  targets.code_page = tw::sys::kCodePageGbk;
  const std::string file = SetupFile(files);
  MemorySource source(file);
  RecordingObserver observer;
  ASSERT_EQ(ExtractPayload(source, targets, observer).outcome, ExtractOutcome::kDone);
  // The backslash became a folder and the name is stored as UTF-8.
  EXPECT_EQ(Get(root_ / "install/说明/文档.txt"), "doc");
  // The '|' trail byte stayed inside the name instead of splitting the list line.
  EXPECT_EQ(Get(root_ / "install/亅.txt"), "pipe");
  // The log keeps the code page.
  EXPECT_EQ(Get(root_ / "install/Install.log"), name + "\r\n" + pipe_name + "\r\n");
}

TEST_F(ExtractTest, DamagedPayloadWritesNothing) {
  const std::vector<TestFile> files = {{"a", "app", "abc"}};
  RecordingObserver observer;
  // The first line is whole but the second has only two fields, so the list is rejected before
  // entry a is written.
  ExtractResult r = Run(SetupFile("a|app|3|0\r\nb|app\r\n", BlockOf("abc")), observer);
  EXPECT_EQ(r.outcome, ExtractOutcome::kPayloadError);
  EXPECT_EQ(r.payload, PayloadStatus::kBadFileList);
  EXPECT_FALSE(fs::exists(root_ / "install/a"));
}

// The percent is i * 100 / count, with exact halves going to the even neighbour: 1/8 is 12.5 and
// gives 12, 3/8 is 37.5 and gives 38, 5/200 is 2.5 and gives 2, 7/200 is 3.5 and gives 4, and
// 199/200 is 99.5 and gives 100; a count of 0 gives 0.
TEST(ProgressPercentTest, RoundsHalfToEven) {
  struct Case {
    std::size_t i, count;
    int percent;
  };
  const Case cases[] = {{0, 3, 0},   {1, 3, 33},      {2, 3, 67},  {1, 8, 12},
                        {3, 8, 38},  {1, 200, 0},     {3, 200, 2}, {5, 200, 2},
                        {7, 200, 4}, {199, 200, 100}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressPercent(c.i, c.count), c.percent) << c.i << "/" << c.count;
  }
}

// Backslashes become slashes, '.' and empty components drop out, and a trailing slash on the base
// is not doubled; an empty result means refusal.
TEST(SafeTargetPathTest, KeepsEntriesInsideTheirBase) {
  EXPECT_EQ(SafeTargetPath("/b", "a\\b\\c.txt"), "/b/a/b/c.txt");
  EXPECT_EQ(SafeTargetPath("/b/", "a/./c"), "/b/a/c");
  EXPECT_EQ(SafeTargetPath("/b", "a\\\\c"), "/b/a/c");
  // Refused: any step above the base, a leading separator, a drive prefix with or without a
  // separator, and names that resolve to the base itself.
  for (const char* bad : {"..", "a\\..\\..\\x", "\\x", "/x", "c:x", "Z:\\x", ".", "\\"}) {
    EXPECT_EQ(SafeTargetPath("/b", bad), "") << bad;
  }
  // An empty base refuses every entry.
  EXPECT_EQ(SafeTargetPath("", "a"), "");
}

}  // namespace
}  // namespace tw::setup
