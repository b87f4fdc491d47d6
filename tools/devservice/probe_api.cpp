// The public probe site and a hotspot gateway.
//
// Probe modes (state "probe.mode"):
//   "online"  — 200: the internet is reachable;
//   "portal"  — 302 to the gateway's login page with the wifidog query (gw_id,
//               gw_address, gw_port, mac, url);
//   "apply"   — 302 to an address whose query begins with "auth=", until admitted;
//   "gateway" — like "portal" until the asking client (X-CLIENT-ID) has been admitted by a
//               call of the gateway's login address, then like "online";
//   "dead"    — 503: the probe host is unreachable as far as the client can tell.
// Other networks' portals (never the service's gateway):
//   "login-page" — 200 with a hotel's login page in place of the answer;
//   "nac"        — 511 Network Authentication Required with a login page;
//   "foreign"    — 302 to another host's login page (no gateway parameters);
//   "same-host"  — 302 to a login page on the probe host itself;
//   "loop"       — 302 back to the probe URL it was asked for.
// Open-network answers by path: "/" 200 with a small page, "/generate_204" 204 with no
// body, "/online.txt" 200 with exactly "TavoloWiFi online".
// Admission: the login address (/wifidog/auth, or /wxlogin for "auth=" hotspots) carries
// ?token=T; "gateway.tokens" maps T to the client id it admits (the service writes that
// mapping when it starts a network session). The logout address /wifidog/logout?token=T
// drops that client again.
#include <algorithm>

#include "tools/devservice/api.h"
#include "tools/devservice/network_api.h"

namespace tw::devservice {
namespace {

std::string PortalLocation(const nlohmann::json& probe, int gateway_port) {
  const std::string gw = std::to_string(gateway_port);
  return "http://127.0.0.1:" + gw + "/login?gw_id=" + probe.value("gw_id", "dev-gateway") +
         "&gw_address=127.0.0.1&gw_port=" + gw + "&mac=" + probe.value("mac", "") +
         "&url=http%3A%2F%2Fwww.example.com%2F";
}

std::string ApplyLocation(int gateway_port) {
  return "http://127.0.0.1:" + std::to_string(gateway_port) +
         "/wx/portal?auth=dev-apply-ticket&extend=1";
}

}  // namespace

void RegisterProbeApi(httplib::Server& probe, httplib::Server& gateway, ApiContext& context) {
  auto answer = [&context](const httplib::Request& req, httplib::Response& res) {
    const std::string client = req.get_header_value("X-CLIENT-ID");
    const std::string self = "http://127.0.0.1:" + std::to_string(context.ports.probe);
    const std::string hotel = "<html><body><form>请登录酒店网络</form></body></html>";
    std::string location = context.state.With([&](nlohmann::json& doc) -> std::string {
      const auto& p = doc["probe"];
      const std::string mode = p.value("mode", "online");
      if (mode == "portal") return PortalLocation(p, context.ports.gateway);
      if (mode == "dead" || mode == "login-page" || mode == "nac") return mode;
      if (mode == "foreign") {
        return "http://127.0.0.1:" + std::to_string(context.ports.gateway) +
               "/hotel/login?next=http%3A%2F%2Fwww.example.com%2F";
      }
      if (mode == "same-host") return self + "/portal/login?from=probe";
      if (mode == "loop") return self + req.path;
      const auto& admitted = doc["gateway"]["admitted"];
      const bool in = admitted.is_array() &&
                      std::find(admitted.begin(), admitted.end(), client) != admitted.end();
      // An "auth=" hotspot admits through /wxlogin like the gateway through its login address.
      if (mode == "apply") return in ? "" : ApplyLocation(context.ports.gateway);
      if (mode == "gateway") return in ? "" : PortalLocation(p, context.ports.gateway);
      return "";
    });
    if (location == "dead") {
      res.status = 503;
    } else if (location == "login-page") {
      res.set_content(hotel, "text/html; charset=utf-8");
    } else if (location == "nac") {
      res.status = 511;
      res.set_content(hotel, "text/html; charset=utf-8");
    } else if (!location.empty()) {
      res.set_redirect(location, 302);
      res.set_content("<html><body>portal</body></html>", "text/html");
    } else if (req.path == "/generate_204") {
      res.status = 204;
    } else if (req.path == "/online.txt") {
      res.set_content("TavoloWiFi online", "text/plain");
    } else {
      res.set_content("<html><body>ok</body></html>", "text/html");
    }
  };
  probe.Get("/", answer);
  probe.Get("/generate_204", answer);
  probe.Get("/online.txt", answer);

  gateway.Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>hotspot login</body></html>", "text/html; charset=utf-8");
  });

  // The gateway login address the service hands out (wifidog's auth address; /wxlogin for
  // "auth=" hotspots). An unknown token admits nobody.
  auto login = [&context](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    const bool admitted = context.state.With([&](nlohmann::json& doc) {
      auto& gw = doc["gateway"];
      gw["logins"] = gw.value("logins", 0) + 1;
      const auto& tokens = gw["tokens"];
      if (!tokens.is_object() || !tokens.contains(token) || !tokens[token].is_string()) {
        return false;
      }
      auto& admitted = gw["admitted"];
      if (!admitted.is_array()) admitted = nlohmann::json::array();
      if (std::find(admitted.begin(), admitted.end(), tokens[token]) == admitted.end()) {
        admitted.push_back(tokens[token]);
      }
      return true;
    });
    ReplyJson(res, admitted ? Wrapped(200, "ok") : Wrapped(403, "认证失败"));
  };
  gateway.Get("/wifidog/auth", login);
  gateway.Get("/wxlogin", login);

  gateway.Get("/wifidog/logout", [&context](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    context.state.With([&](nlohmann::json& doc) {
      auto& gw = doc["gateway"];
      gw["logouts"] = gw.value("logouts", 0) + 1;
      const auto& tokens = gw["tokens"];
      if (tokens.is_object() && tokens.contains(token) && tokens[token].is_string()) {
        DropGatewayClient(doc, tokens[token].get<std::string>());
      }
      return 0;
    });
    ReplyJson(res, Wrapped(200, "ok"));
  });
}

}  // namespace tw::devservice
