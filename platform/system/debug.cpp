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

void DebugOutput(std::string_view utf8_line) {
  if (!DebugEnabled()) return;
  std::string line(utf8_line);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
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
