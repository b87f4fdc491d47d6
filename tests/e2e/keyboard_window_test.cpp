// The real window driven by the keyboard alone (xdotool keys on a display of the test's
// own, no pointer): the login view starts with the phone field focused, Tab walks to the
// password, the remember box and on to 登录 (the focus ring drawn around it), Space unticks
// the box, Enter presses the button, and the sign-in reaches the local service.
// Screenshots go to build/views/keyboard-*.png for a person to look at. Skips without
// Xvfb, xdotool or ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tests/e2e/harness.h"
#include "tests/e2e/shell_tools.h"
#include "tests/support/xvfb_display.h"

namespace tw::e2e {
namespace {

class KeyboardWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool", "import", "compare"}) {
      if (!Have(program)) GTEST_SKIP() << program << " is not installed";
    }
    xvfb_ = std::make_unique<test::XvfbDisplay>();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(sandbox_.ok());
    service_ = DevService::Start(sandbox_);
    ASSERT_NE(service_, nullptr);
  }

  std::string X(const std::string& command) {
    return Shell("DISPLAY=" + xvfb_->display() + " " + command);
  }
  void Keys(const std::string& keys) {
    X("xdotool key --delay 40 " + keys);
    std::this_thread::sleep_for(200ms);
  }
  void Type(const std::string& text) {
    X("xdotool type --delay 40 '" + text + "'");
    std::this_thread::sleep_for(200ms);
  }
  std::string Shot(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "views";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / ("keyboard-" + name + ".png")).string();
    X("import -window " + window_ + " " + path);
    return path;
  }
  std::string SettledShot(const std::string& name) {
    return SettledWindowShot([this](const std::string& c) { return X(c); }, window_, Shot(name));
  }

  std::string Setting(const std::string& key) const {
    std::istringstream in(ReadWholeFile(sandbox_.SettingsIni()));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
  }

  Sandbox sandbox_;
  std::unique_ptr<test::XvfbDisplay> xvfb_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<ChildProcess> wm_;
  std::string window_;
};

TEST_F(KeyboardWindowTest, SignInWithoutThePointer) {
  const std::string phone = "13900000041";
  {
    // The account, made headless; it ends signed out.
    auto client = Client::Start(sandbox_, *service_);
    ASSERT_NE(client, nullptr);
    client->Press(".to-reg");
    client->Value(".reg-form .phone-number", phone);
    client->Press(".reg-form .verify-btn");
    client->Wait();
    client->Value(".reg-form .verify-number", service_->LastCode(phone));
    client->Value(".reg-form .user-password", "secret1");
    client->Press(".reg-form .long-button");
    client->Wait();
    client->Wait();
    ASSERT_EQ(client->Field("html", "class"), "normal-container index") << client->Transcript();
    client->Press(".logout");
    client->Wait();
    ASSERT_EQ(client->Quit(), 0);
  }
  ASSERT_NE(Setting("password"), "") << "the password is remembered: the box starts ticked";
  const int signed_in = Count(service_->Log(), "login " + phone + " uid");

  std::map<std::string, std::string> env = sandbox_.Environment();
  env["DISPLAY"] = xvfb_->display();
  env["NO_AT_BRIDGE"] = "1";
  env["TAVOLOWIFI_SERVICE_INI"] = service_->ini_path();
  if (Have("openbox")) {
    wm_ = ChildProcess::Start({Shell("command -v openbox"), "--sm-disable"}, env,
                              sandbox_.Path("openbox.log"), true);
    SpinUntil([&] { return X("xprop -root _OB_THEME").find('"') != std::string::npos; });
  }
  auto gui = ChildProcess::Start({BinaryPath("tavolowifi")}, env, sandbox_.Path("gui.stderr"));
  ASSERT_NE(gui, nullptr);
  window_ = X("timeout 20 xdotool search --sync --onlyvisible --name '^塔沃WiFi$' | head -1");
  ASSERT_FALSE(window_.empty());
  ASSERT_EQ(window_.find_first_not_of("0123456789"), std::string::npos) << window_;
  X("xdotool windowactivate --sync " + window_);
  X("xdotool windowfocus --sync " + window_);
  SettledShot("start");

  // Typing at once goes to the phone field (its remembered text selected, typed over); Tab
  // brings the password field in, the same way.
  Type(phone);
  Keys("Tab");
  Type("secret1");
  // The remember box, unticked with Space, then 忘记密码 and 登录.
  Keys("Tab space Tab Tab");
  SettledShot("focus-on-sign-in");
  Keys("Return");
  ASSERT_TRUE(SpinUntil([&] {
    return Count(service_->Log(), "login " + phone + " uid") >= signed_in + 1;
  })) << service_->Log();
  SettledShot("signed-in");
  // The remember box was unticked from the keyboard: the password is no longer kept.
  EXPECT_EQ(Setting("password"), "") << ReadWholeFile(sandbox_.SettingsIni());
}

}  // namespace
}  // namespace tw::e2e
