// NetworkManager backend where the system bus is absent or never answers: it must
// report "no adapter" and return, never hang. (Each test runs in its own process
// under ctest, so the bus address set here is the one GDBus reads.)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/wlan/wlan.h"

namespace tw::wlan {
namespace {

void ExpectNoAdapter(WlanLibrary& lib) {
  EXPECT_EQ(lib.EnumerateAdapters(), kNoAdapter);
  EXPECT_EQ(lib.EnumerateAvailableNetworks(0, 0), 0);
  char name[kNameBufferSize] = "junk";
  EXPECT_EQ(lib.GetCurrentNetworkName(0, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  MacAddress mac{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(lib.GetCurrentNetworkMac(0, &mac), 0);
  EXPECT_EQ(mac, MacAddress{});
  EXPECT_EQ(lib.IsAvailableNetworkSecure(0, 0), -1);
  const ProfileHandle profile = lib.CreateTmpProfile(1);
  EXPECT_NE(profile, kNoProfile);
  lib.SetTmpProfileOption(profile, ".ssid", "Home");
  lib.SetTmpProfileToAdapter(profile, 0);
  EXPECT_EQ(lib.FreeTmpProfile(profile), 1);
  EXPECT_EQ(lib.ConnectToNetwork(0, "Home"), 0);
}

TEST(NmWlan, NoSystemBusMeansNoAdapter) {
  ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tw-no-bus", 1), 0);
  auto lib = CreateNetworkManagerWlanLibrary(5000);
  ExpectNoAdapter(*lib);
}

TEST(NmWlan, SilentBusTimesOutToNoAdapter) {
  char pattern[] = "/tmp/tw_bus_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string socket_path = std::string(pattern) + "/bus";
  // Accepts connections (the kernel's backlog does) but never says a word.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket_path).c_str(), 1), 0);
  {
    auto lib = CreateNetworkManagerWlanLibrary(200);
    ExpectNoAdapter(*lib);
  }
  close(fd);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace tw::wlan
