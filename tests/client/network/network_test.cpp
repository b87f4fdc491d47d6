// The go-online controller and the device dialog on the real main document: presses go
// through the engine and the window's routing, answers through OnResponse, requests are
// recorded by the send seam (the start report goes out for real, to a loopback server).
#include "client/network/network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/go_online_panel.h"
#include "client/core/list_limits.h"
#include "client/core/settings.h"
#include "client/network/probe.h"
#include "platform/system/profile.h"
#include "tests/support/loopback_server.h"
#include "tests/support/ui_folder.h"

namespace tw::client {
namespace {

namespace fs = std::filesystem;
using htmlayout::Answer;
using htmlayout::CMainWindow;

using UiFolder = tw::test::UiFolder;

// One request the send seam recorded in place of sending it: its kind, the target host and port,
// the path, and a body only for requests that carry one. Kinds() reduces the list to kinds so that
// tests can compare whole sequences at once.
struct Sent {
  RequestKind kind;
  tw::http::Endpoint endpoint;
  std::string path;
  std::optional<std::string> body;
};

// kGatewayQuery is exactly the query part of kGatewayLocation. Start tests expect the body to
// equal this query, so the two constants must change together.
constexpr const char* kGatewayQuery = "gw_id=A&gw_address=10.0.0.1&gw_port=2060&mac=AA:BB&url=x";
constexpr const char* kGatewayLocation =
    "http://10.0.0.1:2060/login?gw_id=A&gw_address=10.0.0.1&gw_port=2060&mac=AA:BB&url=x";

// Runs the real main window on a headless desktop with a manual clock, with a real Transport and
// the network controller installed. The send, open-page and watch seams record what they get
// instead of acting, and the connectivity seam reads connected_.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so after the call pattern names the directory it made.
    // An ASSERT failure here ends SetUp, and the test body does not run.
    char pattern[] = "/tmp/tw_network_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The handler is registered before Start so the first start report is already answered. The
    // count is atomic because the server increments it on its own thread while the test reads it.
    analytics_.server().Get("/report/appstart",
                            [this](const httplib::Request&, httplib::Response& res) {
                              ++reports_;
                              res.set_content(R"({"status":200})", "application/json");
                            });
    // Start returns the port the loopback server took. That port goes into the analytics endpoint
    // below, which sends the start report to this server.
    int port = analytics_.Start();
    clock_ = std::make_shared<tw::desktop::ManualClock>();
    desktop_ = tw::desktop::CreateHeadlessDesktop(clock_);
    context_.desktop = desktop_.get();
    context_.config = ServiceConfig::Production();
    context_.config.app_page.clear();
    context_.config.analytics = {"127.0.0.1", static_cast<std::uint16_t>(port)};
    // The Transport is built only after the analytics endpoint has been written into the config it
    // is given.
    transport_ = std::make_unique<Transport>(*desktop_, context_.config);
    context_.transport = transport_.get();
    window_ = std::make_unique<CMainWindow>(context_, pack_);
    // Each seam stands in for a side effect that the tests observe or drive by hand.
    NetworkSeams seams;
    seams.connected = [this] { return connected_; };
    seams.send = [this](RequestKind kind, const tw::http::Endpoint& endpoint, std::string path,
                        std::optional<std::string> body) {
      sent_.push_back({kind, endpoint, std::move(path), std::move(body)});
    };
    seams.open_page = [this](const std::string& url) { opened_.push_back(url); };
    // The change callback is kept so a test can raise network news itself. The returned shared_ptr
    // only serves as the watch handle.
    seams.watch = [this](std::function<void(const std::string&)> changed) {
      network_changed_ = std::move(changed);
      return std::make_shared<int>(0);
    };
    // The controller is installed before Create. By the end of SetUp the configuration request is
    // already in sent_ (the first test checks this), so tests that count requests clear sent_
    // first.
    controller_ = InstallNetwork(*window_, seams);
    ASSERT_NE(window_->Create(), 0u);
    // The settings file lives in the temporary directory, so tests that read or write the ini
    // never touch a real profile.
    window_->ini_path = dir_ + "/tavolowifi.ini";
  }
  // The window goes first because its context points at the transport. The error_code overload of
  // remove_all reports failures instead of throwing during teardown.
  void TearDown() override {
    window_.reset();
    transport_.reset();
    analytics_.Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Parses the JSON text into a Value and delivers it as the answer to a request of that kind, the
  // same way a reply from the transport arrives.
  void Respond(RequestKind kind, const std::string& json) {
    tw::ui::Value value = tw::ui::Value::FromString(json);
    window_->OnResponse(kind, Answer::OfJson(&value));
  }
  // Delivers a probe outcome as text. In these tests an empty text means open access, and a URL is
  // where the probe was sent: a gateway login, an auth= portal, or some other portal.
  void Probe(RequestKind kind, const std::string& text) {
    window_->OnResponse(kind, Answer::OfText(&text));
  }
  // An empty Answer stands for a request that brought back nothing.
  void Null(RequestKind kind) { window_->OnResponse(kind, Answer()); }
  tw::ui::Element Find(const std::string& selector) { return window_->root().Select(selector); }
  // The press goes through the document, so the window's routing and handlers run as they would
  // for a click. The ASSERT only returns from this helper, so a missing element also shows up
  // later in the caller's checks.
  void Press(const std::string& selector) {
    tw::ui::Element e = Find(selector);
    ASSERT_TRUE(e) << selector;
    window_->document().Press(e);
  }
  // A new attempt from the ready panel (a disabled button takes no press).
  void StartAttempt() {
    // A loading or online button is disabled and ignores presses, so the panel is set back to
    // ready first.
    ResetGoOnlinePanel(window_->Doc());
    Press(".btn-shangwang");
  }
  std::string Text(const std::string& selector) { return Find(selector).Text(); }
  std::string Display(const std::string& selector) { return Find(selector).GetStyle("display"); }
  // The class attribute is "btn-shangwang" when ready, with " loading" added during an attempt and
  // " success" once online.
  std::string ButtonClass() { return Find(".btn-shangwang").GetAttribute("class").value_or(""); }
  bool ButtonDisabled() {
    return (Find(".btn-shangwang").GetState() & tw::ui::STATE_DISABLED) != 0;
  }
  std::vector<RequestKind> Kinds() {
    std::vector<RequestKind> kinds;
    for (const Sent& s : sent_) kinds.push_back(s.kind);
    return kinds;
  }
  // The online probe timer runs only while the panel shows online, which ExpectOnline relies on.
  bool ProbeTimer() { return window_->IsTimerRunning(htmlayout::TIMER_ONLINE_PROBE); }
  // The start report reaches the analytics host (the answer is delivered and ignored).
  bool StartReportArrives() {
    // Pumps the desktop until the server thread has counted at least one report, giving up after
    // ten seconds.
    return desktop_->RunUntil([this] { return reports_.load() > 0; }, std::chrono::seconds(10));
  }

  void ExpectReady() {
    EXPECT_EQ(ButtonClass(), "btn-shangwang");
    EXPECT_FALSE(ButtonDisabled());
    EXPECT_EQ(Text(".shangwang-text"), kWelcomeText);
  }
  void ExpectOnline() {
    EXPECT_EQ(ButtonClass(), "btn-shangwang success");
    EXPECT_TRUE(ButtonDisabled());
    EXPECT_EQ(Text(".shangwang-text"), kOnlineText);
    EXPECT_TRUE(ProbeTimer());
  }
  // A failure returns the button to ready and shows the failure dialog over the body cover with
  // the given text.
  void ExpectFailure(const std::string& text) {
    ExpectReady();
    EXPECT_EQ(Text(".cancel-auto-modal span"), text);
    EXPECT_EQ(Display(".cancel-auto-modal"), "block");
    EXPECT_EQ(Display(".body-cover"), "block");
  }
  void ExpectAttemptRunning() {
    EXPECT_EQ(ButtonClass(), "btn-shangwang loading");
    EXPECT_TRUE(ButtonDisabled());
    EXPECT_EQ(Text(".shangwang-text"), kGoingOnlineText);
  }
  // Builds a JSON array of n devices with ids starting at C1. For example, n=2 gives
  // [{...,"clientId":"C1"},{...,"clientId":"C2"}].
  std::string DeviceList(int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) {
      if (i) list += ",";
      list += R"({"method":"电脑","beginTime":"2015-08-27 10:00","clientId":"C)" +
              std::to_string(i + 1) + "\"}";
    }
    return list + "]";
  }

  std::string dir_;
  tw::test::LoopbackServer analytics_;
  // Written by the loopback server's thread and read by the test thread.
  std::atomic<int> reports_{0};
  std::shared_ptr<tw::desktop::ManualClock> clock_;
  std::unique_ptr<tw::desktop::Desktop> desktop_;
  htmlayout::ClientContext context_;
  UiFolder pack_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<CMainWindow> window_;
  std::shared_ptr<NetworkController> controller_;
  std::vector<Sent> sent_;
  std::vector<std::string> opened_;  // pages handed to the browser
  // Empty until InstallNetwork calls the watch seam.
  std::function<void(const std::string&)> network_changed_;  // what the watch would call
  // Read by the connected seam. A test sets it to false to simulate having no network.
  bool connected_ = true;
};

// ---- Configuration chain ------------------------------------------------------------

TEST_F(NetworkTest, ConfigurationRequestIsTheFirstRequestAndNamesTheNodeServer) {
  // This request went out during SetUp, before any press. It targets the configuration host's
  // port.
  ASSERT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::GetCfgServer});
  EXPECT_EQ(sent_[0].path, "/api/network/get_cfgserver");
  EXPECT_EQ(sent_[0].endpoint.port, context_.config.config.port);

  // Only the first server_ips entry is used, so the invalid second entry in the first case does
  // not matter. A missing port, or one given as a string, falls back to 80. A non-array list, an
  // empty list, a missing IP, a port outside 1..65535 (-1, 70000) and text that is not JSON all
  // stop the chain with nothing sent.
  struct Case {
    const char* answer;
    const char* host;  // nullptr: no node request
    std::uint16_t port;
  };
  const Case cases[] = {
      {R"({"server_ips":[{"server_ip":"10.0.0.5","server_port":8081},{"server_ip":"x"}]})",
       "10.0.0.5", 8081},
      {R"({"server_ips":[{"server_ip":"10.0.0.5"}]})", "10.0.0.5", 80},
      {R"({"server_ips":[{"server_ip":"10.0.0.5","server_port":"8081"}]})", "10.0.0.5", 80},
      {R"({"server_ips":{"server_ip":"10.0.0.5","server_port":8081}})", nullptr, 0},
      {R"({"server_ips":[]})", nullptr, 0},
      {R"({"server_ips":[{"server_port":8081}]})", nullptr, 0},
      {R"({"server_ips":[{"server_ip":"10.0.0.5","server_port":-1}]})", nullptr, 0},
      {R"({"server_ips":[{"server_ip":"10.0.0.5","server_port":70000}]})", nullptr, 0},
      {R"(not json)", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each answer is delivered on its own, so only the requests it caused are in sent_.
    sent_.clear();
    Respond(RequestKind::GetCfgServer, c.answer);
    if (c.host == nullptr) {
      EXPECT_TRUE(sent_.empty());
      continue;
    }
    ASSERT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::GetNodeCfg});
    EXPECT_EQ(sent_[0].endpoint.host, c.host);
    EXPECT_EQ(sent_[0].endpoint.port, c.port);
    EXPECT_EQ(sent_[0].path, "/api/network/get_node_cfg");
    EXPECT_FALSE(sent_[0].body.has_value());
  }
  sent_.clear();
  // A null answer ends the chain quietly.
  Null(RequestKind::GetCfgServer);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(NetworkTest, ProxyNodeIsStoredAndSentAndAnEmptyOneKeepsTheRestoredValue) {
  // Stands for a node restored from settings at startup. Neither an empty node nor a null answer
  // may replace it or write to the ini.
  transport_->SetProxyNode("restored");
  Respond(RequestKind::GetNodeCfg, R"({"proxy_node":""})");
  Null(RequestKind::GetNodeCfg);
  EXPECT_EQ(transport_->envelope().ProxyNode(), "restored");
  EXPECT_EQ(SettingsFile(window_->ini_path).Read(kKeyProxyNode), "");

  Respond(RequestKind::GetNodeCfg, R"({"proxy_node":"node-7"})");
  EXPECT_EQ(transport_->envelope().ProxyNode(), "node-7");
  EXPECT_EQ(SettingsFile(window_->ini_path).Read(kKeyProxyNode), "node-7");
  // The one request is the configuration request from SetUp. The node answer leads to no further
  // request.
  EXPECT_TRUE(sent_.size() == 1) << "the chain ends here";
}

// The node goes out in a header on every request: one that a header cannot carry would
// fail them all, this chain included, and so could never be replaced.
TEST_F(NetworkTest, ProxyNodeThatNoHeaderCanCarryIsRefused) {
  Respond(RequestKind::GetNodeCfg, R"({"proxy_node":"node-7"})");
  // The escapes are JSON escapes, so the node really holds CR LF, NUL and a tab once it is parsed.
  // The other refused values are longer than 256 characters, contain a space, or are not ASCII.
  const std::string refused[] = {
      std::string(257, 'n'),
      std::string(70000, 'n'),
      "node 8",
      "node-8\\r\\nX: 1",
      "node\\u0000",
      "节点",
      "node\\t9",
  };
  // After each refusal both the envelope and the ini still hold node-7 from the first answer.
  for (const std::string& node : refused) {
    Respond(RequestKind::GetNodeCfg, R"({"proxy_node":")" + node + R"("})");
    EXPECT_EQ(transport_->envelope().ProxyNode(), "node-7") << node.substr(0, 20);
    EXPECT_EQ(SettingsFile(window_->ini_path).Read(kKeyProxyNode), "node-7") << node.substr(0, 20);
  }
  // Exactly 256 characters is accepted, which marks the length boundary.
  Respond(RequestKind::GetNodeCfg, R"({"proxy_node":")" + std::string(256, 'n') + R"("})");
  EXPECT_EQ(transport_->envelope().ProxyNode(), std::string(256, 'n'));
}

// ---- The go-online chain ------------------------------------------------------------

TEST_F(NetworkTest, PressStartsTheAttemptWithTheNetworkStatus) {
  // Clears the configuration request from SetUp so that only the press's request is left.
  sent_.clear();
  Press(".btn-shangwang");
  ExpectAttemptRunning();
  ASSERT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::NetworkStatus});
  EXPECT_EQ(sent_[0].path, "/api/client/networkstatus");
  EXPECT_EQ(sent_[0].endpoint.host, context_.config.product.host);
}

TEST_F(NetworkTest, NetworkStatusComparesTheOnlineDevicesWithTheLimit) {
  struct Case {
    std::string data;
    bool probe;  // else: the device dialog
  };
  // maxdevicecount 0, a negative count or a count given as a string means there is no limit, and
  // the attempt goes on to the probe. The dialog appears once the device count reaches the limit
  // (2 of 2, 500 of 3). A device list that is an object, or missing, counts as no devices.
  const Case cases[] = {
      {R"({"maxdevicecount":0,"onlinedevices":)" + DeviceList(5) + "}", true},
      {R"({"maxdevicecount":2,"onlinedevices":)" + DeviceList(2) + "}", false},
      {R"({"maxdevicecount":2,"onlinedevices":)" + DeviceList(1) + "}", true},
      {R"({"maxdevicecount":-3,"onlinedevices":)" + DeviceList(4) + "}", true},
      {R"({"maxdevicecount":"2","onlinedevices":)" + DeviceList(4) + "}", true},
      {R"({"maxdevicecount":1,"onlinedevices":{"a":1}})", true},
      {R"({"maxdevicecount":1})", true},
      {R"({"maxdevicecount":3,"onlinedevices":)" + DeviceList(500) + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    sent_.clear();
    // StartAttempt itself sends a status request. Clearing sent_ afterwards leaves only what the
    // answer caused.
    StartAttempt();
    sent_.clear();
    Respond(RequestKind::NetworkStatus, R"({"status":200,"message":"ok","data":)" + c.data + "}");
    if (c.probe) {
      EXPECT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::ProbeGoOnline});
      ExpectAttemptRunning();
    } else {
      EXPECT_TRUE(sent_.empty());
      EXPECT_EQ(Display(".message-alert-modal"), "block");
      ExpectReady();
    }
  }
  // The last case leaves its dialog open. The title counts all 500 devices while the list stops at
  // kMaxListItems.
  EXPECT_EQ(Text(".modal-title-box h2"), "您有500个设备同时在线");
  EXPECT_EQ(window_->root().SelectAll(".device-modal-box .device-info-item").size(), kMaxListItems);
}

TEST_F(NetworkTest, FailuresShowTheServiceMessageOrTheDefaultText) {
  struct Case {
    RequestKind kind;
    const char* answer;  // nullptr: null answer
    const char* text;
  };
  // A null answer or a start answer with no address shows the default text. Any other answer shows
  // the service's message as it is, an empty string when there is none. A status given as a string
  // is treated as a failure.
  const Case cases[] = {
      {RequestKind::NetworkStatus, nullptr, "上网失败,请重试"},
      {RequestKind::NetworkStatus, R"({"status":500,"message":"服务器繁忙"})", "服务器繁忙"},
      {RequestKind::NetworkStatus, R"({"status":"200","message":"状态错误"})", "状态错误"},
      {RequestKind::NetworkStatus, R"({"status":500})", ""},
      {RequestKind::StartNetwork, nullptr, "上网失败,请重试"},
      {RequestKind::StartNetwork, R"({"status":403,"message":"在线设备数已达上限"})",
       "在线设备数已达上限"},
      {RequestKind::StartNetwork, R"({"status":200,"data":{}})", "上网失败,请重试"},
      {RequestKind::StartNetwork, R"({"status":200})", "上网失败,请重试"},
      {RequestKind::NetworkLoginUrl, nullptr, "上网失败,请重试"},
      {RequestKind::NetworkLoginUrl, R"({"status":403,"message":"认证失败"})", "认证失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ToString(c.kind)) + " " + (c.answer ? c.answer : "null"));
    StartAttempt();
    sent_.clear();
    if (c.answer) {
      Respond(c.kind, c.answer);
    } else {
      Null(c.kind);
    }
    // Each failure ends the attempt with nothing more sent and no probe timer.
    ExpectFailure(c.text);
    EXPECT_TRUE(sent_.empty());
    EXPECT_FALSE(ProbeTimer());
  }
  StartAttempt();
  // A probe that brings back nothing fails the attempt with the default text too.
  Null(RequestKind::ProbeGoOnline);
  ExpectFailure("上网失败,请重试");
}

TEST_F(NetworkTest, WithoutAnyNetworkEveryFailureSaysToCheckTheConnection) {
  // With the connectivity seam reporting false, the no-connection text replaces even a message
  // sent by the service.
  connected_ = false;
  StartAttempt();
  Respond(RequestKind::NetworkStatus, R"({"status":500,"message":"服务器繁忙"})");
  ExpectFailure(kNoConnectionText);
  StartAttempt();
  Null(RequestKind::ProbeGoOnline);
  ExpectFailure(kNoConnectionText);
}

TEST_F(NetworkTest, OpenNetworkGoesStraightToOnlineAndSendsTheStartReport) {
  StartAttempt();
  // A limit of 0 sends the attempt on to the probe.
  Respond(RequestKind::NetworkStatus, R"({"status":200,"data":{"maxdevicecount":0}})");
  sent_.clear();
  // An empty probe outcome means the network already lets traffic through, so the panel goes
  // straight to online.
  Probe(RequestKind::ProbeGoOnline, "");
  ExpectOnline();
  EXPECT_TRUE(sent_.empty()) << "no start request on an open network";
  // The start report is not recorded by the seam. It goes out through the real transport to the
  // loopback server.
  EXPECT_TRUE(StartReportArrives());
}

// A portal that is not the service's (a hotel's login page, by redirect or served in
// place): the user is told, can open its page, and nothing is sent to any gateway.
TEST_F(NetworkTest, AnotherNetworksPortalIsSaidAndItsPageOffered) {
  // Only http and https pages are handed to the browser. For the other two cases the dialog still
  // shows and the button still closes it.
  struct Case {
    const char* text;
    bool opens;
  } cases[] = {{"http://login.hotel.example/portal?next=%2F", true},
               {"https://wifi.airport.example/", true},
               {"file:///etc/passwd", false},
               {"/relative/login", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StartAttempt();
    Respond(RequestKind::NetworkStatus, R"({"status":200,"data":{"maxdevicecount":0}})");
    sent_.clear();
    opened_.clear();
    Probe(RequestKind::ProbeGoOnline, c.text);
    // A foreign portal ends the attempt as ready without the failure dialog and without starting
    // the probe timer.
    ExpectReady();
    EXPECT_FALSE(ProbeTimer());
    EXPECT_TRUE(sent_.empty()) << "no start request, no gateway login";
    EXPECT_EQ(Display(".portal-modal"), "block");
    EXPECT_EQ(Display(".body-cover"), "block");
    EXPECT_NE(Display(".cancel-auto-modal"), "block") << "not the failure dialog";
    Press(".portal-modal .open-portal-btn");
    EXPECT_EQ(opened_, c.opens ? std::vector<std::string>{c.text} : std::vector<std::string>{});
    EXPECT_NE(Display(".portal-modal"), "block") << "the button closes the dialog";
  }
}

TEST_F(NetworkTest, GatewayRedirectSendsTheQueryAsBodyAndOffClientRidesOnOneStartOnly) {
  StartAttempt();
  sent_.clear();
  Probe(RequestKind::ProbeGoOnline, kGatewayLocation);
  ASSERT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::StartNetwork});
  EXPECT_EQ(sent_[0].path, "/api/client/startnetwork");
  EXPECT_EQ(sent_[0].endpoint.host, context_.config.product.host);
  // The whole gateway query becomes the form body of the start request.
  EXPECT_EQ(sent_[0].body, std::string(kGatewayQuery));

  // A device chosen in the device dialog is named in the next start only. After that, the choice
  // is cleared, so the third start carries the bare query again.
  window_->device_to_sign_off = "C1";
  sent_.clear();
  Probe(RequestKind::ProbeGoOnline, kGatewayLocation);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].body, std::string(kGatewayQuery) + "&off_client=C1");
  EXPECT_EQ(window_->device_to_sign_off, "");
  sent_.clear();
  Probe(RequestKind::ProbeGoOnline, kGatewayLocation);
  EXPECT_EQ(sent_[0].body, std::string(kGatewayQuery));

  // The "auth=" path neither sends nor clears the choice.
  window_->device_to_sign_off = "C2";
  sent_.clear();
  // An auth= portal goes to the apply path, with that URL's query as its body.
  Probe(RequestKind::ProbeGoOnline, "http://10.1.1.1/portal?auth=abc&mac=AA");
  ASSERT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::StartNetwork});
  EXPECT_EQ(sent_[0].path, "/api/wxclient/apply");
  EXPECT_EQ(sent_[0].body, std::string("auth=abc&mac=AA"));
  EXPECT_EQ(window_->device_to_sign_off, "C2");
  // Nor does open access.
  Probe(RequestKind::ProbeGoOnline, "");
  EXPECT_EQ(window_->device_to_sign_off, "C2");
}

TEST_F(NetworkTest, StartAnswerLeadsToTheLoginAddressOrEndsTheAttempt) {
  struct Case {
    const char* name;
    std::string data;
    const char* host;  // nullptr: failure, no login request
    std::uint16_t port;
    std::string path;
  };
  const std::string long_path = "/" + std::string(120, 'p');
  // url is used as it stands, and wins over wifiLoginUrl. wifiLoginUrl gets ?token= and netToken
  // appended, empty when there is no token. The token is percent-encoded, so a space becomes %20,
  // CR LF becomes %0D%0A, and ':' stays. The refused cases are: a null url (even with a
  // wifiLoginUrl), no explicit port, https or another scheme, user info, an IPv6 literal, and a
  // path, host or token of the lengths shown.
  const Case cases[] = {
      {"url", R"({"url":"http://10.0.0.1:2060/wifidog/auth?token=abc"})", "10.0.0.1", 2060,
       "/wifidog/auth?token=abc"},
      {"wifi_login", R"({"wifiLoginUrl":"http://10.1.1.1:80/login","netToken":"t9"})", "10.1.1.1",
       80, "/login?token=t9"},
      {"url_wins", R"({"url":"http://10.0.0.1:2060/a","wifiLoginUrl":"http://10.1.1.1:80/b"})",
       "10.0.0.1", 2060, "/a"},
      {"no_token", R"({"wifiLoginUrl":"http://10.1.1.1:80/login"})", "10.1.1.1", 80,
       "/login?token="},
      {"token_escaped", R"({"wifiLoginUrl":"http://h:80/l","netToken":"a b\r\nX: y"})", "h", 80,
       "/l?token=a%20b%0D%0AX:%20y"},
      {"url_null", R"({"url":null,"wifiLoginUrl":"http://10.1.1.1:80/b"})", nullptr, 0, ""},
      {"no_port", R"({"url":"http://10.0.0.1/wifidog/auth"})", nullptr, 0, ""},
      {"https", R"({"url":"https://10.0.0.1:443/a"})", nullptr, 0, ""},
      {"not_http", R"({"url":"ftp://10.0.0.1:21/a"})", nullptr, 0, ""},
      {"user_info", R"({"url":"http://u:p@10.0.0.1:80/a"})", nullptr, 0, ""},
      {"ipv6", R"({"url":"http://[::1]:2060/a"})", nullptr, 0, ""},
      {"long_path", R"({"url":"http://10.0.0.1:2060)" + long_path + "\"}", nullptr, 0, ""},
      {"long_host", R"({"url":"http://)" + std::string(100, 'h') + ":80/a\"}", nullptr, 0, ""},
      {"long_token",
       R"({"wifiLoginUrl":"http://h:80/l","netToken":")" + std::string(1020, 't') + "\"}", nullptr,
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAttempt();
    sent_.clear();
    Respond(RequestKind::StartNetwork, R"({"status":200,"message":"ok","data":)" + c.data + "}");
    // A refused address ends the attempt with the default failure text and sends nothing.
    if (c.host == nullptr) {
      EXPECT_TRUE(sent_.empty());
      ExpectFailure("上网失败,请重试");
      continue;
    }
    ASSERT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::NetworkLoginUrl});
    EXPECT_EQ(sent_[0].endpoint.host, c.host);
    EXPECT_EQ(sent_[0].endpoint.port, c.port);
    EXPECT_EQ(sent_[0].path, c.path);
    // The login request carries no body. The attempt stays running until its answer arrives.
    EXPECT_FALSE(sent_[0].body.has_value());
    ExpectAttemptRunning();
  }
}

TEST_F(NetworkTest, LoginAnswerPutsThePanelOnline) {
  StartAttempt();
  // The login answer is delivered without the earlier steps; reaching it is enough to put the
  // panel online.
  Respond(RequestKind::NetworkLoginUrl, R"({"status":200,"message":"ok","data":{}})");
  ExpectOnline();
  EXPECT_TRUE(StartReportArrives());
}

// ---- Keep-alive ---------------------------------------------------------------------

// News of a network change (from the watch's own thread, several at once as one change
// shows up as several signals) makes one look after they settled: the periodic probe when
// online, the probe that notices a network letting us through when not, nothing before
// sign-in.
TEST_F(NetworkTest, NetworkChangesMakeOneLookOnceTheyHaveSettled) {
  // The watch seam was called during SetUp or Create, so the callback is already set.
  ASSERT_TRUE(network_changed_) << "the controller watches once the window exists";
  // Raises three signals from another thread and joins it. One millisecond before the settle time
  // nothing is sent; at the settle time exactly one probe goes out. The kinds sent are returned.
  auto burst = [this] {
    std::thread([this] {
      for (const char* what : {"device /1", "networkmanager PrimaryConnection", "resume"}) {
        network_changed_(what);
      }
    }).join();
    sent_.clear();
    clock_->Advance(std::chrono::milliseconds(htmlayout::kNetworkChangeSettleMs - 1));
    desktop_->Pump();
    EXPECT_TRUE(sent_.empty()) << "not before the news settled";
    clock_->Advance(std::chrono::milliseconds(1));
    desktop_->Pump();
    return Kinds();
  };
  // Signed out: nothing to look at.
  EXPECT_TRUE(burst().empty());

  tw::ui::Element root = window_->root();
  // This root class is how these tests mark the user as signed in.
  root.SetAttribute("class", "normal-container index");
  EXPECT_EQ(burst(), std::vector<RequestKind>{RequestKind::ProbeAfterLogin});
  // Once online, the look is the periodic probe instead of the probe after login.
  controller_->ShowOnlineSuccess();
  EXPECT_EQ(burst(), std::vector<RequestKind>{RequestKind::ProbePeriodic});
  // Once: the timer does not go on by itself.
  sent_.clear();
  // Long past any settle time, no further probe after login appears. The online timer may still
  // send periodic probes, so only that kind is excluded.
  clock_->Advance(std::chrono::milliseconds(htmlayout::kNetworkChangeSettleMs * 5));
  desktop_->Pump();
  for (RequestKind kind : Kinds()) EXPECT_NE(kind, RequestKind::ProbeAfterLogin);
  EXPECT_FALSE(window_->IsTimerRunning(htmlayout::TIMER_NETWORK_CHANGED));
}

TEST_F(NetworkTest, PeriodicProbeKeepsOnlineOrReturnsThePanelToReady) {
  struct Case {
    const char* text;  // nullptr: null outcome
    bool online;
  };
  // Only an empty outcome keeps the panel online. Any URL or a null outcome quietly returns it to
  // ready, with no dialog and with the timer stopped.
  const Case cases[] = {{"", true},
                        // another network's portal appeared: nothing works any more
                        {"http://www.example.com/", false},
                        {kGatewayLocation, false},
                        {"http://10.1.1.1/portal?auth=1", false},
                        {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    // Each case starts online again, which restarts the probe timer the case then lets fire.
    controller_->ShowOnlineSuccess();
    sent_.clear();
    // The timer fires after its period and sends the periodic probe.
    clock_->Advance(std::chrono::milliseconds(htmlayout::kOnlineProbePeriodMs));
    desktop_->Pump();
    ASSERT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::ProbePeriodic});
    if (c.text) {
      Probe(RequestKind::ProbePeriodic, c.text);
    } else {
      Null(RequestKind::ProbePeriodic);
    }
    if (c.online) {
      ExpectOnline();
    } else {
      ExpectReady();
      EXPECT_FALSE(ProbeTimer());
      EXPECT_NE(Display(".cancel-auto-modal"), "block") << "no dialog";
    }
  }
}

TEST_F(NetworkTest, ProbeAfterLoginShowsOnlineOrReadyAndLeavesTheTimerOtherwise) {
  Probe(RequestKind::ProbeAfterLogin, "");
  ExpectOnline();
  EXPECT_TRUE(StartReportArrives());
  // A URL after login shows ready but leaves the running timer alone. The timer is then killed by
  // hand so the null case can show that it stays off.
  Probe(RequestKind::ProbeAfterLogin, kGatewayLocation);
  ExpectReady();
  EXPECT_TRUE(ProbeTimer()) << "not touched";
  window_->KillTimer(htmlayout::TIMER_ONLINE_PROBE);
  Null(RequestKind::ProbeAfterLogin);
  ExpectReady();
  EXPECT_FALSE(ProbeTimer());
}

// While the window is hidden in the tray, a drop is told once and its return too, each
// notice taking the last one's place; the settings switch them off; a shown window tells
// nothing (its panel says it).
TEST_F(NetworkTest, DropsAndReturnsAreToldWhileTheWindowIsHidden) {
  std::vector<std::string> told;
  // Records only the titles. The body is ignored.
  context_.notify = [&](const std::string& title, const std::string&) { told.push_back(title); };
  // Goes online, then a periodic probe finds the gateway (a drop), then a probe after login finds
  // open access (a return).
  auto drop_and_return = [&] {
    controller_->ShowOnlineSuccess();
    Probe(RequestKind::ProbePeriodic, kGatewayLocation);  // the gateway dropped us
    Probe(RequestKind::ProbeAfterLogin, "");              // and let us back in
  };
  desktop_->ShowWindow(window_->hwnd(), true);
  drop_and_return();
  EXPECT_TRUE(told.empty()) << "the window is shown";

  desktop_->ShowWindow(window_->hwnd(), false);
  drop_and_return();
  // A drop and the return that follows give two titles in that order.
  EXPECT_EQ(told, (std::vector<std::string>{"塔沃WiFi 网络已断开", "塔沃WiFi 已重新上网"}));
  told.clear();
  // Already online with no drop in between, a return is not told again.
  Probe(RequestKind::ProbeAfterLogin, "");
  EXPECT_TRUE(told.empty()) << "a return is told only after a drop";

  // A "0" written to the notify key switches notices off for the next drop and return.
  ASSERT_TRUE(SettingsFile(window_->ini_path).Write(kKeyNotify, "0"));
  drop_and_return();
  EXPECT_TRUE(told.empty()) << "switched off";
}

TEST_F(NetworkTest, HourlyOnlineReportGoesToTheAccountHost) {
  sent_.clear();
  // The test starts the hourly timer itself, so one period of the manual clock fires it exactly
  // once.
  window_->SetTimer(htmlayout::TIMER_USER_ONLINE, htmlayout::kUserOnlinePeriodMs);
  clock_->Advance(std::chrono::milliseconds(htmlayout::kUserOnlinePeriodMs));
  desktop_->Pump();
  ASSERT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::Report});
  EXPECT_EQ(sent_[0].endpoint.host, context_.config.account.host);
  EXPECT_EQ(sent_[0].path, "/v2/api/user/online");
}

// ---- Stop ---------------------------------------------------------------------------

TEST_F(NetworkTest, StopNetworkCallsTheLogoutAddressWhenThereIsOne) {
  struct Case {
    std::string answer;
    bool logout;
  };
  // The logout address is called only when the status is 200 and url is an http address with an
  // explicit port and a path that is not too long. An empty url, a missing url, a status of 500 or
  // 401, no port, and a 200-character path each send nothing.
  const Case cases[] = {
      {R"({"status":200,"data":{"url":"http://10.0.0.1:2060/wifidog/logout?token=abc"}})", true},
      {R"({"status":200,"data":{"url":""}})", false},
      {R"({"status":200,"data":{}})", false},
      {R"({"status":500,"data":{"url":"http://10.0.0.1:2060/x"}})", false},
      {R"({"status":401,"data":{"url":"http://10.0.0.1:2060/x"}})", false},
      {R"({"status":200,"data":{"url":"http://10.0.0.1/no-port"}})", false},
      {R"({"status":200,"data":{"url":"http://10.0.0.1:2060/)" + std::string(200, 'x') + "\"}}",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    sent_.clear();
    Respond(RequestKind::StopNetwork, c.answer);
    if (!c.logout) {
      EXPECT_TRUE(sent_.empty());
      continue;
    }
    // The logout request targets the host, port and path taken from the url.
    ASSERT_EQ(Kinds(), std::vector<RequestKind>{RequestKind::StopNetworkUrl});
    EXPECT_EQ(sent_[0].endpoint.host, "10.0.0.1");
    EXPECT_EQ(sent_[0].endpoint.port, 2060);
    EXPECT_EQ(sent_[0].path, "/wifidog/logout?token=abc");
  }
  sent_.clear();
  // A null answer sends no logout.
  Null(RequestKind::StopNetwork);
  EXPECT_TRUE(sent_.empty());
}

// ---- Online devices -----------------------------------------------------------------

TEST_F(NetworkTest, DeviceLimitListsTheDevicesAndSignOffRestartsAtTheProbe) {
  StartAttempt();
  // Three devices with a limit of 2 open the dialog. The third device has no clientId, so its
  // button gets an empty clientid.
  Respond(RequestKind::NetworkStatus, R"({"status":200,"data":{"maxdevicecount":2,
      "onlinedevices":[{"method":"电脑","beginTime":"2015-08-27 10:00","clientId":"C1"},
                       {"method":"手机","beginTime":"2015-08-27 11:00","clientId":"C2"},
                       {"method":"平板"}]}})");
  EXPECT_EQ(Text(".modal-title-box h2"), "您有3个设备同时在线");
  auto items = window_->root().SelectAll(".device-modal-box .device-info-item");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Select("span").Text(), "电脑，上线时间: 2015-08-27 10:00");
  EXPECT_EQ(items[1].Select(".remove-device-btn").GetAttribute("clientid"), "C2");
  EXPECT_EQ(items[1].Select(".remove-device-btn").Text(), "踢它下线");
  EXPECT_EQ(items[2].Select(".remove-device-btn").GetAttribute("clientid"), "");
  for (const char* s : {".body-cover", ".message-alert-modal", ".device-modal-box"}) {
    EXPECT_EQ(Display(s), "block") << s;
  }
  // The attempt ends as ready while the device dialog is open.
  ExpectReady();

  sent_.clear();
  // Each press stores its device and restarts the attempt at the probe, so two presses send two
  // probes and no status request.
  window_->document().Press(items[0].Select(".remove-device-btn"));
  window_->document().Press(items[1].Select(".remove-device-btn"));
  EXPECT_EQ(window_->device_to_sign_off, "C2") << "the second choice replaces the first";
  for (const char* s : {".body-cover", ".message-alert-modal", ".device-modal-box"}) {
    EXPECT_EQ(Display(s), "none") << s;
  }
  // The root class is set back to the signed-in class.
  EXPECT_EQ(window_->root().GetAttribute("class"), "normal-container index");
  ExpectAttemptRunning();
  EXPECT_EQ(Kinds(),
            (std::vector<RequestKind>{RequestKind::ProbeGoOnline, RequestKind::ProbeGoOnline}))
      << "the status is not asked again";

  Probe(RequestKind::ProbeGoOnline, kGatewayLocation);
  // The next start names the last device chosen.
  EXPECT_EQ(sent_.back().body, std::string(kGatewayQuery) + "&off_client=C2");
}

TEST_F(NetworkTest, DeviceTextsAreEscapedInTheMarkup) {
  // Quotes, angle brackets and an attribute inside the id must stay text. The checks below show
  // that no extra button, b, i or onclick attribute appears in the dialog.
  const std::string id =
      R"id(x" onclick="a()"><b>y</b><div class="remove-device-btn" clientid="z)id";
  tw::ui::Value devices = tw::ui::Value::FromJson(nlohmann::json::array(
      {{{"method", "<i>电脑</i>&amp;"}, {"beginTime", "10:00\"'"}, {"clientId", id}}}));
  controller_->ShowDeviceLimit(devices);
  auto items = window_->root().SelectAll(".device-modal-box .device-info-item");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(window_->root().SelectAll(".device-modal-box .remove-device-btn").size(), 1u);
  EXPECT_TRUE(window_->root().SelectAll(".device-modal-box b").empty());
  EXPECT_TRUE(window_->root().SelectAll(".device-modal-box i").empty());
  // The method and time are shown exactly as given, entity text included.
  EXPECT_EQ(items[0].Select("span").Text(), "<i>电脑</i>&amp;，上线时间: 10:00\"'");
  tw::ui::Element button = items[0].Select(".remove-device-btn");
  EXPECT_EQ(button.GetAttribute("clientid"), id);
  EXPECT_FALSE(button.GetAttribute("onclick").has_value());

  window_->document().Press(button);
  EXPECT_EQ(window_->device_to_sign_off, id);
  Probe(RequestKind::ProbeGoOnline, kGatewayLocation);
  const std::string body = *sent_.back().body;
  // off_client follows the gateway query right away and is the last field in the body.
  EXPECT_EQ(body.find("&off_client="), std::string(kGatewayQuery).size());
  EXPECT_EQ(body.find('&', body.find("&off_client=") + 1), std::string::npos)
      << "the id adds no fields: " << body;
}

TEST_F(NetworkTest, DeviceListStopsAtTheCapButTheTitleCountsEveryDevice) {
  nlohmann::json devices = nlohmann::json::array();
  // One more device than the cap: ids C0 through C<cap>.
  for (std::size_t i = 0; i <= kMaxListItems; ++i) {
    devices.push_back({{"method", "电脑"}, {"clientId", "C" + std::to_string(i)}});
  }
  controller_->ShowDeviceLimit(tw::ui::Value::FromJson(devices));
  EXPECT_EQ(Text(".modal-title-box h2"),
            "您有" + std::to_string(kMaxListItems + 1) + "个设备同时在线");
  auto buttons = window_->root().SelectAll(".device-modal-box .remove-device-btn");
  ASSERT_EQ(buttons.size(), kMaxListItems);
  // The buttons kept are the first devices, in list order.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    ASSERT_EQ(buttons[i].GetAttribute("clientid"), "C" + std::to_string(i)) << i;
  }
}

TEST(DeviceItemTest, MarkupOfOneItem) {
  // Ten tabs and two spaces separate the item's parts, so markup comparisons must match that
  // whitespace exactly.
  const std::string indent = std::string(10, '\t') + "  ";
  EXPECT_EQ(BuildDeviceItem("电脑", "2015-08-27 10:00", "C1"),
            "<div class=\"device-info-item\">" + indent +
                "<span>电脑，上线时间: 2015-08-27 10:00</span>" + indent +
                "<div class=\"remove-device-btn\" clientid=\"C1\">踢它下线</div>" + indent +
                "</div>");
  // The title holds the count as a decimal number.
  EXPECT_EQ(DeviceLimitTitle(3), "您有3个设备同时在线");
}

}  // namespace
}  // namespace tw::client
