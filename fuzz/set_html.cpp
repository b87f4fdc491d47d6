// Feeds arbitrary bytes as markup to the document engine: a whole document, and a
// fragment set into an element of a loaded one (service texts are inserted without
// escaping), then inline styles. Nothing may crash, hang or read outside the input; the
// tree must stay serialisable and selectable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/uiengine/document.h"
#include "platform/uiengine/style.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::ui;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)ParseInlineStyle(bytes);
  (void)WithInlineStyle(bytes, "display", "none");

  Document doc;
  if (doc.LoadHtml(bytes, nullptr)) {
    Element root = doc.Root();
    (void)root.OuterHtml();
    (void)root.Text();
  }
  Document page;
  if (page.LoadHtml("<html><body><div class=\"list\"><p>old</p></div><p><span>x</span></p>"
                    "<ul><li>a</li></ul></body></html>",
                    nullptr)) {
    // Laid out before and after, so new content is also built in place of the old.
    page.SetViewport(320, 240);
    page.Layout();
    Element list = page.Root().Select(".list");
    list.SetHtml(bytes);
    page.Root().Select("li").SetHtml(bytes);
    page.Layout();
    (void)page.HitTest(10, 10);
    for (const Element& child : list.Children()) {
      page.Press(child);
      (void)child.GetValue();
      (void)child.Attributes();
    }
    (void)page.Root().Select("span").Text();
    (void)list.InnerHtml();
    list.SetText(bytes);
    page.Root().Select("span").SetHtml(bytes);
    page.Layout();
    (void)page.Root().OuterHtml();
  }
  return 0;
}
