// UTF-8 encoding of one code point, shared by the answer decoder and the document engine.
#pragma once

#include <string>

namespace tw::sys {

// Appends `code_point` as UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace tw::sys
