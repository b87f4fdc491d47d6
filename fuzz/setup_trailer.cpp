// Feeds arbitrary bytes to everything setup reads from its own file: the tag area, the
// records and file-name rule, the size header, the file list (both code pages) and the
// zlib block. Nothing may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/trailer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::setup;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemorySource source(bytes);
  for (int cp : {65001, 936}) {
    TGameJXInfo info;
    ReadTrailerInfo(source, "/opt/setup-1001_2002.exe", cp, info);
    Payload payload;
    LoadPayload(source, cp, payload);
    std::vector<FileEntry> entries;
    ParseFileList(bytes, cp, entries);
    SplitPieces(bytes, cp);
  }
  std::string out;
  DecompressBlock(bytes, out);
  return 0;
}
