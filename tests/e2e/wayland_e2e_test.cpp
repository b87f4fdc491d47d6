// The client under a Wayland compositor (weston, headless) as a new user would start it:
// no GTK warning or critical of ours on start and while it idles (the seat-less
// compositor's gdk_seat_get_keyboard critical is GTK's own), no X11 helper windows, and an
// idle client costs next to nothing. Skips without weston.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/shell_tools.h"

namespace tw::e2e {
namespace {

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

TEST(WaylandE2e, StartsCleanAndIdlesUnderAHeadlessCompositor) {
  if (!Have("weston")) GTEST_SKIP() << "weston is not installed";
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  std::map<std::string, std::string> env = sandbox.Environment();
  const std::string runtime = env["XDG_RUNTIME_DIR"];
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  auto compositor = ChildProcess::Start(
      {"/usr/bin/weston", "--backend=headless-backend.so", "--socket=tw-wayland", "--idle-time=0"},
      env, sandbox.Path("weston.log"), /*output_to_file=*/true);
  ASSERT_NE(compositor, nullptr);
  for (int i = 0; i < 100 && !std::filesystem::exists(runtime + "/tw-wayland"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(runtime + "/tw-wayland")) << ReadWholeFile(sandbox.Path("weston.log"));

  env["WAYLAND_DISPLAY"] = "tw-wayland";
  env["GDK_BACKEND"] = "wayland";
  env["DISPLAY"] = "";
  env["NO_AT_BRIDGE"] = "1";
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tw-no-bus";
  env["TAVOLOWIFI_SERVICE_INI"] = sandbox.Path("no-service.ini");
  const std::string log = sandbox.Path("client.stderr");
  auto client = ChildProcess::Start({BinaryPath("tavolowifi")}, env, log);
  ASSERT_NE(client, nullptr);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // started, first frame drawn
  ASSERT_EQ(waitpid(client->pid(), nullptr, WNOHANG), 0) << ReadWholeFile(log);
  const long before = CpuTicks(client->pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long idle = CpuTicks(client->pid()) - before;
  EXPECT_LT(idle, 30) << "the idle client used " << idle << " ticks in 3 s (it spins)";

  std::istringstream lines(ReadWholeFile(log));
  for (std::string line; std::getline(lines, line);) {
    const bool complaint = line.find("-CRITICAL") != std::string::npos ||
                           line.find("-WARNING") != std::string::npos;
    if (complaint && line.find("gdk_seat_get_keyboard") == std::string::npos) {
      ADD_FAILURE() << line;
    }
  }
}

}  // namespace
}  // namespace tw::e2e
