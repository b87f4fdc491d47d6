// packsetup: appends a payload of files and the tag area to a copy of the setup program.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/system/codepage.h"
#include "tools/packsetup/pack.h"

namespace {

// Printed to stdout for --help and to stderr after every usage error; the exit codes listed here
// are the ones main returns.
constexpr char kUsage[] =
    "usage: packsetup --setup SETUP --output OUT [--files DIR] [--appdata DIR]\n"
    "                 [--mode 1|2] [--area ID] [--link URL] [--game ID]\n"
    "                 [--token WORD] [--level 0-9] [--codepage 65001|936] [--force]\n"
    "\n"
    "Builds a setup file: a copy of SETUP followed by the files of DIR (installed into the\n"
    "install directory) and of the --appdata folder (installed into the user's roaming\n"
    "folder), compressed with zlib, and the tag area.\n"
    "\n"
    "  --setup SETUP     the setup program to copy\n"
    "  --output OUT      the setup file to write (replaced atomically)\n"
    "  --files DIR       files for the install directory\n"
    "  --appdata DIR     files for the roaming folder\n"
    "  --mode 1|2        mode tag KVORAMST:1 or KVORAMST:2 (2 installs silently)\n"
    "  --area ID         channel area (record t01)\n"
    "  --link URL        download-manager link (record t02)\n"
    "  --game ID         game id (record t03)\n"
    "  --token WORD      field 2 of install-directory entries (default \"app\")\n"
    "  --level N         zlib level (default 6)\n"
    "  --codepage CP     code page of names and records (default: TAVOLOWIFI_CODEPAGE)\n"
    "  --force           append even when SETUP already ends in a payload\n"
    "\n"
    "Exit codes: 0 done, 1 input or output failure, 2 bad usage.\n";

// Every usage error goes through here, so each ends with exit code 2 and the full usage text.
int Usage(const std::string& why) {
  std::fprintf(stderr, "packsetup: %s\n\n%s", why.c_str(), kUsage);
  return 2;
}

// Accepts only one to six ASCII digits, so atoi never sees a sign, spaces or an overflowing value;
// "07" gives 7, "-1" is refused, and on false `v` keeps its old value.
bool ParseInt(const std::string& s, int& v) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  v = std::atoi(s.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tw::packsetup::PackOptions options;
  // The starting code page is the active one; a --codepage given later overrides it.
  options.code_page = tw::sys::ActiveCodePage();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Arguments are handled in order and the first error returns, so --help takes effect only if
    // no bad option comes before it.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--force") {
      options.force = true;
      continue;
    }
    // Every other option takes a value, and the next argument is consumed even if it starts with
    // "--": "--area --force" sets area to "--force".
    if (i + 1 >= argc) return Usage("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    int number = 0;
    if (arg == "--setup") {
      options.setup_exe = value;
    } else if (arg == "--output" || arg == "-o") {
      options.output = value;
    } else if (arg == "--files") {
      options.install_dir = value;
    } else if (arg == "--appdata") {
      options.appdata_dir = value;
    } else if (arg == "--mode") {
      if (value != "1" && value != "2") return Usage("--mode must be 1 or 2");
      options.mode = value[0] - '0';
    } else if (arg == "--area") {
      options.area = value;
    } else if (arg == "--link") {
      options.link = value;
    } else if (arg == "--game") {
      options.game = value;
    } else if (arg == "--token") {
      options.install_token = value;
    } else if (arg == "--level") {
      // ParseInt already refuses signs, so only the upper bound needs checking here.
      if (!ParseInt(value, number) || number > 9) return Usage("--level must be 0..9");
      options.level = number;
    } else if (arg == "--codepage") {
      if (value != "65001" && value != "936") return Usage("--codepage must be 65001 or 936");
      options.code_page = std::atoi(value.c_str());
    } else {
      return Usage("unknown option " + std::string(arg));
    }
  }
  // Pack reports wrong option combinations, such as a missing --setup or no folder at all, as
  // kUsage, which exits with 2 like a parse error.
  const tw::packsetup::PackResult r = tw::packsetup::Pack(options);
  if (r.status == tw::packsetup::PackStatus::kUsage) return Usage(r.message);
  if (r.status != tw::packsetup::PackStatus::kOk) {
    std::fprintf(stderr, "packsetup: %s\n", r.message.c_str());
    return 1;
  }
  // The first count is the summed file sizes; the second is the compressed block's size, including
  // its four-byte length prefix.
  std::printf("packsetup: %s: %zu files, %llu bytes, %llu compressed\n", options.output.c_str(),
              r.files, static_cast<unsigned long long>(r.uncompressed),
              static_cast<unsigned long long>(r.compressed));
  return 0;
}
