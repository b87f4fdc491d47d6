/*
 * Tests the pure pieces of the Wi-Fi list: the signal-level mapping, UTF-8 repair, the panel class
 * for each scan status, the folding of scanned access points into a deduplicated and capped
 * network table, the markup built from that table, and the reading of a scan through a fake
 * library. The helpers Scan and Entries build WifiScan inputs and flatten NetworkTable outputs, so
 * each case compares plain (name, level) pairs in list order. The ScanWifi tests also check the
 * fake's call log, which fixes which library calls are made and in what order.
 */
#include "client/wireless/wifi_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "client/core/list_limits.h"
#include "platform/uiengine/document.h"
#include "tests/client/wireless/fake_wlan.h"

namespace tw::client {
namespace {

using testing::FakeNetwork;
using testing::FakeWlan;
using tw::wlan::MacAddress;

constexpr MacAddress kHomeMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// Value-initialized, so all six bytes are zero. The table cases use it both for access points read
// without an address and for a connection whose own address is all zero.
constexpr MacAddress kZeroMac{};

// Addresses that differ only in their last byte. A caller passing an int above 255 wraps after the
// cast (Mac(256) equals Mac(0)). That is harmless here, because an address only matters when
// compared with the scan's current_mac.
MacAddress Mac(std::uint8_t last) { return MacAddress{0xaa, 0xbb, 0xcc, 0, 0, last}; }

// The expected level is quality divided by 20, rounded up, then capped at 5. For example, 41 gives
// 2.05, which rounds up to 3, while 40 stays at 2. Zero is the only quality that gives level 0.
// The two largest 32-bit values check that the cap holds at the very top of the range.
TEST(SignalLevelTest, QualityDividedByTwentyRoundedUpWithinZeroToFive) {
  struct Case {
    std::uint32_t quality;
    unsigned level;
  };
  const Case cases[] = {{0, 0},   {1, 1},   {19, 1},         {20, 1},        {21, 2}, {40, 2},
                        {41, 3},  {60, 3},  {61, 4},         {80, 4},        {81, 5}, {100, 5},
                        {101, 5}, {255, 5}, {0x7FFFFFFF, 5}, {0xFFFFFFFF, 5}};
  for (const Case& c : cases) {
    // Streaming the quality names the failing case, since all cases share one EXPECT.
    EXPECT_EQ(SignalLevel(c.quality), c.level) << "quality " << c.quality;
  }
}

TEST(ToValidUtf8Test, KeepsValidTextAndReplacesEveryBadByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each invalid byte becomes exactly one copy of r. So the overlong pair yields two copies, the
  // surrogate three, and the out-of-range four-byte form four, rather than one copy per bad
  // sequence.
  const std::string r = "\xEF\xBF\xBD";
  // In the last case a cut character is followed by a complete one. The two stray bytes become r +
  // r, and decoding restarts right after them, so the complete character that follows survives.
  const Case cases[] = {
      {"", ""},
      {"CafeNet", "CafeNet"},
      {"咖啡馆", "咖啡馆"},
      {"\xF0\x9F\x93\xB6 4G", "\xF0\x9F\x93\xB6 4G"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},                  // overlong '/'
      {"\xED\xA0\x80", r + r + r},          // UTF-16 surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"ab\xE5\x92", "ab" + r + r},         // cut inside a character
      {"\xE5\x92\xE5\x92\x96", r + r + "\xE5\x92\x96"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToValidUtf8(c.in), c.out) << c.in;
}

TEST(PanelClassTest, OneClassPerOutcome) {
  // Each failure status adds its own second class to the shared "internet-box" class. kOk leaves
  // only the shared class.
  EXPECT_EQ(PanelClass(ScanStatus::kNoAdapter), "internet-box off");
  EXPECT_EQ(PanelClass(ScanStatus::kNoNetwork), "internet-box no-wifi");
  EXPECT_EQ(PanelClass(ScanStatus::kOk), "internet-box");
}

// --- The network table ------------------------------------------------------------

WifiScan Scan(std::vector<ScannedNetwork> networks, std::string current = "",
              MacAddress current_mac = {}, bool connected = false) {
  // Always a successful scan. The other statuses are covered by the ScanWifi and PanelClass tests.
  WifiScan scan;
  scan.status = ScanStatus::kOk;
  // Giving a current name implies a connection. The explicit flag exists only for the case of a
  // connection that has no name.
  scan.connected = connected || !current.empty();
  scan.current_name = std::move(current);
  scan.current_mac = current_mac;
  scan.open_networks = std::move(networks);
  return scan;
}

// connected holds the expected NetworkTable::connected, not the scan's flag. The last table case
// shows that a scan can be connected while the table is not.
struct TableCase {
  const char* what;
  WifiScan scan;
  bool connected;
  std::vector<std::pair<std::string, unsigned>> entries;  // in list order
};

// Drops everything but name and level, so a case can list its expected entries as literal pairs.
std::vector<std::pair<std::string, unsigned>> Entries(const NetworkTable& table) {
  std::vector<std::pair<std::string, unsigned>> out;
  for (const NetworkEntry& e : table.entries) out.emplace_back(e.name, e.level);
  return out;
}

// The rules these cases pin down: there is one entry per exactly equal name, in first-seen order,
// holding the best level among its access points. The connected network goes first. It shows level
// 3 when none of its access points is in the scan, because secured networks never reach
// open_networks. The access point whose address equals current_mac sets its network's level
// outright, and every other access point can only raise it. Trace for {100, own 30, 70}: 5, then
// replaced by 2, then raised to 4.
TEST(BuildNetworkTableTest, OneEntryPerNameConnectedFirst) {
  const TableCase cases[] = {
      {"three access points of one network keep the best level",
       Scan({{"CafeNet", Mac(1), 15}, {"CafeNet", Mac(2), 55}, {"CafeNet", Mac(3), 35}}),
       false,
       {{"CafeNet", 3}}},
      {"the connected access point gives the connected network its level",
       Scan({{"CafeNet", Mac(1), 40}, {"Home", kHomeMac, 81}}, "Home", kHomeMac),
       true,
       {{"Home", 5}, {"CafeNet", 2}}},
      {"a secured connected network (its access points never read) shows level 3",
       Scan({{"Open1", Mac(1), 100}}, "Office", Mac(9)),
       true,
       {{"Office", 3}, {"Open1", 5}}},
      {"the connected network not in the scan at all",
       Scan({}, "Gone", Mac(9)),
       true,
       {{"Gone", 3}}},
      {"the connected access point replaces a level, a later stronger one raises it",
       Scan({{"Home", Mac(7), 100}, {"Home", kHomeMac, 30}, {"Home", Mac(8), 70}}, "Home",
            kHomeMac),
       true,
       {{"Home", 4}}},
      {"the connected access point replaces a better level when it comes last",
       Scan({{"Home", Mac(7), 100}, {"Home", kHomeMac, 30}}, "Home", kHomeMac),
       true,
       {{"Home", 2}}},
      {"another access point of the connected network before its own is seen",
       Scan({{"Home", Mac(7), 90}}, "Home", kHomeMac),
       true,
       {{"Home", 5}}},
      {"not connected: an access point without an address replaces the level",
       Scan({{"Cafe", Mac(1), 90}, {"Cafe", kZeroMac, 10}, {"Bar", kZeroMac, 30}}),
       false,
       {{"Cafe", 1}, {"Bar", 2}}},
      {"connected with an all-zero address: zero addresses replace, others raise",
       Scan({{"Home", kZeroMac, 10}, {"Home", Mac(2), 70}}, "Home", kZeroMac),
       true,
       {{"Home", 4}}},
      {"names are compared exactly (case and spaces count)",
       Scan({{"cafe", Mac(1), 20}, {"Cafe", Mac(2), 40}, {"Cafe ", Mac(3), 60}}),
       false,
       {{"cafe", 1}, {"Cafe", 2}, {"Cafe ", 3}}},
      {"networks without a name are one blank entry with their best level",
       Scan({{"", Mac(1), 30}, {"A", Mac(2), 0}, {"", Mac(3), 90}}),
       false,
       {{"", 5}, {"A", 0}}},
      {"a connection without a name is a plain blank entry, not the connected item",
       Scan({{"A", Mac(2), 50}}, "", kHomeMac, /*connected=*/true),
       false,
       {{"", 3}, {"A", 3}}},
  };
  for (const TableCase& c : cases) {
    // Each case builds a fresh table, and c.what labels whichever expectation fails.
    NetworkTable table = BuildNetworkTable(c.scan);
    EXPECT_EQ(table.connected, c.connected) << c.what;
    EXPECT_EQ(Entries(table), c.entries) << c.what;
  }
}

// The 300 access points carry 100 names, each seen three times with different qualities. For net0
// the qualities are 0, 100 and 200 % 101 = 99, which give levels 0, 5 and 5, so 5 stays.
TEST(BuildNetworkTableTest, ManyNetworksWithDuplicatesKeepFirstSeenOrder) {
  std::vector<ScannedNetwork> networks;
  for (int i = 0; i < 300; ++i) {
    networks.push_back({"net" + std::to_string(i % 100), Mac(static_cast<std::uint8_t>(i)),
                        static_cast<std::uint32_t>(i % 101)});
  }
  NetworkTable table = BuildNetworkTable(Scan(networks));
  // There are 100 distinct names, which is under the cap, so nothing is cut and first-seen order
  // holds throughout.
  ASSERT_EQ(table.entries.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(table.entries[i].name, "net" + std::to_string(i));
    // Access points i, i+100 and i+200 share the name; the best of their levels stays.
    unsigned best = std::max(
        {SignalLevel(i % 101), SignalLevel((i + 100) % 101), SignalLevel((i + 200) % 101)});
    EXPECT_EQ(table.entries[i].level, best) << i;
  }
}

// This case works with kMaxListItems equal to 200, as the not_shown message states. It has 231
// distinct names. Home comes first, then the 30 strong networks and weak1 at level 5. The
// remaining 168 places go to level-1 networks in the order met: weak0, then weak2 through weak168.
// That is why weak168 stays and weak169 is dropped.
TEST(BuildNetworkTableTest, OverTheCapTheStrongestAndTheConnectedOneStay) {
  std::vector<ScannedNetwork> networks;
  // Weak networks first, then stronger ones past the cap: a cut by order would keep the
  // weak ones and drop the ones a person can use.
  for (std::size_t i = 0; i < kMaxListItems; ++i) {
    // Every access point here has an address other than kHomeMac, so only Home's access point
    // counts as the connected one.
    networks.push_back({"weak" + std::to_string(i), Mac(1), 10});
  }
  for (int i = 0; i < 30; ++i) networks.push_back({"strong" + std::to_string(i), Mac(1), 90});
  networks.push_back({"weak1", Mac(2), 100});  // a better access point of a listed name
  // Quality 5 rounds up to level 1. Home still comes first, ahead of every level-5 network, even
  // though it appears last in the scan.
  networks.push_back({"Home", kHomeMac, 5});   // connected, and weak
  NetworkTable table = BuildNetworkTable(Scan(networks, "Home", kHomeMac));
  ASSERT_EQ(table.entries.size(), kMaxListItems);
  // 231 distinct names less the 200 shown leaves 31.
  EXPECT_EQ(table.not_shown, 31u) << "200 weak + 30 strong + Home, less the 200 shown";
  EXPECT_EQ(table.entries[0].name, "Home");
  EXPECT_EQ(table.entries[0].level, 1u);
  std::set<std::string> names;
  for (const NetworkEntry& e : table.entries) names.insert(e.name);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(names.count("strong" + std::to_string(i))) << i;
  EXPECT_TRUE(names.count("weak1")) << "raised to level 5 by its second access point";
  // Among equals the first met stay, and the kept ones keep the scan order.
  EXPECT_EQ(table.entries[1].name, "weak0");
  EXPECT_EQ(table.entries[2].name, "weak1");
  EXPECT_TRUE(names.count("weak168"));
  EXPECT_FALSE(names.count("weak169"));
  EXPECT_EQ(table.entries.back().name, "strong29");

  const std::string markup = BuildWifiListMarkup(table);
  // The count of networks not shown goes into a final internet-more div, placed just before the
  // list's closing tag.
  EXPECT_NE(markup.find("<div class=\"internet-more\">另有 31 个较弱的网络未显示</div></div>"),
            std::string::npos);
  // At the cap exactly, nothing is cut and nothing is said.
  networks.resize(kMaxListItems);
  table = BuildNetworkTable(Scan(networks));
  EXPECT_EQ(table.entries.size(), kMaxListItems);
  EXPECT_EQ(table.not_shown, 0u);
  EXPECT_EQ(BuildWifiListMarkup(table).find("internet-more"), std::string::npos);
}

// --- The markup -------------------------------------------------------------------

// The markup placed into a document, as the list shows it.
class MarkupTest : public ::testing::Test {
 protected:
  // Loads only the empty container that the list's markup is placed into. The tests then inspect
  // parsed elements instead of comparing strings.
  void SetUp() override {
    ASSERT_TRUE(document_.LoadHtml("<html><body><div class=\"internet-list\"></div></body></html>",
                                   nullptr));
  }
  tw::ui::Element Show(const NetworkTable& table) {
    tw::ui::Element list = document_.Root().Select(".internet-list");
    // SetHtml replaces the container's whole content, so each Show starts from scratch.
    list.SetHtml(BuildWifiListMarkup(table));
    return list;
  }
  tw::ui::Document document_;
};

TEST_F(MarkupTest, ItemsCarryClassNameAndLevel) {
  // With connected set to true, only the first entry is marked "success". The connected network is
  // always first in a built table.
  NetworkTable table{true, {{"Home", 5}, {"CafeNet", 3}, {"Bar", 0}}};
  tw::ui::Element list = Show(table);
  // The built markup is itself an .internet-list element, nested inside the document's container.
  tw::ui::Element inner = list.Select(".internet-list .internet-list");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner.GetAttribute("style").value_or(""), "margin-top:0");
  std::vector<tw::ui::Element> items = inner.Children();
  ASSERT_EQ(items.size(), 3u);
  const char* classes[] = {"internet-item success", "internet-item", "internet-item"};
  const char* signals[] = {"wifi-signal signal-5", "wifi-signal signal-3", "wifi-signal signal-0"};
  // Every item carries the same connecting box, success box and border, whatever its state. Only
  // the item's class differs.
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].GetAttribute("class").value_or(""), classes[i]);
    EXPECT_EQ(items[i].Select(".wifi-name").Text(), table.entries[i].name);
    EXPECT_EQ(items[i].Select(".wifi-signal").GetAttribute("class").value_or(""), signals[i]);
    tw::ui::Element img = items[i].Select(".internet-connecting-box img.connecting-img");
    ASSERT_TRUE(img);
    EXPECT_EQ(img.GetAttribute("src").value_or(""), "img/loading.gif");
    EXPECT_EQ(img.GetAttribute("alt").value_or(""), "连接中");
    EXPECT_EQ(img.GetAttribute("width").value_or(""), "36");
    EXPECT_EQ(items[i].Select(".connection-text").Text(), "连接中...");
    EXPECT_EQ(items[i].Select(".internet-success-box").Text(), "已连接");
    EXPECT_TRUE(items[i].Select(".internet-border"));
  }
}

// Every name must come back as the same text. "a&amp;b" must stay literal, so the markup escapes &
// itself instead of passing entities through. The closing-tag name must neither end its item nor
// add a success item.
TEST_F(MarkupTest, NamesShowExactlyAsWrittenWhateverTheyContain) {
  const std::string names[] = {
      "<b>bold</b>",
      "a&amp;b",
      "Tom's \"Cafe\"",
      "</div><div class=\"internet-item success\">x",
      "<script>alert(1)</script>",
      "咖啡 & 茶",
      std::string(255, 'N'),
  };
  NetworkTable table;
  // The NetworkTable is default-constructed, so connected is false and no item may carry the
  // success class.
  for (const std::string& n : names) table.entries.push_back({n, 2});
  tw::ui::Element list = Show(table);
  std::vector<tw::ui::Element> items = list.SelectAll(".internet-item");
  ASSERT_EQ(items.size(), std::size(names));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].Select(".wifi-name").GetValue().Text(), names[i]);
    EXPECT_EQ(items[i].GetAttribute("class").value_or(""), "internet-item");
  }
  // No element was created from any of the names.
  EXPECT_FALSE(list.Select("script"));
  EXPECT_FALSE(list.Select("b"));
}

// The item layout, including the tab-and-space indent between its elements, must match byte for
// byte. A whitespace-only change to the template fails here. With not_shown at 0, no internet-more
// div follows.
TEST(MarkupTextTest, ItemFollowsTheStoredTemplate) {
  NetworkTable table{false, {{"A", 4}}};
  const std::string indent = "\t\t\t\t\t\t\t\t  ";
  const std::string expected =
      "<div class=\"internet-list\" style=\"margin-top:0\">"
      "<div class=\"internet-item\">" +
      indent + "<div class=\"wifi-name\">A</div>" + indent +
      "<div class=\"wifi-signal signal-4\"></div>" + indent +
      "<div class=\"internet-connecting-box\">" + indent +
      "<img class=\"connecting-img\" src=\"img/loading.gif\" alt=\"连接中\" width=\"36\" "
      "height=\"36\" />" +
      indent + "<div class=\"connection-text\">连接中...</div>" + indent + "</div>" + indent +
      "<div class=\"internet-success-box\">已连接</div>" + indent +
      "<div class=\"internet-border\"></div>" + indent + "</div></div>";
  EXPECT_EQ(BuildWifiListMarkup(table), expected);
}

// --- Reading the library ----------------------------------------------------------

TEST(ScanWifiTest, AdapterAndNetworkCountsThatMeanNothingThere) {
  // Adapter counts of zero or below, and 0x70000001, mean no adapter, while 0x70000000 is still
  // accepted. Network counts of zero or below, and 0x70000001, mean no network.
  struct Case {
    std::int32_t adapters;
    std::int32_t networks;
    ScanStatus status;
  };
  const Case cases[] = {
      {0, 5, ScanStatus::kNoAdapter},  {0x70000001, 5, ScanStatus::kNoAdapter},
      {-1, 5, ScanStatus::kNoAdapter}, {0x70000000, 0, ScanStatus::kNoNetwork},
      {1, 0, ScanStatus::kNoNetwork},  {1, 0x70000001, ScanStatus::kNoNetwork},
      {1, -5, ScanStatus::kNoNetwork}, {2, 1, ScanStatus::kOk},
  };
  for (const Case& c : cases) {
    FakeWlan wlan;
    wlan.adapters = c.adapters;
    wlan.reported_count = c.networks;
    // One open network, so the case that passes both checks has something to read.
    wlan.networks = {{"A", Mac(1), 50, false}};
    WifiScan scan = ScanWifi(&wlan);
    EXPECT_EQ(scan.status, c.status) << c.adapters << " / " << c.networks;
    if (c.status == ScanStatus::kNoAdapter) {
      // Once no adapter is found, nothing past the first call is read.
      EXPECT_EQ(wlan.calls, std::vector<std::string>{"EnumerateAdapters"});
    }
  }
  // A missing library is treated the same as a library without an adapter.
  EXPECT_EQ(ScanWifi(nullptr).status, ScanStatus::kNoAdapter);
}

// Reading order: adapters, the network count, the current name and address, and then, for each
// index, the secure check first. Index 0 is secure, so its name, address and quality are never
// read. The current connection is still reported, because it comes from the GetCurrent calls.
TEST(ScanWifiTest, SecuredNetworksAreSkippedBeforeAnythingElseIsRead) {
  FakeWlan wlan;
  wlan.current_result = 1;
  wlan.current_name = "Office";
  wlan.current_mac = Mac(9);
  wlan.networks = {{"Office", Mac(9), 90, true}, {"Open", Mac(1), 30, false}};
  WifiScan scan = ScanWifi(&wlan);
  const std::vector<std::string> expected = {"EnumerateAdapters",
                                             "EnumerateAvailableNetworks",
                                             "GetCurrentNetworkName",
                                             "GetCurrentNetworkMac",
                                             "IsAvailableNetworkSecure 0",
                                             "IsAvailableNetworkSecure 1",
                                             "GetAvailableNetworkName 1",
                                             "GetAvailableNetworkMac 1",
                                             "GetAvailableNetworkSignalQuality 1"};
  EXPECT_EQ(wlan.calls, expected);
  EXPECT_TRUE(scan.connected);
  EXPECT_EQ(scan.current_name, "Office");
  EXPECT_EQ(scan.current_mac, Mac(9));
  ASSERT_EQ(scan.open_networks.size(), 1u);
  EXPECT_EQ(scan.open_networks[0].name, "Open");
  EXPECT_EQ(scan.open_networks[0].quality, 30u);
}

// Results from 1 to 0x6FFFFFFF count as connected. For 0, negative results and 0x70000000 the scan
// is not connected, and the current name stays empty even though the fake holds one.
TEST(ScanWifiTest, ConnectedOnlyForResultsFromOneTo0x6FFFFFFF) {
  struct Case {
    std::int32_t result;
    bool connected;
  };
  const Case cases[] = {
      {0, false}, {-1, false}, {1, true}, {0x6FFFFFFF, true}, {0x70000000, false}};
  for (const Case& c : cases) {
    FakeWlan wlan;
    wlan.current_result = c.result;
    wlan.current_name = "Home";
    wlan.networks = {{"A", Mac(1), 50, false}};
    WifiScan scan = ScanWifi(&wlan);
    EXPECT_EQ(scan.connected, c.connected) << c.result;
    EXPECT_EQ(scan.current_name, c.connected ? "Home" : "") << c.result;
  }
}

// The 300-byte name comes back as its first 255 bytes. Invalid bytes are repaired just as
// ToValidUtf8 repairs them, and an empty name stays empty.
TEST(ScanWifiTest, NamesAreCutToTheBufferAndMadeValidUtf8) {
  FakeWlan wlan;
  wlan.networks = {{std::string(300, 'L'), Mac(1), 50, false},
                   {"bad\xFF\xFEname", Mac(2), 50, false},
                   {"", Mac(3), 50, false}};
  WifiScan scan = ScanWifi(&wlan);
  ASSERT_EQ(scan.open_networks.size(), 3u);
  EXPECT_EQ(scan.open_networks[0].name, std::string(255, 'L'));
  EXPECT_EQ(scan.open_networks[1].name, "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  EXPECT_EQ(scan.open_networks[2].name, "");

  // A library that forgets the terminator is read no further than its buffer.
  FakeWlan unterminated;
  unterminated.unterminated_names = true;
  unterminated.networks = {{"short", Mac(1), 50, false}};
  scan = ScanWifi(&unterminated);
  ASSERT_EQ(scan.open_networks.size(), 1u);
  EXPECT_EQ(scan.open_networks[0].name.size(), tw::wlan::kNameBufferSize);
  // The read stops at the buffer's size rather than at a terminator, so the bytes that follow the
  // name in the buffer come along.
  EXPECT_EQ(scan.open_networks[0].name.substr(0, 6), "shortx");
}

// A reported count of 0x70000000 is accepted as kOk, but no more than 4096 indices are read.
TEST(ScanWifiTest, AnImplausibleNetworkCountIsReadOnlyUpToItsCap) {
  FakeWlan wlan;
  wlan.reported_count = 0x70000000;
  wlan.networks = {{"A", Mac(1), 50, false}};
  WifiScan scan = ScanWifi(&wlan);
  EXPECT_EQ(scan.status, ScanStatus::kOk);
  EXPECT_EQ(scan.open_networks.size(), 4096u);
  // The indices past the real list read as nameless: one blank entry.
  EXPECT_EQ(Entries(BuildNetworkTable(scan)),
            (std::vector<std::pair<std::string, unsigned>>{{"A", 3}, {"", 0}}));
}

// After enumeration the fake knows no index, so both networks, including the secure B, read as
// open, nameless and at quality 0.
TEST(ScanWifiTest, AdapterVanishingAfterTheEnumerationYieldsOneBlankItem) {
  FakeWlan wlan;
  wlan.vanish_after_enumeration = true;
  wlan.networks = {{"A", Mac(1), 50, false}, {"B", Mac(2), 90, true}};
  WifiScan scan = ScanWifi(&wlan);
  EXPECT_EQ(scan.status, ScanStatus::kOk);
  // Unknown indices read as open, nameless and without signal.
  EXPECT_EQ(Entries(BuildNetworkTable(scan)),
            (std::vector<std::pair<std::string, unsigned>>{{"", 0}}));
}

}  // namespace
}  // namespace tw::client
