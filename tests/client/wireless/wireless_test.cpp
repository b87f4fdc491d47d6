/*
 * Tests the wireless panel inside a headless main window. A manual clock plus Pump delivers the
 * refresh timer's expiries, a FakeWlan records every library call, and the tests read the
 * resulting document. They check that each expiry rescans but rebuilds the list only after a
 * change or a join, and that a status without networks changes only the panel class and keeps the
 * last list. They also check that a press joins through a temporary profile with the timer stopped
 * during the blocking connect, and that long runs of changing refreshes do not grow the heap. A
 * subclass swaps in the simulated library, which reads a JSON scenario file.
 */
#include "client/wireless/wireless.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes allocated and not freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "client/core/list_limits.h"
#include "platform/desktop/desktop.h"
#include "tests/client/wireless/fake_wlan.h"
#include "tests/support/ui_folder.h"

namespace tw::client {
namespace {

using htmlayout::TIMER_WIFI_LIST;
using testing::FakeNetwork;
using testing::FakeWlan;
using tw::wlan::MacAddress;
using namespace std::chrono_literals;

using UiFolderSource = tw::test::UiFolder;

MacAddress Mac(std::uint8_t last) { return MacAddress{0xaa, 0xbb, 0xcc, 0, 0, last}; }

class WirelessWindowTest : public ::testing::Test {
 protected:
  // The clock is shared with the desktop, so Advance alone decides when timers expire. context_
  // points at wlan_ before the window is built, and the wireless part is installed before Create
  // builds the document.
  void SetUp() override {
    clock_ = std::make_shared<tw::desktop::ManualClock>();
    desktop_ = tw::desktop::CreateHeadlessDesktop(clock_);
    context_.desktop = desktop_.get();
    context_.wlan = &wlan_;
    window_ = std::make_unique<htmlayout::CMainWindow>(context_, source_);
    InstallWireless(*window_);
    ASSERT_NE(window_->Create(), 0u);
    ASSERT_TRUE(Find(".internet-box"));
  }

  tw::ui::Element Find(const std::string& selector) { return window_->root().Select(selector); }
  std::string ClassOf(const tw::ui::Element& e) { return e.GetAttribute("class").value_or(""); }
  std::string PanelClass() { return ClassOf(Find(".internet-box")); }
  std::vector<tw::ui::Element> Items() {
    return Find(".internet-list").SelectAll(".internet-item");
  }
  // Returns an empty Element when no item has that name, so EXPECT_TRUE(Item(x)) tests whether the
  // item is present.
  tw::ui::Element Item(const std::string& name) {
    for (const tw::ui::Element& item : Items()) {
      if (item.Select(".wifi-name").Text() == name) return item;
    }
    return tw::ui::Element();
  }
  // One expiry of the refresh timer, as the loop delivers it.
  void Tick() {
    // Advances exactly one period, so each call delivers one expiry and one refresh.
    clock_->Advance(std::chrono::milliseconds(htmlayout::kWifiListPeriodMs));
    desktop_->Pump();
  }
  int Refreshes() const {
    // Every scan starts with EnumerateAdapters, so counting that call counts the scans.
    int n = 0;
    for (const std::string& call : wlan_.calls) n += call == "EnumerateAdapters";
    return n;
  }

  std::shared_ptr<tw::desktop::ManualClock> clock_;
  std::unique_ptr<tw::desktop::Desktop> desktop_;
  htmlayout::ClientContext context_;
  UiFolderSource source_;
  FakeWlan wlan_;
  // Declared last, so the window is destroyed first, while wlan_ and the desktop it uses still
  // exist.
  std::unique_ptr<htmlayout::CMainWindow> window_;
};

TEST_F(WirelessWindowTest, TimerExpiryRefreshesTheListFromTheLibrary) {
  // The best CafeNet quality is 55, which gives level 3. Locked is secure, so it is dropped, and a
  // single item remains.
  wlan_.networks = {{"CafeNet", Mac(1), 15},
                    {"CafeNet", Mac(2), 55},
                    {"CafeNet", Mac(3), 35},
                    {"Locked", Mac(4), 99, true}};
  // The timer is already running after Create, but nothing is read until the first expiry.
  EXPECT_TRUE(window_->IsTimerRunning(TIMER_WIFI_LIST));
  Tick();
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_EQ(PanelClass(), "internet-box");
  std::vector<tw::ui::Element> items = Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(ClassOf(items[0]), "internet-item");
  EXPECT_EQ(items[0].Select(".wifi-name").Text(), "CafeNet");
  EXPECT_EQ(ClassOf(items[0].Select(".wifi-signal")), "wifi-signal signal-3");
  // The list goes into the document's container, which keeps its place.
  EXPECT_TRUE(Find(".internet-box > .internet-list > .internet-list"));
}

TEST_F(WirelessWindowTest, ConnectedNetworkIsTheFirstItemAndNotRepeated) {
  wlan_.current_result = 1;
  wlan_.current_name = "Home";
  wlan_.current_mac = Mac(5);
  // Mac(5) matches current_mac, so quality 81 sets Home's level to 5. The weaker Mac(6) access
  // point only could have raised it.
  wlan_.networks = {{"CafeNet", Mac(1), 30}, {"Home", Mac(5), 81}, {"Home", Mac(6), 20}};
  RefreshWifiList(*window_, &wlan_);
  std::vector<tw::ui::Element> items = Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(ClassOf(items[0]), "internet-item success");
  EXPECT_EQ(items[0].Select(".wifi-name").Text(), "Home");
  EXPECT_EQ(ClassOf(items[0].Select(".wifi-signal")), "wifi-signal signal-5");
  EXPECT_EQ(ClassOf(items[1]), "internet-item");
  EXPECT_EQ(items[1].Select(".wifi-name").Text(), "CafeNet");
}

TEST_F(WirelessWindowTest, WithoutAdapterOrNetworkOnlyThePanelClassChanges) {
  wlan_.networks = {{"CafeNet", Mac(1), 50}};
  RefreshWifiList(*window_, &wlan_);
  // The list after one good refresh. Every failure case below must leave it byte for byte the
  // same.
  const std::string listed = Find(".internet-list").InnerHtml();

  struct Case {
    std::int32_t adapters;
    std::int32_t networks;
    const char* panel;
  };
  const Case cases[] = {{0x70000001, 1, "internet-box off"},
                        {0, 1, "internet-box off"},
                        {1, 0, "internet-box no-wifi"},
                        {1, 0x70000001, "internet-box no-wifi"}};
  for (const Case& c : cases) {
    wlan_.adapters = c.adapters;
    wlan_.reported_count = c.networks;
    RefreshWifiList(*window_, &wlan_);
    EXPECT_EQ(PanelClass(), c.panel) << c.adapters << " / " << c.networks;
    EXPECT_EQ(Find(".internet-list").InnerHtml(), listed);
  }
  RefreshWifiList(*window_, nullptr);
  EXPECT_EQ(PanelClass(), "internet-box off");

  wlan_.adapters = 1;
  // Clearing the override lets the fake report its count from networks again, so the scan succeeds
  // and the panel goes back to the plain class.
  wlan_.reported_count.reset();
  RefreshWifiList(*window_, &wlan_);
  EXPECT_EQ(PanelClass(), "internet-box");
}

// Bytes the program holds on its heap now.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizer its runtime's own count is read. Elsewhere, mallinfo2's uordblks gives the
  // bytes in allocated chunks.
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A client left in the tray refreshes its list every 2 s for days: a list that changes each
// time (networks coming and going, levels moving) must not make the process grow.
TEST_F(WirelessWindowTest, ChangingListRefreshedAThousandTimesKeepsTheHeapFlat) {
  auto refresh = [&](int round) {
    wlan_.networks.clear();
    // Between 30 and 60 networks, with names rotating each round and every fourth network secure,
    // so nearly every refresh sees a different scan and rebuilds.
    const int count = 30 + (round * 7) % 31;
    for (int i = 0; i < count; ++i) {
      wlan_.networks.push_back({"Net-" + std::to_string((i + round) % 90), Mac(std::uint8_t(i)),
                                static_cast<std::uint32_t>((i * 13 + round * 7) % 101),
                                i % 4 == 0});
    }
    // Clearing the fake's call log keeps its own growth out of the measurement.
    wlan_.calls.clear();
    RefreshWifiList(*window_, &wlan_);
    // Runs layout as a visible window would, so whatever memory layout takes is counted too.
    window_->document().Layout();
  };
  // These 100 rounds fall before the first heap reading and are not measured.
  for (int round = 0; round < 100; ++round) refresh(round);  // caches warm, sizes settled
  // A third of the rounds under the sanitizers (ten times slower): the kept memory of a
  // leaking refresh still passes the bound many times over.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kRounds = 300;
#else
  constexpr int kRounds = 1000;
#endif
  const std::size_t before = HeapInUse();
  for (int round = 100; round < 100 + kRounds; ++round) refresh(round);
  const std::size_t after = HeapInUse();
  // The subtraction is done in double, so a heap that shrank gives a negative value instead of
  // wrapping around as size_t would.
  const double grown_mb = (static_cast<double>(after) - static_cast<double>(before)) / 1048576.0;
  EXPECT_LT(grown_mb, 2.0) << kRounds << " changing refreshes kept " << grown_mb << " MB";
  EXPECT_FALSE(Items().empty());
}

TEST_F(WirelessWindowTest, UnchangedScanLeavesTheListAloneAndAChangeOrAJoinRebuildsIt) {
  wlan_.networks = {{"Cafe", Mac(1), 40}, {"Library", Mac(2), 90}};
  Tick();
  ASSERT_EQ(Items().size(), 2u);
  // A mark the list's markup never carries: gone whenever the list is rebuilt.
  auto mark = [&] { Item("Cafe").SetAttribute("data-probe", "1"); };
  auto marked = [&] { return Item("Cafe").GetAttribute("data-probe").has_value(); };
  mark();
  Tick();
  Tick();
  // Three expiries so far, all with the same scan.
  EXPECT_EQ(Refreshes(), 3) << "the library is read at every expiry";
  EXPECT_TRUE(marked()) << "the same scan rebuilt the list";

  // Any change of the scan (here one level) shows.
  wlan_.networks[0].quality = 100;
  Tick();
  EXPECT_FALSE(marked());
  EXPECT_TRUE(Item("Cafe").Select(".wifi-signal.signal-5"));
  mark();
  // Joining Library changes the scan through the connection alone, with the networks the same.
  wlan_.current_result = 1;
  wlan_.current_name = "Library";
  wlan_.current_mac = Mac(2);
  Tick();
  EXPECT_EQ(ClassOf(Item("Library")), "internet-item success");
  EXPECT_FALSE(marked());

  // After a join the next refresh puts the list back as the radio sees it, scan unchanged.
  window_->document().Press(Item("Cafe"));
  ASSERT_EQ(ClassOf(Item("Cafe")), "internet-item connecting");
  Tick();
  EXPECT_EQ(ClassOf(Item("Cafe")), "internet-item");
}

TEST_F(WirelessWindowTest, PressJoinsWithTheTimerStoppedUntilTheConnectCallReturns) {
  wlan_.networks = {{"First", Mac(1), 50}, {"Tom's <Cafe> & \"Bar\"", Mac(2), 70}};
  RefreshWifiList(*window_, &wlan_);
  ASSERT_EQ(Items().size(), 2u);

  // The first press leaves its item marked as connecting.
  window_->document().Press(Item("First"));
  ASSERT_EQ(ClassOf(Item("First")), "internet-item connecting");
  wlan_.calls.clear();
  wlan_.options.clear();
  wlan_.connected_to.clear();

  bool timer_ran_during_connect = true;
  int refreshes_during_connect = -1;
  std::string first_class_during_connect;
  // The hook runs inside ConnectToNetwork, so everything it records is observed while the connect
  // call is blocking.
  wlan_.on_connect = [&](std::string_view) {
    timer_ran_during_connect = window_->IsTimerRunning(TIMER_WIFI_LIST);
    // Time passes and the loop turns while the connect call blocks: no refresh may come.
    clock_->Advance(10s);
    desktop_->Pump();
    refreshes_during_connect = Refreshes();
    first_class_during_connect = ClassOf(Item("First"));
  };
  // A press on the name inside the item reaches the item, as a click does.
  window_->document().Press(Item("Tom's <Cafe> & \"Bar\"").Select(".wifi-name"));

  EXPECT_FALSE(timer_ran_during_connect);
  EXPECT_EQ(refreshes_during_connect, 0);
  // The first item's connecting mark was cleared before the second join began, so only one item is
  // ever marked.
  EXPECT_EQ(first_class_during_connect, "internet-item");
  EXPECT_EQ(ClassOf(Item("Tom's <Cafe> & \"Bar\"")), "internet-item connecting");
  EXPECT_EQ(Find(".internet-list").SelectAll(".internet-item.connecting").size(), 1u);

  const std::string name = "Tom's <Cafe> & \"Bar\"";
  const std::vector<std::pair<std::string, std::string>> options = {
      {".name", name}, {".ssid", name}, {".ConnectionType", "ESS"}};
  EXPECT_EQ(wlan_.options, options);
  // The profile gets the three options in order, is handed to the adapter and freed, and only then
  // is the connect call made.
  const std::vector<std::string> calls = {"CreateTmpProfile 1",         "SetTmpProfileOption",
                                          "SetTmpProfileOption",        "SetTmpProfileOption",
                                          "SetTmpProfileToAdapter 7 0", "FreeTmpProfile 7",
                                          "ConnectToNetwork 0"};
  EXPECT_EQ(wlan_.calls, calls);
  EXPECT_EQ(wlan_.connected_to, std::vector<std::string>{name});

  // The timer runs again with its full period.
  EXPECT_TRUE(window_->IsTimerRunning(TIMER_WIFI_LIST));
  // One millisecond short of the period brings no refresh, and the next millisecond brings one. So
  // the period restarts when the connect call returns, rather than continuing the schedule from
  // before the press.
  clock_->Advance(1999ms);
  desktop_->Pump();
  EXPECT_EQ(Refreshes(), 0);
  clock_->Advance(1ms);
  desktop_->Pump();
  EXPECT_EQ(Refreshes(), 1);
  // The refresh rebuilds the list: the connecting mark is gone.
  EXPECT_TRUE(Find(".internet-list").SelectAll(".internet-item.connecting").empty());
}

TEST_F(WirelessWindowTest, ConnectedAndConnectingItemsDoNothingWhenPressed) {
  wlan_.current_result = 1;
  wlan_.current_name = "Home";
  wlan_.current_mac = Mac(5);
  wlan_.networks = {{"Home", Mac(5), 81}, {"Cafe", Mac(1), 40}};
  RefreshWifiList(*window_, &wlan_);
  wlan_.calls.clear();

  // The connected item keeps its class and starts nothing.
  window_->document().Press(Item("Home"));
  EXPECT_EQ(ClassOf(Item("Home")), "internet-item success");
  window_->document().Press(Item("Cafe"));
  ASSERT_EQ(ClassOf(Item("Cafe")), "internet-item connecting");
  wlan_.calls.clear();
  // Pressing an item already connecting makes no library call and leaves the timer running.
  window_->document().Press(Item("Cafe"));
  EXPECT_EQ(ClassOf(Item("Cafe")), "internet-item connecting");
  EXPECT_TRUE(wlan_.calls.empty());
  EXPECT_TRUE(window_->IsTimerRunning(TIMER_WIFI_LIST));
}

// The library lists and compares names in UTF-8; the GBK code page changes request bodies,
// never the name handed to it. A blank item (no name) makes the same calls.
TEST_F(WirelessWindowTest, JoinedNameIsTheListedUtf8NameInAnyCodePage) {
  // The setting is made before the refresh, so listing and joining both run under it.
  setenv("TAVOLOWIFI_CODEPAGE", "936", 1);
  wlan_.networks = {{"咖啡馆", Mac(1), 40}, {"", Mac(2), 60}};
  RefreshWifiList(*window_, &wlan_);
  ASSERT_EQ(Items().size(), 2u);
  const std::vector<std::string> calls = {"CreateTmpProfile 1",         "SetTmpProfileOption",
                                          "SetTmpProfileOption",        "SetTmpProfileOption",
                                          "SetTmpProfileToAdapter 7 0", "FreeTmpProfile 7",
                                          "ConnectToNetwork 0"};
  // Each name is joined by its own press, and the logs are cleared first so each check sees one
  // join only.
  for (const std::string name : {"咖啡馆", ""}) {
    wlan_.calls.clear();
    wlan_.options.clear();
    wlan_.connected_to.clear();
    window_->document().Press(Item(name));
    EXPECT_EQ(wlan_.calls, calls) << name;
    const std::vector<std::pair<std::string, std::string>> options = {
        {".name", name}, {".ssid", name}, {".ConnectionType", "ESS"}};
    EXPECT_EQ(wlan_.options, options);
    EXPECT_EQ(wlan_.connected_to, std::vector<std::string>{name});
  }
  unsetenv("TAVOLOWIFI_CODEPAGE");
}

TEST_F(WirelessWindowTest, JoinWithoutALibraryStillMarksAndRestartsTheTimer) {
  wlan_.networks = {{"Cafe", Mac(1), 40}};
  RefreshWifiList(*window_, &wlan_);
  // A missing library still marks the item as connecting and restarts the timer.
  JoinWifi(*window_, nullptr, Item("Cafe"));
  EXPECT_EQ(ClassOf(Item("Cafe")), "internet-item connecting");
  EXPECT_TRUE(window_->IsTimerRunning(TIMER_WIFI_LIST));
}

TEST_F(WirelessWindowTest, ManyAndOddNetworksAllShow) {
  // Up to the list's cap, every one shows (the cap itself: wifi_list_test).
  const int many = static_cast<int>(kMaxListItems) - 5;
  for (int i = 0; i < many; ++i) {
    wlan_.networks.push_back({"n" + std::to_string(i), Mac(static_cast<std::uint8_t>(i)),
                              static_cast<std::uint32_t>(i)});
  }
  wlan_.networks.push_back({"", Mac(1), 100});
  wlan_.networks.push_back({std::string(255, 'Z'), Mac(2), 100});
  wlan_.networks.push_back({"<img src=x onerror=1>", Mac(3), 100});
  RefreshWifiList(*window_, &wlan_);
  std::vector<tw::ui::Element> items = Items();
  ASSERT_EQ(items.size(), static_cast<std::size_t>(many + 3));
  // Qualities run from 0 to many - 1, so the last numbered item is well past 100.
  EXPECT_EQ(ClassOf(items[many - 1].Select(".wifi-signal")), "wifi-signal signal-5");  // > 100
  EXPECT_TRUE(Item(""));  // the nameless network, a blank item
  EXPECT_TRUE(Item(std::string(255, 'Z')));
  EXPECT_TRUE(Item("<img src=x onerror=1>"));
  // The name is shown as text, so no image element with that attribute exists.
  EXPECT_FALSE(Find(".internet-list img[onerror]"));
}

// --- With the simulated library over a file ----------------------------------------

class SimulatedWirelessTest : public WirelessWindowTest {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so pattern then holds the new directory's path.
    char pattern[] = "/tmp/tw_wireless_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/wlan.json";
    // The library is built over a path with no file yet, which the first Tick of the missing-file
    // test relies on.
    sim_ = tw::wlan::CreateSimulatedWlanLibrary(path_);
    WirelessWindowTest::SetUp();
    // Swapped in after the base fixture has built the window, so the tests' refreshes read the
    // simulated library and not wlan_.
    context_.wlan = sim_.get();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void WriteScenario(const std::string& json) {
    // A new file each time, so the library notices the change whatever the clock says.
    const std::string temp = path_ + ".new";
    std::ofstream(temp, std::ios::binary) << json;
    // The rename replaces the file in one step, so a reader never sees a half-written scenario.
    std::filesystem::rename(temp, path_);
  }

  std::string dir_;
  std::string path_;
  std::unique_ptr<tw::wlan::WlanLibrary> sim_;
};

TEST_F(SimulatedWirelessTest, JoinedNetworkBecomesTheConnectedItemAtTheTop) {
  // Alpha's quality 35 gives level 2 and CafeNet's 62 gives level 4. Locked is secure and never
  // listed.
  WriteScenario(R"({"adapters": 1, "networks": [
      {"name": "Alpha", "mac": "aa:bb:cc:00:00:01", "quality": 35, "secure": false},
      {"name": "Locked", "mac": "aa:bb:cc:00:00:02", "quality": 90, "secure": true},
      {"name": "CafeNet", "mac": "aa:bb:cc:00:00:03", "quality": 62, "secure": false}]})");
  Tick();
  std::vector<tw::ui::Element> items = Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Select(".wifi-name").Text(), "Alpha");
  EXPECT_EQ(ClassOf(items[0].Select(".wifi-signal")), "wifi-signal signal-2");
  EXPECT_EQ(items[1].Select(".wifi-name").Text(), "CafeNet");
  EXPECT_EQ(ClassOf(items[1].Select(".wifi-signal")), "wifi-signal signal-4");

  window_->document().Press(Item("CafeNet"));
  EXPECT_EQ(ClassOf(Item("CafeNet")), "internet-item connecting");
  // The simulated library now reports CafeNet as connected, so it moves to the top as the success
  // item and Alpha follows.
  Tick();
  items = Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(ClassOf(items[0]), "internet-item success");
  EXPECT_EQ(items[0].Select(".wifi-name").Text(), "CafeNet");
  EXPECT_EQ(ClassOf(items[0].Select(".wifi-signal")), "wifi-signal signal-4");
  EXPECT_EQ(ClassOf(items[1]), "internet-item");
  EXPECT_EQ(items[1].Select(".wifi-name").Text(), "Alpha");
}

TEST_F(SimulatedWirelessTest, MissingOrMalformedFileMeansNoAdapter) {
  Tick();  // no file yet
  EXPECT_EQ(PanelClass(), "internet-box off");
  // An empty file, broken JSON, a JSON array, a wrong field type, a wrong networks type, and an
  // adapter count one above 0x70000000, which is the same adapter value the fake-library cases
  // reject.
  const char* scenarios[] = {
      "",
      "{",
      "[]",
      R"({"adapters": "one"})",
      R"({"networks": 5})",
      R"({"adapters": 1879048193, "networks": [{"name": "A", "quality": 50}]})"};
  for (const char* scenario : scenarios) {
    // A valid scenario is restored before each bad one, so every bad file is checked against a
    // listed network and a plain panel.
    WriteScenario(R"({"adapters": 1, "networks": [{"name": "A", "quality": 50}]})");
    Tick();
    ASSERT_EQ(PanelClass(), "internet-box");
    WriteScenario(scenario);
    Tick();
    EXPECT_EQ(PanelClass(), "internet-box off") << scenario;
    EXPECT_TRUE(Item("A")) << "the list stays as it was";
  }
  // An adapter with an empty network list is the no-wifi case, not the off case.
  WriteScenario(R"({"adapters": 1, "networks": []})");
  Tick();
  EXPECT_EQ(PanelClass(), "internet-box no-wifi");
}

}  // namespace
}  // namespace tw::client
