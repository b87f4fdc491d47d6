// The engine's value type. It also serves the client as `JsonValue`: answers of the
// service are parsed into it, and control values of elements are read and written as it.
// Values are immutable: a member or an element is a view into the same parsed tree, so
// walking a list of 100,000 items copies none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tw::ui {

class Value {
 public:
  // Arrays and objects nested deeper than this are refused: the parser recurses.
  static constexpr int kMaxDepth = 256;

  Value() = default;  // undefined
  static Value FromJson(nlohmann::json json);
  // JSON-literal parse. Text that is not valid JSON (or is empty, or nests deeper than
  // kMaxDepth) gives an undefined value, so every member look-up on it comes back absent.
  // Elements of any array beyond the first `max_array_items` read as null: the array
  // still counts them (Count, Nth, ToJsonText), but neither they nor what they held are
  // stored (a small answer of a million empty items must not take hundreds of megabytes);
  // Json() of such an array holds only the elements kept.
  static Value FromString(std::string_view json_text,
                          std::size_t max_array_items = static_cast<std::size_t>(-1));
  static Value FromText(std::string utf8);
  static Value FromInt(std::int64_t value);
  static Value FromFloat(double value);
  static Value FromBool(bool value);

  bool IsUndefined() const { return node_ == nullptr; }
  bool IsNull() const;
  bool IsArray() const;
  bool IsObject() const;
  bool IsString() const;
  bool IsInt() const;    // integer JSON number
  bool IsFloat() const;  // number with a fraction or exponent
  bool IsBool() const;

  // Member by key; undefined when absent or when this is not an object.
  Value operator[](std::string_view key) const;
  // Integer of the value: 0 when it is not an integer (a float or the text "401" is 0).
  std::int64_t Int() const;
  // Floating-point of the value: integers and floats alike; `fallback` otherwise.
  double Float(double fallback) const;
  // A string's text; any other value in its simple text form ("12", "1.5", "true");
  // undefined and null give "".
  std::string Text() const;
  // Element count of an array (0 otherwise) and the n-th element (undefined when out of range).
  std::size_t Count() const;
  Value Nth(std::size_t index) const;

  std::string ToJsonText() const;  // "" for undefined
  // The JSON of the value (arrays without the elements dropped beyond a cap); null for an
  // undefined value.
  const nlohmann::json& Json() const;
  void Clear() { *this = Value(); }

 private:
  struct Tree;
  Value(std::shared_ptr<const Tree> root, const nlohmann::json* node)
      : root_(std::move(root)), node_(node) {}
  static Value FromTree(std::shared_ptr<Tree> tree);

  std::shared_ptr<const Tree> root_;      // keeps the parsed tree alive
  const nlohmann::json* node_ = nullptr;  // inside root_'s tree (or a shared null); null: undefined
};

}  // namespace tw::ui
