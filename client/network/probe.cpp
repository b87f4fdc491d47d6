/*
 * Classifies the connectivity probe's outcome and splits gateway addresses with pure string
 * functions used by the go-online controller. ClassifyProbe tests the query before the empty-text
 * case. SplitHttpUrl checks scheme, authority, port and path in that order and stops at the first
 * failure, with an outcome ToString turns into log text.
 */
#include "client/network/probe.h"

#include "client/core/crypto.h"

namespace tw::client {

const char* ToString(ProbeResult result) {
  switch (result) {
    case ProbeResult::kOnline:
      return "Online";
    case ProbeResult::kGatewayRedirect:
      return "GatewayRedirect";
    case ProbeResult::kApplyRedirect:
      return "ApplyRedirect";
    case ProbeResult::kOtherPortal:
      return "OtherPortal";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

ProbeClassification ClassifyProbe(std::string_view text) {
  ProbeClassification classification;
  std::size_t mark = text.find('?');
  // A "?" at index 0 has no address before it: not a portal.
  if (mark != std::string_view::npos && mark > 0) {
    classification.query = std::string(text.substr(mark + 1));
  }
  std::string_view query = classification.query;
  auto has = [query](std::string_view word) { return query.find(word) != std::string_view::npos; };
  if (has("gw_id") && has("gw_address") && has("gw_port") && has("mac")) {
    classification.result = ProbeResult::kGatewayRedirect;
  } else if (query.substr(0, 5) == "auth=") {
    classification.result = ProbeResult::kApplyRedirect;
  } else if (text.empty()) {
    classification.result = ProbeResult::kOnline;
  } else {
    // Any other redirect (another host's login page, the probe host's own login page, a
    // loop back to the probe) or a portal's page served in place: nothing works yet.
    classification.result = ProbeResult::kOtherPortal;
  }
  return classification;
}

const char* ToString(SplitUrlOutcome outcome) {
  switch (outcome) {
    case SplitUrlOutcome::kOk:
      return "ok";
    case SplitUrlOutcome::kNotHttp:
      return "not an http:// address";
    case SplitUrlOutcome::kNoHost:
      return "no host";
    case SplitUrlOutcome::kNoPort:
      return "no explicit port";
    case SplitUrlOutcome::kUserInfo:
      return "user info in the address";
    case SplitUrlOutcome::kBadHost:
      return "host is not a host name";
    case SplitUrlOutcome::kBadPort:
      return "port out of range";
    case SplitUrlOutcome::kNoPath:
      return "no path";
    case SplitUrlOutcome::kHostTooLong:
      return "host too long";
    case SplitUrlOutcome::kPortTooLong:
      return "port too long";
    case SplitUrlOutcome::kPathTooLong:
      return "path too long";
  }
  return "?";
}

namespace {

bool IsSpace(char c) {
  // The six characters std::isspace accepts in the C locale, without depending on the locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// Host and path stay empty and port 0, so a failed split never carries partial parts.
HttpUrlParts Fail(SplitUrlOutcome outcome) {
  HttpUrlParts parts;
  parts.outcome = outcome;
  return parts;
}

}  // namespace

HttpUrlParts SplitHttpUrl(std::string_view url, std::size_t max_path) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return Fail(SplitUrlOutcome::kNotHttp);
  std::string_view rest = url.substr(kScheme.size());

  // The authority ends at the first "/"; a ":" only after it is no port of the host.
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (authority.find('@') != std::string_view::npos) return Fail(SplitUrlOutcome::kUserInfo);
  std::size_t colon = authority.find(':');
  if (colon == 0) return Fail(SplitUrlOutcome::kNoHost);
  if (colon == std::string_view::npos) return Fail(SplitUrlOutcome::kNoPort);
  std::string_view host = authority.substr(0, colon);
  std::string_view port_text = authority.substr(colon + 1);
  if (host.size() > kMaxUrlHost) return Fail(SplitUrlOutcome::kHostTooLong);
  for (char c : host) {
    if (!IsHostChar(c)) return Fail(SplitUrlOutcome::kBadHost);
  }
  if (port_text.empty()) return Fail(SplitUrlOutcome::kNoPort);
  if (port_text.size() > kMaxUrlPort) return Fail(SplitUrlOutcome::kPortTooLong);
  std::uint32_t port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') break;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 65535*10+9 before failing and stays
    // within uint32.
    if (port > 65535) return Fail(SplitUrlOutcome::kBadPort);
  }

  // Tested after the port, so an address with a bad port reports that first.
  if (slash == std::string_view::npos) return Fail(SplitUrlOutcome::kNoPath);
  std::string_view path = rest.substr(slash);
  std::size_t end = 0;
  while (end < path.size() && !IsSpace(path[end])) ++end;
  path = path.substr(0, end);
  // Cut at white space before the limit applies, so text after a space does not count against it.
  if (path.size() > max_path) return Fail(SplitUrlOutcome::kPathTooLong);

  HttpUrlParts parts;
  parts.outcome = SplitUrlOutcome::kOk;
  parts.host = std::string(host);
  parts.port = static_cast<std::uint16_t>(port);
  parts.path = std::string(path);
  return parts;
}

std::string BuildStartNetworkBody(std::string_view query, std::string_view device_to_sign_off) {
  std::string body(query);
  // Example: query "a=1" with device "d" gives "a=1&off_client=d"; an empty device leaves the
  // query as it is.
  if (!device_to_sign_off.empty()) {
    body += "&off_client=";
    body += UrlFormEncode(device_to_sign_off);
  }
  return body;
}

}  // namespace tw::client
