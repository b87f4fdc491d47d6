// The large document of the linearity benchmarks: n list items in a few nested blocks, and
// the selectors run over it (every kind the engine answers, sibling combinators and
// structural pseudo-classes included).
#pragma once

#include <cstdint>
#include <string>

namespace tw::bench {

inline std::string LargeDocument(std::int64_t n) {
  std::string html = "<html><body><div class=\"panel\"><ul class=\"list\">";
  for (std::int64_t i = 0; i < n; ++i) {
    html += i % 10 == 0 ? "<li class=\"item odd\"><span>" : "<li class=\"item\"><span>";
    html += std::to_string(i);
    html += "</span></li>";
  }
  html += "</ul></div></body></html>";
  return html;
}

inline constexpr const char* kLargeDocumentSelectors[] = {
    ".panel .item span", "ul > li.odd",        "li.odd + li span", "li.odd ~ li.odd",
    "li:first-child",    "li:last-child span", "[class~=odd]",     "body *"};

}  // namespace tw::bench
