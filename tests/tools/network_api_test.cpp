// The local service's go-online side over real HTTP, in process: the gateway's redirect
// until the login address is called, the device limit with sign-off, the logout address
// from stop network, the probe modes.
#include "tools/devservice/network_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "tools/devservice/listener.h"

namespace tw::devservice {
namespace {

using json = nlohmann::json;

// Three in-process listeners bind kernel-chosen ports (Bind(0)). They share one State through the
// ApiContext, have the network, control and probe handlers registered, are started, and the probe
// is put into gateway mode before each test.
class NetworkApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Listener* l : {&service_, &probe_, &gateway_}) ASSERT_TRUE(l->Bind(0));
    // The context is built after binding so that Ports carries the real port numbers, which the
    // handlers put into the addresses they hand out.
    context_ = std::make_unique<ApiContext>(
        ApiContext{state_, Ports{service_.port(), probe_.port(), gateway_.port()}, nullptr});
    // "APIV3 u7" is a session of uid 7; anything else is none.
    api_ = std::make_unique<NetworkApi>(
        *context_, [](const std::string&) {},
        [](std::string_view auth) -> std::optional<std::int32_t> {
          if (auth == "APIV3 u7") return 7;
          return std::nullopt;
        });
    // Routes are registered before Start, so no request reaches a listener without its handlers.
    RegisterNetworkApi(service_.server(), *api_);
    RegisterControlApi(service_.server(), *context_);
    RegisterProbeApi(probe_.server(), gateway_.server(), *context_);
    for (Listener* l : {&service_, &probe_, &gateway_}) l->Start();
    // SetMode goes through the control API over HTTP, so it can only run once the listeners have
    // started.
    SetMode("gateway");
  }
  void TearDown() override {
    for (Listener* l : {&service_, &probe_, &gateway_}) l->Stop();
  }

  void SetMode(const std::string& mode) {
    httplib::Client c("127.0.0.1", service_.port());
    auto res = c.Post("/_control/probe?mode=" + mode, "", "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
  }
  void Patch(const json& patch) {
    httplib::Client c("127.0.0.1", service_.port());
    auto res = c.Post("/_control/state", patch.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
  }
  // Every request carries the u7 session unless a test passes its own headers.
  static httplib::Headers Headers(const std::string& client) {
    return {{"X-CLIENT-ID", client}, {"Authorization", "APIV3 u7"}};
  }
  // Status and Location of the probe for `client`.
  std::pair<int, std::string> Probe(const std::string& client) {
    httplib::Client c("127.0.0.1", probe_.port());
    auto res = c.Get("/", Headers(client));
    // A status of 0 means no answer arrived at all.
    if (!res) return {0, ""};
    return {res->status, res->get_header_value("Location")};
  }
  json Product(const std::string& client, const std::string& path,
               std::optional<std::string> body = std::nullopt,
               httplib::Headers headers = httplib::Headers()) {
    // Empty headers mean "use the default", so a test that needs the session missing passes only
    // X-CLIENT-ID.
    if (headers.empty()) headers = Headers(client);
    httplib::Client c("127.0.0.1", service_.port());
    // With a body the call is a form POST; without one it is a GET.
    auto res = body ? c.Post(path, headers, *body, "application/x-www-form-urlencoded")
                    : c.Get(path, headers);
    if (!res) return json();
    return json::parse(res->body, nullptr, false);
  }
  // GET of an address the service handed out ("http://127.0.0.1:PORT/PATH").
  json Call(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:" + std::to_string(gateway_.port());
    // Addresses from the service must point at the gateway listener; the prefix is stripped,
    // leaving path and query for the request.
    EXPECT_EQ(url.rfind(prefix + "/", 0), 0u) << url;
    httplib::Client c("127.0.0.1", gateway_.port());
    auto res = c.Get(url.substr(prefix.size()));
    if (!res) return json();
    return json::parse(res->body, nullptr, false);
  }
  static std::string QueryOf(const std::string& location) {
    return location.substr(location.find('?') + 1);
  }

  // The handlers keep this State; tests read state_.Snapshot() directly to see what they recorded.
  State state_;
  Listener service_{"service", [](const std::string&) {}};
  Listener probe_{"probe", [](const std::string&) {}};
  Listener gateway_{"gateway", [](const std::string&) {}};
  std::unique_ptr<ApiContext> context_;
  std::unique_ptr<NetworkApi> api_;
};

TEST_F(NetworkApiTest, GatewayRedirectsUntilLoginThenAnswers200UntilLogout) {
  auto [status, location] = Probe("C-A");
  ASSERT_EQ(status, 302);
  std::string query = QueryOf(location);
  // The gateway redirect carries the parameters that startnetwork then receives as its form body,
  // unchanged.
  for (const char* name : {"gw_id=", "gw_address=127.0.0.1", "gw_port=", "mac=", "url="}) {
    EXPECT_NE(query.find(name), std::string::npos) << name << " in " << query;
  }
  json start = Product("C-A", "/api/client/startnetwork", query);
  ASSERT_EQ(start["status"], 200) << start.dump();
  std::string url = start["data"]["url"];
  EXPECT_EQ(Probe("C-A").first, 302) << "not admitted before the login address is called";
  EXPECT_EQ(Call(url)["status"], 200);
  EXPECT_EQ(Probe("C-A").first, 200);
  EXPECT_EQ(Probe("C-B").first, 302) << "another client id is not admitted";
  // Keeping the address up to and including its first '=' and replacing the value forges the
  // token, which gets 403.
  EXPECT_EQ(Call(url.substr(0, url.find('=') + 1) + "forged")["status"], 403);

  json online = Product("C-A", "/api/client/networkstatus")["data"]["onlinedevices"];
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(online[0]["clientId"], "C-A");

  std::string logout = Product("C-A", "/api/client/stopnetwork")["data"]["url"];
  ASSERT_FALSE(logout.empty());
  EXPECT_EQ(Call(logout)["status"], 200);
  EXPECT_EQ(Probe("C-A").first, 302);
  // After the logout address is called, stopnetwork hands out an empty address.
  EXPECT_EQ(Product("C-A", "/api/client/stopnetwork")["data"]["url"], "")
      << "nothing to log out of any more";
}

TEST_F(NetworkApiTest, DeviceLimitIsEnforcedAndOffClientSignsADeviceOff) {
  // The device limit is 2 and two devices, D1 and D2, are already online, so C-A can only start by
  // signing one off.
  Patch({{"network",
          {{"limit", 2},
           {"devices",
            {{{"method", "电脑"}, {"beginTime", "2015-08-27 10:00"}, {"clientId", "D1"}},
             {{"method", "手机"}, {"beginTime", "2015-08-27 11:00"}, {"clientId", "D2"}}}}}}});
  json status = Product("C-A", "/api/client/networkstatus");
  EXPECT_EQ(status["data"]["maxdevicecount"], 2);
  EXPECT_EQ(status["data"]["onlinedevices"].size(), 2u);

  std::string query = QueryOf(Probe("C-A").second);
  // Refused with 403 at the limit; naming off_client=D2 replaces D2, and C-A is listed after D1.
  EXPECT_EQ(Product("C-A", "/api/client/startnetwork", query)["status"], 403);
  json start = Product("C-A", "/api/client/startnetwork", query + "&off_client=D2");
  ASSERT_EQ(start["status"], 200) << start.dump();
  EXPECT_EQ(Call(start["data"]["url"])["status"], 200);
  json after = Product("C-A", "/api/client/networkstatus")["data"]["onlinedevices"];
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["clientId"], "D1");
  EXPECT_EQ(after[1]["clientId"], "C-A");
  // start_bodies records each startnetwork body in order, the refused one included, so the second
  // is the off_client request.
  json bodies = state_.Snapshot()["network"]["start_bodies"];
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], query + "&off_client=D2");
}

TEST_F(NetworkApiTest, ApplyHotspotAdmitsThroughTheTokenAndDeadProbeAnswers503) {
  SetMode("apply");
  auto [status, location] = Probe("C-A");
  ASSERT_EQ(status, 302);
  std::string query = QueryOf(location);
  // Apply mode redirects with a query that begins "auth="; wxclient/apply returns the login
  // address and netToken that admit only C-A.
  ASSERT_EQ(query.rfind("auth=", 0), 0u) << query;
  json apply = Product("C-A", "/api/wxclient/apply", query);
  ASSERT_EQ(apply["status"], 200) << apply.dump();
  std::string login = apply["data"]["wifiLoginUrl"];
  EXPECT_EQ(Call(login + "?token=" + apply["data"]["netToken"].get<std::string>())["status"], 200);
  EXPECT_EQ(Probe("C-A").first, 200);
  EXPECT_EQ(Probe("C-B").first, 302);

  httplib::Client c("127.0.0.1", service_.port());
  // The drop endpoint signs off every admitted client (one here), so C-A is redirected again and
  // no device is online.
  auto dropped = c.Post("/_control/network/drop", "", "text/plain");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(json::parse(dropped->body)["dropped"], 1);
  EXPECT_EQ(Probe("C-A").first, 302);
  EXPECT_TRUE(Product("C-A", "/api/client/networkstatus")["data"]["onlinedevices"].empty());

  SetMode("dead");
  // Dead mode answers 503 to every client, while online mode answers 200 even to a client never
  // admitted.
  EXPECT_EQ(Probe("C-A").first, 503);
  SetMode("online");
  EXPECT_EQ(Probe("C-B").first, 200);
}

TEST_F(NetworkApiTest, RequestsWithoutASessionAreAnswered401) {
  for (const char* path : {"/api/client/networkstatus", "/api/client/stopnetwork"}) {
    // A client id without an Authorization session gets 401 on each network route, startnetwork
    // included.
    EXPECT_EQ(Product("C-A", path, std::nullopt, {{"X-CLIENT-ID", "C-A"}})["status"], 401) << path;
  }
  EXPECT_EQ(
      Product("C-A", "/api/client/startnetwork", "gw_id=x", {{"X-CLIENT-ID", "C-A"}})["status"],
      401);
}

}  // namespace
}  // namespace tw::devservice
