// The signed-in session as the account code keeps it.
#pragma once

#include <cstdint>
#include <string>

namespace tw::client {

struct SessionState {
  std::int32_t uid = 0;
  std::string sid;
  std::string session_secret;  // never logged
  std::int64_t nonce = 0;
  std::string token;  // signed credential sent as "Authorization: APIV3 <token>"
};

}  // namespace tw::client
