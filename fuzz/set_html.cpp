// Feeds arbitrary bytes to every parser of the document engine that sees outside text:
// answers of the service (the value type), markup with service texts inserted (documents
// and fragments), selectors formatted with data, inline styles. Nothing may crash, hang or
// read outside the input; the tree must stay serialisable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/uiengine/document.h"
#include "platform/uiengine/selector.h"
#include "platform/uiengine/style.h"
#include "platform/uiengine/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::ui;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const Value value = Value::FromString(bytes);
  (void)value["status"].Int();
  (void)value.Nth(0).Text();
  (void)value.ToJsonText();

  (void)ParseSelector(bytes);
  (void)ParseInlineStyle(bytes);
  (void)WithInlineStyle(bytes, "display", "none");

  Document doc;
  if (doc.LoadHtml(bytes, nullptr)) {
    Element root = doc.Root();
    (void)root.OuterHtml();
    Element body = root.Select("body");
    body.SetHtml(bytes);
    (void)body.Select(std::string(bytes.substr(0, 256)));
    Element first = body.Select("*");
    for (const Element& child : body.Children()) {
      doc.Press(child);
      (void)child.GetValue();
    }
    (void)first.InnerHtml();
    (void)root.Text();
  }
  return 0;
}
