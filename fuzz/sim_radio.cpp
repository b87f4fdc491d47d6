// Feeds arbitrary bytes as the simulated radio's scenario file: a file of the wrong shape
// must be refused as a whole (no adapter), never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/wlan/sim_wlan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto state =
      tw::wlan::ParseSimulation(std::string_view(reinterpret_cast<const char*>(data), size));
  if (state) {
    for (const auto& network : state->networks) (void)network.name.size();
  }
  return 0;
}
