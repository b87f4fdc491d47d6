// Feeds arbitrary bytes as an INI file to the profile reader (settings, service.ini, the
// registry store, downloadgame.ini all go through it), then writes a key into it: reads
// never crash, and a written value reads back as written whatever the file held.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/system/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::sys;
  // In memory (tmpfs): the writer syncs every file, which on a disk would set the pace.
  static const std::string path = "/dev/shm/fuzz_profile_" + std::to_string(getpid()) + ".ini";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  (void)GetProfileString(path, "tavolowifi", "clientid", "");
  (void)GetProfileInt(path, "service", "port", 7);
  (void)ProfileHasSection(path, "service");
  if (WriteProfileString(path, "tavolowifi", "sid", "v a l u e")) {
    if (GetProfileString(path, "tavolowifi", "sid", "") != "v a l u e") std::abort();
  }
  unlink(path.c_str());
  return 0;
}
