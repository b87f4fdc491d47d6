// Values that answers hand the client and that it stores and sends back in request
// headers on every later request (the proxy node, the session id). One value that a
// header cannot carry would make every request fail (HTTP 431/400), the one that could
// replace it included, so they are checked before they are stored and again when they
// are restored at start-up.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::client {

// Longest proxy node and session id taken. Both are short identifiers of the service;
// 256 leaves room for any real one and keeps the header block small.
inline constexpr std::size_t kMaxProxyNodeLength = 256;
inline constexpr std::size_t kMaxSidLength = 256;

// True for 1..max_length bytes of printable ASCII without space (0x21..0x7E): the
// characters of an HTTP token or of a header value with no folding, quoting or escaping
// to get wrong (RFC 9110, section 5.5).
bool IsSendableHeaderValue(std::string_view value, std::size_t max_length);

}  // namespace tw::client
