// The simulated wireless library (TAVOLOWIFI_WLAN=sim:FILE), read from a JSON file:
//
//   {"adapters": 1,
//    "current": {"name": "Home", "mac": "00:11:22:33:44:55"},
//    "networks": [{"name": "Home", "mac": "00:11:22:33:44:55", "quality": 81, "secure": false}]}
//
// "adapters" is the raw count the library reports (default 1; 1879048193 = 0x70000001
// means "no adapter"); "current" null or absent means not connected. A network (or the
// current one) may give "ssid_hex" (the SSID's bytes in hex) instead of "name", for
// SSIDs that are not UTF-8; the name is then derived as NetworkManager's SSIDs are.
// "quality" is clamped to 0..100; a bad "mac" reads as all zeros.
//
// The file is checked (modification time, size, inode) at every enumeration and read
// again when it changed. A missing, unreadable or malformed file means no adapter.
// Joining an open network makes it the current one in memory only (the file is never
// written); the next change of the file replaces that state with the file's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wlan/tmp_profile.h"
#include "platform/wlan/wlan.h"

namespace tw::wlan {

struct SimNetwork {
  std::string name;
  MacAddress mac{};
  std::uint32_t quality = 0;
  bool secure = false;
};

struct SimState {
  std::int32_t adapters = 1;
  bool connected = false;
  std::string current_name;
  MacAddress current_mac{};
  std::vector<SimNetwork> networks;
};

// nullopt when the text is not JSON, not an object, or "adapters"/"networks"/"current"
// have the wrong type.
std::optional<SimState> ParseSimulation(std::string_view json);

class SimulatedWlanLibrary : public WlanLibrary {
 public:
  explicit SimulatedWlanLibrary(std::string path);

  std::int32_t EnumerateAdapters() override;
  std::int32_t EnumerateAvailableNetworks(int adapter, int flags) override;
  std::int32_t GetCurrentNetworkName(int adapter, char* buffer, std::size_t size) override;
  std::int32_t GetCurrentNetworkMac(int adapter, MacAddress* mac) override;
  std::int32_t IsAvailableNetworkSecure(int adapter, int index) override;
  std::int32_t GetAvailableNetworkName(int adapter, int index, char* buffer,
                                       std::size_t size) override;
  std::int32_t GetAvailableNetworkMac(int adapter, int index, MacAddress* mac) override;
  std::uint32_t GetAvailableNetworkSignalQuality(int adapter, int index) override;
  ProfileHandle CreateTmpProfile(int kind) override;
  std::int32_t SetTmpProfileOption(ProfileHandle profile, std::string_view option,
                                   std::string_view value) override;
  std::int32_t SetTmpProfileToAdapter(ProfileHandle profile, int adapter) override;
  std::int32_t FreeTmpProfile(ProfileHandle profile) override;
  std::int32_t ConnectToNetwork(int adapter, std::string_view name) override;

 private:
  struct FileStamp {
    bool exists = false;
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
  };

  void ReloadIfChanged();
  bool ValidAdapter(int adapter) const;
  const SimNetwork* Listed(int adapter, int index) const;

  std::string path_;
  std::optional<FileStamp> stamp_;  // unset until the first check
  std::optional<SimState> state_;   // unset: no file or a malformed one
  std::vector<SimNetwork> listed_;  // the last EnumerateAvailableNetworks answer
  int listed_adapter_ = -1;
  TmpProfileStore profiles_;
};

}  // namespace tw::wlan
