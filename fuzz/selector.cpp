// Feeds arbitrary bytes to the selector parser (the client formats selectors with data
// from answers, such as a device's client id) and matches what parses against a small
// tree. A parse error must be a value, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/uiengine/document.h"
#include "platform/uiengine/selector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::ui;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ParseSelector(text);
  static Document* doc = [] {
    auto* d = new Document();
    d->LoadHtml(
        "<html class=\"normal-container\"><body><div id=\"a\" class=\"x y\" lang=\"zh-CN\">"
        "<p>1</p><input type=\"checkbox\" checked><span data-v=\"q\">2</span></div>"
        "<ul><li>a</li><li class=\"y\">b</li></ul></body></html>",
        nullptr);
    return d;
  }();
  Element root = doc->Root();
  Element found = root.Select(std::string(text));
  if (found) (void)found.Tag();
  (void)root.SelectAll(std::string(text)).size();
  return 0;
}
