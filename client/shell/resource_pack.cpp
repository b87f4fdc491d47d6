/*
 * Finds the resource pack's folder and reads the pack's entries through minizip, from a file or
 * from bytes held in memory. Either constructor leaves archive_ null on failure, and every
 * LookupFile then fails. An in-memory pack gives minizip the MemoryStream callbacks, with the
 * stream object itself as the opaque handle and the file handle. LookupFile holds mutex_
 * throughout, since the archive has a single current entry. It inflates an entry whole, checks it
 * and caches it, so the view it returns stays valid until Close clears the cache and closes the
 * archive.
 */
#include "client/shell/resource_pack.h"

#include <filesystem>

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/system/codepage.h"
#include "platform/system/files.h"

namespace tw::client {

// For example, /usr/lib/tavolowifi maps to /usr/share/tavolowifi and /opt/x/bin maps to
// /opt/x/share/tavolowifi when the pack lies there; any other place, or a missing shared pack,
// falls back to exe_dir.
std::string ResourceFolder(const std::string& exe_dir) {
  namespace fs = std::filesystem;
  // The error_code overloads keep an unreadable path from throwing; such a path simply counts as
  // absent.
  std::error_code ec;
  fs::path here(exe_dir);
  if (fs::exists(here / kResourcePackName, ec)) return exe_dir;
  fs::path prefix;
  const fs::path parent = here.parent_path().filename();
  if (here.filename() == "tavolowifi" && (parent == "libexec" || parent == "lib")) {
    prefix = here.parent_path().parent_path();
  } else if (here.filename() == "bin") {
    prefix = here.parent_path();
  } else {
    return exe_dir;
  }
  fs::path shared = prefix / "share" / "tavolowifi";
  return fs::exists(shared / kResourcePackName, ec) ? shared.string() : exe_dir;
}

namespace {

// Names may not exceed this many bytes in the archive's code page.
constexpr std::size_t kMaxNameLength = 255;
// Entries larger than this are refused rather than allocated.
constexpr uLong kMaxEntrySize = 64u << 20;

}  // namespace

// minizip's I/O callbacks over a byte string, with stdio's semantics: a seek past the end
// succeeds and the next read returns nothing.
struct ResourcePack::MemoryStream {
  std::string bytes;
  ZPOS64_T pos = 0;

  // Only read mode opens. Opening rewinds to the start and hands back the stream object as the
  // file handle.
  static voidpf ZCALLBACK Open(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    auto* self = static_cast<MemoryStream*>(opaque);
    self->pos = 0;
    return self;
  }
  static uLong ZCALLBACK Read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* self = static_cast<MemoryStream*>(stream);
    // At or past the end nothing is read, which is how a seek beyond the end shows up.
    if (self->pos >= self->bytes.size()) return 0;
    const uLong n = static_cast<uLong>(std::min<ZPOS64_T>(size, self->bytes.size() - self->pos));
    std::memcpy(buf, self->bytes.data() + self->pos, n);
    self->pos += n;
    return n;
  }
  // Writing always reports zero bytes written.
  static uLong ZCALLBACK Write(voidpf, voidpf, const void*, uLong) { return 0; }
  static ZPOS64_T ZCALLBACK Tell(voidpf, voidpf stream) {
    return static_cast<MemoryStream*>(stream)->pos;
  }
  static long ZCALLBACK Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* self = static_cast<MemoryStream*>(stream);
    ZPOS64_T base = 0;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        break;
      case ZLIB_FILEFUNC_SEEK_CUR:
        base = self->pos;
        break;
      case ZLIB_FILEFUNC_SEEK_END:
        base = self->bytes.size();
        break;
      default:
        return -1;
    }
    // Refuses an offset that would wrap the 64-bit position; there is no bound against the size,
    // since a seek past the end is allowed.
    if (offset > std::numeric_limits<ZPOS64_T>::max() - base) return -1;
    self->pos = base + offset;
    return 0;
  }
  static int ZCALLBACK Close(voidpf, voidpf) { return 0; }
  static int ZCALLBACK Error(voidpf, voidpf) { return 0; }
};

ResourcePack::ResourcePack(const std::string& path) {
  // unzOpen would block on a FIFO, waiting for a writer: only a regular file is a pack.
  archive_ = tw::sys::IsRegularFile(path) ? unzOpen(path.c_str()) : nullptr;
}

ResourcePack::ResourcePack(Image image) : memory_(std::make_unique<MemoryStream>()) {
  memory_->bytes = std::move(image.bytes);
  zlib_filefunc64_def io{};
  io.zopen64_file = &MemoryStream::Open;
  io.zread_file = &MemoryStream::Read;
  io.zwrite_file = &MemoryStream::Write;
  io.ztell64_file = &MemoryStream::Tell;
  io.zseek64_file = &MemoryStream::Seek;
  io.zclose_file = &MemoryStream::Close;
  io.zerror_file = &MemoryStream::Error;
  io.opaque = memory_.get();
  // The file name is never looked at, because Open ignores its path argument.
  archive_ = unzOpen2_64("", &io);
}

ResourcePack::~ResourcePack() { Close(); }

void ResourcePack::Close() {
  std::lock_guard lock(mutex_);
  // Clearing the cache ends the life of every view handed out by LookupFile.
  cache_.clear();
  if (archive_ != nullptr) {
    unzClose(static_cast<unzFile>(archive_));
    archive_ = nullptr;
  }
}

bool ResourcePack::LookupFile(const std::string& name, std::string_view* bytes) {
  std::lock_guard lock(mutex_);
  if (auto it = cache_.find(name); it != cache_.end()) {
    *bytes = *it->second;
    return true;
  }
  if (archive_ == nullptr) return false;
  std::string narrow = tw::sys::Utf8ToAnsi(name);
  // A name that converts to nothing, or to more than 255 bytes, is refused before the search.
  if (narrow.empty() || narrow.size() > kMaxNameLength) return false;

  unzFile zip = static_cast<unzFile>(archive_);
  // 2 = case-insensitive comparison of the entry names.
  if (unzLocateFile(zip, narrow.c_str(), 2) != UNZ_OK) return false;
  unz_file_info info{};
  if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  // Entries over 64 MiB are refused before anything is allocated.
  if (info.uncompressed_size > kMaxEntrySize) return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;

  // Each entry gets its own heap block, so views handed out earlier stay valid when the map
  // rehashes.
  auto block = std::make_unique<std::string>(info.uncompressed_size, '\0');
  std::size_t total = 0;
  bool damaged = false;
  while (total < block->size()) {
    int n = unzReadCurrentFile(zip, block->data() + total,
                               static_cast<unsigned>(block->size() - total));
    if (n <= 0) {
      // A zero before the declared size means the entry is shorter than declared; a negative
      // result is a read or inflate error.
      damaged = n < 0 || total != block->size();
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  // A shortened entry, trailing data or a CRC mismatch: nothing is cached.
  if (!damaged && total == block->size()) {
    char probe;
    // One more read must return 0; any byte past the declared size marks the entry as damaged.
    if (unzReadCurrentFile(zip, &probe, 1) != 0) damaged = true;
  }
  if (unzCloseCurrentFile(zip) != UNZ_OK) damaged = true;
  // Counted even for a damaged entry, which is not cached and so is inflated again on every
  // lookup.
  ++inflate_count_;
  if (damaged || total != block->size()) return false;

  *bytes = *block;
  cache_.emplace(name, std::move(block));
  return true;
}

}  // namespace tw::client
