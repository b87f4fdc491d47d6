/*
 * Checks the simulated backend, which answers every call from a JSON file: adapter count, current
 * network and network list. It reads the file again when its modification time changes. The
 * getters answer from the list taken at the last enumeration, and joining an open network through
 * a temporary profile makes it current. Each test writes the file into a temporary directory of
 * its own.
 */
#include "platform/wlan/sim_wlan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/wlan/wlan.h"

namespace tw::wlan {
namespace {

namespace fs = std::filesystem;

// One adapter, connected to Home, whose MAC matches the first listed network.
constexpr char kArchitectureExample[] = R"({"adapters": 1,
 "current": {"name": "Home", "mac": "00:11:22:33:44:55"},
 "networks": [{"name": "Home", "mac": "00:11:22:33:44:55", "quality": 81, "secure": false},
              {"name": "CafeNet", "mac": "aa:bb:cc:00:00:01", "quality": 15, "secure": false}]})";

class SimWlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw_wlan_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern ends up holding the created directory.
    // TearDown removes that directory with everything in it.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/wlan.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each write gets a later modification time, so even a same-size rewrite within one
  // clock tick is seen as a change.
  void Write(const std::string& content) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    // writes_ is incremented first, so even the first write is one second ahead, and the third
    // lands at now plus three seconds.
    fs::last_write_time(path_, fs::file_time_type::clock::now() + std::chrono::seconds(++writes_));
  }

  // The buffer isn't pre-filled; the text read back ends at the terminator the library wrote. The
  // tests expect "" for every failure.
  std::string CurrentName(WlanLibrary& lib, std::int32_t* result = nullptr) {
    char buffer[kNameBufferSize];
    const std::int32_t r = lib.GetCurrentNetworkName(0, buffer, sizeof buffer);
    if (result) *result = r;
    return buffer;
  }
  std::string NetworkName(WlanLibrary& lib, int index) {
    char buffer[kNameBufferSize];
    lib.GetAvailableNetworkName(0, index, buffer, sizeof buffer);
    return buffer;
  }
  // The sequence the hotspot list runs to join an open network.
  std::int32_t Join(WlanLibrary& lib, const std::string& name) {
    const ProfileHandle profile = lib.CreateTmpProfile(1);
    lib.SetTmpProfileOption(profile, ".name", name);
    lib.SetTmpProfileOption(profile, ".ssid", name);
    lib.SetTmpProfileOption(profile, ".ConnectionType", "ESS");
    lib.SetTmpProfileToAdapter(profile, 0);
    lib.FreeTmpProfile(profile);
    return lib.ConnectToNetwork(0, name);
  }

  std::string dir_;
  std::string path_;
  int writes_ = 0;
};

TEST_F(SimWlanTest, AnswersTheDocumentedExample) {
  Write(kArchitectureExample);
  SimulatedWlanLibrary lib(path_);
  ASSERT_EQ(lib.EnumerateAdapters(), 1);
  ASSERT_EQ(lib.EnumerateAvailableNetworks(0, 0), 2);
  std::int32_t connected = 0;
  EXPECT_EQ(CurrentName(lib, &connected), "Home");
  // The connected result is not required to be 1 here; any value from 1 up to the bound checked is
  // accepted.
  EXPECT_GE(connected, 1);
  EXPECT_LE(connected, 0x6FFFFFFF);
  MacAddress mac{};
  EXPECT_EQ(lib.GetCurrentNetworkMac(0, &mac), 1);
  EXPECT_EQ(mac, (MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(NetworkName(lib, 1), "CafeNet");
  EXPECT_EQ(lib.GetAvailableNetworkSignalQuality(0, 0), 81u);
  EXPECT_EQ(lib.GetAvailableNetworkSignalQuality(0, 1), 15u);
  EXPECT_EQ(lib.IsAvailableNetworkSecure(0, 1), 0);
  EXPECT_EQ(lib.GetAvailableNetworkMac(0, 1, &mac), 1);
  EXPECT_EQ(mac, (MacAddress{0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x01}));
  // Outside the list and on other adapters: the failure answers.
  EXPECT_EQ(lib.IsAvailableNetworkSecure(0, 2), -1);
  EXPECT_EQ(lib.IsAvailableNetworkSecure(0, -1), -1);
  EXPECT_EQ(lib.GetAvailableNetworkSignalQuality(0, 2), 0u);
  EXPECT_EQ(lib.EnumerateAvailableNetworks(1, 0), 0);
  // A nonzero second argument answers 0 even for the adapter that exists.
  EXPECT_EQ(lib.EnumerateAvailableNetworks(0, 1), 0);
}

TEST_F(SimWlanTest, MissingOrMalformedFileMeansNoAdapter) {
  // Bad cases: invalid JSON, a top level that isn't an object, wrong member types, a count that
  // isn't a 32-bit integer, a non-UTF-8 byte, and an embedded NUL. The explicit length 16 keeps
  // the NUL and the closing brace.
  const std::string files[] = {
      "",
      "{",
      "[]",
      "\"text\"",
      R"({"adapters": "one"})",
      R"({"adapters": 1.5})",
      R"({"adapters": 4294967296})",
      R"({"networks": {"name": "x"}})",
      R"({"current": 5})",
      "{\"networks\": [{\"name\": \"bad \xff utf-8\"}]}",  // JSON text must be UTF-8
      std::string("{\"adapters\": 1\0}", 16),
  };
  // Built before any Write, so the file does not exist yet.
  SimulatedWlanLibrary missing(path_);
  EXPECT_EQ(missing.EnumerateAdapters(), 0);
  EXPECT_EQ(missing.EnumerateAvailableNetworks(0, 0), 0);
  EXPECT_EQ(CurrentName(missing), "");
  EXPECT_EQ(Join(missing, "Home"), 0);
  for (const auto& content : files) {
    Write(content);
    // A new library for each content, so every case is a first read rather than a change.
    SimulatedWlanLibrary lib(path_);
    EXPECT_EQ(lib.EnumerateAdapters(), 0) << content;
    EXPECT_EQ(lib.EnumerateAvailableNetworks(0, 0), 0) << content;
    std::int32_t connected = -1;
    EXPECT_EQ(CurrentName(lib, &connected), "");
    EXPECT_EQ(connected, 0);
  }
}

TEST_F(SimWlanTest, RawAdapterCountsPassThrough) {
  // Counts are returned as read even when unusable. 1879048193 is 0x70000001, one above what
  // CountIsUsable accepts, and like 0 it yields no networks. A missing count means one adapter,
  // and 4294967295 comes back as -1.
  const struct {
    const char* json;
    std::int32_t count;
    std::int32_t networks;
  } cases[] = {
      {R"({"adapters": 1879048193, "networks": [{"name": "x"}]})", 0x70000001, 0},
      {R"({"adapters": 0, "networks": [{"name": "x"}]})", 0, 0},
      {R"({"adapters": 2, "networks": [{"name": "x"}]})", 2, 1},
      {R"({"networks": [{"name": "x"}]})", 1, 1},  // a file without the count: one adapter
      {R"({"adapters": 4294967295})", -1, 0},      // the 32-bit value -1
  };
  for (const auto& c : cases) {
    Write(c.json);
    SimulatedWlanLibrary lib(path_);
    EXPECT_EQ(lib.EnumerateAdapters(), c.count) << c.json;
    EXPECT_EQ(lib.EnumerateAvailableNetworks(0, 0), c.networks) << c.json;
  }
}

TEST_F(SimWlanTest, ReadsTheFileAgainWhenItChanges) {
  // Follows one library through missing, created, same-size changed, broken, removed and recreated
  // files. Each step's result shows the file was read again.
  SimulatedWlanLibrary lib(path_);
  EXPECT_EQ(lib.EnumerateAdapters(), 0);
  Write(R"({"networks": [{"name": "AAAA", "quality": 10}]})");
  EXPECT_EQ(lib.EnumerateAdapters(), 1);
  ASSERT_EQ(lib.EnumerateAvailableNetworks(0, 0), 1);
  EXPECT_EQ(NetworkName(lib, 0), "AAAA");
  // Same length as the previous content; only Write's later modification time marks it as changed.
  // EnumerateAvailableNetworks rereads without an EnumerateAdapters first.
  Write(R"({"networks": [{"name": "BBBB", "quality": 20}]})");  // same size
  ASSERT_EQ(lib.EnumerateAvailableNetworks(0, 0), 1);
  EXPECT_EQ(NetworkName(lib, 0), "BBBB");
  EXPECT_EQ(lib.GetAvailableNetworkSignalQuality(0, 0), 20u);
  Write("{ broken");
  EXPECT_EQ(lib.EnumerateAdapters(), 0);
  fs::remove(path_);
  EXPECT_EQ(lib.EnumerateAdapters(), 0);
  Write(R"({"adapters": 1, "networks": []})");
  EXPECT_EQ(lib.EnumerateAdapters(), 1);
  EXPECT_EQ(lib.EnumerateAvailableNetworks(0, 0), 0);
}

TEST_F(SimWlanTest, IndicesKeepAnsweringTheLastListUntilTheNextEnumeration) {
  Write(R"({"networks": [{"name": "First", "quality": 40}, {"name": "Second"}]})");
  SimulatedWlanLibrary lib(path_);
  lib.EnumerateAdapters();
  ASSERT_EQ(lib.EnumerateAvailableNetworks(0, 0), 2);
  Write(R"({"networks": []})");
  // The reread alone doesn't replace the list: index 1 and quality 40 still come from the old one.
  // The next EnumerateAvailableNetworks empties it, and index 1 then answers "".
  EXPECT_EQ(lib.EnumerateAdapters(), 1);  // re-reads the file
  EXPECT_EQ(NetworkName(lib, 1), "Second");
  EXPECT_EQ(lib.GetAvailableNetworkSignalQuality(0, 0), 40u);
  EXPECT_EQ(lib.EnumerateAvailableNetworks(0, 0), 0);
  EXPECT_EQ(NetworkName(lib, 1), "");
}

TEST_F(SimWlanTest, NamesAndQualitiesAtTheirLimits) {
  const std::string n255(255, 'n');
  // Ten entries, nine of them objects. A 255-byte name fits the 256-byte buffer with its
  // terminator, and one byte more is cut. Hex SSID bytes go through NameFromSsid, and bad hex
  // gives "". Quality 150 clamps to 100, -3 to 0, and 55.9 truncates to 55. An unparsable MAC
  // reads as zeros with success.
  Write(R"({"current": {"name": ""},
            "networks": [{"name": ""},
                         {"name": ")" +
        n255 + R"("},
                         {"name": ")" +
        n255 + R"(x"},
                         {"ssid_hex": "436166e9"},
                         {"ssid_hex": "zz"},
                         {"name": "Q", "quality": 150},
                         {"name": "Q", "quality": -3},
                         {"name": "Q", "quality": 55.9},
                         {"name": "Q", "mac": "not a mac", "secure": true},
                         7]})");
  SimulatedWlanLibrary lib(path_);
  ASSERT_EQ(lib.EnumerateAvailableNetworks(0, 0), 9);  // the non-object entry is skipped
  std::int32_t connected = 0;
  EXPECT_EQ(CurrentName(lib, &connected), "");  // connected to a network without a name
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(NetworkName(lib, 0), "");
  EXPECT_EQ(NetworkName(lib, 1), n255);
  EXPECT_EQ(NetworkName(lib, 2), n255);           // cut to the 256-byte buffer
  EXPECT_EQ(NetworkName(lib, 3), "Caf\xc3\xa9");  // Latin-1 SSID bytes as UTF-8
  EXPECT_EQ(NetworkName(lib, 4), "");
  EXPECT_EQ(lib.GetAvailableNetworkSignalQuality(0, 5), 100u);
  EXPECT_EQ(lib.GetAvailableNetworkSignalQuality(0, 6), 0u);
  EXPECT_EQ(lib.GetAvailableNetworkSignalQuality(0, 7), 55u);
  // The nonzero first byte makes the zeroing observable.
  MacAddress mac{1};
  EXPECT_EQ(lib.GetAvailableNetworkMac(0, 8, &mac), 1);
  EXPECT_EQ(mac, MacAddress{});
  EXPECT_EQ(lib.IsAvailableNetworkSecure(0, 8), 1);
}

TEST_F(SimWlanTest, ThreeHundredNetworks) {
  std::string json = R"({"networks": [)";
  // Qualities cycle through 0..100, so index 299 has 299 % 101 = 97.
  for (int i = 0; i < 300; ++i) {
    json += (i ? "," : "") + std::string(R"({"name": "net)") + std::to_string(i) +
            R"(", "quality": )" + std::to_string(i % 101) + "}";
  }
  Write(json + "]}");
  SimulatedWlanLibrary lib(path_);
  ASSERT_EQ(lib.EnumerateAvailableNetworks(0, 0), 300);
  EXPECT_EQ(NetworkName(lib, 0), "net0");
  EXPECT_EQ(NetworkName(lib, 299), "net299");
  EXPECT_EQ(lib.GetAvailableNetworkSignalQuality(0, 299), 299u % 101);
  EXPECT_EQ(lib.IsAvailableNetworkSecure(0, 300), -1);
}

TEST_F(SimWlanTest, JoiningAnOpenNetworkMakesItCurrentUntilTheFileChanges) {
  // Three networks: two open CafeNet access points and a secured one, which is never joined. A
  // name missing from the list fails too. The joined state lasts until the file changes, then the
  // file's current entry replaces it.
  Write(R"({"networks": [{"name": "CafeNet", "mac": "aa:bb:cc:00:00:01", "quality": 15},
                         {"name": "CafeNet", "mac": "aa:bb:cc:00:00:02", "quality": 55},
                         {"name": "Locked", "mac": "aa:bb:cc:00:00:03", "secure": true}]})");
  SimulatedWlanLibrary lib(path_);
  ASSERT_EQ(lib.EnumerateAvailableNetworks(0, 0), 3);
  std::int32_t connected = -1;
  EXPECT_EQ(CurrentName(lib, &connected), "");
  EXPECT_EQ(connected, 0);

  EXPECT_EQ(Join(lib, "Locked"), 0);  // no key is ever given
  EXPECT_EQ(Join(lib, "Nowhere"), 0);
  EXPECT_EQ(CurrentName(lib), "");

  EXPECT_EQ(Join(lib, "CafeNet"), 1);
  EXPECT_EQ(CurrentName(lib, &connected), "CafeNet");
  EXPECT_EQ(connected, 1);
  MacAddress mac{};
  EXPECT_EQ(lib.GetCurrentNetworkMac(0, &mac), 1);
  // Quality 55 beats 15, so the :02 access point is the one reported.
  EXPECT_EQ(mac, (MacAddress{0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x02}));  // the strongest AP
  lib.EnumerateAdapters();  // unchanged file: the joined state stays
  EXPECT_EQ(CurrentName(lib), "CafeNet");

  Write(R"({"current": {"name": "Other"}, "networks": []})");
  lib.EnumerateAdapters();
  EXPECT_EQ(CurrentName(lib), "Other");
}

TEST_F(SimWlanTest, ProfileHandles) {
  // Only 1 is accepted by CreateTmpProfile. Unknown options, unknown ConnectionType values,
  // foreign handles and missing adapters answer 0. Freeing twice answers 0 the second time.
  Write(R"({"networks": [{"name": "Open"}, {"name": "Alias"}]})");
  SimulatedWlanLibrary lib(path_);
  lib.EnumerateAdapters();
  EXPECT_EQ(lib.CreateTmpProfile(2), kNoProfile);
  const ProfileHandle profile = lib.CreateTmpProfile(1);
  ASSERT_NE(profile, kNoProfile);
  EXPECT_EQ(lib.SetTmpProfileOption(profile, ".ssid", "Alias"), 1);
  EXPECT_EQ(lib.SetTmpProfileOption(profile, ".ConnectionType", "IBSS"), 1);
  EXPECT_EQ(lib.SetTmpProfileOption(profile, ".ConnectionType", "XYZ"), 0);
  EXPECT_EQ(lib.SetTmpProfileOption(profile, ".password", "x"), 0);
  EXPECT_EQ(lib.SetTmpProfileOption(profile + 100, ".name", "x"), 0);
  EXPECT_EQ(lib.SetTmpProfileToAdapter(profile, 3), 0);  // no such adapter
  EXPECT_EQ(lib.SetTmpProfileToAdapter(profile, 0), 1);
  EXPECT_EQ(lib.FreeTmpProfile(profile), 1);
  EXPECT_EQ(lib.FreeTmpProfile(profile), 0);
  // The installed copy outlives the handle; its .ssid names the network joined.
  EXPECT_EQ(lib.ConnectToNetwork(0, "Open"), 1);
  EXPECT_EQ(CurrentName(lib), "Alias");

  // A caller that never frees its profiles cannot grow them without end.
  int made = 0;
  while (lib.CreateTmpProfile(1) != kNoProfile && made < 1000) ++made;
  EXPECT_EQ(made, static_cast<int>(TmpProfileStore::kMaxProfiles));
}

TEST_F(SimWlanTest, EnvironmentSelectsTheSimulation) {
  Write(kArchitectureExample);
  ASSERT_EQ(setenv("TAVOLOWIFI_WLAN", ("sim:" + path_).c_str(), 1), 0);
  // "sim:" followed by a path selects the simulation. Unsetting the variable right after shows the
  // path was taken when the library was created.
  auto lib = CreateWlanLibraryFromEnvironment();
  unsetenv("TAVOLOWIFI_WLAN");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->EnumerateAvailableNetworks(0, 0), 2);
  EXPECT_EQ(CurrentName(*lib), "Home");
}

}  // namespace
}  // namespace tw::wlan
