/*
 * Drives the HTTP transport against loopback servers on a headless desktop. Send returns before
 * the answer comes; the answer is then posted as kRequestDoneMessage. That message carries the
 * kind in wparam, and in lparam a string pointer for probe kinds, a parsed value pointer for the
 * others, or zero for no answer. The fixture's server answers with the status, body and location
 * last given to Answer, and SendAndWait pumps until one more delivery is recorded. Later tests
 * capture raw request text to check headers, then test pure steps: classifying responses, judging
 * probes, decoding UTF-8 and parsing answers.
 */
#include "client/core/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/core/list_limits.h"
#include "tests/support/loopback_server.h"
#include "tests/support/raw_capture_server.h"

namespace tw::client {
namespace {

using namespace std::chrono_literals;
using tw::desktop::Hwnd;
using tw::desktop::LParam;
using tw::desktop::LResult;
using tw::desktop::Msg;
using tw::desktop::WParam;

// The user agent the transports are built with; the envelope test expects it verbatim in
// User-Agent.
constexpr char kAgent[] = "varuvorode/2.3.1.0;windows/6.1;pc/pc;zh;pctavolowifi";

// One delivered answer, copied while the handler ran (the pointer dies right after).
struct Delivery {
  RequestKind kind;
  bool is_null = true;
  std::string text;  // probe text, or the JSON text of a parsed answer
  // Copied from IsUndefined, so a test can tell a delivered value that failed to parse from a real
  // answer.
  bool undefined = false;
};

// A window that records what WM_REQUEST_DONE brings and notes overlapping handlers.
class RecordingWindow : public tw::desktop::MessageHandler {
 public:
  LResult HandleMessage(Hwnd, Msg msg, WParam wparam, LParam lparam, bool& handled) override {
    if (msg != kRequestDoneMessage) return 0;
    handled = true;
    // exchange returns the previous flag, so a handler entered while another is still running
    // marks an overlap.
    if (inside_.exchange(true)) overlapped_ = true;
    Delivery d;
    d.kind = static_cast<RequestKind>(wparam);
    d.is_null = lparam == 0;
    // The kind decides what lparam points to: a std::string for probe kinds, a tw::ui::Value
    // otherwise.
    if (lparam != 0 && IsProbeKind(d.kind)) {
      d.text = *reinterpret_cast<const std::string*>(lparam);
    } else if (lparam != 0) {
      const auto* value = reinterpret_cast<const tw::ui::Value*>(lparam);
      d.undefined = value->IsUndefined();
      d.text = value->ToJsonText();
    }
    // The pause stretches each handler's run, so a second delivery arriving during it would be
    // caught as an overlap.
    if (slow_) std::this_thread::sleep_for(20ms);
    deliveries.push_back(std::move(d));
    inside_ = false;
    return 0;
  }
  std::vector<Delivery> deliveries;
  bool overlapped() const { return overlapped_; }
  void set_slow(bool slow) { slow_ = slow; }

 private:
  std::atomic<bool> inside_{false};
  bool overlapped_ = false;
  bool slow_ = false;
};

// Every service role and the probe point at the one loopback port, so a single server answers all
// kinds.
ServiceConfig ConfigOn(std::uint16_t port) {
  ServiceConfig c = ServiceConfig::Production();
  for (tw::http::Endpoint* e : {&c.account, &c.business, &c.product, &c.config, &c.analytics}) {
    *e = {"127.0.0.1", port};
  }
  c.probe = {"127.0.0.1", port};
  return c;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = tw::desktop::CreateHeadlessDesktop();
    hwnd_ = desktop_->CreateWindow({"TransportTest", "t", {}, 0}, &window_);
    auto& s = server_.server();
    // Handlers run on the server's threads, so they read the answer under mutex_, which Answer
    // also takes.
    s.Get("/v2/api/payment/my", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
      if (!location_.empty()) res.set_header("Location", location_);
    });
    // "/" is where probe kinds are sent.
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content("<html>portal</html>", "text/html");
    });
    // The target of the redirect test's Location.
    s.Get("/landing", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":200,"data":{"landed":true}})", "application/json");
    });
    // Start returns the port it bound.
    port_ = static_cast<std::uint16_t>(server_.Start());
    transport_ = std::make_unique<Transport>(*desktop_, ConfigOn(port_), kAgent);
  }
  void TearDown() override {
    // The transport is destroyed before the window it posts to.
    transport_.reset();
    desktop_->DestroyWindow(hwnd_);
  }

  void Answer(int status, std::string body, std::string location = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }
  // Sends and runs the loop until `count` answers in all have arrived.
  void Await(std::size_t count) {
    ASSERT_TRUE(desktop_->RunUntil([&] { return window_.deliveries.size() >= count; }, 30s));
  }
  // Probe kinds go to "/", other kinds to their RequestPath, each on the endpoint for its
  // RequestHost. The method waits for exactly one more delivery and returns it.
  Delivery SendAndWait(RequestKind kind, std::optional<std::string> body = std::nullopt) {
    const std::size_t before = window_.deliveries.size();
    EXPECT_TRUE(transport_->Send(kind, hwnd_, transport_->config().EndpointFor(RequestHost(kind)),
                                 std::string(IsProbeKind(kind) ? "/" : RequestPath(kind)),
                                 std::move(body)));
    Await(before + 1);
    return window_.deliveries.back();
  }

  std::unique_ptr<tw::desktop::Desktop> desktop_;
  RecordingWindow window_;
  Hwnd hwnd_ = 0;
  test::LoopbackServer server_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Transport> transport_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string location_;
};

TEST_F(TransportTest, JsonAnswerOf200IsParsed) {
  // The body starts with a BOM and carries UTF-8 text inside the message.
  Answer(200, "\xEF\xBB\xBF{\"status\":200,\"message\":\"\xE6\x88\x90\",\"data\":{\"n\":1}}");
  const Delivery d = SendAndWait(RequestKind::PaymentMy);
  EXPECT_EQ(d.kind, RequestKind::PaymentMy);
  ASSERT_FALSE(d.is_null);
  // The BOM is gone, and the re-serialised JSON lists its keys in sorted order.
  EXPECT_EQ(d.text, "{\"data\":{\"n\":1},\"message\":\"\xE6\x88\x90\",\"status\":200}");
  // The count drops once the delivery has returned.
  EXPECT_TRUE(desktop_->RunUntil([&] { return transport_->InFlight() == 0; }, 5s));
}

// A body that is not JSON at all is no answer of the service: it is delivered as a null
// answer, so the feature shows its own failure text, not an empty "message".
TEST_F(TransportTest, BodyThatIsNotJsonIsANullAnswer) {
  // HTML, an empty body, an unclosed object and invalid UTF-8 all become null.
  for (const char* body : {"<html>oops</html>", "", "{\"status\":500", "\xFF\xFE"}) {
    Answer(200, body);
    EXPECT_TRUE(SendAndWait(RequestKind::PaymentMy).is_null) << body;
  }
  Answer(200, "{\"status\":500}");  // JSON without a message is still an answer
  const Delivery d = SendAndWait(RequestKind::PaymentMy);
  EXPECT_FALSE(d.is_null);
  EXPECT_FALSE(d.undefined);
}

TEST_F(TransportTest, AnswersUpToOneMebibyteAreReadWholeLongerOnesAreNull) {
  const std::string head = "{\"status\":200,\"data\":\"";
  const std::string tail = "\"}";
  // The filler is sized so that head, filler and tail add up to exactly kMaxAnswerBytes.
  std::string exact = head + std::string(kMaxAnswerBytes - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(exact.size(), kMaxAnswerBytes);
  Answer(200, exact);
  Delivery d = SendAndWait(RequestKind::PaymentMy);
  ASSERT_FALSE(d.is_null);
  EXPECT_FALSE(d.undefined);
  EXPECT_EQ(d.text.size(), exact.size());

  // One more filler byte puts the answer one byte past the limit.
  std::string over =
      head + std::string(kMaxAnswerBytes - head.size() - tail.size() + 1, 'a') + tail;
  Answer(200, over);
  d = SendAndWait(RequestKind::PaymentMy);
  EXPECT_TRUE(d.is_null);
}

TEST_F(TransportTest, StatusOtherThan200OnAJsonKindIsNull) {
  for (int status : {201, 302, 401, 404, 500}) {
    SCOPED_TRACE(status);
    Answer(status, R"({"status":200})");  // a 302 without Location is not followed
    EXPECT_TRUE(SendAndWait(RequestKind::PaymentMy).is_null);
  }
}

TEST_F(TransportTest, RedirectOnAJsonKindIsFollowed) {
  // A 302 to /landing is followed, and the landing page's JSON is what gets delivered.
  Answer(302, "", "/landing");
  const Delivery d = SendAndWait(RequestKind::PaymentMy);
  ASSERT_FALSE(d.is_null);
  EXPECT_EQ(d.text, R"({"data":{"landed":true},"status":200})");
}

TEST_F(TransportTest, ProbesDeliverTextForRedirectsAndOnline) {
  const std::string gateway =
      "http://10.0.0.1:2060/login?gw_id=A&gw_address=10.0.0.1&gw_port=2060&mac=AA:BB&url=x";
  // The Location is padded to 10000 characters and must come back whole.
  std::string long_location = gateway + "&pad=";
  long_location.append(10000 - long_location.size(), 'p');
  struct Case {
    RequestKind kind;
    int status;
    std::string location;
    bool is_null;
    std::string text;
  };
  // 301, 302 and 307 hand their Location on, and 200 means online with empty text. 404, and a 302
  // without a Location, give null. A 303 gives the probe's own URL instead of its target.
  const std::vector<Case> cases = {
      {RequestKind::ProbePeriodic, 302, gateway, false, gateway},
      {RequestKind::ProbeGoOnline, 301, gateway, false, gateway},
      {RequestKind::ProbeAfterLogin, 307, long_location, false, long_location},
      {RequestKind::ProbePeriodic, 200, "", false, ""},
      {RequestKind::ProbePeriodic, 404, "", true, ""},
      // Not a gateway's kind of redirect: another network's portal, whatever it names.
      {RequestKind::ProbePeriodic, 303, gateway, false,
       "http://127.0.0.1:" + std::to_string(port_) + "/"},
      {RequestKind::ProbePeriodic, 302, "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + ToString(c.kind));
    Answer(c.status, "", c.location);
    const Delivery d = SendAndWait(c.kind);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.is_null, c.is_null);
    EXPECT_EQ(d.text, c.text);
  }
}

// The server holds the body back until released: an answer that arrives first shows that
// the transport did not wait for the body.
TEST_F(TransportTest, BodiesNotNeededAreNotRead) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> written{0};
  // Each response promises 4000 bytes, but its provider waits for release before writing any;
  // written counts what actually went out.
  auto held = [&](int status) {
    return [&, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content_provider(4000, "text/html", [&](size_t, size_t, httplib::DataSink& sink) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, 20s, [&] { return release; });
        written += 4000;
        sink.write(std::string(4000, 'x').data(), 4000);
        return true;
      });
    };
  };
  test::LoopbackServer holding;
  holding.server().Get("/v2/api/payment/my", held(500));
  holding.server().Get("/", held(200));
  const auto port = static_cast<std::uint16_t>(holding.Start());
  Transport transport(*desktop_, ConfigOn(port), kAgent);

  for (RequestKind kind : {RequestKind::PaymentMy, RequestKind::ProbePeriodic}) {
    SCOPED_TRACE(ToString(kind));
    const std::size_t before = window_.deliveries.size();
    ASSERT_TRUE(transport.Send(kind, hwnd_, {"127.0.0.1", port},
                               IsProbeKind(kind) ? "/" : std::string(RequestPath(kind))));
    Await(before + 1);
    // Nothing had been written when the delivery came, so the transport answered from the status
    // line and headers alone.
    EXPECT_EQ(written.load(), 0);
    const Delivery& d = window_.deliveries.back();
    // The JSON kind got a 500 and is null; the probe got a 200 and gives empty text.
    EXPECT_EQ(d.is_null, kind == RequestKind::PaymentMy);
    EXPECT_EQ(d.text, "");
  }
  {
    // Releasing lets the blocked providers finish before the servers are destroyed.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
}

TEST_F(TransportTest, FailuresAreDeliveredAsNullOnce) {
  // Connection refused: the port of a server that has stopped.
  test::LoopbackServer gone;
  // Starting and then stopping leaves a port with nothing listening, so the connection is refused.
  const auto port = static_cast<std::uint16_t>(gone.Start());
  gone.Stop();
  ASSERT_TRUE(transport_->Send(RequestKind::GetNodeCfg, hwnd_, {"127.0.0.1", port},
                               std::string(RequestPath(RequestKind::GetNodeCfg))));
  // A host an answer might carry that is no host at all.
  ASSERT_TRUE(transport_->Send(RequestKind::NetworkLoginUrl, hwnd_, {"", 0}, "/wifidog/auth"));
  // Exactly two deliveries arrive, both null, so each failure is delivered once.
  Await(2);
  for (const auto& d : window_.deliveries) EXPECT_TRUE(d.is_null);
  EXPECT_TRUE(desktop_->RunUntil([&] { return transport_->InFlight() == 0; }, 5s));
}

TEST_F(TransportTest, RequestsThatCannotBeOpenedAreNeverAnswered) {
  RequestContext context;
  // A zero window is refused.
  EXPECT_FALSE(transport_->OpenRequest(context, RequestKind::PaymentMy, 0,
                                       transport_->SharedConnection(ServiceHost::kAccount),
                                       "/v2/api/payment/my", std::nullopt));
  // A kind made by casting an integer is refused as well.
  EXPECT_FALSE(transport_->OpenRequest(context, static_cast<RequestKind>(25), hwnd_,
                                       transport_->SharedConnection(ServiceHost::kAccount), "/",
                                       std::nullopt));
  // A path without a leading slash is refused.
  EXPECT_FALSE(transport_->OpenRequest(context, RequestKind::PaymentMy, hwnd_,
                                       transport_->SharedConnection(ServiceHost::kAccount),
                                       "no-slash", std::nullopt));
  // An empty context cannot be sent.
  EXPECT_FALSE(transport_->SendRequest(std::make_unique<RequestContext>()));
  EXPECT_EQ(transport_->InFlight(), 0u);
  // Pumping shows that no answer was queued for later either.
  desktop_->Pump();
  EXPECT_TRUE(window_.deliveries.empty());
}

TEST_F(TransportTest, TwoAnswersAtOnceAreHandledOneAfterTheOther) {
  // Both answers are held until both requests are at the server, then go out together.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  test::LoopbackServer pair;
  // Each handler counts itself in and waits until both requests have arrived, so both answers
  // leave together.
  auto both = [&](const char* body) {
    return [&, body](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return arrived >= 2; });
      res.set_content(body, "application/json");
    };
  };
  pair.server().Get("/v2/api/payment/my", both(R"({"status":200,"data":"my"})"));
  pair.server().Get("/api2/product/user/all", both(R"({"status":200,"data":"all"})"));
  const auto port = static_cast<std::uint16_t>(pair.Start());
  Transport transport(*desktop_, ConfigOn(port), kAgent);
  // The slow handler keeps the window busy while the second answer is ready.
  window_.set_slow(true);
  for (RequestKind kind : {RequestKind::PaymentMy, RequestKind::ProductUserAll}) {
    ASSERT_TRUE(transport.Send(kind, hwnd_, {"127.0.0.1", port}, std::string(RequestPath(kind))));
  }
  // Both Sends return before either answer, since the server holds both.
  EXPECT_EQ(transport.InFlight(), 2u);
  Await(2);
  EXPECT_FALSE(window_.overlapped());
  std::vector<std::pair<RequestKind, std::string>> got;
  for (const auto& d : window_.deliveries) got.emplace_back(d.kind, d.text);
  // Arrival order is not fixed, so deliveries are sorted before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<RequestKind, std::string>>{
                     {RequestKind::PaymentMy, R"({"data":"my","status":200})"},
                     {RequestKind::ProductUserAll, R"({"data":"all","status":200})"}}));
  EXPECT_TRUE(desktop_->RunUntil([&] { return transport.InFlight() == 0; }, 5s));
}

TEST_F(TransportTest, ShutdownWithRequestsInFlightDeliversNothing) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  test::LoopbackServer slow;
  slow.server().Get("/v2/api/payment/my", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, 10s, [&] { return release; });
    res.set_content("{}", "application/json");
  });
  const auto port = static_cast<std::uint16_t>(slow.Start());
  {
    // The transport is destroyed at the end of this block while its request is still held by the
    // server.
    Transport transport(*desktop_, ConfigOn(port), kAgent);
    ASSERT_TRUE(
        transport.Send(RequestKind::PaymentMy, hwnd_, {"127.0.0.1", port}, "/v2/api/payment/my"));
    EXPECT_EQ(transport.InFlight(), 1u);
  }
  {
    // Release comes only after the transport is gone; pumping then shows that nothing was posted.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  desktop_->Pump();
  EXPECT_TRUE(window_.deliveries.empty());
}

// ---- The envelope on the wire ------------------------------------------------------

TEST(TransportEnvelope, HeadersAreExactlyTheTemplates) {
  auto desktop = tw::desktop::CreateHeadlessDesktop();
  RecordingWindow window;
  const Hwnd hwnd = desktop->CreateWindow({"EnvelopeTest", "e", {}, 0}, &window);
  // RawCaptureServer records each request's raw text, which is then compared byte for byte.
  test::RawCaptureServer raw;
  const auto port = static_cast<std::uint16_t>(raw.port());
  test::RawCaptureServer gateway;  // a host named in an answer, none of the service's
  const auto gateway_port = static_cast<std::uint16_t>(gateway.port());
  {
    Transport transport(*desktop, ConfigOn(port), kAgent);
    // Requests go to raw unless to names another port, and kinds without a RequestPath get a
    // portal path. Waiting for each delivery keeps the captured order equal to the send order.
    auto send = [&](RequestKind kind, std::optional<std::string> body, std::uint16_t to = 0) {
      const std::size_t before = window.deliveries.size();
      const std::string path =
          RequestPath(kind).empty() ? "/portal/login?gw=1" : std::string(RequestPath(kind));
      ASSERT_TRUE(
          transport.Send(kind, hwnd, {"127.0.0.1", to != 0 ? to : port}, path, std::move(body)));
      ASSERT_TRUE(desktop->RunUntil([&] { return window.deliveries.size() > before; }, 30s));
    };
    send(RequestKind::PaymentMy, std::nullopt);  // nothing set yet: empty values
    transport.SetClientId("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    // The node contains CR LF, and the expected header shows both removed, so the value stays on
    // one header line.
    transport.SetProxyNode("node-7\r\nX-Evil: 1");
    send(RequestKind::ProductUpgrades, std::nullopt);
    transport.SetAuthToken("app=varuvorode&uid=7&nonce=1700000000000&sig=ab&device=32&sid=s1");
    // An empty body still sends Content-Length: 0.
    send(RequestKind::UserPasswd, std::string());
    send(RequestKind::ValidRegister, std::string("mobile=13800000000&type=1"));
    send(RequestKind::NetworkLoginUrl, std::nullopt, gateway_port);
  }
  desktop->DestroyWindow(hwnd);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string agent = std::string("User-Agent: ") + kAgent + "\r\n";
  const std::string form = "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
  const std::string ids =
      "X-CLIENT-ID: 3F2504E0-4F89-11D3-9A0C-0305E82C3301\r\n"
      "X-Proxy-Node: node-7X-Evil: 1\r\n";
  const std::string auth =
      "Authorization: APIV3 app=varuvorode&uid=7&nonce=1700000000000&sig=ab&device=32&sid=s1\r\n";
  // Headers come in a fixed order: Host, User-Agent, then Content-Type on POSTs, the two id
  // headers, Authorization once a token is set, and Content-Length. Empty values give
  // "X-CLIENT-ID:" with no space. The 25 is the 18 bytes of "mobile=…" plus the 7 of "&type=1".
  const std::vector<std::string> expected = {
      "GET /v2/api/payment/my HTTP/1.1\r\n" + host + agent +
          "X-CLIENT-ID:\r\nX-Proxy-Node:\r\n\r\n",
      "GET /api2/product/upgrades?app_id=tavololian HTTP/1.1\r\n" + host + agent + ids + "\r\n",
      "POST /v2/api/user/passwd HTTP/1.1\r\n" + host + agent + form + ids + auth +
          "Content-Length: 0\r\n\r\n",
      "POST /v2/api/user/valid HTTP/1.1\r\n" + host + agent + form + ids + auth +
          "Content-Length: 25\r\n\r\nmobile=13800000000&type=1",
  };
  EXPECT_EQ(raw.Requests(), expected);
  // The same envelope without the session credential.
  ASSERT_EQ(gateway.Requests().size(), 1u);
  EXPECT_EQ(gateway.Requests()[0],
            "GET /portal/login?gw=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(gateway_port) +
                "\r\n" + agent + ids + "\r\n");
}

TEST(ServiceEndpoints, OnlyTheConfiguredRolesAreTheService) {
  // ConfigOn puts every role on 8080, and web adds one more host and port.
  ServiceConfig c = ConfigOn(8080);
  c.web = "Web.Test:81";
  struct Case {
    tw::http::Endpoint endpoint;
    bool service;
  } cases[] = {
      {{"127.0.0.1", 8080}, true},  {{"web.test", 81}, true},      {{"WEB.TEST", 81}, true},
      {{"127.0.0.1", 8081}, false}, {{"web.test", 80}, false},     {{"127.0.0.2", 8080}, false},
      {{"", 8080}, false},          {{"gateway.test", 80}, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.IsServiceEndpoint(k.endpoint), k.service)
        << k.endpoint.host << ":" << k.endpoint.port;
  }
  // The production config counts its own hosts and ports as the service.
  EXPECT_TRUE(ServiceConfig::Production().IsServiceEndpoint({"connect.tavolowifi.example", 80}));
  EXPECT_TRUE(ServiceConfig::Production().IsServiceEndpoint({"cfg.tavolowifi.example", 9527}));
}

// ---- Pure decisions ----------------------------------------------------------------

TEST(ClassifyResponse, ByKindAndStatus) {
  struct Case {
    RequestKind kind;
    int status;
    ResponseAction action;
  };
  // For other kinds only 200 reads JSON. Probes treat 200 as online and 301, 302 and 307 as
  // redirects, while 303, 308 and 404 give null like 204 on a JSON kind.
  const Case cases[] = {
      {RequestKind::PaymentMy, 200, ResponseAction::kReadJson},
      {RequestKind::PaymentMy, 204, ResponseAction::kDeliverNull},
      {RequestKind::PaymentMy, 302, ResponseAction::kDeliverNull},
      {RequestKind::UserLogin, 401, ResponseAction::kDeliverNull},
      {RequestKind::GetCfgServer, 500, ResponseAction::kDeliverNull},
      {RequestKind::ProbeGoOnline, 200, ResponseAction::kProbeOnline},
      {RequestKind::ProbePeriodic, 301, ResponseAction::kProbeRedirect},
      {RequestKind::ProbeAfterLogin, 302, ResponseAction::kProbeRedirect},
      {RequestKind::ProbePeriodic, 307, ResponseAction::kProbeRedirect},
      {RequestKind::ProbePeriodic, 303, ResponseAction::kDeliverNull},
      {RequestKind::ProbePeriodic, 308, ResponseAction::kDeliverNull},
      {RequestKind::ProbePeriodic, 404, ResponseAction::kDeliverNull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyResponse(c.kind, c.status), c.action)
        << ToString(c.kind) << " " << c.status << " gave "
        << ToString(ClassifyResponse(c.kind, c.status));
  }
}

// Every kind of answer a probe meets, under each way of saying what "online" looks like.
TEST(ProbeAnswerText, JudgesEachAnswerAgainstTheProbeUrlsOpenNetworkAnswer) {
  // plain sets no path, g204 expects a 204, and body expects one exact body.
  ServiceConfig plain = ServiceConfig::Production();
  plain.probe = {"probe.example", 8081};
  ServiceConfig g204 = plain;
  g204.probe_path = "/generate_204";
  ServiceConfig body = plain;
  body.probe_path = "/online.txt";
  body.probe_response = "TavoloWiFi online\n";
  const std::string kLogin = "<html><body>请登录酒店网络</body></html>";
  const std::string kGateway = "http://10.0.0.1:2060/login?gw_id=A&gw_address=B&gw_port=C&mac=D";
  const std::optional<std::string> kNull;
  struct Case {
    const char* name;
    const ServiceConfig* config;
    int status;
    std::string location, body;
    bool too_large;
    // An empty text means online, a URL is the page to open, and nullopt means no usable answer.
    std::optional<std::string> text;
  } cases[] = {
      // Today's probe: any 200 is online; redirects hand their target on.
      {"plain 200", &plain, 200, "", kLogin, false, ""},
      {"plain 302 gateway", &plain, 302, kGateway, "", false, kGateway},
      {"plain 302 elsewhere", &plain, 302, "http://hotel.example/", "", false,
       "http://hotel.example/"},
      {"plain 303", &plain, 303, kGateway, "", false, "http://probe.example:8081/"},
      {"plain 308", &plain, 308, "http://hotel.example/", "", false, "http://probe.example:8081/"},
      {"redirect without a target", &plain, 302, "", "", false, kNull},
      {"511", &plain, 511, "", kLogin, false, "http://probe.example:8081/"},
      {"plain 204 (nothing said)", &plain, 204, "", "", false, kNull},
      {"server error", &plain, 503, "", "", false, kNull},
      {"not found", &plain, 404, "", "", false, kNull},
      // 204-style: only 204 is open; a 200 is a login page served in place.
      {"204", &g204, 204, "", "", false, ""},
      {"200 where 204 is expected", &g204, 200, "", kLogin, false,
       "http://probe.example:8081/generate_204"},
      {"204-style 511", &g204, 511, "", "", false, "http://probe.example:8081/generate_204"},
      // An exact body: only that body is open.
      {"the body", &body, 200, "", "TavoloWiFi online\n", false, ""},
      {"another body", &body, 200, "", kLogin, false, "http://probe.example:8081/online.txt"},
      {"the body without its newline", &body, 200, "", "TavoloWiFi online", false,
       "http://probe.example:8081/online.txt"},
      {"a body over the limit", &body, 200, "", "TavoloWiFi online\n", true,
       "http://probe.example:8081/online.txt"},
      {"204 where a body is expected", &body, 204, "", "", false,
       "http://probe.example:8081/online.txt"},
  };
  // When an answer is neither the expected open answer nor a handed-on redirect, the text is the
  // probe's own URL built from host, port and probe_path.
  for (const Case& c : cases) {
    EXPECT_EQ(ProbeAnswerText(*c.config, c.status, c.location, c.body, c.too_large), c.text)
        << c.name;
  }
}

TEST(DecodeUtf8Body, Rules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
  };
  // A BOM is dropped only at the start. A cut sequence gives ? and ends decoding, while a stray
  // continuation or an 11111xxx lead gives ? and decoding goes on. A zero byte ends the text.
  // Continuation bytes are not checked, so C3 followed by A still combines. Four-byte values
  // become surrogate pairs, and values past U+10FFFF give ?.
  const std::vector<Case> cases = {
      {"ascii", "{\"a\":1}", u"{\"a\":1}"},
      {"two and three bytes", "\xC3\xA9\xE4\xB8\xAD", u"\u00E9\u4E2D"},
      {"BOM first is dropped", "\xEF\xBB\xBF{}", u"{}"},
      {"BOM later is kept", "{\xEF\xBB\xBF}", u"{\uFEFF}"},
      {"second BOM after the first is kept",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       u"\uFEFFa"},
      {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"cut lead byte: text, ? and stop", "ab\xE4", u"ab?"},
      {"cut after two of three bytes", "ab\xE4\xB8", u"ab?"},
      {"stray continuation is ? and goes on",
       "a\x80"
       "b",
       u"a?b"},
      {"11111xxx lead is ?", "a\xF8z", u"a?z"},
      {"zero byte stops", std::string("ab\0cd", 5), u"ab"},
      {"continuations are not checked",
       "\xC3"
       "A",
       u"\u00C1"},
      {"four bytes past U+10FFFF are ?",
       "\xF7\xBF\xBF\xBF"
       "a",
       u"?a"},
      {"empty", "", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeUtf8Body(c.bytes), c.text) << c.name;
  }
}

TEST(Utf16ToUtf8, PairsAndLoneSurrogates) {
  // Surrogate pairs become four bytes, and a lone surrogate of either half becomes U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\u4E2D"), "a\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800}) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})), "\xEF\xBF\xBD");
}

TEST(ParseAnswerBody, DecodesThenParses) {
  EXPECT_EQ(ParseAnswerBody("\xEF\xBB\xBF{\"status\":401}")["status"].Int(), 401);
  // The 18 bytes include the NUL and the junk after it; decoding stops at the NUL, so the parser
  // sees only the object.
  EXPECT_EQ(ParseAnswerBody(std::string("{\"a\":\"\xF0\x9F\x98\x80\"}\0junk", 18))["a"].Text(),
            "\xF0\x9F\x98\x80");
  EXPECT_TRUE(ParseAnswerBody("{\"status\":200").IsUndefined());
  EXPECT_TRUE(ParseAnswerBody("").IsUndefined());
  // Lists longer than any list the client shows keep their length, not their items.
  std::string many = "{\"list\":[";
  // The list is built with kMaxListItems+1 items, one more than the limit.
  for (std::size_t i = 0; i <= kMaxListItems; ++i)
    many += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + "}";
  const tw::ui::Value list = ParseAnswerBody(many + "]}")["list"];
  // Count keeps the real length; items within the limit are kept, and the one past it reads as
  // null.
  EXPECT_EQ(list.Count(), kMaxListItems + 1);
  EXPECT_EQ(list.Nth(kMaxListItems - 1)["n"].Int(), static_cast<std::int64_t>(kMaxListItems - 1));
  EXPECT_TRUE(list.Nth(kMaxListItems).IsNull());
}

}  // namespace
}  // namespace tw::client
