/*
 * Shared reply helpers: ReplyJson sets the status and a UTF-8 JSON body, and Wrapped builds the
 * service's status, message and data object.
 */
#include "tools/devservice/api.h"

namespace tw::devservice {

void ReplyJson(httplib::Response& res, const nlohmann::json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

nlohmann::json Wrapped(int status, const std::string& message, const nlohmann::json& data) {
  return {{"status", status}, {"message", message}, {"data", data}};
}

}  // namespace tw::devservice
