// The go-online side of the local service (product host): network status with the
// account's device limit and online devices, start network on the gateway path and on the
// "auth=" path, stop network with the gateway's logout address, and the proxy node info of
// the contact window.
//
// The data lives in the shared State: "network" holds the accounts' limits and online
// devices and the start bodies received; "gateway" holds the login tokens the gateway
// admits by ("tokens": token -> client id) and the admitted client ids; the probe and the
// gateway's own addresses are probe_api.cpp's.
//
//   "network": {"limit": 3, "devices": [...],          seed of every account not listed
//               "accounts": {"UID": {"limit": N, "devices": [{"method", "beginTime",
//                                                            "clientId"}, ...]}},
//               "start_bodies": ["...", ...]}
//
// Tests and the demo change it through /_control/state (merge patch), e.g.
// {"network": {"limit": 3, "devices": [three devices]}} before the first status request,
// and POST /_control/network/drop[?client=ID] makes the gateway forget a client (all
// clients without the parameter), whose device then counts as offline.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/devservice/account_api.h"
#include "tools/devservice/api.h"

namespace tw::devservice {

class NetworkApi {
 public:
  using Log = std::function<void(const std::string&)>;
  // The signed-in uid of an Authorization header value (nullopt: none).
  using SessionLookup = std::function<std::optional<std::int32_t>(std::string_view)>;

  NetworkApi(ApiContext& context, Log log, SessionLookup uid_of);

  // `client_id` is the request's X-CLIENT-ID header.
  ApiReply NetworkStatus(std::string_view authorization, std::string_view client_id);
  ApiReply StartNetwork(std::string_view authorization, std::string_view client_id,
                        std::string_view body);
  ApiReply WxClientApply(std::string_view authorization, std::string_view client_id,
                         std::string_view body);
  ApiReply StopNetwork(std::string_view authorization, std::string_view client_id);
  ApiReply ProxyNodeInfo(std::string_view body);
  // The gateway forgets `client_id` (every admitted client when empty); returns how many.
  int Drop(std::string_view client_id);

 private:
  std::optional<std::int32_t> Uid(std::string_view authorization) const;

  ApiContext& context_;
  Log log_;
  SessionLookup uid_of_;
};

// The account's entry, made from the seed on first use.
nlohmann::json& NetworkAccountOf(nlohmann::json& doc, std::int32_t uid);
// Takes `client_id` off every account's online devices.
void UnlistDevice(nlohmann::json& doc, std::string_view client_id);
// The gateway forgets `client_id`: not admitted, its tokens gone, its device offline.
void DropGatewayClient(nlohmann::json& doc, std::string_view client_id);

// Routes on the service listener (product host paths).
void RegisterNetworkApi(httplib::Server& service, NetworkApi& api);

}  // namespace tw::devservice
