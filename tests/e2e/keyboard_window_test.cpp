// The real window driven by the keyboard alone (xdotool keys on a display of the test's
// own, no pointer): the login view starts with the phone field focused, Tab walks to the
// password, the remember box and on to 登录 (the focus ring drawn around it), Space unticks
// the box, Enter presses the button, and the sign-in reaches the local service.
// A second test goes the whole way by keys: sign-in, 一键上网, a Wi-Fi network joined from
// the list (scrolled to its last item), 开通会员, a package ordered and paid after a top-up
// with a card, and 退出. Where an element lies comes from a twin, the headless client on a
// service of its own taken through the same steps (the layout is the same); the window's
// picture then shows the focus ring on it.
// Screenshots go to build/views/keyboard-*.png for a person to look at. Skips without
// Xvfb, xdotool or ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  static Box BoxOf(Client& twin, const std::string& selector) {
    json answer = twin.Query(selector);
    Box b;
    if (answer.contains("box") && answer["box"].is_array()) {
      b = {answer["box"][0], answer["box"][1], answer["box"][2], answer["box"][3]};
    }
    return b;
  }
  // The windowed client on the test's display (a window manager around it when there is
  // one), active, with the keyboard.
  void StartWindow(const std::map<std::string, std::string>& extra_env) {
    std::map<std::string, std::string> env = sandbox_.Environment();
    env["DISPLAY"] = xvfb_->display();
    env["NO_AT_BRIDGE"] = "1";
    env["TAVOLOWIFI_SERVICE_INI"] = service_->ini_path();
    for (const auto& [name, value] : extra_env) env[name] = value;
    if (Have("openbox")) {
      wm_ = ChildProcess::Start({Shell("command -v openbox"), "--sm-disable"}, env,
                                sandbox_.Path("openbox.log"), true);
      SpinUntil([&] { return X("xprop -root _OB_THEME").find('"') != std::string::npos; });
    }
    gui_ = ChildProcess::Start({BinaryPath("tavolowifi")}, env, sandbox_.Path("gui.stderr"));
    ASSERT_NE(gui_, nullptr);
    window_ = X("timeout 20 xdotool search --sync --onlyvisible --name '^塔沃WiFi$' | head -1");
    ASSERT_FALSE(window_.empty());
    ASSERT_EQ(window_.find_first_not_of("0123456789"), std::string::npos) << window_;
    X("xdotool windowactivate --sync " + window_);
    X("xdotool windowfocus --sync " + window_);
  }

  // The colour of one pixel of a picture, "RRGGBB".
  std::string PixelOf(const std::string& path, int x, int y) {
    return X("convert " + path + " -format '%[hex:p{" + std::to_string(x) + "," +
             std::to_string(y) + "}]' info:");
  }
  // The focus ring's dark blue along the top of the box.
  bool RingAt(const Box& b) {
    return PixelOf(Shot("probe"), b.x + b.width / 2, b.y + 1) == "052E73";
  }
  // One Tab, and the picture changed (the ring moved) or a while went by.
  void TabOnce() {
    const std::string before = Shot("probe-before");
    X("xdotool key Tab");
    SpinUntil(
        [&] {
          return X("compare -metric AE " + before + " " + Shot("probe") + " /dev/null") != "0";
        },
        30);
  }
  // Tabs until the ring is on the box (at most `tabs` times).
  bool TabTo(const Box& b, int tabs = 60) {
    if (b.width <= 0) return false;
    for (int i = 0; i < tabs; ++i) {
      if (RingAt(b)) return true;
      TabOnce();
    }
    return RingAt(b);
  }
  // A key for the focused element (Enter unless told).
  void Press(const std::string& key = "Return") { X("xdotool key " + key); }

  Sandbox sandbox_;
  std::unique_ptr<test::XvfbDisplay> xvfb_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<ChildProcess> wm_;
  std::unique_ptr<ChildProcess> gui_;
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

  StartWindow({});
  ASSERT_FALSE(HasFatalFailure());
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

TEST_F(KeyboardWindowTest, TheWholeJourneyWithoutThePointer) {
#if defined(__SANITIZE_ADDRESS__)
  // Two pictures per Tab make it minutes long under the sanitizers, over code the other
  // windowed tests run there too; the plain build runs it.
  if (getenv("TW_LONG_WINDOW_TESTS") == nullptr) {
    GTEST_SKIP() << "set TW_LONG_WINDOW_TESTS=1 to run it under the sanitizers";
  }
#endif
  const std::string phone = "13900000042";
  // Twelve open networks: more than the list shows at once.
  const std::string wlan = sandbox_.Path("wlan.json");
  {
    std::ofstream out(wlan);
    out << R"({"adapters": 1, "networks": [)";
    for (int i = 1; i <= 12; ++i) {
      char mac[32];
      std::snprintf(mac, sizeof mac, "aa:bb:cc:00:00:%02d", i);
      out << (i > 1 ? ", " : "") << R"({"name": "Net)" << (i < 10 ? "0" : "") << i
          << R"(", "mac": ")" << mac << R"(", "quality": )" << 30 + i * 5
          << R"(, "secure": false})";
    }
    out << R"(, {"name": "Locked", "mac": "aa:bb:cc:00:00:99", "quality": 90, "secure": true}]})";
  }
  const std::map<std::string, std::string> wlan_env = {{"TAVOLOWIFI_WLAN", "sim:" + wlan}};

  // The twin: the same account on a service of its own, signed in, its probe behind a
  // gateway as the window's is.
  Sandbox twin_sandbox;
  ASSERT_TRUE(twin_sandbox.ok());
  auto twin_service = DevService::Start(twin_sandbox);
  ASSERT_NE(twin_service, nullptr);
  for (DevService* service : {service_.get(), twin_service.get()}) {
    ASSERT_TRUE(service->Request("account", "POST", "/_control/probe?mode=gateway", std::string()));
  }
  auto twin = Client::Start(twin_sandbox, *twin_service, wlan_env, "twin");
  ASSERT_NE(twin, nullptr);
  auto register_on = [&](Client& client, DevService& service) {
    client.Press(".to-reg");
    client.Value(".reg-form .phone-number", phone);
    client.Press(".reg-form .verify-btn");
    client.Wait();
    client.Value(".reg-form .verify-number", service.LastCode(phone));
    client.Value(".reg-form .user-password", "secret1");
    client.Press(".reg-form .long-button");
    client.Wait();
    client.Wait();
    return client.Field("html", "class") == "normal-container index";
  };
  ASSERT_TRUE(register_on(*twin, *twin_service)) << twin->Transcript();
  {
    // The window's account, made headless; it ends signed out.
    auto client = Client::Start(sandbox_, *service_);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(register_on(*client, *service_)) << client->Transcript();
    client->Press(".logout");
    client->Wait();
    ASSERT_EQ(client->Quit(), 0);
  }
  const int signed_in = Count(service_->Log(), "login " + phone + " uid");
  const int reported = Count(service_->Log(), "/v2/api/user/online");

  StartWindow({{"TAVOLOWIFI_WLAN", "sim:" + wlan}});
  ASSERT_FALSE(HasFatalFailure());
  SettledShot("journey-start");
  auto logged = [&](const std::string& needle, int count) {
    return SpinUntil([&] { return Count(service_->Log(), needle) >= count; }, 200);
  };

  // Sign-in: the phone field has the focus, Enter in the password field signs in.
  Type(phone);
  Keys("Tab");
  Type("secret1");
  Keys("Return");
  ASSERT_TRUE(logged("login " + phone + " uid", signed_in + 1)) << service_->Log();
  ASSERT_TRUE(logged("/v2/api/user/online", reported + 1)) << service_->Log();
  SettledShot("journey-home");

  // 一键上网: the service starts a network session, the gateway admits the client.
  twin->Press(".btn-shangwang");
  twin->Wait();
  ASSERT_TRUE(TabTo(BoxOf(*twin, ".btn-shangwang"))) << "no focus ring on 一键上网";
  Press();
  ASSERT_TRUE(logged("start network uid", 1)) << service_->Log();
  SettledShot("journey-online");

  // The Wi-Fi list: Tab down to its last item, which scrolls into the list's box.
  twin->Timer(0);
  twin->Wait();
  const std::string items = twin->Command("html \".internet-box\"").value("html", "");
  ASSERT_EQ(Count(items, "class=\"internet-item\""), 12) << items;
  const Box first = BoxOf(*twin, ".internet-list .internet-item");
  const Box list = BoxOf(*twin, ".internet-box .internet-list");
  ASSERT_GT(first.y + 12 * first.height, list.y + list.height) << "the last item starts hidden";
  ASSERT_TRUE(TabTo(first)) << "no focus ring on the first network";
  for (int i = 1; i < 12; ++i) TabOnce();
  const Box last{first.x, list.y + list.height - first.height, first.width, first.height};
  ASSERT_TRUE(SpinUntil([&] { return RingAt(last); }, 50))
      << "the last network is not in view with the ring: see " << SettledShot("journey-wifi");
  SettledShot("journey-wifi-last");
  Press();
  // Joined: the next refresh lists it first, as the connected item (its own background),
  // and the focus stays on it there, the list scrolled back to show it; Tab goes on from it.
  ASSERT_TRUE(SpinUntil(
      [&] {
        return RingAt(first) &&
               PixelOf(Shot("probe"), first.x + 10, first.y + first.height / 2) == "EEF8FE";
      },
      300))
      << "the focus did not stay on the joined network, first in the list: see "
      << SettledShot("journey-joined");
  TabOnce();
  ASSERT_TRUE(RingAt({first.x, first.y + first.height, first.width, first.height}))
      << "Tab did not go on to the second network: see " << SettledShot("journey-joined-tab");
  SettledShot("journey-joined");

  // 开通会员, a package, its order confirmed: too little money, the top-up field.
  twin->Press(".member-center");
  twin->Wait();
  ASSERT_TRUE(TabTo(BoxOf(*twin, ".member-center"))) << "no focus ring on 开通会员";
  Press();
  ASSERT_TRUE(TabTo(BoxOf(*twin, ".package-btn"))) << SettledShot("journey-member-centre");
  SettledShot("journey-member-centre");
  Press();
  auto orders = [&] {
    return service_->Request("account", "GET", "/control/billing/books")
        .value_or(json::object())["orders"]
        .size();
  };
  ASSERT_TRUE(SpinUntil([&] { return orders() == 1; })) << service_->Log();
  twin->Press(".package-btn");
  twin->Wait();
  ASSERT_TRUE(TabTo(BoxOf(*twin, ".order-btn"))) << SettledShot("journey-order");
  SettledShot("journey-order");
  Press();
  ASSERT_TRUE(logged("/v2/api/payment/pay ", 1)) << service_->Log();
  twin->Press(".order-btn");
  twin->Wait();
  ASSERT_TRUE(TabTo(BoxOf(*twin, ".user-recharge-box input"))) << SettledShot("journey-top-up");
  Type("8888000000000002");
  ASSERT_TRUE(TabTo(BoxOf(*twin, ".recharge-btn"))) << SettledShot("journey-top-up");
  SettledShot("journey-top-up");
  Press();
  ASSERT_TRUE(logged("deposit uid", 1)) << service_->Log();
  ASSERT_TRUE(logged("paid order", 1)) << service_->Log();
  EXPECT_NE(service_->Log().find("30.00"), std::string::npos) << service_->Log();
  SettledShot("journey-paid");

  // Escape closes the notice; 退出 signs out.
  Press("Escape");
  twin->Press(".message-alert-modal .modal-close");
  twin->Wait();
  ASSERT_TRUE(TabTo(BoxOf(*twin, ".logout"))) << SettledShot("journey-logout");
  Press();
  EXPECT_TRUE(SpinUntil([&] { return Setting("session").empty(); }))
      << ReadWholeFile(sandbox_.SettingsIni());
  SettledShot("journey-signed-out");
}

}  // namespace
}  // namespace tw::e2e
