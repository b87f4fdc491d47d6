// A hostile service for robustness tests (devservice --hostile): answers chosen paths of
// the service listener with broken, oversized, slow or malicious answers instead of the
// real ones, so tests can check that the client survives every kind of bad answer.
//
//   POST   /_control/hostile   {"path": "/v2/api/user/login", "case": "invalid_json"}
//          the path (without query) answers with the case from now on; answers the rule
//   DELETE /_control/hostile   every path answers normally again
//   GET    /_control/hostile   {"cases": [...], "rules": {path: case}}
//
// Rules hold for the paths of every listener (service, probe and gateway). The cases whose
// name starts with "typed_" do not replace the answer: the real handler answers, and then
// every member of its JSON answer but "status" gets a value of the wrong type (text for
// numbers, arrays for objects, null, 1e308, a negative number, "NaN" text), so each member
// the client reads arrives broken in an otherwise good answer.
//
// Without --hostile the endpoints answer 404 and nothing is ever replaced.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::devservice {

class Hostile {
 public:
  Hostile() = default;
  // Stalled answers give up at once when the service stops.
  ~Hostile() { stopping_ = true; }

  // Every case name, in the order tests go through them.
  static const std::vector<std::string>& Cases();

  // Installs the control endpoints and the replacing handler on `server`.
  void Register(httplib::Server& server);
  // Installs only the replacing handler (the probe and gateway listeners).
  void Intercept(httplib::Server& server);
  void Stop() { stopping_ = true; }

  // Fills `res` with the answer of `name` for a request to `target`; false for an unknown
  // case. Stalling cases block the calling server thread until their time is over.
  bool Answer(const std::string& name, const std::string& target, httplib::Response& res);

  // The "typed_" cases: `answer` with every member but a top-level "status" replaced by a
  // value of the wrong type; unchanged for another case.
  static nlohmann::json Mistype(const std::string& name, const nlohmann::json& answer);

 private:
  std::optional<std::string> RuleFor(const std::string& path);

  std::mutex mutex_;
  std::map<std::string, std::string> rules_;  // path -> case
  std::atomic<bool> stopping_{false};
};

}  // namespace tw::devservice
