// Wireless hotspots in the main window: the list of open networks rebuilt on every
// expiry of TIMER_WIFI_LIST, and joining a network when its item is pressed.
//
// Joining only associates the machine with the network; the captive-portal login
// happens later, through the go-online button. Nothing here talks to the service.
#pragma once

#include <optional>

#include "client/core/main_window.h"
#include "client/wireless/wifi_list.h"
#include "platform/uiengine/document.h"
#include "platform/wlan/wlan.h"

namespace tw::client {

// The scan the list was last built from, and the list element it went into. A refresh
// whose scan equals it leaves the document alone without building any markup (the same
// markup would change nothing): the usual case, every two seconds, for a window left open.
// Whatever else changes the list's content must forget it (JoinWifi does).
struct WifiListMemo {
  std::optional<WifiScan> scan;
  tw::ui::Element list;
};

// Rebuilds the list from the library (null: no wireless library, shown as no adapter).
// No adapter or no network only changes the panel's class; the list content stays.
// With `memo`, an unchanged scan changes nothing (see above).
void RefreshWifiList(htmlayout::CMainWindow& window, tw::wlan::WlanLibrary* library,
                     WifiListMemo* memo = nullptr);

// Joins the network of the pressed "internet-item" `item`: the refresh timer stops so no
// refresh replaces the list meanwhile; an earlier item still marked as connecting goes
// back to "internet-item"; the pressed one becomes "internet-item connecting"; a
// temporary profile naming the network (".name", ".ssid", ".ConnectionType" "ESS") is
// installed for adapter 0 and the connect call made; then the timer runs again.
// Whether the association succeeds shows in the next refreshes.
// `memo` (if any) is forgotten: the next refresh rebuilds the list.
void JoinWifi(htmlayout::CMainWindow& window, tw::wlan::WlanLibrary* library,
              const tw::ui::Element& item, WifiListMemo* memo = nullptr);

// Wires both into the window: TIMER_WIFI_LIST -> RefreshWifiList, the press check
// kJoinWifi -> JoinWifi, over the window's context().wlan (read at every call).
void InstallWireless(htmlayout::CMainWindow& window);

}  // namespace tw::client
