#include "client/shell/resource_pack.h"

#include <minizip/unzip.h>

#include "platform/system/codepage.h"
#include "platform/system/files.h"

namespace tw::client {

namespace {

// Names may not exceed this many bytes in the archive's code page.
constexpr std::size_t kMaxNameLength = 255;
// Entries larger than this are refused rather than allocated.
constexpr uLong kMaxEntrySize = 64u << 20;

}  // namespace

ResourcePack::ResourcePack(const std::string& path) {
  // unzOpen would block on a FIFO, waiting for a writer: only a regular file is a pack.
  archive_ = tw::sys::IsRegularFile(path) ? unzOpen(path.c_str()) : nullptr;
}

ResourcePack::~ResourcePack() { Close(); }

void ResourcePack::Close() {
  cache_.clear();
  if (archive_ != nullptr) {
    unzClose(static_cast<unzFile>(archive_));
    archive_ = nullptr;
  }
}

bool ResourcePack::LookupFile(const std::string& name, std::string_view* bytes) {
  if (auto it = cache_.find(name); it != cache_.end()) {
    *bytes = *it->second;
    return true;
  }
  if (archive_ == nullptr) return false;
  std::string narrow = tw::sys::Utf8ToAnsi(name);
  if (narrow.empty() || narrow.size() > kMaxNameLength) return false;

  unzFile zip = static_cast<unzFile>(archive_);
  // 2 = case-insensitive comparison of the entry names.
  if (unzLocateFile(zip, narrow.c_str(), 2) != UNZ_OK) return false;
  unz_file_info info{};
  if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  if (info.uncompressed_size > kMaxEntrySize) return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;

  auto block = std::make_unique<std::string>(info.uncompressed_size, '\0');
  std::size_t total = 0;
  bool damaged = false;
  while (total < block->size()) {
    int n = unzReadCurrentFile(zip, block->data() + total,
                               static_cast<unsigned>(block->size() - total));
    if (n <= 0) {
      damaged = n < 0 || total != block->size();
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  // A shortened entry, trailing data or a CRC mismatch: nothing is cached.
  if (!damaged && total == block->size()) {
    char probe;
    if (unzReadCurrentFile(zip, &probe, 1) != 0) damaged = true;
  }
  if (unzCloseCurrentFile(zip) != UNZ_OK) damaged = true;
  ++inflate_count_;
  if (damaged || total != block->size()) return false;

  *bytes = *block;
  cache_.emplace(name, std::move(block));
  return true;
}

}  // namespace tw::client
