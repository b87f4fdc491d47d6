// A wireless library for tests: answers from plain fields, records every call, and can
// run a hook inside the connect call.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/wlan/wlan.h"

namespace tw::client::testing {

// One entry of the available-network list, read by its index.
struct FakeNetwork {
  std::string name;  // raw bytes; may exceed the buffer or be invalid UTF-8
  tw::wlan::MacAddress mac{};
  std::uint32_t quality = 0;
  bool secure = false;
};

class FakeWlan : public tw::wlan::WlanLibrary {
 public:
  std::int32_t adapters = 1;
  // Returned as it is, even when current_name is also written into the buffer.
  std::int32_t current_result = 0;  // GetCurrentNetworkName's answer
  std::string current_name;
  tw::wlan::MacAddress current_mac{};
  std::vector<FakeNetwork> networks;
  // The count EnumerateAvailableNetworks reports; unset: networks.size().
  std::optional<std::int32_t> reported_count;
  // The adapter goes away right after the network enumeration: every read by index
  // answers as for an unknown index.
  bool vanish_after_enumeration = false;
  // Writes names without a terminator, filling the whole buffer.
  bool unterminated_names = false;
  // Runs inside ConnectToNetwork after the name is recorded, so a test can change the fake's
  // fields in the middle of a connect.
  std::function<void(std::string_view)> on_connect;

  // Every override appends its name, with index, profile or adapter where it takes one, so a test
  // can check the order of calls.
  std::vector<std::string> calls;
  // Each SetTmpProfileOption pair, in call order.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> connected_to;

  std::int32_t EnumerateAdapters() override {
    calls.push_back("EnumerateAdapters");
    return adapters;
  }
  std::int32_t EnumerateAvailableNetworks(int, int) override {
    calls.push_back("EnumerateAvailableNetworks");
    // Set on every enumeration, so vanishing starts only after an EnumerateAvailableNetworks, and
    // a later enumeration with the flag cleared brings the networks back.
    gone_ = vanish_after_enumeration;
    return reported_count.value_or(static_cast<std::int32_t>(networks.size()));
  }
  std::int32_t GetCurrentNetworkName(int, char* buffer, std::size_t size) override {
    calls.push_back("GetCurrentNetworkName");
    Write(current_name, buffer, size);
    return current_result;
  }
  std::int32_t GetCurrentNetworkMac(int, tw::wlan::MacAddress* mac) override {
    calls.push_back("GetCurrentNetworkMac");
    *mac = current_mac;
    // Always answers 1 and copies current_mac, whatever current_result says.
    return 1;
  }
  std::int32_t IsAvailableNetworkSecure(int, int index) override {
    calls.push_back("IsAvailableNetworkSecure " + std::to_string(index));
    const FakeNetwork* n = At(index);
    // -1 for an unknown index, otherwise 1 for a secure network and 0 for an open one.
    return n == nullptr ? -1 : (n->secure ? 1 : 0);
  }
  std::int32_t GetAvailableNetworkName(int, int index, char* buffer, std::size_t size) override {
    calls.push_back("GetAvailableNetworkName " + std::to_string(index));
    const FakeNetwork* n = At(index);
    if (n == nullptr) {
      // An unknown index gives an empty string and 0.
      if (size > 0) buffer[0] = '\0';
      return 0;
    }
    Write(n->name, buffer, size);
    return 1;
  }
  std::int32_t GetAvailableNetworkMac(int, int index, tw::wlan::MacAddress* mac) override {
    calls.push_back("GetAvailableNetworkMac " + std::to_string(index));
    const FakeNetwork* n = At(index);
    *mac = n == nullptr ? tw::wlan::MacAddress{} : n->mac;
    return n == nullptr ? 0 : 1;
  }
  std::uint32_t GetAvailableNetworkSignalQuality(int, int index) override {
    calls.push_back("GetAvailableNetworkSignalQuality " + std::to_string(index));
    const FakeNetwork* n = At(index);
    return n == nullptr ? 0 : n->quality;
  }
  tw::wlan::ProfileHandle CreateTmpProfile(int kind) override {
    calls.push_back("CreateTmpProfile " + std::to_string(kind));
    // A fixed handle of 7 lets tests check that the same profile reaches SetTmpProfileToAdapter
    // and FreeTmpProfile.
    return 7;
  }
  std::int32_t SetTmpProfileOption(tw::wlan::ProfileHandle, std::string_view option,
                                   std::string_view value) override {
    calls.push_back("SetTmpProfileOption");
    options.emplace_back(option, value);
    return 1;
  }
  std::int32_t SetTmpProfileToAdapter(tw::wlan::ProfileHandle profile, int adapter) override {
    calls.push_back("SetTmpProfileToAdapter " + std::to_string(profile) + " " +
                    std::to_string(adapter));
    return 1;
  }
  std::int32_t FreeTmpProfile(tw::wlan::ProfileHandle profile) override {
    calls.push_back("FreeTmpProfile " + std::to_string(profile));
    return 1;
  }
  std::int32_t ConnectToNetwork(int adapter, std::string_view name) override {
    calls.push_back("ConnectToNetwork " + std::to_string(adapter));
    connected_to.emplace_back(name);
    if (on_connect) on_connect(name);
    return 1;
  }

 private:
  // Looks only at networks, never at reported_count, so indexes past the real list, or any index
  // after vanishing, are unknown.
  const FakeNetwork* At(int index) const {
    if (gone_ || index < 0 || static_cast<std::size_t>(index) >= networks.size()) return nullptr;
    return &networks[static_cast<std::size_t>(index)];
  }
  // A zero size writes nothing. Unterminated mode fills the buffer with 'x' and copies up to size
  // bytes over it; otherwise the name is cut to size - 1 bytes and terminated, e.g. a 40-byte name
  // in a 33-byte buffer keeps 32 bytes and a '\0'.
  void Write(const std::string& name, char* buffer, std::size_t size) const {
    if (size == 0) return;
    if (unterminated_names) {
      std::memset(buffer, 'x', size);
      std::memcpy(buffer, name.data(), std::min(name.size(), size));
      return;
    }
    const std::size_t n = std::min(name.size(), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
  }
  bool gone_ = false;
};

}  // namespace tw::client::testing
