/*
 * Formats the headers and user agent the client sends. Envelope keeps its three header values
 * behind one mutex, and its setters strip CR, LF and zero bytes so a value cannot break the header
 * block. HeaderBlock and HeaderLines read all three values under the lock, so one block never
 * mixes two updates. The free functions do the same formatting without state.
 */
#include "client/core/envelope.h"

#include "platform/system/file_version.h"
#include "platform/system/process.h"

namespace tw::client {
namespace {

std::string WithoutLineBreaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string FormatVersionText(const std::optional<std::array<std::uint16_t, 4>>& version) {
  if (!version) return "";
  const auto& v = *version;
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

std::string BuildUserAgent(std::string_view version_text, unsigned major, unsigned minor) {
  return "varuvorode/" + std::string(version_text) + ";windows/" + std::to_string(major) + "." +
         std::to_string(minor) + ";pc/pc;zh;pctavolowifi";
}

std::string ClientUserAgent() {
  const auto [major, minor] = tw::sys::OsVersion();
  return BuildUserAgent(FormatVersionText(tw::sys::ReadFileVersion(tw::sys::ExecutablePath())),
                        major, minor);
}

std::string FormatHeaderBlock(std::string_view client_id, std::string_view proxy_node,
                              std::string_view token) {
  std::string block = "X-CLIENT-ID: " + std::string(client_id) +
                      "\r\nX-Proxy-Node: " + std::string(proxy_node) + "\r\n";
  // An empty token leaves out the Authorization line entirely.
  if (!token.empty()) block += "Authorization: APIV3 " + std::string(token) + "\r\n";
  return block;
}

void Envelope::SetClientId(std::string_view value) {
  std::lock_guard<std::mutex> lock(mutex_);
  client_id_ = WithoutLineBreaks(value);
}

void Envelope::SetProxyNode(std::string_view value) {
  std::lock_guard<std::mutex> lock(mutex_);
  proxy_node_ = WithoutLineBreaks(value);
}

void Envelope::SetAuthToken(std::string_view value) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = WithoutLineBreaks(value);
}

std::string Envelope::ClientId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_id_;
}

std::string Envelope::ProxyNode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxy_node_;
}

std::string Envelope::AuthToken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token_;
}

std::string Envelope::HeaderBlock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FormatHeaderBlock(client_id_, proxy_node_, token_);
}

std::vector<std::string> Envelope::HeaderLines(bool has_body, bool with_credential) const {
  std::vector<std::string> lines;
  if (has_body) lines.emplace_back(kContentTypeHeader);
  std::string block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When with_credential is false, the block is formatted with an empty token, which drops the
    // Authorization line; the lock is released before splitting.
    block = FormatHeaderBlock(client_id_, proxy_node_, with_credential ? token_ : std::string());
  }
  std::size_t start = 0;
  // The block always ends with CRLF, so each header becomes one line with no empty trailing line.
  // Client id and proxy node give two lines, and Content-Type comes first when there is a body.
  while (start < block.size()) {
    const auto end = block.find("\r\n", start);
    lines.push_back(block.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace tw::client
