// The client's documents straight from the source tree (client/ui), as the resource pack
// serves them; entries put in `files` beforehand take the place of the tree's. Lookups
// are safe from several threads at once, as the pack's are: the main window's document is
// built in the background.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "client/core/resource_source.h"

namespace tw::test {

class UiFolder : public tw::client::ResourceSource {
 public:
  bool LookupFile(const std::string& name, std::string_view* bytes) override {
    std::lock_guard lock(mutex_);
    auto it = files.find(name);
    if (it == files.end()) {
      const std::filesystem::path path = std::filesystem::path(TW_SOURCE_DIR) / "client/ui" / name;
      if (!std::filesystem::is_regular_file(path)) return false;
      std::ifstream in(path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      it = files.emplace(name, text.str()).first;
    }
    *bytes = it->second;
    return true;
  }

  std::map<std::string, std::string> files;

 private:
  std::mutex mutex_;
};

}  // namespace tw::test
