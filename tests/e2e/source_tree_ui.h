// The client's documents as they are in the source tree, for tests that build the main
// window in their own process.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "client/core/resource_source.h"
#include "tests/e2e/harness.h"

namespace tw::e2e {

class SourceTreeUi : public tw::client::ResourceSource {
 public:
  bool LookupFile(const std::string& name, std::string_view* bytes) override {
    auto it = files_.find(name);
    if (it == files_.end()) {
      const std::filesystem::path path = std::filesystem::path(TW_SOURCE_DIR) / "client/ui" / name;
      if (!std::filesystem::is_regular_file(path)) return false;
      it = files_.emplace(name, ReadWholeFile(path.string())).first;
    }
    *bytes = it->second;
    return true;
  }

 private:
  std::map<std::string, std::string> files_;
};

}  // namespace tw::e2e
