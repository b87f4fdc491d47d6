// The connectivity check against NetworkManager's D-Bus API (python3-dbusmock's
// networkmanager template on a private system bus): its connectivity states as the
// client reads them, and the fall-back to the route tables when it is not running.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/system/connectivity.h"
#include "tests/support/private_system_bus.h"

namespace tw::sys {
namespace {

using tw::test::kMockInterface;
using tw::test::kNmPath;
using tw::test::PrivateSystemBus;

TEST(ConnectivityNmTest, NetworkManagerStatesThenTheRoutesWhenItIsGone) {
  std::string why;
  PrivateSystemBus* bus = PrivateSystemBus::Get(&why);
  if (bus == nullptr) GTEST_SKIP() << why;
  if (!bus->StartNetworkManager(&why)) GTEST_SKIP() << why;

  struct Case {
    std::uint32_t state;
    const char* name;
    bool connected;
  } cases[] = {
      {4, "full", true},
      {2, "portal", true},
      {3, "limited", true},
      {1, "none", false},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(
        bus->Do(kNmPath, kMockInterface, "SetConnectivity", g_variant_new("(u)", c.state), &error))
        << error;
    const ConnectedState state = QueryConnectedState();
    EXPECT_EQ(state.source, ConnectivitySource::kNetworkManager) << c.name;
    EXPECT_EQ(state.connected, c.connected) << c.name;
  }
  // Not checked yet (unknown): the machine's own routes answer.
  ASSERT_TRUE(bus->Do(kNmPath, kMockInterface, "SetConnectivity", g_variant_new("(u)", 0u)));
  EXPECT_EQ(QueryConnectedState().source, ConnectivitySource::kRoutes);

  bus->StopNetworkManager();
  const ConnectedState without = QueryConnectedState();
  EXPECT_EQ(without.source, ConnectivitySource::kRoutes);
}

}  // namespace
}  // namespace tw::sys
