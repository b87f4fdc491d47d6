/*
 * A simulated wireless library whose adapters, current network and visible networks are read from
 * a JSON file. EnumerateAdapters and EnumerateAvailableNetworks call ReloadIfChanged, which
 * re-parses the file only when its stat stamp differs. The other getters use whatever state the
 * last reload left. EnumerateAvailableNetworks copies the networks into listed_, and the indexed
 * getters read that copy. ConnectToNetwork changes state_ in memory only, so the connection lasts
 * until the file changes and is reloaded. Temporary profiles are kept in profiles_, which
 * ConnectToNetwork asks for the name to look for.
 */
#include "platform/wlan/sim_wlan.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/wlan/wlan_mapping.h"

namespace tw::wlan {
namespace {

using nlohmann::json;

// 4 << 20 is 4,194,304 bytes; a larger file is not read and gives no state.
constexpr std::uint64_t kMaxFileSize = 4 << 20;

// Any character that is not a hex digit gives -1, which makes SsidFromHex refuse the whole string.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "ssid_hex": up to 32 bytes (the 802.11 SSID limit); nullopt when not hex.
std::optional<std::string> SsidFromHex(const std::string& hex) {
  // An odd length cannot form whole bytes, and 64 hex digits are the most that fit in 32 bytes.
  if (hex.size() % 2 != 0 || hex.size() > 64) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The high digit comes first: "4a" gives 4 * 16 + 10 = 74.
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

// The name of a network or of "current": "name" as written, else "ssid_hex" mapped.
std::string NameOf(const json& item) {
  const auto name = item.find("name");
  // "name" wins even when "ssid_hex" is also present; an ssid_hex that is not valid hex gives the
  // empty name.
  if (name != item.end() && name->is_string()) return name->get<std::string>();
  const auto hex = item.find("ssid_hex");
  if (hex != item.end() && hex->is_string()) {
    if (auto bytes = SsidFromHex(hex->get<std::string>())) return NameFromSsid(*bytes);
  }
  return {};
}

MacAddress MacOf(const json& item) {
  const auto mac = item.find("mac");
  if (mac != item.end() && mac->is_string()) {
    if (auto parsed = ParseMac(mac->get<std::string>())) return *parsed;
  }
  return MacAddress{};
}

}  // namespace

// Any structural error rejects the whole document (nullopt), while malformed entries inside
// "networks" are skipped or left at their defaults.
std::optional<SimState> ParseSimulation(std::string_view text) {
  const json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  SimState state;

  if (const auto adapters = doc.find("adapters"); adapters != doc.end()) {
    // The library's count is a 32-bit value; 0xFFFFFFFF and -1 are the same answer.
    if (adapters->is_number_unsigned()) {
      // Non-negative JSON integers are stored as unsigned, so 4294967295 lands here and wraps to
      // -1; 4294967296 is refused.
      const auto v = adapters->get<std::uint64_t>();
      if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      state.adapters = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    } else if (adapters->is_number_integer()) {
      // Only negative integers reach this branch, so only the lower bound needs a check. A float
      // such as 1.5 falls through to the refusal below.
      const auto v = adapters->get<std::int64_t>();
      if (v < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
      state.adapters = static_cast<std::int32_t>(v);
    } else {
      return std::nullopt;
    }
  }

  // An absent or null "current" means not connected; any other non-object value rejects the file.
  if (const auto current = doc.find("current"); current != doc.end() && !current->is_null()) {
    if (!current->is_object()) return std::nullopt;
    state.connected = true;
    state.current_name = NameOf(*current);
    state.current_mac = MacOf(*current);
  }

  if (const auto networks = doc.find("networks"); networks != doc.end()) {
    if (!networks->is_array()) return std::nullopt;
    state.networks.reserve(networks->size());
    for (const json& item : *networks) {
      if (!item.is_object()) continue;
      SimNetwork network;
      network.name = NameOf(item);
      network.mac = MacOf(item);
      // The quality is clamped to ±1000 before mapping, so 5000 is mapped as 1000 and -3.7 is
      // truncated to -3.
      if (const auto q = item.find("quality"); q != item.end() && q->is_number()) {
        const double v = q->get<double>();
        network.quality = QualityFromStrength(v > 1000    ? 1000
                                              : v < -1000 ? -1000
                                                          : static_cast<std::int64_t>(v));
      }
      if (const auto s = item.find("secure"); s != item.end()) {
        // A number counts as secure when it is nonzero; a string or other type leaves the default.
        network.secure =
            s->is_boolean() ? s->get<bool>() : (s->is_number() && s->get<double>() != 0);
      }
      state.networks.push_back(std::move(network));
    }
  }
  return state;
}

SimulatedWlanLibrary::SimulatedWlanLibrary(std::string path) : path_(std::move(path)) {}

void SimulatedWlanLibrary::ReloadIfChanged() {
  FileStamp stamp;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    stamp.exists = true;
    stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  // The first call has no stamp, so it always loads. After that, an unchanged mtime, size and
  // inode skip the read entirely.
  if (stamp_ && *stamp_ == stamp) return;
  stamp_ = stamp;
  state_.reset();
  // The stamp is stored before this check, so a missing or oversized file is not tried again until
  // its stamp changes.
  if (!stamp.exists || stamp.size > kMaxFileSize) return;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  state_ = ParseSimulation(text);
}

bool SimulatedWlanLibrary::ValidAdapter(int adapter) const {
  // An adapter is valid only when it lies in [0, adapters) of a loaded state.
  return state_ && CountIsUsable(state_->adapters) && adapter >= 0 && adapter < state_->adapters;
}

// Indices refer to the last EnumerateAvailableNetworks call, and only for the adapter it was made
// on.
const SimNetwork* SimulatedWlanLibrary::Listed(int adapter, int index) const {
  if (adapter != listed_adapter_ || index < 0 ||
      static_cast<std::size_t>(index) >= listed_.size()) {
    return nullptr;
  }
  return &listed_[static_cast<std::size_t>(index)];
}

std::int32_t SimulatedWlanLibrary::EnumerateAdapters() {
  ReloadIfChanged();
  return state_ ? state_->adapters : 0;
}

std::int32_t SimulatedWlanLibrary::EnumerateAvailableNetworks(int adapter, int flags) {
  ReloadIfChanged();
  // The list is cleared before validation, so a failed enumeration also invalidates earlier
  // indices.
  listed_.clear();
  listed_adapter_ = -1;
  if (flags != 0 || !ValidAdapter(adapter)) return 0;
  // This is a copy, so a later ConnectToNetwork or reload leaves the listed entries as they were.
  listed_ = state_->networks;
  listed_adapter_ = adapter;
  return static_cast<std::int32_t>(listed_.size());
}

std::int32_t SimulatedWlanLibrary::GetCurrentNetworkName(int adapter, char* buffer,
                                                         std::size_t size) {
  const bool connected = ValidAdapter(adapter) && state_->connected;
  CopyNameToBuffer(connected ? std::string_view(state_->current_name) : std::string_view(), buffer,
                   size);
  return connected ? 1 : 0;
}

std::int32_t SimulatedWlanLibrary::GetCurrentNetworkMac(int adapter, MacAddress* mac) {
  if (mac == nullptr) return 0;
  const bool connected = ValidAdapter(adapter) && state_->connected;
  *mac = connected ? state_->current_mac : MacAddress{};
  return connected ? 1 : 0;
}

std::int32_t SimulatedWlanLibrary::IsAvailableNetworkSecure(int adapter, int index) {
  const SimNetwork* network = Listed(adapter, index);
  if (network == nullptr) return -1;
  return network->secure ? 1 : 0;
}

std::int32_t SimulatedWlanLibrary::GetAvailableNetworkName(int adapter, int index, char* buffer,
                                                           std::size_t size) {
  const SimNetwork* network = Listed(adapter, index);
  CopyNameToBuffer(network ? std::string_view(network->name) : std::string_view(), buffer, size);
  return network ? 1 : 0;
}

std::int32_t SimulatedWlanLibrary::GetAvailableNetworkMac(int adapter, int index, MacAddress* mac) {
  if (mac == nullptr) return 0;
  const SimNetwork* network = Listed(adapter, index);
  *mac = network ? network->mac : MacAddress{};
  return network ? 1 : 0;
}

std::uint32_t SimulatedWlanLibrary::GetAvailableNetworkSignalQuality(int adapter, int index) {
  const SimNetwork* network = Listed(adapter, index);
  return network ? network->quality : 0;
}

ProfileHandle SimulatedWlanLibrary::CreateTmpProfile(int kind) { return profiles_.Create(kind); }

std::int32_t SimulatedWlanLibrary::SetTmpProfileOption(ProfileHandle profile,
                                                       std::string_view option,
                                                       std::string_view value) {
  return profiles_.SetOption(profile, option, value);
}

std::int32_t SimulatedWlanLibrary::SetTmpProfileToAdapter(ProfileHandle profile, int adapter) {
  if (!ValidAdapter(adapter)) return 0;
  return profiles_.Install(profile, adapter);
}

std::int32_t SimulatedWlanLibrary::FreeTmpProfile(ProfileHandle profile) {
  return profiles_.Free(profile);
}

std::int32_t SimulatedWlanLibrary::ConnectToNetwork(int adapter, std::string_view name) {
  if (!ValidAdapter(adapter)) return 0;
  // The name is matched against names as listed, not against raw SSID bytes.
  const std::string ssid = profiles_.SsidFor(adapter, name);
  // The strongest open access point of that network is the one associated with.
  const SimNetwork* best = nullptr;
  for (const SimNetwork& network : state_->networks) {
    if (network.name != ssid || network.secure) continue;
    // Strictly greater keeps the first of equal strengths. Open "Cafe" networks at 40 and 70 pick
    // the 70 one, and secured ones are never chosen.
    if (best == nullptr || network.quality > best->quality) best = &network;
  }
  // When no open network carries that name, the current connection is left unchanged.
  if (best == nullptr) return 0;
  state_->connected = true;
  state_->current_name = best->name;
  state_->current_mac = best->mac;
  return 1;
}

std::unique_ptr<WlanLibrary> CreateSimulatedWlanLibrary(std::string path) {
  return std::make_unique<SimulatedWlanLibrary>(std::move(path));
}

}  // namespace tw::wlan
