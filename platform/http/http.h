// Asynchronous HTTP/1.1 client over libcurl's multi interface. One worker thread owns
// every curl handle; Start() may be called from any thread and never blocks on the
// network. Plain HTTP only: the service speaks nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::http {

// A host and port requests run on. curl reuses connections by host and port, so a
// "shared connection" is simply the same Endpoint used again.
struct Endpoint {
  std::string host;  // name, IPv4 literal or IPv6 literal (with or without brackets)
  std::uint16_t port = 80;
};

// What to do with the body once the status line and headers are in. The transport
// of the client reads a body only for a 200 on a JSON request; every other case ends
// the transfer as soon as the headers are complete.
enum class BodyPolicy { kRead, kSkip };

struct Request {
  Endpoint endpoint;
  std::string method = "GET";  // "POST" when body is set
  std::string path = "/";      // sent as given (already escaped by the caller); starts with "/"
  std::vector<std::string> headers;  // "Name: value" lines; a line with CR or LF fails the request
  std::optional<std::string> body;   // set (even empty) -> POST with this body
  bool follow_redirects = true;
  // A connection of its own: never takes a pooled one and is closed after the request.
  bool fresh_connection = false;
  // The four time-outs (resolve, connect, send, receive), each in milliseconds.
  // Resolve + connect bound the way to an open connection; send bounds a stall while the
  // request goes out, receive a stall while waiting for or reading the answer. The sum
  // of all four is an overall deadline for the whole exchange.
  long resolve_timeout_ms = 10000;
  long connect_timeout_ms = 10000;
  long send_timeout_ms = 10000;
  long receive_timeout_ms = 10000;
  // Decides from the status code whether the body is read. Runs on the worker thread,
  // once, when the headers of the final answer are complete. Unset means kRead.
  std::function<BodyPolicy(int status)> body_policy;
  // Bodies longer than this are not kept: Response::body_too_large is set instead and the
  // transfer ends there.
  std::size_t max_body = 1 << 20;
};

enum class Outcome {
  kOk,         // status line and headers arrived (body per policy)
  kFailed,     // bad request, name resolution, connect, reset, protocol error
  kTimedOut,   // one of the time-outs ran out
  kCancelled,  // the client shut down first
};
const char* ToString(Outcome outcome);

struct Response {
  Outcome outcome = Outcome::kFailed;
  std::string reason;  // short text for humans ("timeout", "connection refused")
  int status = 0;
  std::string location;  // Location header of the final answer, raw bytes, when present
  std::string body;      // read whole when the policy said kRead and it fit max_body
  bool body_too_large = false;
  bool body_skipped = false;  // the policy said kSkip: the body was not read
};

using RequestId = std::uint64_t;

class Client {
 public:
  // Opens the session: starts the worker thread. `user_agent` goes on every request.
  // Proxies come from the environment (http_proxy, no_proxy) as curl reads them.
  explicit Client(std::string user_agent);
  // Cancels what is in flight (each completion fires with kCancelled) and joins. Must not
  // be called from inside a completion.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues the request. `done` fires exactly once, on the worker thread, after the
  // transfer ended in any way (including failure, time-out and shutdown); an invalid
  // request (no host, a path not starting with "/", a header with CR/LF) completes with
  // kFailed. Returns 0 and never calls `done` when the request cannot be queued (client
  // shutting down, or no `done`). Completions run one at a time; a slow one holds up the
  // others.
  RequestId Start(Request request, std::function<void(Response)> done);

  // Requests started and not yet completed (a request counts until its `done` returned).
  std::size_t InFlight() const;
  const std::string& UserAgent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::http
