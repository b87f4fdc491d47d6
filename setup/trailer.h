// The payload trailer appended to the setup executable:
//
//   [executable][file list: L][data block: 4-byte LE U + zlib stream][size header: 20]
//   [tag area: none | "KVORAMST:x" | ["KVORAMST:x"] info block (n bytes) "jxlen:nnnn"]
//
// where the size header is T (list + block + header) and L as 10-character decimal
// numbers. Everything here reads bytes only through a ByteSource, never trusts a length,
// and reports damage as a PayloadStatus instead of failing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::setup {

// The install context: mode tag and channel data of this setup file. Texts are UTF-8.
struct TGameJXInfo {
  std::string InstallMode;   // "KVORAMST:1", "KVORAMST:2" (any 10 characters starting so)
  std::string AreaID;        // area of the distribution channel
  std::string DownloadLink;  // "vqld://..." for the download manager, or empty
  std::string GameID;        // decimal id of a game in the catalogue, or empty
};

inline constexpr std::string_view kModeTagPrefix = "KVORAMST:";
inline constexpr std::string_view kLengthTagPrefix = "jxlen:";
inline constexpr std::size_t kTagSize = 10;
inline constexpr std::size_t kSizeHeaderSize = 20;
inline constexpr std::int64_t kMaxInfoBlock = 1024;
// Positions in the file are 32-bit signed: a setup file stays below 2 GiB.
inline constexpr std::int64_t kMaxPosition = 0x7FFFFFFF;

enum class PayloadStatus {
  kOk,
  kReadFailed,     // the setup file cannot be opened or read
  kBadTagArea,     // "jxlen:" without a number, or a length past the file
  kBadSizeHeader,  // no payload, or T / L not numbers or out of the file
  kBadFileList,    // a line with fewer than four fields, or a size / time that is no number
  kBadDataBlock,   // no size prefix, a damaged zlib stream, or fewer / more bytes than U
  kSizeMismatch,   // the sizes of the list do not add up to U
};
const char* ToString(PayloadStatus status);
// What the user reads when the payload cannot be installed.
std::string DescribeForUser(PayloadStatus status);

// Random access to the bytes of a setup file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t Size() const = 0;
  // Reads exactly len bytes at offset into out; false when the range is not in the file.
  virtual bool ReadAt(std::int64_t offset, std::size_t len, std::string& out) const = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  bool ReadAt(std::int64_t offset, std::size_t len, std::string& out) const override;

 private:
  std::string_view bytes_;
};

// Opens the file for reading (shared with other readers and writers); null when it
// cannot be opened.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);

// Splitting of info records and list fields: "|" separates, runs of separators and
// leading ones make no empty pieces, CR / LF separate too, a NUL ends the text, a ' or "
// opens a stretch up to the same quote in which "|" does not split (the quotes stay in
// the piece), and in a double-byte code page a lead byte takes the next byte with it.
std::vector<std::string> SplitPieces(std::string_view text, int code_page);

// A right-aligned decimal field: leading blanks and zeros, an optional sign, digits, and
// nothing after them. False when it is not such a number or does not fit 64 bits.
bool ParseDecimalField(std::string_view text, std::int64_t& value);

// The tag area at the end of the file.
struct TagArea {
  std::int64_t length = 0;  // bytes between the size header and the end of the file
  bool has_mode = false;
  std::string mode;  // the mode tag's text (up to a NUL)
  bool has_info = false;
  std::string info;  // the info block's text (up to a NUL), in the code page
};
PayloadStatus ReadTagArea(const ByteSource& source, TagArea& area);

// Applies info records ("t01:" AreaID, "t02:" DownloadLink, "t03:" GameID; later ones win)
// and then the file-name rule: a name "anything-AREA_GAME.ext" supplies AreaID and GameID
// where they are still empty. own_path is the setup file's path (UTF-8).
void ParseTrailerRecords(std::string_view text, const std::string& own_path, int code_page,
                         TGameJXInfo& info);

// Fills the install context from the tag area. Without a tag area the context stays empty
// (and the file-name rule does not run). kBadTagArea for a length tag that is no number
// or points outside the file; kReadFailed when nothing can be read.
PayloadStatus ReadTrailerInfo(const ByteSource& source, const std::string& own_path, int code_page,
                              TGameJXInfo& info);

// One line of the file list.
struct FileEntry {
  std::string path;            // field 1 as in the list (code-page bytes, "\" separated)
  std::string base;            // field 2: "appdata" or another token
  std::uint32_t size = 0;      // field 3
  std::uint32_t dos_time = 0;  // field 4: DOS date (high 16 bits) and time (low 16 bits)
  bool appdata() const { return base == "appdata"; }
};

// Splits the list into lines (CR LF, LF or CR) and fields. kBadFileList for an empty line
// in the list, fewer than four fields, or a size / time stamp that is not a number in range.
PayloadStatus ParseFileList(std::string_view list, int code_page, std::vector<FileEntry>& out);

// Inflates a data block: 4-byte little-endian U, then a zlib stream (RFC 1950) that must
// end after exactly U bytes. The output grows as data arrives, never by U up front, and a U
// beyond what deflate can reach from the block's size is refused at once.
PayloadStatus DecompressBlock(std::string_view block, std::string& out);

// The data block as a stream: the compressed bytes are read from the setup file in
// bounded chunks and inflated as output is asked for, so memory stays the same whatever
// the payload's size. zlib checks the stream's Adler-32 when it reaches the end (Finish).
class BlockInflater {
 public:
  // The block (size prefix included) lies at offset, size bytes long, in source.
  BlockInflater(const ByteSource& source, std::int64_t offset, std::int64_t size);
  ~BlockInflater();
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;

  // Reads U. kBadDataBlock without a size prefix or with a U deflate cannot reach from
  // the block's size.
  PayloadStatus Start();
  std::uint32_t claimed() const { return claimed_; }
  // Inflates the next n bytes and hands them to sink in pieces of at most kChunk; false
  // when the stream is damaged or ends early.
  static constexpr std::size_t kChunk = std::size_t{1} << 18;
  bool Read(std::uint64_t n, const std::function<void(std::string_view)>& sink);
  // After the last byte was read: true when the stream ends exactly here, its checksum
  // right.
  bool Finish();

 private:
  bool Refill();

  const ByteSource& source_;
  std::int64_t next_ = 0;  // file position of the next compressed byte
  std::int64_t left_ = 0;  // compressed bytes not yet read from the file
  std::uint32_t claimed_ = 0;
  std::string in_;
  std::string out_;
  struct State;
  std::unique_ptr<State> z_;
  bool ended_ = false;
};

// The whole payload, checked: tag area, size header, list, data block, and that the sizes
// add up to U. Nothing is written anywhere.
struct Payload {
  TagArea tags;
  std::int64_t total = 0;      // T
  std::int64_t list_size = 0;  // L
  std::vector<FileEntry> entries;
  std::string data;  // the U inflated bytes
};
PayloadStatus LoadPayload(const ByteSource& source, int code_page, Payload& payload);

// Reads the size header and the list without inflating (for tools and checks).
PayloadStatus LoadPayloadIndex(const ByteSource& source, int code_page, Payload& payload,
                               std::string* block = nullptr);

}  // namespace tw::setup
