// The wizard on a display (the test command runs under Xvfb): clicked through as a user
// would, with a screenshot of every page in build/test-output/setup-wizard/.
#include <gtest/gtest.h>

#include <random>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/system/profile.h"
#include "setup/assets.h"
#include "setup/wizard_window.h"
#include "tests/setup/setup_fixture.h"

namespace tw::setup {
namespace {

using namespace tw::setup::testing;

// Each bundled asset must decode to a non-empty bitmap, while its first two thirds or its first 20
// bytes must decode to an empty one, so a cut-off picture never yields a partial image.
TEST(PictureTest, DamagedPicturesDecodeToNothing) {
  for (const char* name : {"logo.png", "background.jpg", "check_on.png", "JX_Btn_Number.png"}) {
    const std::string bytes(FindAsset(name));
    ASSERT_FALSE(bytes.empty()) << name;
    const Bitmap whole = DecodePicture(bytes);
    EXPECT_FALSE(whole.empty()) << name;
    EXPECT_TRUE(DecodePicture(bytes.substr(0, bytes.size() * 2 / 3)).empty()) << name;
    EXPECT_TRUE(DecodePicture(bytes.substr(0, 20)).empty()) << name;
  }
  // These known sizes pin down what the decoders produce: widths of 570 and 88, and a height of
  // 18.
  EXPECT_EQ(DecodePicture(std::string(FindAsset("background.jpg"))).width(), 570);
  EXPECT_EQ(DecodePicture(std::string(FindAsset("check_on.png"))).width(), 88);
  EXPECT_EQ(DecodePicture(std::string(FindAsset("JX_Btn_Number.png"))).height(), 18);
  EXPECT_TRUE(DecodePicture("not a picture").empty());
}

class WizardTest : public TempWorld {
 protected:
  // The test is skipped without DISPLAY. The payload has a client script that writes its own path
  // to HOME/client-started, plus 30 files of 40000 bytes each.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
    TempWorld::SetUp();
    shots_ = fs::path(TW_BINARY_DIR) / "test-output" / "setup-wizard";
    fs::create_directories(shots_);
    Put(root_ / "payload/tavolowifi.exe", "#!/bin/sh\necho \"$0\" > \"$HOME/client-started\"\n");
    for (int i = 0; i < 30; ++i) {
      Put(root_ / "payload/data" / ("f" + std::to_string(i) + ".bin"), std::string(40000, 'x'));
    }
    setup_ = root_ / "setup-3_4";
    std::string log;
    ASSERT_EQ(RunPacksetup("--setup " + SetupExe() + " --output " + setup_.string() + " --files " +
                               (root_ / "payload").string(),
                           &log),
              0)
        << log;
  }
  // The packed setup runs with --script under a 120-second timeout, using the same temporary roots
  // as the other setup tests but keeping DISPLAY.
  int RunScript(const std::string& script, std::string* output) {
    Put(root_ / "script", script);
    fs::create_directories(roots_.runtime_dir);
    const fs::path log = root_ / "setup.log";
    const std::string cmd = "HOME='" + roots_.home + "' XDG_CONFIG_HOME='" + roots_.config_home +
                            "' XDG_DATA_HOME='" + roots_.data_home + "' XDG_RUNTIME_DIR='" +
                            roots_.runtime_dir + "' TAVOLOWIFI_SYSROOT='" + roots_.sysroot +
                            "' timeout 120 '" + setup_.string() + "' --script '" +
                            (root_ / "script").string() + "' >'" + log.string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    *output = Get(log);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // A screenshot of the whole window: its size, and more than a plain field of colour.
  void ExpectPage(const std::string& name) {
    const std::string png = Get(shots_ / name);
    const Bitmap shot = DecodePicture(png);
    ASSERT_FALSE(shot.empty()) << name;
    EXPECT_EQ(shot.width(), 567) << name;
    EXPECT_EQ(shot.height(), 387) << name;
    std::set<std::uint32_t> colours;
    // Every third pixel in each direction is sampled; more than 100 distinct colours count as a
    // drawn page.
    for (int y = 0; y < shot.height(); y += 3) {
      for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.at(x, y));
    }
    EXPECT_GT(colours.size(), 100u) << name << " looks blank";
  }
  // The client starts detached, so this waits up to 250 × 20 ms = 5 s for its mark file, then
  // returns the file's contents, which are empty if it never appeared.
  std::string ClientStarted() {
    const fs::path mark = fs::path(roots_.home) / "client-started";
    for (int i = 0; i < 250 && !fs::exists(mark); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Get(mark);
  }
  fs::path shots_;
  fs::path setup_;
};

TEST_F(WizardTest, QuickInstallThroughProgressToFinishStartsTheClient) {
  const std::string s = shots_.string();
  std::string output;
  // The script takes a shot of the welcome page, clicks JXButton1, and takes shots on pages 2 and
  // 3. JXButton4 then ends the run with exit code 0 after starting the client from the default
  // folder.
  ASSERT_EQ(RunScript("screenshot " + s +
                          "/0-welcome.png\n"
                          "click JXButton1\n"
                          "wait-page 2\n"
                          "screenshot " +
                          s +
                          "/2-progress.png\n"
                          "wait-page 3\n"
                          "screenshot " +
                          s +
                          "/3-finish.png\n"
                          "click JXButton4\n",
                      &output),
            0)
      << output;
  for (const char* page : {"0-welcome.png", "2-progress.png", "3-finish.png"}) ExpectPage(page);
  const fs::path dir = roots_.DefaultInstallDir();
  EXPECT_EQ(Get(dir / "data/f29.bin"), std::string(40000, 'x'));
  EXPECT_EQ(ClientStarted(), (dir / "tavolowifi.exe").string() + "\n");
}

// The progress page looked at while the install runs: a payload large enough (random,
// so that it does not shrink) that the bar is seen part-way.
TEST_F(WizardTest, ProgressPageShowsTheInstallUnderWay) {
  // The fixed seed 7 makes the payload the same on every run: 12 files of 4 << 20 = 4194304 random
  // bytes, 48 MiB in all.
  std::mt19937 rng(7);
  for (int i = 0; i < 12; ++i) {
    std::string data(4 << 20, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    Put(root_ / "payload/big" / ("b" + std::to_string(i) + ".bin"), data);
  }
  std::string log;
  // This repacks over the setup_ file made in SetUp, now with the large files included.
  ASSERT_EQ(RunPacksetup("--setup " + SetupExe() + " --output " + setup_.string() + " --files " +
                             (root_ / "payload").string(),
                         &log),
            0)
      << log;
  const std::string s = shots_.string();
  std::string output;
  // wait-progress 30 waits for the bar before the shot is taken. JXButton7 closes the finish page
  // without starting the client, which gives exit code 1.
  ASSERT_EQ(RunScript("click JXButton1\n"
                      "wait-progress 30\n"
                      "screenshot " +
                          s +
                          "/2-progress-under-way.png\n"
                          "wait-page 3\n"
                          "click JXButton7\n",
                      &output),
            1)  // closed on the finish page
      << output;
  EXPECT_EQ(output.find("never showed"), std::string::npos) << output;
  ExpectPage("2-progress-under-way.png");
  // Mid-way: the bar (#00EBFC) covers some of its track, not all of it.
  const Bitmap shot = DecodePicture(Get(shots_ / "2-progress-under-way.png"));
  int bar = 0;
  // The track is row 269, from x = 23 across 526 pixels. Pixels whose low 24 bits match the bar
  // colour give the filled width, which must exceed 526 * 25 / 100 = 131 and stay below 526.
  for (int x = 23; x < 23 + 526; ++x) bar += (shot.at(x, 269) & 0xFFFFFF) == 0x00EBFC;
  EXPECT_GT(bar, 526 * 25 / 100) << bar;
  EXPECT_LT(bar, 526) << bar;
}

TEST_F(WizardTest, CustomInstallIntoATypedFolder) {
  const std::string s = shots_.string();
  const fs::path chosen = root_ / "Apps";
  std::string output;
  // JXButton9 opens page 1, and the typed folder becomes the install target. Files then land in a
  // tavolowifi subfolder beneath it, and the default folder must stay absent.
  ASSERT_EQ(RunScript("click JXButton9\n"
                      "wait-page 1\n"
                      "type " +
                          chosen.string() +
                          "\n"
                          "screenshot " +
                          s +
                          "/1-options.png\n"
                          "click JXButton2\n"
                          "wait-page 3\n"
                          "click JXButton7\n",
                      &output),
            1)  // closed on the finish page without starting the client
      << output;
  ExpectPage("1-options.png");
  // The checks cover both the typed folder and the case where no client mark was written.
  EXPECT_EQ(Get(chosen / "tavolowifi/data/f0.bin"), std::string(40000, 'x'));
  EXPECT_FALSE(fs::exists(roots_.DefaultInstallDir()));
  EXPECT_FALSE(fs::exists(fs::path(roots_.home) / "client-started"));
}

}  // namespace
}  // namespace tw::setup
