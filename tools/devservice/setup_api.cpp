// What setup talks to: the install report receiver of the report library and the game web
// service "rizarev" (SOAP 1.1, operation getGameForDownById).
//
//   POST /jxreport/install    form body service, kind, user, area, reserved, version;
//                             each report is kept in state "installs" and answered 200
//   POST /services/rizarev    getGameForDownById(in0): the text of state "games"[in0]
//                             as the result, a SOAP fault for an unknown game
//
// State "soap_mode" makes the web service misbehave for tests: "garbage" (not XML),
// "fault", "huge" (10 MB), "slow" (answers after 1 s); anything else answers normally.
#include <chrono>
#include <regex>
#include <thread>

#include "platform/uiengine/markup_escape.h"
#include "tools/devservice/api.h"

namespace tw::devservice {
namespace {

std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

std::string Fault(const std::string& text) {
  return Envelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" +
                  ui::EscapedText(text) + "</faultstring></soap:Fault>");
}

}  // namespace

void RegisterSetupApi(httplib::Server& service, ApiContext& context) {
  service.Post(
      "/jxreport/install", [&context](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json report;
        for (const char* key : {"service", "kind", "user", "area", "reserved", "version"}) {
          report[key] = req.get_param_value(key);
        }
        context.state.With([&](nlohmann::json& doc) {
          doc["installs"].push_back(report);
          return 0;
        });
        res.set_content("ok", "text/plain");
      });

  service.Post("/services/rizarev", [&context](const httplib::Request& req,
                                               httplib::Response& res) {
    std::string mode;
    nlohmann::json games;
    context.state.With([&](nlohmann::json& doc) {
      mode = doc.value("soap_mode", "");
      games = doc.value("games", nlohmann::json::object());
      return 0;
    });
    if (mode == "slow") std::this_thread::sleep_for(std::chrono::seconds(1));
    if (mode == "garbage") {
      res.set_content("this is no envelope", "text/plain");
      return;
    }
    if (mode == "huge") {
      res.set_content(std::string(10 << 20, 'x'), "text/xml; charset=UTF-8");
      return;
    }
    std::smatch m;
    static const std::regex kIn0("<(?:\\w+:)?in0>\\s*(-?\\d+)\\s*</(?:\\w+:)?in0>");
    const std::string id = std::regex_search(req.body, m, kIn0) ? m[1].str() : "";
    if (mode == "fault" || id.empty() || !games.contains(id)) {
      res.status = 500;
      res.set_content(Fault(id.empty() ? "no in0" : "unknown game " + id),
                      "text/xml; charset=UTF-8");
      return;
    }
    res.set_content(
        Envelope(
            "<ns1:getGameForDownByIdResponse xmlns:ns1=\"http://rizarev.service.tavolowifi.cn\">"
            "<ns1:out>" +
            ui::EscapedText(games[id].get<std::string>()) +
            "</ns1:out></ns1:getGameForDownByIdResponse>"),
        "text/xml; charset=UTF-8");
  });
}

}  // namespace tw::devservice
