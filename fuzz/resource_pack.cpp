// Feeds arbitrary bytes as the resource pack "qdwifi.hsf" (a ZIP archive) and looks up the
// documents the client loads: a damaged, truncated or hostile archive must make lookups
// fail, never crash or hang, and a found entry is cached (the same bytes a second time).
// The archive is read from memory: minizip's search for the end record seeks and reads a
// file backwards in small steps, and those system calls would otherwise set the pace.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/shell/resource_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::client::ResourcePack pack(
      tw::client::ResourcePack::Image{std::string(reinterpret_cast<const char*>(data), size)});
  for (const char* name : {"index.html", "INDEX.HTML", "css/main.css", "trayMenu.html", ""}) {
    std::string_view first, second;
    if (pack.LookupFile(name, &first)) {
      if (!pack.LookupFile(name, &second) || first.data() != second.data()) std::abort();
    }
  }
  pack.Close();
  return 0;
}
