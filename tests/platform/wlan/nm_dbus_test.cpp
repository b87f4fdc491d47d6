// The NetworkManager backend through libnm against NetworkManager's D-Bus API, served by
// python3-dbusmock's networkmanager template on a private system bus. What the template
// lacks is added to the mock here (AddAndActivateConnection2, the device's
// ActiveAccessPoint), never faked in the backend. Under ctest every test runs in a process
// of its own, as GLib keeps one system-bus connection per process.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/wlan/wlan.h"
#include "tests/support/private_system_bus.h"

namespace tw::wlan {
namespace {

using tw::test::kMockInterface;
using tw::test::kNmPath;
using tw::test::PrivateSystemBus;

// D-Bus interface of the mock's Wi-Fi devices. AddWifiDevice adds ActiveAccessPoint to it, and
// SetActiveAccessPoint changes that property through the standard Properties interface.
constexpr const char* kWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
// Passed as the last argument of the mock's AddAccessPoint. With zero flags, the tests expect the
// backend to report the network as open (secure == 0).
constexpr std::uint32_t kSecurityNone = 0;
constexpr std::uint32_t kSecurityPsk = 0x100 | 0x8 | 0x80;  // WPA2-PSK, CCMP
// Device state given to every added device, Wi-Fi and wired alike.
constexpr std::uint32_t kDeviceActivated = 100;

// One row of what the backend reports for a network. secure defaults to -1, the value
// IsAvailableNetworkSecure gives on failure, and is then overwritten by the reported 0 or 1.
struct SeenNetwork {
  std::string name;
  std::uint32_t quality = 0;
  std::int32_t secure = -1;
};

// Produces lower-case hex with colons, so an access point added as "AA:BB:CC:00:00:01" matches the
// key "aa:bb:cc:00:00:01". The 18 bytes hold six pairs, five colons and the terminator.
std::string MacText(const MacAddress& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

// Each test gets a freshly started mock on the shared private bus and a backend built lazily on
// first use. Helpers add devices and access points and read the mock's call log back.
class NmDbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // Get returns null with a reason when no private bus can be had. StartNetworkManager fails the
    // same way. Either way the test is skipped rather than failed.
    bus_ = PrivateSystemBus::Get(&why);
    if (bus_ == nullptr) GTEST_SKIP() << why;
    if (!bus_->StartNetworkManager(&why)) GTEST_SKIP() << why;
    // The added method belongs to the running mock instance, so it must be added again after every
    // start; the restart test does this too.
    ExtendMock();
  }
  void TearDown() override {
    // The backend is released while the mock is still running. The null check covers the skip in
    // SetUp where no bus was obtained.
    library_.reset();
    if (bus_ != nullptr) bus_->StopNetworkManager();
  }

  // AddAndActivateConnection2 (what libnm calls since NetworkManager 1.16) as the
  // template's AddAndActivateConnection does it; the mock's call log keeps the arguments.
  void ExtendMock() {
    // The method body is Python run inside the mock. It hands the settings, device and access
    // point to the template's add_and_activate_connection and returns an empty options dictionary
    // as the third result.
    std::string error;
    ASSERT_TRUE(bus_->Do(
        kNmPath, kMockInterface, "AddMethod",
        g_variant_new("(sssss)", "org.freedesktop.NetworkManager", "AddAndActivateConnection2",
                      "a{sa{sv}}ooa{sv}", "ooa{sv}",
                      "conn, active = self.add_and_activate_connection(self, args[0], args[1], "
                      "args[2])\nret = (conn, active, {})"),
        &error))
        << error;
  }

  // Returns the new device's object path, or an empty string after a failed expectation when the
  // call fails.
  std::string AddWifiDevice(const std::string& name, const std::string& iface) {
    std::string error;
    GVariant* reply =
        bus_->Call(kNmPath, kMockInterface, "AddWiFiDevice",
                   g_variant_new("(ssi)", name.c_str(), iface.c_str(), kDeviceActivated), &error);
    EXPECT_NE(reply, nullptr) << error;
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    // "&s" borrows the string from reply, so it is copied into result before reply is released.
    g_variant_get(reply, "(&s)", &path);
    std::string result = path;
    g_variant_unref(reply);
    // The template leaves the active access point out; NetworkManager always has it.
    EXPECT_TRUE(bus_->Do(result, kMockInterface, "AddProperty",
                         g_variant_new("(ssv)", kWirelessInterface, "ActiveAccessPoint",
                                       g_variant_new_object_path("/")),
                         &error))
        << error;
    return result;
  }

  // Every access point gets the same three fixed numeric arguments; only name, SSID, MAC, strength
  // and security vary. Returns the object path, or empty on failure.
  std::string AddAccessPoint(const std::string& device, const std::string& id,
                             const std::string& ssid, const std::string& mac, std::uint8_t strength,
                             std::uint32_t security) {
    std::string error;
    GVariant* reply =
        bus_->Call(kNmPath, kMockInterface, "AddAccessPoint",
                   g_variant_new("(ssssuuuyu)", device.c_str(), id.c_str(), ssid.c_str(),
                                 mac.c_str(), 2u, 2437u, 54000u, strength, security),
                   &error);
    EXPECT_NE(reply, nullptr) << error;
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&s)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
  }

  // AddWifiDevice starts the property at "/". Callers wait with Eventually, because the backend
  // sees the new value only after libnm has processed the change.
  void SetActiveAccessPoint(const std::string& device, const std::string& ap) {
    std::string error;
    EXPECT_TRUE(bus_->Do(device, "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", kWirelessInterface, "ActiveAccessPoint",
                                       g_variant_new_object_path(ap.c_str())),
                         &error))
        << error;
  }

  WlanLibrary& Library() {
    // Created once per test and destroyed in TearDown, so each test's backend starts after that
    // test's devices exist.
    if (!library_) library_ = CreateNetworkManagerWlanLibrary(5000);
    return *library_;
  }

  // libnm takes D-Bus updates as the library is called: call until `done` or 10 s.
  static bool Eventually(const std::function<bool()>& done) {
    // The deadline uses steady_clock, so wall-clock changes don't stretch or cut it. The check
    // after the loop gives done one last try if the deadline passed during a sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // Every network of adapter 0 by hardware address.
  std::map<std::string, SeenNetwork> Networks() {
    std::map<std::string, SeenNetwork> seen;
    WlanLibrary& lib = Library();
    // Enumerating refreshes adapter 0's list. The getters below index that list, so count bounds
    // the loop.
    const std::int32_t count = lib.EnumerateAvailableNetworks(0, 0);
    for (int i = 0; i < count; ++i) {
      MacAddress mac{};
      char name[kNameBufferSize];
      EXPECT_EQ(lib.GetAvailableNetworkMac(0, i, &mac), 1);
      EXPECT_EQ(lib.GetAvailableNetworkName(0, i, name, sizeof name), 1);
      // Keyed by MAC, so two access points sharing an SSID stay two entries; a repeated MAC would
      // overwrite the earlier one.
      seen[MacText(mac)] = {name, lib.GetAvailableNetworkSignalQuality(0, i),
                            lib.IsAvailableNetworkSecure(0, i)};
    }
    return seen;
  }

  // The arguments of each AddAndActivateConnection2 the mock received.
  std::vector<GVariant*> Activations() {
    // The caller owns every returned variant and must unref each one. A failed call gives an empty
    // vector.
    std::vector<GVariant*> calls;
    GVariant* reply = bus_->Call(kNmPath, kMockInterface, "GetMethodCalls",
                                 g_variant_new("(s)", "AddAndActivateConnection2"));
    if (reply == nullptr) return calls;
    // The reply's first child is the list of logged calls.
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* call = g_variant_get_child_value(list, i);
      calls.push_back(g_variant_get_child_value(call, 1));  // av: the arguments
      g_variant_unref(call);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return calls;
  }

  PrivateSystemBus* bus_ = nullptr;
  std::unique_ptr<WlanLibrary> library_;
};

TEST_F(NmDbusTest, AdaptersAndTheNetworksTheySee) {
  // Two Wi-Fi devices and one wired device, with every access point on wlan0. The five points
  // cover a duplicate SSID, a non-ASCII name, an empty SSID, quality equal to strength, and a
  // secured network.
  const std::string wlan0 = AddWifiDevice("wifi0", "wlan0");
  AddWifiDevice("wifi1", "wlan1");
  std::string error;
  ASSERT_TRUE(bus_->Do(kNmPath, kMockInterface, "AddEthernetDevice",
                       g_variant_new("(ssi)", "eth0", "eth0", kDeviceActivated), &error))
      << error;
  AddAccessPoint(wlan0, "cafe1", "CafeNet", "AA:BB:CC:00:00:01", 55, kSecurityNone);
  AddAccessPoint(wlan0, "cafe2", "CafeNet", "AA:BB:CC:00:00:02", 30, kSecurityNone);
  AddAccessPoint(wlan0, "home", "Home", "AA:BB:CC:00:00:03", 81, kSecurityPsk);
  AddAccessPoint(wlan0, "tea", "茶馆", "AA:BB:CC:00:00:04", 100, kSecurityNone);
  AddAccessPoint(wlan0, "hidden", "", "AA:BB:CC:00:00:05", 20, kSecurityNone);

  EXPECT_EQ(Library().EnumerateAdapters(), 2) << "two Wi-Fi devices; the wired one is none";
  const std::map<std::string, SeenNetwork> expected = {
      {"aa:bb:cc:00:00:01", {"CafeNet", 55, 0}}, {"aa:bb:cc:00:00:02", {"CafeNet", 30, 0}},
      {"aa:bb:cc:00:00:03", {"Home", 81, 1}},    {"aa:bb:cc:00:00:04", {"茶馆", 100, 0}},
      {"aa:bb:cc:00:00:05", {"", 20, 0}},
  };
  std::map<std::string, SeenNetwork> seen;
  // libnm learns of the added access points only while the library is called. Each try enumerates
  // afresh until all five are seen.
  EXPECT_TRUE(Eventually([&] {
    seen = Networks();
    return seen.size() == expected.size();
  }));
  for (const auto& [mac, network] : expected) {
    // ASSERT stops before seen[mac] would insert a default entry for a missing MAC.
    ASSERT_EQ(seen.count(mac), 1u) << mac;
    EXPECT_EQ(seen[mac].name, network.name) << mac;
    EXPECT_EQ(seen[mac].quality, network.quality) << mac;
    EXPECT_EQ(seen[mac].secure, network.secure) << mac;
  }
  // The second adapter sees nothing; a third does not exist.
  EXPECT_EQ(Library().EnumerateAvailableNetworks(1, 0), 0);
  EXPECT_EQ(Library().EnumerateAvailableNetworks(2, 0), 0);
}

TEST_F(NmDbusTest, CurrentNetworkIsTheActiveAccessPoint) {
  const std::string wlan0 = AddWifiDevice("wifi0", "wlan0");
  const std::string cafe =
      AddAccessPoint(wlan0, "cafe1", "CafeNet", "AA:BB:CC:00:00:01", 55, kSecurityNone);
  // The buffers are pre-filled, so the check proves that failure clears them: "junk" becomes ""
  // and the MAC becomes all zeros.
  char name[kNameBufferSize] = "junk";
  MacAddress mac{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Library().GetCurrentNetworkName(0, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(Library().GetCurrentNetworkMac(0, &mac), 0);
  EXPECT_EQ(mac, MacAddress{});

  SetActiveAccessPoint(wlan0, cafe);
  // The name getter's nonzero result once libnm has the new active access point is the wait
  // condition.
  EXPECT_TRUE(Eventually([&] { return Library().GetCurrentNetworkName(0, name, sizeof name); }));
  EXPECT_STREQ(name, "CafeNet");
  EXPECT_EQ(Library().GetCurrentNetworkMac(0, &mac), 1);
  EXPECT_EQ(MacText(mac), "aa:bb:cc:00:00:01");
}

TEST_F(NmDbusTest, JoiningAnOpenNetworkAddsAVolatileConnectionThatNeverAutoconnects) {
  const std::string wlan0 = AddWifiDevice("wifi0", "wlan0");
  AddAccessPoint(wlan0, "weak", "CafeNet", "AA:BB:CC:00:00:01", 30, kSecurityNone);
  const std::string strong =
      AddAccessPoint(wlan0, "strong", "CafeNet", "AA:BB:CC:00:00:02", 70, kSecurityNone);
  AddAccessPoint(wlan0, "home", "Home", "AA:BB:CC:00:00:03", 81, kSecurityPsk);
  WlanLibrary& lib = Library();
  // Waits until all three access points are visible, so the connect can choose among them.
  ASSERT_TRUE(Eventually([&] { return lib.EnumerateAvailableNetworks(0, 0) == 3; }));

  // What the hotspot list does for a press: a temporary profile, then the connect call.
  const ProfileHandle profile = lib.CreateTmpProfile(1);
  ASSERT_NE(profile, kNoProfile);
  EXPECT_EQ(lib.SetTmpProfileOption(profile, ".name", "CafeNet"), 1);
  EXPECT_EQ(lib.SetTmpProfileOption(profile, ".ssid", "CafeNet"), 1);
  EXPECT_EQ(lib.SetTmpProfileOption(profile, ".ConnectionType", "ESS"), 1);
  EXPECT_EQ(lib.SetTmpProfileToAdapter(profile, 0), 1);
  EXPECT_EQ(lib.FreeTmpProfile(profile), 1);
  // Home carries kSecurityPsk and is refused with 0. The later check of exactly one activation
  // confirms that it sent nothing.
  EXPECT_EQ(lib.ConnectToNetwork(0, "Home"), 0) << "a secured network is never joined";
  EXPECT_EQ(lib.ConnectToNetwork(0, "CafeNet"), 1);

  std::vector<GVariant*> calls;
  // Each try releases the previous round's variants before fetching again, so polling keeps no
  // extra references.
  ASSERT_TRUE(Eventually([&] {
    lib.EnumerateAdapters();  // takes libnm's pending work
    for (GVariant* c : calls) g_variant_unref(c);
    calls = Activations();
    return !calls.empty();
  }));
  ASSERT_EQ(calls.size(), 1u);
  GVariant* args = calls[0];
  ASSERT_EQ(g_variant_n_children(args), 4u);
  // Every argument in the av is boxed in a variant. arg unwraps one level and returns a new
  // reference that the caller releases.
  auto arg = [&](gsize i) {
    GVariant* boxed = g_variant_get_child_value(args, i);
    GVariant* value = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    return value;
  };
  GVariant* settings = arg(0);
  GVariant* device = arg(1);
  GVariant* ap = arg(2);
  GVariant* options = arg(3);
  // settings is a{sa{sv}}: the group dictionary is looked up, then the key in it. The result is a
  // new reference, or null if either is missing.
  auto setting = [&](const char* group, const char* key) -> GVariant* {
    GVariant* section = g_variant_lookup_value(settings, group, nullptr);
    if (section == nullptr) return nullptr;
    GVariant* value = g_variant_lookup_value(section, key, nullptr);
    g_variant_unref(section);
    return value;
  };

  GVariant* autoconnect = setting("connection", "autoconnect");
  ASSERT_NE(autoconnect, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(autoconnect));
  GVariant* iface = setting("connection", "interface-name");
  ASSERT_NE(iface, nullptr);
  EXPECT_STREQ(g_variant_get_string(iface, nullptr), "wlan0");
  GVariant* type = setting("connection", "type");
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(g_variant_get_string(type, nullptr), "802-11-wireless");
  GVariant* ssid = setting("802-11-wireless", "ssid");
  ASSERT_NE(ssid, nullptr);
  gsize ssid_size = 0;
  // The SSID is a byte array with element size 1 and no terminator, so the string is built from
  // pointer and size.
  const void* ssid_bytes = g_variant_get_fixed_array(ssid, &ssid_size, 1);
  EXPECT_EQ(std::string(static_cast<const char*>(ssid_bytes), ssid_size), "CafeNet");
  GVariant* mode = setting("802-11-wireless", "mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_STREQ(g_variant_get_string(mode, nullptr), "infrastructure");
  // An open network gets no security group at all. The lookup yields null, so there is no
  // reference to drop.
  EXPECT_EQ(g_variant_lookup_value(settings, "802-11-wireless-security", nullptr), nullptr);

  EXPECT_STREQ(g_variant_get_string(device, nullptr), wlan0.c_str());
  // Both CafeNet points are open; strong (70) is chosen over weak (30).
  EXPECT_STREQ(g_variant_get_string(ap, nullptr), strong.c_str()) << "the strongest open one";
  GVariant* persist = g_variant_lookup_value(options, "persist", G_VARIANT_TYPE_STRING);
  ASSERT_NE(persist, nullptr);
  EXPECT_STREQ(g_variant_get_string(persist, nullptr), "volatile");

  // Every lookup above returned a new reference, so all are dropped here; the call-log entries are
  // released after them.
  for (GVariant* v :
       {autoconnect, iface, type, ssid, mode, persist, settings, device, ap, options}) {
    g_variant_unref(v);
  }
  for (GVariant* c : calls) g_variant_unref(c);
}

TEST_F(NmDbusTest, NetworkManagerGoingAwayIsNoAdapterUntilItComesBack) {
  // After NetworkManager stops, the backend reports kNoAdapter and its other calls fail. After a
  // restart with a fresh mock and device, quality 60 instead of the earlier 55 shows the list
  // comes from the new instance.
  const std::string wlan0 = AddWifiDevice("wifi0", "wlan0");
  AddAccessPoint(wlan0, "cafe1", "CafeNet", "AA:BB:CC:00:00:01", 55, kSecurityNone);
  WlanLibrary& lib = Library();
  ASSERT_TRUE(Eventually([&] { return lib.EnumerateAvailableNetworks(0, 0) == 1; }));
  EXPECT_EQ(lib.EnumerateAdapters(), 1);

  bus_->StopNetworkManager();
  // Losing the bus name reaches the backend asynchronously, hence the wait. The streamed value
  // shows the last count on failure.
  EXPECT_TRUE(Eventually([&] { return lib.EnumerateAdapters() == kNoAdapter; }))
      << lib.EnumerateAdapters();
  EXPECT_EQ(lib.EnumerateAvailableNetworks(0, 0), 0);
  EXPECT_EQ(lib.ConnectToNetwork(0, "CafeNet"), 0);

  std::string why;
  ASSERT_TRUE(bus_->StartNetworkManager(&why)) << why;
  // The restarted mock lacks the added method until ExtendMock runs again.
  ExtendMock();
  const std::string again = AddWifiDevice("wifi0", "wlan0");
  AddAccessPoint(again, "cafe1", "CafeNet", "AA:BB:CC:00:00:01", 60, kSecurityNone);
  EXPECT_TRUE(Eventually([&] { return lib.EnumerateAdapters() == 1; })) << lib.EnumerateAdapters();
  EXPECT_TRUE(Eventually([&] { return Networks().count("aa:bb:cc:00:00:01") == 1; }));
  EXPECT_EQ(Networks()["aa:bb:cc:00:00:01"].quality, 60u);
}

}  // namespace
}  // namespace tw::wlan
