// Temporary connection profiles as both backends keep them: handles to option sets,
// one installed copy per adapter that ConnectToNetwork uses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/wlan/wlan.h"

namespace tw::wlan {

struct TmpProfile {
  std::string name;
  std::string ssid;
  bool infrastructure = true;  // ".ConnectionType" "ESS"; "IBSS" is ad-hoc
};

class TmpProfileStore {
 public:
  // Live handles are capped so a caller that never frees cannot grow this without end.
  static constexpr std::size_t kMaxProfiles = 64;

  ProfileHandle Create(int kind);
  std::int32_t SetOption(ProfileHandle profile, std::string_view option, std::string_view value);
  std::int32_t Install(ProfileHandle profile, int adapter);
  std::int32_t Free(ProfileHandle profile);
  // The SSID text to join for ConnectToNetwork(adapter, name): the installed profile's
  // .ssid when that profile is named `name` (or has no name), else `name` itself.
  std::string SsidFor(int adapter, std::string_view name) const;
  // Whether the installed profile of `adapter` (if any) asks for an ad-hoc network.
  bool WantsAdHoc(int adapter, std::string_view name) const;

 private:
  const TmpProfile* InstalledFor(int adapter, std::string_view name) const;

  std::map<ProfileHandle, TmpProfile> profiles_;
  std::map<int, TmpProfile> installed_;
  ProfileHandle next_ = 1;
};

}  // namespace tw::wlan
