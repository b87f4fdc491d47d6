#include "platform/uiengine/renderer.h"

#include <cairo.h>
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <typeinfo>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <litehtml/litehtml.h>

#include "platform/uiengine/render_container.h"

namespace tw::ui {
namespace {

std::optional<std::uint64_t> RenderId(const litehtml::element::ptr& el) {
  const char* text = el ? el->get_attr(kRenderIdAttribute) : nullptr;
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::uint64_t id = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, ec] = std::from_chars(text, end, id);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return id;
}

void CollectIds(const litehtml::element::ptr& el,
                std::unordered_map<std::uint64_t, litehtml::element::ptr>& ids) {
  if (!el) return;
  if (auto id = RenderId(el)) ids.emplace(*id, el);  // first in document order wins
  for (std::size_t i = 0; i < el->get_children_count(); ++i) {
    CollectIds(el->get_child(static_cast<int>(i)), ids);
  }
}

// True when the element and all its ancestors take part in the layout.
bool Rendered(const litehtml::element::ptr& el) {
  for (auto cur = el; cur; cur = cur->parent()) {
    if (cur->skip() || cur->get_display() == litehtml::display_none) return false;
  }
  return true;
}

litehtml::position BorderBox(const litehtml::element& el) {
  litehtml::position box = el.get_placement();
  box += el.get_paddings();
  box += el.get_borders();
  return box;
}

void Unite(std::optional<litehtml::position>& acc, const litehtml::position& box) {
  if (!acc) {
    acc = box;
    return;
  }
  const int x0 = std::min(acc->x, box.x), y0 = std::min(acc->y, box.y);
  const int x1 = std::max(acc->right(), box.right()), y1 = std::max(acc->bottom(), box.bottom());
  acc = litehtml::position(x0, y0, x1 - x0, y1 - y0);
}

// An inline element has no box of its own in litehtml: it covers what its content covers.
void InlineExtent(const litehtml::element::ptr& el, std::optional<litehtml::position>& acc) {
  for (std::size_t i = 0; i < el->get_children_count(); ++i) {
    auto child = el->get_child(static_cast<int>(i));
    if (!child || child->skip() || child->get_display() == litehtml::display_none) continue;
    if (child->get_display() == litehtml::display_inline ||
        child->get_display() == litehtml::display_inline_text) {
      if (child->get_children_count() == 0) {
        Unite(acc, BorderBox(*child));
      } else {
        InlineExtent(child, acc);
      }
    } else {
      Unite(acc, BorderBox(*child));
    }
  }
}

// Restyling in place needs what litehtml 0.6 keeps to itself: an element's computed style
// and the selectors that matched it (protected: reached through a derived class), and the
// document's parsed style sheets, the texts its <link>/<style> elements add when their
// attributes are read, and its list of table parts (private: reached through the explicit
// instantiation of a member pointer, where the language does not check access).
struct TagInternals : litehtml::html_tag {
  static void ClearComputed(litehtml::html_tag& tag) {
    (tag.*(&TagInternals::m_style)).clear();
    (tag.*(&TagInternals::m_used_styles)).clear();
  }
  static void RemoveAttribute(litehtml::html_tag& tag, const std::string& name) {
    (tag.*(&TagInternals::m_attrs)).erase(name);
    if (name == "class") (tag.*(&TagInternals::m_class_values)).clear();
  }
  // An attribute no selector tests and whose name is lower case already (html_tag::set_attr
  // lower-cases it through the global locale, costly when done for every element).
  static void SetAttribute(litehtml::html_tag& tag, const std::string& name, const char* value) {
    (tag.*(&TagInternals::m_attrs))[name] = value;
  }
  static const litehtml::string_map& Attributes(litehtml::html_tag& tag) {
    return tag.*(&TagInternals::m_attrs);
  }
  // Without the copy (and its reference counting) get_child makes of each child.
  static const litehtml::elements_vector& Children(const litehtml::element& el) {
    return el.*(&TagInternals::m_children);
  }
  static litehtml::elements_vector& MutableChildren(litehtml::element& el) {
    return el.*(&TagInternals::m_children);
  }
};

template <typename Member, typename Member::type pointer>
struct GrantMember {
  friend typename Member::type MemberPointer(Member) { return pointer; }
};
struct DocumentStyles {
  using type = litehtml::css litehtml::document::*;
  friend type MemberPointer(DocumentStyles);
};
struct DocumentCssTexts {
  using type = litehtml::css_text::vector litehtml::document::*;
  friend type MemberPointer(DocumentCssTexts);
};
struct DocumentTables {
  using type = litehtml::elements_vector litehtml::document::*;
  friend type MemberPointer(DocumentTables);
};
struct DocumentCreateNode {
  using type = void (litehtml::document::*)(void*, litehtml::elements_vector&, bool);
  friend type MemberPointer(DocumentCreateNode);
};
template struct GrantMember<DocumentStyles, &litehtml::document::m_styles>;
template struct GrantMember<DocumentCreateNode, &litehtml::document::create_node>;
template struct GrantMember<DocumentCssTexts, &litehtml::document::m_css>;
template struct GrantMember<DocumentTables, &litehtml::document::m_tabular_elements>;

// The compounds that stand right of a sibling combinator ("b" of "a + b", "a ~ b c"): only
// an element one of them can match is styled by the siblings before it.
void CollectSiblingSubjects(const litehtml::css& sheet,
                            std::vector<litehtml::css_element_selector>& subjects) {
  for (const auto& selector : sheet.selectors()) {
    for (const litehtml::css_selector* s = selector.get(); s != nullptr; s = s->m_left.get()) {
      if (s->m_left && (s->m_combinator == litehtml::combinator_adjacent_sibling ||
                        s->m_combinator == litehtml::combinator_general_sibling)) {
        subjects.push_back(s->m_right);
      }
    }
  }
}

// What a sheet's selectors look at that decides whether new content can keep the elements
// of the old content that it repeats.
struct SelectorReach {
  bool render_ids = false;      // an attribute test of data-tw-id, which differs every time
  // :last-child, :only-child, :nth-last-child, :empty and the like: a style that depends on
  // how many siblings follow an element or how many children it has.
  bool child_counts = false;
};

void AddSelectorReach(const litehtml::css& sheet, SelectorReach& reach) {
  for (const auto& selector : sheet.selectors()) {
    for (const litehtml::css_selector* s = selector.get(); s != nullptr; s = s->m_left.get()) {
      for (const auto& a : s->m_right.m_attrs) {
        if (a.condition == litehtml::select_pseudo_class) {
          std::string name = a.val;
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (name.find("last") != std::string::npos || name.find("only") != std::string::npos ||
              name.find("empty") != std::string::npos) {
            reach.child_counts = true;
          }
          if (name.find(kRenderIdAttribute) != std::string::npos) reach.render_ids = true;
        } else if (a.attribute == kRenderIdAttribute) {
          reach.render_ids = true;
        }
      }
    }
  }
}

// True when a rule of the sheet sets white-space to pre, pre-wrap or pre-line.
bool MakesSpaceSignificant(const litehtml::css& sheet) {
  for (const auto& selector : sheet.selectors()) {
    std::string text = selector->m_style;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t at = text.find("white-space"); at != std::string::npos;
         at = text.find("white-space", at + 1)) {
      const std::size_t pre = text.find("pre", at);
      if (pre != std::string::npos && pre < text.find(';', at)) return true;
    }
  }
  return false;
}

// Visits an element and everything below it, parents first, without recursion.
template <typename Visit>
void ForSubtree(const litehtml::element::ptr& top, Visit visit) {
  std::vector<litehtml::element::ptr> pending{top};
  while (!pending.empty()) {
    litehtml::element::ptr el = std::move(pending.back());
    pending.pop_back();
    visit(el);
    for (std::size_t i = el->get_children_count(); i-- > 0;) {
      pending.push_back(el->get_child(static_cast<int>(i)));
    }
  }
}

// An element's content is parsed on its own, in the element's context, as the whole
// document would parse it there, except where HTML parsing depends on more than the
// element: these elements read their content as text, move it (table parts), drop a
// first line break (pre), or are no ordinary HTML context.
bool ParsedInItsOwnWay(std::string_view tag) {
  static const std::unordered_set<std::string_view> tags = {
      "html",  "head",     "frameset", "frame",    "template", "title",
      "style", "script",   "textarea", "xmp",      "iframe",   "noembed",  "noframes",
      "noscript", "plaintext", "pre",  "listing",  "table",    "caption",  "colgroup",
      "col",   "tbody",    "thead",    "tfoot",    "tr",       "td",       "th",
      "select", "optgroup", "option",  "datalist", "svg",      "math",     "input"};
  return tags.count(tag) != 0;
}

// Elements that, open around new content, change how elements in it are parsed (a block
// closes an open <p>, an <li> an open <li>, an <a> an open <a>, a <tr> a table cell):
// below them only text is parsed apart.
bool ShapesNestedElements(std::string_view tag) {
  static const std::unordered_set<std::string_view> tags = {
      "p",  "li", "dd", "dt", "a",  "button", "form", "nobr", "h1", "h2", "h3", "h4",
      "h5", "h6", "td", "th", "caption", "ruby", "rb", "rp", "rt", "rtc", "table",
      "select", "option", "optgroup", "template", "svg", "math", "textarea", "title"};
  return tags.count(tag) != 0;
}

// Border radii larger than this are not expected along an edge that moves.
constexpr int kCornerAllowance = 24;

bool SameBox(const litehtml::position& a, const litehtml::position& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// An element's box in its parent's content box (litehtml's m_pos, reached through the
// accessor that gives it).
const litehtml::position& OwnPosition(const litehtml::element& el) {
  return const_cast<litehtml::element&>(el).get_position();
}

// What every element paints (its border box and shadows, window pixels), to tell what a
// relayout moved; sorted by element for lookups. Made in one walk from the root, each
// element's place from its parent's, not by walking up from every element.
class BoxMap {
 public:
  BoxMap(const litehtml::element::ptr& root, std::size_t expected) {
    entries_.reserve(expected);
    struct Pending {
      const litehtml::element* el;
      int x, y;  // where its parent's content box is, in window pixels
    };
    std::vector<Pending> pending;
    if (root) pending.push_back({root.get(), 0, 0});
    while (!pending.empty()) {
      const Pending at = pending.back();
      pending.pop_back();
      litehtml::position box = OwnPosition(*at.el);
      box.x += at.x;
      box.y += at.y;
      const int x = box.x, y = box.y;
      box += at.el->get_paddings();
      box += at.el->get_borders();
      entries_.emplace_back(at.el, InkBox(*at.el, box));
      for (const auto& child : TagInternals::Children(*at.el)) pending.push_back({child.get(), x, y});
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
  }

  using Entry = std::pair<const litehtml::element*, litehtml::position>;
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  const litehtml::position* Find(const litehtml::element* el) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), el,
                               [](const Entry& e, const litehtml::element* key) { return e.first < key; });
    return it != entries_.end() && it->first == el ? &it->second : nullptr;
  }

 private:
  std::vector<Entry> entries_;
};

bool IsGenerated(const litehtml::element& el) {
  const std::string_view name = el.get_tagName();
  return name == "::before" || name == "::after";
}

// An element's children as its markup gave them, without the ::before and ::after that
// styling made (the first and the last child when there are).
litehtml::elements_vector ContentOf(const litehtml::element& el) {
  const litehtml::elements_vector& children = TagInternals::Children(el);
  auto first = children.begin();
  auto last = children.end();
  if (first != last && IsGenerated(**first)) ++first;
  if (first != last && IsGenerated(**(last - 1))) --last;
  return litehtml::elements_vector(first, last);
}

// Same attributes as the parse gives, the render id aside (each build of the content
// numbers it anew). Names are lower case on both sides (the parser and html_tag::set_attr
// make them so); a name the parse gives twice is kept once, the first.
bool SameAttributes(litehtml::html_tag& el, const GumboVector& parsed) {
  const litehtml::string_map& attributes = TagInternals::Attributes(el);
  std::size_t count = 0;
  for (unsigned i = 0; i < parsed.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(parsed.data[i]);
    if (std::string_view(a->name) == kRenderIdAttribute) continue;
    auto it = attributes.find(a->name);
    if (it == attributes.end() || it->second != a->value) return false;
    ++count;
  }
  const std::size_t own = attributes.size() - (attributes.count(kRenderIdAttribute) != 0 ? 1 : 0);
  return count == own;
}

std::string TextOf(const litehtml::element& el) {
  std::string text;
  const_cast<litehtml::element&>(el).get_text(text);
  return text;
}

// A box that clips its content to its content box (litehtml 0.6 draws it so).
bool Clips(const litehtml::element& el) { return el.get_overflow() > litehtml::overflow_visible; }

// How far a scroll moves content, and how far it may go.
struct ScrollOffset {
  int x = 0;
  int y = 0;
};

// The right and bottom edges of what lies inside `el` (its descendants' border boxes, not
// those a box inside clips), in document pixels as laid out now.
std::pair<int, int> ContentEnd(const litehtml::element& el) {
  int right = 0, bottom = 0;
  std::vector<const litehtml::element*> pending;
  for (const auto& child : TagInternals::Children(el)) pending.push_back(child.get());
  while (!pending.empty()) {
    const litehtml::element* e = pending.back();
    pending.pop_back();
    if (e->skip() || e->get_display() == litehtml::display_none) continue;
    const litehtml::position box = BorderBox(*e);
    right = std::max(right, box.right());
    bottom = std::max(bottom, box.bottom());
    if (Clips(*e)) continue;  // what a box inside clips away does not reach further
    for (const auto& child : TagInternals::Children(*e)) pending.push_back(child.get());
  }
  return {right, bottom};
}

// Moves everything inside `el` by (dx, dy): its children's places are relative to it, and
// theirs to them.
void ShiftContent(const litehtml::element& el, int dx, int dy) {
  for (const auto& child : TagInternals::Children(el)) {
    litehtml::position& pos = child->get_position();
    pos.x += dx;
    pos.y += dy;
  }
}

// The scroll that brings [first, first + size) into [view, view + room), the least move
// from `now`, kept within [0, limit].
int ScrollToShow(int now, int first, int size, int view, int room, int limit) {
  int wanted = now;
  if (first + size > view + room) wanted = now + (first + size - (view + room));
  if (first - (wanted - now) < view) wanted = now + (first - view);
  return std::clamp(wanted, 0, std::max(limit, 0));
}

}  // namespace

struct Renderer::Impl {
  explicit Impl(Loader load) : container(std::move(load)) {
    context.load_master_stylesheet(kRenderMasterCss);
    container.SetStyleIndex(&style_index);
  }
  // Destruction order matters: the document refers to the container, the context and the
  // index.
  litehtml::context context;
  StyleIndex style_index;
  RenderContainer container;
  litehtml::document::ptr document;
  std::unordered_map<std::uint64_t, litehtml::element::ptr> ids;
  std::string html;  // what the document was built from; stale once restyled in place
  bool html_current = false;
  bool html_changed = false;
  bool laid_out = false;
  int width = 0;
  int height = 0;
  // The compounds right of a sibling combinator in the sheets (see RestyleTargets).
  std::vector<litehtml::css_element_selector> sibling_subjects;
  SelectorReach reach;
  bool space_collapsed = false;   // html was written with white-space-only texts shortened
  bool space_significant = true;  // the built document's sheets make white space count
  bool needs_html = false;        // only new HTML makes it right (see NeedsHtml)
  std::size_t element_count = 0;  // in the document at the last restyle
  std::vector<litehtml::element::ptr> restyle;  // elements whose attributes were changed
  std::optional<litehtml::position> damage;
  // Scrolled boxes by data-tw-id: how far their content is moved up and left.
  std::unordered_map<std::uint64_t, ScrollOffset> scrolls;
  bool relayout = false;  // content left without anything new to style: lay out again
  // Per state attribute ("hover", "active"): every compound selector of the sheets that
  // tests it, without those tests. Made on first use for each document.
  std::unordered_map<std::string, std::vector<litehtml::css_element_selector>> state_compounds;

  // Whether a change of the state attribute `name` on `tag` can change any style: some
  // compound that tests it would match `tag` with the state either way. Hovering the
  // pointer sets the state on the element and every ancestor, and only the few that a
  // [hover] rule names need restyling (and repainting).
  bool StateMatters(litehtml::html_tag& tag, const std::string& name) {
    auto [it, made] = state_compounds.try_emplace(name);
    if (made) {
      const litehtml::css* sheets[] = {&context.master_css(),
                                       &(document.get()->*MemberPointer(DocumentStyles{}))};
      for (const litehtml::css* sheet : sheets) {
        for (const auto& selector : sheet->selectors()) {
          for (const litehtml::css_selector* s = selector.get(); s != nullptr;
               s = s->m_left.get()) {
            litehtml::css_element_selector compound = s->m_right;
            const auto tests = [&](const litehtml::css_attribute_selector& a) {
              return a.condition != litehtml::select_pseudo_class &&
                     a.condition != litehtml::select_pseudo_element && a.attribute == name;
            };
            const auto end =
                std::remove_if(compound.m_attrs.begin(), compound.m_attrs.end(), tests);
            if (end == compound.m_attrs.end()) continue;
            compound.m_attrs.erase(end, compound.m_attrs.end());
            it->second.push_back(std::move(compound));
          }
        }
      }
    }
    for (const auto& compound : it->second) {
      if (tag.select(compound, true) != litehtml::select_no_match) return true;
    }
    return false;
  }

  void Damage(const litehtml::position& box) {
    if (box.width > 0 && box.height > 0) Unite(damage, box);
  }

  // How far the content of `el` (laid out unscrolled) can scroll at most.
  static ScrollOffset ScrollLimit(const litehtml::element& el, ScrollOffset now) {
    const litehtml::position view = el.get_placement();
    const auto [right, bottom] = ContentEnd(el);
    return {right + now.x - view.right(), bottom + now.y - view.bottom()};
  }

  // The scroll of the clipping box with data-tw-id `id` (none: at its start).
  ScrollOffset ScrollOf(std::uint64_t id) const {
    const auto it = scrolls.find(id);
    return it == scrolls.end() ? ScrollOffset{} : it->second;
  }

  // Scrolls clipping box `box` (data-tw-id `id`) from `now` to `next`, and repaints it.
  void ScrollBox(const litehtml::element& box, std::uint64_t id, ScrollOffset now,
                 ScrollOffset next) {
    ShiftContent(box, now.x - next.x, now.y - next.y);
    scrolls[id] = next;
    Damage(InkBox(box, BorderBox(box)));
  }

  // A layout places content unscrolled: the scrolled boxes move theirs again, as far as
  // their new content still reaches. Boxes no longer in the document forget their scroll.
  void ApplyScrolls() {
    for (auto it = scrolls.begin(); it != scrolls.end();) {
      auto el = ids.find(it->first);
      if (el == ids.end()) {
        it = scrolls.erase(it);
        continue;
      }
      ScrollOffset& offset = it->second;
      if (Rendered(el->second) && Clips(*el->second)) {
        const ScrollOffset limit = ScrollLimit(*el->second, {});
        offset.x = std::clamp(offset.x, 0, std::max(limit.x, 0));
        offset.y = std::clamp(offset.y, 0, std::max(limit.y, 0));
        ShiftContent(*el->second, -offset.x, -offset.y);
      }
      ++it;
    }
  }

  void Rebuild() {
    relayout = false;
    ids.clear();
    restyle.clear();
    state_compounds.clear();
    document.reset();
    style_index.Clear();
    document = litehtml::document::createFromUTF8(html.c_str(), &container, &context);
    if (document) {
      CollectIds(document->root(), ids);
      const litehtml::css& sheets = document.get()->*MemberPointer(DocumentStyles{});
      sibling_subjects.clear();
      CollectSiblingSubjects(context.master_css(), sibling_subjects);
      CollectSiblingSubjects(sheets, sibling_subjects);
      reach = SelectorReach{};
      AddSelectorReach(context.master_css(), reach);
      AddSelectorReach(sheets, reach);
      space_significant = MakesSpaceSignificant(sheets);
    }
    html_changed = false;
    html_current = true;
    needs_html = space_collapsed && space_significant;
  }

  // An element whose box changed. One that only grew or shrank in place (a container
  // whose content changed) and has no background image repaints only the strips that
  // changed, with room for its borders and rounded corners; its content repaints as its
  // own boxes tell. Anything else repaints where it was and where it is.
  void DamageChangedBox(litehtml::element& el, const litehtml::position& was,
                        const litehtml::position& is) {
    const litehtml::background* background = el.get_background(true);
    const bool plain = background == nullptr || background->m_image.empty();
    if (!plain || was.x != is.x || was.y != is.y) {
      Damage(was);
      Damage(is);
      return;
    }
    const litehtml::margins borders = el.get_borders();
    const int slack =
        kCornerAllowance + std::max({borders.left, borders.right, borders.top, borders.bottom});
    if (was.height != is.height) {
      const int edge = std::min(was.bottom(), is.bottom()) - slack;
      Damage(litehtml::position(is.x, edge, std::max(was.width, is.width),
                                std::abs(was.height - is.height) + slack));
    }
    if (was.width != is.width) {
      const int edge = std::min(was.right(), is.right()) - slack;
      Damage(litehtml::position(edge, is.y, std::abs(was.width - is.width) + slack,
                                std::max(was.height, is.height)));
    }
  }

  // The elements a change of `el`'s attributes can restyle: its subtree and, when selectors
  // such as "a + b" exist, the subtrees of the siblings after it that the part right of such
  // a combinator ("b") can match (pseudo-classes taken as matching).
  void RestyleTargets(const litehtml::element::ptr& el, std::vector<litehtml::element::ptr>& out) {
    out.push_back(el);
    auto parent = el->parent();
    if (sibling_subjects.empty() || !parent) return;
    bool after = false;
    for (const auto& sibling : TagInternals::Children(*parent)) {
      auto* tag = dynamic_cast<litehtml::html_tag*>(sibling.get());
      if (after && tag != nullptr &&
          std::any_of(sibling_subjects.begin(), sibling_subjects.end(), [&](const auto& subject) {
            return tag->select(subject, false) != litehtml::select_no_match;
          })) {
        out.push_back(sibling);
      }
      if (sibling == el) after = true;
    }
  }

  // New content as parsed, one entry per element it makes: an element still to be made from
  // its parse (`node`), or a text (a word, a space) already made, which costs little.
  struct Fresh {
    const GumboNode* node = nullptr;
    litehtml::element::ptr made;
  };

  std::vector<Fresh> FreshOf(const GumboVector& nodes) {
    std::vector<Fresh> fresh;
    fresh.reserve(nodes.length);
    const auto create = MemberPointer(DocumentCreateNode{});
    for (unsigned i = 0; i < nodes.length; ++i) {
      auto* node = static_cast<GumboNode*>(nodes.data[i]);
      if (node->type == GUMBO_NODE_ELEMENT) {
        fresh.push_back({node, nullptr});
        continue;
      }
      litehtml::elements_vector made;
      ((*document).*create)(node, made, true);
      for (auto& el : made) fresh.push_back({nullptr, std::move(el)});
    }
    return fresh;
  }

  // Makes the elements of one entry (none for a tag litehtml does not make).
  litehtml::elements_vector Make(const Fresh& fresh) {
    if (fresh.made) return {fresh.made};
    litehtml::elements_vector made;
    const auto create = MemberPointer(DocumentCreateNode{});
    ((*document).*create)(const_cast<GumboNode*>(fresh.node), made, true);
    return made;
  }

  // Whether new content `fresh` can take the place of `old` (an element's content) child by
  // child, keeping the old elements where it repeats them: at each place both are texts
  // (white space at the same places: litehtml skips a space after a space while laying out,
  // and that mark stays on the element) or both elements of one tag, so every kept element
  // keeps its place among its siblings. More or fewer children only where no selector
  // counts siblings after an element or children (:last-child, :empty).
  bool Matches(const litehtml::elements_vector& old, const std::vector<Fresh>& fresh) const {
    if (old.size() != fresh.size() && reach.child_counts) return false;
    for (std::size_t i = 0; i < std::min(old.size(), fresh.size()); ++i) {
      const std::string_view tag = old[i]->get_tagName();
      if (fresh[i].node != nullptr) {
        const char* name = gumbo_normalized_tagname(fresh[i].node->v.element.tag);
        if (tag.empty() || name == nullptr || tag != name) return false;
      } else {
        const litehtml::element& was = *old[i];
        const litehtml::element& made = *fresh[i].made;
        if (!tag.empty() || typeid(was) != typeid(made) ||
            was.is_white_space() != made.is_white_space()) {
          return false;
        }
      }
    }
    return true;
  }

  // An element of the old content leaves: its ids no longer answer, and where it was is
  // repainted. Called while it is still in the document.
  void Leave(const litehtml::element::ptr& top) {
    ForSubtree(top, [&](const litehtml::element::ptr& e) {
      if (auto old = RenderId(e)) {
        if (auto at = ids.find(*old); at != ids.end() && at->second == e) ids.erase(at);
      }
      if (Rendered(e)) Damage(InkBox(*e, BorderBox(*e)));
    });
  }

  // Gives `parent` the content `fresh` (Matches holds): an old element with the same tag and
  // attributes as the new one at its place stays, takes the new one's render id and gets
  // its content the same way, and so does an old text equal to the new one; for anything
  // else the new element or text is made, takes the place of the old one and is styled at
  // the next layout (a text only measures itself in its parent's font). Kept elements look
  // as before: what styles them (their attributes, ancestors, place among their siblings) is
  // the same, and the siblings a sibling combinator reaches from a new element are restyled
  // with it.
  void Merge(litehtml::html_tag& parent, const std::vector<Fresh>& fresh) {
    litehtml::elements_vector& children = TagInternals::MutableChildren(parent);
    const litehtml::elements_vector old = ContentOf(parent);
    const bool before = !children.empty() &&
                        std::string_view(children.front()->get_tagName()) == "::before";
    const bool after = !children.empty() &&
                       std::string_view(children.back()->get_tagName()) == "::after";
    litehtml::elements_vector merged;
    merged.reserve(fresh.size() + 2);
    if (before) merged.push_back(children.front());
    const litehtml::element::ptr self = parent.shared_from_this();
    std::vector<bool> kept(old.size(), false);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (i < old.size()) {
        const litehtml::element::ptr& o = old[i];
        if (fresh[i].made != nullptr && TextOf(*o) == TextOf(*fresh[i].made)) {
          merged.push_back(o);
          kept[i] = true;
          continue;
        }
        if (fresh[i].node != nullptr) {
          auto& a = static_cast<litehtml::html_tag&>(*o);  // Matches: an element of the same tag
          const GumboElement& b = fresh[i].node->v.element;
          std::vector<Fresh> content;
          // A form control made its look, and a text field its id, when it was built.
          if (std::string_view(a.get_tagName()) != "input" && SameAttributes(a, b.attributes) &&
              Matches(ContentOf(a), content = FreshOf(b.children))) {
            if (const auto was = RenderId(o)) {
              if (auto at = ids.find(*was); at != ids.end() && at->second == o) ids.erase(at);
            }
            const GumboAttribute* id = gumbo_get_attribute(&b.attributes, kRenderIdAttribute);
            if (id != nullptr) {
              TagInternals::SetAttribute(a, kRenderIdAttribute, id->value);
              if (const auto now = RenderId(o)) ids[*now] = o;
            } else {
              TagInternals::RemoveAttribute(a, kRenderIdAttribute);
            }
            Merge(a, content);
            merged.push_back(o);
            kept[i] = true;
            continue;
          }
        }
        Leave(o);
      }
      for (const litehtml::element::ptr& n : Make(fresh[i])) {
        n->parent(self);
        CollectIds(n, ids);
        restyle.push_back(n);
        merged.push_back(n);
      }
    }
    for (std::size_t i = fresh.size(); i < old.size(); ++i) Leave(old[i]);
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (kept[i]) continue;
      old[i]->parent(nullptr);
      // Content that only went (nothing new to style) still moves what follows it.
      relayout = true;
    }
    if (after) merged.push_back(children.back());
    children = std::move(merged);
  }

  // Computes the style of the changed elements again as building the document does —
  // the master sheet, the presentational attributes, the document's sheets, the inline
  // style — and lays the document out. False when it met table parts, whose anonymous
  // boxes only building the document makes: the document must then be built anew.
  bool RestyleInPlace() {
    std::vector<litehtml::element::ptr> targets;
    for (const auto& el : restyle) RestyleTargets(el, targets);
    restyle.clear();
    // An element inside another target is restyled with it.
    std::unordered_map<const litehtml::element*, bool> chosen;
    for (const auto& el : targets) chosen[el.get()] = true;
    auto covered = [&](const litehtml::element::ptr& el) {
      for (auto p = el->parent(); p; p = p->parent()) {
        if (chosen.count(p.get())) return true;
      }
      return false;
    };
    const BoxMap before(document->root(), element_count);
    auto& css_texts = document.get()->*MemberPointer(DocumentCssTexts{});
    auto& tables = document.get()->*MemberPointer(DocumentTables{});
    const std::size_t texts_before = css_texts.size();
    const std::size_t tables_before = tables.size();
    const litehtml::css& sheets = document.get()->*MemberPointer(DocumentStyles{});
    std::vector<litehtml::element::ptr> done;
    for (const auto& el : targets) {
      if (!chosen[el.get()] || covered(el)) continue;
      chosen[el.get()] = false;  // once, even when named twice
      done.push_back(el);
      ForSubtree(el, [](const litehtml::element::ptr& e) {
        ForgetResolvedStyles(*e);
        if (auto* tag = dynamic_cast<litehtml::html_tag*>(e.get()))
          TagInternals::ClearComputed(*tag);
      });
      el->apply_stylesheet(context.master_css());
      el->parse_attributes();
      el->apply_stylesheet(sheets);
      el->parse_styles();
      el->init();
    }
    // Style sheets were read when the document was built; reading their elements' attributes
    // again must not add them twice.
    css_texts.resize(texts_before);
    const bool tables_met = tables.size() != tables_before;
    tables.resize(tables_before);
    if (tables_met) return false;
    document->render(width);
    ApplyScrolls();
    container.PlaceTextRuns(document->root());
    const BoxMap after(document->root(), before.size());
    element_count = after.size();
    // The restyled elements repaint where they were and where they are (new content has
    // no earlier box); every other element only if it moved or changed size.
    std::unordered_set<const litehtml::element*> restyled;
    for (const auto& el : done) {
      ForSubtree(el, [&](const litehtml::element::ptr& e) {
        restyled.insert(e.get());
        if (const litehtml::position* was = before.Find(e.get())) Damage(*was);
        if (const litehtml::position* is = after.Find(e.get())) Damage(*is);
      });
    }
    for (const auto& [el, box] : after.entries()) {
      if (restyled.count(el) != 0) continue;
      const litehtml::position* was = before.Find(el);
      if (was == nullptr) {
        Damage(box);
      } else if (!SameBox(*was, box)) {
        DamageChangedBox(*const_cast<litehtml::element*>(el), *was, box);
      }
    }
    return true;
  }
};

Renderer::Renderer(Loader load) : impl_(std::make_unique<Impl>(std::move(load))) {}
Renderer::~Renderer() = default;

void Renderer::SetHtml(std::string html, bool space_collapsed) {
  Impl& d = *impl_;
  if (d.document && d.html_current && !d.html_changed && d.restyle.empty() &&
      space_collapsed == d.space_collapsed && html == d.html) {
    return;
  }
  d.html = std::move(html);
  d.space_collapsed = space_collapsed;
  d.html_changed = true;
}

bool Renderer::SpaceSignificant() const { return impl_->space_significant; }

bool Renderer::UpdateAttributes(
    std::uint64_t id, const std::vector<std::pair<std::string, std::string>>& attributes) {
  Impl& d = *impl_;
  if (!d.document || !d.laid_out || d.html_changed) return false;
  auto it = d.ids.find(id);
  if (it == d.ids.end()) return false;
  auto* tag = dynamic_cast<litehtml::html_tag*>(it->second.get());
  if (tag == nullptr) return false;
  // Form controls make their look from these attributes when they are built: a change of
  // any builds the document again. Their states (focus, hover...) restyle in place, and so
  // does a text field's value (typing), which the field paints from its editing state.
  const bool text_field = d.container.IsTextField(it->second);
  if (std::string_view(tag->get_tagName()) == "input") {
    for (const char* built : {"type", "checked", "value", "placeholder", kRenderIdAttribute}) {
      if (text_field && std::string_view(built) == "value") continue;
      const char* current = tag->get_attr(built);
      const auto given = std::find_if(attributes.begin(), attributes.end(),
                                      [&](const auto& a) { return a.first == built; });
      if ((given == attributes.end()) != (current == nullptr)) return false;
      if (given != attributes.end() && given->second != current) return false;
    }
  }
  std::vector<std::string> gone;
  for (const auto& attribute : TagInternals::Attributes(*tag)) {
    const auto& name = attribute.first;
    const bool kept = std::any_of(attributes.begin(), attributes.end(),
                                  [&](const auto& a) { return a.first == name; });
    if (!kept) gone.push_back(name);
  }
  std::vector<std::string> changed = gone;
  for (const auto& name : gone) TagInternals::RemoveAttribute(*tag, name);
  for (const auto& [name, value] : attributes) {
    const char* current = tag->get_attr(name.c_str());
    if (current == nullptr || value != current) {
      tag->set_attr(name.c_str(), value.c_str());
      changed.push_back(name);
      if (text_field && name == "value") d.container.SetTextFieldValue(it->second, value);
    }
  }
  if (text_field && std::find(gone.begin(), gone.end(), "value") != gone.end()) {
    d.container.SetTextFieldValue(it->second, "");
  }
  // Pointer states that no rule can see on this element change nothing that is drawn;
  // "focus" is not among them: a field that loses it must be drawn without its caret.
  const bool unseen =
      !changed.empty() && std::all_of(changed.begin(), changed.end(), [&](const std::string& name) {
        return (name == "hover" || name == "active") && !d.StateMatters(*tag, name);
      });
  d.html_current = false;  // the document no longer is what d.html describes
  if (!unseen) d.restyle.push_back(it->second);
  return true;
}

bool Renderer::ReplaceContent(std::uint64_t id, const std::string& inner_html) {
  Impl& d = *impl_;
  if (!d.document || !d.laid_out || d.html_changed) return false;
  auto it = d.ids.find(id);
  if (it == d.ids.end()) return false;
  const litehtml::element::ptr el = it->second;
  auto* tag = dynamic_cast<litehtml::html_tag*>(el.get());
  if (tag == nullptr || ParsedInItsOwnWay(tag->get_tagName())) return false;
  const bool has_elements = inner_html.find('<') != std::string::npos;
  for (auto at = el; at; at = at->parent()) {
    if (has_elements && ShapesNestedElements(at->get_tagName())) return false;
  }

  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = gumbo_tag_enum(tag->get_tagName());
  if (options.fragment_context == GUMBO_TAG_UNKNOWN) options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GumboOutput* output = gumbo_parse_with_options(&options, inner_html.data(), inner_html.size());
  struct Parse {
    GumboOptions* options;
    GumboOutput* output;
    ~Parse() {
      if (output != nullptr) gumbo_destroy_output(options, output);
    }
  } parse{&options, output};
  const bool parsed =
      output != nullptr && output->root != nullptr && output->root->type == GUMBO_NODE_ELEMENT;
  // Style sheets arriving with the content restyle the whole document.
  bool sheets = false;
  if (parsed) {
    std::vector<const GumboNode*> pending{output->root};
    while (!pending.empty() && !sheets) {
      const GumboNode* node = pending.back();
      pending.pop_back();
      if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
      sheets = node != output->root &&
               (node->v.element.tag == GUMBO_TAG_STYLE || node->v.element.tag == GUMBO_TAG_LINK);
      const GumboVector& children = node->v.element.children;
      for (unsigned i = 0; i < children.length; ++i) {
        pending.push_back(static_cast<const GumboNode*>(children.data[i]));
      }
    }
  }
  if (sheets) return false;

  // Content that repeats much of the old (a list refreshed with a few names or levels
  // changed) keeps the old elements it repeats: only what differs is made and styled.
  std::vector<Impl::Fresh> fresh;
  if (parsed) fresh = d.FreshOf(output->root->v.element.children);
  if (!d.reach.render_ids && d.Matches(ContentOf(*tag), fresh)) {
    d.Merge(*tag, fresh);
    d.html_current = false;
    return true;
  }
  litehtml::elements_vector made;
  for (const auto& entry : fresh) {
    for (auto& el : d.Make(entry)) made.push_back(std::move(el));
  }

  // The old content leaves: its ids no longer answer, and where it was is repainted.
  for (std::size_t i = 0; i < el->get_children_count(); ++i) {
    ForSubtree(el->get_child(static_cast<int>(i)), [&](const litehtml::element::ptr& e) {
      if (auto old = RenderId(e)) {
        if (auto at = d.ids.find(*old); at != d.ids.end() && at->second == e) d.ids.erase(at);
      }
      if (Rendered(e)) d.Damage(InkBox(*e, BorderBox(*e)));
    });
  }
  tag->clearRecursive();
  for (const auto& child : made) {
    tag->appendChild(child);
    CollectIds(child, d.ids);
  }
  // Styling the element again styles the new content and makes its ::before and ::after.
  d.html_current = false;
  d.restyle.push_back(el);
  return true;
}

void Renderer::Layout(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  Impl& d = *impl_;
  const bool resized = width != d.width || height != d.height;
  if (!d.html_changed && !resized && d.laid_out && d.restyle.empty() && !d.relayout) return;
  d.width = width;
  d.height = height;
  d.container.SetViewport(width, height);
  if (d.html_changed || !d.document) {
    d.Rebuild();
  } else {
    if (resized) d.document->media_changed();  // re-evaluates @media rules for the new size
    if (!d.restyle.empty() || d.relayout) {
      d.relayout = false;
      if (!d.RestyleInPlace()) d.needs_html = true;
      if (!resized) {
        d.laid_out = true;
        return;
      }
    }
  }
  if (d.document) {
    d.document->render(width);
    d.ApplyScrolls();
    d.container.PlaceTextRuns(d.document->root());
  }
  d.laid_out = true;
  d.damage = litehtml::position(0, 0, width, height);
}

bool Renderer::NeedsHtml() const { return impl_->needs_html; }

std::optional<Box> Renderer::TakeDamage() {
  Impl& d = *impl_;
  std::optional<litehtml::position> damage = std::exchange(d.damage, std::nullopt);
  if (!damage) return std::nullopt;
  // Within the viewport: what lies outside is never painted.
  const int x0 = std::max(damage->x, 0), y0 = std::max(damage->y, 0);
  const int x1 = std::min(damage->right(), d.width), y1 = std::min(damage->bottom(), d.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Box{x0, y0, x1 - x0, y1 - y0};
}

bool Renderer::HasDamage() const { return impl_->damage.has_value(); }

void Renderer::Paint(void* cairo_context) {
  auto* cr = static_cast<cairo_t*>(cairo_context);
  if (cr == nullptr) return;
  Impl& d = *impl_;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, d.width, d.height);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (d.document && d.laid_out) {
    // litehtml skips what lies outside the clip it is given: pass the context's clip, so
    // repainting a damaged area costs that area.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    const int left = static_cast<int>(std::floor(x0)), top = static_cast<int>(std::floor(y0));
    litehtml::position clip(left, top, static_cast<int>(std::ceil(x1)) - left,
                            static_cast<int>(std::ceil(y1)) - top);
    d.container.BeginPaint();
    d.document->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
    d.container.FinishPaint();
    // A paint over the whole of what changed shows it: nothing is left to ask for.
    if (d.damage && clip.x <= d.damage->x && clip.y <= d.damage->y &&
        clip.right() >= std::min(d.damage->right(), d.width) &&
        clip.bottom() >= std::min(d.damage->bottom(), d.height)) {
      d.damage.reset();
    }
  }
  cairo_restore(cr);
}

bool Renderer::WritePng(const std::string& path, int width, int height, int scale) {
  if (width <= 0 || height <= 0 || scale <= 0 || path.empty()) return false;
  Layout(width, height);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  Paint(cr);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

std::optional<std::uint64_t> Renderer::HitTest(int x, int y) {
  Impl& d = *impl_;
  if (!d.document || !d.laid_out || !d.document->root()) return std::nullopt;
  if (x < 0 || y < 0 || x >= d.width || y >= d.height) return std::nullopt;
  // litehtml hits content where its box lies, also outside a box that clips it (content
  // scrolled away, or below the end of a clipped list), where it does not show: such a
  // box's content is moved out of the way and the point asked again, so what shows there
  // (the box itself, or what lies under it) is hit.
  constexpr int kAway = 1 << 24;
  std::vector<litehtml::element::ptr> moved;
  litehtml::element::ptr hit;
  for (int nested = 0; nested < 256; ++nested) {  // each round moves one more box's content
    hit = d.document->root()->get_element_by_point(x, y, x, y);
    litehtml::element::ptr clipping;
    for (auto at = hit ? hit->parent() : nullptr; at; at = at->parent()) {
      if (Clips(*at) && !at->get_placement().is_point_inside(x, y)) clipping = at;
    }
    if (!clipping) break;
    ShiftContent(*clipping, kAway, kAway);
    moved.push_back(std::move(clipping));
  }
  for (const auto& box : moved) ShiftContent(*box, -kAway, -kAway);
  for (auto el = hit; el; el = el->parent()) {
    if (auto id = RenderId(el)) return id;
  }
  return std::nullopt;
}

bool Renderer::Covered(std::uint64_t id) {
  Impl& d = *impl_;
  if (!d.laid_out) return false;
  auto it = d.ids.find(id);
  if (it == d.ids.end() || !Rendered(it->second)) return false;
  const std::optional<Box> box = BoxOf(id);  // an inline element's box is its line boxes'
  if (!box) return false;
  // The box asked about: the element, or the outermost box that clips its centre away.
  litehtml::element::ptr target = it->second;
  int x = box->x + box->width / 2, y = box->y + box->height / 2;
  for (auto at = target->parent(); at; at = at->parent()) {
    if (Clips(*at) && !at->get_placement().is_point_inside(x, y)) {
      target = at;
      const litehtml::position p = at->get_placement();
      x = p.x + p.width / 2;
      y = p.y + p.height / 2;
    }
  }
  const std::optional<std::uint64_t> hit = HitTest(x, y);
  if (!hit) return false;
  auto found = d.ids.find(*hit);
  if (found == d.ids.end()) return false;
  for (auto e = found->second; e; e = e->parent()) {
    if (e == target) return false;
  }
  return true;
}

std::optional<Box> Renderer::BoxOf(std::uint64_t id) {
  const Impl& d = *impl_;
  if (!d.laid_out) return std::nullopt;
  auto it = d.ids.find(id);
  if (it == d.ids.end() || !Rendered(it->second)) return std::nullopt;
  const auto& el = it->second;
  std::optional<litehtml::position> box;
  if (el->get_display() == litehtml::display_inline && el->get_children_count() > 0) {
    InlineExtent(el, box);
  } else {
    box = BorderBox(*el);
  }
  if (!box) return std::nullopt;
  return Box{box->x, box->y, box->width, box->height};
}

void Renderer::SetFieldSource(FieldSource source) {
  impl_->container.SetFieldSource(std::move(source));
}

std::optional<std::size_t> Renderer::FieldShownOffsetAt(std::uint64_t id, int x) {
  Impl& d = *impl_;
  if (!d.laid_out) return std::nullopt;
  auto it = d.ids.find(id);
  if (it == d.ids.end() || !Rendered(it->second)) return std::nullopt;
  return d.container.FieldOffsetAtPoint(it->second, x);
}

std::optional<Box> Renderer::FieldCaretBox(std::uint64_t id) {
  Impl& d = *impl_;
  if (!d.laid_out) return std::nullopt;
  auto it = d.ids.find(id);
  if (it == d.ids.end() || !Rendered(it->second)) return std::nullopt;
  return d.container.FieldCaretBox(it->second);
}

bool Renderer::ScrollIntoView(std::uint64_t id) {
  Impl& d = *impl_;
  if (!d.laid_out) return false;
  auto it = d.ids.find(id);
  if (it == d.ids.end() || !Rendered(it->second)) return false;
  bool moved = false;
  for (auto box = it->second->parent(); box; box = box->parent()) {
    if (!Clips(*box)) continue;
    const auto scroll_id = RenderId(box);
    if (!scroll_id) continue;
    const std::optional<Box> target = BoxOf(id);
    if (!target) break;
    const ScrollOffset now = d.ScrollOf(*scroll_id);
    const litehtml::position view = box->get_placement();
    const ScrollOffset limit = Impl::ScrollLimit(*box, now);
    const ScrollOffset next{
        ScrollToShow(now.x, target->x, target->width, view.x, view.width, limit.x),
        ScrollToShow(now.y, target->y, target->height, view.y, view.height, limit.y)};
    if (next.x == now.x && next.y == now.y) continue;
    d.ScrollBox(*box, *scroll_id, now, next);
    moved = true;
  }
  if (moved) d.container.PlaceTextRuns(d.document->root());
  return moved;
}

bool Renderer::ScrollAt(int x, int y, int dx, int dy) {
  Impl& d = *impl_;
  const std::optional<std::uint64_t> hit = HitTest(x, y);
  if (!hit || (dx == 0 && dy == 0)) return false;
  auto it = d.ids.find(*hit);
  if (it == d.ids.end()) return false;
  for (auto box = it->second; box; box = box->parent()) {
    if (!Clips(*box)) continue;
    const auto scroll_id = RenderId(box);
    if (!scroll_id) continue;
    const ScrollOffset now = d.ScrollOf(*scroll_id);
    const ScrollOffset limit = Impl::ScrollLimit(*box, now);
    const ScrollOffset next{std::clamp(now.x + dx, 0, std::max(limit.x, 0)),
                            std::clamp(now.y + dy, 0, std::max(limit.y, 0))};
    if (next.x == now.x && next.y == now.y) continue;  // at its end: the box around it
    d.ScrollBox(*box, *scroll_id, now, next);
    d.container.PlaceTextRuns(d.document->root());
    return true;
  }
  return false;
}

int Renderer::ContentHeight() const {
  const Impl& d = *impl_;
  return d.document && d.laid_out ? d.document->height() : 0;
}

}  // namespace tw::ui
