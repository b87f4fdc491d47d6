/*
 * Reads and rewrites the text of an inline "style" attribute. ParseInlineStyle splits it at
 * top-level semicolons into trimmed, lower-cased declarations, and SerializeInlineStyle joins them
 * back with "; ". The two lookups build on that round trip. WithInlineStyle checks a new value
 * with Balanced and TopLevel, replaces or removes the property, and serializes the whole list
 * again.
 */
#include "platform/uiengine/style.h"

#include <algorithm>
#include <cctype>

namespace tw::ui {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Positions of `stop` outside quotes and parentheses.
std::vector<std::size_t> TopLevel(std::string_view s, char stop) {
  std::vector<std::size_t> at;
  char quote = 0;
  int parens = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      // A backslash inside quotes skips the next character, so an escaped quote does not end the
      // string: in 'a\'b' the quote stays open until the last one.
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      // A stray ")" is ignored so splitting can go on; Balanced is what rejects such text.
      if (parens > 0) --parens;
    } else if (c == stop && parens == 0) {
      at.push_back(i);
    }
  }
  return at;
}

// True when every quote and parenthesis opened in `s` is closed again.
bool Balanced(std::string_view s) {
  char quote = 0;
  int parens = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      // A close without an open fails at once, so ")(" is not balanced even though the counts even
      // out.
      if (--parens < 0) return false;
    }
  }
  return quote == 0 && parens == 0;
}

bool ValidPropertyName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

}  // namespace

std::vector<StyleDeclaration> ParseInlineStyle(std::string_view text) {
  std::vector<StyleDeclaration> out;
  std::vector<std::size_t> ends = TopLevel(text, ';');
  // The end of the text closes the last part, so "a: b" with no trailing semicolon still yields
  // one declaration.
  ends.push_back(text.size());
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    const std::string_view part = text.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(part.substr(0, colon));
    const std::string_view value = Trim(part.substr(colon + 1));
    if (!ValidPropertyName(name) || value.empty()) continue;
    out.push_back({Lower(name), std::string(value)});
  }
  return out;
}

std::string SerializeInlineStyle(const std::vector<StyleDeclaration>& declarations) {
  std::string out;
  for (const auto& d : declarations) {
    if (!out.empty()) out += "; ";
    out += d.property;
    out += ": ";
    out += d.value;
  }
  return out;
}

std::string InlineStyleValue(std::string_view style, std::string_view property) {
  const std::string name = Lower(Trim(property));
  std::string found;
  for (auto& d : ParseInlineStyle(style)) {
    // Later matches overwrite earlier ones, so "color: red; color: blue" gives "blue".
    if (d.property == name) found = std::move(d.value);
  }
  return found;
}

std::optional<std::string> WithInlineStyle(std::string_view style, std::string_view property,
                                           std::string_view value) {
  const std::string name = Lower(Trim(property));
  value = Trim(value);
  if (!ValidPropertyName(name)) return std::nullopt;
  // A value such as "red; x: y" or "a(" is refused because it would split or unbalance the text
  // when it is parsed again.
  if (!Balanced(value) || !TopLevel(value, ';').empty() ||
      value.find_first_of("{}") != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<StyleDeclaration> declarations = ParseInlineStyle(style);
  std::vector<StyleDeclaration> out;
  bool placed = false;
  for (auto& d : declarations) {
    if (d.property != name) {
      out.push_back(std::move(d));
    } else if (!placed) {
      placed = true;
      // Only the first declaration of the name is replaced; later ones fall into neither branch
      // and are dropped.
      if (!value.empty()) out.push_back({name, std::string(value)});
    }
  }
  if (!placed && !value.empty()) out.push_back({name, std::string(value)});
  return SerializeInlineStyle(out);
}

}  // namespace tw::ui
