// The control interface for tests and the demo, on the service listener:
//   GET    /_control/state            the whole state as JSON
//   POST   /_control/state            RFC 7386 merge patch (JSON body); answers the new state
//   POST   /_control/probe?mode=M     probe mode: online, portal, apply, gateway, dead, or
//                                     another network's portal: login-page, nac, foreign,
//                                     same-host, loop
//   GET    /_control/requests         {"requests": ["listener METHOD TARGET STATUS", ...]}
//   DELETE /_control/requests         forget the log
//   GET    /_control/ports            {"service": P, "probe": P, "gateway": P}
#include <set>

#include "tools/devservice/api.h"

namespace tw::devservice {

void RegisterControlApi(httplib::Server& service, ApiContext& context) {
  service.Get("/_control/state", [&context](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, context.state.Snapshot());
  });

  service.Post("/_control/state", [&context](const httplib::Request& req, httplib::Response& res) {
    const auto patch = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (patch.is_discarded() || !context.state.Merge(patch)) {
      ReplyJson(res, {{"error", "the body must be a JSON object (a merge patch)"}}, 400);
      return;
    }
    ReplyJson(res, context.state.Snapshot());
  });

  service.Post("/_control/probe", [&context](const httplib::Request& req, httplib::Response& res) {
    const std::string mode = req.get_param_value("mode");
    static const std::set<std::string> kModes = {"online",     "portal", "apply",
                                                   "gateway",    "dead",   "login-page",
                                                   "nac",        "foreign", "same-host",
                                                   "loop"};
    if (kModes.count(mode) == 0) {
      ReplyJson(res,
                {{"error", "mode must be online, portal, apply, gateway, dead, login-page, nac, "
                           "foreign, same-host or loop"}},
                400);
      return;
    }
    context.state.Merge({{"probe", {{"mode", mode}}}});
    ReplyJson(res, {{"mode", mode}});
  });

  service.Get("/_control/requests", [&context](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, {{"requests", context.state.Requests()}});
  });

  service.Delete("/_control/requests", [&context](const httplib::Request&, httplib::Response& res) {
    context.state.ClearRequests();
    ReplyJson(res, {{"requests", nlohmann::json::array()}});
  });

  service.Get("/_control/ports", [&context](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, {{"service", context.ports.service},
                    {"probe", context.ports.probe},
                    {"gateway", context.ports.gateway}});
  });
}

}  // namespace tw::devservice
