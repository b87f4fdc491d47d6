/*
 * Exercises the registry, launcher-file, process-ending and message-box code against real files
 * and processes. The registry and shell-link tests run in a fresh folder under the system
 * temporary directory. Each folder is named with the process id and the test name so that parallel
 * runs do not collide. The process test starts a real child under a chosen executable name.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/system/message_box.h"
#include "platform/system/processes.h"
#include "platform/system/profile.h"
#include "platform/system/registry.h"
#include "platform/system/shell_link.h"

namespace tw::sys {
namespace {

namespace fs = std::filesystem;

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tw_sys_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using RegistryTest = TempRoot;

TEST_F(RegistryTest, HivesKeysAndValues) {
  // Roots::Under puts every registry file below the test folder instead of the user's real
  // locations.
  Registry reg(Roots::Under(dir_.string()));
  EXPECT_FALSE(reg.KeyExists(Hive::kLocalMachine, "\\SOFTWARE\\tavolowifi"));
  EXPECT_FALSE(reg.ReadValue(Hive::kLocalMachine, "\\SOFTWARE\\tavolowifi", "path"));
  ASSERT_TRUE(reg.WriteValue(Hive::kLocalMachine, "\\SOFTWARE\\tavolowifi", "path", "/opt/x"));
  // Key paths match case-insensitively, with or without a leading backslash, and value names match
  // case-insensitively too.
  EXPECT_TRUE(reg.KeyExists(Hive::kLocalMachine, "software\\TAVOLOWIFI"));
  EXPECT_EQ(reg.ReadValue(Hive::kLocalMachine, "SOFTWARE\\tavolowifi", "PATH").value_or(""),
            "/opt/x");
  // Hives sharing one file stay apart; the user's hive has its own private file.
  EXPECT_FALSE(reg.KeyExists(Hive::kClassesRoot, "\\SOFTWARE\\tavolowifi"));
  EXPECT_FALSE(reg.KeyExists(Hive::kCurrentUser, "\\SOFTWARE\\tavolowifi"));
  ASSERT_TRUE(reg.CreateKey(Hive::kClassesRoot, "\\vqld"));
  EXPECT_TRUE(reg.KeyExists(Hive::kClassesRoot, "vqld"));
  // A key without any values has no default value.
  EXPECT_FALSE(reg.ReadValue(Hive::kClassesRoot, "vqld", ""));
  // An empty value name and an empty value are stored and read back as an empty string, not as
  // absent.
  ASSERT_TRUE(reg.WriteValue(Hive::kCurrentUser, "Software\\x", "", ""));
  EXPECT_EQ(reg.ReadValue(Hive::kCurrentUser, "Software\\x", "").value_or("missing"), "");
  struct stat st {};
  ASSERT_EQ(stat(Roots::Under(dir_.string()).RegistryFile(false).c_str(), &st), 0);
  // The current user's registry file is readable and writable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A key path containing ']' is refused.
  EXPECT_FALSE(reg.WriteValue(Hive::kLocalMachine, "bad]key", "v", "x"));
}

using ShellLinkTest = TempRoot;

TEST_F(ShellLinkTest, WritesAnEscapedLauncher) {
  std::string link = (dir_ / "menu" / "塔沃WiFi.desktop").string();
  // The target path holds a space, '$', '"' and '%', each of which needs its own escape in the
  // launcher.
  ASSERT_TRUE(CreateShellLink(link, {"/opt/a b/$x\"q%.exe", "", "", "", false}));
  // The Name comes from the link file's stem, here non-ASCII.
  EXPECT_EQ(GetProfileString(link, "Desktop Entry", "Name", ""), "塔沃WiFi");
  EXPECT_EQ(GetProfileString(link, "Desktop Entry", "Type", ""), "Application");
  // The Exec escapes (quote, $, %) and then the string-value escape of the backslashes.
  std::ifstream in(link);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // In the file, the quote and the dollar sign each get a backslash, that backslash is doubled as
  // a string-value escape, % is written as %%, and the whole path is quoted because of the space.
  EXPECT_NE(text.find("\nExec=\"/opt/a b/\\\\$x\\\\\"q%%.exe\"\n"), std::string::npos) << text;
  // Path is the target's folder, keeping its trailing slash.
  EXPECT_EQ(GetProfileString(link, "Desktop Entry", "Path", ""), "/opt/a b/");
  // The launcher file is made executable, with mode 0755.
  EXPECT_TRUE(fs::status(link).permissions() == fs::perms(0755));
  // A link with an empty target is refused.
  EXPECT_FALSE(CreateShellLink(link, {}));
}

TEST(ProcessesTest, EndsMatchingProcessesOnly) {
  auto dir = fs::temp_directory_path() / ("tw_proc_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path exe = dir / "TwStandIn.exe";
  // A copy of sleep gives a real process whose executable name the test chooses.
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  pid_t child = fork();
  if (child == 0) {
    execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Wait until the child has exec'd, so /proc shows the new image.
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    // Waits up to about 1 second (200 × 5 ms) for /proc to show the copied image.
    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == exe) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Matching is on the whole executable name, case-insensitively; a different name ends nothing
  // and returns false.
  EXPECT_FALSE(TerminateProcessesByName("twstandin-other.exe"));
  EXPECT_TRUE(TerminateProcessesByName("twstandin.EXE"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The process is ended with SIGKILL, so it cannot ignore the signal.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Once nothing matches, the call returns false.
  EXPECT_FALSE(TerminateProcessesByName("twstandin.exe"));
  fs::remove_all(dir);
}

TEST(MessageBoxTest, WithoutADialogAnswersTheDefaultButton) {
  testing::internal::CaptureStderr();
  // With the last argument false no dialog is shown; the default button is returned and the
  // message goes to stderr as "[caption] text".
  EXPECT_EQ(ShowMessageBox("正在运行", "系统提示", MessageBoxButtons::kOkCancel,
                           MessageBoxIcon::kWarning, false),
            MessageBoxResult::kOk);
  EXPECT_EQ(ShowMessageBox("q", "c", MessageBoxButtons::kYesNo, MessageBoxIcon::kNone, false),
            MessageBoxResult::kYes);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[系统提示] 正在运行"), std::string::npos);
}

}  // namespace
}  // namespace tw::sys
