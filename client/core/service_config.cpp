/*
 * Builds the deployment's endpoints from built-in production values overlaid by keys of an INI
 * file. ReadServiceConfig starts from Production(), then parses each host key through
 * ParseHostPort and the probe URL by hand. It reports only the first problem but logs every one.
 * The resulting ServiceConfig answers which endpoint a host role uses and which path a kind goes
 * to. It also says whether an endpoint belongs to the service, and IsServiceEndpoint gates who
 * receives credentials.
 */
#include "client/core/service_config.h"

#include <cstdlib>

#include "client/core/crypto.h"
#include "client/core/settings.h"
#include "platform/system/debug.h"
#include "platform/system/files.h"
#include "platform/system/profile.h"

namespace tw::client {
namespace {

// Letters, digits, '.', '-' and '_' only; the bracketed form additionally admits ':' for IPv6
// literals.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  // At most five digits keeps the accumulator far from overflow before the range test below.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Leading zeros pass ("00080" is 80); "0" and "65536" are rejected.
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

ServiceConfig ServiceConfig::Production() {
  ServiceConfig c;
  c.account = {"api.tavolowifi.example", kDefaultServicePort};
  c.business = {"biz.tavolowifi.example", kDefaultServicePort};
  c.product = {"app.tavolowifi.example", kDefaultServicePort};
  c.config = {"cfg.tavolowifi.example", kDefaultConfigPort};
  c.analytics = {"stat.tavolowifi.example", kDefaultServicePort};
  c.probe = {"connect.tavolowifi.example", kDefaultServicePort};
  c.web = "www.tavolowifi.example";
  c.app_page = "http://www.tavolowifi.example/app/";
  c.nav_site = "http://nav.tavolowifi.example/";
  c.video_site = "http://video.tavolowifi.example/";
  c.public_key = std::string(kDefaultServicePublicKey);
  c.password_key = std::string(kDefaultPasswordKeyText);
  return c;
}

// Only the six fixed roles have an endpoint here; callers must take node and URL endpoints from
// answers.
tw::http::Endpoint ServiceConfig::EndpointFor(ServiceHost host) const {
  switch (host) {
    case ServiceHost::kAccount:
      return account;
    case ServiceHost::kBusiness:
      return business;
    case ServiceHost::kProduct:
      return product;
    case ServiceHost::kConfig:
      return config;
    case ServiceHost::kAnalytics:
      return analytics;
    case ServiceHost::kProbe:
      return probe;
    case ServiceHost::kNode:
    case ServiceHost::kUrl:
      break;
  }
  return tw::http::Endpoint{"", 0};
}

bool ServiceConfig::IsServiceEndpoint(const tw::http::Endpoint& endpoint) const {
  // Host comparison folds only ASCII upper case, so "API.Host" matches "api.host" when the ports
  // also match.
  auto same = [&endpoint](const tw::http::Endpoint& other) {
    if (other.port != endpoint.port || other.host.size() != endpoint.host.size()) return false;
    for (std::size_t i = 0; i < other.host.size(); ++i) {
      char a = other.host[i];
      char b = endpoint.host[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) return false;
    }
    // An empty host never counts as a match, even against an empty endpoint.
    return !other.host.empty();
  };
  for (const tw::http::Endpoint* role :
       {&account, &business, &product, &config, &analytics, &probe}) {
    if (same(*role)) return true;
  }
  // The web setting is stored as text, so it is reparsed on each call with port 80 as its default.
  const std::optional<tw::http::Endpoint> site = ParseHostPort(web, kDefaultServicePort);
  return site && same(*site);
}

std::string ServiceConfig::HelpPageUrl() const {
  return "http://" + web + "/web_pages_new/help.html";
}

std::optional<tw::http::Endpoint> ParseHostPort(std::string_view text, std::uint16_t default_port) {
  std::string_view host = text;
  std::optional<std::uint16_t> port = default_port;
  // Bracketed form: "[::1]:8080" gives host "::1" and port 8080, and "[::1]" keeps the default
  // port. Anything after ']' other than ":port" is rejected.
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = ParsePort(rest.substr(1));
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!IsHostChar(c) && c != ':') return std::nullopt;
    }
  } else {
    // Only the first colon splits, so "a:b:c" hands "b:c" to ParsePort and fails. "host:" fails
    // too, because an empty port does not parse.
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = ParsePort(text.substr(colon + 1));
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!IsHostChar(c)) return std::nullopt;
    }
  }
  // A port that failed to parse in either branch surfaces here as a rejection of the whole text.
  if (!port) return std::nullopt;
  return tw::http::Endpoint{std::string(host), *port};
}

std::string ServiceIniPath(const std::string& exe_dir) {
  const std::string env_name(kServiceIniEnv);
  const char* from_env = std::getenv(env_name.c_str());
  // A set but empty variable falls back to the file beside the executable.
  if (from_env != nullptr && *from_env != '\0') return from_env;
  return exe_dir + "/" + std::string(kServiceIniName);
}

ServiceConfig ReadServiceConfig(const std::string& ini_path, std::string* error) {
  ServiceConfig c = ServiceConfig::Production();
  if (error != nullptr) error->clear();
  // Every problem goes to the debug output; only the first fills `error`.
  auto fail = [&](std::string line) {
    tw::sys::DebugOutput(line);
    if (error != nullptr && error->empty()) *error = std::move(line);
  };
  // A missing file is fine and leaves every production value in place. A path that exists but is
  // not a readable regular file returns production values without reading any key.
  if (tw::sys::PathExists(ini_path) && !tw::sys::ReadRegularFile(ini_path)) {
    fail(ini_path + ": cannot be read as a regular file");
    return c;
  }
  auto read = [&](std::string_view key) {
    return tw::sys::GetProfileString(ini_path, kServiceIniSection, key, "");
  };
  auto host = [&](std::string_view key, tw::http::Endpoint& target, std::uint16_t default_port) {
    const std::string text = read(key);
    // An absent or empty key keeps the production endpoint.
    if (text.empty()) return;
    if (auto parsed = ParseHostPort(text, default_port)) {
      target = *parsed;
    } else {
      fail(ini_path + ": [service] " + std::string(key) + " = \"" + text +
           "\" is not host[:port] (a host name or address, then an optional port 1-65535)");
    }
  };
  auto text = [&](std::string_view key, std::string& target) {
    std::string value = read(key);
    if (!value.empty()) target = std::move(value);
  };
  host("account", c.account, kDefaultServicePort);
  host("business", c.business, kDefaultServicePort);
  host("product", c.product, kDefaultServicePort);
  host("config", c.config, kDefaultConfigPort);
  host("analytics", c.analytics, kDefaultServicePort);
  host("probe", c.probe, kDefaultServicePort);
  {
    const std::string url = read("probe_url");
    if (!url.empty()) {
      constexpr std::string_view kHttp = "http://";
      const std::string_view rest =
          std::string_view(url).substr(0, kHttp.size()) == kHttp
              ? std::string_view(url).substr(kHttp.size())
              : std::string_view();
      const std::size_t slash = rest.find('/');
      const std::optional<tw::http::Endpoint> at =
          rest.empty() ? std::nullopt
                       : ParseHostPort(rest.substr(0, slash), kDefaultServicePort);
      std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
      bool path_ok = true;
      // Rejects control characters, the space and DEL anywhere in the path.
      for (char ch : path) path_ok = path_ok && ch > ' ' && ch != 0x7f;
      // Host and path are replaced together, so a bad probe_url never leaves a new host with the
      // old path.
      if (at && path_ok) {
        c.probe = *at;
        c.probe_path = std::move(path);
      } else {
        fail(ini_path + ": [service] probe_url = \"" + url +
             "\" is not http://HOST[:PORT]/PATH (plain http, a host name or address, an optional "
             "port 1-65535, a path without spaces)");
      }
    }
  }
  {
    // Set even when empty: an open network may answer with an empty body.
    const std::string marker = "\x01unset\x01";
    // Passing a marker as the default tells a missing key from a key set to an empty body.
    const std::string body =
        tw::sys::GetProfileString(ini_path, kServiceIniSection, "probe_response", marker);
    if (body != marker) c.probe_response = body;
  }
  {
    const std::string web = read("web");
    if (!web.empty()) {
      // Validated as host[:port] but kept as the original text, which HelpPageUrl inserts
      // verbatim.
      if (ParseHostPort(web, kDefaultServicePort)) {
        c.web = web;
      } else {
        fail(ini_path + ": [service] web = \"" + web +
             "\" is not host[:port] (a host name or address, then an optional port 1-65535)");
      }
    }
  }
  // Plain text keys are not validated, and an empty value cannot clear a built-in default.
  text("app_page", c.app_page);
  text("nav_site", c.nav_site);
  text("video_site", c.video_site);
  text("public_key", c.public_key);
  text("password_key", c.password_key);
  return c;
}

std::string ServiceConfig::PathFor(RequestKind kind) const {
  return IsProbeKind(kind) ? probe_path : std::string(RequestPath(kind));
}

std::string ServiceConfig::ProbeUrl() const {
  const bool v6 = probe.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + probe.host + "]" : probe.host) + ":" +
         std::to_string(probe.port) + probe_path;
}

ServiceConfig LoadServiceConfig(const std::string& exe_dir, std::string* error) {
  return ReadServiceConfig(ServiceIniPath(exe_dir), error);
}

}  // namespace tw::client
