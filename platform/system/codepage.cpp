#include "platform/system/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tw::sys {
namespace {

// Converts with iconv; an input byte that does not convert becomes one '?' and the
// conversion goes on after it.
std::string Convert(std::string_view in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  while (src_left > 0) {
    std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      std::size_t used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL (a cut-off sequence at the end): replace one byte and go on.
    if (dst_left == 0) {
      std::size_t used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
    }
    *dst++ = '?';
    --dst_left;
    ++src;
    --src_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  iconv_close(cd);
  return out;
}

}  // namespace

int ActiveCodePage() {
  const char* v = std::getenv("TAVOLOWIFI_CODEPAGE");
  return v && std::strcmp(v, "936") == 0 ? kCodePageGbk : kCodePageUtf8;
}

std::string Utf8ToAnsi(std::string_view utf8, int cp) {
  if (cp != kCodePageGbk) return std::string(utf8);
  return Convert(utf8, "GBK", "UTF-8");
}

std::string AnsiToUtf8(std::string_view ansi, int cp) {
  if (cp != kCodePageGbk) return std::string(ansi);
  return Convert(ansi, "UTF-8", "GBK");
}

bool IsDbcsLeadByte(unsigned char byte, int cp) {
  return cp == kCodePageGbk && byte >= 0x81 && byte <= 0xFE;
}

}  // namespace tw::sys
