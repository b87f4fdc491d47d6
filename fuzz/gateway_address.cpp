// Feeds arbitrary bytes to what the go-online chain reads from the network: the probe's
// Location (portal or not, and its query) and the gateway login/logout addresses. Checks
// that nothing crashes and that every accepted address stays inside its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/network/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::client;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ProbeClassification probe = ClassifyProbe(text);
  if (probe.query.size() >= text.size() && !probe.query.empty()) std::abort();
  BuildStartNetworkBody(probe.query, text.substr(0, 64));
  for (std::size_t limit : {kMaxUrlPath, kMaxLoginPath}) {
    HttpUrlParts parts = SplitHttpUrl(text, limit);
    if (parts.ok() &&
        (parts.host.empty() || parts.host.size() > kMaxUrlHost || parts.path.empty() ||
         parts.path.front() != '/' || parts.path.size() > limit)) {
      std::abort();
    }
    if (!parts.ok() && (!parts.host.empty() || !parts.path.empty() || parts.port != 0)) {
      std::abort();
    }
  }
  return 0;
}
