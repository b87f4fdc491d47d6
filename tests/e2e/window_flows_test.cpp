// The flows a new user goes through, in the real window with a window manager, driven by
// the X pointer and keyboard (xdotool) on a display of the test's own: a code request
// and its countdown, registration, leaving the account centre with 返回, a top-up after a
// refused card that pays the pending package, a click behind the notice that orders
// nothing, a password change and sign-out, each followed by a sign-in from the login form.
//
// Where to click comes from a twin: the headless client, clicked through the same steps
// against a service of its own, answers where each element lies (the layout is the
// same) and its own click must reach the element too. What the window did is read from
// its service's log and books, its settings file, and screenshots (written to
// build/views/window-flows-*.png for a person to look at). Skips without Xvfb, xdotool
// or ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tests/e2e/harness.h"
#include "tests/e2e/shell_tools.h"
#include "tests/support/xvfb_display.h"

namespace tw::e2e {
namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// One user's side: a home and a service.
struct Side {
  Sandbox sandbox;
  std::unique_ptr<DevService> service;
  int CountInLog(const std::string& needle) const { return Count(service->Log(), needle); }
  json Books() {
    return service->Request("account", "GET", "/control/billing/books").value_or(json::object());
  }
  std::string Setting(const std::string& key) const {
    std::istringstream in(ReadWholeFile(sandbox.SettingsIni()));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
  }
};

class WindowFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool", "import", "compare"}) {
      if (!Have(program)) GTEST_SKIP() << program << " is not installed";
    }
    xvfb_ = std::make_unique<test::XvfbDisplay>();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(window_side_.sandbox.ok() && twin_side_.sandbox.ok());
    std::map<std::string, std::string> env = window_side_.sandbox.Environment();
    env["DISPLAY"] = xvfb_->display();
    env["NO_AT_BRIDGE"] = "1";
    if (Have("openbox")) {
      wm_ = ChildProcess::Start({Shell("command -v openbox"), "--sm-disable"}, env,
                                window_side_.sandbox.Path("openbox.log"), true);
      // openbox names its theme on the root window once it manages windows.
      SpinUntil([&] { return X("xprop -root _OB_THEME").find('"') != std::string::npos; });
    }
    window_side_.service = DevService::Start(window_side_.sandbox);
    twin_side_.service = DevService::Start(twin_side_.sandbox);
    ASSERT_TRUE(window_side_.service && twin_side_.service);
    twin_ = Client::Start(twin_side_.sandbox, *twin_side_.service);
    ASSERT_NE(twin_, nullptr);
    twin_->Wait();

    env["TAVOLOWIFI_SERVICE_INI"] = window_side_.service->ini_path();
    gui_ = ChildProcess::Start({BinaryPath("tavolowifi")}, env,
                               window_side_.sandbox.Path("gui.stderr"));
    ASSERT_NE(gui_, nullptr);
    window_ = X("timeout 20 xdotool search --sync --onlyvisible --name '^塔沃WiFi$' | head -1");
    ASSERT_FALSE(window_.empty());
    ASSERT_EQ(window_.find_first_not_of("0123456789"), std::string::npos) << window_;
    SettledShot("start");
    const std::string geometry = X("xdotool getwindowgeometry --shell " + window_);
    std::sscanf(geometry.substr(geometry.find("X=")).c_str(), "X=%d", &origin_x_);
    std::sscanf(geometry.substr(geometry.find("Y=")).c_str(), "Y=%d", &origin_y_);
  }

  std::string X(const std::string& command) {
    return Shell("DISPLAY=" + xvfb_->display() + " " + command);
  }

  Box BoxOf(const std::string& selector) {
    json answer = twin_->Query(selector);
    Box b;
    if (answer.contains("box") && answer["box"].is_array()) {
      b = {answer["box"][0], answer["box"][1], answer["box"][2], answer["box"][3]};
    }
    return b;
  }

  void PointerClick(int x, int y) {
    X("xdotool mousemove " + std::to_string(origin_x_ + x) + " " + std::to_string(origin_y_ + y) +
      " click 1");
    std::this_thread::sleep_for(200ms);
  }

  // A click at the element's centre in both; the twin's must reach the element.
  void Click(const std::string& selector) {
    const Box b = BoxOf(selector);
    ASSERT_GT(b.width, 0) << selector << " is not shown\n" << twin_->Transcript();
    json answer = twin_->Click(selector);
    ASSERT_TRUE(answer.value("ok", false)) << selector << ": " << answer.dump();
    PointerClick(b.x + b.width / 2, b.y + b.height / 2);
  }

  // Typed over whatever the field holds.
  void Type(const std::string& selector, const std::string& twin_text,
            const std::string& window_text) {
    const Box b = BoxOf(selector);
    ASSERT_GT(b.width, 0) << selector << " is not shown";
    twin_->Value(selector, twin_text);
    PointerClick(b.x + 6, b.y + b.height / 2);
    X("xdotool key ctrl+a");
    X("xdotool type --delay 20 '" + window_text + "'");
    std::this_thread::sleep_for(150ms);
  }
  void Type(const std::string& selector, const std::string& text) { Type(selector, text, text); }

  // The twin goes idle; then the window's service has answered as many requests as the
  // twin's (both sides go through the same steps), so that the window has its answers.
  void SettleTwin() {
    for (int i = 0; i < 4; ++i) twin_->Wait();
    const int answered = Answers(twin_side_);
    SpinUntil([&] { return Answers(window_side_) >= answered; }, 200);
  }
  static int Answers(const Side& side) {
    const std::string log = side.service->Log();
    return Count(log, " GET /") + Count(log, " POST /");
  }

  // Waits until the window's service has logged `needle` `count` times.
  bool WindowLogged(const std::string& needle, int count) {
    return SpinUntil([&] { return window_side_.CountInLog(needle) >= count; });
  }

  std::string Shot(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "views";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / ("window-flows-" + name + ".png")).string();
    X("import -window " + window_ + " " + path);
    return path;
  }
  std::string SettledShot(const std::string& name) {
    return SettledWindowShot([this](const std::string& c) { return X(c); }, window_, Shot(name));
  }

  std::unique_ptr<test::XvfbDisplay> xvfb_;
  Side window_side_, twin_side_;
  std::unique_ptr<ChildProcess> wm_;
  std::unique_ptr<Client> twin_;
  std::unique_ptr<ChildProcess> gui_;
  std::string window_;
  int origin_x_ = 0, origin_y_ = 0;
};

TEST_F(WindowFlowsTest, FromRegistrationThroughTopUpPurchasePasswordChangeAndSignOut) {
  const std::string phone = "13900000031";
  const std::string code_line = "verification code for " + phone;

  // A code is asked once; while the button counts down a second click asks nothing.
  Click(".to-reg");
  Type(".reg-form .phone-number", phone);
  Click(".reg-form .verify-btn");
  ASSERT_TRUE(WindowLogged(code_line, 1)) << window_side_.service->Log();
  SettleTwin();
  Click(".reg-form .verify-btn");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(window_side_.CountInLog(code_line), 1);
  Shot("code-sent");  // counting down

  Type(".reg-form .verify-number", twin_side_.service->LastCode(phone),
       window_side_.service->LastCode(phone));
  Type(".reg-form .user-password", "secret1");
  Click(".reg-form .long-button");
  ASSERT_TRUE(WindowLogged("login " + phone + " uid", 1)) << window_side_.service->Log();
  // The window has taken the sign-in answer (and shows the home view) once it reports the
  // user online, which the same handler does: a busy machine may take a while.
  ASSERT_TRUE(WindowLogged("/v2/api/user/online", 1)) << window_side_.service->Log();
  SettleTwin();
  const std::string home = SettledShot("home");

  // The account centre, an order left unpaid, and 返回: the home view again.
  Click(".member-center");
  SettleTwin();
  SettledShot("account-centre");
  Click(".package-btn");
  SettleTwin();
  ASSERT_TRUE(SpinUntil([&] { return window_side_.Books()["orders"].size() == 1; }));
  SettledShot("order");
  Click(".message-alert-modal .modal-close");
  Click(".go-back-box .go-back");
  const std::string back = SettledShot("back-home");
  EXPECT_EQ(X("compare -metric AE -extract 1024x607+0+93 " + home + " " + back + " /dev/null"), "0")
      << "the home view after 返回 differs: see " << home << " and " << back;

  // Ordered again, too little money; a refused card, then 10.00 (still too little), then
  // 30.00 pays the package.
  Click(".member-center");
  SettleTwin();
  SettledShot("account-centre-again");
  Click(".package-btn");
  SettleTwin();
  ASSERT_TRUE(SpinUntil([&] { return window_side_.Books()["orders"].size() == 2; }));
  SettledShot("order-again");
  Click(".order-btn");
  SettleTwin();
  SettledShot("top-up-first");
  Type(".user-recharge-box input", "11112222333344");
  Click(".recharge-btn");
  ASSERT_TRUE(WindowLogged("/v2/api/payment/deposit", 1));
  SettleTwin();
  SettledShot("card-refused");
  Type(".user-recharge-box input", "12345678901234");
  Click(".recharge-btn");
  ASSERT_TRUE(WindowLogged("deposit uid", 1));
  ASSERT_TRUE(WindowLogged("/v2/api/payment/pay ", 2));
  SettleTwin();
  SettledShot("credited-still-short");
  Type(".user-recharge-box input", "8888000000000002");
  Click(".recharge-btn");
  ASSERT_TRUE(WindowLogged("paid order", 1)) << window_side_.service->Log();
  SettleTwin();
  SettledShot("paid");

  // A click on the package behind the notice lands on the cover: no third order.
  const Box package = BoxOf(".package-item:last-child .package-btn");
  json behind = twin_->Click(".package-item:last-child .package-btn");
  EXPECT_NE(behind.value("error", "").find("body-cover"), std::string::npos) << behind.dump();
  PointerClick(package.x + package.width / 2, package.y + package.height / 2);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(window_side_.Books()["orders"].size(), 2u);
  Click(".cancel-auto-modal .ok-btn");

  // The password change signs out; the login form takes the new password.
  Click(".user-link[data-open*=\"change-pwd-box\"]");
  Type(".change-pwd-box .old-pwd", "secret1");
  Type(".change-pwd-box .new-pwd", "secret2");
  Type(".change-pwd-box .enter-pwd", "secret2");
  Click(".change-pwd-button");
  ASSERT_TRUE(WindowLogged("password changed for uid", 1)) << window_side_.service->Log();
  SettleTwin();
  SettledShot("password-changed");
  EXPECT_TRUE(SpinUntil([&] { return window_side_.Setting("session").empty(); }));
  Click(".cancel-auto-modal .ok-btn");
  Type(".login-form .phone-number", phone);
  Click(".login-form .long-button");
  ASSERT_TRUE(WindowLogged("login " + phone + " uid", 2)) << window_side_.service->Log();
  SettleTwin();

  // Sign-out: the login form, where a sign-in works again.
  Click(".logout");
  SettleTwin();
  SettledShot("signed-out");
  Type(".login-form .user-password", "secret2");
  Click(".login-form .long-button");
  EXPECT_TRUE(WindowLogged("login " + phone + " uid", 3)) << window_side_.service->Log();
  SettleTwin();
  SettledShot("signed-in-again");
}

}  // namespace
}  // namespace tw::e2e
