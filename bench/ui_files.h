// The client's documents (client/ui of the source tree) for the benchmarks that show its
// views: the folder, a reader, and the ResourceSource the main window reads them through.
// The folder is an absolute path given by the build, so a benchmark finds it from any
// working directory (bench/run starts them from the top of the tree).
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "client/core/resource_source.h"

namespace tw::bench {

inline const std::filesystem::path kUiDir = std::filesystem::path(TW_SOURCE_DIR) / "client/ui";

// The bytes of a file below client/ui; nullopt when there is none.
inline std::optional<std::string> ReadUiFile(const std::string& name) {
  std::ifstream in(kUiDir / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The main window's resource pack, read from client/ui once per file.
class UiFolderSource : public tw::client::ResourceSource {
 public:
  bool LookupFile(const std::string& name, std::string_view* bytes) override {
    auto it = cache_.find(name);
    if (it == cache_.end()) {
      std::optional<std::string> content = ReadUiFile(name);
      if (!content) return false;
      it = cache_.emplace(name, std::move(*content)).first;
    }
    *bytes = it->second;
    return true;
  }

 private:
  std::map<std::string, std::string> cache_;
};

}  // namespace tw::bench
