/*
 * Checks the request catalogue, the user agent text, the Envelope headers and the loading of
 * service endpoints. The catalogue maps each request kind to a method, a host role and a path.
 * Envelope collects client id, proxy node and token into header lines. ServiceConfig starts from
 * production endpoints, and an ini file (or one named by an environment variable) overrides the
 * roles it names. Each ServiceConfigTest case gets its own temporary directory and clears that
 * variable before and after, so files and settings do not leak between cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/core/envelope.h"
#include "client/core/request_catalogue.h"
#include "client/core/service_config.h"

namespace tw::client {
namespace {

// NetworkLoginUrl has an empty path, and ProductUpgrades carries a query string inside its path.
TEST(RequestCatalogue, KindsCarryTheirMethodHostAndPath) {
  struct Case {
    RequestKind kind;
    const char* name;
    const char* method;
    ServiceHost host;
    const char* path;
  };
  const Case cases[] = {
      {RequestKind::GetCfgServer, "GetCfgServer", "GET", ServiceHost::kConfig,
       "/api/network/get_cfgserver"},
      {RequestKind::GetNodeCfg, "GetNodeCfg", "GET", ServiceHost::kNode,
       "/api/network/get_node_cfg"},
      {RequestKind::ProbeGoOnline, "ProbeGoOnline", "GET", ServiceHost::kProbe, "/"},
      {RequestKind::UserLogin, "UserLogin", "POST", ServiceHost::kAccount, "/v2/api/user/login"},
      {RequestKind::OrderService, "OrderService", "POST", ServiceHost::kBusiness,
       "/api2/product/order/service"},
      {RequestKind::NetworkLoginUrl, "NetworkLoginUrl", "GET", ServiceHost::kUrl, ""},
      {RequestKind::ProductUpgrades, "ProductUpgrades", "GET", ServiceHost::kBusiness,
       "/api2/product/upgrades?app_id=tavololian"},
      {RequestKind::Report, "Report", "GET", ServiceHost::kAccount, "/v2/api/user/online"},
      {RequestKind::ProxyNodeInfo, "ProxyNodeInfo", "POST", ServiceHost::kProduct,
       "/api/client/proxynodeinfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ToString(c.kind), c.name);
    EXPECT_EQ(RequestMethod(c.kind), c.method);
    EXPECT_EQ(RequestHost(c.kind), c.host);
    EXPECT_EQ(RequestPath(c.kind), c.path);
  }
}

// Walks every kind by integer. Kinds 5, 19 and 23 are probes, always GET "/". Kinds 7 to 18
// inclusive check session status. Integers outside the range give no kind.
TEST(RequestCatalogue, KindGroups) {
  for (int i = 0; i < kRequestKindCount; ++i) {
    const RequestKind kind = *RequestKindFromInt(i);
    EXPECT_EQ(IsProbeKind(kind), i == 5 || i == 19 || i == 23) << i;
    EXPECT_EQ(ChecksSessionStatus(kind), i >= 7 && i <= 18) << i;
    if (IsProbeKind(kind)) {
      EXPECT_EQ(RequestPath(kind), "/");
      EXPECT_EQ(RequestMethod(kind), "GET");
    }
  }
  EXPECT_FALSE(RequestKindFromInt(-1));
  EXPECT_FALSE(RequestKindFromInt(25));
  EXPECT_TRUE(UsesOwnConnection(RequestKind::UserLogin));
  EXPECT_FALSE(UsesOwnConnection(RequestKind::PaymentMy));
  EXPECT_TRUE(IsSharedHost(ServiceHost::kProduct));
  EXPECT_FALSE(IsSharedHost(ServiceHost::kConfig));
}

// The template takes the version text and the kernel's major.minor. An empty version leaves its
// slot empty, and minor 12 prints as "12" without padding.
TEST(UserAgent, TemplateWithVersionAndKernel) {
  EXPECT_EQ(BuildUserAgent("2.3.1.0", 6, 1),
            "varuvorode/2.3.1.0;windows/6.1;pc/pc;zh;pctavolowifi");
  EXPECT_EQ(BuildUserAgent("", 6, 12), "varuvorode/;windows/6.12;pc/pc;zh;pctavolowifi");
  EXPECT_EQ(FormatVersionText(std::array<std::uint16_t, 4>{2, 3, 1, 65535}), "2.3.1.65535");
  EXPECT_EQ(FormatVersionText(std::nullopt), "");
  // The test program carries no version note of its own.
  const std::string agent = ClientUserAgent();
  EXPECT_EQ(agent.rfind("varuvorode/", 0), 0u);
  EXPECT_NE(agent.find(";windows/"), std::string::npos);
  // 22 is the length of the fixed tail after the kernel version.
  EXPECT_EQ(agent.substr(agent.size() - 22), ";pc/pc;zh;pctavolowifi");
}

// Each header ends in CRLF, and empty ids still produce their lines. The token adds an
// Authorization line with the "APIV3 " prefix. HeaderLines(true) puts the content type header
// first.
TEST(Envelope, HeaderBlockHasTwoLinesWithoutTokenAndThreeWithIt) {
  Envelope e;
  EXPECT_EQ(e.HeaderBlock(), "X-CLIENT-ID: \r\nX-Proxy-Node: \r\n");
  EXPECT_EQ(e.HeaderLines(false), (std::vector<std::string>{"X-CLIENT-ID: ", "X-Proxy-Node: "}));
  e.SetClientId("C1");
  e.SetProxyNode("N1");
  EXPECT_EQ(e.HeaderBlock(), "X-CLIENT-ID: C1\r\nX-Proxy-Node: N1\r\n");
  e.SetAuthToken("app=varuvorode&uid=1");
  EXPECT_EQ(e.HeaderBlock(),
            "X-CLIENT-ID: C1\r\nX-Proxy-Node: N1\r\nAuthorization: APIV3 app=varuvorode&uid=1\r\n");
  EXPECT_EQ(
      e.HeaderLines(true),
      (std::vector<std::string>{std::string(kContentTypeHeader), "X-CLIENT-ID: C1",
                                "X-Proxy-Node: N1", "Authorization: APIV3 app=varuvorode&uid=1"}));
  // A value from an answer cannot add lines of its own.
  e.SetProxyNode("N2\r\nX-Other: 1");
  // CR and LF are removed from the value, so the injected text stays inside the proxy node header.
  EXPECT_EQ(e.ProxyNode(), "N2X-Other: 1");
}

// Without a port the default (80 here) applies, and brackets around an IPv6 address are removed.
// Port 0, ports above 65535, an empty or non-digit port, a missing host, a path, user info and an
// unclosed bracket are rejected.
TEST(ParseHostPort, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"api.tavolowifi.example", true, "api.tavolowifi.example", 80},
      {"127.0.0.1:43210", true, "127.0.0.1", 43210},
      {"[::1]:8080", true, "::1", 8080},
      {"[::1]", true, "::1", 80},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:", false, "", 0},
      {"host:8x", false, "", 0},
      {":80", false, "", 0},
      {"", false, "", 0},
      {"evil.example/path", false, "", 0},
      {"user@host", false, "", 0},
      {"[::1", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseHostPort(c.text, 80);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed->host, c.host);
      EXPECT_EQ(parsed->port, c.port);
    }
  }
}

class ServiceConfigTest : public ::testing::Test {
 protected:
  // The seed and test name make the directory unique per run and per test. Clearing the variable
  // stops a shell setting from redirecting the loads.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("tw-service-config-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    unsetenv("TAVOLOWIFI_SERVICE_INI");
  }
  void TearDown() override {
    unsetenv("TAVOLOWIFI_SERVICE_INI");
    std::filesystem::remove_all(dir_);
  }
  // Each call truncates and rewrites service.ini, so a loop can try one file after another.
  void Write(const std::string& text) { std::ofstream(dir_ / "service.ini") << text; }
  std::filesystem::path dir_;
};

// No file means production endpoints with default ports: 80 for account and 9527 for config. The
// public key is 216 characters, and the node role has no host.
TEST_F(ServiceConfigTest, MissingFileMeansProduction) {
  const ServiceConfig c = LoadServiceConfig(dir_.string());
  const ServiceConfig p = ServiceConfig::Production();
  EXPECT_EQ(c.account.host, p.account.host);
  EXPECT_EQ(c.account.port, 80);
  EXPECT_EQ(c.config.port, 9527);
  EXPECT_EQ(c.password_key, "Xr1HyvY7dBb0Sd7XdJc6Bq==");
  EXPECT_EQ(c.public_key.size(), 216u);
  EXPECT_EQ(c.EndpointFor(ServiceHost::kNode).host, "");
}

// CRLF line ends are accepted. A value without a port gets the role's default (80 for business,
// 9527 for config). Keys not in the file keep production values. A successful load clears the
// stale error text.
TEST_F(ServiceConfigTest, FileOverridesWhatItNamesAndDefaultPortsApply) {
  Write(
      "[service]\r\n"
      "account=127.0.0.1:40001\r\n"
      "business=biz.test\r\n"
      "config=cfg.test\r\n"
      "probe=127.0.0.1:40002\r\n"
      "web=127.0.0.1:40003\r\n"
      "public_key=QUJD\r\n");
  std::string error = "stale";
  const ServiceConfig c = LoadServiceConfig(dir_.string(), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(c.EndpointFor(ServiceHost::kAccount).host, "127.0.0.1");
  EXPECT_EQ(c.EndpointFor(ServiceHost::kAccount).port, 40001);
  EXPECT_EQ(c.business.host, "biz.test");
  EXPECT_EQ(c.business.port, 80);
  EXPECT_EQ(c.config.host, "cfg.test");
  EXPECT_EQ(c.config.port, 9527);
  EXPECT_EQ(c.probe.port, 40002);
  EXPECT_EQ(c.product.host, ServiceConfig::Production().product.host) << "absent key";
  EXPECT_EQ(c.analytics.host, ServiceConfig::Production().analytics.host) << "absent key";
  EXPECT_EQ(c.HelpPageUrl(), "http://127.0.0.1:40003/web_pages_new/help.html");
  EXPECT_EQ(c.public_key, "QUJD");
  EXPECT_EQ(c.password_key, "Xr1HyvY7dBb0Sd7XdJc6Bq==");
}

// A value that does not parse, or a file that cannot be read, is an error naming the
// file and the key: the client stops rather than send that role's traffic elsewhere.
TEST_F(ServiceConfigTest, ValuesThatDoNotParseAreErrorsNamingFileAndKey) {
  const std::string path = (dir_ / "service.ini").string();
  struct Case {
    const char* file;
    const char* says;  // in the error after the path
  } cases[] = {
      {"[service]\naccount=127.0.0.1:40001\nproduct=bad host:1\n",
       "[service] product = \"bad host:1\""},
      {"[service]\nbusiness=biz.test:0\n", "[service] business"},
      {"[service]\nconfig=cfg.test:99999\n", "[service] config"},
      {"[service]\nanalytics=http://stat.test/\n", "[service] analytics"},
      {"[service]\nprobe=[::1\n", "[service] probe"},
      {"[service]\nweb=www test\n", "[service] web"},
      {"[service]\naccount=acc.test:80x\n", "[service] account"},
  };
  for (const Case& c : cases) {
    Write(c.file);
    std::string error;
    LoadServiceConfig(dir_.string(), &error);
    // Each error starts with the file path and the section and key; the first case also quotes the
    // value. Each error names the expected host[:port] form.
    EXPECT_EQ(error.rfind(path + ": " + c.says, 0), 0u) << c.file << " -> " << error;
    EXPECT_NE(error.find("host[:port]"), std::string::npos) << error;
  }
  std::filesystem::remove(path);
  // A FIFO exists at the path but is not a regular file, and the loader reports that instead of
  // reading it.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string error;
  LoadServiceConfig(dir_.string(), &error);
  EXPECT_EQ(error, path + ": cannot be read as a regular file");
}

// The whole probe URL and the body of an open network; a malformed URL stops the start.
TEST_F(ServiceConfigTest, ProbeUrlAndItsOpenNetworkBody) {
  // probe_url replaces the probe host and port, and its path is used for ProbePeriodic only. Other
  // kinds keep their catalogue paths. Without probe_response the probe expects a 204.
  Write("[service]\nprobe=ignored.test:1\nprobe_url=http://127.0.0.1:40002/generate_204\n");
  std::string error;
  ServiceConfig c = LoadServiceConfig(dir_.string(), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(c.probe.host, "127.0.0.1");
  EXPECT_EQ(c.probe.port, 40002);
  EXPECT_EQ(c.PathFor(RequestKind::ProbePeriodic), "/generate_204");
  EXPECT_EQ(c.PathFor(RequestKind::UserLogin), RequestPath(RequestKind::UserLogin));
  EXPECT_TRUE(c.ProbeExpects204());
  EXPECT_FALSE(c.probe_response.has_value());
  EXPECT_EQ(c.ProbeUrl(), "http://127.0.0.1:40002/generate_204");

  // A URL without a port gets 80. A probe_response means the body is compared instead of expecting
  // 204. The reused error string is reset by the successful load.
  Write("[service]\nprobe_url=http://check.test/online.txt\nprobe_response=TavoloWiFi online\n");
  c = LoadServiceConfig(dir_.string(), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(c.probe.port, 80);
  EXPECT_EQ(c.probe_path, "/online.txt");
  EXPECT_EQ(c.probe_response, "TavoloWiFi online");
  EXPECT_FALSE(c.ProbeExpects204());

  // Without probe_url: today's host, path "/", no body.
  Write("[service]\nprobe=127.0.0.1:40009\n");
  c = LoadServiceConfig(dir_.string(), &error);
  EXPECT_EQ(c.ProbeUrl(), "http://127.0.0.1:40009/");
  EXPECT_FALSE(c.probe_response.has_value());

  // Rejected forms: https, an empty host, an out-of-range port, a missing scheme, and a space in
  // the host or path. Each error quotes the bad value.
  for (const char* bad : {"https://check.test/", "http://:80/", "http://check.test:99999/x",
                          "check.test/", "http://check test/", "http://check.test/a b"}) {
    Write(std::string("[service]\nprobe_url=") + bad + "\n");
    LoadServiceConfig(dir_.string(), &error);
    EXPECT_EQ(error.rfind((dir_ / "service.ini").string() + ": [service] probe_url = \"" + bad,
                          0),
              0u)
        << bad << " -> " << error;
  }
}

// The environment variable wins over the directory's own service.ini, which names a different
// host.
TEST_F(ServiceConfigTest, EnvironmentNamesTheFile) {
  const auto other = dir_ / "elsewhere.ini";
  std::ofstream(other) << "[service]\naccount=acc.test:81\n";
  Write("[service]\naccount=wrong.test\n");
  setenv("TAVOLOWIFI_SERVICE_INI", other.c_str(), 1);
  EXPECT_EQ(ServiceIniPath(dir_.string()), other.string());
  const ServiceConfig c = LoadServiceConfig(dir_.string());
  EXPECT_EQ(c.account.host, "acc.test");
  EXPECT_EQ(c.account.port, 81);
}

}  // namespace
}  // namespace tw::client
