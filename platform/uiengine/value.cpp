#include "platform/uiengine/value.h"

#include <limits>
#include <utility>

namespace tw::ui {
namespace {

// nlohmann's parser recurses once per nesting level; answers come from the network, so
// a run of brackets must not be able to exhaust the stack. Brackets inside strings do
// not count.
bool NestingWithin(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Value Value::FromJson(nlohmann::json json) {
  Value v;
  if (json.is_discarded()) return v;
  v.json_ = std::move(json);
  v.undefined_ = false;
  return v;
}

Value Value::FromString(std::string_view json_text) {
  if (json_text.empty() || !NestingWithin(json_text, kMaxDepth)) return Value();
  nlohmann::json parsed = nlohmann::json::parse(json_text.begin(), json_text.end(),
                                                /*cb=*/nullptr, /*allow_exceptions=*/false);
  return FromJson(std::move(parsed));
}

Value Value::FromText(std::string utf8) { return FromJson(nlohmann::json(std::move(utf8))); }
Value Value::FromInt(std::int64_t value) { return FromJson(nlohmann::json(value)); }
Value Value::FromFloat(double value) { return FromJson(nlohmann::json(value)); }
Value Value::FromBool(bool value) { return FromJson(nlohmann::json(value)); }

bool Value::IsNull() const { return !undefined_ && json_.is_null(); }
bool Value::IsArray() const { return !undefined_ && json_.is_array(); }
bool Value::IsObject() const { return !undefined_ && json_.is_object(); }
bool Value::IsString() const { return !undefined_ && json_.is_string(); }
bool Value::IsInt() const { return !undefined_ && json_.is_number_integer(); }
bool Value::IsFloat() const { return !undefined_ && json_.is_number_float(); }
bool Value::IsBool() const { return !undefined_ && json_.is_boolean(); }

Value Value::operator[](std::string_view key) const {
  if (!IsObject()) return Value();
  auto it = json_.find(key);
  if (it == json_.end()) return Value();
  return FromJson(*it);
}

std::int64_t Value::Int() const {
  if (!IsInt()) return 0;
  if (json_.is_number_unsigned()) {
    const auto u = json_.get<std::uint64_t>();
    // Out of range for the signed type: not an integer this type can give.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<std::int64_t>(u);
  }
  return json_.get<std::int64_t>();
}

double Value::Float(double fallback) const {
  if (undefined_ || !json_.is_number()) return fallback;
  return json_.get<double>();
}

std::string Value::Text() const {
  if (undefined_ || json_.is_null()) return "";
  if (json_.is_string()) return json_.get<std::string>();
  return ToJsonText();
}

std::size_t Value::Count() const { return IsArray() ? json_.size() : 0; }

Value Value::Nth(std::size_t index) const {
  if (!IsArray() || index >= json_.size()) return Value();
  return FromJson(json_[index]);
}

std::string Value::ToJsonText() const {
  if (undefined_) return "";
  // Strings built from outside text may hold bytes that are not UTF-8: replace them
  // rather than throw.
  return json_.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tw::ui
