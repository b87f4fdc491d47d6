// Reading the service's answer bodies: the UTF-8 decoding the client applies to every
// answer and the parse into a value. Apart from the transport so that parsers and tools can
// use it without the HTTP client and the desktop.
#pragma once

#include <string>
#include <string_view>

#include "platform/uiengine/value.h"

namespace tw::client {

// UTF-8 to UTF-16 as the service's answers are read: stops at a zero byte; lead bytes
// 110xxxxx, 1110xxxx and 11110xxx start sequences whose continuation bytes give their low
// six bits unchecked; a four-byte sequence becomes a surrogate pair (one outside
// U+10000..U+10FFFF becomes "?"); U+FEFF as the very first character is dropped; any other
// lead byte becomes "?" and decoding goes on; a sequence cut off by the end becomes "?"
// and decoding stops.
std::u16string DecodeUtf8Body(std::string_view bytes);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// DecodeUtf8Body, back to UTF-8, parsed as a JSON literal; array elements beyond
// kMaxListItems (list_limits.h) are counted but kept as null.
tw::ui::Value ParseAnswerBody(std::string_view body);

}  // namespace tw::client
