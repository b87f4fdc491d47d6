/*
 * Finds and checks the payload appended to a setup file, reading it only through a ByteSource.
 * ReadTagArea walks back from the end of the file over the mode tag, the info block and the length
 * tag; ReadTrailerInfo turns that tag area into a TGameJXInfo. LoadPayloadIndex then reads the
 * size header just before the tag area, and through it the file list. The data block is inflated
 * either all at once by DecompressBlock (called from LoadPayload) or in chunks by BlockInflater,
 * which must get Start first, then Read calls, then Finish.
 */
#include "setup/trailer.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>

#include "platform/system/codepage.h"

namespace tw::setup {
namespace {

// One ifstream is shared by every ReadAt, so the mutex keeps each seek-and-read pair together. The
// size is taken once, at open time.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      size_ = static_cast<std::int64_t>(in_.tellg());
      // tellg gives -1 when the size cannot be found, so such a file reads as empty rather than as
      // a negative size.
      if (size_ < 0) size_ = 0;
    }
  }
  bool ok() const { return static_cast<bool>(in_); }
  std::int64_t Size() const override { return size_; }
  bool ReadAt(std::int64_t offset, std::size_t len, std::string& out) const override {
    // The range is checked as len > size - offset and never as offset + len, so the sum cannot
    // overflow. For example, size 100, offset 95 and len 10 fail because 10 > 5.
    if (offset < 0 || offset > size_ || static_cast<std::int64_t>(len) > size_ - offset) {
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    out.resize(len);
    // An earlier read that hit the end of the file leaves failbit set, and seekg does nothing
    // until that state is cleared.
    in_.clear();
    in_.seekg(offset);
    in_.read(out.data(), static_cast<std::streamsize>(len));
    return static_cast<std::size_t>(in_.gcount()) == len;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::ifstream in_;
  std::int64_t size_ = 0;
};

// The text of a fixed field up to its first NUL byte.
std::string_view UpToNul(std::string_view s) {
  std::size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The 10 bytes that end `distance` bytes before the end of the file; empty when the file
// is too short for them.
std::string TagAt(const ByteSource& source, std::int64_t distance) {
  std::string out;
  std::int64_t offset = source.Size() - distance - static_cast<std::int64_t>(kTagSize);
  if (distance < 0 || offset < 0 || !source.ReadAt(offset, kTagSize, out)) return {};
  return std::string(UpToNul(out));
}

// Deflate cannot expand beyond about 1032:1 (RFC 1951 with maximal back references),
// so a claimed size past this is a damaged or hostile block.
constexpr std::int64_t kMaxInflateRatio = 1032;

}  // namespace

const char* ToString(PayloadStatus status) {
  switch (status) {
    case PayloadStatus::kOk:
      return "ok";
    case PayloadStatus::kReadFailed:
      return "read failed";
    case PayloadStatus::kBadTagArea:
      return "bad tag area";
    case PayloadStatus::kBadSizeHeader:
      return "bad size header";
    case PayloadStatus::kBadFileList:
      return "bad file list";
    case PayloadStatus::kBadDataBlock:
      return "bad data block";
    case PayloadStatus::kSizeMismatch:
      return "size mismatch";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::string DescribeForUser(PayloadStatus status) {
  switch (status) {
    case PayloadStatus::kOk:
      // kOk has no message, so callers can test the result for emptiness.
      return "";
    case PayloadStatus::kReadFailed:
      return "无法读取安装包文件。";
    case PayloadStatus::kBadTagArea:
      return "安装包已损坏：附加信息的长度标记无效。";
    case PayloadStatus::kBadSizeHeader:
      return "安装包已损坏：找不到有效的数据大小信息（安装包中没有安装数据）。";
    case PayloadStatus::kBadFileList:
      return "安装包已损坏：文件列表无效。";
    case PayloadStatus::kBadDataBlock:
      return "安装包已损坏：压缩数据无法解压。";
    case PayloadStatus::kSizeMismatch:
      return "安装包已损坏：文件列表与压缩数据的大小不符。";
  }
  return "";
}

bool MemorySource::ReadAt(std::int64_t offset, std::size_t len, std::string& out) const {
  std::int64_t size = Size();
  // The same overflow-free range check as in FileSource::ReadAt.
  if (offset < 0 || offset > size || static_cast<std::int64_t>(len) > size - offset) {
    return false;
  }
  out.assign(bytes_.substr(static_cast<std::size_t>(offset), len));
  return true;
}

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
  auto source = std::make_unique<FileSource>(path);
  // A file that failed to open gives null, not a source of size zero.
  if (!source->ok()) return nullptr;
  return source;
}

// Example: "a||b|'x|y'" gives "a", "b" and "'x|y'". A quote that is never closed runs to the end
// of the text.
std::vector<std::string> SplitPieces(std::string_view text, int code_page) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  const std::size_t n = text.size();
  std::size_t start = 0;
  char quote = 0;
  auto flush = [&](std::size_t end) {
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0) break;
    // A lead byte that is the last byte, or is followed by a NUL, counts as a single byte. This
    // way the NUL still ends the text.
    if (tw::sys::IsDbcsLeadByte(c, code_page) && i + 1 < n && text[i + 1] != '\0') {
      i += 2;  // a trail byte (which may equal '|') belongs to its character
      continue;
    }
    if (quote) {
      if (c == static_cast<unsigned char>(quote)) quote = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == '|' || c == '\r' || c == '\n') {
      flush(i);
      start = ++i;
      continue;
    }
    ++i;
  }
  flush(i);
  return pieces;
}

// Example: "  -42" gives -42. An empty text, blanks alone or a sign alone give false, and so does
// a trailing blank, since every character after the sign must be a digit.
bool ParseDecimalField(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    // Refuses any value whose next multiply-add could pass the int64 maximum.
    if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

// The area is reset first, so on every return it describes only this file. A file that does not
// end in either tag gives kOk with length 0, which means there is no tag area.
PayloadStatus ReadTagArea(const ByteSource& source, TagArea& area) {
  area = TagArea{};
  std::string last = TagAt(source, 0);
  if (StartsWith(last, kModeTagPrefix)) {
    area.length = static_cast<std::int64_t>(kTagSize);
    area.has_mode = true;
    area.mode = last;
    return PayloadStatus::kOk;
  }
  if (!StartsWith(last, kLengthTagPrefix)) return PayloadStatus::kOk;
  std::int64_t n = 0;
  if (!ParseDecimalField(std::string_view(last).substr(kLengthTagPrefix.size()), n) || n < 0 ||
      n > kMaxInfoBlock) {
    return PayloadStatus::kBadTagArea;
  }
  // The info block lies just before the length tag. For a file of 5000 bytes and n = 200, it
  // starts at 4790.
  std::int64_t info_at = source.Size() - static_cast<std::int64_t>(kTagSize) - n;
  std::string info;
  if (info_at < 0 || !source.ReadAt(info_at, static_cast<std::size_t>(n), info)) {
    return PayloadStatus::kBadTagArea;
  }
  area.has_info = true;
  area.info = std::string(UpToNul(info));
  area.length = static_cast<std::int64_t>(kTagSize) + n;
  // A mode tag may sit just before the info block. In that example TagAt(source, 210) reads bytes
  // 4780 to 4789, and the length becomes 220.
  std::string mode = TagAt(source, area.length);
  if (StartsWith(mode, kModeTagPrefix)) {
    area.has_mode = true;
    area.mode = mode;
    area.length += static_cast<std::int64_t>(kTagSize);
  }
  return PayloadStatus::kOk;
}

void ParseTrailerRecords(std::string_view text, const std::string& own_path, int code_page,
                         TGameJXInfo& info) {
  for (const std::string& record : SplitPieces(text, code_page)) {
    // Records shorter than their 4-byte prefix are skipped. Each value is converted from the code
    // page before it is stored.
    if (record.size() < 4) continue;
    std::string value = tw::sys::AnsiToUtf8(std::string_view(record).substr(4), code_page);
    std::string_view prefix = std::string_view(record).substr(0, 4);
    if (prefix == "t01:") info.AreaID = value;
    if (prefix == "t02:") info.DownloadLink = value;
    if (prefix == "t03:") info.GameID = value;
  }

  // File-name rule: "setup-1001_2002.exe" carries area 1001 and game 2002.
  std::size_t slash = own_path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? own_path : own_path.substr(slash + 1);
  // Both '-' and '_' must appear. For "a_b-c" the rest after the first dash is "c", so the area
  // becomes "c" and the game is empty.
  if (name.find('-') == std::string::npos || name.find('_') == std::string::npos) return;
  // The extension goes when there is one (".exe"); programs here often have none.
  if (name.size() >= 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
  std::size_t dash = name.find('-');
  if (dash == std::string::npos) return;
  // Both the rest and the game part are cut to 255 characters.
  std::string rest = name.substr(dash + 1, 255);
  std::size_t under = rest.find('_');
  std::string area = under == std::string::npos ? rest : rest.substr(0, under);
  std::string game = under == std::string::npos ? std::string() : rest.substr(under + 1, 255);
  // Values already set by records win over the file name.
  if (info.AreaID.empty()) info.AreaID = area;
  if (info.GameID.empty()) info.GameID = game;
}

PayloadStatus ReadTrailerInfo(const ByteSource& source, const std::string& own_path, int code_page,
                              TGameJXInfo& info) {
  TagArea area;
  PayloadStatus status = ReadTagArea(source, area);
  if (status != PayloadStatus::kOk) return status;
  if (area.has_mode) info.InstallMode = area.mode;
  // With a mode tag alone, info is empty, so only the file-name rule can fill AreaID and GameID.
  if (area.has_mode || area.has_info) ParseTrailerRecords(area.info, own_path, code_page, info);
  return PayloadStatus::kOk;
}

PayloadStatus ParseFileList(std::string_view list, int code_page, std::vector<FileEntry>& out) {
  out.clear();
  std::size_t pos = 0;
  // A final line ending stops the loop instead of adding an empty line. An empty line in the
  // middle splits into no fields and is refused.
  while (pos < list.size()) {
    std::size_t end = list.find_first_of("\r\n", pos);
    std::string_view line =
        list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = list.size();
    } else {
      pos = end + 1;
      if (list[end] == '\r' && pos < list.size() && list[pos] == '\n') ++pos;
    }
    std::vector<std::string> fields = SplitPieces(line, code_page);
    if (fields.size() < 4) return PayloadStatus::kBadFileList;
    std::int64_t size = 0;
    std::int64_t stamp = 0;
    // Sizes are bounded by kMaxPosition, so the cast to uint32 below keeps the value.
    if (!ParseDecimalField(fields[2], size) || size < 0 || size > kMaxPosition) {
      return PayloadStatus::kBadFileList;
    }
    // The stamp is a 32-bit number; packers that print it signed give negative values.
    if (!ParseDecimalField(fields[3], stamp) || stamp < -0x80000000LL || stamp > 0xFFFFFFFFLL) {
      return PayloadStatus::kBadFileList;
    }
    FileEntry entry;
    entry.path = std::move(fields[0]);
    entry.base = std::move(fields[1]);
    entry.size = static_cast<std::uint32_t>(size);
    // The mask keeps the 32-bit pattern of a signed stamp, so -1 is stored as 0xFFFFFFFF.
    entry.dos_time = static_cast<std::uint32_t>(stamp & 0xFFFFFFFF);
    out.push_back(std::move(entry));
  }
  return PayloadStatus::kOk;
}

PayloadStatus DecompressBlock(std::string_view block, std::string& out) {
  out.clear();
  if (block.size() < 4) return PayloadStatus::kBadDataBlock;
  const auto* b = reinterpret_cast<const unsigned char*>(block.data());
  std::int32_t claimed = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
      static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
  std::string_view stream = block.substr(4);
  // Example: a stream of 1000 bytes may claim at most 1000 * 1032 + 1024 = 1,033,024. A claim with
  // the top bit set reads as negative and is refused.
  if (claimed < 0 || claimed > static_cast<std::int64_t>(stream.size()) * kMaxInflateRatio + 1024) {
    return PayloadStatus::kBadDataBlock;
  }
  const std::size_t want = static_cast<std::size_t>(claimed);

  z_stream z{};
  if (inflateInit(&z) != Z_OK) return PayloadStatus::kBadDataBlock;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  std::size_t in_left = stream.size();
  // Grow towards U as output arrives; one byte of room past U shows a stream that is longer.
  // Usual payloads compress less than 4:1, so this is mostly the one allocation needed.
  out.resize(std::min<std::size_t>(
      want + 1, std::max<std::size_t>(std::size_t{16} << 20, stream.size() * 4)));
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (produced == out.size()) {
      if (out.size() > want) break;  // more than U bytes
      out.resize(std::min<std::size_t>(want + 1, out.size() * 2));
    }
    // avail_in and avail_out are uInt, so each pass offers at most 1 GiB. next_in stays where
    // inflate left it, so each pass resumes there.
    const std::size_t in_chunk = std::min<std::size_t>(in_left, 1u << 30);
    const std::size_t out_chunk = std::min<std::size_t>(out.size() - produced, 1u << 30);
    z.avail_in = static_cast<uInt>(in_chunk);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(out_chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    produced += out_chunk - z.avail_out;
    in_left -= in_chunk - z.avail_in;
    if (rc == Z_BUF_ERROR && in_left == 0) break;  // the stream stops before its end
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  inflateEnd(&z);
  // Success needs both the stream's end marker, which zlib gives only after checking the Adler-32,
  // and exactly U bytes of output.
  if (rc != Z_STREAM_END || produced != want) {
    out.clear();
    return PayloadStatus::kBadDataBlock;
  }
  out.resize(produced);
  return PayloadStatus::kOk;
}

// Keeps the z_stream out of the header. ready records a successful inflateInit, so inflateEnd runs
// only then.
struct BlockInflater::State {
  z_stream z{};
  bool ready = false;
};

// Nothing is read here. Read and Finish return false until Start has succeeded.
BlockInflater::BlockInflater(const ByteSource& source, std::int64_t offset, std::int64_t size)
    : source_(source), next_(offset), left_(size), z_(std::make_unique<State>()) {}

BlockInflater::~BlockInflater() {
  if (z_->ready) inflateEnd(&z_->z);
}

PayloadStatus BlockInflater::Start() {
  std::string prefix;
  if (left_ < 4 || !source_.ReadAt(next_, 4, prefix)) return PayloadStatus::kBadDataBlock;
  const auto* b = reinterpret_cast<const unsigned char*>(prefix.data());
  claimed_ = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
             static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  next_ += 4;
  left_ -= 4;
  // left_ now counts only the compressed bytes after the prefix, and that count bounds U as in
  // DecompressBlock.
  if (claimed_ > 0x7FFFFFFFu ||
      static_cast<std::int64_t>(claimed_) > left_ * kMaxInflateRatio + 1024) {
    return PayloadStatus::kBadDataBlock;
  }
  if (inflateInit(&z_->z) != Z_OK) return PayloadStatus::kBadDataBlock;
  z_->ready = true;
  out_.resize(kChunk);
  return PayloadStatus::kOk;
}

// in_ is overwritten, so this is only called once zlib has used every byte of it (avail_in == 0).
// It returns false when the block is used up or a read fails.
bool BlockInflater::Refill() {
  if (left_ == 0) return false;
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left_, kChunk));
  if (!source_.ReadAt(next_, n, in_)) return false;
  next_ += static_cast<std::int64_t>(n);
  left_ -= static_cast<std::int64_t>(n);
  z_->z.next_in = reinterpret_cast<Bytef*>(in_.data());
  z_->z.avail_in = static_cast<uInt>(n);
  return true;
}

bool BlockInflater::Read(std::uint64_t n, const std::function<void(std::string_view)>& sink) {
  if (!z_->ready) return false;
  z_stream& z = z_->z;
  while (n > 0) {
    if (ended_) return false;  // the stream ended before the list did
    if (z.avail_in == 0 && !Refill()) return false;
    // Output is never asked past n, so bytes beyond this read stay in the stream for the next
    // call. For example, n = 600000 comes out in pieces of at most 262144 bytes.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, out_.size()));
    z.next_out = reinterpret_cast<Bytef*>(out_.data());
    z.avail_out = static_cast<uInt>(want);
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Once the end is seen, any later request for more bytes fails at the top of the loop.
    if (rc == Z_STREAM_END) ended_ = true;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
    const std::size_t got = want - z.avail_out;
    // No progress with input at hand: nothing more will come of this stream.
    if (rc == Z_BUF_ERROR && got == 0 && z.avail_in > 0) return false;
    if (got > 0) sink(std::string_view(out_.data(), got));
    n -= got;
  }
  return true;
}

bool BlockInflater::Finish() {
  if (!z_->ready) return false;
  z_stream& z = z_->z;
  // One byte of room: any output means the stream is longer than its list says.
  char extra = 0;
  while (!ended_) {
    if (z.avail_in == 0 && !Refill()) return false;
    // A Z_BUF_ERROR with no input left leads to a refill. If the block has no more bytes, the
    // stream is cut short and the result is false.
    z.next_out = reinterpret_cast<Bytef*>(&extra);
    z.avail_out = 1;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out == 0) return false;
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
      return false;
    }
  }
  return true;
}

// The layout counts back from the end. For a 10000-byte file with no tag area and a header of "
// 5000       300", T = 5000 and L = 300. The list then starts at 5000, and the block runs from
// 5300 for 4680 bytes, up to the header at 9980.
PayloadStatus LoadPayloadIndex(const ByteSource& source, int code_page, Payload& payload,
                               std::string* block) {
  payload = Payload{};
  PayloadStatus status = ReadTagArea(source, payload.tags);
  if (status != PayloadStatus::kOk) return status;
  const std::int64_t size = source.Size();
  const std::int64_t p = payload.tags.length;
  std::string header;
  if (size - p - static_cast<std::int64_t>(kSizeHeaderSize) < 0 ||
      !source.ReadAt(size - p - static_cast<std::int64_t>(kSizeHeaderSize), kSizeHeaderSize,
                     header)) {
    return PayloadStatus::kBadSizeHeader;
  }
  // The text of the header ends at a NUL, as the fields of the tag area do.
  std::string_view text = UpToNul(header);
  std::int64_t t = 0;
  std::int64_t l = 0;
  // A NUL inside the header makes the text shorter than 20 bytes, so the header is refused.
  if (text.size() != kSizeHeaderSize || !ParseDecimalField(text.substr(0, 10), t) ||
      !ParseDecimalField(text.substr(10, 10), l)) {
    return PayloadStatus::kBadSizeHeader;
  }
  const std::int64_t block_size = t - l - static_cast<std::int64_t>(kSizeHeaderSize);
  // block_size < 0 catches an L larger than T - 20. t > size - p catches a payload that would
  // begin before the start of the file.
  if (l < 0 || t > kMaxPosition || block_size < 0 || t > size - p) {
    return PayloadStatus::kBadSizeHeader;
  }
  payload.total = t;
  payload.list_size = l;
  const std::int64_t list_at = size - p - t;
  std::string list;
  if (!source.ReadAt(list_at, static_cast<std::size_t>(l), list)) return PayloadStatus::kReadFailed;
  status = ParseFileList(list, code_page, payload.entries);
  if (status != PayloadStatus::kOk) return status;
  // The block is read only when the caller asks for it. Tools that need only the list skip this
  // read.
  if (block) {
    if (!source.ReadAt(list_at + l, static_cast<std::size_t>(block_size), *block)) {
      return PayloadStatus::kReadFailed;
    }
  }
  return PayloadStatus::kOk;
}

PayloadStatus LoadPayload(const ByteSource& source, int code_page, Payload& payload) {
  std::string block;
  PayloadStatus status = LoadPayloadIndex(source, code_page, payload, &block);
  if (status != PayloadStatus::kOk) return status;
  // Check the list against the claimed U before inflating anything.
  if (block.size() < 4) return PayloadStatus::kBadDataBlock;
  std::uint64_t sum = 0;
  for (const FileEntry& e : payload.entries) sum += e.size;
  const auto* b = reinterpret_cast<const unsigned char*>(block.data());
  std::uint32_t claimed = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                          static_cast<std::uint32_t>(b[2]) << 16 |
                          static_cast<std::uint32_t>(b[3]) << 24;
  // A claim above INT32 max is not compared here, because DecompressBlock refuses it right after.
  if (claimed <= 0x7FFFFFFFu && sum != claimed) return PayloadStatus::kSizeMismatch;
  status = DecompressBlock(block, payload.data);
  if (status != PayloadStatus::kOk) return status;
  // DecompressBlock only succeeds with exactly U bytes, so this check repeats the comparison with
  // the sum against the inflated data.
  if (sum != payload.data.size()) return PayloadStatus::kSizeMismatch;
  return PayloadStatus::kOk;
}

}  // namespace tw::setup
