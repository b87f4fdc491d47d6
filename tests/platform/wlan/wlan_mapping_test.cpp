/*
 * Table-driven checks of the helpers that turn raw access-point data into reported values:
 * security from flag words, quality from strength, UTF-8 names from SSID bytes, MACs from text,
 * bounded copies into caller buffers, and whether a count is plausible.
 */
#include "platform/wlan/wlan_mapping.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::wlan {
namespace {

using namespace std::string_literals;

// A network is secure when flags has the privacy bit or wpa or rsn is nonzero. Flag bits 0x2 and
// 0x4 alone do not count.
TEST(WlanMapping, SecureWhenPrivacyOrAnyWpaRsnFlag) {
  const struct {
    std::uint32_t flags, wpa, rsn;
    bool secure;
  } cases[] = {
      {0, 0, 0, false},    {0x1, 0, 0, true},    // WEP: privacy bit alone
      {0x2, 0, 0, false},  {0x4, 0, 0, false},   // WPS bits are not security
      {0, 0x100, 0, true}, {0, 0, 0x100, true},  // PSK under WPA / RSN
      {0, 0, 0x200, true}, {0x1, 0x8, 0x8, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSecureAccessPoint(c.flags, c.wpa, c.rsn), c.secure)
        << c.flags << "/" << c.wpa << "/" << c.rsn;
  }
}

TEST(WlanMapping, QualityIsStrengthClampedToPercent) {
  const struct {
    std::int64_t strength;
    std::uint32_t quality;
  } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {55, 55}, {100, 100}, {101, 100}, {255, 100}};
  for (const auto& c : cases) EXPECT_EQ(QualityFromStrength(c.strength), c.quality) << c.strength;
}

// Valid UTF-8 passes unchanged. In each invalid case shown, every byte from 0x80 up becomes its
// two-byte Latin-1 encoding (0xE9 becomes C3 A9), and a NUL becomes '?'. Overlong forms,
// surrogates, code points above U+10FFFF and cut sequences all count as invalid.
TEST(WlanMapping, SsidBytesBecomeValidUtf8Names) {
  const struct {
    std::string ssid;
    std::string name;
  } cases[] = {
      {"", ""},
      {"CafeNet", "CafeNet"},
      {"Caf\xc3\xa9", "Caf\xc3\xa9"},                            // valid UTF-8 kept
      {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},  // CJK kept
      {"\xf0\x9f\x93\xb6", "\xf0\x9f\x93\xb6"},                  // 4-byte sequence kept
      {"Caf\xe9", "Caf\xc3\xa9"},                                // Latin-1 byte mapped
      {"\xff\xfe", "\xc3\xbf\xc3\xbe"},
      {"a\0b"s, "a?b"},
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                          // overlong '/' refused
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},              // surrogate refused
      {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // above U+10FFFF
      {"x\xe4\xb8", "x\xc3\xa4\xc2\xb8"},                        // cut sequence
  };
  for (const auto& c : cases) EXPECT_EQ(NameFromSsid(c.ssid), c.name) << c.name;
}

// Colon or dash separators and either letter case are accepted. Exactly six two-digit groups are
// required, so "0011:22:33:44:55:" fails despite its 17 characters.
TEST(WlanMapping, ParseMac) {
  const struct {
    std::string text;
    std::optional<MacAddress> mac;
  } cases[] = {
      {"00:11:22:33:44:55", MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"AA:bb:Cc:00:00:01", MacAddress{0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x01}},
      {"aa-bb-cc-dd-ee-ff", MacAddress{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
      {"", std::nullopt},
      {"00:11:22:33:44", std::nullopt},
      {"00:11:22:33:44:5g", std::nullopt},
      {"00:11:22:33:44:55:66", std::nullopt},
      {"0011:22:33:44:55:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMac(c.text), c.mac) << c.text;
}

// Returns the bytes copied, terminator excluded, and never splits a UTF-8 sequence. For example,
// "ab\xc3\xa9" with size 4 leaves room for three bytes, and é would need bytes 2 and 3, so only
// "ab" is copied.
TEST(WlanMapping, CopyNameToBufferCutsAtCharacterBoundary) {
  const std::string n255(255, 'n');
  const struct {
    std::string name;
    std::size_t size;
    std::string copied;
  } cases[] = {
      {"Home", 256, "Home"},
      {"", 256, ""},
      {n255, 256, n255},                                // exactly fits with its terminator
      {n255 + "x", 256, n255},                          // one byte over: cut
      {"ab\xc3\xa9", 4, "ab"},                          // would split the 2-byte é
      {"\xe4\xb8\xad\xe6\x96\x87", 6, "\xe4\xb8\xad"},  // would split the second CJK char
      {"Home", 1, ""},
  };
  for (const auto& c : cases) {
    // Four guard bytes of '#' past size show any write beyond the given length.
    std::string buffer(c.size + 4, '#');
    EXPECT_EQ(CopyNameToBuffer(c.name, buffer.data(), c.size), c.copied.size());
    EXPECT_EQ(std::string(buffer.c_str()), c.copied);
    EXPECT_EQ(buffer[c.size], '#');  // nothing written past the buffer
  }
  char untouched = '#';
  // Size 0 or a null buffer copies nothing and writes nothing.
  EXPECT_EQ(CopyNameToBuffer("Home", &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(CopyNameToBuffer("Home", nullptr, 256), 0u);
}

TEST(WlanMapping, CountIsUsable) {
  const struct {
    std::int32_t count;
    bool usable;
  } cases[] = {{0, false},          {1, true},   {300, true},       {0x70000000, true},
               {0x70000001, false}, {-1, false}, {INT32_MIN, false}};
  for (const auto& c : cases) EXPECT_EQ(CountIsUsable(c.count), c.usable) << c.count;
}

}  // namespace
}  // namespace tw::wlan
