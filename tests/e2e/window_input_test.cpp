// The windowed client driven as a person drives it: real X pointer and keyboard input
// (xdotool) into the GTK window, against the local service. Sign in, correct a mistyped
// phone number, retry after a wrong password with the button, copy a number through the
// desktop clipboard; screenshots of the header after a first sign-in and after a
// failure -> success must match. Skips without a display or without xdotool / ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/e2e/harness.h"
#include "tests/e2e/shell_tools.h"

namespace tw::e2e {
namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int cx() const { return x + width / 2; }
  int cy() const { return y + height / 2; }
};

class WindowInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("DISPLAY") == nullptr || *getenv("DISPLAY") == '\0') GTEST_SKIP() << "no display";
    if (!Have("xdotool") || !Have("import") || !Have("compare")) {
      GTEST_SKIP() << "xdotool / ImageMagick missing";
    }
    ASSERT_TRUE(sandbox_.ok());
    service_ = DevService::Start(sandbox_);
    ASSERT_NE(service_, nullptr);
  }

  static Box BoxOf(Client& client, const std::string& selector) {
    json answer = client.Query(selector);
    Box b;
    if (answer.contains("box") && answer["box"].is_array()) {
      b = {answer["box"][0], answer["box"][1], answer["box"][2], answer["box"][3]};
    }
    return b;
  }

  // Waits until the service's log holds `needle` at least `count` times.
  bool WaitForLog(const std::string& needle, int count) {
    for (int i = 0; i < 300; ++i) {
      if (Count(service_->Log(), needle) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Pointer and keys go to the screen, as a person's would (not sent to the window).
  void Click(const Box& b, int repeat = 1) {
    Shell("xdotool mousemove " + std::to_string(origin_x_ + b.x + 6) + " " +
          std::to_string(origin_y_ + b.cy()) + " click --repeat " + std::to_string(repeat) +
          " --delay 60 1");
    Settle();
  }
  void ClickCentre(const Box& b) {
    Shell("xdotool mousemove " + std::to_string(origin_x_ + b.cx()) + " " +
          std::to_string(origin_y_ + b.cy()) + " click 1");
    Settle();
  }
  void Keys(const std::string& keys) {
    Shell("xdotool key --delay 30 " + keys);
    Settle();
  }
  void Type(const std::string& text) {
    Shell("xdotool type --delay 30 '" + text + "'");
    Settle();
  }
  // The window handles input and paints between our steps.
  static void Settle() { std::this_thread::sleep_for(150ms); }

  std::string Shot(const std::string& name) {
    const std::string path = sandbox_.Path(name);
    Shell("import -window " + window_ + " " + path);
    return path;
  }
  // A screenshot once the window has stopped changing (answers handled, view painted).
  std::string SettledShot(const std::string& name) {
    return SettledWindowShot(Shell, window_, sandbox_.Path(name));
  }

  Sandbox sandbox_;
  std::unique_ptr<DevService> service_;
  std::string window_;
  int origin_x_ = 0, origin_y_ = 0;
};

TEST_F(WindowInputTest, SignInCorrectRetryAndCopyWithMouseAndKeyboard) {
  const std::string phone = "13900000021";
  // Headless: an account with a remembered password, and where the window's parts are.
  Box login_phone, login_password, login_button, logout, to_find, find_phone, find_code;
  {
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
    logout = BoxOf(*client, ".logout");
    client->Press(".logout");
    client->Wait();
    if ((client->State(".remember-pwd-box") & 0x40) == 0) client->Press(".remember-pwd-box");
    client->Value(".login-form .phone-number", phone);
    client->Value(".login-form .user-password", "secret1");
    client->Press(".login-form .long-button");
    client->Wait();
    client->Press(".logout");
    client->Wait();
    ASSERT_EQ(client->Quit(), 0);
  }
  {
    // A fresh start lays the login view out as the window will.
    auto client = Client::Start(sandbox_, *service_, {}, "client2");
    ASSERT_NE(client, nullptr);
    login_phone = BoxOf(*client, ".login-form .phone-number");
    login_password = BoxOf(*client, ".login-form .user-password");
    login_button = BoxOf(*client, ".login-form .long-button");
    to_find = BoxOf(*client, ".to-find");
    client->Press(".to-find");
    find_phone = BoxOf(*client, ".find-form .phone-number");
    find_code = BoxOf(*client, ".find-form .verify-btn");
    ASSERT_GT(login_phone.width, 0) << client->Transcript();
    ASSERT_GT(find_phone.width, 0) << client->Transcript();
    ASSERT_EQ(client->Quit(), 0);
  }
  const int signed_in = Count(service_->Log(), "login " + phone + " uid");
  // The handler of a sign-in's answer shows the home view and reports the user online.
  const std::string report = "GET /v2/api/user/online";
  const int reports = Count(service_->Log(), report);

  // The window.
  std::map<std::string, std::string> env = sandbox_.Environment();
  env["TAVOLOWIFI_SERVICE_INI"] = service_->ini_path();
  auto gui = ChildProcess::Start({BinaryPath("tavolowifi")}, env, sandbox_.Path("gui.stderr"));
  ASSERT_NE(gui, nullptr);
  window_ = Shell("timeout 20 xdotool search --sync --onlyvisible --name '^塔沃WiFi$' | head -1");
  ASSERT_FALSE(window_.empty());
  ASSERT_EQ(window_.find_first_not_of("0123456789"), std::string::npos) << window_;
  SettledShot("start.png");  // mapped and painted
  const std::string geometry = Shell("xdotool getwindowgeometry --shell " + window_);
  std::sscanf(geometry.substr(geometry.find("X=")).c_str(), "X=%d", &origin_x_);
  std::sscanf(geometry.substr(geometry.find("Y=")).c_str(), "Y=%d", &origin_y_);

  // First sign-in: the remembered password is selected with Ctrl+A and typed again; it
  // must replace, not append (an appended one would be refused).
  Click(login_password);
  Keys("ctrl+a");
  Type("secret1");
  ClickCentre(login_button);
  ASSERT_TRUE(WaitForLog("login " + phone + " uid", signed_in + 1)) << service_->Log();
  ASSERT_TRUE(WaitForLog(report, reports + 1)) << service_->Log();
  const std::string first = SettledShot("first-sign-in.png");
  ClickCentre(logout);

  // A mistyped phone number corrected with Home; copied to the clipboard.
  Click(login_phone, 3);  // triple click: all of it, typed over
  Type("3900000021");
  Keys("Home");
  Type("1");
  Shot("typed.png");  // the field with its caret, for a person to look at
  Keys("ctrl+a ctrl+c");
  Shot("selected.png");
  // A wrong password (typed over the remembered one); the password field refuses to copy.
  Click(login_password);
  Keys("ctrl+a");
  Type("wrongpw1");
  Keys("ctrl+a ctrl+c ctrl+x");
  ClickCentre(login_button);
  ASSERT_TRUE(WaitForLog("login refused for " + phone, 1)) << service_->Log();

  // Retry with the button: Tab from the phone field selects the password, typed over.
  Click(login_phone);
  Keys("Tab");
  Type("secret1");
  ClickCentre(login_button);
  ASSERT_TRUE(WaitForLog("login " + phone + " uid", signed_in + 2)) << service_->Log();
  ASSERT_TRUE(WaitForLog(report, reports + 2)) << service_->Log();
  const std::string retried = SettledShot("after-retry.png");

  // The header band (title, navigation, the number, 退出) as clean as after a first sign-in.
  const std::string differing =
      Shell("compare -metric AE -extract 1024x93+0+0 " + first + " " + retried + " /dev/null");
  EXPECT_EQ(differing, "0") << "see " << first << " and " << retried;

  // The copied number pasted into the reset form: a code is sent to that phone.
  ClickCentre(logout);
  ClickCentre(to_find);
  Click(find_phone);
  Keys("ctrl+v");
  ClickCentre(find_code);
  EXPECT_TRUE(WaitForLog("verification code for " + phone, 2)) << service_->Log();
  EXPECT_EQ(Count(service_->Log(), "wrongpw1"), 0);
}

}  // namespace
}  // namespace tw::e2e
