/*
 * Keeps temporary profiles by handle, plus one installed copy per adapter. Create hands out a
 * handle, SetOption fills it, and Install copies it under an adapter. SsidFor and WantsAdHoc read
 * that copy when a join names a network. Freeing a handle leaves the installed copy in place.
 */
#include "platform/wlan/tmp_profile.h"

namespace tw::wlan {

ProfileHandle TmpProfileStore::Create(int kind) {
  if (kind != 1 || profiles_.size() >= kMaxProfiles) return kNoProfile;
  // Handles count up from 1. When the unsigned counter wraps past its largest value it reaches 0,
  // which is kNoProfile, so that value is skipped.
  if (next_ == kNoProfile) ++next_;  // wrapped around
  const ProfileHandle handle = next_++;
  profiles_[handle] = TmpProfile{};
  return handle;
}

std::int32_t TmpProfileStore::SetOption(ProfileHandle profile, std::string_view option,
                                        std::string_view value) {
  const auto it = profiles_.find(profile);
  if (it == profiles_.end()) return 0;
  if (option == ".name") {
    it->second.name = value;
  } else if (option == ".ssid") {
    if (value.size() > 32 * 4) return 0;  // 32 SSID bytes, each at most 4 bytes as text
    it->second.ssid = value;
  } else if (option == ".ConnectionType") {
    if (value == "ESS") {
      it->second.infrastructure = true;
    } else if (value == "IBSS") {
      it->second.infrastructure = false;
    } else {
      return 0;
    }
  } else {
    return 0;
  }
  return 1;
}

std::int32_t TmpProfileStore::Install(ProfileHandle profile, int adapter) {
  const auto it = profiles_.find(profile);
  if (it == profiles_.end() || adapter < 0) return 0;
  // The profile is stored by value, so a later Install for the same adapter overwrites it, and
  // editing or freeing the handle afterwards leaves this copy unchanged.
  installed_[adapter] = it->second;
  return 1;
}

std::int32_t TmpProfileStore::Free(ProfileHandle profile) {
  return profiles_.erase(profile) > 0 ? 1 : 0;
}

const TmpProfile* TmpProfileStore::InstalledFor(int adapter, std::string_view name) const {
  const auto it = installed_.find(adapter);
  if (it == installed_.end()) return nullptr;
  // An unnamed profile matches any network name; a named one matches only its own name.
  if (!it->second.name.empty() && it->second.name != name) return nullptr;
  return &it->second;
}

std::string TmpProfileStore::SsidFor(int adapter, std::string_view name) const {
  const TmpProfile* profile = InstalledFor(adapter, name);
  if (profile != nullptr && !profile->ssid.empty()) return profile->ssid;
  return std::string(name);
}

bool TmpProfileStore::WantsAdHoc(int adapter, std::string_view name) const {
  const TmpProfile* profile = InstalledFor(adapter, name);
  return profile != nullptr && !profile->infrastructure;
}

}  // namespace tw::wlan
