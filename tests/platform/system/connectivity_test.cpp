#include "platform/system/connectivity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tw::sys {
namespace {

const char* kTitles =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string V4(const std::string& iface, const std::string& dest, const std::string& flags,
               const std::string& mask) {
  return iface + "\t" + dest + "\t010200C0\t" + flags + "\t0\t0\t0\t" + mask + "\t0\t0\t0\n";
}

std::string V6(const std::string& dest, const std::string& plen, const std::string& flags,
               const std::string& iface) {
  return dest + " " + plen +
         " 00000000000000000000000000000000 00 fd000000000000000000000000000001 00000400 "
         "00000002 00000000 " +
         flags + "     " + iface + "\n";
}

const std::string kZero6(32, '0');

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
  auto running = [&c](const std::string& name) { return c.running.count(name) != 0; };
  EXPECT_EQ(HasDefaultRoute(c.v4, c.v6, running), c.expected);
}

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

TEST(ConnectivityTest, NetworkManagerStates) {
  EXPECT_EQ(ConnectedFromNmConnectivity(0), std::nullopt);
  EXPECT_EQ(ConnectedFromNmConnectivity(1), false);
  EXPECT_EQ(ConnectedFromNmConnectivity(2), true);  // a captive portal is a network
  EXPECT_EQ(ConnectedFromNmConnectivity(3), true);
  EXPECT_EQ(ConnectedFromNmConnectivity(4), true);
  EXPECT_EQ(ConnectedFromNmConnectivity(5), std::nullopt);
}

TEST(ConnectivityTest, InterfaceRunningRejectsLoopbackAndNamesOutsideTheFolder) {
  EXPECT_FALSE(InterfaceRunning("lo"));
  EXPECT_FALSE(InterfaceRunning(""));
  EXPECT_FALSE(InterfaceRunning("../../etc"));
  EXPECT_FALSE(InterfaceRunning("no-such-interface-here"));
}

}  // namespace
}  // namespace tw::sys
