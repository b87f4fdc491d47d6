#include "client/wireless/wireless.h"

#include <memory>
#include <string>

#include "client/wireless/wifi_list.h"
#include "platform/system/debug.h"

namespace tw::client {

namespace {

constexpr int kAdapter = 0;
constexpr int kTmpProfileKind = 1;

}  // namespace

void RefreshWifiList(htmlayout::CMainWindow& window, tw::wlan::WlanLibrary* library,
                     WifiListMemo* memo) {
  tw::sys::DebugOutput("尝试刷新WiFi列表.....................");
  WifiScan scan = ScanWifi(library);
  DocumentAccess doc = window.Doc();
  if (memo != nullptr) {
    tw::ui::Element list = doc.Find(".internet-list");
    if (memo->scan == scan && memo->list == list) return;
    memo->scan.reset();
    memo->list = std::move(list);
  }
  if (scan.status != ScanStatus::kOk) {
    doc.SetClass(".internet-box", PanelClass(scan.status));
  } else {
    tw::sys::DebugOutput("正在创建WiFi列表.....................");
    doc.SetHtml(".internet-list", BuildWifiListMarkup(BuildNetworkTable(scan)));
    doc.SetClass(".internet-box", PanelClass(scan.status));
  }
  if (memo != nullptr) memo->scan = std::move(scan);
}

void JoinWifi(htmlayout::CMainWindow& window, tw::wlan::WlanLibrary* library,
              const tw::ui::Element& item, WifiListMemo* memo) {
  if (!item) return;
  if (memo != nullptr) memo->scan.reset();
  window.KillTimer(htmlayout::TIMER_WIFI_LIST);

  if (tw::ui::Element earlier = item.Parent().Select(".internet-item.connecting")) {
    earlier.SetAttribute("class", "internet-item");
  }
  tw::ui::Element pressed = item;
  pressed.SetAttribute("class", "internet-item connecting");

  // The name as the item shows it, in UTF-8 whatever the ANSI code page (GBK under
  // TAVOLOWIFI_CODEPAGE=936): the library compares a joined name with the names it lists,
  // and it lists them in UTF-8 (decoded from the SSID bytes). A GBK form would match no
  // network except where it equals UTF-8, i.e. for ASCII names. An empty name (a hidden
  // network's blank item) goes through the same calls; the library refuses that join.
  const std::string name = item.Select(".wifi-name").GetValue().Text();
  if (library != nullptr) {
    const tw::wlan::ProfileHandle profile = library->CreateTmpProfile(kTmpProfileKind);
    if (profile != tw::wlan::kNoProfile) {
      library->SetTmpProfileOption(profile, ".name", name);
      library->SetTmpProfileOption(profile, ".ssid", name);
      library->SetTmpProfileOption(profile, ".ConnectionType", "ESS");
      library->SetTmpProfileToAdapter(profile, kAdapter);
      library->FreeTmpProfile(profile);
    }
    library->ConnectToNetwork(kAdapter, name);
  }

  window.SetTimer(htmlayout::TIMER_WIFI_LIST, htmlayout::kWifiListPeriodMs);
}

void InstallWireless(htmlayout::CMainWindow& window) {
  htmlayout::CMainWindow* w = &window;
  auto memo = std::make_shared<WifiListMemo>();
  window.OnTimerFired(htmlayout::TIMER_WIFI_LIST,
                      [w, memo] { RefreshWifiList(*w, w->context().wlan, memo.get()); });
  window.OnPress(UiCheck::kJoinWifi, [w, memo](const tw::ui::Element& item) {
    JoinWifi(*w, w->context().wlan, item, memo.get());
  });
}

}  // namespace tw::client
