// Text placed between the tags of an HTML or XML document, for the tools and test
// programs that link nothing of the client (whose document helpers escape the same way).
#pragma once

#include <string>
#include <string_view>

namespace tw::tools {

// `text` with '&', '<' and '>' written as entities: it reads back as the same characters
// in element content and can never open or close an element (HTML 5, section 13.1.3;
// XML 1.0, section 2.4).
inline std::string EscapeMarkupText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tw::tools
