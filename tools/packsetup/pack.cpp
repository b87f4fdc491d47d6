/*
 * Builds a packed setup file from five parts in order: the setup program's bytes, a file list, one
 * zlib block holding every input file back to back, a 20-byte numeric header and the tag area.
 * BuildTagArea formats the mode tag and the t01 to t03 records. CollectInputs walks the roaming
 * and install folders into PackInput entries in list order. Pack checks the options, runs both,
 * streams the files through one Deflater and writes the result in one atomic step. Names and
 * record values are converted to the chosen code page, and names must convert back unchanged.
 */
#include "tools/packsetup/pack.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/system/codepage.h"
#include "platform/system/files.h"

namespace tw::packsetup {
namespace {

namespace fs = std::filesystem;

// Limit for each file, for the summed sizes and for the whole output, keeping every size and
// offset within a signed 32-bit range.
constexpr std::uint64_t kMaxPosition = 0x7FFFFFFF;

PackResult Fail(PackStatus status, std::string message) {
  PackResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

// Characters the list cannot carry in a name: they split fields or lines, open quoted
// stretches, or separate folders.
bool NameCharOk(char c) {
  return c != '|' && c != '"' && c != '\'' && c != '\r' && c != '\n' && c != '\\' && c != '\0';
}

// Appends to `out` the regular files under `folder`, sorted by list path within this folder only,
// so entries already in `out` keep their place. On any error `out` is left unchanged.
PackResult CollectFolder(const std::string& folder, const std::string& base, int code_page,
                         std::vector<PackInput>& out) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return Fail(PackStatus::kInputMissing, "not a folder: " + folder);
  }
  std::vector<PackInput> part;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // Each relative path component is checked and joined with '\\', so a/b.txt becomes a\b.txt
    // whatever the host separator.
    fs::path rel = it->path().lexically_relative(folder);
    std::string list_path;
    for (const fs::path& piece : rel) {
      std::string name = piece.string();
      if (!std::all_of(name.begin(), name.end(), NameCharOk)) {
        return Fail(PackStatus::kBadName, "file name cannot go into the list: " + rel.string());
      }
      if (!list_path.empty()) list_path += '\\';
      list_path += name;
    }
    // A name whose code-page form does not convert back to the same UTF-8 has no exact form there
    // and is refused; the list stores the converted bytes.
    std::string ansi = tw::sys::Utf8ToAnsi(list_path, code_page);
    if (tw::sys::AnsiToUtf8(ansi, code_page) != list_path) {
      return Fail(PackStatus::kBadName, "file name has no form in code page " +
                                            std::to_string(code_page) + ": " + rel.string());
    }
    PackInput in;
    in.path = it->path().string();
    in.list_path = ansi;
    in.base = base;
    in.size = it->file_size(ec);
    if (ec) return Fail(PackStatus::kInputMissing, "cannot read " + in.path);
    if (in.size > kMaxPosition) return Fail(PackStatus::kTooLarge, "file too large: " + in.path);
    auto mtime = it->last_write_time(ec);
    auto sys = std::chrono::file_clock::to_sys(mtime);
    in.dos_time = UnixToDosTime(
        std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count());
    part.push_back(std::move(in));
  }
  if (ec) return Fail(PackStatus::kInputMissing, "cannot list " + folder + ": " + ec.message());
  std::sort(part.begin(), part.end(),
            [](const PackInput& a, const PackInput& b) { return a.list_path < b.list_path; });
  out.insert(out.end(), part.begin(), part.end());
  return {};
}

// Unlike names, record values and the install token may hold '\\'; the separators and quotes are
// still refused.
bool ValueOk(const std::string& v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    return c != '|' && c != '"' && c != '\'' && c != '\r' && c != '\n' && c != '\0';
  });
}

// True when the file already ends in something setup would read as a trailer.
bool EndsInTrailer(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 20) return false;
  std::string tail(20, '\0');
  in.seekg(size - 20);
  in.read(tail.data(), 20);
  // If the last 10 bytes begin with a mode tag or a jxlen length, the file ends in a tag area.
  // Otherwise, 20 bytes made only of spaces and digits look like the bare header that Pack writes.
  std::string last = tail.substr(10);
  if (last.rfind("KVORAMST:", 0) == 0 || last.rfind("jxlen:", 0) == 0) return true;
  return std::all_of(tail.begin(), tail.end(),
                     [](char c) { return c == ' ' || (c >= '0' && c <= '9'); });
}

// Wraps one deflate stream. Add is called with finish false for each chunk and once with finish
// true, appending all output to `out`; the destructor ends the stream.
class Deflater {
 public:
  explicit Deflater(int level) { ok_ = deflateInit(&z_, level) == Z_OK; }
  ~Deflater() { deflateEnd(&z_); }
  bool ok() const { return ok_; }
  bool Add(const char* data, std::size_t len, bool finish, std::string& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(len);
    int rc;
    do {
      char buf[1 << 16];
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return false;
      out.append(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || (finish && rc != Z_STREAM_END));
    return true;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

const char* ToString(PackStatus status) {
  switch (status) {
    case PackStatus::kOk:
      return "ok";
    case PackStatus::kUsage:
      return "usage";
    case PackStatus::kInputMissing:
      return "input missing";
    case PackStatus::kBadName:
      return "bad name";
    case PackStatus::kTooLarge:
      return "too large";
    case PackStatus::kAlreadyPacked:
      return "already packed";
    case PackStatus::kWriteFailed:
      return "write failed";
  }
  return "?";
}

std::uint32_t UnixToDosTime(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm = *std::localtime(&t);
  int year = tm.tm_year + 1900;
  // The year field counts from 1980 in 7 bits, so earlier times become month 1, day 1 of 1980 at
  // midnight, and years after 2107 are capped at 127.
  if (year < 1980) return (1u << 5 | 1u) << 16;  // the earliest DOS date, 1980-01-01
  if (year > 2107) year = 2107;
  std::uint32_t date =
      static_cast<std::uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  std::uint32_t time =
      static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | std::min(tm.tm_sec, 59) / 2);
  return date << 16 | time;
}

PackResult CollectInputs(const PackOptions& options, std::vector<PackInput>& inputs) {
  inputs.clear();
  // The token fills field 2 of install-directory entries, so it must differ from "appdata", which
  // marks roaming-folder entries.
  if (options.install_token.empty() || options.install_token == "appdata" ||
      !ValueOk(options.install_token)) {
    return Fail(PackStatus::kUsage,
                "the install token must be a non-empty word other than "
                "\"appdata\"");
  }
  // Roaming files are collected first, so they come before install-directory files both in the
  // list and in the compressed block.
  if (!options.appdata_dir.empty()) {
    PackResult r = CollectFolder(options.appdata_dir, "appdata", options.code_page, inputs);
    if (r.status != PackStatus::kOk) return r;
  }
  if (!options.install_dir.empty()) {
    PackResult r =
        CollectFolder(options.install_dir, options.install_token, options.code_page, inputs);
    if (r.status != PackStatus::kOk) return r;
  }
  return {};
}

PackResult BuildTagArea(const PackOptions& options, std::string& tags) {
  tags.clear();
  if (options.mode != 0 && options.mode != 1 && options.mode != 2) {
    return Fail(PackStatus::kUsage, "--mode must be 1 or 2");
  }
  std::string mode = options.mode ? "KVORAMST:" + std::to_string(options.mode) : "";
  std::string records;
  const std::pair<const char*, const std::string*> fields[] = {
      {"t01:", &options.area}, {"t02:", &options.link}, {"t03:", &options.game}};
  for (const auto& [prefix, value] : fields) {
    if (value->empty()) continue;
    if (!ValueOk(*value)) {
      return Fail(PackStatus::kUsage,
                  std::string("a record value may not hold | or quotes: ") + *value);
    }
    if (!records.empty()) records += '|';
    // The 1024-byte limit applies to the converted text, which keeps the length within jxlen's
    // four digits; area 42 alone gives "t01:42jxlen:0006".
    records += prefix + tw::sys::Utf8ToAnsi(*value, options.code_page);
  }
  if (records.size() > 1024) return Fail(PackStatus::kUsage, "records longer than 1024 bytes");
  // With no records, the tag area is only the mode tag, possibly empty, and no jxlen length
  // follows.
  if (records.empty()) {
    tags = mode;
    return {};
  }
  char length[16];
  std::snprintf(length, sizeof length, "jxlen:%04zu", records.size());
  tags = mode + records + length;
  return {};
}

PackResult Pack(const PackOptions& options) {
  if (options.setup_exe.empty() || options.output.empty()) {
    return Fail(PackStatus::kUsage, "--setup and --output are required");
  }
  if (options.install_dir.empty() && options.appdata_dir.empty()) {
    return Fail(PackStatus::kUsage, "give --files and/or --appdata");
  }
  if (options.level < 0 || options.level > 9) return Fail(PackStatus::kUsage, "--level 0..9");
  std::string tags;
  PackResult r = BuildTagArea(options, tags);
  if (r.status != PackStatus::kOk) return r;
  std::vector<PackInput> inputs;
  r = CollectInputs(options, inputs);
  if (r.status != PackStatus::kOk) return r;

  std::ifstream exe(options.setup_exe, std::ios::binary);
  if (!exe) return Fail(PackStatus::kInputMissing, "cannot read " + options.setup_exe);
  // Unless forced, a setup whose end already looks like a trailer is refused.
  if (!options.force && EndsInTrailer(options.setup_exe)) {
    return Fail(PackStatus::kAlreadyPacked,
                options.setup_exe + " already ends in a payload (use --force to append anyway)");
  }
  std::string out((std::istreambuf_iterator<char>(exe)), std::istreambuf_iterator<char>());

  std::string list;
  std::uint64_t total = 0;
  // Each list line is name|base|size|dos_time plus CRLF, in the same order as the files are
  // compressed.
  for (const PackInput& in : inputs) {
    list += in.list_path + "|" + in.base + "|" + std::to_string(in.size) + "|" +
            std::to_string(in.dos_time) + "\r\n";
    total += in.size;
  }
  if (total > kMaxPosition) return Fail(PackStatus::kTooLarge, "files larger than 2 GiB");

  // Four placeholder bytes start the block; after the stream ends, they receive the uncompressed
  // total, least significant byte first.
  std::string block(4, '\0');
  Deflater deflater(options.level);
  if (!deflater.ok()) return Fail(PackStatus::kWriteFailed, "zlib cannot start");
  std::vector<char> buf(1 << 20);
  std::uint64_t read_total = 0;
  for (const PackInput& in : inputs) {
    std::ifstream f(in.path, std::ios::binary);
    if (!f) return Fail(PackStatus::kInputMissing, "cannot read " + in.path);
    std::uint64_t left = in.size;
    while (left > 0) {
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
      f.read(buf.data(), static_cast<std::streamsize>(chunk));
      // A short read means the file shrank after it was measured, so its listed size would no
      // longer match the compressed bytes.
      if (static_cast<std::size_t>(f.gcount()) != chunk) {
        return Fail(PackStatus::kInputMissing, in.path + " changed while packing");
      }
      deflater.Add(buf.data(), chunk, false, block);
      left -= chunk;
    }
    read_total += in.size;
  }
  deflater.Add(nullptr, 0, true, block);
  const std::uint32_t u = static_cast<std::uint32_t>(read_total);
  for (int i = 0; i < 4; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(u >> (8 * i));

  // t spans from the start of the list to the end of the header, tags excluded. The header holds t
  // and the list length as two right-aligned 10-column numbers. For example, a 50-byte list and a
  // 1000-byte block give t = 1070.
  const std::uint64_t t = list.size() + block.size() + 20;
  if (t + out.size() + tags.size() > kMaxPosition) {
    return Fail(PackStatus::kTooLarge, "the setup file would pass 2 GiB");
  }
  char header[32];
  std::snprintf(header, sizeof header, "%10llu%10llu", static_cast<unsigned long long>(t),
                static_cast<unsigned long long>(list.size()));
  out += list;
  out += block;
  out += header;
  out += tags;
  if (!tw::sys::WriteFileAtomically(options.output, out, 0755)) {
    return Fail(PackStatus::kWriteFailed, "cannot write " + options.output);
  }
  PackResult done;
  done.files = inputs.size();
  done.uncompressed = total;
  done.compressed = block.size();
  return done;
}

}  // namespace tw::packsetup
