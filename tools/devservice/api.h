// The API areas of the local service. Each area registers its routes on the listeners it
// serves and keeps its data under its own key of the State. To add an area: a new
// NAME_api.cpp with a Register function declared here, called from main.cpp.
//
// Listeners: "service" answers every host with distinct paths (account, business,
// product, configuration, node server, analytics, web); "probe" is the public probe
// site; "gateway" is the captive-portal gateway of a hotspot.
#pragma once

#include <httplib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tools/devservice/state.h"

namespace tw::devservice {

class ServiceKey;

struct Ports {
  int service = 0;
  int probe = 0;
  int gateway = 0;
};

// What every area may use.
struct ApiContext {
  State& state;
  Ports ports;
  const ServiceKey* key = nullptr;  // the service's RSA key pair
};

// Sets a JSON body.
void ReplyJson(httplib::Response& res, const nlohmann::json& body, int status = 200);
// {"status": status, "message": message, "data": data}, the service's wrapping.
nlohmann::json Wrapped(int status, const std::string& message,
                       const nlohmann::json& data = nlohmann::json::object());

// GET /api/network/get_cfgserver and GET /api/network/get_node_cfg (service listener).
void RegisterConfigApi(httplib::Server& service, ApiContext& context);
// GET / on the probe listener; the gateway's login and logout addresses.
void RegisterProbeApi(httplib::Server& probe, httplib::Server& gateway, ApiContext& context);
// GET /report/appstart (service listener).
void RegisterReportApi(httplib::Server& service, ApiContext& context);
// The help page and the outside pages (service listener).
void RegisterWebApi(httplib::Server& service, ApiContext& context);
// POST /jxreport/install and the SOAP service POST /services/rizarev (service listener).
void RegisterSetupApi(httplib::Server& service, ApiContext& context);
// /_control/... for tests and the demo (service listener).
void RegisterControlApi(httplib::Server& service, ApiContext& context);

}  // namespace tw::devservice
