// Text placed between the tags of an HTML or XML document. Header-only, so that the tools
// and test programs that link nothing of the engine (devservice's SOAP answers, the
// journey's contact sheet) escape exactly as the engine's serialiser does.
#pragma once

#include <string>
#include <string_view>

namespace tw::ui {

// Appends `text` with '&', '<' and '>' written as entities: it reads back as the same
// characters in element content and can never open or close an element (HTML 5, section
// 13.1.3; XML 1.0, section 2.4).
inline void AppendEscapedText(std::string& out, std::string_view text) {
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
        out.push_back(c);
    }
  }
}

inline std::string EscapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedText(out, text);
  return out;
}

}  // namespace tw::ui
