/*
 * Tests for tw::http::Client, run against a loopback httplib server, a raw byte-capturing server,
 * a listener that never answers and a port with no listener. Each test builds a Request with To
 * and either waits on it through Fetch or calls Start itself with its own completion callback. The
 * fixture's /echo handlers store the last request they served under a mutex, so a test can check
 * which method, headers and body reached the server. Outcome, status, reason, location and the
 * body flags on each Response are checked against what the server did.
 */
#include "platform/http/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/raw_capture_server.h"

namespace tw::http {
namespace {

using namespace std::chrono_literals;

// Every Client here is built with this agent, and the tests expect it back verbatim as the
// User-Agent header.
constexpr char kAgent[] = "test-agent/1.0";

// Runs one request and waits for its completion.
Response Fetch(Client& client, Request request) {
  // The promise lives on this frame and the callback captures it by reference, so Fetch must not
  // return before the completion has run.
  std::promise<Response> promise;
  auto future = promise.get_future();
  const RequestId id =
      client.Start(std::move(request), [&promise](Response r) { promise.set_value(std::move(r)); });
  // A zero id is how Start turns a request away, as the shutdown test shows when the completion is
  // null.
  EXPECT_NE(id, 0u);
  EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
  return future.get();
}

Request To(int port, std::string path) {
  Request r;
  r.endpoint = {"127.0.0.1", static_cast<std::uint16_t>(port)};
  r.path = std::move(path);
  return r;
}

// A TCP listener that completes handshakes in the kernel backlog and never reads or answers.
class SilentListener {
 public:
  // The address is zero-filled, so sin_port 0 makes the kernel choose a free port, and getsockname
  // reads that port back. accept is never called: connections finish their handshake and then sit
  // in the backlog of 64.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 64);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on loopback that nothing listens on.
int ClosedPort() {
  // Binds port 0 to get a free ephemeral port from the kernel, notes its number and closes the
  // socket. A connect to that port then finds no listener.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // All routes are registered before server_.Start. Some tests add routes later on the running
  // server.
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      // 201 rather than the default 200, so a test can tell the status was read from the wire.
      res.status = 201;
      res.set_content("hello", "text/plain");
    });
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content("posted", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      // Pads the Location with 'x' until it is exactly `length` characters long. The prefix is 53
      // characters, so length 80 appends 27 x's.
      const auto length = std::stoul(req.get_param_value("length"));
      std::string location = "http://gateway.test:2060/login?gw_id=A&mac=AA:BB&url=";
      location.append(length - location.size(), 'x');
      res.status = 302;
      res.set_header("Location", location);
      res.set_content("portal page", "text/html");
    });
    s.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/landing", 302);
    });
    s.Get("/landing", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("landed", "text/plain");
    });
    s.Get("/bytes", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'b'), "text/plain");
    });
    // Echoes the captured number, so each of the concurrent requests can be matched to its own
    // answer.
    s.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("item " + std::string(req.matches[1]), "text/plain");
    });
    s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      // Reports the client's source port, which shows which TCP connection carried the request.
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    port_ = server_.Start();
  }

  // Handlers run on server threads, so seen_ is copied in and out only under mutex_.
  void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_ = req;
  }
  httplib::Request Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  test::LoopbackServer server_;
  int port_ = 0;
  std::mutex mutex_;
  httplib::Request seen_;
  // Declared after server_, so it is destroyed first: the client is torn down while the server is
  // still running.
  Client client_{kAgent};
};

TEST_F(HttpClientTest, GetDeliversStatusAndSendsHeadersAsGiven) {
  Request r = To(port_, "/echo");
  // The empty X-Proxy-Node value and the '&' inside Authorization test that headers are passed
  // through without being rewritten.
  r.headers = {"X-CLIENT-ID: c-1", "X-Proxy-Node: ", "Authorization: APIV3 app=x&uid=1"};
  const Response res = Fetch(client_, r);
  ASSERT_EQ(res.outcome, Outcome::kOk) << res.reason;
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "hello");

  const auto seen = Seen();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.get_header_value("User-Agent"), kAgent);
  EXPECT_EQ(seen.get_header_value("X-CLIENT-ID"), "c-1");
  EXPECT_EQ(seen.get_header_value("Authorization"), "APIV3 app=x&uid=1");
  // The client adds none of these headers on its own to a bodiless GET.
  EXPECT_FALSE(seen.has_header("Content-Type"));
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_FALSE(seen.has_header("Accept"));
}

TEST(HttpClientWire, RequestBytesAreExactlyWhatTheCallerGave) {
  test::RawCaptureServer raw;
  Client client(kAgent);
  // The %25 escape must reach the server still encoded, because the captured request line is
  // compared byte for byte.
  Request get = To(raw.port(), "/p?q=%25x");
  get.headers = {"X-CLIENT-ID: c-1", "X-Proxy-Node: ", "Authorization: APIV3 t"};
  Request post = To(raw.port(), "/form");
  post.headers = {"Content-Type: application/x-www-form-urlencoded"};
  // Setting an empty body still makes this a POST, and the expected bytes below show it sent with
  // Content-Length: 0.
  post.body = "";
  ASSERT_EQ(Fetch(client, get).status, 200);
  ASSERT_EQ(Fetch(client, post).status, 200);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(raw.port()) + "\r\n";
  const auto requests = raw.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Wire order is: request line, Host, User-Agent, then the caller's headers in the order given.
  // The empty X-Proxy-Node goes out as "X-Proxy-Node:" with no trailing space, and no Accept
  // header is added.
  EXPECT_EQ(requests[0], "GET /p?q=%25x HTTP/1.1\r\n" + host +
                             "User-Agent: test-agent/1.0\r\n"
                             "X-CLIENT-ID: c-1\r\n"
                             "X-Proxy-Node:\r\n"
                             "Authorization: APIV3 t\r\n\r\n");
  EXPECT_EQ(requests[1], "POST /form HTTP/1.1\r\n" + host +
                             "User-Agent: test-agent/1.0\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 0\r\n\r\n");
}

TEST_F(HttpClientTest, PostSendsBodyExactlyWithOnlyTheCallersContentType) {
  struct Case {
    std::string body;
    std::vector<std::string> headers;
    std::string content_type;  // "" = none expected
  };
  // 3 << 20 is a 3 MiB body. The first case is an empty body with no headers, which still arrives
  // as a POST with Content-Length 0.
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"",
       {"Content-Type: application/x-www-form-urlencoded; charset=UTF-8"},
       "application/x-www-form-urlencoded; charset=UTF-8"},
      {"a=1&b=%2F", {"Content-Type: text/plain"}, "text/plain"},
      // Far beyond any fixed buffer, and big enough that curl would otherwise ask for
      // 100-continue.
      {std::string(3 << 20, 'z'), {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.size());
    Request r = To(port_, "/echo");
    r.body = c.body;
    r.headers = c.headers;
    const Response res = Fetch(client_, r);
    ASSERT_EQ(res.outcome, Outcome::kOk) << res.reason;
    EXPECT_EQ(res.body, "posted");
    const auto seen = Seen();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.get_header_value("Content-Length"), std::to_string(c.body.size()));
    // Content-Type is present only when the caller supplied it. The client never fills in a
    // default for a body.
    EXPECT_EQ(seen.has_header("Content-Type"), !c.content_type.empty());
    EXPECT_EQ(seen.get_header_value("Content-Type"), c.content_type);
    EXPECT_FALSE(seen.has_header("Expect"));
  }
}

TEST_F(HttpClientTest, RedirectsOffDeliverTheLocationExactly) {
  // 80 leaves 27 padding characters. 4096 and 10000 produce Location values of several kilobytes,
  // and each must arrive at full length.
  for (std::size_t length : {80u, 4096u, 10000u}) {
    SCOPED_TRACE(length);
    Request r = To(port_, "/redirect?length=" + std::to_string(length));
    r.follow_redirects = false;
    const Response res = Fetch(client_, r);
    ASSERT_EQ(res.outcome, Outcome::kOk) << res.reason;
    EXPECT_EQ(res.status, 302);
    ASSERT_EQ(res.location.size(), length);
    // rfind at position 0 is a prefix check; the two x's after the prefix confirm that padding
    // follows it.
    EXPECT_EQ(res.location.rfind("http://gateway.test:2060/login?gw_id=A&mac=AA:BB&url=xx", 0), 0u);
    EXPECT_EQ(res.location.back(), 'x');
  }
}

TEST_F(HttpClientTest, RedirectsOnAreFollowedToTheFinalAnswer) {
  const Response res = Fetch(client_, To(port_, "/hop"));
  ASSERT_EQ(res.outcome, Outcome::kOk) << res.reason;
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "landed");
  // location is left empty once a redirect has been followed to its final answer.
  EXPECT_TRUE(res.location.empty());
}

TEST_F(HttpClientTest, BodyCapKeepsWhatFitsAndDropsWhatDoesNot) {
  struct Case {
    std::size_t size;
    bool too_large;
  };
  // 1 << 20 is 1,048,576 bytes and is kept whole. One byte more sets body_too_large and leaves the
  // body empty, yet the outcome stays kOk with status 200.
  for (const Case c : {Case{0, false}, Case{1 << 20, false}, Case{(1 << 20) + 1, true}}) {
    SCOPED_TRACE(c.size);
    const Response res = Fetch(client_, To(port_, "/bytes?n=" + std::to_string(c.size)));
    ASSERT_EQ(res.outcome, Outcome::kOk) << res.reason;
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body_too_large, c.too_large);
    EXPECT_EQ(res.body.size(), c.too_large ? 0 : c.size);
  }
}

TEST_F(HttpClientTest, ConnectionRefusedFails) {
  const Response res = Fetch(client_, To(ClosedPort(), "/"));
  EXPECT_EQ(res.outcome, Outcome::kFailed);
  // Refusal surfaces as kFailed with this exact reason and a zero status, since no response was
  // ever read.
  EXPECT_EQ(res.reason, "connection refused");
  EXPECT_EQ(res.status, 0);
}

TEST_F(HttpClientTest, ServerThatNeverAnswersTimesOut) {
  SilentListener silent;
  // Runs once as a GET and once as a POST, so the time-out is reached both with and without a body
  // to send.
  for (bool with_body : {false, true}) {
    Request r = To(silent.port(), "/");
    if (with_body) r.body = "a=1";
    r.send_timeout_ms = 200;
    r.receive_timeout_ms = 200;
    const Response res = Fetch(client_, r);
    EXPECT_EQ(res.outcome, Outcome::kTimedOut) << res.reason;
    EXPECT_EQ(res.status, 0);
  }
}

TEST_F(HttpClientTest, SkipPolicyEndsTheTransferWithoutReadingTheBody) {
  // The body is held back until the test releases it: reading it would stall until the
  // receive time-out.
  // Shared with the server's handler, which may still run after this test body returns.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> body_bytes_written{0};
  };
  // The handler's 404 headers go out at once, but its 1000-byte body waits on this gate for up to
  // 10 s.
  auto gate = std::make_shared<Gate>();
  server_.server().Get("/held", [gate](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content_provider(1000, "text/plain",
                             [gate](size_t, size_t, httplib::DataSink& sink) {
                               std::unique_lock<std::mutex> lock(gate->m);
                               gate->cv.wait_for(lock, 10s, [&] { return gate->release; });
                               gate->body_bytes_written += 1000;
                               sink.write(std::string(1000, 'h').data(), 1000);
                               return true;
                             });
  });

  std::vector<int> policy_calls;
  Request r = To(port_, "/held");
  r.receive_timeout_ms = 5000;
  // The policy sees the status before any body is read. Returning kSkip must end the transfer at
  // that point.
  r.body_policy = [&](int status) {
    policy_calls.push_back(status);
    return BodyPolicy::kSkip;
  };
  std::promise<std::pair<Response, int>> done;
  client_.Start(r, [&](Response res) {
    // Reads the server's byte count at the moment the completion runs. Zero proves the client
    // finished without waiting for the held body.
    done.set_value({std::move(res), gate->body_bytes_written.load()});
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  auto [res, written_at_completion] = future.get();
  {
    // Opening the gate after completion lets the handler thread finish instead of waiting out its
    // 10 s.
    std::lock_guard<std::mutex> lock(gate->m);
    gate->release = true;
  }
  gate->cv.notify_all();

  EXPECT_EQ(res.outcome, Outcome::kOk) << res.reason;
  EXPECT_EQ(res.status, 404);
  EXPECT_TRUE(res.body_skipped);
  EXPECT_TRUE(res.body.empty());
  EXPECT_EQ(written_at_completion, 0);
  // The policy is called exactly once, with the status of the response.
  EXPECT_EQ(policy_calls, std::vector<int>{404});
}

TEST_F(HttpClientTest, BodyThatStallsMidwayTimesOut) {
  // The server's handler outlives this test body (the fixture stops the server later),
  // so the flag it polls must not live on this stack.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  server_.server().Get("/trickle", [stop](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain",
                             [stop](size_t offset, size_t, httplib::DataSink& sink) {
                               // Declares 100 bytes but writes only 10 on the first call. The next
                               // call (offset 10) spins until stop is set, so the body stalls
                               // partway through.
                               if (offset == 0) sink.write("0123456789", 10);
                               while (offset > 0 && !*stop) std::this_thread::sleep_for(10ms);
                               return !*stop;
                             });
  });
  Request r = To(port_, "/trickle");
  // 300 ms without data ends the request as kTimedOut, and the 10 bytes already received are not
  // delivered in the body.
  r.receive_timeout_ms = 300;
  const Response res = Fetch(client_, r);
  *stop = true;
  EXPECT_EQ(res.outcome, Outcome::kTimedOut) << res.reason;
  EXPECT_TRUE(res.body.empty());
}

TEST_F(HttpClientTest, ManyConcurrentRequestsEachCompleteOnceWithTheirOwnAnswer) {
  constexpr int kCount = 200;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> bodies(kCount);
  std::vector<int> completions(kCount, 0);
  int total = 0;
  for (int i = 0; i < kCount; ++i) {
    // Each completion records its body (or its failure reason) and bumps its own counter under m,
    // so answers that are swapped or delivered twice both show up below.
    client_.Start(To(port_, "/n/" + std::to_string(i)), [&, i](Response res) {
      std::lock_guard<std::mutex> lock(m);
      bodies[i] = res.outcome == Outcome::kOk ? res.body : res.reason;
      ++completions[i];
      ++total;
      cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(m);
  // Waits on the shared total rather than on each request, up to 60 s, for all 200 completions.
  ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return total == kCount; }));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(bodies[i], "item " + std::to_string(i));
    EXPECT_EQ(completions[i], 1);
  }
  lock.unlock();
  // The count drops right after each completion returns.
  for (int spins = 0; client_.InFlight() != 0 && spins < 1000; ++spins) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(client_.InFlight(), 0u);
}

TEST_F(HttpClientTest, FreshConnectionDoesNotReuseThePooledOne) {
  // Returns the server-reported source port, which identifies the TCP connection used for that
  // request.
  auto remote_port = [&](bool fresh) {
    Request r = To(port_, "/port");
    r.fresh_connection = fresh;
    return Fetch(client_, r).body;
  };
  const std::string first = remote_port(false);
  EXPECT_EQ(remote_port(false), first) << "the same endpoint shares its connection";
  const std::string fresh = remote_port(true);
  EXPECT_NE(fresh, first);
  // Two fresh requests in a row also use different ports, so a fresh connection is not put back
  // into the pool for the next fresh one.
  EXPECT_NE(remote_port(true), fresh);
}

TEST_F(HttpClientTest, InvalidRequestsCompleteWithFailure) {
  struct Case {
    const char* host;
    const char* path;
    std::vector<std::string> headers;
    const char* reason;
  };
  // Hosts containing '/', '?' or '@', paths that are empty, lack a leading '/' or contain a space,
  // and a header with an embedded CRLF are all rejected. Each is reported through the completion
  // as kFailed with the given reason.
  const std::vector<Case> cases = {
      {"", "/", {}, "invalid host"},
      {"evil.test/x?", "/", {}, "invalid host"},
      {"user@host", "/", {}, "invalid host"},
      {"127.0.0.1", "", {}, "invalid path"},
      {"127.0.0.1", "no-slash", {}, "invalid path"},
      {"127.0.0.1", "/a b", {}, "invalid path"},
      {"127.0.0.1", "/", {"X-Proxy-Node: a\r\nX-Injected: 1"}, "invalid header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // The port stays valid, so each failure comes from the one field under test.
    Request r = To(port_, c.path);
    r.endpoint.host = c.host;
    r.headers = c.headers;
    const Response res = Fetch(client_, r);
    EXPECT_EQ(res.outcome, Outcome::kFailed);
    EXPECT_EQ(res.reason, c.reason);
  }
}

// Start is called from inside a completion, so the client must accept new work from its own
// callback thread.
TEST_F(HttpClientTest, CompletionMayStartTheNextRequest) {
  std::promise<Response> second;
  client_.Start(To(port_, "/echo"), [&](Response first) {
    EXPECT_EQ(first.status, 201);
    client_.Start(To(port_, "/landing"), [&](Response r) { second.set_value(std::move(r)); });
  });
  auto future = second.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(future.get().body, "landed");
}

TEST(HttpClientShutdown, CancelsWhatIsInFlightExactlyOnceAndRefusesNewWork) {
  SilentListener silent;
  std::atomic<int> cancelled{0};
  std::atomic<int> other{0};
  {
    Client client(kAgent);
    for (int i = 0; i < 5; ++i) {
      ASSERT_NE(client.Start(
                    To(silent.port(), "/"),
                    [&](Response r) { (r.outcome == Outcome::kCancelled ? cancelled : other)++; }),
                0u);
    }
    EXPECT_EQ(client.InFlight(), 5u);
    // A null completion is refused with id 0, and the in-flight count stays at 5.
    EXPECT_EQ(client.Start(To(silent.port(), "/"), nullptr), 0u) << "no completion, no request";
  }
  // Destroying the client delivered kCancelled to each of the five exactly once, and no other
  // outcome.
  EXPECT_EQ(cancelled.load(), 5);
  EXPECT_EQ(other.load(), 0);
}

TEST(HttpOutcome, HasReadableNames) {
  // ToString gives each Outcome a lowercase phrase suitable for logs and reasons.
  EXPECT_STREQ(ToString(Outcome::kOk), "ok");
  EXPECT_STREQ(ToString(Outcome::kTimedOut), "timed out");
  EXPECT_STREQ(ToString(Outcome::kCancelled), "cancelled");
  EXPECT_STREQ(ToString(Outcome::kFailed), "failed");
}

}  // namespace
}  // namespace tw::http
