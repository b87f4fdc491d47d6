/*
 * Turns an answer's raw bytes into the engine's Value. The bytes are decoded from UTF-8 into
 * UTF-16, with broken sequences replaced by '?'. The result is encoded back to UTF-8, with
 * unpaired surrogates replaced by U+FFFD, and then parsed with lists capped at kMaxListItems.
 */
#include "client/core/answer_body.h"

#include "client/core/list_limits.h"
#include "platform/system/utf8.h"

namespace tw::client {

std::u16string DecodeUtf8Body(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // A NUL byte ends the body; everything after it is dropped.
    if (lead == 0) break;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07;
    } else {
      out.push_back(u'?');  // a stray continuation byte, or 11111xxx
      ++i;
      continue;
    }
    if (i + length > n) {
      out.push_back(u'?');  // cut off by the end of the data
      break;
    }
    for (std::size_t k = 1; k < length; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    const bool at_start = i == 0;
    i += length;
    // A byte order mark is dropped only at the very start; anywhere else it stays as U+FEFF.
    if (length == 3 && cp == 0xFEFF && at_start) continue;  // byte order mark
    if (length == 4) {
      if (cp < 0x10000 || cp > 0x10FFFF) {
        out.push_back(u'?');
        continue;
      }
      // U+1F600 gives v = 0xF600, so the pair is 0xD83D then 0xDE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      tw::sys::AppendUtf8(
          out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      tw::sys::AppendUtf8(out, 0xFFFD);
    } else {
      tw::sys::AppendUtf8(out, u);
    }
  }
  return out;
}

tw::ui::Value ParseAnswerBody(std::string_view body) {
  // No list the client shows reads past kMaxListItems: what lies beyond is not kept.
  return tw::ui::Value::FromString(Utf16ToUtf8(DecodeUtf8Body(body)), kMaxListItems);
}

}  // namespace tw::client
