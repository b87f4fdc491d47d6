#include "tools/devservice/state.h"

#include <fstream>
#include <sstream>

namespace tw::devservice {
namespace {

nlohmann::json Defaults() {
  return {
      // Probe host: "online" answers 200; "portal" redirects to the gateway with the
      // wifidog query; "apply" redirects with a query that begins "auth=".
      {"probe", {{"mode", "online"}, {"gw_id", "dev-gateway"}, {"mac", "00:11:22:33:44:55"}}},
      // Configuration and node server answers.
      {"config", {{"proxy_node", "node-dev-01"}}},
      // Counters the tests and the demo read back.
      {"reports", {{"appstart", 0}}},
      {"gateway", {{"logins", 0}, {"logouts", 0}}},
  };
}

}  // namespace

State::State(const nlohmann::json& seed) : doc_(Defaults()) {
  if (seed.is_object()) doc_.merge_patch(seed);
}

std::optional<nlohmann::json> State::LoadSeed(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json seed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (seed.is_discarded() || !seed.is_object()) {
    if (error) *error = path + " is not a JSON object";
    return std::nullopt;
  }
  return seed;
}

nlohmann::json State::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return doc_;
}

bool State::Merge(const nlohmann::json& patch) {
  if (!patch.is_object()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  doc_.merge_patch(patch);
  return true;
}

void State::Log(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (requests_.size() >= 1000) requests_.erase(requests_.begin());
  requests_.push_back(std::move(line));
}

std::vector<std::string> State::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void State::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

}  // namespace tw::devservice
