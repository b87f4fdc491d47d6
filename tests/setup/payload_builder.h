// Builds setup files in memory for tests: an executable stand-in, the list, the data block,
// the size header and any tag area, each piece replaceable to make damaged files.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tw::setup::testing {

// One payload entry: the first three fields fill a line of the file list and the block, and
// dos_time fills the list's last column.
struct TestFile {
  std::string path;
  std::string base;
  std::string data;
  std::uint32_t dos_time = 0x5A8C6000;  // 2025-04-12 12:00:00
};

// Compresses into a buffer of compressBound size, then shrinks the string to the length compress2
// reports.
inline std::string Deflate(const std::string& data, int level = 6) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), level);
  out.resize(len);
  return out;
}

// Writes the low 32 bits low byte first, for example 300 becomes 2C 01 00 00.
inline std::string Le32(std::int64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// One CRLF-terminated line per file: path|base|size|dos_time, in the same shape as "a|app|3|0\r\n"
// in the damaged-file test.
inline std::string ListOf(const std::vector<TestFile>& files) {
  std::string list;
  for (const auto& f : files) {
    list += f.path + "|" + f.base + "|" + std::to_string(f.data.size()) + "|" +
            std::to_string(f.dos_time) + "\r\n";
  }
  return list;
}

// File contents are joined without separators; the sizes in the list mark where each one ends.
inline std::string DataOf(const std::vector<TestFile>& files) {
  std::string data;
  for (const auto& f : files) data += f.data;
  return data;
}

// The uncompressed length as four little-endian bytes, then the zlib stream.
inline std::string BlockOf(const std::string& data) {
  return Le32(static_cast<std::int64_t>(data.size())) + Deflate(data);
}

// Two right-aligned ten-character decimal fields, 20 bytes together; for example 57 and 11 give
// eight spaces, "57", nine spaces, "11".
inline std::string SizeHeader(std::int64_t t, std::int64_t l) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10lld%10lld", static_cast<long long>(t),
                static_cast<long long>(l));
  return buf;
}

// exe + list + block + header + tags.
inline std::string SetupFile(const std::string& list, const std::string& block,
                             const std::string& tags = "",
                             const std::string& exe =
                                 "\x7f"
                                 "ELF-stand-in-executable") {
  // t counts the list, the block and the 20-byte header itself, but not the exe or the tags; an
  // 11-byte list with a B-byte block gives t = 31 + B.
  const std::int64_t t = static_cast<std::int64_t>(list.size() + block.size() + 20);
  return exe + list + block + SizeHeader(t, static_cast<std::int64_t>(list.size())) + tags;
}

// Builds the list and block from the entries.
inline std::string SetupFile(const std::vector<TestFile>& files, const std::string& tags = "") {
  return SetupFile(ListOf(files), BlockOf(DataOf(files)), tags);
}

// "jxlen:" followed by the count padded to four digits, for example 29 gives "jxlen:0029"; tests
// append it after the records it measures.
inline std::string LengthTag(std::size_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "jxlen:%04zu", n);
  return buf;
}

}  // namespace tw::setup::testing
