// Building a setup file: a copy of the setup executable followed by the file list, the
// data block (4-byte little-endian size + zlib stream), the size header and the optional
// tag area that setup reads back at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::packsetup {

struct PackInput {
  std::string path;       // file on disk
  std::string list_path;  // "sub\\name" as the list carries it (code-page bytes)
  std::string base;       // "appdata" or the install-directory token
  std::uint64_t size = 0;
  std::uint32_t dos_time = 0;
};

struct PackOptions {
  std::string setup_exe;    // the setup program to copy
  std::string install_dir;  // folder whose files go to the install directory (may be empty)
  std::string appdata_dir;  // folder whose files go to the roaming folder (may be empty)
  std::string output;
  std::string install_token = "app";  // field 2 of install-directory entries
  int mode = 0;                       // 0: no mode tag; 1 or 2: "KVORAMST:1" / "KVORAMST:2"
  std::string area, link, game;       // info block records t01 / t02 / t03 (UTF-8)
  int level = 6;                      // zlib level
  int code_page = 65001;              // code page of the list and the records
  bool force = false;                 // append even when the input already ends in a trailer
};

enum class PackStatus {
  kOk,
  kUsage,          // a bad option value
  kInputMissing,   // setup executable or a folder missing or unreadable
  kBadName,        // a file name the list cannot carry
  kTooLarge,       // past the 2 GiB limit of the layout
  kAlreadyPacked,  // the input setup already carries a trailer
  kWriteFailed,
};
const char* ToString(PackStatus status);

struct PackResult {
  PackStatus status = PackStatus::kOk;
  std::string message;  // what went wrong, for the user
  std::size_t files = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t compressed = 0;
};

// The list entries of both folders (install-directory files last, each part sorted).
PackResult CollectInputs(const PackOptions& options, std::vector<PackInput>& inputs);

// The tag area for the options: "", "KVORAMST:x", or [mode] records "jxlen:nnnn".
PackResult BuildTagArea(const PackOptions& options, std::string& tags);

// Builds options.output.
PackResult Pack(const PackOptions& options);

// Local time -> MS-DOS date (high 16 bits) and time (low 16 bits).
std::uint32_t UnixToDosTime(std::int64_t unix_seconds);

}  // namespace tw::packsetup
