// The hotspot list: what one refresh reads from the wireless library, the network
// table it builds from that (one entry per name, the connected network pinned first),
// and the list markup the main document shows. Everything here is a pure decision
// except ScanWifi, which only reads the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wlan/wlan.h"

namespace tw::client {

// Signal level 0..5 from a quality in percent: quality / 20 rounded up. A quality above
// 100 (libraries that report more) counts as 100, so the level never leaves 0..5.
unsigned SignalLevel(std::uint32_t quality);

enum class ScanStatus {
  kNoAdapter,  // no wireless adapter, a failing enumeration, or no library at all
  kNoNetwork,  // the adapter sees no network
  kOk,
};
const char* ToString(ScanStatus status);

// The "class" of ".internet-box" for a scan's status.
std::string_view PanelClass(ScanStatus status);

struct ScannedNetwork {
  std::string name;  // valid UTF-8
  tw::wlan::MacAddress mac{};
  std::uint32_t quality = 0;
  bool operator==(const ScannedNetwork&) const = default;
};

// What one refresh learnt from the library. Secured networks are left out as they are
// met (their name and signal are never read).
struct WifiScan {
  ScanStatus status = ScanStatus::kNoAdapter;
  bool connected = false;
  std::string current_name;  // valid UTF-8; empty when not connected
  tw::wlan::MacAddress current_mac{};
  std::vector<ScannedNetwork> open_networks;  // in the library's index order
  bool operator==(const WifiScan&) const = default;
};

// Reads adapter 0 in the order the library expects: adapters, networks, current network,
// then each network by index (at most the first 4096). A null library reads as no adapter. Names
// are cut at the library's 256-byte buffer and made valid UTF-8 (bad bytes become U+FFFD), as the
// conversion to wide text would.
WifiScan ScanWifi(tw::wlan::WlanLibrary* library);

// One entry of the network table: a distinct name and its level.
struct NetworkEntry {
  std::string name;
  unsigned level = 0;
};

// The network table of one refresh. `entries` keep the order in which names were first
// met (the connected network first when there is one); `connected` tells whether
// entries[0] is the connected network.
struct NetworkTable {
  bool connected = false;
  std::vector<NetworkEntry> entries;
  std::size_t not_shown = 0;  // names left out because the list was full
};

// Builds the table from a scan, in scan order:
//  - when connected, the current name is entered first with level 3;
//  - an access point whose hardware address equals the current one in all six octets
//    sets its name's level (replacing it); when not connected the current address is
//    all zero, so an access point reporting no address does the same;
//  - any other access point adds its name or raises its level, never lowers it, so the
//    connected network shows the best of its own access point and later, stronger
//    access points of the same name.
// Every name counts, the empty one (a hidden network) included: it shows as a blank item.
// At most kMaxListItems (client/core/list_limits.h) names: with more, the connected one and
// the strongest of the others stay (the first met among equals), in the order above, and
// `not_shown` counts the rest.
// `connected` is set only for a connection with a name (a nameless one is a plain entry).
NetworkTable BuildNetworkTable(const WifiScan& scan);

// The list markup: a nested "internet-list" div holding the success item of the
// connected network (when there is one) and an item for every other entry, then a line
// saying how many were not shown, if any. Names are escaped, so every name shows as
// written.
std::string BuildWifiListMarkup(const NetworkTable& table);

// Replaces bytes that are not part of valid UTF-8 by U+FFFD.
std::string ToValidUtf8(std::string_view bytes);

}  // namespace tw::client
