// The client through its accessibility tree, as a screen reader drives it: on a display and
// a session bus of the test's own (with AT-SPI's bus launcher and registry activated on
// it), atspi_journey.py finds the login view's controls by role and name, types through
// EditableText, presses through Action, and the sign-in reaches the local service; then
// the signed-in view's buttons and list are found, the Wi-Fi list's items by their SSIDs
// (a simulated wireless library) and one joined through its Action, and the title-bar menu
// as a window of its own with its items named. The trees are written to build/views/
// atspi-*.txt. Skips without Xvfb, dbus-run-session or python3-pyatspi.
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
  // Three open networks and a secured one, which is not listed.
  const std::string wlan = sandbox.Path("wlan.json");
  std::ofstream(wlan) << R"({"adapters": 1, "networks": [
      {"name": "CafeNet", "mac": "aa:bb:cc:00:00:01", "quality": 55, "secure": false},
      {"name": "Locked", "mac": "aa:bb:cc:00:00:02", "quality": 90, "secure": true},
      {"name": "Library", "mac": "aa:bb:cc:00:00:03", "quality": 75, "secure": false},
      {"name": "Station", "mac": "aa:bb:cc:00:00:04", "quality": 35, "secure": false}]})";
  env["TAVOLOWIFI_WLAN"] = "sim:" + wlan;
  env["PATH"] = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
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
}

}  // namespace
}  // namespace tw::e2e
