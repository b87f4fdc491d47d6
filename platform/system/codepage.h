// The "ANSI code page" of the programs: UTF-8 (65001) unless TAVOLOWIFI_CODEPAGE=936
// selects GBK, in which texts from files and the setup trailer are kept and written.
#pragma once

#include <string>
#include <string_view>

namespace tw::sys {

inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageGbk = 936;

// 936 when TAVOLOWIFI_CODEPAGE is "936", otherwise 65001.
int ActiveCodePage();

// Conversions between UTF-8 and the code page. Bytes that do not convert become '?';
// with code page 65001 the text passes unchanged.
std::string Utf8ToAnsi(std::string_view utf8, int cp = ActiveCodePage());
std::string AnsiToUtf8(std::string_view ansi, int cp = ActiveCodePage());

// True when byte starts a two-byte character in the code page (GBK: 0x81..0xFE).
bool IsDbcsLeadByte(unsigned char byte, int cp);

}  // namespace tw::sys
