/*
 * Tests the connectivity checks in three layers. HasDefaultRoute gets hand-built route tables in
 * the text format of /proc/net/route and /proc/net/ipv6_route, plus a running-interface predicate
 * built from each case. The NetworkManager connectivity mapping is checked value by value.
 * InterfaceRunning and ConnectedByRoutes are run against the real kernel. The last test builds a
 * private network namespace in a forked child, so it never touches the host's routes, and it is
 * skipped without root.
 */
#include "platform/system/connectivity.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace tw::sys {
namespace {

// Header row as the kernel prints it; every IPv4 case starts with it, so the parser must skip it
// rather than read it as a route.
const char* kTitles =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// One IPv4 route row with a fixed gateway and zero counters; only interface, destination, flags
// and mask vary between cases, all as hex text in the kernel's format.
std::string V4(const std::string& iface, const std::string& dest, const std::string& flags,
               const std::string& mask) {
  return iface + "\t" + dest + "\t010200C0\t" + flags + "\t0\t0\t0\t" + mask + "\t0\t0\t0\n";
}

// One IPv6 route row: destination, prefix length, an all-zero source, a fixed next hop and
// counters, then the flags and interface name the cases vary.
std::string V6(const std::string& dest, const std::string& plen, const std::string& flags,
               const std::string& iface) {
  return dest + " " + plen +
         " 00000000000000000000000000000000 00 fd000000000000000000000000000001 00000400 "
         "00000002 00000000 " +
         flags + "     " + iface + "\n";
}

// With prefix length "00" this destination forms the IPv6 default route.
const std::string kZero6(32, '0');

// One table-driven case: both route texts, the interface names reported as running, and the
// expected answer.
struct RouteCase {
  const char* name;
  std::string v4;
  std::string v6;
  std::set<std::string> running;
  bool expected;
};

class HasDefaultRouteTest : public testing::TestWithParam<RouteCase> {};

TEST_P(HasDefaultRouteTest, Decides) {
  const RouteCase& c = GetParam();
  // Answers the running question from the case's set, so the result depends only on the case and
  // not on the machine's interfaces.
  auto running = [&c](const std::string& name) { return c.running.count(name) != 0; };
  EXPECT_EQ(HasDefaultRoute(c.v4, c.v6, running), c.expected);
}

// A row counts only when it is a default route (zero destination and mask, or prefix length 0),
// its flags include the up bit 0001 but not the reject bit 0200, its interface is not lo, and the
// predicate reports it running. "second_interface" shows that one qualifying row among several
// suffices. "garbage" ends at its embedded NUL, because the std::string is built from a C literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, HasDefaultRouteTest,
    testing::Values(
        RouteCase{"ipv4_default",
                  kTitles + V4("eth0", "00000000", "0003", "00000000"),
                  "",
                  {"eth0"},
                  true},
        RouteCase{
            "interface_down", kTitles + V4("eth0", "00000000", "0003", "00000000"), "", {}, false},
        RouteCase{"only_subnet_route",
                  kTitles + V4("eth0", "000200C0", "0001", "00FFFFFF"),
                  "",
                  {"eth0"},
                  false},
        RouteCase{"route_not_up",
                  kTitles + V4("eth0", "00000000", "0002", "00000000"),
                  "",
                  {"eth0"},
                  false},
        RouteCase{"reject_route",
                  kTitles + V4("eth0", "00000000", "0201", "00000000"),
                  "",
                  {"eth0"},
                  false},
        RouteCase{
            "loopback", kTitles + V4("lo", "00000000", "0003", "00000000"), "", {"lo"}, false},
        RouteCase{"second_interface",
                  kTitles + V4("wlan0", "00000000", "0003", "00000000") +
                      V4("eth0", "00000000", "0003", "00000000"),
                  "",
                  {"eth0"},
                  true},
        RouteCase{"ipv6_default", kTitles, V6(kZero6, "00", "00000003", "wlan0"), {"wlan0"}, true},
        RouteCase{
            "ipv6_unreachable_on_lo", kTitles, V6(kZero6, "00", "00200200", "lo"), {"lo"}, false},
        RouteCase{"ipv6_prefix_route",
                  kTitles,
                  V6("fd000000000000000000000000000000", "40", "00000001", "eth0"),
                  {"eth0"},
                  false},
        RouteCase{"garbage", "x\ny z\n\0\xff", "short line\n", {"eth0"}, false},
        RouteCase{"empty", "", "", {"eth0"}, false}),
    [](const testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// Only 1 to 4 give an answer: 1 means no network and 2 to 4 count as connected, while 0 or
// anything above 4 yields std::nullopt instead of a guess.
TEST(ConnectivityTest, NetworkManagerStates) {
  EXPECT_EQ(ConnectedFromNmConnectivity(0), std::nullopt);
  EXPECT_EQ(ConnectedFromNmConnectivity(1), false);
  EXPECT_EQ(ConnectedFromNmConnectivity(2), true);  // a captive portal is a network
  EXPECT_EQ(ConnectedFromNmConnectivity(3), true);
  EXPECT_EQ(ConnectedFromNmConnectivity(4), true);
  EXPECT_EQ(ConnectedFromNmConnectivity(5), std::nullopt);
}

// Each name is refused: loopback by rule, and the others because no such interface exists or
// because the 64-character name is longer than Linux allows for an interface.
TEST(ConnectivityTest, InterfaceRunningRejectsLoopbackAndNamesThatAreNoInterface) {
  EXPECT_FALSE(InterfaceRunning("lo"));
  EXPECT_FALSE(InterfaceRunning(""));
  EXPECT_FALSE(InterfaceRunning("../../etc"));
  EXPECT_FALSE(InterfaceRunning("no-such-interface-here"));
  EXPECT_FALSE(InterfaceRunning(std::string(64, 'e')));
}

// The answer without NetworkManager, from the machine itself: a fresh network namespace
// with a veth pair whose one end carries the default route. Runs in a child process, as
// the namespace belongs to the process that made it.
TEST(ConnectivityTest, RoutesOfARealInterfaceWithoutNetworkManager) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  // Exit code the child uses for "cannot set up the namespace", which the parent turns into
  // GTEST_SKIP.
  constexpr int kSkip = 77;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // unshare moves only this child into a new, empty network namespace; the parent and the host
    // keep theirs.
    if (unshare(CLONE_NEWNET) != 0) _exit(kSkip);
    // Each check owns one bit (1, 2, 4 up to 32), so the exit status tells which ones failed; all
    // six together give 63, which fits in an exit status.
    int failures = 0;
    auto expect = [&failures](bool what, int bit) {
      if (!what) failures |= bit;
    };
    // std::system runs the command through the shell, so one string can chain the setup with &&
    // and stop at the first failing step.
    auto run = [](const char* command) { return std::system(command) == 0; };
    // The kernel sets an interface's operational state (what IFF_RUNNING reports) from its
    // link-watch work, a moment after the carrier changes: wait for it to settle.
    auto settles = [](auto condition) {
      // Polls up to 500 times at 10 ms, giving a condition about 5 seconds to become true.
      for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        usleep(10 * 1000);
      }
      return false;
    };
    // Only a loopback that is down: nothing.
    expect(!ConnectedByRoutes(), 1);
    if (!run("ip link add tw0 type veth peer name tw1 && ip link set lo up && "
             "ip addr add 10.77.0.2/24 dev tw0 && ip link set tw0 up && ip link set tw1 up && "
             "ip route add default via 10.77.0.1 dev tw0")) {
      _exit(kSkip);
    }
    expect(settles([] { return InterfaceRunning("tw0"); }), 2);
    // lo is up by now but must still be rejected by name.
    expect(!InterfaceRunning("lo"), 4);
    // The default route on tw0 alone makes the machine count as connected.
    expect(ConnectedByRoutes(), 8);
    // The far end down: tw0 keeps its flag UP and its route but loses its carrier.
    if (!run("ip link set tw1 down")) _exit(kSkip);
    // With the peer down, the running state clears even though the flag stays, and
    // ConnectedByRoutes must follow it.
    expect(settles([] { return !InterfaceRunning("tw0"); }), 16);
    expect(!ConnectedByRoutes(), 32);
    // _exit ends the child without running gtest's reporting or static destructors a second time.
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Only the agreed exit code counts as a skip; any other nonzero status is the failure bitmask.
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no veth pair in a new network namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace tw::sys
