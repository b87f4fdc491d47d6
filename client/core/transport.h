// The transport: carries every request of the catalogue over the HTTP client and hands
// each outcome back to the window that asked, as one WM_REQUEST_DONE message sent
// synchronously under the delivery lock, so answers are handled one at a time on the
// user-interface thread.
//
// The answer (lParam) is
//  - kinds 5, 19, 23 (probes): `const std::string*` — "" for a 200, the Location value of
//    a 301/302/307; 0 (null) for anything else;
//  - every other kind: `const tw::ui::Value*` parsed from the body of a 200 answer (an
//    undefined value when the body is not JSON); 0 for any other status, a body over
//    1 MiB, or a failure (name resolution, connect, reset, time-out).
// The pointer is valid only while the handler runs: the transport frees it right after.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/core/answer_body.h"
#include "client/core/envelope.h"
#include "client/core/request_catalogue.h"
#include "client/core/service_config.h"
#include "platform/desktop/desktop.h"
#include "platform/http/http.h"
#include "platform/uiengine/value.h"

namespace tw::client {

// The answer message (WM_USER + 1); wParam is the RequestKind, lParam the answer.
inline constexpr tw::desktop::Msg kRequestDoneMessage = 0x0401;
// Time-out of each phase (resolve, connect, send, receive).
inline constexpr long kRequestTimeoutMs = 10000;
// Longest answer body read; a longer one is answered with null.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// A connection a request runs on: one of the three shared ones, or one of its own that is
// opened for the request and closed after it.
struct Connection {
  tw::http::Endpoint endpoint;
  bool shared = false;
};

// One request in flight, from OpenRequest to its delivery.
struct RequestContext {
  tw::desktop::Hwnd window = 0;
  RequestKind kind = RequestKind::GetCfgServer;
  Connection connection;
  tw::http::Request request;  // method, path, envelope headers, time-outs, body
  bool opened = false;
};

// What the transport does once the headers of an answer are in.
enum class ResponseAction {
  kReadJson,       // read the body, decode and parse it
  kProbeOnline,    // deliver the empty text; the body is not read
  kProbeRedirect,  // deliver the Location value; the body is not read
  kDeliverNull,    // deliver null; the body is not read
};
const char* ToString(ResponseAction action);
// 200 on a JSON kind reads; a probe's 200 is online and its 301/302/307 a redirect;
// anything else (a 30x on a JSON kind included: it was not followed) is null.
ResponseAction ClassifyResponse(RequestKind kind, int status);

// The text a probe's answer hands the go-online chain (nothing: the failure path):
//  - "" for the probe URL's open-network answer: 204 for a /generate_204 URL, 200 with
//    exactly `probe_response` when that is set, else any 200;
//  - the Location of a 301/302/307 (the chain tells a gateway's portal by its query; any
//    other target is another network's portal);
//  - the probe URL itself for another network's portal: a 303/308 redirect, a 511 (Network
//    Authentication Required), or a 200/204 that is not the open-network answer (a login
//    page served in place);
//  - nothing for any other status, and for a redirect without a target.
std::optional<std::string> ProbeAnswerText(const ServiceConfig& config, int status,
                                           const std::string& location, const std::string& body,
                                           bool body_too_large);

class Transport {
 public:
  // InitTransport: opens the HTTP session with `user_agent` (proxies from the
  // environment) and takes the three shared connections from `config`. Deliveries go to
  // windows of `desktop`.
  Transport(tw::desktop::Desktop& desktop, const ServiceConfig& config,
            std::string user_agent = ClientUserAgent());
  // Shutdown: nothing more is delivered; what is in flight is cancelled. Call on the
  // user-interface thread (a delivery that already started is let finish by dispatching
  // messages while waiting).
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  Envelope& envelope() { return envelope_; }
  void SetClientId(std::string_view value) { envelope_.SetClientId(value); }
  void SetProxyNode(std::string_view value) { envelope_.SetProxyNode(value); }
  void SetAuthToken(std::string_view value) { envelope_.SetAuthToken(value); }
  const std::string& UserAgent() const;
  const ServiceConfig& config() const { return config_; }

  // The shared connection of the account, business or product host; for any other role
  // a connection of its own to that role's configured host.
  Connection SharedConnection(ServiceHost role) const;
  // A connection of its own to any host and port (node server, URL host, config host...).
  Connection Connect(const tw::http::Endpoint& endpoint) const;
  Connection Connect(ServiceHost role) const;
  // The connection the catalogue gives `kind` for `endpoint`: shared when the endpoint is
  // one of the three shared hosts (login excepted), else one of its own.
  Connection ConnectionFor(RequestKind kind, const tw::http::Endpoint& endpoint) const;

  // Fills the context: target window, kind, connection, path and body (none = GET, any
  // body even empty = POST), the envelope headers and the time-outs. False (and a debug
  // line) for a kind outside the catalogue, no window, or a path not starting with "/".
  bool OpenRequest(RequestContext& context, RequestKind kind, tw::desktop::Hwnd window,
                   const Connection& connection, std::string path, std::optional<std::string> body);
  // Redirects off: the probe kinds want the gateway's redirect itself.
  static void DisableRedirects(RequestContext& context);
  // Sends an opened request; the transport owns the context from here and delivers its
  // answer exactly once. False, and never a delivery, when it cannot be sent (not opened,
  // shutting down).
  bool SendRequest(std::unique_ptr<RequestContext> context);
  // The whole start of a request: the connection for the kind, OpenRequest, redirects off
  // for the probe kinds, SendRequest.
  bool Send(RequestKind kind, tw::desktop::Hwnd window, const tw::http::Endpoint& endpoint,
            std::string path, std::optional<std::string> body = std::nullopt);

  // Sends WM_REQUEST_DONE (kind, answer) to the context's window under the delivery lock
  // and waits until it is handled. Used by the transport's own completions.
  void DeliverResponse(const RequestContext& context, tw::desktop::LParam answer);

  // Requests sent and not yet delivered (the automation's "wait").
  std::size_t InFlight() const { return in_flight_.load(); }

 private:
  void Complete(std::unique_ptr<RequestContext> context, tw::http::Response response);

  tw::desktop::Desktop& desktop_;
  ServiceConfig config_;
  Envelope envelope_;
  std::mutex delivery_lock_;
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<bool> closing_{false};
  std::unique_ptr<tw::http::Client> client_;
};

}  // namespace tw::client
