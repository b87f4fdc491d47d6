/*
 * Chooses the library from TAVOLOWIFI_WLAN: a value starting with "sim:" gives the simulated one
 * over the text after the prefix, so "sim:a.json" reads "a.json".
 */
#include "platform/wlan/wlan.h"

#include <cstdlib>
#include <string_view>

namespace tw::wlan {

std::unique_ptr<WlanLibrary> CreateWlanLibraryFromEnvironment() {
  const char* value = std::getenv("TAVOLOWIFI_WLAN");
  constexpr std::string_view kSim = "sim:";
  if (value != nullptr && std::string_view(value).substr(0, kSim.size()) == kSim) {
    return CreateSimulatedWlanLibrary(std::string(std::string_view(value).substr(kSim.size())));
  }
  return CreateNetworkManagerWlanLibrary();
}

}  // namespace tw::wlan
