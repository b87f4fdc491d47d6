// Reading what the connectivity probe and the service hand the go-online chain: the
// probe's redirect (is this a hotspot gateway's portal?) and the gateway login and logout
// addresses. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::client {

// What a probe's answer says about this machine's access.
enum class ProbeResult {
  kOnline,           // the probe URL's open-network answer
  kGatewayRedirect,  // portal of a gateway: the query names gw_id, gw_address, gw_port, mac
  kApplyRedirect,    // portal of an apply-style hotspot: the query begins with "auth="
  kOtherPortal,      // another network's portal (a hotel's, an airport's): not ours to pass
};
const char* ToString(ProbeResult result);

struct ProbeClassification {
  ProbeResult result = ProbeResult::kOnline;
  // Everything after the first "?" of the Location (empty when there is none, or when
  // the "?" is the very first character). Bytes exactly as received.
  std::string query;
};

// `ClassifyProbe`: `text` is the probe outcome as the transport hands it (ProbeAnswerText:
// "" for the open-network answer, else the address of the portal's page).
// The gateway test is four plain, case-sensitive substring searches in the query (so
// "machine" counts as "mac"): gateways name their parameters in any order.
ProbeClassification ClassifyProbe(std::string_view text);

// Limits of the gateway addresses (in bytes).
inline constexpr std::size_t kMaxUrlHost = 99;
inline constexpr std::size_t kMaxUrlPort = 19;
inline constexpr std::size_t kMaxUrlPath = 99;
inline constexpr std::size_t kMaxLoginPath = 1023;  // "wifiLoginUrl" path with its token

enum class SplitUrlOutcome {
  kOk,
  kNotHttp,      // does not begin with "http://" (https included: calls are plain HTTP)
  kNoHost,       // nothing between "http://" and ":"
  kNoPort,       // no explicit ":port" before the path
  kUserInfo,     // "user:password@" in the authority
  kBadHost,      // characters that have no place in a host name (IPv6 literals included)
  kBadPort,      // a port number above 65535
  kNoPath,       // nothing from "/" on
  kHostTooLong,  // over kMaxUrlHost
  kPortTooLong,  // over kMaxUrlPort
  kPathTooLong,  // over the caller's path limit
};
const char* ToString(SplitUrlOutcome outcome);

struct HttpUrlParts {
  SplitUrlOutcome outcome = SplitUrlOutcome::kNotHttp;
  std::string host;
  // The leading decimal digits of the port text; 0 when it has none, which connects to
  // the default HTTP port (see ConnectPort).
  std::uint16_t port = 0;
  std::string path;  // from the "/" after the port up to the first white space
  bool ok() const { return outcome == SplitUrlOutcome::kOk; }
};

// `SplitHttpUrl`: reads "http://HOST:PORT/PATH" as the gateways hand their addresses
// out — host up to the first ":", port up to the next "/", path up to white space. Only
// addresses with an explicit port are read. An address that does not fit, or whose parts
// exceed the limits, gives an outcome other than kOk and empty parts: nothing is cut.
HttpUrlParts SplitHttpUrl(std::string_view url, std::size_t max_path = kMaxUrlPath);

// Port 0 (from an address or an answer) means the default HTTP port.
inline std::uint16_t ConnectPort(std::uint16_t port) { return port == 0 ? 80 : port; }

// The body of a start request on the gateway path: the query exactly as received, and,
// when a device was chosen for sign-off, "&off_client=" and its id (form-encoded, so an
// id can never add fields of its own).
std::string BuildStartNetworkBody(std::string_view query, std::string_view device_to_sign_off);

}  // namespace tw::client
