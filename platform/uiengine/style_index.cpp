#include "platform/uiengine/style_index.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <litehtml/el_div.h>
#include <litehtml/el_para.h>

#include "platform/uiengine/box_effects.h"
#include "platform/uiengine/line_layout.h"
#include "platform/uiengine/table_cell.h"

namespace tw::ui {
namespace {

// A sheet's rules are private to litehtml::css: reached through the explicit instantiation
// of a member pointer, where the language does not check access. The cut sheets hold the
// same rules (their order numbers untouched), so the cascade orders them as the whole does.
template <typename Member, typename Member::type pointer>
struct GrantSheetMember {
  friend typename Member::type SheetMemberPointer(Member) { return pointer; }
};
struct SheetSelectors {
  using type = litehtml::css_selector::vector litehtml::css::*;
  friend type SheetMemberPointer(SheetSelectors);
};
template struct GrantSheetMember<SheetSelectors, &litehtml::css::m_selectors>;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The key a rule files under: "#id", ".class", "tag" or "" (any element). litehtml compares
// ids and classes without regard to case, so keys are lower case.
std::string KeyOf(const litehtml::css_selector& rule) {
  const litehtml::css_element_selector& last = rule.m_right;
  for (const auto& attr : last.m_attrs) {
    if (attr.condition == litehtml::select_equal && attr.attribute == "id" && !attr.val.empty()) {
      return "#" + Lower(attr.val);
    }
  }
  for (const auto& attr : last.m_attrs) {
    if (attr.condition == litehtml::select_equal && attr.attribute == "class" &&
        !attr.class_val.empty() && !attr.class_val.front().empty()) {
      return "." + Lower(attr.class_val.front());
    }
  }
  if (!last.m_tag.empty() && last.m_tag != "*") return Lower(last.m_tag);
  return "";
}

// Inherited properties by the slot each name was given on first sight (a few dozen names).
constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
constexpr std::size_t kMaxSlots = 128;

// Looked up by a view of the name: no string is made for each lookup.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>()(name);
  }
};

using SlotMap = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

// A name has the same slot on every thread: a document styled on one thread (built in the
// background) is restyled on another. Each thread keeps the slots it has seen.
std::size_t InheritedSlot(const char* name) {
  thread_local SlotMap seen;
  const std::string_view key(name);
  if (auto it = seen.find(key); it != seen.end()) return it->second;
  static std::mutex mutex;
  static SlotMap& slots = *new SlotMap;  // left to the end of the process
  std::size_t slot;
  {
    std::lock_guard lock(mutex);
    auto it = slots.find(key);
    if (it != slots.end()) {
      slot = it->second;
    } else if (slots.size() < kMaxSlots) {
      slot = slots.emplace(std::string(key), slots.size()).first->second;
    } else {
      return kNoSlot;
    }
  }
  seen.emplace(std::string(key), slot);
  return slot;
}

// Not yet looked up (a found nothing is nullptr).
const char kUnresolved[] = "";

}  // namespace

// What an element's lookups of inherited properties found. litehtml finds an inherited
// value by walking to the root and searching each element's declarations on the way, a
// few dozen times for each element it styles; styled elements remember the answers. An
// element forgets them when its styles are parsed (from the root down, after every
// element's declarations are complete, its own inline style first) and when they are
// cleared to be computed again.
class ResolvedStyles {
 public:
  virtual ~ResolvedStyles() = default;
  void ForgetResolved() { inherited_.clear(); }

 protected:
  template <typename Lookup>
  const char* Inherited(const char* name, const char* def, Lookup lookup) const {
    const std::size_t slot = InheritedSlot(name);
    if (slot == kNoSlot) return lookup(def);
    if (slot < inherited_.size() && inherited_[slot] != kUnresolved) {
      return inherited_[slot] != nullptr ? inherited_[slot] : def;
    }
    const char* found = lookup(nullptr);
    if (inherited_.size() <= slot) inherited_.resize(slot + 1, kUnresolved);
    inherited_[slot] = found;
    return found != nullptr ? found : def;
  }

 private:
  mutable std::vector<const char*> inherited_;
};

void ForgetResolvedStyles(litehtml::element& el) {
  if (auto* resolved = dynamic_cast<ResolvedStyles*>(&el)) resolved->ForgetResolved();
}

namespace {

// Styles the element with only the rules the index gives it; its children, whose rules
// differ, are left out of that pass and each given the whole sheet again.
template <typename Base>
class IndexedTag : public Base, public ResolvedStyles {
 public:
  IndexedTag(const std::shared_ptr<litehtml::document>& doc, StyleIndex* index)
      : Base(doc), index_(index) {}

  void apply_stylesheet(const litehtml::css& stylesheet) override {
    const litehtml::css& whole = index_->WholeSheet(stylesheet);
    const litehtml::css& rules =
        index_->RulesFor(whole, this->get_tagName(), this->get_attr("id"), this->get_attr("class"));
    // litehtml's pass drops the generated ::before/::after content, matches the rules and
    // makes that content anew; then it goes down to the children.
    this->remove_before_after();
    litehtml::elements_vector children;
    children.swap(this->m_children);
    Base::apply_stylesheet(rules);
    litehtml::elements_vector generated;
    generated.swap(this->m_children);
    this->m_children = std::move(children);
    for (auto& el : generated) {
      if (std::string_view(el->get_tagName()) == "::before") {
        this->m_children.insert(this->m_children.begin(), el);
      } else {
        this->m_children.push_back(el);
      }
    }
    for (auto& el : this->m_children) {
      if (std::find(generated.begin(), generated.end(), el) != generated.end()) continue;
      if (el->get_display() != litehtml::display_inline_text) el->apply_stylesheet(whole);
    }
  }

  const char* get_style_property(const char* name, bool inherited,
                                 const char* def = nullptr) const override {
    if (!inherited || name == nullptr) return Base::get_style_property(name, inherited, def);
    return Inherited(name, def, [&](const char* fallback) {
      return Base::get_style_property(name, true, fallback);
    });
  }

  void parse_styles(bool is_reparse = false) override {
    ForgetResolved();
    Base::parse_styles(is_reparse);
  }

  // A matched rule's declarations: merged from their parsed form where that gives what
  // parsing them into this element's style gives.
  void add_style(const litehtml::tstring& text, const litehtml::tstring& baseurl) override {
    if (const litehtml::style* parsed = index_->Declarations(text, baseurl)) {
      this->m_style.combine(*parsed);
    } else {
      Base::add_style(text, baseurl);
    }
  }

 private:
  StyleIndex* index_;
};

// Tags litehtml 0.6 makes as elements of its own classes (links with their pseudo-class,
// images, line breaks, table parts, the elements that carry style sheets, scripts, the
// title, base and font), and those the renderer makes itself (form controls): they stay
// as they are. Every other tag is a plain html_tag, div and p aside.
bool KeepsOwnClass(std::string_view tag) {
  static constexpr std::string_view kOwn[] = {
      "a",     "base",    "body", "br",       "font",  "img",    "link",   "script",
      "style", "table",   "td",   "th",       "tr",    "title",  "tbody",  "thead",
      "tfoot", "caption", "col",  "colgroup", "input", "select", "option", "textarea"};
  return std::find(std::begin(kOwn), std::end(kOwn), tag) != std::end(kOwn);
}

}  // namespace

struct StyleIndex::Parsed {
  std::string text;
  std::string baseurl;
  std::unique_ptr<litehtml::style> style;  // null: parsed into each element
};

struct StyleIndex::Sheet {
  const litehtml::css_selector::vector* rules = nullptr;  // the whole sheet's, when indexed
  std::size_t count = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;     // rule positions
  std::unordered_map<std::string, std::unique_ptr<litehtml::css>> cut;  // by element key
};

StyleIndex::StyleIndex() = default;
StyleIndex::~StyleIndex() = default;

StyleIndex::Sheet& StyleIndex::IndexOf(const litehtml::css& whole) {
  std::unique_ptr<Sheet>& sheet = sheets_[&whole];
  const auto& rules = whole.selectors();
  // A sheet that changed since (it never does once a document is built) is indexed anew.
  if (sheet && sheet->rules == &rules && sheet->count == rules.size()) return *sheet;
  for (auto it = whole_of_.begin(); it != whole_of_.end();) {
    it = it->second == &whole ? whole_of_.erase(it) : std::next(it);
  }
  sheet = std::make_unique<Sheet>();
  sheet->rules = &rules;
  sheet->count = rules.size();
  for (std::size_t i = 0; i < rules.size(); ++i) sheet->by_key[KeyOf(*rules[i])].push_back(i);
  return *sheet;
}

const litehtml::css& StyleIndex::WholeSheet(const litehtml::css& sheet) const {
  auto it = whole_of_.find(&sheet);
  return it == whole_of_.end() ? sheet : *it->second;
}

const litehtml::css& StyleIndex::RulesFor(const litehtml::css& whole, const char* tag,
                                          const char* id, const char* classes) {
  Sheet& sheet = IndexOf(whole);
  // The element's keys, which also name its cut of the sheet.
  std::vector<std::string> keys{"", Lower(tag != nullptr ? tag : "")};
  if (id != nullptr && *id != '\0') keys.push_back("#" + Lower(id));
  if (classes != nullptr) {
    std::string_view rest = classes;
    std::vector<std::string> names;
    while (!rest.empty()) {
      std::size_t start = 0;
      while (start < rest.size() && IsSpace(rest[start])) ++start;
      std::size_t end = start;
      while (end < rest.size() && !IsSpace(rest[end])) ++end;
      if (end > start) names.push_back("." + Lower(rest.substr(start, end - start)));
      rest.remove_prefix(end);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    keys.insert(keys.end(), names.begin(), names.end());
  }
  std::string name;
  for (const auto& key : keys) {
    name += key;
    name.push_back('\n');
  }
  std::unique_ptr<litehtml::css>& cut = sheet.cut[name];
  if (cut) return *cut;
  std::vector<std::size_t> positions;
  for (const auto& key : keys) {
    auto it = sheet.by_key.find(key);
    if (it != sheet.by_key.end()) {
      positions.insert(positions.end(), it->second.begin(), it->second.end());
    }
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  cut = std::make_unique<litehtml::css>();
  auto& rules = (*cut).*SheetMemberPointer(SheetSelectors{});
  rules.reserve(positions.size());
  for (std::size_t i : positions) rules.push_back((*sheet.rules)[i]);
  whole_of_[cut.get()] = &whole;
  return *cut;
}

const litehtml::style* StyleIndex::Declarations(const std::string& text,
                                                const std::string& baseurl) {
  std::unique_ptr<Parsed>& entry = parsed_[&text];
  if (!entry || entry->text != text || entry->baseurl != baseurl) {
    entry = std::make_unique<Parsed>();
    entry->text = text;
    entry->baseurl = baseurl;
    // Within one rule the declarations resolve as they would in the element (the last one,
    // or the last !important one, wins), and merging the result keeps the element's own
    // !important values as parsing into it does.
    const std::string lower = Lower(text);
    bool plain = lower.find("var(") == std::string::npos;
    for (std::size_t at = lower.find("background"); plain && at != std::string::npos;
         at = lower.find("background", at + 1)) {
      std::size_t end = at + std::string_view("background").size();
      while (end < lower.size() && IsSpace(lower[end])) ++end;
      plain = end >= lower.size() || lower[end] != ':';
    }
    if (plain) {
      entry->style = std::make_unique<litehtml::style>();
      entry->style->add(text.c_str(), baseurl.c_str(), nullptr);
    }
  }
  return entry->style.get();
}

void StyleIndex::Clear() {
  sheets_.clear();
  whole_of_.clear();
  parsed_.clear();
}

std::shared_ptr<litehtml::element> MakeIndexedElement(
    const std::string& tag, const std::shared_ptr<litehtml::document>& doc, StyleIndex* index) {
  if (tag == "td" || tag == "th") return std::make_shared<TableCell>(doc);
  if (tag.empty() || KeepsOwnClass(tag)) return nullptr;
  using Div = EffectsTag<LineSettledTag<litehtml::el_div>>;
  using Para = EffectsTag<LineSettledTag<litehtml::el_para>>;
  using Tag = EffectsTag<LineSettledTag<litehtml::html_tag>>;
  if (index == nullptr) {
    if (tag == "div") return std::make_shared<Div>(doc);
    if (tag == "p") return std::make_shared<Para>(doc);
    return std::make_shared<Tag>(doc);
  }
  if (tag == "div") return std::make_shared<IndexedTag<Div>>(doc, index);
  if (tag == "p") return std::make_shared<IndexedTag<Para>>(doc, index);
  return std::make_shared<IndexedTag<Tag>>(doc, index);
}

}  // namespace tw::ui
