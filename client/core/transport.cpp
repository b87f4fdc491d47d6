/*
 * Builds, sends and delivers the client's HTTP requests. Send picks a connection (shared for the
 * account, business and product hosts unless the kind uses its own), OpenRequest fills in the
 * envelope headers, time-outs and a body policy, and SendRequest hands the request to the HTTP
 * client, whose callback runs Complete. Complete turns the status into a probe text or a parsed
 * JSON value, and DeliverResponse sends it synchronously to the asking window, so the lParam
 * points at Complete's locals only while the handler runs. in_flight_ counts requests from
 * SendRequest until Complete ends, and closing_ stops new sends and deliveries during destruction.
 */
#include "client/core/transport.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/system/debug.h"

namespace tw::client {
namespace {

bool SameEndpoint(const tw::http::Endpoint& a, const tw::http::Endpoint& b) {
  // Both host and port must match; the same host on another port is a different endpoint.
  return a.port == b.port && a.host == b.host;
}

}  // namespace

const char* ToString(ResponseAction action) {
  switch (action) {
    case ResponseAction::kReadJson:
      return "read json";
    case ResponseAction::kProbeOnline:
      return "probe online";
    case ResponseAction::kProbeRedirect:
      return "probe redirect";
    case ResponseAction::kDeliverNull:
      return "null";
  }
  // Reached only for a value outside the enum.
  return "unknown";
}

ResponseAction ClassifyResponse(RequestKind kind, int status) {
  // Probes are sent with redirects off, so a gateway's 301/302/307 arrives here as a status.
  if (IsProbeKind(kind)) {
    if (status == 200) return ResponseAction::kProbeOnline;
    if (status == 301 || status == 302 || status == 307) return ResponseAction::kProbeRedirect;
    return ResponseAction::kDeliverNull;
  }
  // On a JSON kind every non-200 status gives null, including a redirect that was not followed.
  return status == 200 ? ResponseAction::kReadJson : ResponseAction::kDeliverNull;
}

std::optional<std::string> ProbeAnswerText(const ServiceConfig& config, int status,
                                           const std::string& location, const std::string& body,
                                           bool body_too_large) {
  // For example, a 302 with a Location returns that Location, a 302 without one returns nothing,
  // and a 511 returns the probe URL.
  switch (status) {
    case 301:
    case 302:
    case 307:
      if (location.empty()) return std::nullopt;
      return location;
    case 303:
    case 308:
      // Redirects too, but not the kinds a gateway's portal sends: another network's.
      if (location.empty()) return std::nullopt;
      return config.ProbeUrl();
    case 511:
      return config.ProbeUrl();
    case 200:
    case 204:
      break;
    default:
      return std::nullopt;
  }
  // From here on the status is 200 or 204; open says whether it is this network's open-network
  // answer.
  bool open;
  if (config.ProbeExpects204()) {
    open = status == 204;
  } else if (config.probe_response) {
    // A body cut at max_body reports body_too_large, so it never counts as open even when its
    // first bytes match.
    open = status == 200 && !body_too_large && body == *config.probe_response;
  } else {
    open = status == 200;
  }
  if (open) return std::string();
  // A 204 where a body is expected says nothing about a portal: keep the failure path.
  if (status == 204 && !config.ProbeExpects204() && !config.probe_response) return std::nullopt;
  // Any other 200 or 204 that is not open is treated as a login page served in place.
  return config.ProbeUrl();
}

Transport::Transport(tw::desktop::Desktop& desktop, const ServiceConfig& config,
                     std::string user_agent)
    : desktop_(desktop),
      config_(config),
      client_(std::make_unique<tw::http::Client>(std::move(user_agent))) {}

Transport::~Transport() {
  // Set first, so SendRequest refuses new work and DeliverResponse drops deliveries that have not
  // yet taken the lock.
  closing_ = true;
  // A delivery that already started waits for this (the user-interface) thread: keep
  // dispatching until the HTTP client has cancelled the rest and stopped.
  std::atomic<bool> stopped{false};
  // The client is destroyed on another thread because its teardown waits for callbacks, and a
  // callback inside DeliverResponse blocks in SendMessage until this thread dispatches the
  // message.
  std::thread closer([&] {
    client_.reset();
    stopped = true;
  });
  while (!stopped) {
    // Pump dispatches pending messages so such a SendMessage can return; the 1 ms sleep keeps the
    // wait from spinning at full speed.
    desktop_.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  closer.join();
}

const std::string& Transport::UserAgent() const { return client_->UserAgent(); }

Connection Transport::SharedConnection(ServiceHost role) const {
  // IsSharedHost decides whether the connection is shared; the endpoint is taken from the config
  // for every role.
  return Connection{config_.EndpointFor(role), IsSharedHost(role)};
}

Connection Transport::Connect(const tw::http::Endpoint& endpoint) const {
  return Connection{endpoint, false};
}

Connection Transport::Connect(ServiceHost role) const {
  return Connection{config_.EndpointFor(role), false};
}

Connection Transport::ConnectionFor(RequestKind kind, const tw::http::Endpoint& endpoint) const {
  // Kinds that use their own connection skip the match; for the others, the endpoint is compared
  // with each of the three shared hosts in turn.
  if (!UsesOwnConnection(kind)) {
    for (ServiceHost role :
         {ServiceHost::kAccount, ServiceHost::kBusiness, ServiceHost::kProduct}) {
      if (SameEndpoint(endpoint, config_.EndpointFor(role))) return Connection{endpoint, true};
    }
  }
  return Connect(endpoint);
}

bool Transport::OpenRequest(RequestContext& context, RequestKind kind, tw::desktop::Hwnd window,
                            const Connection& connection, std::string path,
                            std::optional<std::string> body) {
  context.opened = false;
  // RequestKindFromInt rejects values outside the catalogue; context.opened stays false, so
  // SendRequest refuses this context.
  if (!RequestKindFromInt(static_cast<int>(kind)) || window == 0 || path.empty() ||
      path.front() != '/') {
    // ERROR_INVALID_PARAMETER, as the platform's HTTP layer reports it.
    tw::sys::DebugOutput("winhttp错误，errno=87 (kind " + std::to_string(static_cast<int>(kind)) +
                         ")");
    return false;
  }
  context.window = window;
  context.kind = kind;
  context.connection = connection;

  tw::http::Request& r = context.request;
  // The request is reset so that a reused context keeps nothing from an earlier request.
  r = tw::http::Request{};
  r.endpoint = connection.endpoint;
  // A connection of its own asks the HTTP client for a fresh connection.
  r.fresh_connection = !connection.shared;
  r.path = std::move(path);
  // A gateway or node server named in an answer is a third party: it gets the envelope
  // without the session credential.
  r.headers =
      envelope_.HeaderLines(body.has_value(), config_.IsServiceEndpoint(connection.endpoint));
  // Any body, even an empty string, makes the request a POST.
  r.method = body ? "POST" : "GET";
  r.body = std::move(body);
  r.follow_redirects = true;
  r.resolve_timeout_ms = kRequestTimeoutMs;
  r.connect_timeout_ms = kRequestTimeoutMs;
  r.send_timeout_ms = kRequestTimeoutMs;
  r.receive_timeout_ms = kRequestTimeoutMs;
  r.max_body = kMaxAnswerBytes;
  // A probe's body counts only where an exact open-network body is configured; a longer
  // one is no match whatever it holds.
  const bool probe_body = IsProbeKind(kind) && config_.probe_response.has_value();
  // Example: an expected body of 7 bytes caps reading at 7 bytes; the floor of 1 keeps the cap
  // from being zero when the expected body is empty.
  if (probe_body) r.max_body = std::max<std::size_t>(config_.probe_response->size(), 1);
  // Called with the status once the headers are in; a probe without probe_response never reads its
  // body, because ClassifyResponse never returns kReadJson for a probe kind.
  r.body_policy = [kind, probe_body](int status) {
    const bool read = probe_body ? status == 200
                                 : ClassifyResponse(kind, status) == ResponseAction::kReadJson;
    return read ? tw::http::BodyPolicy::kRead : tw::http::BodyPolicy::kSkip;
  };
  context.opened = true;
  return true;
}

void Transport::DisableRedirects(RequestContext& context) {
  context.request.follow_redirects = false;
}

bool Transport::SendRequest(std::unique_ptr<RequestContext> context) {
  // A refused context is destroyed here and never delivered.
  if (!context || !context->opened || closing_) return false;
  // Counted before Start, so a completion that runs at once cannot decrement the count before it
  // is raised.
  ++in_flight_;
  // Ownership passes to the callback, which rebuilds the unique_ptr for Complete.
  RequestContext* raw = context.release();
  const tw::http::RequestId id =
      client_->Start(raw->request, [this, raw](tw::http::Response response) {
        Complete(std::unique_ptr<RequestContext>(raw), std::move(response));
      });
  // An id of 0 means the client did not start the request and no callback will come, so the
  // context is freed and the count undone here.
  if (id == 0) {
    delete raw;
    --in_flight_;
    return false;
  }
  return true;
}

bool Transport::Send(RequestKind kind, tw::desktop::Hwnd window, const tw::http::Endpoint& endpoint,
                     std::string path, std::optional<std::string> body) {
  auto context = std::make_unique<RequestContext>();
  if (!OpenRequest(*context, kind, window, ConnectionFor(kind, endpoint), std::move(path),
                   std::move(body))) {
    return false;
  }
  // Send turns redirects off for probe kinds; a caller that uses OpenRequest and SendRequest
  // directly must call DisableRedirects itself.
  if (IsProbeKind(kind)) DisableRedirects(*context);
  return SendRequest(std::move(context));
}

void Transport::DeliverResponse(const RequestContext& context, tw::desktop::LParam answer) {
  // Held across the synchronous send, so deliveries from completion threads reach the windows one
  // at a time.
  std::lock_guard<std::mutex> lock(delivery_lock_);
  // Checked under the lock: once the destructor has set closing_, a delivery that has not yet
  // started is dropped.
  if (closing_) return;
  desktop_.SendMessage(context.window, kRequestDoneMessage,
                       static_cast<tw::desktop::WParam>(context.kind), answer);
}

void Transport::Complete(std::unique_ptr<RequestContext> context, tw::http::Response response) {
  const int kind = static_cast<int>(context->kind);
  // text and value outlive DeliverResponse, which keeps the lParam pointer valid while the handler
  // runs.
  std::string text;
  tw::ui::Value value;
  tw::desktop::LParam answer = 0;
  // A failed request is logged with its reason and, unless cancelled, delivered with answer 0.
  if (response.outcome != tw::http::Outcome::kOk) {
    tw::sys::DebugOutput("request " + std::string(ToString(context->kind)) + " (" +
                         std::to_string(kind) + ") failed: " + response.reason);
  } else {
    if (IsProbeKind(context->kind)) {
      if (std::optional<std::string> judged =
              ProbeAnswerText(config_, response.status, response.location, response.body,
                              response.body_too_large)) {
        text = std::move(*judged);
        // An empty text for an open network is still delivered as a non-null pointer; only nullopt
        // gives 0.
        answer = reinterpret_cast<tw::desktop::LParam>(&text);
      }
    } else {
      switch (ClassifyResponse(context->kind, response.status)) {
      case ResponseAction::kProbeOnline:
        answer = reinterpret_cast<tw::desktop::LParam>(&text);
        break;
      case ResponseAction::kProbeRedirect:
        // A redirect without a target is no answer a probe can use.
        if (!response.location.empty()) {
          text = std::move(response.location);
          answer = reinterpret_cast<tw::desktop::LParam>(&text);
        }
        break;
      case ResponseAction::kReadJson:
        // A body that is not JSON at all is no answer of the service: null, so the
        // feature shows its failure text rather than an empty "message".
        if (!response.body_too_large) {
          value = ParseAnswerBody(response.body);
          if (!value.IsUndefined()) answer = reinterpret_cast<tw::desktop::LParam>(&value);
        }
        break;
      case ResponseAction::kDeliverNull:
        break;
      }
    }
    // Answers may carry session material: only their size goes to the debug output.
    tw::sys::DebugOutput("answer " + std::string(ToString(context->kind)) + " (" +
                         std::to_string(kind) + "): HTTP " + std::to_string(response.status) +
                         ", " + std::to_string(response.body.size()) + " bytes" +
                         (response.body_too_large ? " (over the limit)" : "") +
                         (answer == 0 ? ", null" : ""));
  }
  // A cancelled request is not delivered; every other outcome is, whether null or not.
  if (response.outcome != tw::http::Outcome::kCancelled) DeliverResponse(*context, answer);
  context.reset();
  // Decremented last, after delivery and freeing, so a count of zero means no handler is still
  // pending.
  --in_flight_;
}

}  // namespace tw::client
