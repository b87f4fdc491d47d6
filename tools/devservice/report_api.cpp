// Reports whose answers the client ignores: the start report (analytics host) and the
// hourly user-online report (account host). Counted so tests can see them arrive.
#include "tools/devservice/api.h"

namespace tw::devservice {

void RegisterReportApi(httplib::Server& service, ApiContext& context) {
  service.Get("/report/appstart", [&context](const httplib::Request& req, httplib::Response& res) {
    context.state.With([&](nlohmann::json& doc) {
      auto& reports = doc["reports"];
      reports["appstart"] = reports.value("appstart", 0) + 1;
      reports["last_is_first"] = req.get_param_value("isFirst");
      reports["last_client_id"] = req.get_header_value("X-CLIENT-ID");
      return 0;
    });
    ReplyJson(res, {{"status", 200}});
  });

  service.Get("/v2/api/user/online", [&context](const httplib::Request&, httplib::Response& res) {
    context.state.With([](nlohmann::json& doc) {
      auto& reports = doc["reports"];
      reports["online"] = reports.value("online", 0) + 1;
      return 0;
    });
    ReplyJson(res, {{"status", 200}});
  });
}

}  // namespace tw::devservice
