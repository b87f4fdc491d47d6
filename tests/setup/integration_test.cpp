/*
 * Checks the setup helpers against a temporary file tree and a recording host. The helpers covered
 * are MD5 text, generated names, version comparison, driver copying, uninstall and autostart
 * entries, menu launchers, game and user settings files, and the client id. FakeHost stands in for
 * the machine: its is64 flag chooses the driver folder, and its boxes, logs, launched and versions
 * fields record what each helper showed, logged, ran or looked up. FakeReporting records link
 * requests and reports. Tests that call a helper more than once on the same fixture clear boxes
 * between calls, because every count is checked against a fresh list.
 */
#include "setup/integration.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <regex>

#include "platform/system/profile.h"
#include "platform/system/registry.h"
#include "tests/setup/fake_host.h"
#include "tests/setup/setup_fixture.h"

namespace tw::setup {
namespace {

using namespace tw::setup::testing;

// Each input is paired with its known MD5 digest as 32 lowercase hex digits, empty input included.
TEST(Md5HexTest, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Md5Hex(in), out) << in;
}

TEST(TempUserNameTest, TimeTextGuidAndDigest) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so these fields print as 2024 and 03.
  t.tm_year = 124;  // 2024
  t.tm_mon = 2;     // March
  t.tm_mday = 5;    // the day does not occur
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  EXPECT_EQ(FormatTempUserTime(t), "20240314140709");
  const std::string guid = MakeGuid();
  // The form has uppercase hex in braces, a 4 leading the third group and 8, 9, A or B leading the
  // fourth.
  EXPECT_TRUE(std::regex_match(
      guid,
      std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
      << guid;
  // Two calls must differ.
  EXPECT_NE(MakeGuid(), guid);
  // The name has the same shape as Md5Hex output: 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(MakeTempUserName(), std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(MakeClientId(), std::regex("[0-9]{13}-[0-9A-F]{32}")));
}

TEST(CompareVersionsTest, FourNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {{"1.0.0.9", "1.0.0.10", -1}, {"1.0.0.10", "1.0.0.9", 1},
                        {"2.3.1.0", "2.3.1.0", 0},   {"0", "0.0.0.1", -1},
                        {"0", "0.0.0.0", 0},         {"10.0.0.0", "9.99.99.99", 1},
                        {"1.2", "1.2.0.0", 0}};
  for (const Case& c : cases) {
    int r = CompareVersions(c.a, c.b);
    // Only the sign of the result is checked, folded to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

class IntegrationTest : public TempWorld {
 protected:
  // The install folder the helpers read from; the files are planted under root_/inst.
  std::string Dir() const { return (root_ / "inst").string(); }
  FakeHost host_;
  FakeReporting reporting_;
};

TEST_F(IntegrationTest, DriverPackageFollowsTheMachine) {
  for (const char* f : {"lanvexd.exe", "lanvexdu.exe"}) Put(root_ / "inst/lanvex" / f, f);
  for (const char* f :
       {"drv_install.exe", "lanvex.cat", "lanvex.inf", "lanvex.sys", "lanvex_dft.vbs"}) {
    // Only the 32-bit driver folder is filled, and each file holds its own name behind "32:" so
    // the test can tell which folder a copy came from.
    Put(root_ / "inst/lanvex/driver/32" / f, std::string("32:") + f);
  }
  Put(root_ / "inst/lanvex/cert/ca.crt", "ca");  // lanvex.crt and lanvex.key are missing
  host_.is64 = false;
  CopyDriverPackage(roots_, host_, Dir());
  const fs::path sys = fs::path(roots_.SystemDir(false)) / "lanvex";
  EXPECT_EQ(Get(sys / "driver/lanvex.inf"), "32:lanvex.inf");
  EXPECT_EQ(Get(sys / "lanvexdu.exe"), "lanvexdu.exe");
  EXPECT_EQ(Get(sys / "cert/ca.crt"), "ca");
  // On a 32-bit host the 64-bit system folder is not even created.
  EXPECT_FALSE(fs::exists(roots_.SystemDir(true)));
  ASSERT_EQ(host_.boxes.size(), 2u);
  EXPECT_EQ(host_.boxes[0].text, "复制文件失败lanvex.crt");
  EXPECT_EQ(host_.boxes[1].text, "复制文件失败lanvex.key");
  EXPECT_EQ(host_.boxes[0].caption, "错误信息");

  // On a 64-bit machine the 64-bit driver folder is wanted, and here it is missing.
  host_.boxes.clear();
  host_.is64 = true;
  CopyDriverPackage(roots_, host_, Dir());
  // Seven boxes: the five files of the missing 64-bit driver folder plus lanvex.crt and
  // lanvex.key.
  EXPECT_EQ(host_.boxes.size(), 7u);
  // The top-level executables still reach the 64-bit system folder despite the failures.
  EXPECT_EQ(Get(fs::path(roots_.SystemDir(true)) / "lanvex/lanvexd.exe"), "lanvexd.exe");

  // Without a lanvex folder: nothing, silently.
  host_.boxes.clear();
  CopyDriverPackage(roots_, host_, (root_ / "empty").string());
  EXPECT_TRUE(host_.boxes.empty());
}

// Links planted at the destination: a file link, a hard link and a folder link. None is
// written through; what is refused is named.
TEST_F(IntegrationTest, DriverCopyNeverWritesThroughALinkAtItsDestination) {
  for (const char* f : {"lanvexd.exe", "lanvexdu.exe"}) Put(root_ / "inst/lanvex" / f, "NEW");
  for (const char* f : {"ca.crt", "lanvex.crt", "lanvex.key"}) {
    Put(root_ / "inst/lanvex/cert" / f, "NEW");
  }
  const fs::path outside = root_ / "outside";
  Put(outside / "target", "KEEP");
  Put(outside / "hard", "KEEP");
  const fs::path sys = fs::path(roots_.SystemDir(false)) / "lanvex";
  fs::create_directories(sys);
  // The destination file is a symlink, lanvexu.exe is a hard link and cert is a folder symlink,
  // all pointing into root_/outside.
  fs::create_symlink(outside / "target", sys / "lanvexd.exe");
  fs::create_hard_link(outside / "hard", sys / "lanvexdu.exe");
  fs::create_directory_symlink(outside, sys / "cert");
  host_.is64 = false;
  CopyDriverPackage(roots_, host_, Dir());

  // Neither target outside the tree may change, and nothing may be written through the cert folder
  // link.
  EXPECT_EQ(Get(outside / "target"), "KEEP");
  EXPECT_EQ(Get(outside / "hard"), "KEEP");
  EXPECT_FALSE(fs::exists(outside / "ca.crt"));
  EXPECT_EQ(Get(sys / "lanvexdu.exe"), "NEW");  // the hard link is replaced, not written into
  std::vector<std::string> texts;
  for (const Box& b : host_.boxes) texts.push_back(b.text);
  // Only these two refusals are looked up, in any order among the boxes.
  for (const char* refused : {"复制文件失败lanvexd.exe", "复制文件失败ca.crt"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), refused), texts.end()) << refused;
  }
}

TEST_F(IntegrationTest, DriverCopyOnAFullDiskKeepsTheOldFile) {
  const fs::path sys = fs::path(roots_.SystemDir(false)) / "lanvex";
  fs::create_directories(sys);
  // Mounting needs privileges, so the test skips where it fails. With a 64 KiB file system the 256
  // KiB source below (256 << 10 = 262144 bytes) cannot fit.
  if (::mount("tmpfs", sys.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here";
  }
  Put(sys / "lanvexd.exe", "OLD");
  Put(root_ / "inst/lanvex/lanvexd.exe", std::string(256 << 10, 'x'));
  host_.is64 = false;
  StepFailures failures;
  CopyDriverPackage(roots_, host_, Dir(), &failures);
  const std::string kept = Get(sys / "lanvexd.exe");
  int temporaries = 0;
  // Copies that leave ".tw-" files behind count as temporaries.
  for (const auto& e : fs::directory_iterator(sys)) {
    temporaries += e.path().filename().string().rfind(".tw-", 0) == 0;
  }
  ::umount2(sys.c_str(), MNT_DETACH);
  EXPECT_TRUE(kept == "OLD") << "the old file is now " << kept.size() << " bytes";
  EXPECT_EQ(temporaries, 0);
  ASSERT_FALSE(host_.boxes.empty());
  EXPECT_EQ(host_.boxes[0].text, "复制文件失败lanvexd.exe");
  ASSERT_FALSE(failures.empty());
  // The recorded failure names the full destination path.
  EXPECT_NE(failures[0].find((sys / "lanvexd.exe").string()), std::string::npos) << failures[0];
}

TEST_F(IntegrationTest, UninstallEntryAndAutostartFallback) {
  // The version shown in the entry is looked up by the client path inside the install folder.
  host_.versions[ClientPath(Dir())] = "2.3.1.0";
  // A system root that cannot be written to (a file where its folders should be): the
  // machine registry write fails quietly and autostart falls back to the user's folder.
  Put(root_ / "sysroot", "not a folder");
  // Dir() is passed with a trailing "/". The log check below expects a single separator before the
  // file name.
  WriteUninstallEntries(roots_, host_, Dir() + "/", true);
  // The control registration is only logged: nothing named "regsvr32" is ever run.
  EXPECT_TRUE(host_.launched.empty());
  ASSERT_EQ(host_.logs.size(), 1u);
  EXPECT_NE(host_.logs[0].find(Dir() + "/ZoVuvAzuz.dll"), std::string::npos);
  // No machine registry file exists, so the failed machine write left nothing behind.
  EXPECT_FALSE(fs::exists(roots_.RegistryFile(true)));
  const std::string entry = Get(roots_.AutostartDir(false) + "/tavolowifi.desktop");
  EXPECT_NE(entry.find("Exec=\"" + ClientPath(Dir()) + "\""), std::string::npos) << entry;

  fs::remove(root_ / "sysroot");
  // With the blocking file gone the machine registry store can be written.
  WriteUninstallEntries(roots_, host_, Dir(), false);
  tw::sys::Registry reg(roots_);
  EXPECT_EQ(reg.ReadValue(tw::sys::Hive::kLocalMachine, kUninstallKey, "DisplayName"),
            "塔沃WiFi2.3.1.0");
  EXPECT_EQ(reg.ReadValue(tw::sys::Hive::kLocalMachine, kUninstallKey, "DisplayVersion"),
            "2.3.1.0");
  // This call writes no machine-wide autostart entry.
  EXPECT_FALSE(fs::exists(roots_.AutostartDir(true) + "/tavolowifi.desktop"));
}

TEST_F(IntegrationTest, ProgramsGroupFollowsTheShellFoldersValue) {
  tw::sys::Registry reg(roots_);
  // The programs group is read from the user's Programs value, with the product folder appended.
  reg.WriteValue(tw::sys::Hive::kCurrentUser, kShellFoldersKey, "Programs",
                 (root_ / "menu").string());
  EXPECT_EQ(GetProgramsGroupDir(roots_), (root_ / "menu/塔沃WiFi").string());
  // The uninstaller's extension is upper case, and the launcher must name it as found.
  Put(root_ / "inst/uninstall.EXE", "#!/bin/sh\n");
  ASSERT_TRUE(CreateStartMenuUninstallShortcut(roots_, Dir()));
  // The launcher points at the uninstaller that is really there, whatever its case.
  EXPECT_NE(Get(root_ / "menu/塔沃WiFi/卸载.desktop").find("/inst/uninstall.EXE\""),
            std::string::npos);
  PinQuickLaunch(roots_, Dir());  // no quick-launch folder on this system: nothing happens
  EXPECT_TRUE(QuickLaunchDir(roots_).empty());
}

TEST_F(IntegrationTest, GameIniAsksTheServiceOnlyInModeOne) {
  struct Case {
    const char* mode;
    const char* link;
    int requests;
    const char* written;
  };
  // Only mode "KVORAMST:1" with an empty link asks the service. A given link is written as it is,
  // and other modes write an empty address.
  const Case cases[] = {{"KVORAMST:1", "", 1, "vqld://svc"},
                        {"KVORAMST:1", "vqld://given", 0, "vqld://given"},
                        {"KVORAMST:2", "", 0, ""},
                        {"", "", 0, ""}};
  for (const Case& c : cases) {
    // Each case gets a fresh recorder so the request counts do not add up across cases.
    FakeReporting reporting;
    reporting.link = "vqld://svc";
    TGameJXInfo info{c.mode, "", c.link, "42"};
    WriteGameIni(Dir(), info, reporting, 65001);
    EXPECT_EQ(reporting.link_requests, c.requests) << c.mode;
    const std::string ini = Dir() + "/downloadgame.ini";
    // "?" as the default shows a missing key, since a key written empty reads back as "".
    EXPECT_EQ(tw::sys::GetProfileString(ini, "game", "vqldAddr", "?"), c.written) << c.mode;
    EXPECT_EQ(tw::sys::GetProfileString(ini, "game", "AZFS", "?"), c.mode);
    EXPECT_EQ(tw::sys::GetProfileString(ini, "game", "AreaID", "?"), "");
    EXPECT_EQ(tw::sys::GetProfileString(ini, "game", "gameID", "?"), "42");
  }
}

TEST_F(IntegrationTest, UserConfigIsWrittenOnlyWithoutATempUser) {
  const std::string config = roots_.AppDataDir() + "/config.ini";
  Put(config, "[UserConfig]\r\nTempUserName=abc\r\n[Area]\r\nAreaID=9\r\n");
  TGameJXInfo info;
  std::string name;
  // An existing TempUserName makes the call return false, hands back that name and sends no
  // report.
  EXPECT_FALSE(WriteUserConfig(roots_, Dir(), info, name, reporting_, host_, 65001));
  EXPECT_EQ(name, "abc");
  EXPECT_TRUE(reporting_.reports.empty());

  // No name yet and no area in the context: the file's area is taken into the context.
  Put(config, "[Area]\r\nAreaID=9\r\n");
  EXPECT_TRUE(WriteUserConfig(roots_, Dir(), info, name, reporting_, host_, 65001));
  // The area from the file is copied into the empty context.
  EXPECT_EQ(info.AreaID, "9");
  EXPECT_EQ(tw::sys::GetProfileString(config, "UserConfig", "TempUserName", ""), name);
  // A fresh name also writes "up" as 0 and sends one report carrying the area and install folder.
  EXPECT_EQ(tw::sys::GetProfileString(config, "Area", "up", ""), "0");
  ASSERT_EQ(reporting_.reports.size(), 1u);
  EXPECT_EQ(reporting_.reports[0].area_id, "9");
  EXPECT_EQ(reporting_.reports[0].install_dir, Dir());
}

TEST_F(IntegrationTest, ClientIdIsWrittenOnce) {
  const std::string ini = roots_.LowDataDir() + "/tavolowifi.ini";
  // An empty clientid counts as unset, so the first call fills it.
  Put(ini, "[tavolowifi]\nclientid=\nusername=13800000000\n");
  WriteClientId(roots_);
  const std::string id = tw::sys::GetProfileString(ini, "tavolowifi", "clientid", "");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{13}-[0-9A-F]{32}"))) << id;
  // The second call keeps the first id, and other keys in the section survive both writes.
  WriteClientId(roots_);
  EXPECT_EQ(tw::sys::GetProfileString(ini, "tavolowifi", "clientid", ""), id);
  EXPECT_EQ(tw::sys::GetProfileString(ini, "tavolowifi", "username", ""), "13800000000");
}

}  // namespace
}  // namespace tw::setup
