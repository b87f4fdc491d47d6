/*
 * Holds the stateless mapping decisions. NameFromSsid uses the local Utf8SequenceLength to keep
 * valid UTF-8 and reinterpret other bytes, and ParseMac uses HexValue.
 */
#include "platform/wlan/wlan_mapping.h"

#include <algorithm>
#include <cstring>

namespace tw::wlan {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // After E0 the second byte starts at A0 (no overlong forms), and after ED it ends at 9F (no
    // surrogates). F0 and F4 below narrow it the same way for four-byte overlong forms and the
    // U+10FFFF limit.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, so NameFromSsid reads its lead
  // byte as ISO-8859-1.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// 0x70000001 (kNoAdapter) and above are failure codes, not counts.
bool CountIsUsable(std::int32_t count) { return count > 0 && count <= 0x70000000; }

bool IsSecureAccessPoint(std::uint32_t ap_flags, std::uint32_t wpa_flags, std::uint32_t rsn_flags) {
  constexpr std::uint32_t kPrivacy = 0x1;  // NM_802_11_AP_FLAGS_PRIVACY
  return (ap_flags & kPrivacy) != 0 || wpa_flags != 0 || rsn_flags != 0;
}

std::uint32_t QualityFromStrength(std::int64_t strength) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(strength, 0, 100));
}

std::string NameFromSsid(std::string_view ssid) {
  std::string name;
  name.reserve(ssid.size() * 2);
  for (std::size_t i = 0; i < ssid.size();) {
    const unsigned char c = static_cast<unsigned char>(ssid[i]);
    if (c == 0) {
      name.push_back('?');
      ++i;
      continue;
    }
    const std::size_t len = Utf8SequenceLength(ssid, i);
    if (len > 0) {
      name.append(ssid.substr(i, len));
      i += len;
    } else {
      // ISO-8859-1: the byte is the code point U+0080..U+00FF.
      name.push_back(static_cast<char>(0xC0 | (c >> 6)));
      // For example, byte 0xE9 gives 0xC3 on the line above and 0xA9 here, the UTF-8 form of
      // U+00E9.
      name.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
    }
  }
  return name;
}

std::optional<MacAddress> ParseMac(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  MacAddress mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    const int hi = HexValue(text[i * 3]);
    const int lo = HexValue(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Only the five separators between pairs are checked, and each may be ':' or '-' independently
    // of the others.
    if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return mac;
}

std::size_t CopyNameToBuffer(std::string_view name, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::size_t n = std::min(name.size(), size - 1);
  if (n < name.size()) {
    // Do not leave half a character behind: step back over continuation bytes.
    // A UTF-8 character has at most three of them; beyond that the bytes are not UTF-8.
    std::size_t cut = n;
    // Example: size 4 and "ab" followed by a three-byte character gives n 3. name[3] is a
    // continuation byte, so cut steps back to 2 and only "ab" is copied.
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80;
         ++k) {
      --cut;
    }
    // Still being on a continuation byte after three steps means the bytes are not UTF-8, and the
    // cut stays at n.
    if ((static_cast<unsigned char>(name[cut]) & 0xC0) != 0x80) n = cut;
  }
  if (n > 0) std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return n;
}

}  // namespace tw::wlan
