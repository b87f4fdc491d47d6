// Runs one engine operation over the large document a given number of times, for
// bench/linearity.sh, which counts its instructions under callgrind: the work per element
// must not grow with the document (time per element does, with the caches it outgrows).
//
//   bench_linearity ELEMENTS REPEATS parse|serialise|select
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/large_document.h"
#include "platform/uiengine/document.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ELEMENTS REPEATS parse|serialise|select\n", argv[0]);
    return 2;
  }
  const long elements = std::atol(argv[1]);
  const int repeats = std::atoi(argv[2]);
  const std::string_view what = argv[3];
  const std::string html = tw::bench::LargeDocument(elements);
  tw::ui::Document doc;
  doc.LoadHtml(html, nullptr);
  std::size_t total = 0;  // printed, so no repeat is optimised away
  for (int r = 0; r < repeats; ++r) {
    if (what == "parse") {
      tw::ui::Document parsed;
      total += parsed.LoadHtml(html, nullptr) ? 1 : 0;
    } else if (what == "serialise") {
      total += doc.Root().OuterHtml().size();
    } else if (what == "select") {
      for (const char* selector : tw::bench::kLargeDocumentSelectors) {
        total += doc.Root().SelectAll(selector).size();
      }
    } else {
      std::fprintf(stderr, "unknown operation %s\n", argv[3]);
      return 2;
    }
  }
  std::printf("%zu\n", total);
  return 0;
}
