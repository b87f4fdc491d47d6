// Feeds arbitrary bytes as an INI file to the profile reader (settings, service.ini, the
// registry store, downloadgame.ini all go through it), then writes a key into it: reads
// never crash, and a written value reads back as written whatever the file held.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/system/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::sys;
  // In memory (tmpfs): the writer syncs every file, which on a disk would set the pace.
  static const std::string path = "/dev/shm/fuzz_profile_" + std::to_string(getpid()) + ".ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)GetProfileString(path, "tavolowifi", "clientid", "");
  (void)GetProfileInt(path, "service", "port", 7);
  (void)ProfileHasSection(path, "service");
  if (WriteProfileString(path, "tavolowifi", "sid", "v a l u e")) {
    if (GetProfileString(path, "tavolowifi", "sid", "") != "v a l u e") std::abort();
  }
  unlink(path.c_str());
  return 0;
}
