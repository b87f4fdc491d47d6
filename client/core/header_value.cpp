/*
 * Accepts a header value only if it is non-empty, within the length limit, and made only of
 * printable ASCII without spaces.
 */
#include "client/core/header_value.h"

namespace tw::client {

bool IsSendableHeaderValue(std::string_view value, std::size_t max_length) {
  if (value.empty() || value.size() > max_length) return false;
  for (char c : value) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace tw::client
