/*
 * Parses CSS selector text into a SelectorList (comma alternatives, each a chain of compounds
 * joined by combinators) and matches such lists against a Node tree. Parser is a single-use
 * recursive-descent scanner that keeps the first error message it meets; ParseSelector wraps it
 * and CachedSelector memoises results per thread. Matching runs right to left: MatchFrom tests one
 * compound against a node, then moves to a parent or an earlier sibling as the combinator says,
 * and returns a Match outcome that lets descendant and sibling searches stop early. SelectFirst
 * and SelectAll share one SiblingWalks across a whole pass to cache sibling positions and "~"
 * answers; Matches uses no cache.
 */
#include "platform/uiengine/selector.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/system/debug.h"
#include "platform/uiengine/document.h"
#include "platform/uiengine/node.h"

namespace tw::ui {
namespace {

// Reads `s_` once from `pos_` forward; every failure goes through Error, so `error_` keeps the
// first, innermost reason, and Fail reports it with the offset where parsing stopped.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Empty text fails at offset 0 with "selector expected", because ParseCompound needs at least
  // one part. A trailing comma ("a,") fails the same way at the end.
  SelectorParse Run() {
    auto list = std::make_shared<SelectorList>();
    SkipSpace();
    while (true) {
      ComplexSelector complex;
      // Passes no reason, so the message already recorded by the failing inner step is the one
      // reported.
      if (!ParseComplex(complex)) return Fail();
      list->alternatives.push_back(std::move(complex));
      SkipSpace();
      if (AtEnd()) break;
      if (Peek() != ',') return Fail("unexpected character");
      ++pos_;
      SkipSpace();
    }
    return {std::move(list), ""};
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  }
  // The return value tells ParseComplex whether whitespace separated two compounds, which is what
  // makes it a descendant combinator.
  bool SkipSpace() {
    const std::size_t start = pos_;
    while (!AtEnd() && IsSpace(s_[pos_])) ++pos_;
    return pos_ > start;
  }

  SelectorParse Fail(const char* why = nullptr) {
    if (why != nullptr && error_.empty()) error_ = why;
    if (error_.empty()) error_ = "syntax error";
    return {nullptr, error_ + " at offset " + std::to_string(pos_)};
  }
  // Only the first reason is kept. For example, ParseAttribute's "attribute name expected" never
  // shows, because ParseIdent has already recorded "identifier expected".
  bool Error(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  // Bytes at or above 0x80 count as name characters, so multi-byte UTF-8 names pass through byte
  // by byte.
  static bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
  static bool IsNameChar(unsigned char c) { return IsNameStart(c) || std::isdigit(c) || c == '-'; }

  // A CSS escape after the backslash: up to six hex digits (one optional space ends
  // them) or any other character taken literally.
  bool ParseEscape(std::string& out) {
    // A backslash before a newline, or at the end of the text, is not an escape.
    if (AtEnd() || s_[pos_] == '\n') return Error("bad escape");
    if (std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
      char32_t cp = 0;
      int digits = 0;
      while (digits < 6 && !AtEnd() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
        const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_])));
        cp = cp * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
        ++pos_;
        ++digits;
      }
      // Example: "\31 x" reads hex 31, drops the one space and appends "1", leaving "x". A code
      // point of 0 becomes U+FFFD.
      if (!AtEnd() && IsSpace(s_[pos_])) ++pos_;
      AppendUtf8(out, cp == 0 ? 0xFFFD : cp);
      return true;
    }
    // A non-hex character is taken literally, so ".a\.b" names the class "a.b".
    out.push_back(s_[pos_++]);
    return true;
  }

  // CSS identifier: optional "-", then a name-start character or an escape, then name
  // characters or escapes.
  bool ParseIdent(std::string& out) {
    // `start` lets a failed identifier rewind, so the error offset points at the leading "-" or
    // the bad character. On failure `out` may already hold a "-"; callers then discard it.
    const std::size_t start = pos_;
    if (Peek() == '-') out.push_back(s_[pos_++]);
    // "--" is accepted even with nothing after it. A single "-" must be followed by a name-start
    // character or an escape, so "-1" fails.
    if (Peek() == '-') {
      out.push_back(s_[pos_++]);  // custom "--name"
    } else if (Peek() == '\\') {
      ++pos_;
      if (!ParseEscape(out)) return false;
    } else if (AtEnd() || !IsNameStart(static_cast<unsigned char>(Peek()))) {
      pos_ = start;
      return Error("identifier expected");
    }
    while (!AtEnd()) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '\\') {
        ++pos_;
        if (!ParseEscape(out)) return false;
      } else if (IsNameChar(c)) {
        out.push_back(s_[pos_++]);
      } else {
        break;
      }
    }
    return true;
  }

  // Precondition: `pos_` is on the opening quote, which also becomes the closing one. A backslash
  // before a newline is dropped; a raw newline, or a backslash at the end, fails.
  bool ParseString(std::string& out) {
    const char quote = s_[pos_++];
    while (!AtEnd()) {
      const char c = s_[pos_++];
      if (c == quote) return true;
      if (c == '\n') return Error("newline in string");
      if (c == '\\') {
        if (AtEnd()) break;
        if (s_[pos_] == '\n') {
          ++pos_;  // line continuation
          continue;
        }
        if (!ParseEscape(out)) return false;
        continue;
      }
      out.push_back(c);
    }
    return Error("unterminated string");
  }

  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Attribute names are lowercased, but values keep their case, so value comparisons are
  // case-sensitive. An unquoted value must be an identifier, so [x=1] fails and needs [x="1"].
  bool ParseAttribute(Compound& compound) {
    ++pos_;  // '['
    SkipSpace();
    AttributeTest test;
    if (!ParseIdent(test.name)) return Error("attribute name expected");
    test.name = Lower(std::move(test.name));
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      compound.attributes.push_back(std::move(test));
      return true;
    }
    const char c = Peek();
    if (c == '=') {
      test.op = AttributeTest::Op::kEquals;
      ++pos_;
    } else {
      switch (c) {
        case '~':
          test.op = AttributeTest::Op::kIncludes;
          break;
        case '|':
          test.op = AttributeTest::Op::kDashMatch;
          break;
        case '^':
          test.op = AttributeTest::Op::kPrefix;
          break;
        case '$':
          test.op = AttributeTest::Op::kSuffix;
          break;
        case '*':
          test.op = AttributeTest::Op::kSubstring;
          break;
        default:
          return Error("attribute operator expected");
      }
      ++pos_;
      // Each of the two-character operators (~= |= ^= $= *=) must be followed directly by "=".
      if (Peek() != '=') return Error("attribute operator expected");
      ++pos_;
    }
    SkipSpace();
    if (Peek() == '"' || Peek() == '\'') {
      if (!ParseString(test.value)) return false;
    } else if (!ParseIdent(test.value)) {
      return Error("attribute value expected");
    }
    SkipSpace();
    if (Peek() != ']') return Error("\"]\" expected");
    ++pos_;
    compound.attributes.push_back(std::move(test));
    return true;
  }

  // Only the nth family takes an argument. The map's pair is (from_end, of_type), so
  // ":nth-last-of-type(2n)" gives from_end=true and of_type=true. A second colon ("::before")
  // fails as a missing identifier.
  bool ParsePseudo(Compound& compound) {
    ++pos_;  // ':'
    std::string name;
    if (!ParseIdent(name)) return Error("pseudo-class expected");
    name = Lower(std::move(name));
    if (Peek() == '(') {
      static const std::unordered_map<std::string, std::pair<bool, bool>> kNth = {
          {"nth-child", {false, false}},
          {"nth-last-child", {true, false}},
          {"nth-of-type", {false, true}},
          {"nth-last-of-type", {true, true}}};
      auto nth = kNth.find(name);
      if (nth == kNth.end()) return Error("unsupported pseudo-class");
      // The argument runs to the first ")" after the "(" at `pos_`; ParseNth gets the text between
      // them.
      const std::size_t close = s_.find(')', pos_);
      if (close == std::string_view::npos) return Error("\")\" expected");
      std::optional<NthTest> test = ParseNth(s_.substr(pos_ + 1, close - pos_ - 1));
      if (!test) return Error("An+B expected");
      test->from_end = nth->second.first;
      test->of_type = nth->second.second;
      compound.nth.push_back(*test);
      pos_ = close + 1;
      return true;
    }
    static const std::unordered_map<std::string, PseudoClass> kKnown = {
        {"first-child", PseudoClass::kFirstChild},
        {"last-child", PseudoClass::kLastChild},
        {"only-child", PseudoClass::kOnlyChild},
        {"first-of-type", PseudoClass::kFirstOfType},
        {"last-of-type", PseudoClass::kLastOfType},
        {"only-of-type", PseudoClass::kOnlyOfType},
        {"checked", PseudoClass::kChecked},
        {"disabled", PseudoClass::kDisabled},
        {"enabled", PseudoClass::kEnabled},
        {"hover", PseudoClass::kHover},
        {"active", PseudoClass::kActive},
        {"focus", PseudoClass::kFocus},
        {"link", PseudoClass::kLink}};
    auto it = kKnown.find(name);
    if (it == kKnown.end()) return Error("unsupported pseudo-class");
    compound.pseudo_classes.push_back(it->second);
    return true;
  }

  // An optional type selector or "*" comes first, followed by any run of #id, .class, [attr] and
  // :pseudo parts. `any` requires at least one part, so "a >" fails at the end and "> a" fails at
  // the start.
  bool ParseCompound(Compound& compound) {
    bool any = false;
    if (Peek() == '*') {
      ++pos_;
      any = true;
    } else if (IsNameStart(static_cast<unsigned char>(Peek())) || Peek() == '\\') {
      if (!ParseIdent(compound.tag)) return false;
      compound.tag = Lower(std::move(compound.tag));
      any = true;
    }
    while (!AtEnd()) {
      const char c = Peek();
      if (c == '#') {
        ++pos_;
        std::string id;
        if (!ParseIdent(id)) return Error("id expected after \"#\"");
        // Two different ids in one compound ("#a#b") collapse to the marker the comment names. The
        // same id repeated ("#a#a") keeps "a".
        if (!compound.id.empty() && compound.id != id) compound.id = "\x01";  // never matches
        if (compound.id.empty()) compound.id = std::move(id);
      } else if (c == '.') {
        ++pos_;
        std::string cls;
        if (!ParseIdent(cls)) return Error("class name expected after \".\"");
        compound.classes.push_back(std::move(cls));
      } else if (c == '[') {
        if (!ParseAttribute(compound)) return false;
      } else if (c == ':') {
        if (!ParsePseudo(compound)) return false;
      } else {
        break;
      }
      any = true;
    }
    if (!any) return Error("selector expected");
    return true;
  }

  // Each compound stores the combinator that joins it to the one on its left. Example: "ul > li a"
  // gives ul(kNone), li(kChild), a(kDescendant). Whitespace around ">" "+" "~" is absorbed;
  // whitespace alone means descendant.
  bool ParseComplex(ComplexSelector& complex) {
    Combinator combinator = Combinator::kNone;
    while (true) {
      Compound compound;
      compound.combinator = combinator;
      if (!ParseCompound(compound)) return false;
      complex.compounds.push_back(std::move(compound));
      const bool space = SkipSpace();
      const char c = Peek();
      if (c == '>' || c == '+' || c == '~') {
        combinator = c == '>'   ? Combinator::kChild
                     : c == '+' ? Combinator::kNextSibling
                                : Combinator::kSubsequentSibling;
        ++pos_;
        SkipSpace();
        continue;
      }
      if (AtEnd() || c == ',') return true;
      // Without whitespace, a character that starts neither a part nor a combinator is an error,
      // e.g. "a)".
      if (!space) return Error("unexpected character");
      combinator = Combinator::kDescendant;
    }
  }

  // A view only: the text given to ParseSelector must outlive the parse.
  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

bool IsClassSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Matches whole whitespace-separated tokens. "btn  primary" includes "primary" but not "prim". An
// empty word never matches, so [x~=""] fails.
bool IncludesWord(std::string_view list, std::string_view word) {
  if (word.empty()) return false;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsClassSpace(list[i])) ++i;
    std::size_t end = i;
    while (end < list.size() && !IsClassSpace(list[end])) ++end;
    if (end > i && list.substr(i, end - i) == word) return true;
    i = end;
  }
  return false;
}

// A missing attribute fails every operator, [x] included. For |=, "en" matches "en" and "en-US"
// but not "english". For ^=, $= and *=, an empty value never matches.
bool MatchesAttribute(const AttributeTest& test, const Node& n) {
  const std::string* value = n.FindAttribute(test.name);
  if (value == nullptr) return false;
  const std::string_view v = *value;
  const std::string_view want = test.value;
  switch (test.op) {
    case AttributeTest::Op::kExists:
      return true;
    case AttributeTest::Op::kEquals:
      return v == want;
    case AttributeTest::Op::kIncludes:
      return IncludesWord(v, want);
    case AttributeTest::Op::kDashMatch:
      return v == want ||
             (v.size() > want.size() && v.substr(0, want.size()) == want && v[want.size()] == '-');
    case AttributeTest::Op::kPrefix:
      return !want.empty() && v.substr(0, want.size()) == want;
    case AttributeTest::Op::kSuffix:
      return !want.empty() && v.size() >= want.size() && v.substr(v.size() - want.size()) == want;
    case AttributeTest::Op::kSubstring:
      return !want.empty() && v.find(want) != std::string_view::npos;
  }
  return false;
}

// Where an element stands among its element siblings (or those of its type), 1-based, from
// the first or from the last. With a selection pass's cache every parent's children are
// counted once, so :nth-child over a long list stays linear.
struct SiblingPositions {
  std::vector<std::uint32_t> index;       // by sibling_index; 0 for text nodes
  std::vector<std::uint32_t> type_index;  // among siblings of the same tag
  std::vector<std::uint32_t> type_count;  // how many siblings have that tag
  // Number of element children; text nodes are not counted.
  std::uint32_t count = 0;
};

// The first pass numbers the elements overall and per tag; the second fills in the per-tag totals,
// known only afterwards. Example: children p, text, div, p give index 1,0,2,3, type_index 1,0,1,2
// and type_count 2,0,1,2. The map keys view the children's tags, so the children must outlive the
// call.
SiblingPositions CountSiblings(const Node& parent) {
  SiblingPositions p;
  const std::size_t size = parent.children.size();
  p.index.assign(size, 0);
  p.type_index.assign(size, 0);
  p.type_count.assign(size, 0);
  std::unordered_map<std::string_view, std::uint32_t> per_tag;
  for (std::size_t i = 0; i < size; ++i) {
    const Node& child = *parent.children[i];
    if (!child.IsElement()) continue;
    p.index[i] = ++p.count;
    p.type_index[i] = ++per_tag[child.tag];
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (parent.children[i]->IsElement()) p.type_count[i] = per_tag[parent.children[i]->tag];
  }
  return p;
}

// Counting from the end is total − index + 1, so the third of three p's gives 1. The result is 0
// when `sibling_index` lies outside the counted children.
long long PositionIn(const SiblingPositions& p, const Node& n, bool from_end, bool of_type) {
  const std::size_t i = n.sibling_index;
  if (i >= p.index.size()) return 0;
  if (of_type) return from_end ? p.type_count[i] - p.type_index[i] + 1 : p.type_index[i];
  return from_end ? p.count - p.index[i] + 1 : p.index[i];
}

// The outcomes that let a failed match stop early (as WebKit's selector checker does):
// when no ancestor can satisfy the rest, trying further up is pointless, so a chain of
// descendant combinators stays linear in the tree depth instead of exponential.
enum class Match { kMatches, kFailsLocally, kFailsAllSiblings, kFailsCompletely };

// What "A ~ B" found among the siblings before an element, kept for one selection pass:
// the walk from the next sibling would cover the same ground again, so without it a list
// of n items costs n^2.
struct SiblingWalks {
  // One cached answer row per selector object, compound index and parent, so answers for different
  // selectors or parents never mix.
  struct Key {
    const ComplexSelector* selector;
    std::size_t index;
    const Node* parent;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.parent) ^ (std::hash<const void*>()(k.selector) << 1) ^
             (k.index << 7);
    }
  };
  // Entries hold a Match value cast to int8; −1 means not yet computed.
  static constexpr std::int8_t kUnknown = -1;
  // Per selector, compound and parent: the answer for each child, by its position.
  std::unordered_map<Key, std::vector<std::int8_t>, Hash> before;
  // The elements a walk passed, for all walks in progress (a selector with two "~" nests
  // one in another): each walk uses the part after where it started.
  std::vector<const Node*> passed;
  // Element positions among the children of each parent met (:nth-child and the like).
  std::unordered_map<const Node*, SiblingPositions> positions;

  // Where the answer for `n` is kept; nullptr for an element without a parent.
  std::int8_t* At(const ComplexSelector& s, std::size_t index, const Node& n) {
    // On first use a row is sized to the parent's child count and filled with kUnknown; it grows
    // if a sibling_index lies beyond it. The cached raw pointers require the tree not to change
    // during a pass.
    if (n.parent == nullptr) return nullptr;
    std::vector<std::int8_t>& answers = before[Key{&s, index, n.parent}];
    if (answers.size() <= n.sibling_index) {
      answers.resize(std::max(n.parent->children.size(), n.sibling_index + 1), kUnknown);
    }
    return &answers[n.sibling_index];
  }
};

// Without `walks`, every call recounts the parent's children. With it, each parent is counted once
// per pass. A node without a parent gives 0.
long long PositionOf(const Node& n, bool from_end, bool of_type, SiblingWalks* walks) {
  if (n.parent == nullptr) return 0;
  if (walks == nullptr) return PositionIn(CountSiblings(*n.parent), n, from_end, of_type);
  auto it = walks->positions.find(n.parent);
  if (it == walks->positions.end()) {
    it = walks->positions.emplace(n.parent, CountSiblings(*n.parent)).first;
  }
  return PositionIn(it->second, n, from_end, of_type);
}

// Structural pseudo-classes need a parent, so the root never matches :first-child or
// :only-of-type. State pseudo-classes read bits of `n.state`; :enabled is only the absence of the
// disabled bit.
bool MatchesPseudo(PseudoClass p, const Node& n, SiblingWalks* walks) {
  switch (p) {
    case PseudoClass::kFirstChild:
      return n.parent && !n.PreviousElementSibling();
    case PseudoClass::kLastChild:
      return n.parent && !n.NextElementSibling();
    case PseudoClass::kOnlyChild:
      return n.parent && !n.PreviousElementSibling() && !n.NextElementSibling();
    case PseudoClass::kFirstOfType:
      return n.parent && PositionOf(n, false, true, walks) == 1;
    case PseudoClass::kLastOfType:
      return n.parent && PositionOf(n, true, true, walks) == 1;
    case PseudoClass::kOnlyOfType:
      return n.parent && PositionOf(n, false, true, walks) == 1 &&
             PositionOf(n, true, true, walks) == 1;
    case PseudoClass::kChecked:
      return (n.state & STATE_CHECKED) != 0;
    case PseudoClass::kDisabled:
      return (n.state & STATE_DISABLED) != 0;
    case PseudoClass::kEnabled:
      return (n.state & STATE_DISABLED) == 0;
    case PseudoClass::kHover:
      return (n.state & STATE_HOVER) != 0;
    case PseudoClass::kActive:
      return (n.state & STATE_ACTIVE) != 0;
    case PseudoClass::kFocus:
      return (n.state & STATE_FOCUS) != 0;
    case PseudoClass::kLink:
      return (n.state & STATE_LINK) != 0;
  }
  return false;
}

// The selector's tag was lowercased when parsed and is compared exactly, so an element tag stored
// with capitals never matches a type selector. Class names compare case-sensitively through
// IncludesWord.
bool MatchesCompound(const Compound& c, const Node& n, SiblingWalks* walks) {
  if (!n.IsElement()) return false;
  if (!c.tag.empty() && c.tag != n.tag) return false;
  if (!c.id.empty()) {
    const std::string* id = n.FindAttribute("id");
    if (id == nullptr || *id != c.id) return false;
  }
  if (!c.classes.empty()) {
    const std::string* cls = n.FindAttribute("class");
    if (cls == nullptr) return false;
    for (const auto& name : c.classes) {
      if (!IncludesWord(*cls, name)) return false;
    }
  }
  for (const auto& a : c.attributes) {
    if (!MatchesAttribute(a, n)) return false;
  }
  for (PseudoClass p : c.pseudo_classes) {
    if (!MatchesPseudo(p, n, walks)) return false;
  }
  for (const NthTest& t : c.nth) {
    if (n.parent == nullptr || !t.Accepts(PositionOf(n, t.from_end, t.of_type, walks))) {
      return false;
    }
  }
  return true;
}

// Declared ahead because MatchEarlierSibling and MatchFrom call each other.
Match MatchFrom(const ComplexSelector& s, std::size_t index, const Node& n, SiblingWalks* walks);

// The outcome of "compound `index` matches some element sibling before `n`" (the nearest
// one that tells anything). Iterative: a list may hold 100,000 siblings.
Match MatchEarlierSibling(const ComplexSelector& s, std::size_t index, const Node& n,
                          SiblingWalks* walks) {
  // From `mark` on, walks->passed holds the elements whose earlier siblings give the same
  // answer as this walk's.
  const std::size_t mark = walks != nullptr ? walks->passed.size() : 0;
  // The walk moves left one element sibling at a time. The answer for an element's earlier
  // siblings also holds for every later sibling that reached it without a decision, so a cached
  // answer on `current` ends the walk at once.
  const Node* current = &n;
  // Reaching the first element with no decision gives kFailsAllSiblings: no earlier sibling
  // matches.
  Match m = Match::kFailsAllSiblings;
  while (true) {
    if (walks != nullptr) {
      const std::int8_t* known = walks->At(s, index, *current);
      if (known != nullptr && *known != SiblingWalks::kUnknown) {
        m = static_cast<Match>(*known);
        break;
      }
      walks->passed.push_back(current);
    }
    const Node* p = current->PreviousElementSibling();
    if (p == nullptr) break;
    // kFailsLocally only means `p` itself is not compound `index`. Any other outcome, a match or a
    // failure further left, settles the question for all later siblings, so the walk stops.
    const Match r = MatchFrom(s, index, *p, walks);
    if (r != Match::kFailsLocally) {
      m = r;
      break;
    }
    current = p;
  }
  if (walks != nullptr) {
    // Nested walks cut `passed` back to their own mark before returning, so [mark, size) holds
    // only this walk's elements. Each of them gets the outcome, and later queries starting from
    // any of them are answered at once.
    for (std::size_t i = mark; i < walks->passed.size(); ++i) {
      if (std::int8_t* answer = walks->At(s, index, *walks->passed[i])) {
        *answer = static_cast<std::int8_t>(m);
      }
    }
    // Cut back so the enclosing walk does not record this walk's elements as its own.
    walks->passed.resize(mark);
  }
  return m;
}

// `index` is the compound tested against `n`; that compound's combinator says where to look for
// compound index−1. Example: for "ul > li" on an li, index 1 matches the li, then compound 0 is
// tried on its parent. kFailsLocally means only that `n` itself does not fit.
Match MatchFrom(const ComplexSelector& s, std::size_t index, const Node& n, SiblingWalks* walks) {
  const Compound& compound = s.compounds[index];
  if (!MatchesCompound(compound, n, walks)) return Match::kFailsLocally;
  // Compound 0 matched, so every compound to its right already has.
  if (index == 0) return Match::kMatches;
  const std::size_t next = index - 1;
  switch (compound.combinator) {
    case Combinator::kNone:
      return Match::kMatches;
    case Combinator::kDescendant:
      // Tries ancestors from the nearest upward. kFailsAllSiblings (a sibling or child part failed
      // there) means keep climbing; kFailsCompletely means no higher ancestor can help.
      for (const Node* a = n.parent; a != nullptr; a = a->parent) {
        const Match m = MatchFrom(s, next, *a, walks);
        if (m == Match::kMatches || m == Match::kFailsCompletely) return m;
      }
      // No ancestor matched. Any element higher up would only see a subset of these ancestors, so
      // the whole match fails.
      return Match::kFailsCompletely;
    case Combinator::kChild:
      if (n.parent == nullptr) return Match::kFailsCompletely;
      {
        const Match m = MatchFrom(s, next, *n.parent, walks);
        // A parent that fails itself becomes kFailsAllSiblings: n's siblings share that parent and
        // would fail too, but a descendant combinator further right may still try higher elements.
        return m == Match::kFailsLocally ? Match::kFailsAllSiblings : m;
      }
    case Combinator::kNextSibling: {
      const Node* previous = n.PreviousElementSibling();
      // With no earlier element, kFailsAllSiblings also stops any "~" walk that reached this
      // element.
      if (previous == nullptr) return Match::kFailsAllSiblings;
      return MatchFrom(s, next, *previous, walks);
    }
    case Combinator::kSubsequentSibling:
      return MatchEarlierSibling(s, next, n, walks);
  }
  return Match::kFailsCompletely;
}

}  // namespace

// An+B: a position matches when (position − b) / a is a whole, non-negative number. Example: 2n+1
// with position 5 gives steps 4, 4 % 2 = 0 and 4/2 = 2 ≥ 0, so true. For −n+3, position 2 passes
// (steps −1, quotient 1) and position 4 fails (quotient −1).
bool NthTest::Accepts(long long position) const {
  if (a == 0) return position == b;
  const long long steps = position - b;
  return steps % a == 0 && steps / a >= 0;
}

// Accepts "odd", "even", "B", "An", "An+B" and the forms "n", "+n", "-n", case-insensitive and
// trimmed. Spaces may stand around B's sign but not inside A or between A and "n".
std::optional<NthTest> ParseNth(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string t;
  for (char c : text) t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (t == "odd") return NthTest{2, 1};
  if (t == "even") return NthTest{2, 0};
  std::size_t i = 0;
  constexpr long long kLimit = 1'000'000'000;
  // An optional sign and digits; false when there are none (or too many).
  auto integer = [&](long long& out, bool& had_digits) {
    had_digits = false;
    out = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      out = out * 10 + (t[i++] - '0');
      had_digits = true;
      // Stopping above 10^9 keeps both numbers within int for the casts below.
      if (out > kLimit) return false;
    }
    return true;
  };
  long long sign = 1;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) sign = t[i++] == '-' ? -1 : 1;
  long long first = 0;
  bool digits = false;
  if (!integer(first, digits)) return std::nullopt;
  // No "n": the text is a plain integer, e.g. "3" → {0,3}. A lone sign ("+") has no digits and
  // fails.
  if (i == t.size()) {
    if (!digits) return std::nullopt;
    return NthTest{0, static_cast<int>(sign * first)};
  }
  if (t[i] != 'n') return std::nullopt;
  ++i;
  // A missing coefficient means 1, so "-n+3" gives a = −1 and then b = 3.
  NthTest test{static_cast<int>(sign * (digits ? first : 1)), 0};
  while (i < t.size() && space(t[i])) ++i;
  if (i == t.size()) return test;
  if (t[i] != '+' && t[i] != '-') return std::nullopt;
  const long long b_sign = t[i++] == '-' ? -1 : 1;
  while (i < t.size() && space(t[i])) ++i;
  long long b = 0;
  // B needs digits and must end the text, so "3n-" and "3n+2x" fail.
  if (!integer(b, digits) || !digits || i != t.size()) return std::nullopt;
  test.b = static_cast<int>(b_sign * b);
  return test;
}

SelectorParse ParseSelector(std::string_view text) { return Parser(text).Run(); }

// Keyed by the exact text, so spacing variants are separate entries. Failed parses are stored as
// nullptr too, so each bad text is reported once until the cache is emptied.
std::shared_ptr<const SelectorList> CachedSelector(std::string_view text) {
  // Selectors are often formatted with data (names, ids): bound the cache.
  constexpr std::size_t kMaxEntries = 1024;
  thread_local std::unordered_map<std::string, std::shared_ptr<const SelectorList>> cache;
  std::string key(text);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  SelectorParse parsed = ParseSelector(text);
  if (!parsed.selector) {
    // Only the first 200 bytes of the selector are echoed.
    tw::sys::DebugOutput("uiengine: selector \"" + key.substr(0, 200) +
                         "\" does not parse: " + parsed.error);
  }
  // When full, the whole cache is dropped rather than single entries. Returned shared_ptrs keep
  // their lists alive after that.
  if (cache.size() >= kMaxEntries) cache.clear();
  cache.emplace(std::move(key), parsed.selector);
  return parsed.selector;
}

namespace {

// Each alternative is tested from its rightmost compound, which must be the element itself. A
// successful parse never yields an empty alternative; the check covers lists built by hand.
bool MatchesWith(const SelectorList& selector, const Node& element, SiblingWalks* walks) {
  for (const auto& complex : selector.alternatives) {
    if (complex.compounds.empty()) continue;
    if (MatchFrom(complex, complex.compounds.size() - 1, element, walks) == Match::kMatches) {
      return true;
    }
  }
  return false;
}

}  // namespace

// No pass cache, so each :nth-* or "~" test recounts siblings. This suits testing a single
// element.
bool Matches(const SelectorList& selector, const Node& element) {
  return MatchesWith(selector, element, nullptr);
}

// One SiblingWalks serves every element visited, so positions and "~" answers carry over between
// them. The callback returns false at the first match to end the visit. The tree must not change
// during the call.
Node* SelectFirst(const SelectorList& selector, Node* scope) {
  SiblingWalks walks;
  Node* found = nullptr;
  VisitElements(scope, [&](Node* n) {
    if (!MatchesWith(selector, *n, &walks)) return true;
    found = n;
    return false;
  });
  return found;
}

// Matches are collected in visiting order, sharing one pass cache as SelectFirst does.
std::vector<Node*> SelectAll(const SelectorList& selector, Node* scope) {
  SiblingWalks walks;
  std::vector<Node*> found;
  VisitElements(scope, [&](Node* n) {
    if (MatchesWith(selector, *n, &walks)) found.push_back(n);
    return true;
  });
  return found;
}

}  // namespace tw::ui
