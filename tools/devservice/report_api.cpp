// The start report of the analytics host, whose answer the client ignores. Counted so
// tests can see it arrive. (The hourly user-online report is the account area's: it checks
// the session.)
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
}

}  // namespace tw::devservice
