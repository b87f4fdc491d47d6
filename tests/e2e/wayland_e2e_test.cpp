// The client under a Wayland compositor (weston, headless) as a new user would start it:
// no GTK warning or critical of ours on start and while it idles (the seat-less
// compositor's gdk_seat_get_keyboard critical is GTK's own), no X11 helper windows, and an
// idle client costs next to nothing; a second start hands its launcher's activation token
// to the running client, which presents its window with it, and ends with 0. Skips
// without weston.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/shell_tools.h"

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
    if (!Have("weston")) GTEST_SKIP() << "weston is not installed";
    ASSERT_TRUE(sandbox_.ok());
    env_ = sandbox_.Environment();
    const std::string runtime = env_["XDG_RUNTIME_DIR"];
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    compositor_ = ChildProcess::Start({"/usr/bin/weston", "--backend=headless-backend.so",
                                       "--socket=tw-wayland", "--idle-time=0"},
                                      env_, sandbox_.Path("weston.log"), /*output_to_file=*/true);
    ASSERT_NE(compositor_, nullptr);
    for (int i = 0; i < 100 && !std::filesystem::exists(runtime + "/tw-wayland"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(runtime + "/tw-wayland"))
        << ReadWholeFile(sandbox_.Path("weston.log"));
    env_["WAYLAND_DISPLAY"] = "tw-wayland";
    env_["GDK_BACKEND"] = "wayland";
    env_["DISPLAY"] = "";
    env_["NO_AT_BRIDGE"] = "1";
    env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tw-no-bus";
    env_["TAVOLOWIFI_SERVICE_INI"] = sandbox_.Path("no-service.ini");
  }

  Sandbox sandbox_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ChildProcess> compositor_;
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
