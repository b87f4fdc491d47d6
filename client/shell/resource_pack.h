// The resource pack "qdwifi.hsf": a ZIP archive of the user-interface documents beside
// the executable. Entries are found with an ASCII case-insensitive name comparison,
// inflated once and cached under the name as asked, and kept until the pack is closed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "client/core/resource_source.h"

namespace tw::client {

inline constexpr std::string_view kResourcePackName = "qdwifi.hsf";

// The folder of the pack: beside the executable where it lies there (the build tree, the
// setup's install folder); else the shared data folder of the prefix a package installed
// the executable under (PREFIX/libexec/tavolowifi/, PREFIX/lib/tavolowifi/ or PREFIX/bin/
// -> PREFIX/share/tavolowifi),
// found from the executable's own place so that an unpacked copy works anywhere.
std::string ResourceFolder(const std::string& exe_dir);

class ResourcePack : public ResourceSource {
 public:
  // Never fails outright: a missing or unreadable file makes every lookup fail.
  explicit ResourcePack(const std::string& path);
  // The same archive read from bytes already in memory (an embedded or downloaded pack);
  // lookups behave exactly as for the file.
  struct Image {
    std::string bytes;
  };
  explicit ResourcePack(Image image);
  ~ResourcePack() override;
  ResourcePack(const ResourcePack&) = delete;
  ResourcePack& operator=(const ResourcePack&) = delete;

  bool IsOpen() const { return archive_ != nullptr; }
  // Safe from several threads (a document building in the background reads its files);
  // the bytes stay valid until Close().
  bool LookupFile(const std::string& name, std::string_view* bytes) override;
  void Close();

  // How many entries were inflated so far (each at most once per name asked).
  int InflateCount() const { return inflate_count_; }

 private:
  struct MemoryStream;
  void* archive_ = nullptr;               // unzFile
  std::unique_ptr<MemoryStream> memory_;  // the image an in-memory archive reads
  std::mutex mutex_;  // the archive's read position and the cache
  std::unordered_map<std::string, std::unique_ptr<std::string>> cache_;
  int inflate_count_ = 0;
};

}  // namespace tw::client
