// The envelope every request carries: the user agent of the session, the form content
// type on requests with a body, and the client id, proxy node and authorisation token
// headers.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::client {

inline constexpr std::string_view kContentTypeHeader =
    "Content-Type: application/x-www-form-urlencoded; charset=UTF-8";

// "a.b.c.d" of a version, "" when there is none.
std::string FormatVersionText(const std::optional<std::array<std::uint16_t, 4>>& version);
// "varuvorode/%s;windows/%u.%u;%s/%s;zh;pctavolowifi" with (version, major, minor, "pc", "pc").
std::string BuildUserAgent(std::string_view version_text, unsigned major, unsigned minor);
// The agent of this client: the version note of the running executable and the kernel's
// major.minor.
std::string ClientUserAgent();

// "X-CLIENT-ID: %s\r\nX-Proxy-Node: %s\r\n" when the token is empty, else
// "X-CLIENT-ID: %s\r\nX-Proxy-Node: %s\r\nAuthorization: APIV3 %s\r\n".
std::string FormatHeaderBlock(std::string_view client_id, std::string_view proxy_node,
                              std::string_view token);

// The process-wide envelope values, held by the transport. Empty until set; the token is
// never cleared by the envelope itself. Values are UTF-8. Safe from any thread.
class Envelope {
 public:
  // CR, LF and NUL are dropped from a value: a value from an answer must not be able to
  // add headers of its own.
  void SetClientId(std::string_view value);
  void SetProxyNode(std::string_view value);
  void SetAuthToken(std::string_view value);
  std::string ClientId() const;
  std::string ProxyNode() const;
  std::string AuthToken() const;

  // FormatHeaderBlock of the current values.
  std::string HeaderBlock() const;
  // The header lines of one request, in order: Content-Type when it has a body, then the
  // lines of HeaderBlock; without the Authorization line unless `with_credential` (the
  // session credential goes to the service's own hosts only).
  std::vector<std::string> HeaderLines(bool has_body, bool with_credential = true) const;

 private:
  mutable std::mutex mutex_;
  std::string client_id_;
  std::string proxy_node_;
  std::string token_;
};

}  // namespace tw::client
