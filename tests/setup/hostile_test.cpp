// Setup against hostile or damaged setup files and environments: whatever it is fed, the
// old installation stays intact and the user reads why.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/system/registry.h"
#include "setup/environment.h"
#include "setup/extract.h"
#include "setup/integration.h"
#include "setup/main_form.h"
#include "tests/setup/fake_host.h"
#include "tests/setup/payload_builder.h"
#include "tests/setup/setup_fixture.h"

namespace tw::setup {
namespace {

using namespace tw::setup::testing;

// Runs the whole form against setup files written to disk, with FakeHost and FakeReporting in
// place of the window, shell and reporting; roots_ and root_ come from TempWorld.
class HostileTest : public TempWorld {
 protected:
  // An earlier installation: the client in the install folder, settings in the roaming
  // folder.
  void InstallOld() {
    Put(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe", "OLD CLIENT");
    Put(fs::path(roots_.AppDataDir()) / "config.ini", "[tavolowifi]\nTempUserName=old\n");
  }
  void ExpectOldIntact() {
    EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "OLD CLIENT");
    EXPECT_EQ(Get(fs::path(roots_.AppDataDir()) / "config.ini"),
              "[tavolowifi]\nTempUserName=old\n");
  }
  // Writes the setup bytes to root_ as the form's own executable, so the form reads its payload
  // from there; free_space answers disk-space queries and is empty unless a test passes one.
  std::unique_ptr<TMain_Frm> FormFor(const std::string& file, FreeSpaceFn free_space = {}) {
    const fs::path path = root_ / "setup-1_2.exe";
    Put(path, file);
    SetupContext ctx;
    ctx.roots = roots_;
    ctx.own_path = path.string();
    ctx.host = &host_;
    ctx.reporting = &reporting_;
    ctx.free_space = std::move(free_space);
    return std::make_unique<TMain_Frm>(ctx, TGameJXInfo{});
  }

  // Fixture members, so the pointers in SetupContext stay valid for the form's life; resetting
  // host_ by assignment keeps that address.
  FakeHost host_;
  FakeReporting reporting_;
};

TEST_F(HostileTest, DamagedOrOversizedFileChangesNothing) {
  const std::string list = "tavolowifi.exe|app|3|0\r\n";
  std::string truncated_block = BlockOf("NEW");
  // Drops the last three bytes of the compressed block.
  truncated_block.resize(truncated_block.size() - 3);
  std::string flipped_block = BlockOf(std::string(4000, 'n'));
  flipped_block[flipped_block.size() - 2] ^= 0x55;  // the stream's checksum
  std::string bad_header = SetupFile(list, BlockOf("NEW"));
  bad_header.replace(bad_header.size() - 15, 3, "abc");  // inside the size header
  struct Case {
    const char* name;
    std::string file;
    std::int64_t free_bytes;  // what the disk offers
    const char* text;         // a piece of the box
  } cases[] = {
      {"no payload",
       "\x7f"
       "ELF only",
       -1, "数据大小信息"},
      {"bad header", bad_header, -1, "安装包已损坏"},
      {"short list line", SetupFile("tavolowifi.exe|app\r\n", BlockOf("NEW")), -1, "文件列表"},
      {"truncated block", SetupFile(list, truncated_block), -1, "压缩数据"},
      {"damaged stream", SetupFile("tavolowifi.exe|app|4000|0\r\n", flipped_block), -1, "压缩数据"},
      {"sizes disagree", SetupFile("tavolowifi.exe|app|2|0\r\n", BlockOf("NEW")), -1, "大小不符"},
      // 4 MB of zeros squeeze into a few kB; a disk with 1 MB free must refuse them before
      // a byte is inflated.
      {"disk too small", SetupFile({{"tavolowifi.exe", "app", std::string(4 << 20, '\0')}}),
       1 << 20, "磁盘空间不足"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallOld();
    // Reset by assignment so each case starts with empty records at the same address the form
    // holds.
    host_ = FakeHost{};
    // Every disk query answers with the case's free_bytes.
    auto form = FormFor(c.file, [&](const std::string&) { return c.free_bytes; });
    form->JXButton1Click();
    // Any outcome but completion passes; what matters is that nothing was touched.
    EXPECT_NE(form->last_outcome(), InstallOutcome::kCompleted);
    // Damage is found before any running client is ended.
    EXPECT_TRUE(host_.terminated.empty()) << "a running client was ended";
    ExpectOldIntact();
    // One box per case, whose text holds the fragment from the table.
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].caption, "错误信息");
    EXPECT_NE(host_.boxes[0].text.find(c.text), std::string::npos) << host_.boxes[0].text;
  }
}

TEST_F(HostileTest, EnoughRoomInstallsAndAsksForBothFolders) {
  std::vector<std::string> asked;
  auto form = FormFor(SetupFile({{"tavolowifi.exe", "app", "NEW"}, {"a.ini", "appdata", "A"}}),
                      [&](const std::string& dir) {
                        asked.push_back(dir);
                        // The payload holds four bytes, "NEW" plus "A", and exactly RequiredSpace
                        // of that size is offered.
                        return std::int64_t{RequiredSpace(4)};
                      });
  form->JXButton1Click();
  EXPECT_EQ(form->last_outcome(), InstallOutcome::kCompleted);
  // Free space is asked once for the install folder and then once for the roaming folder.
  EXPECT_EQ(asked, (std::vector<std::string>{roots_.DefaultInstallDir(), roots_.AppDataDir()}));
  EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "NEW");
}

// Entries that must be refused with their reason while the rest is installed.
TEST_F(HostileTest, RefusedEntriesSayWhyAndTheRestIsWritten) {
  const fs::path install = root_ / "install";
  fs::create_directories(install);
  // A FIFO where a regular file is expected.
  ASSERT_EQ(::mkfifo((install / "fifo").c_str(), 0644), 0);
  fs::create_directories(install / "closed");
  // A folder nobody but root may enter.
  fs::permissions(install / "closed", fs::perms::none);
  const bool root = ::geteuid() == 0;

  // Components of 200 characters, each short on its own, repeated until the path passes 4200
  // characters: 21 rounds of 201 give 4221.
  std::string deep;
  while (deep.size() < 4200) deep += std::string(200, 'd') + "\\";
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {std::string(300, 'n'), "文件名过长"},
      {"sub\\" + std::string(300, 'n') + "\\x.txt", "文件名过长"},
      {deep + "x.txt", "文件名过长"},
      {"fifo", "不是普通文件"},
      {"..\\escape.txt", "路径越界"},
      {"closed\\x.txt", "没有写入权限"},
  };
  std::vector<TestFile> files;
  for (const Case& c : cases) files.push_back({c.path, "app", "data"});
  files.push_back({"ok.txt", "app", "fine"});
  const std::string file = SetupFile(files);
  MemorySource source(file);
  // The plain observer is passed; warnings are read from the result instead.
  ExtractObserver observer;
  ExtractResult r =
      ExtractPayload(source, {install.string(), (root_ / "roaming").string(), 65001}, observer);
  // Restored before the assertions so the tree can still be walked and removed.
  fs::permissions(install / "closed", fs::perms::owner_all);

  EXPECT_EQ(r.outcome, ExtractOutcome::kDone);
  EXPECT_EQ(Get(install / "ok.txt"), "fine");
  EXPECT_TRUE(fs::is_fifo(install / "fifo"));
  std::size_t w = 0;
  for (const Case& c : cases) {
    if (std::string(c.reason) == "没有写入权限" && root) continue;  // root enters anything
    // Warnings arrive in list order, so the w-th warning belongs to the w-th case that can fail.
    ASSERT_LT(w, r.warnings.size()) << c.path.substr(0, 40);
    EXPECT_NE(r.warnings[w].find(std::string("覆盖失败：") + c.reason), std::string::npos)
        << r.warnings[w].substr(0, 80) << " for " << c.path.substr(0, 40);
    ++w;
  }
  // No entry beyond those in the table may fail; ok.txt writes cleanly.
  EXPECT_EQ(w, r.warnings.size());
  // Nothing half-written or temporary is left anywhere.
  for (const auto& e : fs::recursive_directory_iterator(install)) {
    // Here npos means the name does not start with ".tw-".
    EXPECT_EQ(e.path().filename().string().rfind(".tw-", 0), std::string::npos) << e.path();
  }
}

TEST_F(HostileTest, ThousandsOfRefusedEntriesMakeOneBox) {
  std::vector<TestFile> files;
  // 3000 entries that each climb out of the base, then one valid client.
  for (int i = 0; i < 3000; ++i) files.push_back({"..\\x" + std::to_string(i), "app", "x"});
  files.push_back({"tavolowifi.exe", "app", "NEW"});
  auto form = FormFor(SetupFile(files));
  form->JXButton1Click();
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_NE(host_.boxes[0].text.find("路径越界"), std::string::npos);
  // The box counts the 2990 beyond the first ten instead of listing them.
  EXPECT_NE(host_.boxes[0].text.find("另有 2990 个文件未能安装"), std::string::npos);
  // Every refusal still counts, and the valid entry after them is written.
  EXPECT_EQ(form->last_extract().failed, 3000);
  EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "NEW");
}

TEST_F(HostileTest, InterruptDuringExtractionKeepsTheOldInstallWhole) {
  InstallOld();
  auto form = FormFor(SetupFile({{"a.txt", "app", "A"}, {"tavolowifi.exe", "app", "NEW"}}));
  // Raises the interrupt flag at a message pump once exactly one progress report has been made.
  host_.on_messages = [&] {
    // Progress is reported just before the first entry is staged.
    if (host_.progress.size() == 1) host_.interrupted = true;
  };
  form->JXButton1Click();
  EXPECT_EQ(form->last_outcome(), InstallOutcome::kCancelled);
  // The interrupt is turned into a cancel request on the form.
  EXPECT_TRUE(form->cancel_requested());
  EXPECT_TRUE(host_.terminated.empty()) << "a running client was ended";
  ExpectOldIntact();
  // Neither entry lands, and no log is written.
  EXPECT_FALSE(fs::exists(fs::path(roots_.DefaultInstallDir()) / "a.txt"));
  EXPECT_FALSE(fs::exists(fs::path(roots_.DefaultInstallDir()) / "Install.log"));
}

TEST_F(HostileTest, PerUserInstallKeepsMachinePlacesBesideTheUser) {
  // A system root this user may not write (a file where its folders belong).
  Put(roots_.sysroot, "not a folder");
  // A 32-bit host, so driver files are expected under System32 in the fallback.
  host_.is64 = false;
  std::vector<TestFile> files = {{"tavolowifi.exe", "app", "NEW"}};
  // Driver, service and certificate files under lanvex.
  for (const char* f :
       {"lanvexd.exe", "lanvexdu.exe", "driver\\32\\drv_install.exe", "driver\\32\\lanvex.cat",
        "driver\\32\\lanvex.inf", "driver\\32\\lanvex.sys", "driver\\32\\lanvex_dft.vbs",
        "cert\\ca.crt", "cert\\lanvex.crt", "cert\\lanvex.key"}) {
    files.push_back({std::string("lanvex\\") + f, "app", "drv"});
  }
  auto form = FormFor(SetupFile(files));
  form->JXButton1Click();
  EXPECT_EQ(form->last_outcome(), InstallOutcome::kCompleted);
  // boxes[0] is read only when the expectation fails, which means a box exists.
  EXPECT_TRUE(host_.boxes.empty()) << host_.boxes[0].text;
  // Where machine-wide files go when the system root cannot be written.
  const fs::path fallback = fs::path(roots_.data_home) / "tavolowifi-system";
  tw::sys::Roots per_user = roots_;
  per_user.machine_fallback = fallback.string();
  // Reads the machine hive through the same fallback the install must have used.
  tw::sys::Registry registry(per_user);
  EXPECT_EQ(registry.ReadValue(tw::sys::Hive::kLocalMachine, kUninstallKey, "DisplayIcon"),
            ClientPath(roots_.DefaultInstallDir()));
  EXPECT_EQ(Get(fallback / "System32/lanvex/lanvexd.exe"), "drv");
  int said = 0;
  for (const auto& line : host_.logs) said += line.find(fallback.string()) != std::string::npos;
  // The fallback is announced in exactly one log line.
  EXPECT_EQ(said, 1);
}

TEST_F(HostileTest, RoamingFolderStaysPrivateOnReinstall) {
  // Two rounds: a fresh install, then a reinstall over the first.
  for (int round = 0; round < 2; ++round) {
    host_ = FakeHost{};
    auto form = FormFor(SetupFile({{"tavolowifi.exe", "app", "NEW"}, {"a.ini", "appdata", "A"}}));
    form->JXButton1Click();
    ASSERT_EQ(form->last_outcome(), InstallOutcome::kCompleted);
    struct stat st {};
    ASSERT_EQ(::stat(roots_.AppDataDir().c_str(), &st), 0);
    // Only the owner may read, write or enter the roaming folder, both times.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "round " << round;
  }
}

// A destination that cannot be made or written is found before a client is ended, the
// roaming folder emptied or a launcher written.
TEST_F(HostileTest, UnwritableDestinationChangesNothing) {
  const fs::path install = roots_.DefaultInstallDir();
  struct Case {
    const char* name;
    fs::path blocker;  // a file put where a folder belongs (root writes through modes)
    fs::path named;    // the folder the message must name
  } cases[] = {
      {"install folder", install.parent_path(), install},
      {"settings folder", roots_.LowDataDir(), roots_.LowDataDir()},
      {"desktop", fs::path(roots_.home) / "Desktop", fs::path(roots_.home) / "Desktop"},
      {"launcher folder", roots_.ProgramsDir(), fs::path(roots_.ProgramsDir()) / "塔沃WiFi"},
  };
  // The same payload for each case.
  const std::string file = SetupFile({{"tavolowifi.exe", "app", "NEW"}, {"a.ini", "appdata", "A"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_ = FakeHost{};
    // Settings an early step could have removed must survive.
    Put(fs::path(roots_.AppDataDir()) / "config.ini", "[UserConfig]\nTempUserName=old\n");
    Put(c.blocker, "in the way");
    auto form = FormFor(file);
    form->JXButton1Click();
    EXPECT_NE(form->last_outcome(), InstallOutcome::kCompleted);
    EXPECT_TRUE(host_.terminated.empty()) << "a running client was ended";
    EXPECT_EQ(Get(fs::path(roots_.AppDataDir()) / "config.ini"),
              "[UserConfig]\nTempUserName=old\n");
    EXPECT_FALSE(fs::exists(install / "tavolowifi.exe"));
    // No registry store was written.
    EXPECT_FALSE(fs::exists(roots_.RegistryFile(true)));
    EXPECT_FALSE(fs::exists(fs::path(roots_.ProgramsDir()) / "塔沃WiFi"));
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].caption, "错误信息");
    // The box names the folder that could not be made.
    EXPECT_NE(host_.boxes[0].text.find(c.named.string()), std::string::npos) << host_.boxes[0].text;
    // Cleared so the next case meets only its own blocker.
    fs::remove(c.blocker);
  }
}

// New files and folders follow the user's umask, as files created in place would.
TEST_F(HostileTest, NewFilesFollowTheUmask) {
  // A mask of 077 removes every group and other bit.
  const mode_t old_mask = ::umask(077);
  const std::string file =
      SetupFile({{"sub\\data.txt", "app", "data"}, {"run.sh", "app", "#!/bin/sh\n"}});
  MemorySource source(file);
  ExtractObserver observer;
  const fs::path install = root_ / "install";
  ExtractResult r =
      ExtractPayload(source, {install.string(), (root_ / "roaming").string(), 65001}, observer);
  ::umask(old_mask);
  ASSERT_EQ(r.outcome, ExtractOutcome::kDone);
  // Folders and the script keep owner rwx and the data file owner rw, which are 0777 and 0666
  // after the mask, so scripts are made with execute bits and other files without.
  struct Case {
    fs::path path;
    unsigned mode;
  } cases[] = {{install, 0700},
               {install / "sub", 0700},
               {install / "sub/data.txt", 0600},
               {install / "run.sh", 0700}};
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
  }
}

// Thirteen warnings: ten are listed by name and the other three counted, two for the path and one
// for the FIFO, so each reason among the unlisted ones gets its own count.
TEST(SummariseFailuresTest, EveryReasonIsNamed) {
  std::vector<std::string> warnings;
  for (int i = 0; i < 12; ++i) warnings.push_back("/x/" + std::to_string(i) + "覆盖失败：路径越界");
  warnings.push_back("/x/fifo覆盖失败：不是普通文件");
  const std::string text = SummariseFailures(warnings);
  EXPECT_NE(text.find("另有 3 个文件未能安装"), std::string::npos) << text;
  EXPECT_NE(text.find("路径越界 2 个"), std::string::npos) << text;
  EXPECT_NE(text.find("不是普通文件 1 个"), std::string::npos) << text;
}

TEST_F(HostileTest, CancelBeforeExtractionSaysSoAndChangesNothing) {
  InstallOld();
  auto form = FormFor(SetupFile({{"tavolowifi.exe", "app", "NEW"}}));
  // JXButton5Click runs at the first message pump, before extraction starts.
  host_.on_messages = [&] { form->JXButton5Click(); };
  form->JXButton1Click();
  EXPECT_EQ(form->last_outcome(), InstallOutcome::kCancelled);
  EXPECT_TRUE(host_.terminated.empty());
  ExpectOldIntact();
  bool said = false;
  // Some log line must begin with the cancel notice.
  for (const std::string& line : host_.logs) said = said || line.find("安装已取消") == 0;
  EXPECT_TRUE(said);
}

// Absolute values pass, and each relative or empty one is refused and named in the message.
TEST(FolderVariablesTest, RelativeOrEmptyRootsAreRefused) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* names;  // empty when accepted
  } cases[] = {
      {{{"HOME", "/home/u"}}, ""},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, ""},  // empty XDG means unset
      {{{"HOME", "/home/u"}, {"TAVOLOWIFI_SYSROOT", "/srv/root"}}, ""},
      {{{"TAVOLOWIFI_SYSROOT", "sysroot"}}, "TAVOLOWIFI_SYSROOT"},
      {{{"TAVOLOWIFI_SYSROOT", ""}}, "TAVOLOWIFI_SYSROOT"},
      {{{"HOME", "home/u"}}, "HOME"},
      {{{"HOME", ""}}, "HOME"},
      {{{"XDG_CONFIG_HOME", ".config"}}, "XDG_CONFIG_HOME"},
      {{{"XDG_DATA_HOME", "./share"}}, "XDG_DATA_HOME"},
      {{{"XDG_RUNTIME_DIR", "run"}}, "XDG_RUNTIME_DIR"},
  };
  for (const Case& c : cases) {
    // Stands in for getenv: names not in the case read as unset (nullptr); the pointers stay valid
    // while cases lives.
    const std::string message = CheckFolderVariables([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    if (std::string(c.names).empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_NE(message.find(c.names), std::string::npos) << message;
    }
  }
}

// The program itself: consent without a display, refused environments, signals.
class HostileProgramTest : public TempWorld {
 protected:
  // Unsets both display variables and points every folder variable at the given roots, each
  // single-quoted; the trailing space lets a command follow.
  static std::string EnvFor(const tw::sys::Roots& r) {
    return "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + r.home + "' XDG_CONFIG_HOME='" +
           r.config_home + "' XDG_DATA_HOME='" + r.data_home + "' XDG_RUNTIME_DIR='" +
           r.runtime_dir + "' TAVOLOWIFI_SYSROOT='" + r.sysroot + "' ";
  }
  std::string Env() const { return EnvFor(roots_); }

  // A command on a pseudo-terminal of its own, as a user at a terminal starts it.
  struct OnTerminal {
    pid_t pid = -1;
    int master = -1;
  };
  // forkpty gives the child a pseudo-terminal as its controlling terminal; sh then execs the
  // command, so pid is setup itself and signals reach it directly. The child exits with 127 if
  // exec fails.
  static OnTerminal StartOnTerminal(const std::string& command) {
    OnTerminal t;
    t.pid = ::forkpty(&t.master, nullptr, nullptr, nullptr);
    if (t.pid == 0) {
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return t;
  }
  // Reads the terminal until text has appeared (at most 20 s).
  static bool WaitForText(const OnTerminal& t, const std::string& text, std::string& seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      // Waits up to 100 ms at a time so the deadline is checked.
      pollfd p{t.master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(t.master, buf, sizeof buf);
      // End of file or an error, as when the child has closed the terminal, ends the wait.
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // The wait status of pid, or -1 when it had not ended after 10 s (it is then killed).
  static int WaitEnd(pid_t pid) {
    int status = 0;
    // 1000 polls 10 ms apart, about 10 s.
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  // Packs root_/payload into setup-7_8 with the given mode options; a failed pack is reported, but
  // the path is still returned.
  fs::path Pack(const std::string& mode_args) {
    const fs::path out = root_ / "setup-7_8";
    std::string log;
    EXPECT_EQ(RunPacksetup("--setup " + SetupExe() + " --output " + out.string() + " --files " +
                               (root_ / "payload").string() + " " + mode_args,
                           &log),
              0)
        << log;
    return out;
  }
  // Runs the command through the shell with both streams in setup.log and returns the exit code,
  // or -1 if it ended by a signal; the runtime folder is made first.
  int Run(const std::string& env_and_cmd, std::string* output) {
    fs::create_directories(roots_.runtime_dir);
    const fs::path log = root_ / "setup.log";
    int rc = std::system((env_and_cmd + " >'" + log.string() + "' 2>&1").c_str());
    *output = Get(log);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  void InstallOld() {
    Put(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe", "OLD CLIENT");
    Put(fs::path(roots_.AppDataDir()) / "keep.ini", "mine");
  }
};

TEST_F(HostileProgramTest, WithoutDisplayNothingHappensWithoutConsent) {
  Put(root_ / "payload/tavolowifi.exe", "NEW");
  const fs::path setup = Pack("");
  InstallOld();
  std::string output;
  // stdin from /dev/null and no display: exit code 2 and a hint to pass --yes, with nothing
  // changed.
  EXPECT_EQ(Run(Env() + "'" + setup.string() + "' </dev/null", &output), 2);
  EXPECT_NE(output.find("--yes"), std::string::npos) << output;
  EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "OLD CLIENT");
  EXPECT_EQ(Get(fs::path(roots_.AppDataDir()) / "keep.ini"), "mine");

  // With --yes the same run installs.
  EXPECT_EQ(Run(Env() + "'" + setup.string() + "' --yes </dev/null", &output), 0) << output;
  EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "NEW");
}

// DISPLAY or WAYLAND_DISPLAY naming a server that does not answer is no display: no
// consent without a terminal; with one, the question is asked there.
TEST_F(HostileProgramTest, UnreachableDisplayCountsAsNone) {
  Put(root_ / "payload/tavolowifi.exe", "NEW");
  const fs::path setup = Pack("");
  InstallOld();
  // Each names a display nothing answers on.
  for (const char* display : {"DISPLAY=:1097", "WAYLAND_DISPLAY=tw-no-such-display"}) {
    SCOPED_TRACE(display);
    std::string output;
    EXPECT_EQ(Run(Env() + display + " '" + setup.string() + "' </dev/null", &output), 2) << output;
    EXPECT_NE(output.find("--yes"), std::string::npos) << output;
    EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "OLD CLIENT");
    EXPECT_EQ(Get(fs::path(roots_.AppDataDir()) / "keep.ini"), "mine");
  }
  // On a terminal (script gives setup one) a "n" refuses.
  const std::string inner = Env() + "DISPLAY=:1097 '" + setup.string() + "'";
  std::string output;
  // script runs the command on its own pseudo-terminal and printf answers its prompt with n; exit
  // 2, and the prompt shows [y/N].
  EXPECT_EQ(Run("printf 'n\\n' | script -qec \"" + inner + "\" /dev/null", &output), 2) << output;
  EXPECT_NE(output.find("[y/N]"), std::string::npos) << output;
  EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "OLD CLIENT");
}

// Writes the install needs after extraction that fail: each is named and the exit code
// says the install is not whole.
TEST_F(HostileProgramTest, FailedStepsAreNamedAndExitNonZero) {
  Put(root_ / "payload/tavolowifi.exe", "NEW");
  Put(root_ / "payload/lanvex/lanvexd.exe", "drv");
  const fs::path setup = Pack("--mode 2");
  // Folders where the registry store, the client's settings file and a driver file go.
  fs::create_directories(roots_.RegistryFile(true));
  fs::create_directories(fs::path(roots_.LowDataDir()) / "tavolowifi.ini");
  const fs::path outside = root_ / "outside";
  Put(outside, "KEEP");
  // Driver targets in both system folders are symlinks to a file outside, which must not be
  // written through.
  for (const char* sys : {"System32", "SysWow64"}) {
    const fs::path dir = fs::path(roots_.sysroot) / "opt/tavolowifi-system" / sys / "lanvex";
    fs::create_directories(dir);
    fs::create_symlink(outside, dir / "lanvexd.exe");
  }
  std::string output;
  // Exit 1: the client is installed, but the failed steps make the install incomplete.
  EXPECT_EQ(Run(Env() + "'" + setup.string() + "'", &output), 1) << output;
  EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "NEW");
  // The file behind the symlinks is unchanged.
  EXPECT_EQ(Get(outside), "KEEP");
  // The output names the registry file, the settings file and the driver copy that failed.
  for (const std::string& named :
       {roots_.RegistryFile(true), roots_.LowDataDir() + "/tavolowifi.ini",
        std::string("复制文件失败lanvexd.exe")}) {
    EXPECT_NE(output.find(named), std::string::npos) << named << "\n" << output;
  }
}

TEST_F(HostileProgramTest, SignalAtThePromptEndsAtOnceAndChangesNothing) {
  Put(root_ / "payload/tavolowifi.exe", "NEW");
  const fs::path setup = Pack("");
  InstallOld();
  fs::create_directories(roots_.runtime_dir);
  // Each of the three signals at the prompt ends setup with exit code 128 plus the signal, by a
  // normal exit rather than death by signal.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    OnTerminal t = StartOnTerminal(Env() + "'" + setup.string() + "'");
    ASSERT_GT(t.pid, 0);
    std::string seen;
    // The signal is sent only once the question is on screen.
    EXPECT_TRUE(WaitForText(t, "[y/N]", seen)) << seen;
    ::kill(t.pid, sig);
    const int status = WaitEnd(t.pid);
    ::close(t.master);
    ASSERT_NE(status, -1) << "setup went on waiting after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "setup died of the signal";
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "OLD CLIENT");
    EXPECT_EQ(Get(fs::path(roots_.AppDataDir()) / "keep.ini"), "mine");
  }
}

TEST_F(HostileProgramTest, FifoInPlaceOfASettingsFileHoldsNothing) {
  Put(root_ / "payload/tavolowifi.exe", "NEW");
  const fs::path setup = Pack("--mode 2");
  fs::create_directories(roots_.LowDataDir());
  // FIFOs in place of the user-dirs file and the client's settings file; opening either for
  // reading would block with no writer.
  ASSERT_EQ(::mkfifo((fs::path(roots_.config_home) / "user-dirs.dirs").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((fs::path(roots_.LowDataDir()) / "tavolowifi.ini").c_str(), 0644), 0);
  std::string output;
  // timeout ends a setup that still waits after 30 s (124), and kills one that ignores that
  // (137).
  const int rc = Run("timeout -k 5 30 " + Env() + "'" + setup.string() + "'", &output);
  // Any other code passes; the test checks only that setup neither hung nor had to be killed, and
  // that the client landed.
  EXPECT_TRUE(rc != 124 && rc != 137) << "setup hung on a FIFO";
  EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "NEW") << output;
}

// One setup per user and home folder, whatever runtime folder each was given; another
// home (a sandbox) is another setup's business.
TEST_F(HostileProgramTest, SecondSetupOfTheSameHomeIsRefused) {
  Put(root_ / "payload/tavolowifi.exe", "NEW");
  const fs::path setup = Pack("");
  fs::create_directories(roots_.runtime_dir);
  // The first setup waits at its prompt for this home while the others run.
  OnTerminal first = StartOnTerminal(Env() + "'" + setup.string() + "'");
  std::string seen;
  ASSERT_TRUE(WaitForText(first, "[y/N]", seen)) << seen;

  // A file in place of a runtime folder.
  Put(root_ / "run-file", "not a folder");
  fs::create_directories(root_ / "other-run");
  // A different runtime folder, or one that is a file, must not let a second setup through for the
  // same home: exit 1 with the already-running message and no install folder.
  for (const fs::path& runtime : {root_ / "other-run", root_ / "run-file"}) {
    SCOPED_TRACE(runtime.string());
    std::string output;
    EXPECT_EQ(
        Run(Env() + "XDG_RUNTIME_DIR='" + runtime.string() + "' '" + setup.string() + "' --yes",
            &output),
        1);
    EXPECT_NE(output.find("塔沃WiFi安装包已经运行."), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(roots_.DefaultInstallDir()));
  }
  // A whole other set of roots under sandbox, with its own home, installs alongside.
  const tw::sys::Roots other = tw::sys::Roots::Under((root_ / "sandbox").string());
  fs::create_directories(other.runtime_dir);
  std::string output;
  EXPECT_EQ(Run(EnvFor(other) + "'" + setup.string() + "' --yes", &output), 0) << output;
  EXPECT_EQ(Get(fs::path(other.DefaultInstallDir()) / "tavolowifi.exe"), "NEW");

  ::kill(first.pid, SIGTERM);
  WaitEnd(first.pid);
  ::close(first.master);
}

TEST_F(HostileProgramTest, RelativeSystemRootIsRefusedBeforeAnyWrite) {
  Put(root_ / "payload/tavolowifi.exe", "NEW");
  const fs::path setup = Pack("--mode 2");
  std::string output;
  // Exit 2 naming the variable, and neither folder is made.
  EXPECT_EQ(Run(Env() + "TAVOLOWIFI_SYSROOT=sysroot '" + setup.string() + "'", &output), 2);
  EXPECT_NE(output.find("TAVOLOWIFI_SYSROOT"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(roots_.DefaultInstallDir()));
  EXPECT_FALSE(fs::exists(root_ / "sysroot"));
}

TEST_F(HostileProgramTest, FailedEntryMakesTheExitCodeNonZero) {
  Put(root_ / "payload/tavolowifi.exe", "NEW");
  Put(root_ / "payload/pipe", "data");
  const fs::path setup = Pack("--mode 2");
  fs::create_directories(roots_.DefaultInstallDir());
  // A FIFO where the pipe entry goes: that entry fails, the rest installs, exit 1.
  ASSERT_EQ(::mkfifo((fs::path(roots_.DefaultInstallDir()) / "pipe").c_str(), 0644), 0);
  std::string output;
  EXPECT_EQ(Run(Env() + "'" + setup.string() + "'", &output), 1);
  EXPECT_NE(output.find("pipe覆盖失败：不是普通文件"), std::string::npos) << output;
  EXPECT_EQ(Get(fs::path(roots_.DefaultInstallDir()) / "tavolowifi.exe"), "NEW");
}

TEST_F(HostileProgramTest, SignalDuringAnEntryLeavesOldOrNewNeverAPart) {
  // A large client, so that the signal very likely lands while it is being written.
  std::string big(24 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : big) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  Put(root_ / "payload/tavolowifi.exe", big);
  Put(root_ / "payload/zz-last.txt", "last");
  const fs::path setup = Pack("--mode 2");
  const fs::path dir = roots_.DefaultInstallDir();
  // SIGHUP (the terminal gone) is taken as SIGTERM.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // Each round starts from the old install only.
    fs::remove_all(dir);
    InstallOld();
    fs::create_directories(roots_.runtime_dir);
    const fs::path log = root_ / "setup.log";
    // Forked by hand, with sh then exec'ing setup, so pid is setup and the signal reaches it;
    // output goes to setup.log.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string cmd = Env() + "exec '" + setup.string() + "' >'" + log.string() + "' 2>&1";
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait for the temporary file of the client, then interrupt.
    bool seen = false;
    // Up to 20000 checks 500 µs apart for a ".tw-" name in the install folder; the error_code form
    // keeps a folder not yet made from throwing. The signal is sent whether or not one was seen.
    for (int i = 0; i < 20000 && !seen; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind(".tw-", 0) == 0) seen = true;
      }
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "setup died of the signal";
    // An interrupted setup must exit with a non-zero code.
    EXPECT_NE(WEXITSTATUS(status), 0);
    const std::string client = Get(dir / "tavolowifi.exe");
    // The client is either the whole old file or the whole new one.
    EXPECT_TRUE(client == "OLD CLIENT" || client == big)
        << "a part of " << client.size() << " bytes";
    // zz-last.txt comes after the client in name order, so finding it would mean work went on
    // after the signal.
    EXPECT_FALSE(fs::exists(dir / "zz-last.txt")) << "the install went on after the signal";
    // No staged temporary is left behind either.
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_NE(e.path().filename().string().rfind(".tw-", 0), 0u) << e.path();
    }
  }
}

}  // namespace
}  // namespace tw::setup
