/*
 * Tests how Roots derives its folders from HOME, the XDG variables and TAVOLOWIFI_SYSROOT, and how
 * JoinPath joins paths. It also checks UTF-8 to GBK conversion both ways and the active code page
 * setting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/system/codepage.h"
#include "platform/system/roots.h"

namespace tw::sys {
namespace {

TEST(RootsTest, FromEnvironmentFollowsXdgAndSysroot) {
  auto dir = std::filesystem::temp_directory_path() / ("tw_roots_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "cfg");
  // The variables are set directly, so FromEnvironment sees only the values this test chooses.
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  // A relative XDG_DATA_HOME is ignored, and the HOME default .local/share is used instead.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TAVOLOWIFI_SYSROOT", (dir / "root/").c_str(), 1);
  Roots r = Roots::FromEnvironment();
  EXPECT_EQ(r.config_home, (dir / "cfg").string());
  EXPECT_EQ(r.data_home, (dir / ".local/share").string());
  // With XDG_RUNTIME_DIR unset, the runtime folder falls back to /tmp.
  EXPECT_EQ(r.runtime_dir, "/tmp");
  EXPECT_EQ(r.LowDataDir(), (dir / "cfg/tavolowifi").string());
  EXPECT_EQ(r.AppDataDir(), (dir / ".local/share/tavolowifi").string());
  EXPECT_EQ(r.ProgramsDir(), (dir / ".local/share/applications").string());
  EXPECT_EQ(r.AutostartDir(false), (dir / "cfg/autostart").string());
  // System-wide paths sit under the sysroot without doubling its trailing slash; per-user paths
  // sit under the config or data home.
  EXPECT_EQ(r.AutostartDir(true), (dir / "root/etc/xdg/autostart").string());
  EXPECT_EQ(r.RegistryFile(true), (dir / "root/var/lib/tavolowifi/registry.ini").string());
  EXPECT_EQ(r.RegistryFile(false), (dir / "cfg/tavolowifi/registry.ini").string());
  EXPECT_EQ(r.DesktopDir(), (dir / "Desktop").string());
  // A user-dirs.dirs entry in the config home overrides the default Desktop folder, with $HOME
  // expanded.
  std::ofstream(dir / "cfg/user-dirs.dirs") << "# x\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EXPECT_EQ(r.DesktopDir(), (dir / "Schreibtisch").string());
  std::filesystem::remove_all(dir);

  // An empty sysroot means the real root.
  setenv("TAVOLOWIFI_SYSROOT", "", 1);
  EXPECT_EQ(Roots::FromEnvironment().RegistryFile(true), "/var/lib/tavolowifi/registry.ini");
}

TEST(JoinPathTest, NeverDoublesSeparators) {
  EXPECT_EQ(JoinPath("/", "etc/x"), "/etc/x");
  // Exactly one separator ends up between the parts; an empty second part leaves the first
  // unchanged.
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", ""), "/a");
}

TEST(CodePageTest, GbkRoundTripAndLeadBytes) {
  const std::string utf8 = "塔沃WiFi安装包";
  std::string gbk = Utf8ToAnsi(utf8, kCodePageGbk);
  // Each Chinese character takes two bytes in GBK, so 5 × 2 + 4 = 14.
  EXPECT_EQ(gbk.size(), 14u);  // 5 two-byte characters + "WiFi"
  EXPECT_EQ(AnsiToUtf8(gbk, kCodePageGbk), utf8);
  EXPECT_EQ(Utf8ToAnsi(utf8, kCodePageUtf8), utf8);
  EXPECT_TRUE(IsDbcsLeadByte(0x81, kCodePageGbk));
  EXPECT_FALSE(IsDbcsLeadByte('|', kCodePageGbk));
  EXPECT_FALSE(IsDbcsLeadByte(0xB0, kCodePageUtf8));
  // A cut-off character and stray bytes become '?', never a failure.
  EXPECT_EQ(AnsiToUtf8("a\x81", kCodePageGbk), "a?");
  EXPECT_EQ(Utf8ToAnsi("\xff", kCodePageGbk), "?");
  // TAVOLOWIFI_CODEPAGE=936 selects GBK; without it the active code page is UTF-8.
  setenv("TAVOLOWIFI_CODEPAGE", "936", 1);
  EXPECT_EQ(ActiveCodePage(), kCodePageGbk);
  unsetenv("TAVOLOWIFI_CODEPAGE");
  EXPECT_EQ(ActiveCodePage(), kCodePageUtf8);
}

}  // namespace
}  // namespace tw::sys
