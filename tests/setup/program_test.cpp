// The setup program as a user runs it: packed by packsetup, started with HOME, the XDG
// folders and the system root inside a temporary folder, no display.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/system/profile.h"
#include "platform/system/single_instance.h"
#include "setup/main_form.h"
#include "tests/setup/setup_fixture.h"

namespace tw::setup {
namespace {

using namespace tw::setup::testing;

class SetupProgramTest : public TempWorld {
 protected:
  std::string Env() const {
    return "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + roots_.home + "' XDG_CONFIG_HOME='" +
           roots_.config_home + "' XDG_DATA_HOME='" + roots_.data_home + "' XDG_RUNTIME_DIR='" +
           roots_.runtime_dir + "' TAVOLOWIFI_SYSROOT='" + roots_.sysroot + "' ";
  }
  int RunSetup(const fs::path& setup, std::string* output) {
    fs::create_directories(roots_.runtime_dir);
    const fs::path log = root_ / "setup.log";
    int rc = std::system((Env() + "'" + setup.string() + "' >'" + log.string() + "' 2>&1").c_str());
    *output = Get(log);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  fs::path PackSilent() {
    // A stand-in client that records that it was started, and from where.
    Put(root_ / "payload/tavolowifi.exe", "#!/bin/sh\necho \"$0\" > \"$HOME/client-started\"\n");
    Put(root_ / "payload/readme.txt", "hello");
    const fs::path out = root_ / "setup-7_8";
    std::string log;
    EXPECT_EQ(RunPacksetup("--setup " + SetupExe() + " --output " + out.string() + " --files " +
                               (root_ / "payload").string() + " --mode 2",
                           &log),
              0)
        << log;
    return out;
  }
};

TEST_F(SetupProgramTest, SilentInstallStartsTheInstalledClient) {
  const fs::path setup = PackSilent();
  std::string output;
  ASSERT_EQ(RunSetup(setup, &output), 0) << output;
  const fs::path dir = roots_.DefaultInstallDir();
  EXPECT_EQ(Get(dir / "readme.txt"), "hello");
  EXPECT_EQ(tw::sys::GetProfileString((dir / "downloadgame.ini").string(), "game", "AreaID", ""),
            "7");
  // The client is started detached: wait for its mark.
  const fs::path mark = fs::path(roots_.home) / "client-started";
  for (int i = 0; i < 200 && !fs::exists(mark); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Get(mark), (dir / "tavolowifi.exe").string() + "\n");
}

TEST_F(SetupProgramTest, SecondInstanceIsRefused) {
  const fs::path setup = PackSilent();
  fs::create_directories(roots_.runtime_dir);
  std::unique_ptr<tw::sys::FileLock> held;
  ASSERT_EQ(tw::sys::FileLock::Acquire(SetupLockPath(roots_), held),
            tw::sys::FileLock::Result::kHeld);
  std::string output;
  EXPECT_EQ(RunSetup(setup, &output), 1);
  EXPECT_NE(output.find("[系统提示] 塔沃WiFi安装包已经运行."), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(roots_.DefaultInstallDir()));
}

TEST_F(SetupProgramTest, ProgramWithoutPayloadSaysSo) {
  std::string output;
  fs::copy_file(SetupExe(), root_ / "setup-bare");
  // Mode 2 without a payload: the message goes to stderr and setup ends.
  std::ofstream(root_ / "setup-bare", std::ios::app | std::ios::binary) << "KVORAMST:2";
  EXPECT_EQ(RunSetup(root_ / "setup-bare", &output), 1);
  EXPECT_NE(output.find("[错误信息] 安装包已损坏"), std::string::npos) << output;
}

}  // namespace
}  // namespace tw::setup
