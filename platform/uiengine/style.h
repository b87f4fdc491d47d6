// The "style" attribute as a list of declarations, so inline properties can be read and
// written one by one while the attribute stays the single truth.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ui {

struct StyleDeclaration {
  std::string property;  // lower case
  std::string value;     // as written, trimmed
  bool operator==(const StyleDeclaration&) const = default;
};

// Splits "a: b; c: d" at semicolons outside quotes and parentheses; declarations without a
// colon, a name or a value are dropped.
std::vector<StyleDeclaration> ParseInlineStyle(std::string_view text);
std::string SerializeInlineStyle(const std::vector<StyleDeclaration>& declarations);

// The value of the last declaration of `property`; "" when there is none.
std::string InlineStyleValue(std::string_view style, std::string_view property);
// `style` with `property` set to `value` (in place of its first declaration, later
// duplicates dropped) or removed when `value` is empty. nullopt when the property name
// or the value is not acceptable (a value may not end the declaration early).
std::optional<std::string> WithInlineStyle(std::string_view style, std::string_view property,
                                           std::string_view value);

}  // namespace tw::ui
