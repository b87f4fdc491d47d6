/*
 * Implements the client network endpoints over the shared state document. Each call resolves the
 * Authorization header to a uid through the session lookup. It then reads or changes
 * doc["network"] and doc["gateway"] inside one state.With call, so a check and the change it
 * guards happen together. Per-uid accounts hold a device limit and the devices online. Starting
 * the network stores a random token in gateway.tokens for the gateway to look up and lists the
 * device; stopping unlists it, and dropping also removes the client's tokens and admission.
 */
#include "tools/devservice/network_api.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>

#include "tools/devservice/service_crypto.h"

namespace tw::devservice {

namespace {

using json = nlohmann::json;

// The HTTP status is always 200. The API status and message travel inside the body built by
// Wrapped, so a refusal with 403 still answers HTTP 200.
ApiReply Reply(int status, std::string_view message, json data = json::object()) {
  return {200, Wrapped(status, std::string(message), data).dump()};
}

// An absent form field reads as empty text, which the callers treat as missing.
std::string Field(const std::vector<std::pair<std::string, std::string>>& form,
                  std::string_view name) {
  return FormValue(form, name).value_or("");
}

// Local time to the minute, in year-month-day hour:minute form, for the device list.
std::string NowText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// 12 random bytes give 24 lowercase hex characters. An empty string means the random generator
// failed, and the callers answer 500.
std::string NewToken() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // Writes the high nibble first, so byte 0xA5 becomes "a5".
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  return token;
}

// Entries in devices that are not objects are skipped instead of failing the comparison.
bool Listed(const json& account, std::string_view client_id) {
  const json& devices = account["devices"];
  return std::any_of(devices.begin(), devices.end(), [client_id](const json& d) {
    return d.is_object() && d.value("clientId", "") == client_id;
  });
}

// A missing or non-integer limit counts as 0, which LimitReached reads as no limit.
int LimitOf(const json& account) {
  const json& limit = account["limit"];
  return limit.is_number_integer() ? limit.get<int>() : 0;
}

// A device already listed is never refused, so a repeated start from the same client passes. With
// limit 3 and three devices listed, a fourth client is refused.
bool LimitReached(const json& account, std::string_view client_id) {
  int limit = LimitOf(account);
  return !Listed(account, client_id) && limit > 0 &&
         static_cast<int>(account["devices"].size()) >= limit;
}

// Adds at most one entry per client id.
void ListDevice(json& account, std::string_view client_id) {
  if (!Listed(account, client_id)) {
    account["devices"].push_back(
        {{"method", "电脑"}, {"beginTime", NowText()}, {"clientId", std::string(client_id)}});
  }
}

// A login token that admits `client_id`, written where the gateway looks it up.
std::string IssueToken(json& doc, std::string_view client_id) {
  // The token maps to the client id. Earlier tokens for the same client stay, so one client can
  // hold several tokens.
  std::string token = NewToken();
  if (!token.empty()) doc["gateway"]["tokens"][token] = std::string(client_id);
  return token;
}

}  // namespace

// Creates the account the first time a uid is seen, or when its entry is not an object. The new
// account copies network.devices and network.limit (3 when absent), so a seed can preset both for
// every new account. The returned reference points into doc.
json& NetworkAccountOf(json& doc, std::int32_t uid) {
  json& network = doc["network"];
  json& accounts = network["accounts"];
  if (!accounts.is_object()) accounts = json::object();
  const std::string key = std::to_string(uid);
  if (!accounts.contains(key) || !accounts[key].is_object()) {
    json devices = network.contains("devices") && network["devices"].is_array() ? network["devices"]
                                                                                : json::array();
    accounts[key] = {{"limit", network.value("limit", 3)}, {"devices", devices}};
  }
  json& account = accounts[key];
  // Guarantees the array that Listed, LimitReached and ListDevice index into.
  if (!account["devices"].is_array()) account["devices"] = json::array();
  return account;
}

// Searches every account rather than one uid, so the client goes offline wherever it is listed.
void UnlistDevice(json& doc, std::string_view client_id) {
  json& accounts = doc["network"]["accounts"];
  if (!accounts.is_object()) return;
  for (auto& [uid, account] : accounts.items()) {
    json& devices = account["devices"];
    if (!devices.is_array()) continue;
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [client_id](const json& d) {
                                   return d.is_object() && d.value("clientId", "") == client_id;
                                 }),
                  devices.end());
  }
}

// Removes everything a login left for the client: its gateway admission, every token issued to it
// and its device entries.
void DropGatewayClient(json& doc, std::string_view client_id) {
  json& gateway = doc["gateway"];
  json& admitted = gateway["admitted"];
  if (admitted.is_array()) {
    admitted.erase(std::remove(admitted.begin(), admitted.end(), json(std::string(client_id))),
                   admitted.end());
  }
  json& tokens = gateway["tokens"];
  if (tokens.is_object()) {
    for (auto it = tokens.begin(); it != tokens.end();) {
      // erase returns the iterator after the removed entry, so the loop advances by hand only when
      // nothing was removed.
      it = it.value() == json(std::string(client_id)) ? tokens.erase(it) : std::next(it);
    }
  }
  UnlistDevice(doc, client_id);
}

NetworkApi::NetworkApi(ApiContext& context, Log log, SessionLookup uid_of)
    : context_(context), log_(std::move(log)), uid_of_(std::move(uid_of)) {}

std::optional<std::int32_t> NetworkApi::Uid(std::string_view authorization) const {
  // Without a lookup function, every call is treated as having no session.
  return uid_of_ ? uid_of_(authorization) : std::nullopt;
}

ApiReply NetworkApi::NetworkStatus(std::string_view authorization, std::string_view client_id) {
  std::optional<std::int32_t> uid = Uid(authorization);
  if (!uid) return AccountApi::SessionExpiredReply();
  // The account is copied out of the state, and the log and reply use that copy. The call still
  // creates the account in the state the first time the uid is seen.
  json account = context_.state.With([&](json& doc) { return NetworkAccountOf(doc, *uid); });
  log_("network status uid " + std::to_string(*uid) + " client " + std::string(client_id) + ": " +
       std::to_string(account["devices"].size()) + " online, limit " +
       std::to_string(LimitOf(account)));
  return Reply(200, "ok",
               {{"maxdevicecount", LimitOf(account)}, {"onlinedevices", account["devices"]}});
}

ApiReply NetworkApi::StartNetwork(std::string_view authorization, std::string_view client_id,
                                  std::string_view body) {
  std::optional<std::int32_t> uid = Uid(authorization);
  if (!uid) return AccountApi::SessionExpiredReply();
  auto form = ParseForm(body);
  std::string gw_address = Field(form, "gw_address");
  std::string gw_port = Field(form, "gw_port");
  std::string off_client = Field(form, "off_client");
  log_("start network uid " + std::to_string(*uid) + ": " + std::string(body));
  return context_.state.With([&](json& doc) -> ApiReply {
    // Every body is recorded, including ones refused below, so tests can inspect what the client
    // sent.
    doc["network"]["start_bodies"].push_back(std::string(body));
    // gw_id must equal probe.gw_id in the state ("dev-gateway" when unset), and gw_address,
    // gw_port and mac must all be present.
    if (Field(form, "gw_id") != doc["probe"].value("gw_id", "dev-gateway") || gw_address.empty() ||
        gw_port.empty() || Field(form, "mac").empty()) {
      return Reply(400, "未知的热点网关");
    }
    // The off_client kick comes before the limit check, so a full account can replace one of its
    // devices in the same call. Naming the caller's own client id kicks nothing.
    if (!off_client.empty() && off_client != client_id) DropGatewayClient(doc, off_client);
    json& account = NetworkAccountOf(doc, *uid);
    // Checked before a token is issued, so a refused start leaves no token behind.
    if (LimitReached(account, client_id)) return Reply(403, "在线设备数已达上限");
    std::string token = IssueToken(doc, client_id);
    if (token.empty()) return Reply(500, "服务器繁忙");
    // Listed only after a token exists, so a failed token leaves the device list unchanged.
    ListDevice(account, client_id);
    // The gateway that redirected the client is where it logs in.
    return Reply(
        200, "ok",
        {{"url", "http://" + gw_address + ":" + gw_port + "/wifidog/auth?token=" + token}});
  });
}

ApiReply NetworkApi::WxClientApply(std::string_view authorization, std::string_view client_id,
                                   std::string_view body) {
  std::optional<std::int32_t> uid = Uid(authorization);
  if (!uid) return AccountApi::SessionExpiredReply();
  log_("apply uid " + std::to_string(*uid) + ": " + std::string(body));
  // The body must begin with "auth=" and carry a non-empty auth value. "auth=abc" passes, while
  // "auth=" and "x=1&auth=abc" are refused.
  if (body.substr(0, 5) != "auth=" || Field(ParseForm(body), "auth").empty()) {
    return Reply(400, "认证参数错误");
  }
  return context_.state.With([&](json& doc) -> ApiReply {
    doc["network"]["start_bodies"].push_back(std::string(body));
    json& account = NetworkAccountOf(doc, *uid);
    if (LimitReached(account, client_id)) return Reply(403, "在线设备数已达上限");
    std::string token = IssueToken(doc, client_id);
    if (token.empty()) return Reply(500, "服务器繁忙");
    ListDevice(account, client_id);
    // The login URL points at this program's gateway listener, whichever gateway the client came
    // through.
    return Reply(200, "ok",
                 {{"wifiLoginUrl",
                   "http://127.0.0.1:" + std::to_string(context_.ports.gateway) + "/wxlogin"},
                  {"netToken", token}});
  });
}

ApiReply NetworkApi::StopNetwork(std::string_view authorization, std::string_view client_id) {
  std::optional<std::int32_t> uid = Uid(authorization);
  if (!uid) return AccountApi::SessionExpiredReply();
  std::string url = context_.state.With([&](json& doc) {
    // The device goes offline even when no logout URL follows.
    UnlistDevice(doc, client_id);
    const json& gateway = doc["gateway"];
    const json& admitted = gateway["admitted"];
    const bool in =
        admitted.is_array() &&
        std::find(admitted.begin(), admitted.end(), json(std::string(client_id))) != admitted.end();
    // A client that is not admitted at the gateway, or that holds no token, gets an empty url.
    if (!in || !gateway["tokens"].is_object()) return std::string();
    // Tokens stay in place here. The first token held by the client, in key order, goes into the
    // logout URL.
    for (const auto& [token, who] : gateway["tokens"].items()) {
      if (who == json(std::string(client_id))) {
        return "http://127.0.0.1:" + std::to_string(context_.ports.gateway) +
               "/wifidog/logout?token=" + token;
      }
    }
    return std::string();
  });
  log_("stop network client " + std::string(client_id) + (url.empty() ? " (not admitted)" : ""));
  return Reply(200, "ok", {{"url", url}});
}

// An empty client id drops every admitted client. Returns how many were dropped; entries that are
// not text are ignored.
int NetworkApi::Drop(std::string_view client_id) {
  return context_.state.With([&](json& doc) {
    std::vector<std::string> gone;
    const json& admitted = doc["gateway"]["admitted"];
    if (admitted.is_array()) {
      for (const json& id : admitted) {
        if (id.is_string() && (client_id.empty() || id == json(std::string(client_id)))) {
          gone.push_back(id.get<std::string>());
        }
      }
    }
    // Ids are collected first because DropGatewayClient erases from the admitted array that was
    // being walked.
    for (const std::string& id : gone) DropGatewayClient(doc, id);
    return static_cast<int>(gone.size());
  });
}

ApiReply NetworkApi::ProxyNodeInfo(std::string_view body) {
  // No session check is made. The answer is fixed contact data, with only the proxyNode value
  // placed into the name.
  std::string node = Field(ParseForm(body), "proxyNode");
  return Reply(200, "ok",
               {{"name", "塔沃WiFi 节点 " + node},
                {"serviceqq", "800000000"},
                {"qqGroup", "100000000"},
                {"customerPhone", "400-000-0000"},
                {"saleAddress", "本地测试服务"},
                {"salePhone", "010-00000000"}});
}

// The routes keep a reference to `api`, so it has to outlive the serving of `service`.
void RegisterNetworkApi(httplib::Server& service, NetworkApi& api) {
  // Passes the reply's own HTTP status and JSON text through unchanged.
  auto send = [](httplib::Response& res, const ApiReply& reply) {
    res.status = reply.http_status;
    res.set_content(reply.json, "application/json; charset=utf-8");
  };
  // A missing header reads as empty text, which is handed to the session lookup as it is.
  auto auth = [](const httplib::Request& req) { return req.get_header_value("Authorization"); };
  auto client = [](const httplib::Request& req) { return req.get_header_value("X-CLIENT-ID"); };

  service.Get("/api/client/networkstatus",
              [&api, send, auth, client](const httplib::Request& req, httplib::Response& res) {
                send(res, api.NetworkStatus(auth(req), client(req)));
              });
  service.Post("/api/client/startnetwork",
               [&api, send, auth, client](const httplib::Request& req, httplib::Response& res) {
                 send(res, api.StartNetwork(auth(req), client(req), req.body));
               });
  service.Post("/api/wxclient/apply",
               [&api, send, auth, client](const httplib::Request& req, httplib::Response& res) {
                 send(res, api.WxClientApply(auth(req), client(req), req.body));
               });
  service.Get("/api/client/stopnetwork",
              [&api, send, auth, client](const httplib::Request& req, httplib::Response& res) {
                send(res, api.StopNetwork(auth(req), client(req)));
              });
  // Control: the gateway forgets a client (every client without ?client=), as when its
  // session there times out; the service then counts that device offline.
  service.Post("/_control/network/drop",
               [&api](const httplib::Request& req, httplib::Response& res) {
                 // The client parameter is empty when absent, which Drop treats as every client.
                 ReplyJson(res, {{"dropped", api.Drop(req.get_param_value("client"))}});
               });
  service.Post("/api/client/proxynodeinfo",
               [&api, send](const httplib::Request& req, httplib::Response& res) {
                 send(res, api.ProxyNodeInfo(req.body));
               });
}

}  // namespace tw::devservice
