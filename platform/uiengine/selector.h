// CSS selectors over the engine's tree: parsed once into compounds, cached by text and
// matched from the rightmost compound.
//
// Supported: type, *, #id, .class, [attr], [attr=v], [attr~=v], [attr|=v], [attr^=v],
// [attr$=v], [attr*=v] (values as identifiers or in single or double quotes), the
// pseudo-classes :first-child, :last-child, :only-child, :first-of-type, :last-of-type,
// :only-of-type, :nth-child(), :nth-last-child(), :nth-of-type(), :nth-last-of-type() (An+B,
// odd, even) and the state classes :checked, :disabled, :enabled, :hover, :active, :focus,
// :link; compounds; descendant (" "), child
// (">"), next-sibling ("+") and subsequent-sibling ("~") combinators; lists with ",".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ui {

class Node;

enum class Combinator { kNone, kDescendant, kChild, kNextSibling, kSubsequentSibling };

struct AttributeTest {
  enum class Op { kExists, kEquals, kIncludes, kDashMatch, kPrefix, kSuffix, kSubstring };
  std::string name;  // lower case
  Op op = Op::kExists;
  std::string value;
};

enum class PseudoClass {
  kFirstChild,
  kLastChild,
  kOnlyChild,
  kFirstOfType,
  kLastOfType,
  kOnlyOfType,
  kChecked,
  kDisabled,
  kEnabled,
  kHover,
  kActive,
  kFocus,
  kLink
};

// :nth-child(An+B) and its kin: matches the elements whose position p (1-based, counted
// among the element siblings, or those of the same type, from the first or from the last)
// is A*n+B for some n >= 0.
struct NthTest {
  int a = 0;
  int b = 0;
  bool from_end = false;
  bool of_type = false;
  bool Accepts(long long position) const;
  bool operator==(const NthTest&) const = default;
};

// Parses the argument of :nth-child() ("odd", "even", "2n+1", "-n + 3", "5", "n"); nullopt
// when it is not An+B.
std::optional<NthTest> ParseNth(std::string_view text);

struct Compound {
  // How this compound relates to the one on its left; kNone for the leftmost.
  Combinator combinator = Combinator::kNone;
  std::string tag;  // lower case; "" for any
  std::string id;
  std::vector<std::string> classes;
  std::vector<AttributeTest> attributes;
  std::vector<PseudoClass> pseudo_classes;
  std::vector<NthTest> nth;
};

struct ComplexSelector {
  std::vector<Compound> compounds;  // left to right
};

struct SelectorList {
  std::vector<ComplexSelector> alternatives;
};

struct SelectorParse {
  std::shared_ptr<const SelectorList> selector;  // null on error
  std::string error;                             // why, with the offset
};

SelectorParse ParseSelector(std::string_view text);

// The parsed selector for `text` from a per-thread cache; null when it does not parse (the
// first failure of a text is written to the debug output).
std::shared_ptr<const SelectorList> CachedSelector(std::string_view text);

bool Matches(const SelectorList& selector, const Node& element);

// First element in document order, `scope` itself first, that matches; null when none.
Node* SelectFirst(const SelectorList& selector, Node* scope);
std::vector<Node*> SelectAll(const SelectorList& selector, Node* scope);

}  // namespace tw::ui
