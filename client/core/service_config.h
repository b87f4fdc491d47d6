// Where the service lives: host names are deployment configuration, read from
// "service.ini" (section "service") beside the executable or from the file named by
// TAVOLOWIFI_SERVICE_INI. A missing file or key means the built-in production value; a
// file that exists but cannot be read, or a value that does not parse, is an error: the
// client refuses to start rather than send that role's traffic (credentials included) to
// the production host. Host keys take "host" or "host:port"; without a port the protocol's
// default applies (9527 for the configuration host, 80 for the others).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/core/request_catalogue.h"
#include "platform/http/http.h"

namespace tw::client {

inline constexpr std::string_view kServiceIniName = "service.ini";
inline constexpr std::string_view kServiceIniSection = "service";
inline constexpr std::string_view kServiceIniEnv = "TAVOLOWIFI_SERVICE_INI";

struct ServiceConfig {
  tw::http::Endpoint account;    // key "account"
  tw::http::Endpoint business;   // key "business"
  tw::http::Endpoint product;    // key "product"
  tw::http::Endpoint config;     // key "config"
  tw::http::Endpoint analytics;  // key "analytics"
  tw::http::Endpoint probe;      // key "probe", or the host of "probe_url"
  // The connectivity probe: the path of key "probe_url" ("http://HOST[:PORT]/PATH"; "/"
  // with the plain "probe" key) and key "probe_response", the body the probe answers on an
  // open network. Which answer means "online": 204 for a path of /generate_204; 200 with
  // exactly that body when one is set; else any 200.
  std::string probe_path = "/";
  std::optional<std::string> probe_response;
  std::string web;               // key "web": "host[:port]" of the site with the help page
  std::string app_page;          // key "app_page": URL of the outside application page
  std::string nav_site;          // key "nav_site": URL of the navigation site
  std::string video_site;        // key "video_site": URL of the video site
  std::string public_key;        // key "public_key": the service's RSA key, Base64 SPKI
  std::string password_key;      // key "password_key": key text of the remembered password

  // The built-in production deployment.
  static ServiceConfig Production();

  // Endpoint of a fixed role; an empty endpoint for kNode and kUrl (they come from answers).
  tw::http::Endpoint EndpointFor(ServiceHost host) const;
  // Whether `endpoint` is one of the service's own (account, business, product, config,
  // analytics, probe or web): host (ASCII case ignored) and port alike. Only these get the
  // session credential; node servers and gateways named in answers are other parties.
  bool IsServiceEndpoint(const tw::http::Endpoint& endpoint) const;
  // "http://WEB/web_pages_new/help.html".
  std::string HelpPageUrl() const;
  // "http://HOST:PORT/PATH" of the probe.
  std::string ProbeUrl() const;
  bool ProbeExpects204() const { return probe_path == "/generate_204"; }
  // The path a request of this kind goes to: the probe's for the probes, else the
  // catalogue's.
  std::string PathFor(RequestKind kind) const;
};

// "host" or "host:port" (IPv6 literals in brackets: "[::1]:8080"). nullopt for an empty
// host, a port that is not 1..65535, or characters that have no place in a host name.
std::optional<tw::http::Endpoint> ParseHostPort(std::string_view text, std::uint16_t default_port);

// TAVOLOWIFI_SERVICE_INI when set and not empty, else EXE_DIR/service.ini.
std::string ServiceIniPath(const std::string& exe_dir);
// Reads the file; each missing value keeps its production value. An unusable value keeps
// it too, and when `error` is given it receives one line naming the file, the key and what
// is wrong (the first problem met); a file that exists but is no readable regular file
// is such a problem. `error` is left empty when all is well.
ServiceConfig ReadServiceConfig(const std::string& ini_path, std::string* error = nullptr);
// ReadServiceConfig(ServiceIniPath(exe_dir), error).
ServiceConfig LoadServiceConfig(const std::string& exe_dir, std::string* error = nullptr);

}  // namespace tw::client
