// The client under a Wayland compositor (weston, headless) as a new user would start it:
// no GTK warning or critical of ours on start and while it idles (the seat-less
// compositor's gdk_seat_get_keyboard critical is GTK's own), no X11 helper windows, and an
// idle client costs next to nothing; the title-bar menu, pressed as a screen reader presses
// it (the compositor has no seat), opens as an xdg popup of the main window hanging from
// its button, and its about and contact items open dialogs of the main window (what the
// client asks the compositor is read from libwayland's protocol log); a second start hands
// its launcher's activation token to the running client, which presents its window with
// it, and ends with 0. Skips without weston.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/shell_tools.h"
#include "tests/support/weston_headless.h"

namespace tw::e2e {
namespace {

// GTK's warnings and criticals in a client's standard error, but the seat-less
// compositor's keyboard query, which is GTK's own.
std::vector<std::string> Complaints(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(ReadWholeFile(log));
  for (std::string line; std::getline(lines, line);) {
    const bool complaint =
        line.find("-CRITICAL") != std::string::npos || line.find("-WARNING") != std::string::npos;
    if (complaint && line.find("gdk_seat_get_keyboard") == std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

// weston on a socket of the sandbox's own, and the environment of a client on it.
class WaylandE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::WestonHeadless::Installed()) GTEST_SKIP() << "weston is not installed";
    ASSERT_TRUE(sandbox_.ok());
    env_ = sandbox_.Environment();
    const std::string runtime = env_["XDG_RUNTIME_DIR"];
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    StartCompositor({});
    env_["WAYLAND_DISPLAY"] = "tw-wayland";
    env_["GDK_BACKEND"] = "wayland";
    env_["DISPLAY"] = "";
    env_["NO_AT_BRIDGE"] = "1";
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tw-no-bus";
    env_["TAVOLOWIFI_SERVICE_INI"] = sandbox_.Path("no-service.ini");
  }

  // (Again) the compositor, with its one output as `options` say.
  void StartCompositor(test::WestonHeadless::Options options) {
    compositor_.reset();
    compositor_ = std::make_unique<test::WestonHeadless>(
        sandbox_.Path("run"), "tw-wayland", sandbox_.Path("weston.log"), options);
    ASSERT_TRUE(compositor_->ok()) << compositor_->Log();
  }

  Sandbox sandbox_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<test::WestonHeadless> compositor_;
};

long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST_F(WaylandE2e, StartsCleanAndIdlesUnderAHeadlessCompositor) {
  const std::string log = sandbox_.Path("client.stderr");
  auto client = ChildProcess::Start({BinaryPath("tavolowifi")}, env_, log);
  ASSERT_NE(client, nullptr);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // started, first frame drawn
  ASSERT_EQ(waitpid(client->pid(), nullptr, WNOHANG), 0) << ReadWholeFile(log);
  const long before = CpuTicks(client->pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long idle = CpuTicks(client->pid()) - before;
  EXPECT_LT(idle, 30) << "the idle client used " << idle << " ticks in 3 s (it spins)";
  for (const std::string& line : Complaints(log)) ADD_FAILURE() << line;
}

// The requests of the client's log that match `pattern`, each as its captured groups.
std::vector<std::vector<std::string>> Requests(const std::string& log, const std::string& pattern) {
  std::vector<std::vector<std::string>> out;
  const std::regex re(pattern);
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, re)) continue;
    out.emplace_back();
    for (std::size_t i = 1; i < m.size(); ++i) out.back().push_back(m[i].str());
  }
  return out;
}

TEST_F(WaylandE2e, TitleMenuIsAPopupOfTheMainWindowAndAboutAndContactItsDialogs) {
  if (!Have("dbus-run-session") || !Have("/usr/libexec/at-spi-bus-launcher") ||
      std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dbus-run-session, at-spi2-core or python3-pyatspi missing";
  }
  auto service = DevService::Start(sandbox_);
  ASSERT_NE(service, nullptr);
  std::string button;  // where the document lays the menu button out: "x, y, w, h"
  {
    auto client = Client::Start(sandbox_, *service);
    ASSERT_NE(client, nullptr);
    const json box = client->Query(".system-btn-menu")["box"];
    ASSERT_TRUE(box.is_array() && box.size() == 4) << client->Transcript();
    for (const auto& v : box) button += (button.empty() ? "" : ", ") + std::to_string(v.get<int>());
    ASSERT_EQ(client->Quit(), 0);
  }

  env_["TAVOLOWIFI_SERVICE_INI"] = service->ini_path();
  env_["GTK_A11Y"] = "atk";
  env_.erase("NO_AT_BRIDGE");
  env_["WAYLAND_DEBUG"] = "client";  // libwayland writes every request to stderr
  env_["PATH"] = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  const std::string views = std::string(TW_BINARY_DIR) + "/views";
  // On an output of scale 1, then of scale 2 (a HiDPI screen), where the compositor takes
  // the pictures a person looks at: build/views/wayland-scale2-*.png. The popups' places
  // are asked in units at both scales.
  for (int scale : {1, 2}) {
    SCOPED_TRACE("output scale " + std::to_string(scale));
    if (scale != 1) {
      StartCompositor({.scale = scale, .pictures = true});
      env_["TW_WESTON_PICTURES"] = views + "/wayland-scale" + std::to_string(scale) + "-";
    }
    const std::string log_path = sandbox_.Path("popups-" + std::to_string(scale) + ".stderr");
    auto journey = ChildProcess::Start(
        {"/usr/bin/dbus-run-session", "--", "/usr/bin/python3",
         std::string(TW_SOURCE_DIR) + "/tests/e2e/atspi_wayland_popups.py",
         BinaryPath("tavolowifi"), views},
        env_, log_path, /*output_to_file=*/true);
    ASSERT_NE(journey, nullptr);
    EXPECT_EQ(journey->Wait(std::chrono::seconds(120)), std::optional<int>(0))
        << ReadWholeFile(log_path);
    const std::string log = ReadWholeFile(log_path);

    // The main window: the first toplevel, titled as it is.
    const auto toplevels =
        Requests(log, R"(xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\))");
    ASSERT_FALSE(toplevels.empty()) << log;
    const std::string main_surface = toplevels[0][0], main_toplevel = toplevels[0][1];
    EXPECT_NE(log.find("xdg_toplevel@" + main_toplevel + ".set_title(\"塔沃WiFi\")"),
              std::string::npos);
    // Drawn at the output's scale: buffers of `scale` pixels to a unit.
    if (scale != 1) {
      EXPECT_FALSE(
          Requests(log, R"(wl_surface@\d+\.set_buffer_scale\()" + std::to_string(scale) + R"(\))")
              .empty())
          << "no surface was drawn at scale " << scale;
    }

    // Three openings of the menu, each an xdg popup of the main window, its top right
    // corner at the button's bottom right (anchor 8: bottom right; gravity 6: down and left).
    const auto popups = Requests(log, R"(get_popup\(new id xdg_popup@\d+, xdg_surface@(\d+),)");
    EXPECT_EQ(popups.size(), 3u) << log;
    for (const auto& popup : popups) EXPECT_EQ(popup[0], main_surface) << "not the main window's";
    const auto anchors = Requests(log, R"(xdg_positioner@\d+\.set_anchor_rect\(([-\d, ]+)\))");
    ASSERT_EQ(anchors.size(), popups.size()) << log;
    for (const auto& anchor : anchors) EXPECT_EQ(anchor[0], button) << "not the menu button";
    EXPECT_EQ(Requests(log, R"(xdg_positioner@\d+\.set_anchor\(8\))").size(), popups.size());
    EXPECT_EQ(Requests(log, R"(xdg_positioner@\d+\.set_gravity\(6\))").size(), popups.size());

    // About and contact: toplevels whose parent is the main window.
    const auto parents = Requests(log, R"(xdg_toplevel@\d+\.set_parent\(xdg_toplevel@(\d+)\))");
    EXPECT_EQ(parents.size(), 2u) << log;
    for (const auto& parent : parents) EXPECT_EQ(parent[0], main_toplevel);

    for (const std::string& line : Complaints(log_path)) ADD_FAILURE() << line;
  }
}

TEST_F(WaylandE2e, SecondStartHandsItsActivationTokenToTheRunningClientAndEnds) {
  env_["TAVOLOWIFI_DEBUG"] = "1";
  const std::string first_log = sandbox_.Path("first.stderr");
  auto first = ChildProcess::Start({BinaryPath("tavolowifi")}, env_, first_log);
  ASSERT_NE(first, nullptr);
  // Up once it listens for a second start (its lock file and socket exist).
  const std::string socket = env_["XDG_RUNTIME_DIR"] + "/tavolowifi-qdwifi.sock";
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(socket)) << ReadWholeFile(first_log);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // its window is shown

  // Launchers pass the token in the environment; GTK would take DESKTOP_STARTUP_ID first.
  env_["XDG_ACTIVATION_TOKEN"] = "tw-e2e-activation-token";
  env_["DESKTOP_STARTUP_ID"] = "tw-e2e-activation-token";
  const std::string second_log = sandbox_.Path("second.stderr");
  auto second = ChildProcess::Start({BinaryPath("tavolowifi")}, env_, second_log);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Wait(std::chrono::seconds(20)), std::optional<int>(0))
      << ReadWholeFile(second_log);

  bool presented = false;
  for (int i = 0; i < 100 && !presented; ++i) {
    presented = ReadWholeFile(first_log).find(
                    "comes forward with the launcher's activation "
                    "token") != std::string::npos;
    if (!presented) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(presented) << "the running client did not present its window with the token:\n"
                         << ReadWholeFile(first_log);
  EXPECT_EQ(waitpid(first->pid(), nullptr, WNOHANG), 0) << "the running client ended";
  for (const std::string& line : Complaints(first_log)) ADD_FAILURE() << "first: " << line;
  for (const std::string& line : Complaints(second_log)) ADD_FAILURE() << "second: " << line;
}

}  // namespace
}  // namespace tw::e2e
