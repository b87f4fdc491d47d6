// Feeds arbitrary bytes to everything setup reads from its own file: the tag area, the
// records and file-name rule, the size header, the file list (both code pages) and the
// zlib block, whole and streamed. Nothing may crash, hang or read outside the input.
#include <algorithm>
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
  // The streamed reading of the same bytes as a block: in uneven pieces, then its end.
  BlockInflater block(source, 0, static_cast<std::int64_t>(size));
  if (block.Start() == PayloadStatus::kOk) {
    std::uint64_t left = block.claimed();
    std::uint64_t piece = 1;
    while (left > 0 && block.Read(std::min(piece, left), [](std::string_view) {})) {
      left -= std::min(piece, left);
      piece = piece * 7 + 3;
    }
    if (left == 0) block.Finish();
  }
  return 0;
}
