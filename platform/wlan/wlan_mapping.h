// Pure decisions of the wireless library, kept apart from the plumbing that feeds
// them so each can be checked with a table of cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wlan/wlan.h"

namespace tw::wlan {

// Access point flags as NetworkManager reports them: the 802.11 privacy bit in
// `ap_flags` (0x1) or any WPA / RSN security flag means the network needs a key.
bool IsSecureAccessPoint(std::uint32_t ap_flags, std::uint32_t wpa_flags, std::uint32_t rsn_flags);

// Signal strength (percent, as NetworkManager and the JSON file give it) as the
// library's quality: clamped to 0..100.
std::uint32_t QualityFromStrength(std::int64_t strength);

// An SSID (0 to 32 arbitrary bytes) as a UTF-8 name: valid UTF-8 is kept, a zero byte
// becomes '?', and every byte that is not part of a valid sequence is taken as
// ISO-8859-1 (so the name is always valid UTF-8, and stable for the same bytes).
std::string NameFromSsid(std::string_view ssid);

// "aa:bb:cc:dd:ee:ff" (either case; '-' also accepted) -> octets; nullopt otherwise.
std::optional<MacAddress> ParseMac(std::string_view text);

// Copies `name` into a zero-terminated buffer of `size` bytes, cut to size-1 bytes at a
// UTF-8 character boundary. Returns the bytes copied (without the terminator); nothing
// is written when `buffer` is null or `size` is 0.
std::size_t CopyNameToBuffer(std::string_view name, char* buffer, std::size_t size);

}  // namespace tw::wlan
