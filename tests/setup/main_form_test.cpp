/*
 * Drives the setup wizard form TMain_Frm from start to finish inside a temporary file tree, with a
 * fake host and a fake reporting sink. Each test packs or builds a setup file and reads its
 * trailer into TGameJXInfo. It then builds the form with a SetupContext pointing at the fixture's
 * roots and calls the create, button and timer handlers in the order a user or the silent timer
 * would. Results are checked through files under the roots, the registry kept there, and what the
 * fakes recorded: opened targets, terminated processes, message boxes, pages, reports and debug
 * lines. StartDecisionTest adds a client already registered under kInstalledKey to test hand-off
 * against overwrite.
 */
#include "setup/main_form.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/system/profile.h"
#include "platform/system/registry.h"
#include "setup/integration.h"
#include "tests/setup/fake_host.h"
#include "tests/setup/payload_builder.h"
#include "tests/setup/setup_fixture.h"

namespace tw::setup {
namespace {

using namespace tw::setup::testing;
using tw::sys::Hive;

// Content used for the client executable; the overwrite test compares the installed copy against
// it byte for byte.
const char kClientScript[] = "#!/bin/sh\necho stand-in client\n";

// Every form built by MakeForm shares host_ and reporting_, so their recorded calls add up across
// forms within one test; SecondInstallKeepsClientIdAndAutostartOption counts two reports that way.
class MainFormTest : public TempWorld {
 protected:
  // Packs the payload folders of this test into a setup file with packsetup.
  std::string Pack(const std::string& extra_args) {
    // The output path is fixed, so a second Pack in one test overwrites the first file.
    const fs::path out = root_ / "dist" / "setup-1001_2002.exe";
    fs::create_directories(out.parent_path());
    std::string log;
    // A nonzero exit code prints the tool's log; the test still goes on, and MakeForm then reports
    // the missing or unreadable file.
    EXPECT_EQ(RunPacksetup("--setup " + SetupExe() + " --output " + out.string() + " --files " +
                               (root_ / "payload").string() + " --appdata " +
                               (root_ / "payload-appdata").string() + " " + extra_args,
                           &log),
              0)
        << log;
    return out.string();
  }

  // Driver files carry a "64:" or "32:" prefix so a test can tell which architecture's copy was
  // installed; server.xml is there so its removal after extraction can be checked.
  void MakePayload() {
    Put(root_ / "payload/tavolowifi.exe", kClientScript);
    Put(root_ / "payload/qdwifi.hsf", std::string(5000, 'z'));
    Put(root_ / "payload/config.ini", "[tavolowifi]\n");
    Put(root_ / "payload/server.xml", "<old/>");
    Put(root_ / "payload/UnInstall.exe", "#!/bin/sh\n");
    for (const char* f : {"lanvexd.exe", "lanvexdu.exe"}) Put(root_ / "payload/lanvex" / f, f);
    for (const char* f :
         {"drv_install.exe", "lanvex.cat", "lanvex.inf", "lanvex.sys", "lanvex_dft.vbs"}) {
      Put(root_ / "payload/lanvex/driver/64" / f, std::string("64:") + f);
      Put(root_ / "payload/lanvex/driver/32" / f, std::string("32:") + f);
    }
    for (const char* f : {"ca.crt", "lanvex.crt", "lanvex.key"}) {
      Put(root_ / "payload/lanvex/cert" / f, f);
    }
    Put(root_ / "payload-appdata/skin/theme.ini", "[theme]\n");
  }

  // If the file cannot be opened, the form is still built from a default TGameJXInfo so the test
  // can go on.
  std::unique_ptr<TMain_Frm> MakeForm(const std::string& setup_path) {
    TGameJXInfo info;
    auto source = OpenFileSource(setup_path);
    EXPECT_TRUE(source);
    if (source) {
      EXPECT_EQ(ReadTrailerInfo(*source, setup_path, 65001, info), PayloadStatus::kOk);
    }
    SetupContext ctx;
    ctx.roots = roots_;
    ctx.own_path = setup_path;
    ctx.host = &host_;
    ctx.reporting = &reporting_;
    return std::make_unique<TMain_Frm>(ctx, info);
  }

  // An absent key yields "<missing>", which keeps it apart from a key that is present but empty.
  std::string Profile(const fs::path& file, const char* section, const char* key) {
    return tw::sys::GetProfileString(file.string(), section, key, "<missing>");
  }

  fs::path InstallDir() const { return roots_.DefaultInstallDir(); }

  FakeHost host_;
  FakeReporting reporting_;
};

// No installed client is registered here, so the form installs instead of handing off.
TEST_F(MainFormTest, SilentInstallFromStartToEnd) {
  MakePayload();
  const std::string setup = Pack("--mode 2 --area 1001 --game 2002");
  auto form = MakeForm(setup);
  // The --mode 2 argument gives this InstallMode, the same string later written as AZFS.
  EXPECT_EQ(form->info().InstallMode, "KVORAMST:2");
  EXPECT_FALSE(form->HandOffToInstalled());
  ASSERT_TRUE(form->SilentMode());
  // The client starts before its settings are written.
  bool settings_existed_at_start = true;
  // Runs when the form asks the host to open something and records whether either settings file
  // already existed at that moment.
  host_.on_open = [&](const std::string&) {
    settings_existed_at_start = fs::exists(InstallDir() / "downloadgame.ini") ||
                                fs::exists(roots_.LowDataDir() + "/tavolowifi.ini");
  };
  form->FormCreate();
  // In silent mode this single timer tick runs the whole install.
  form->Timer1Timer();

  // Vector equality also fixes the order in which the processes are terminated.
  EXPECT_EQ(host_.terminated,
            (std::vector<std::string>{"tavolowifi.exe", "QDLupd.exe", "QDLrpc.exe"}));
  // The streamed text is built only when the expectation fails, so boxes[0] is read only when a
  // box exists.
  EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0].text;
  // Every payload file, byte for byte; server.xml is removed after extraction.
  for (auto& e : fs::recursive_directory_iterator(root_ / "payload")) {
    if (!e.is_regular_file()) continue;
    // Maps each source file to the path it should have under the install directory.
    auto rel = e.path().lexically_relative(root_ / "payload");
    if (rel == "server.xml") continue;
    EXPECT_EQ(Get(InstallDir() / rel), Get(e.path())) << rel;
  }
  EXPECT_FALSE(fs::exists(InstallDir() / "server.xml"));
  EXPECT_EQ(Get(roots_.AppDataDir() + "/skin/theme.ini"), "[theme]\n");
  EXPECT_TRUE(fs::exists(InstallDir() / "Install.log"));

  // Launchers: desktop and the two menu entries; no autostart by default.
  const std::string client = (InstallDir() / "tavolowifi.exe").string();
  const fs::path desktop = fs::path(roots_.DesktopDir()) / "塔沃WiFi.desktop";
  const fs::path menu = fs::path(roots_.ProgramsDir()) / "塔沃WiFi";
  EXPECT_NE(Get(desktop).find("Exec=\"" + client + "\"\n"), std::string::npos) << Get(desktop);
  EXPECT_NE(Get(menu / "启动塔沃WiFi.desktop").find("Exec=\"" + client + "\""), std::string::npos);
  EXPECT_NE(
      Get(menu / "卸载.desktop").find("Exec=\"" + (InstallDir() / "UnInstall.exe").string() + "\""),
      std::string::npos);
  EXPECT_FALSE(fs::exists(roots_.AutostartDir(true) + "/tavolowifi.desktop"));
  EXPECT_FALSE(fs::exists(roots_.AutostartDir(false) + "/tavolowifi.desktop"));

  // Registry.
  tw::sys::Registry reg(roots_);
  // DisplayName ends with the same "0" that DisplayVersion holds.
  EXPECT_EQ(reg.ReadValue(Hive::kLocalMachine, kUninstallKey, "DisplayName"), "塔沃WiFi0");
  EXPECT_EQ(reg.ReadValue(Hive::kLocalMachine, kUninstallKey, "UninstallString"),
            (InstallDir() / "UnInstall.exe").string());
  EXPECT_EQ(reg.ReadValue(Hive::kLocalMachine, kUninstallKey, "DisplayIcon"), client);
  EXPECT_EQ(reg.ReadValue(Hive::kLocalMachine, kUninstallKey, "DisplayVersion"), "0");

  // Driver package on a 64-bit machine.
  const fs::path sys = fs::path(roots_.SystemDir(true)) / "lanvex";
  EXPECT_EQ(Get(sys / "lanvexd.exe"), "lanvexd.exe");
  // The "64:" prefix shows the driver/64 copy was chosen and placed directly under driver/.
  EXPECT_EQ(Get(sys / "driver/lanvex.sys"), "64:lanvex.sys");
  EXPECT_EQ(Get(sys / "cert/lanvex.key"), "lanvex.key");

  // The client was started, then the settings files were written.
  ASSERT_EQ(host_.opened.size(), 1u);
  EXPECT_EQ(host_.opened[0].target, client);
  EXPECT_FALSE(host_.opened[0].hidden);
  // Together with the opened list, this shows the client was started before either settings file
  // was written.
  EXPECT_FALSE(settings_existed_at_start);
  const fs::path game = InstallDir() / "downloadgame.ini";
  EXPECT_EQ(Profile(game, "game", "AZFS"), "KVORAMST:2");
  EXPECT_EQ(Profile(game, "game", "AreaID"), "1001");
  EXPECT_EQ(Profile(game, "game", "vqldAddr"), "");  // the web service is asked in mode 1 only
  EXPECT_EQ(Profile(game, "game", "gameID"), "2002");
  EXPECT_EQ(reporting_.link_requests, 0);
  const fs::path config = fs::path(roots_.AppDataDir()) / "config.ini";
  // The temporary user name must be 32 lowercase hex characters.
  EXPECT_TRUE(
      std::regex_match(Profile(config, "UserConfig", "TempUserName"), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(Profile(config, "Area", "AreaID"), "1001");
  EXPECT_EQ(Profile(config, "Area", "up"), "0");
  ASSERT_EQ(reporting_.reports.size(), 1u);
  // The report must carry the same name the form generated and wrote to config.ini.
  EXPECT_EQ(reporting_.reports[0].temp_user_name, form->temp_user_name());
  EXPECT_EQ(reporting_.reports[0].area_id, "1001");
  const fs::path ini = fs::path(roots_.LowDataDir()) / "tavolowifi.ini";
  // The client id must be 13 digits, a dash, then 32 uppercase hex characters.
  EXPECT_TRUE(std::regex_match(Profile(ini, "tavolowifi", "clientid"),
                               std::regex("[0-9]{13}-[0-9A-F]{32}")));
  EXPECT_TRUE(host_.closed);
  // Page 3 is the last page; the progress page is 2.
  EXPECT_EQ(form->page(), 3);
}

TEST_F(MainFormTest, SecondInstallKeepsClientIdAndAutostartOption) {
  MakePayload();
  const std::string setup = Pack("--mode 2");
  auto first = MakeForm(setup);
  // Timer1Timer alone runs a silent install; FormCreate is not needed first.
  first->Timer1Timer();
  const fs::path ini = fs::path(roots_.LowDataDir()) / "tavolowifi.ini";
  const std::string id = Profile(ini, "tavolowifi", "clientid");
  ASSERT_NE(id, "<missing>");
  const std::string first_user = first->temp_user_name();

  auto second = MakeForm(setup);
  // Options must be set before the timer tick that runs the install.
  second->set_options(/*autostart=*/true, /*desktop=*/false, /*quick_launch=*/true);
  second->Timer1Timer();
  // The same tavolowifi.ini is read again; the id written by the first install survives the
  // second.
  EXPECT_EQ(Profile(ini, "tavolowifi", "clientid"), id);
  // The roaming folder is cleared on every install, so a new name is made and reported.
  EXPECT_NE(second->temp_user_name(), first_user);
  // One report per install, gathered on the shared reporting_ sink.
  EXPECT_EQ(reporting_.reports.size(), 2u);
  const std::string autostart = Get(roots_.AutostartDir(true) + "/tavolowifi.desktop");
  EXPECT_NE(autostart.find("X-GNOME-Autostart-enabled=true"), std::string::npos);
}

// Without --mode the setup is not silent, so JXButton1Click starts the install by hand.
TEST_F(MainFormTest, CloseDuringExtractionStopsEverything) {
  MakePayload();
  auto form = MakeForm(Pack(""));
  ASSERT_FALSE(form->SilentMode());
  int calls = 0;
  // Fires on every message pump; the sixth call presses JXButton5 while extraction is under way.
  host_.on_messages = [&] {
    if (++calls == 6) form->JXButton5Click();
  };
  form->JXButton1Click();
  EXPECT_TRUE(form->cancel_requested());
  EXPECT_TRUE(host_.closed);
  // Cancelling stops the run at extraction: no log, launchers, registry or settings are written
  // afterwards, and the form stays on page 2.
  EXPECT_EQ(form->last_extract().outcome, ExtractOutcome::kCancelled);
  EXPECT_FALSE(fs::exists(InstallDir() / "Install.log"));
  EXPECT_FALSE(fs::exists(roots_.DesktopDir()));
  EXPECT_FALSE(fs::exists(roots_.RegistryFile(true)));
  EXPECT_FALSE(fs::exists(InstallDir() / "downloadgame.ini"));
  EXPECT_EQ(form->page(), 2);
}

// A file with nothing appended must produce exactly one error box and leave the wizard open.
TEST_F(MainFormTest, DamagedPayloadShowsWhatIsWrong) {
  // The setup program as built: no payload appended.
  Put(root_ / "plain-setup",
      "\x7f"
      "ELF and nothing after it");
  auto form = MakeForm((root_ / "plain-setup").string());
  form->JXButton1Click();
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0].caption, "错误信息");
  EXPECT_NE(host_.boxes[0].text.find("数据大小信息"), std::string::npos);
  EXPECT_FALSE(host_.closed);  // the wizard stays on its progress page
  EXPECT_EQ(form->page(), 2);
  EXPECT_FALSE(fs::exists(roots_.RegistryFile(true)));

  // Silent: the hidden window closes, so setup ends instead of hanging.
  auto file = SetupFile("a|app|3|0\r\n", BlockOf("abc")) + "KVORAMST:2";
  // The tags are 10 bytes and the size header 20, so size() - 30 is the first byte of the header's
  // first field.
  file[file.size() - 30] = 'x';  // damage the size header
  Put(root_ / "silent-setup", file);
  auto silent = MakeForm((root_ / "silent-setup").string());
  ASSERT_TRUE(silent->SilentMode());
  silent->Timer1Timer();
  // The second box comes from the silent form; the first is still held from above.
  EXPECT_EQ(host_.boxes.size(), 2u);
  EXPECT_TRUE(host_.closed);
}

// Install places a client at prev/, gives it a version in host_ and writes its folder under
// kInstalledKey. With scheme_key set it also creates kDownloadSchemeKey. FormOfVersion rewrites
// s.exe with the given tags and own version, so each call replaces the previous setup file.
class StartDecisionTest : public MainFormTest {
 protected:
  // An installed client of `installed` version at prev/, registered as the outside world
  // registers it.
  void Install(const std::string& installed, bool scheme_key) {
    prev_ = root_ / "prev";
    Put(prev_ / "tavolowifi.exe", kClientScript);
    host_.versions[(prev_ / "tavolowifi.exe").string()] = installed;
    tw::sys::Registry reg(roots_);
    reg.WriteValue(Hive::kLocalMachine, kInstalledKey, "path", prev_.string());
    if (scheme_key) reg.CreateKey(Hive::kClassesRoot, kDownloadSchemeKey);
  }
  std::unique_ptr<TMain_Frm> FormOfVersion(const std::string& own, const std::string& tags) {
    Put(root_ / "s.exe", SetupFile({{"tavolowifi.exe", "app", kClientScript}}, tags));
    host_.versions[(root_ / "s.exe").string()] = own;
    return MakeForm((root_ / "s.exe").string());
  }
  fs::path prev_;
};

// The setup hands off when the installed version is equal or higher. Otherwise it becomes a silent
// overwrite of the previous folder.
TEST_F(StartDecisionTest, VersionsCompareAsNumbers) {
  struct Case {
    const char* installed;
    const char* own;
    bool hand_off;
  };
  // The first case shows numeric comparison per part: 10 beats 9, even though "10" sorts before
  // "9" as text.
  const Case cases[] = {{"1.0.0.10", "1.0.0.9", true},
                        {"1.0.0.9", "1.0.0.10", false},
                        {"2.3.1.0", "2.3.1.0", true},
                        {"0", "2.3.1.0", false},
                        {"10.0.0.0", "9.9.9.9", true}};
  for (const Case& c : cases) {
    // Install rewrites the same prev/ folder and registry value on each pass.
    Install(c.installed, true);
    auto form = FormOfVersion(c.own, "");
    EXPECT_EQ(form->CheckInstalledVersion(), c.hand_off) << c.installed << " vs " << c.own;
    EXPECT_EQ(form->overwrite_install(), !c.hand_off);
    EXPECT_EQ(form->SilentMode(), !c.hand_off);
    if (!c.hand_off) {
      // The previous folder is taken with a trailing slash added.
      EXPECT_EQ(form->prev_install_dir(), prev_.string() + "/");
    }
  }
}

// A relative "path" would name a folder below wherever setup was started: not trusted.
TEST_F(StartDecisionTest, RelativeInstalledPathIsRefused) {
  Install("9.0.0.0", true);
  tw::sys::Registry(roots_).WriteValue(Hive::kLocalMachine, kInstalledKey, "path", "prev");
  // The working directory is moved to root_ and restored before the checks, so later tests are not
  // affected.
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);  // where "prev/tavolowifi.exe" does exist
  auto form = FormOfVersion("2.0.0.0", "");
  const bool handed_off = form->HandOffToInstalled();
  fs::current_path(cwd);
  EXPECT_FALSE(handed_off);
  EXPECT_FALSE(form->overwrite_install());
  EXPECT_TRUE(host_.opened.empty());
}

TEST_F(StartDecisionTest, WithoutTheSchemeKeyTheWizardShows) {
  Install("1.0.0.1", false);
  auto form = FormOfVersion("2.0.0.0", "");
  EXPECT_FALSE(form->HandOffToInstalled());
  EXPECT_FALSE(form->overwrite_install());
  EXPECT_FALSE(form->SilentMode());
  EXPECT_TRUE(host_.opened.empty());
}

TEST_F(StartDecisionTest, HandOffWithAndWithoutADownloadLink) {
  Install("3.0.0.0", true);
  const std::string records = "t02:vqld://gamename=x&resid=1";
  // The record is 29 characters long, so LengthTag appends "jxlen:0029".
  auto with_link = FormOfVersion("2.0.0.0", records + LengthTag(records.size()));
  EXPECT_TRUE(with_link->HandOffToInstalled());
  ASSERT_EQ(host_.opened.size(), 1u);
  EXPECT_EQ(host_.opened[0].target, "vqld://gamename=x&resid=1");
  EXPECT_TRUE(host_.opened[0].hidden);
  // A link in the tags means the reporting service is not asked.
  EXPECT_EQ(reporting_.link_requests, 0);

  host_.opened.clear();
  auto no_link = FormOfVersion("2.0.0.0", "");
  EXPECT_TRUE(no_link->HandOffToInstalled());
  // With no link in the tags the service is asked once. Since it gives no link here, the installed
  // client is opened hidden.
  EXPECT_EQ(reporting_.link_requests, 1);
  ASSERT_EQ(host_.opened.size(), 1u);
  EXPECT_EQ(host_.opened[0].target, (prev_ / "tavolowifi.exe").string());
  EXPECT_TRUE(host_.opened[0].hidden);

  // Only a download-manager link is handed on: anything else in the tag area would start
  // whatever it names.
  host_.opened.clear();
  // A t02 record whose value is not a vqld link is ignored, and the installed client is opened
  // instead.
  const std::string evil = "t02:/bin/sh";
  auto tampered = FormOfVersion("2.0.0.0", evil + LengthTag(evil.size()));
  EXPECT_TRUE(tampered->HandOffToInstalled());
  ASSERT_EQ(host_.opened.size(), 1u);
  EXPECT_EQ(host_.opened[0].target, (prev_ / "tavolowifi.exe").string());

  host_.opened.clear();
  // A link from the service is opened the same way as one from the tags.
  reporting_.link = "vqld://from-service";
  auto service = FormOfVersion("2.0.0.0", "");
  EXPECT_TRUE(service->HandOffToInstalled());
  EXPECT_EQ(host_.opened.at(0).target, "vqld://from-service");
}

TEST_F(StartDecisionTest, OverwriteInstallGoesIntoThePreviousDirectory) {
  Install("1.0.0.9", true);
  auto form = FormOfVersion("1.0.0.10", "");
  EXPECT_FALSE(form->HandOffToInstalled());
  ASSERT_TRUE(form->SilentMode());
  form->Timer1Timer();
  EXPECT_EQ(Get(prev_ / "tavolowifi.exe"), kClientScript);
  EXPECT_TRUE(fs::exists(prev_ / "Install.log"));
  // The default install directory is never created when the previous folder is used.
  EXPECT_FALSE(fs::exists(InstallDir()));
  EXPECT_TRUE(host_.closed);
  // A second tick must not install or open the client again.
  form->Timer1Timer();  // one shot
  EXPECT_EQ(host_.opened.size(), 1u);
}

TEST_F(MainFormTest, TimerDoesNothingOutsideSilentMode) {
  Put(root_ / "s.exe", SetupFile({{"a", "app", "x"}}));
  auto form = MakeForm((root_ / "s.exe").string());
  form->Timer1Timer();
  // Outside silent mode the tick only turns the timer off.
  EXPECT_FALSE(form->timer_enabled());
  EXPECT_TRUE(host_.terminated.empty());
  EXPECT_FALSE(fs::exists(InstallDir()));
}

TEST_F(MainFormTest, InstallButtonNormalisesTheDirectory) {
  Put(root_ / "s.exe", SetupFile({{"a", "app", "x"}}));
  Put(root_ / "a-file", "x");
  struct Case {
    std::string typed;
    // Each case gets a fresh form, moved to page 1 by JXButton9Click before the directory is
    // typed.
    std::string result;  // empty: the warning
  };
  const std::string r = root_.string();
  // A folder not named tavolowifi gets /tavolowifi appended. One already named so, in any case, is
  // kept with its trailing slash dropped. An empty entry, or a path through a regular file, gives
  // the warning.
  const Case cases[] = {
      {r + "/Apps/", r + "/Apps/tavolowifi"},
      {r + "/Apps", r + "/Apps/tavolowifi"},
      {r + "/TavoloWiFi", r + "/TavoloWiFi"},
      {r + "/x/TAVOLOWIFI/", r + "/x/TAVOLOWIFI"},
      {"", ""},
      {r + "/a-file/sub", ""},
  };
  for (const Case& c : cases) {
    auto form = MakeForm((root_ / "s.exe").string());
    form->JXButton9Click();
    host_.boxes.clear();
    form->set_install_dir(c.typed);
    if (c.result.empty()) {
      form->JXButton2Click();
      ASSERT_EQ(host_.boxes.size(), 1u) << c.typed;
      EXPECT_EQ(host_.boxes[0].text, "安装路径错误，请选择！");
      EXPECT_EQ(host_.boxes[0].caption, "提示信息");
      EXPECT_EQ(form->page(), 1);
    } else {
      // Valid cases call NormaliseInstallDir directly; it must also create the directory.
      EXPECT_TRUE(form->NormaliseInstallDir()) << c.typed;
      EXPECT_EQ(form->install_dir(), c.result);
      EXPECT_TRUE(fs::is_directory(c.result));
    }
  }
}

TEST_F(MainFormTest, PagesAndButtons) {
  Put(root_ / "s.exe", SetupFile({{"tavolowifi.exe", "app", kClientScript}}));
  auto form = MakeForm((root_ / "s.exe").string());
  form->FormCreate();
  form->JXButton9Click();
  form->JXButton10Click();
  host_.browse_result = "";
  const std::string before = form->install_dir();
  // An empty browse result leaves the typed directory unchanged.
  form->JXButton11Click();
  EXPECT_EQ(form->install_dir(), before);
  host_.browse_result = (root_ / "chosen").string();
  form->JXButton11Click();
  EXPECT_EQ(form->install_dir(), (root_ / "chosen").string());
  form->JXButton2Click();
  EXPECT_EQ(form->install_dir(), (root_ / "chosen/tavolowifi").string());
  // FormCreate shows page 0, JXButton9 shows 1, JXButton10 goes back to 0, and the install button
  // passes through 2 to 3.
  EXPECT_EQ(host_.pages, (std::vector<int>{0, 1, 0, 2, 3}));
  EXPECT_TRUE(host_.opened.empty());  // not silent: the client waits for the start button
  // In the wizard the client is opened only by this click, visibly, and the form then closes.
  form->JXButton4Click();
  ASSERT_EQ(host_.opened.size(), 1u);
  EXPECT_EQ(host_.opened[0].target, (root_ / "chosen/tavolowifi/tavolowifi.exe").string());
  EXPECT_FALSE(host_.opened[0].hidden);
  EXPECT_TRUE(host_.closed);
}

// The folder holds nested files, a dot file, a read-only file, links pointing outside, and the
// running setup file.
TEST_F(MainFormTest, ClearAppDataFolderStaysInsideAndKeepsSetup) {
  const fs::path dir = root_ / "roam";
  Put(root_ / "outside/keep.txt", "keep");
  Put(dir / "a/b/c.txt", "x");
  Put(dir / "hidden/.dot", "x");
  fs::create_directory_symlink(root_ / "outside", dir / "link-dir");
  fs::create_symlink(root_ / "outside/keep.txt", dir / "link-file");
  Put(dir / "bin/setup.exe", "running setup");
  fs::permissions(dir / "a/b/c.txt", fs::perms::owner_read);
  SetupContext ctx;
  ctx.roots = roots_;
  ctx.own_path = (dir / "bin/setup.exe").string();
  ctx.host = &host_;
  ctx.reporting = &reporting_;
  // Only ClearAppDataFolder is used here, so the form needs no trailer info.
  TMain_Frm form(ctx, {});
  EXPECT_TRUE(form.ClearAppDataFolder(dir.string()));
  // Links are removed themselves, never followed, so the file they point at stays.
  EXPECT_EQ(Get(root_ / "outside/keep.txt"), "keep");
  // The file named by own_path survives because setup is running from it.
  EXPECT_EQ(Get(dir / "bin/setup.exe"), "running setup");
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link-dir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link-file")));
  EXPECT_EQ(host_.debug.front(), "准备删除文件夹:" + dir.string());
  EXPECT_EQ(host_.debug.back(), "删除文件夹:" + dir.string() + " 成功!");

  // A roaming folder that is itself a link: the link goes, its target stays.
  fs::create_directory_symlink(root_ / "outside", root_ / "roam-link");
  // Clearing through a folder link succeeds and leaves the link's target untouched.
  EXPECT_TRUE(form.ClearAppDataFolder((root_ / "roam-link").string()));
  EXPECT_EQ(Get(root_ / "outside/keep.txt"), "keep");

  host_.debug.clear();
  // A missing folder returns false and logs that the delete was skipped.
  EXPECT_FALSE(form.ClearAppDataFolder((root_ / "missing").string()));
  EXPECT_EQ(host_.debug.at(0),
            "删除:准备删除目录[" + (root_ / "missing").string() + "]不存在,执行跳过操作!");
}

}  // namespace
}  // namespace tw::setup
