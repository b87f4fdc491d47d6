// The client through its accessibility tree, as a screen reader drives it: on a display and
// a session bus of the test's own (with AT-SPI's bus launcher and registry activated on
// it), atspi_journey.py finds the login view's controls by role and name, sets the phone
// field's caret and selection, types through EditableText, presses through Action, and the
// sign-in reaches the local service; then the signed-in view's buttons and list are found,
// the Wi-Fi list's items by their SSIDs (a simulated wireless library) and one joined
// through its Action; the wheel (xdotool's buttons 4 and 5 at a point of the screen)
// scrolls the list, as the items' extents show; then a package is bought in the member
// centre, its order confirmed, the top-up field the dialog turns to typed into and 立即充值
// pressed, all through the tree, and the service's books show the deposit and the paid
// order; last the title-bar menu and from it the about and contact windows, each a window
// of its own with its items named. The trees are written to build/views/atspi-*.txt.
// Skips without Xvfb, dbus-run-session or python3-pyatspi.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/e2e/harness.h"
#include "tests/support/xvfb_display.h"

namespace tw::e2e {
namespace {

bool Have(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(AtspiE2eTest, SignInThroughTheAccessibilityTree) {
  if (!Have("command -v Xvfb") || !Have("command -v dbus-run-session") ||
      !Have("/usr/bin/python3 -c 'import pyatspi'") ||
      !Have("test -x /usr/libexec/at-spi-bus-launcher")) {
    GTEST_SKIP() << "Xvfb, dbus-run-session, at-spi2-core or python3-pyatspi missing";
  }
  test::XvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  auto service = DevService::Start(sandbox);
  ASSERT_NE(service, nullptr);
  const std::string phone = "13900000051";
  std::string button_box;  // where the document lays 登录 out: "x,y,width,height"
  {
    auto client = Client::Start(sandbox, *service);
    ASSERT_NE(client, nullptr);
    client->Press(".to-reg");
    client->Value(".reg-form .phone-number", phone);
    client->Press(".reg-form .verify-btn");
    client->Wait();
    client->Value(".reg-form .verify-number", service->LastCode(phone));
    client->Value(".reg-form .user-password", "secret1");
    client->Press(".reg-form .long-button");
    client->Wait();
    client->Wait();
    client->Press(".logout");
    client->Wait();
    const json box = client->Query(".login-form .long-button")["box"];
    ASSERT_TRUE(box.is_array() && box.size() == 4) << client->Transcript();
    for (const auto& v : box)
      button_box += (button_box.empty() ? "" : ",") + std::to_string(v.get<int>());
    ASSERT_EQ(client->Quit(), 0);
  }
  const auto signed_in = [&] {
    const std::string log = service->Log();
    int n = 0;
    const std::string needle = "login " + phone + " uid";
    for (auto p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  };
  const int before = signed_in();

  std::map<std::string, std::string> env = sandbox.Environment();
  env["DISPLAY"] = xvfb.display();
  env["TAVOLOWIFI_SERVICE_INI"] = service->ini_path();
  env["GTK_A11Y"] = "atk";
  // Open networks, more than the list shows at once, and a secured one, which is not listed.
  const std::string wlan = sandbox.Path("wlan.json");
  std::ofstream(wlan) << R"({"adapters": 1, "networks": [
      {"name": "CafeNet", "mac": "aa:bb:cc:00:00:01", "quality": 55, "secure": false},
      {"name": "Locked", "mac": "aa:bb:cc:00:00:02", "quality": 90, "secure": true},
      {"name": "Library", "mac": "aa:bb:cc:00:00:03", "quality": 75, "secure": false},
      {"name": "Harbour", "mac": "aa:bb:cc:00:00:05", "quality": 70, "secure": false},
      {"name": "Museum", "mac": "aa:bb:cc:00:00:06", "quality": 65, "secure": false},
      {"name": "Park", "mac": "aa:bb:cc:00:00:07", "quality": 60, "secure": false},
      {"name": "Market", "mac": "aa:bb:cc:00:00:08", "quality": 50, "secure": false},
      {"name": "Square", "mac": "aa:bb:cc:00:00:09", "quality": 45, "secure": false},
      {"name": "Tower", "mac": "aa:bb:cc:00:00:0a", "quality": 40, "secure": false},
      {"name": "Bridge", "mac": "aa:bb:cc:00:00:0b", "quality": 38, "secure": false},
      {"name": "Garden", "mac": "aa:bb:cc:00:00:0c", "quality": 37, "secure": false},
      {"name": "Pier", "mac": "aa:bb:cc:00:00:0d", "quality": 36, "secure": false},
      {"name": "Station", "mac": "aa:bb:cc:00:00:04", "quality": 35, "secure": false}]})";
  env["TAVOLOWIFI_WLAN"] = "sim:" + wlan;
  env["PATH"] = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  env["TAVOLOWIFI_TEST_CARD"] = "8888000000000002";  // 30.00 on the service's cards
  const std::string views = std::string(TW_BINARY_DIR) + "/views";
  auto journey =
      ChildProcess::Start({"/usr/bin/dbus-run-session", "--", "/usr/bin/python3",
                           std::string(TW_SOURCE_DIR) + "/tests/e2e/atspi_journey.py",
                           BinaryPath("tavolowifi"), phone, "secret1", views, button_box},
                          env, sandbox.Path("journey.stderr"), true);
  ASSERT_NE(journey, nullptr);
  const std::optional<int> status = journey->Wait(120s);
  EXPECT_EQ(status, std::optional<int>(0)) << ReadWholeFile(sandbox.Path("journey.stderr"));
  EXPECT_EQ(signed_in(), before + 1) << service->Log();
  // Bought and topped up through the tree: 30.00 in, the 15.00 monthly package paid.
  const json books =
      service->Request("account", "GET", "/control/billing/books").value_or(json::object());
  ASSERT_TRUE(books.contains("totals") && books.contains("orders")) << books.dump();
  EXPECT_EQ(books["totals"]["deposits_cents"], 3000) << books.dump();
  EXPECT_EQ(books["totals"]["payments_cents"], 1500) << books.dump();
  EXPECT_EQ(books["totals"]["balances_cents"], 1500) << books.dump();
  ASSERT_EQ(books["orders"].size(), 1u) << books.dump();
  EXPECT_EQ(books["orders"][0]["paid"], true) << books.dump();
}

}  // namespace
}  // namespace tw::e2e
