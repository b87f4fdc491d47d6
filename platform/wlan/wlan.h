// The wireless library: adapters, the networks an adapter sees, the current network,
// temporary connection profiles and joining. Its operations answer with the result
// conventions of the library the client was written against (counts where 0 or a
// value above 0x70000000 means "none", 1 for "secured", zero-terminated names), so the
// hotspot list is written once against this table. Two realisations: NetworkManager
// (libnm) and a simulated one read from a JSON file, for tests and demos.
//
// Adapter 0 is the first adapter. Index-based network operations address the list
// taken by the last EnumerateAvailableNetworks call of the same adapter; those indices
// stay valid until the next call, whatever happens to the radio meanwhile.
//
// An instance is not thread-safe: use it from one thread (the user-interface thread).
// No operation throws or blocks for long (joining only starts the association).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw::wlan {

using MacAddress = std::array<std::uint8_t, 6>;  // first octet first
using ProfileHandle = std::uint32_t;

// The adapter count the library reports when the wireless service cannot be reached.
inline constexpr std::int32_t kNoAdapter = 0x70000001;
// The name buffer the client hands to the name operations (names are cut to fit).
inline constexpr std::size_t kNameBufferSize = 256;
// CreateTmpProfile's answer when no profile could be made.
inline constexpr ProfileHandle kNoProfile = 0;

// Whether a count from EnumerateAdapters / EnumerateAvailableNetworks names at least
// one item: 0, negative values and values above 0x70000000 (failure codes) do not.
bool CountIsUsable(std::int32_t count);

class WlanLibrary {
 public:
  virtual ~WlanLibrary() = default;

  // Number of wireless adapters; 0 when there is none, kNoAdapter when the wireless
  // service cannot be reached.
  virtual std::int32_t EnumerateAdapters() = 0;
  // Takes the list of networks `adapter` sees now and returns its length (0 when none
  // or for an unknown adapter). `flags` is reserved and must be 0.
  virtual std::int32_t EnumerateAvailableNetworks(int adapter, int flags) = 0;

  // Writes the current network's name (UTF-8, cut to fit, zero-terminated) into
  // `buffer`; returns 1 when the adapter is connected, 0 when not (buffer then "").
  virtual std::int32_t GetCurrentNetworkName(int adapter, char* buffer, std::size_t size) = 0;
  // The connected access point's hardware address; 1 when connected, else 0 and zeros.
  virtual std::int32_t GetCurrentNetworkMac(int adapter, MacAddress* mac) = 0;

  // 1 when network `index` needs a key, 0 when open, -1 for an index outside the list.
  virtual std::int32_t IsAvailableNetworkSecure(int adapter, int index) = 0;
  // Writes the network's name like GetCurrentNetworkName; 1 on success, 0 for a bad
  // index (buffer then "").
  virtual std::int32_t GetAvailableNetworkName(int adapter, int index, char* buffer,
                                               std::size_t size) = 0;
  // The network's access point address; 1 on success, 0 (and zeros) for a bad index.
  virtual std::int32_t GetAvailableNetworkMac(int adapter, int index, MacAddress* mac) = 0;
  // Signal quality in percent, 0 to 100 (0 for a bad index).
  virtual std::uint32_t GetAvailableNetworkSignalQuality(int adapter, int index) = 0;

  // A new temporary profile (`kind` 1: infrastructure/ad-hoc network without a key);
  // kNoProfile for any other kind.
  virtual ProfileHandle CreateTmpProfile(int kind) = 0;
  // Sets one option: ".name" (the profile's name), ".ssid" (the network's SSID as
  // text) or ".ConnectionType" ("ESS" infrastructure, "IBSS" ad-hoc). 1 when taken.
  virtual std::int32_t SetTmpProfileOption(ProfileHandle profile, std::string_view option,
                                           std::string_view value) = 0;
  // Installs a copy of the profile for the adapter's next ConnectToNetwork. 1 when taken.
  virtual std::int32_t SetTmpProfileToAdapter(ProfileHandle profile, int adapter) = 0;
  // Releases the handle (the installed copy stays). 1 when the handle was known.
  virtual std::int32_t FreeTmpProfile(ProfileHandle profile) = 0;
  // Starts joining the network `name` with the installed profile (whose .ssid names
  // the network; without one, `name` is the SSID). Returns 1 when the join was
  // started, 0 when it could not be (unknown adapter or network, a network that needs
  // a key). Whether the association succeeds shows in later answers.
  virtual std::int32_t ConnectToNetwork(int adapter, std::string_view name) = 0;
};

// The simulated library over a JSON file (see sim_wlan.h for its format).
std::unique_ptr<WlanLibrary> CreateSimulatedWlanLibrary(std::string path);
// The NetworkManager library. Connecting to the system bus and NetworkManager is given
// at most `connect_timeout_ms`; when that fails every answer is "no adapter", and the
// connection is tried again at most once a minute.
std::unique_ptr<WlanLibrary> CreateNetworkManagerWlanLibrary(int connect_timeout_ms = 2000);
// TAVOLOWIFI_WLAN=sim:FILE gives the simulated library over FILE; anything else
// (unset included) gives NetworkManager.
std::unique_ptr<WlanLibrary> CreateWlanLibraryFromEnvironment();

}  // namespace tw::wlan
