// The local service's memory: one JSON document guarded by a mutex, seeded from an
// optional JSON file. Each API area keeps its part under its own top-level key ("probe",
// "config", ...) and reads or changes it only inside With(), so handlers on the server
// threads never see half a change.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::devservice {

class State {
 public:
  // The defaults every area starts from, with `seed` merged over them (RFC 7386).
  explicit State(const nlohmann::json& seed = nlohmann::json::object());

  // Reads a seed file: nullopt and a message in `error` when it is unreadable or not a
  // JSON object.
  static std::optional<nlohmann::json> LoadSeed(const std::string& path, std::string* error);

  // Runs `change` on the document under the lock and returns what it returns.
  template <typename F>
  auto With(F&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    return change(doc_);
  }
  nlohmann::json Snapshot() const;
  // RFC 7386 merge patch; a patch that is not an object is refused.
  bool Merge(const nlohmann::json& patch);

  // The request log ("listener METHOD TARGET STATUS"), newest last, at most 1000 lines.
  void Log(std::string line);
  std::vector<std::string> Requests() const;
  void ClearRequests();

 private:
  mutable std::mutex mutex_;
  nlohmann::json doc_;
  std::vector<std::string> requests_;
};

}  // namespace tw::devservice
