// Feeds arbitrary bytes to the answer decoder: UTF-8 to UTF-16 as answers are read (cut
// sequences, stray continuation bytes, surrogates, GBK bytes), back to UTF-8, and parsed
// as an answer. The round trip must always give valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/core/answer_body.h"

namespace {

bool ValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = tw::client::DecodeUtf8Body(bytes);
  if (wide.size() > bytes.size()) std::abort();  // never more units than bytes
  if (!ValidUtf8(tw::client::Utf16ToUtf8(wide))) std::abort();
  (void)tw::client::ParseAnswerBody(bytes)["status"].Int();
  return 0;
}
