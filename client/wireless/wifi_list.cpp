/*
 * Turns a wireless scan into the hotspot list markup. ScanWifi reads adapter 0 from the library
 * into a WifiScan of open networks. BuildNetworkTable merges that scan into one entry per name,
 * with the connected network first, and trims it to kMaxListItems. BuildWifiListMarkup then writes
 * one item per entry. Names are made valid UTF-8 when read and escaped when written, and only
 * ScanWifi calls the library.
 */
#include "client/wireless/wifi_list.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "client/core/document_access.h"
#include "client/core/list_limits.h"

namespace tw::client {

namespace {

constexpr int kAdapter = 0;
// More networks than any radio sees at once; a larger count is a library's fault and
// must not hold the user-interface thread in millions of reads.
constexpr std::int32_t kMaxNetworks = 4096;
// The connected network shows this level until its access point is seen in the scan.
constexpr unsigned kConnectedDefaultLevel = 3;

// Every tag after the first of an item is indented as the stored templates are.
constexpr std::string_view kIndent = "\t\t\t\t\t\t\t\t  ";

// A buffer holding no zero byte gives all `size` bytes as the name.
std::string ReadName(const char* buffer, std::size_t size) {
  // The library zero-terminates; strnlen keeps a misbehaving one inside the buffer.
  return ToValidUtf8(std::string_view(buffer, strnlen(buffer, size)));
}

// Every item carries both the connecting box and the success box; only `item_class` differs
// between the connected item and the others.
void AppendItem(std::string& out, std::string_view item_class, std::string_view name,
                unsigned level) {
  out += "<div class=\"";
  out += item_class;
  out += "\">";
  out += kIndent;
  out += "<div class=\"wifi-name\">";
  out += EscapeHtml(name);
  out += "</div>";
  out += kIndent;
  out += "<div class=\"wifi-signal signal-";
  out += std::to_string(level);
  out += "\"></div>";
  out += kIndent;
  out += "<div class=\"internet-connecting-box\">";
  out += kIndent;
  out +=
      "<img class=\"connecting-img\" src=\"img/loading.gif\" alt=\"连接中\" width=\"36\" "
      "height=\"36\" />";
  out += kIndent;
  out += "<div class=\"connection-text\">连接中...</div>";
  out += kIndent;
  out += "</div>";
  out += kIndent;
  out += "<div class=\"internet-success-box\">已连接</div>";
  out += kIndent;
  out += "<div class=\"internet-border\"></div>";
  out += kIndent;
  out += "</div>";
}

}  // namespace

// Examples: 0 gives 0; 1 and 20 give 1 (20/20, 39/20); 21 gives 2 (40/20); 250 is clamped to 100
// and gives 5 (119/20).
unsigned SignalLevel(std::uint32_t quality) {
  const std::uint32_t clamped = std::min<std::uint32_t>(quality, 100);
  return static_cast<unsigned>((clamped + 19) / 20);
}

const char* ToString(ScanStatus status) {
  switch (status) {
    case ScanStatus::kNoAdapter:
      return "no adapter";
    case ScanStatus::kNoNetwork:
      return "no network";
    case ScanStatus::kOk:
      return "ok";
  }
  // Reached only for a value outside the three enumerators, such as an integer cast to ScanStatus.
  return "unknown";
}

std::string_view PanelClass(ScanStatus status) {
  switch (status) {
    case ScanStatus::kNoAdapter:
      return "internet-box off";
    case ScanStatus::kNoNetwork:
      return "internet-box no-wifi";
    case ScanStatus::kOk:
      break;
  }
  return "internet-box";
}

WifiScan ScanWifi(tw::wlan::WlanLibrary* library) {
  WifiScan scan;
  // With no library or an unusable adapter count, no other library call is made.
  if (library == nullptr || !tw::wlan::CountIsUsable(library->EnumerateAdapters())) {
    scan.status = ScanStatus::kNoAdapter;
    return scan;
  }
  const std::int32_t count = library->EnumerateAvailableNetworks(kAdapter, 0);
  if (!tw::wlan::CountIsUsable(count)) {
    scan.status = ScanStatus::kNoNetwork;
    return scan;
  }
  scan.status = ScanStatus::kOk;

  // Shared by the current-name read and every network-name read.
  char buffer[tw::wlan::kNameBufferSize] = {};
  const std::int32_t connected = library->GetCurrentNetworkName(kAdapter, buffer, sizeof buffer);
  // Only a result from 1 to 0x6FFFFFFF counts as connected; any other leaves `connected` false,
  // `current_name` empty and `current_mac` all zero.
  if (connected >= 1 && connected <= 0x6FFFFFFF) {
    library->GetCurrentNetworkMac(kAdapter, &scan.current_mac);
    scan.current_name = ReadName(buffer, sizeof buffer);
    scan.connected = true;
  }

  const std::int32_t readable = std::min(count, kMaxNetworks);
  scan.open_networks.reserve(static_cast<std::size_t>(readable));
  for (std::int32_t index = 0; index < readable; ++index) {
    // Only a result of exactly 1 skips the network; any other result, failures included, reads it
    // as open.
    if (library->IsAvailableNetworkSecure(kAdapter, index) == 1) continue;
    ScannedNetwork network;
    // Cleared before each read, so a call that writes nothing gives an empty name rather than the
    // previous network's.
    std::memset(buffer, 0, sizeof buffer);
    library->GetAvailableNetworkName(kAdapter, index, buffer, sizeof buffer);
    network.name = ReadName(buffer, sizeof buffer);
    library->GetAvailableNetworkMac(kAdapter, index, &network.mac);
    network.quality = library->GetAvailableNetworkSignalQuality(kAdapter, index);
    scan.open_networks.push_back(std::move(network));
  }
  return scan;
}

NetworkTable BuildNetworkTable(const WifiScan& scan) {
  NetworkTable table;
  std::unordered_map<std::string, std::size_t> position;
  position.reserve(scan.open_networks.size() + 1);
  // The entry of a name, added with level when new.
  auto entry_for = [&](const std::string& name, unsigned level) -> std::pair<NetworkEntry*, bool> {
    // `position` maps a name to its index in `entries`; the returned pointer is used before the
    // next push_back, which could move the entries.
    if (auto it = position.find(name); it != position.end()) return {&table.entries[it->second], false};
    position.emplace(name, table.entries.size());
    table.entries.push_back({name, level});
    return {&table.entries.back(), true};
  };

  if (scan.connected) entry_for(scan.current_name, kConnectedDefaultLevel);
  // Only a named connection has an item of its own; a nameless one is a plain entry.
  table.connected = scan.connected && !scan.current_name.empty();

  for (const ScannedNetwork& network : scan.open_networks) {
    const unsigned level = SignalLevel(network.quality);
    auto [entry, added] = entry_for(network.name, level);
    if (added) continue;
    // Example: connected to "A" (level 3) with A's own access point at quality 30 gives level 2,
    // replacing 3; another "A" access point at quality 90 then raises it to 5.
    if (network.mac == scan.current_mac) {
      entry->level = level;  // the connected access point (all zero when not connected)
    } else {
      entry->level = std::max(entry->level, level);
    }
  }
  if (table.entries.size() > kMaxListItems) {
    // Too many to show: the weakest go, never the connected one; the rest keep their order.
    const std::size_t first = table.connected ? 1 : 0;
    std::vector<std::size_t> order(table.entries.size() - first);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = first + i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return table.entries[a].level > table.entries[b].level;
    });
    order.resize(kMaxListItems - first);
    // Restores scan order among the kept indices, which the level sort had changed.
    std::sort(order.begin(), order.end());
    std::vector<NetworkEntry> kept;
    kept.reserve(kMaxListItems);
    if (table.connected) kept.push_back(std::move(table.entries[0]));
    for (std::size_t i : order) kept.push_back(std::move(table.entries[i]));
    // Counted before `entries` is replaced, while it still holds every name.
    table.not_shown = table.entries.size() - kept.size();
    table.entries = std::move(kept);
  }
  return table;
}

std::string BuildWifiListMarkup(const NetworkTable& table) {
  std::string out;
  out.reserve(64 + table.entries.size() * 640);
  out += "<div class=\"internet-list\" style=\"margin-top:0\">";
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const NetworkEntry& entry = table.entries[i];
    // Only entry 0, and only when the table marks it connected, gets the success class.
    const bool success = table.connected && i == 0;
    AppendItem(out, success ? "internet-item success" : "internet-item", entry.name, entry.level);
  }
  if (table.not_shown > 0) {
    out += "<div class=\"internet-more\">另有 ";
    out += std::to_string(table.not_shown);
    out += " 个较弱的网络未显示</div>";
  }
  out += "</div>";
  return out;
}

// Each lead byte fixes the sequence length and the range allowed for the second byte; later bytes
// must be 0x80..0xBF. C0, C1 and F5..FF have no length and are always replaced.
std::string ToValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 < 0x80) {
      length = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
      if (b0 == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      valid = b >= min && b <= max;
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // One replacement per bad byte, and scanning resumes at the next byte. Example: "\xC3\x28"
      // gives U+FFFD then "("; a 3-byte sequence cut after two bytes gives two U+FFFD.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace tw::client
