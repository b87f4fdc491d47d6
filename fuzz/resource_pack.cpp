// Feeds arbitrary bytes as the resource pack "qdwifi.hsf" (a ZIP archive) and looks up the
// documents the client loads: a damaged, truncated or hostile archive must make lookups
// fail, never crash or hang, and a found entry is cached (the same bytes a second time).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "client/shell/resource_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // In memory (tmpfs): one file written a run.
  static const std::string path = "/dev/shm/fuzz_pack_" + std::to_string(getpid()) + ".hsf";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tw::client::ResourcePack pack(path);
  for (const char* name : {"index.html", "INDEX.HTML", "css/main.css", "trayMenu.html", ""}) {
    std::string_view first, second;
    if (pack.LookupFile(name, &first)) {
      if (!pack.LookupFile(name, &second) || first.data() != second.data()) std::abort();
    }
  }
  pack.Close();
  unlink(path.c_str());
  return 0;
}
