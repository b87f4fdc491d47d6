#include "platform/uiengine/value.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Drops the elements of every array beyond the first `max_items` from JSON text before
// nlohmann reads it, leaving in their place the number of elements dropped:
// `[e1,...,eN,e(N+1),...,eM]` becomes `[e1,...,eN,K]` with K = M - N. Lexing a million
// skipped tokens costs nlohmann tens of milliseconds; this scan costs one pass. What is
// dropped is checked against JSON's grammar here, so text is refused exactly when it was
// before. nullopt: nothing to drop, or something the scan leaves to nlohmann (a \u escape
// or a byte beyond ASCII in a dropped element, anything malformed where it copies).
class ArrayTailDropper {
 public:
  ArrayTailDropper(std::string_view text, std::size_t max_items)
      : s_(text), max_items_(max_items) {}

  std::optional<std::string> Run() {
    out_.reserve(s_.size() / 4);
    if (!Copy() || (SkipSpace(), i_ != s_.size()) || !dropped_) return std::nullopt;
    return std::move(out_);
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }
  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // Copies one value (and the space before it) to the output.
  bool Copy() {
    const std::size_t from = i_;
    SkipSpace();
    if (At('[')) {
      ++i_;
      out_.append(s_.substr(from, i_ - from));
      return CopyArray();
    }
    if (At('{')) {
      ++i_;
      out_.append(s_.substr(from, i_ - from));
      return CopyObject();
    }
    if (!Skip(/*strict=*/false)) return false;
    out_.append(s_.substr(from, i_ - from));
    return true;
  }

  bool CopyArray() {
    SkipSpace();
    if (At(']')) {
      ++i_;
      out_.push_back(']');
      return true;
    }
    for (std::size_t count = 1;; ++count) {
      if (count <= max_items_) {
        if (!Copy()) return false;
      } else if (!Skip(/*strict=*/true)) {
        return false;
      }
      SkipSpace();
      if (At(']')) {
        ++i_;
        if (count > max_items_) {
          out_.push_back(',');
          out_ += std::to_string(count - max_items_);
          dropped_ = true;
        }
        out_.push_back(']');
        return true;
      }
      if (!At(',')) return false;
      ++i_;
      if (count < max_items_) out_.push_back(',');
    }
  }

  bool CopyObject() {
    SkipSpace();
    if (At('}')) {
      ++i_;
      out_.push_back('}');
      return true;
    }
    while (true) {
      const std::size_t from = i_;
      SkipSpace();
      if (!At('"') || !SkipString(/*strict=*/false)) return false;
      SkipSpace();
      if (!At(':')) return false;
      ++i_;
      out_.append(s_.substr(from, i_ - from));
      if (!Copy()) return false;
      SkipSpace();
      if (At('}')) {
        ++i_;
        out_.push_back('}');
        return true;
      }
      if (!At(',')) return false;
      ++i_;
      out_.push_back(',');
    }
  }

  // Reads one value without copying it. Strict: it is checked against JSON's grammar
  // (anything the scan cannot judge as nlohmann would fails it); otherwise only its extent
  // is found, nlohmann checks it later.
  bool Skip(bool strict) {
    SkipSpace();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return SkipString(strict);
    if (c == '[' || c == '{') {
      const char close = c == '[' ? ']' : '}';
      ++i_;
      SkipSpace();
      if (At(close)) {
        ++i_;
        return true;
      }
      while (true) {
        if (close == '}') {
          SkipSpace();
          if (!At('"') || !SkipString(strict)) return false;
          SkipSpace();
          if (!At(':')) return false;
          ++i_;
        }
        if (!Skip(strict)) return false;
        SkipSpace();
        if (At(close)) {
          ++i_;
          return true;
        }
        if (!At(',')) return false;
        ++i_;
      }
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    return SkipNumber();
  }

  bool SkipString(bool strict) {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (strict && (c < 0x20 || c >= 0x80)) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (strict && std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++i_;
    }
    return false;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool SkipNumber() {
    if (At('-')) ++i_;
    if (At('0')) {
      ++i_;
    } else if (i_ < s_.size() && IsDigit(s_[i_])) {
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    } else {
      return false;
    }
    if (At('.')) {
      ++i_;
      if (!(i_ < s_.size() && IsDigit(s_[i_]))) return false;
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    if (At('e') || At('E')) {
      ++i_;
      if (At('+') || At('-')) ++i_;
      if (!(i_ < s_.size() && IsDigit(s_[i_]))) return false;
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    return true;
  }

  std::string_view s_;
  std::size_t max_items_;
  std::size_t i_ = 0;
  std::string out_;
  bool dropped_ = false;
};

// nlohmann's own tree builder, except that an element of an array beyond the first
// `max_items` is stored as null and what it holds is skipped unread: the array keeps its
// length at the cost of 16 bytes an element. (nlohmann's parser callback could do the same,
// but its cost grows with the square of an array's length.)
class CappedDomParser {
 public:
  using Json = nlohmann::json;
  // `dropped_counts`: the text went through ArrayTailDropper, so the element after the
  // first `max_items` of an array is the number of elements dropped after it (kept as that
  // number, for TakeDroppedCounts).
  CappedDomParser(Json& result, std::size_t max_items, bool dropped_counts)
      : dom_(result, /*allow_exceptions=*/false),
        max_items_(max_items),
        dropped_counts_(dropped_counts) {}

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
    if (dropped_counts_ && skipping_ == 0 && !arrays_.empty() && arrays_.back().array &&
        arrays_.back().elements == max_items_) {
      ++arrays_.back().elements;
      return dom_.number_unsigned(v);  // the count of what was dropped, taken off later
    }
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
  bool dropped_counts_;
  std::vector<Container> arrays_;  // every open container, innermost last
  int skipping_ = 0;               // depth inside an element beyond the cap
};

const nlohmann::json& SharedNull() {
  static const nlohmann::json kNull;
  return kNull;
}

}  // namespace

// A parsed tree, and the full length of each array whose elements beyond a cap were
// dropped (the array holds only those kept).
struct Value::Tree {
  nlohmann::json json;
  std::unordered_map<const nlohmann::json*, std::size_t> lengths;
};

namespace {

// After a parse of text that went through ArrayTailDropper: an array holding one element
// more than the cap ends with the count of the elements dropped (no array of the text
// kept more than the cap). Takes it off and notes the array's full length.
void TakeDroppedCounts(nlohmann::json& root, std::size_t max_items,
                       std::unordered_map<const nlohmann::json*, std::size_t>& lengths) {
  std::vector<nlohmann::json*> pending{&root};
  while (!pending.empty()) {
    nlohmann::json* node = pending.back();
    pending.pop_back();
    if (node->is_array() && node->size() == max_items + 1 && node->back().is_number_unsigned()) {
      const auto dropped = node->back().get<std::size_t>();
      node->erase(node->size() - 1);
      lengths[node] = max_items + dropped;
    }
    if (node->is_structured()) {
      for (auto& child : *node) pending.push_back(&child);
    }
  }
}

// The value with the dropped elements of its arrays back in place as nulls.
nlohmann::json WithDropped(const nlohmann::json& node,
                           const std::unordered_map<const nlohmann::json*, std::size_t>& lengths) {
  if (node.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : node) out.push_back(WithDropped(element, lengths));
    if (auto it = lengths.find(&node); it != lengths.end()) {
      while (out.size() < it->second) out.push_back(nullptr);
    }
    return out;
  }
  if (node.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : node.items()) out[key] = WithDropped(member, lengths);
    return out;
  }
  return node;
}

}  // namespace

Value Value::FromTree(std::shared_ptr<Tree> tree) {
  if (tree->json.is_discarded()) return Value();
  const nlohmann::json* node = &tree->json;
  return Value(std::move(tree), node);
}

Value Value::FromJson(nlohmann::json json) {
  auto tree = std::make_shared<Tree>();
  tree->json = std::move(json);
  return FromTree(std::move(tree));
}

const nlohmann::json& Value::Json() const { return node_ != nullptr ? *node_ : SharedNull(); }

Value Value::FromString(std::string_view json_text, std::size_t max_array_items) {
  if (json_text.empty() || !NestingWithin(json_text, kMaxDepth)) return Value();
  std::optional<std::string> dropped;
  if (max_array_items != static_cast<std::size_t>(-1)) {
    dropped = ArrayTailDropper(json_text, max_array_items).Run();
    if (dropped) json_text = *dropped;
  }
  auto tree = std::make_shared<Tree>();
  CappedDomParser sax(tree->json, max_array_items, dropped.has_value());
  if (!nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &sax)) return Value();
  if (dropped) TakeDroppedCounts(tree->json, max_array_items, tree->lengths);
  return FromTree(std::move(tree));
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

std::size_t Value::Count() const {
  if (!IsArray()) return 0;
  if (!root_->lengths.empty()) {
    if (auto it = root_->lengths.find(node_); it != root_->lengths.end()) return it->second;
  }
  return node_->size();
}

Value Value::Nth(std::size_t index) const {
  if (!IsArray()) return Value();
  if (index < node_->size()) return Value(root_, &(*node_)[index]);
  if (index < Count()) return Value(root_, &SharedNull());  // dropped beyond the cap
  return Value();
}

std::string Value::ToJsonText() const {
  if (node_ == nullptr) return "";
  // Strings built from outside text may hold bytes that are not UTF-8: replace them
  // rather than throw.
  if (!root_->lengths.empty()) {
    return WithDropped(*node_, root_->lengths)
        .dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  }
  return node_->dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tw::ui
