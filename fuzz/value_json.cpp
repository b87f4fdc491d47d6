// Feeds arbitrary bytes to the value type's JSON parse (every answer of the service ends
// there) and reads the result the way the feature handlers do: members, numbers with
// defaults, texts, elements. Nothing may crash or hang, however deep or odd the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/uiengine/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::ui;
  const Value value =
      Value::FromString(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)value["status"].Int();
  (void)value["message"].Text();
  const Value body = value["data"];
  (void)body.Float(-1.0);
  for (int i = 0; i < 4; ++i) {
    const Value item = body.Nth(i);
    (void)item["name"].Text();
    (void)item["price"].Float(0.0);
    (void)item.Count();
  }
  Value copy = value;
  (void)copy.ToJsonText();
  copy.Clear();
  return 0;
}
