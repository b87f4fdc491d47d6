/*
 * Runs the built devservice program as a child process through DevServiceProcess and talks to it
 * over HTTP on 127.0.0.1. Its service port answers the API and the /_control endpoints, which
 * change or read its state. Its probe port answers according to the mode set through
 * /_control/probe, and the gateway listener's port is read from the probe's redirect. Each fixture
 * test gets a fresh process. The last test starts the program with its own arguments and checks
 * the exit status on bad ones.
 */
#include <algorithm>
#include <chrono>
#include <thread>
#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/devservice_process.h"

namespace tw::test {
namespace {

// TW_BINARY_DIR comes from the build, so the test runs the program from the build tree.
const std::string kProgram = std::string(TW_BINARY_DIR) + "/bin/devservice";

// Returns null on a transport failure or a non-200 answer; parse with exceptions off yields a
// discarded value for a bad body, so callers' is_object or comparison checks fail instead of
// throwing.
nlohmann::json GetJson(httplib::Client& client, const std::string& path) {
  auto res = client.Get(path.c_str());
  if (!res || res->status != 200) return nullptr;
  return nlohmann::json::parse(res->body, nullptr, false);
}

// service_ is a member, so the process starts when the fixture is built and stops with it.
class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.running()) << service_.Log();
    ASSERT_GT(service_.service_port(), 0);
  }
  // A new client per call; the helpers share no connection state.
  httplib::Client Service() { return httplib::Client("127.0.0.1", service_.service_port()); }
  httplib::Client Probe() { return httplib::Client("127.0.0.1", service_.probe_port()); }
  // The ASSERTs here end only this helper, not the calling test, so a failed mode switch still
  // lets the test run on and fail at its own checks.
  void SetProbeMode(const std::string& mode) {
    auto c = Service();
    auto res = c.Post(("/_control/probe?mode=" + mode).c_str(), "", "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
  }

  DevServiceProcess service_{kProgram};
};

TEST_F(DevServiceTest, ServiceIniPointsEveryHostAtTheListeners) {
  const std::string here = "127.0.0.1:" + std::to_string(service_.service_port());
  for (const char* key : {"account", "business", "product", "config", "analytics", "web"}) {
    EXPECT_EQ(service_.ini().at(key), here) << key;
  }
  EXPECT_NE(service_.probe_port(), service_.service_port());
  EXPECT_EQ(service_.ini().at("app_page"), "http://" + here + "/pages/app.html");
  // A 1024-bit RSA SubjectPublicKeyInfo is 162 bytes: 216 Base64 characters.
  EXPECT_EQ(service_.ini().at("public_key").size(), 216u);
  auto c = Service();
  auto help = c.Get("/web_pages_new/help.html");
  ASSERT_TRUE(help);
  EXPECT_EQ(help->status, 200);
}

TEST_F(DevServiceTest, ConfigurationChainAnswers) {
  auto c = Service();
  const auto cfg = GetJson(c, "/api/network/get_cfgserver");
  ASSERT_TRUE(cfg.is_object());
  ASSERT_TRUE(cfg["server_ips"].is_array());
  EXPECT_EQ(cfg["server_ips"][0]["server_ip"], "127.0.0.1");
  EXPECT_EQ(cfg["server_ips"][0]["server_port"], service_.service_port());
  EXPECT_EQ(GetJson(c, "/api/network/get_node_cfg"),
            (nlohmann::json{{"proxy_node", "node-dev-01"}}));
}

// The default mode answers 200. Portal mode redirects with the gateway parameters in the query,
// apply mode with a query that begins "auth=", and an unknown mode is refused with 400.
TEST_F(DevServiceTest, ProbeModes) {
  auto p = Probe();
  auto online = p.Get("/");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->status, 200);

  SetProbeMode("portal");
  auto portal = p.Get("/");
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->status, 302);
  const std::string location = portal->get_header_value("Location");
  // If the Location has no '?', find gives npos and npos + 1 wraps to 0, so the whole Location is
  // searched.
  const std::string query = location.substr(location.find('?') + 1);
  for (const char* part : {"gw_id=", "gw_address=127.0.0.1", "gw_port=", "mac="}) {
    EXPECT_NE(query.find(part), std::string::npos) << part << " in " << location;
  }

  SetProbeMode("apply");
  auto apply = p.Get("/");
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply->status, 302);
  const std::string apply_location = apply->get_header_value("Location");
  EXPECT_EQ(apply_location.substr(apply_location.find('?') + 1, 5), "auth=");

  auto c = Service();
  EXPECT_EQ(c.Post("/_control/probe?mode=sideways", "", "text/plain")->status, 400);
}

TEST_F(DevServiceTest, GatewayModeAdmitsTheClientWhoseTokenLoggedIn) {
  auto c = Service();
  SetProbeMode("gateway");
  ASSERT_EQ(
      c.Post("/_control/state", R"({"gateway":{"tokens":{"t9":"client-A"}}})", "application/json")
          ->status,
      200);
  auto p = Probe();
  const httplib::Headers a = {{"X-CLIENT-ID", "client-A"}};
  const httplib::Headers b = {{"X-CLIENT-ID", "client-B"}};
  EXPECT_EQ(p.Get("/", a)->status, 302);

  // The login address is the one the redirect names (the gateway listener).
  const std::string location = p.Get("/", a)->get_header_value("Location");
  const int gateway_port =
      std::stoi(location.substr(location.rfind(':', location.find('/', 7)) + 1));
  httplib::Client g("127.0.0.1", gateway_port);
  auto login = g.Get("/wifidog/auth?token=t9");
  ASSERT_TRUE(login);
  EXPECT_EQ(nlohmann::json::parse(login->body)["status"], 200);

  EXPECT_EQ(p.Get("/", a)->status, 200);
  // Only the client id tied to the token is admitted; client-B is still redirected.
  EXPECT_EQ(p.Get("/", b)->status, 302);
  EXPECT_EQ(GetJson(c, "/_control/state")["gateway"]["logins"], 1);
}

TEST_F(DevServiceTest, ReportsAreCountedAndRequestsLogged) {
  auto c = Service();
  // Clearing the request log first leaves exactly the two requests below to wait for.
  ASSERT_EQ(c.Delete("/_control/requests")->status, 200);
  const httplib::Headers id = {{"X-CLIENT-ID", "C-1"}};
  EXPECT_EQ(nlohmann::json::parse(c.Get("/report/appstart?isFirst=1", id)->body),
            (nlohmann::json{{"status", 200}}));
  // The online report needs a session: without one the account area answers 401.
  EXPECT_EQ(nlohmann::json::parse(c.Get("/v2/api/user/online")->body)["status"], 401);
  const auto state = GetJson(c, "/_control/state");
  EXPECT_EQ(state["reports"]["appstart"], 1);
  EXPECT_EQ(state["reports"]["last_is_first"], "1");
  EXPECT_EQ(state["reports"]["last_client_id"], "C-1");
  // Each request is logged by its own server thread after its answer went out, so two
  // requests in a row may be logged in either order.
  // A request's line is also written just after its answer went out: wait for both.
  auto logged = GetJson(c, "/_control/requests")["requests"].get<std::vector<std::string>>();
  // Polls for at most 500 * 10 ms, which is 5 seconds.
  for (int i = 0; i < 500 && logged.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    logged = GetJson(c, "/_control/requests")["requests"].get<std::vector<std::string>>();
  }
  std::sort(logged.begin(), logged.end());
  // The online request is logged with HTTP 200 even though its JSON status is 401.
  EXPECT_EQ(logged, (std::vector<std::string>{"service GET /report/appstart?isFirst=1 200",
                                              "service GET /v2/api/user/online 200"}));
  // A state patch must be a JSON object; an array is refused.
  EXPECT_EQ(c.Post("/_control/state", "[1,2]", "application/json")->status, 400);
}

TEST(DevServiceProgram, SeedPortBaseAndBadArguments) {
  char pattern[] = "/tmp/tw-devservice-seed-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string seed = dir + "/seed.json";
  std::ofstream(seed) << R"({"config": {"proxy_node": "node-seeded"}})";

  // A free block of three ports: the kernel's pick for one, tried as a base.
  int base = 0;
  {
    httplib::Server probe_port;
    // bind_to_any_port returns the kernel's free port, and the server is destroyed at the end of
    // the block, freeing it for the program to take as its base.
    base = probe_port.bind_to_any_port("127.0.0.1");
  }
  {
    DevServiceProcess seeded(kProgram, {"--seed", seed, "--port-base", std::to_string(base)});
    if (seeded.running()) {  // the two ports above it may be taken; then only the seed counts
      EXPECT_EQ(seeded.service_port(), base);
      EXPECT_EQ(seeded.probe_port(), base + 1);
      httplib::Client c("127.0.0.1", seeded.service_port());
      EXPECT_EQ(GetJson(c, "/api/network/get_node_cfg")["proxy_node"], "node-seeded");
      // Stop returns the child's exit status, which must be 0 after SIGTERM.
      EXPECT_EQ(seeded.Stop(), 0) << "SIGTERM ends it cleanly";
    }
  }
  {
    // Without --port-base the program picks its own ports, so this run must start and serve the
    // seed.
    DevServiceProcess seeded(kProgram, {"--seed", seed});
    ASSERT_TRUE(seeded.running()) << seeded.Log();
    httplib::Client c("127.0.0.1", seeded.service_port());
    EXPECT_EQ(GetJson(c, "/api/network/get_node_cfg")["proxy_node"], "node-seeded");
  }
  std::ofstream(dir + "/bad.json") << "{not json";
  // Each bad invocation must exit with status 2 and not be running: unparsable or missing seed, a
  // port above 65535, a flag without its value, and an unknown flag.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--seed", dir + "/bad.json"},
        {"--seed", dir + "/missing.json"},
        {"--port-base", "70000"},
        {"--port-base"},
        {"--frobnicate"}}) {
    DevServiceProcess bad(kProgram, args);
    EXPECT_FALSE(bad.running());
    EXPECT_EQ(bad.exit_status(), 2) << args[0];
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tw::test
