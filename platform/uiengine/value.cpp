#include "platform/uiengine/value.h"

#include <limits>
#include <utility>
#include <vector>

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

// nlohmann's own tree builder, except that an element of an array beyond the first
// `max_items` is stored as null and what it holds is skipped unread: the array keeps its
// length at the cost of 16 bytes an element. (nlohmann's parser callback could do the same,
// but its cost grows with the square of an array's length.)
class CappedDomParser {
 public:
  using Json = nlohmann::json;
  CappedDomParser(Json& result, std::size_t max_items)
      : dom_(result, /*allow_exceptions=*/false), max_items_(max_items) {}

  bool null() {
    return Scalar([&] { return dom_.null(); });
  }
  bool boolean(bool v) {
    return Scalar([&] { return dom_.boolean(v); });
  }
  bool number_integer(Json::number_integer_t v) {
    return Scalar([&] { return dom_.number_integer(v); });
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    return Scalar([&] { return dom_.number_unsigned(v); });
  }
  bool number_float(Json::number_float_t v, const Json::string_t& text) {
    return Scalar([&] { return dom_.number_float(v, text); });
  }
  bool string(Json::string_t& v) {
    return Scalar([&] { return dom_.string(v); });
  }
  bool binary(Json::binary_t& v) {
    return Scalar([&] { return dom_.binary(v); });
  }
  bool key(Json::string_t& k) { return skipping_ > 0 || dom_.key(k); }
  bool start_object(std::size_t n) {
    return Open(false, [&] { return dom_.start_object(n); });
  }
  bool start_array(std::size_t n) {
    return Open(true, [&] { return dom_.start_array(n); });
  }
  bool end_object() {
    return Close([&] { return dom_.end_object(); });
  }
  bool end_array() {
    return Close([&] { return dom_.end_array(); });
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  // Counts one more element of the innermost open array; true when it is beyond the cap.
  bool BeyondCap() {
    if (arrays_.empty() || !arrays_.back().array) return false;
    return ++arrays_.back().elements > max_items_;
  }
  template <typename Add>
  bool Scalar(Add add) {
    if (skipping_ > 0) return true;
    return BeyondCap() ? dom_.null() : add();
  }
  template <typename Add>
  bool Open(bool array, Add add) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (BeyondCap()) {
      skipping_ = 1;
      return dom_.null();
    }
    arrays_.push_back({array, 0});
    return add();
  }
  template <typename Finish>
  bool Close(Finish finish) {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    arrays_.pop_back();
    return finish();
  }

  struct Container {
    bool array;
    std::size_t elements;
  };
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t max_items_;
  std::vector<Container> arrays_;  // every open container, innermost last
  int skipping_ = 0;               // depth inside an element beyond the cap
};

}  // namespace

Value Value::FromJson(nlohmann::json json) {
  if (json.is_discarded()) return Value();
  auto root = std::make_shared<const nlohmann::json>(std::move(json));
  const nlohmann::json* node = root.get();
  return Value(std::move(root), node);
}

const nlohmann::json& Value::Json() const {
  static const nlohmann::json kNull;
  return node_ != nullptr ? *node_ : kNull;
}

Value Value::FromString(std::string_view json_text, std::size_t max_array_items) {
  if (json_text.empty() || !NestingWithin(json_text, kMaxDepth)) return Value();
  nlohmann::json parsed;
  CappedDomParser sax(parsed, max_array_items);
  if (!nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &sax)) return Value();
  return FromJson(std::move(parsed));
}

Value Value::FromText(std::string utf8) { return FromJson(nlohmann::json(std::move(utf8))); }
Value Value::FromInt(std::int64_t value) { return FromJson(nlohmann::json(value)); }
Value Value::FromFloat(double value) { return FromJson(nlohmann::json(value)); }
Value Value::FromBool(bool value) { return FromJson(nlohmann::json(value)); }

bool Value::IsNull() const { return node_ != nullptr && node_->is_null(); }
bool Value::IsArray() const { return node_ != nullptr && node_->is_array(); }
bool Value::IsObject() const { return node_ != nullptr && node_->is_object(); }
bool Value::IsString() const { return node_ != nullptr && node_->is_string(); }
bool Value::IsInt() const { return node_ != nullptr && node_->is_number_integer(); }
bool Value::IsFloat() const { return node_ != nullptr && node_->is_number_float(); }
bool Value::IsBool() const { return node_ != nullptr && node_->is_boolean(); }

Value Value::operator[](std::string_view key) const {
  if (!IsObject()) return Value();
  auto it = node_->find(key);
  if (it == node_->end()) return Value();
  return Value(root_, &*it);
}

std::int64_t Value::Int() const {
  if (!IsInt()) return 0;
  if (node_->is_number_unsigned()) {
    const auto u = node_->get<std::uint64_t>();
    // Out of range for the signed type: not an integer this type can give.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<std::int64_t>(u);
  }
  return node_->get<std::int64_t>();
}

double Value::Float(double fallback) const {
  if (node_ == nullptr || !node_->is_number()) return fallback;
  return node_->get<double>();
}

std::string Value::Text() const {
  if (node_ == nullptr || node_->is_null()) return "";
  if (node_->is_string()) return node_->get<std::string>();
  return ToJsonText();
}

std::size_t Value::Count() const { return IsArray() ? node_->size() : 0; }

Value Value::Nth(std::size_t index) const {
  if (!IsArray() || index >= node_->size()) return Value();
  return Value(root_, &(*node_)[index]);
}

std::string Value::ToJsonText() const {
  if (node_ == nullptr) return "";
  // Strings built from outside text may hold bytes that are not UTF-8: replace them
  // rather than throw.
  return node_->dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tw::ui
