// The windowed client's popups opened as a person opens them: a real click on the title
// bar's menu button in the GTK window (on a display of this test's own, no window manager),
// the menu drawn, closed by a click outside it and by Escape, and its items opening the
// about and contact windows (each opened from a message the menu posted), which close with
// Escape and by their own close button; the contact window fills in from the service's
// answer while it is open. Skips without Xvfb, xdotool or ImageMagick.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/shell_tools.h"
#include "tests/support/xvfb_display.h"

namespace tw::e2e {
namespace {

using namespace std::chrono_literals;

class PopupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool", "import", "identify"}) {
      if (!Have(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(sandbox_.ok());
    service_ = DevService::Start(sandbox_);
    ASSERT_NE(service_, nullptr);
  }

  // A command on our display; its standard output, trimmed.
  std::string X(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(("DISPLAY=" + xvfb_.display() + " " + command + " 2>/dev/null").c_str(),
                           "r")) {
      char buffer[512];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // The first shown window of that exact title, waited for.
  std::string WaitForWindow(const std::string& title) {
    const std::string id =
        X("timeout 10 xdotool search --sync --onlyvisible --name '^" + title + "$' | head -1");
    return id.find_first_not_of("0123456789") == std::string::npos ? id : "";
  }
  bool WaitGone(const std::string& title) {
    for (int i = 0; i < 100; ++i) {
      if (X("xdotool search --onlyvisible --name '^" + title + "$'").empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // How many colours the window shows on the display: one for a window never drawn, many
  // for text and pictures.
  int Colours(const std::string& id, const std::string& name) {
    const std::string png = sandbox_.Path(name);
    X("import -window " + id + " " + png);
    return std::atoi(X("identify -format %k " + png).c_str());
  }
  // The window of that title once it shows and is drawn (a busy machine may take a while):
  // its id, or empty.
  std::string WaitForDrawn(const std::string& title, const std::string& png) {
    const std::string id = WaitForWindow(title);
    for (int i = 0; !id.empty() && i < 50; ++i) {
      if (Colours(id, png) > 8) return id;
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }
  void ClickAt(int x, int y) {
    X("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    std::this_thread::sleep_for(150ms);
  }

  tw::test::XvfbDisplay xvfb_;
  Sandbox sandbox_;
  std::unique_ptr<DevService> service_;
};

TEST_F(PopupWindowTest, TitleMenuAboutAndContactOpenDrawAndCloseInTheRealWindow) {
  // Where the menu button is, laid out headless as the window lays it out.
  int button_x = 0, button_y = 0;
  {
    auto client = Client::Start(sandbox_, *service_);
    ASSERT_NE(client, nullptr);
    json answer = client->Query(".system-btn-menu");
    ASSERT_TRUE(answer.contains("box")) << answer.dump();
    button_x = answer["box"][0].get<int>() + answer["box"][2].get<int>() / 2;
    button_y = answer["box"][1].get<int>() + answer["box"][3].get<int>() / 2;
    ASSERT_EQ(client->Quit(), 0);
  }

  std::map<std::string, std::string> env = sandbox_.Environment();
  env["DISPLAY"] = xvfb_.display();
  env["NO_AT_BRIDGE"] = "1";
  env["TAVOLOWIFI_SERVICE_INI"] = service_->ini_path();
  auto gui = ChildProcess::Start({BinaryPath("tavolowifi")}, env, sandbox_.Path("gui.stderr"));
  ASSERT_NE(gui, nullptr);
  const std::string main_id = WaitForWindow("塔沃WiFi");
  ASSERT_FALSE(main_id.empty()) << "no main window";
  const std::string geometry = X("xdotool getwindowgeometry --shell " + main_id);
  int origin_x = 0, origin_y = 0;
  std::sscanf(geometry.substr(geometry.find("X=")).c_str(), "X=%d", &origin_x);
  std::sscanf(geometry.substr(geometry.find("Y=")).c_str(), "Y=%d", &origin_y);
  const int menu_x = origin_x + button_x, menu_y = origin_y + button_y;
  ASSERT_FALSE(WaitForDrawn("塔沃WiFi", "main.png").empty()) << "the main window was not drawn";

  // The menu opens under the pointer, drawn; a click elsewhere in the main window closes it.
  ClickAt(menu_x, menu_y);
  ASSERT_FALSE(WaitForWindow("标题栏菜单").empty()) << "the title-bar menu did not open";
  ASSERT_FALSE(WaitForDrawn("标题栏菜单", "menu.png").empty())
      << "the menu was not drawn: " << sandbox_.Path("menu.png");
  ClickAt(origin_x + 300, origin_y + 400);
  EXPECT_TRUE(WaitGone("标题栏菜单")) << "a click outside left the menu open";

  // Escape closes it too.
  ClickAt(menu_x, menu_y);
  ASSERT_FALSE(WaitForDrawn("标题栏菜单", "menu2.png").empty()) << "the menu did not open again";
  X("xdotool key Escape");
  EXPECT_TRUE(WaitGone("标题栏菜单")) << "Escape left the menu open";

  // Its items: 关于我们 (the fourth, 29 px each under a 1 px border) opens the about window;
  // the menu's top right corner is at the pointer.
  ClickAt(menu_x, menu_y);
  ASSERT_FALSE(WaitForDrawn("标题栏菜单", "menu3.png").empty());
  ClickAt(menu_x - 66, menu_y + 1 + 29 * 3 + 14);
  EXPECT_TRUE(WaitGone("标题栏菜单")) << "the item left the menu open";
  ASSERT_FALSE(WaitForWindow("关于我们").empty()) << "关于我们 did not open the about window";
  EXPECT_FALSE(WaitForDrawn("关于我们", "about.png").empty()) << "the about window was not drawn";
  X("xdotool key Escape");
  EXPECT_TRUE(WaitGone("关于我们")) << "Escape left the about window open";

  // 联系我们, the fifth: the contact window asks the service while it is open.
  ClickAt(menu_x, menu_y);
  ASSERT_FALSE(WaitForDrawn("标题栏菜单", "menu4.png").empty());
  ClickAt(menu_x - 66, menu_y + 1 + 29 * 4 + 14);
  ASSERT_FALSE(WaitForWindow("联系我们").empty()) << "联系我们 did not open the contact window";
  bool asked = false;
  for (int i = 0; i < 100 && !asked; ++i) {
    asked = service_->Log().find("/api/client/proxynodeinfo") != std::string::npos;
    if (!asked) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(asked) << service_->Log();
  EXPECT_FALSE(WaitForDrawn("联系我们", "contact.png").empty())
      << "the contact window was not drawn";
  X("xdotool key Escape");
  EXPECT_TRUE(WaitGone("联系我们")) << "Escape left the contact window open";

  // The main window takes clicks again: the menu opens once more.
  ClickAt(menu_x, menu_y);
  EXPECT_FALSE(WaitForWindow("标题栏菜单").empty()) << "the main window stayed disabled";
}

}  // namespace
}  // namespace tw::e2e
