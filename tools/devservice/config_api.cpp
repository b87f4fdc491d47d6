// The configuration server and the node server. Their answers are bare JSON objects
// (no status/message/data wrapping): the client reads "server_ips" and "proxy_node" at the
// top level.
#include "tools/devservice/api.h"

namespace tw::devservice {

void RegisterConfigApi(httplib::Server& service, ApiContext& context) {
  service.Get("/api/network/get_cfgserver", [&context](const httplib::Request&,
                                                       httplib::Response& res) {
    // The node server is this listener too: its path is distinct. A seed may name
    // others ("config": {"server_ips": [...]}) to test how the client reads them.
    nlohmann::json body = context.state.With([&](nlohmann::json& doc) {
      const auto& config = doc["config"];
      if (config.contains("server_ips"))
        return nlohmann::json{{"server_ips", config["server_ips"]}};
      return nlohmann::json{
          {"server_ips", {{{"server_ip", "127.0.0.1"}, {"server_port", context.ports.service}}}}};
    });
    ReplyJson(res, body);
  });

  service.Get("/api/network/get_node_cfg",
              [&context](const httplib::Request&, httplib::Response& res) {
                nlohmann::json body = context.state.With([](nlohmann::json& doc) {
                  return nlohmann::json{{"proxy_node", doc["config"].value("proxy_node", "")}};
                });
                ReplyJson(res, body);
              });
}

}  // namespace tw::devservice
