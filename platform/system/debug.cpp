/*
 * Writes developer diagnostics to stderr, gated by an environment variable that is checked on
 * every call. Control bytes are escaped first so each message stays one terminal-safe line, and a
 * function-local mutex serialises the write loop so lines from different threads never mix.
 */
#include "platform/system/debug.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tw::sys {

bool DebugEnabled() {
  const char* value = std::getenv("TAVOLOWIFI_DEBUG");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Worked: a tab (0x09) becomes "\x09", with its high nibble 0 and low nibble 9 indexing kHex.
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      const auto code = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void DebugOutput(std::string_view utf8_line) {
  if (!DebugEnabled()) return;
  // One trailing newline is dropped so that escaping does not turn it into "\x0A" before the real
  // newline is appended.
  if (!utf8_line.empty() && utf8_line.back() == '\n') utf8_line.remove_suffix(1);
  std::string line = EscapeControls(utf8_line);
  line.push_back('\n');
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace tw::sys
