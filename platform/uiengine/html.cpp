/*
 * Turns HTML bytes into the engine's Node tree and writes Node trees back out as HTML. Input first
 * passes through Prepare: it strips a byte-order mark, makes the bytes valid UTF-8, and lets
 * CapNesting cut tags nested past a depth. gumbo then parses the text, and Convert copies gumbo's
 * tree into Nodes without recursion, moving any element that is still too deep up beside its
 * parent. Serializing walks a subtree with an explicit stack and can collapse white-space-only
 * text. In render mode the attributes come from RenderAttributes, which reflects live state and
 * adds a render id, and each id can be recorded in a map of weak handles.
 */
#include "platform/uiengine/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/uiengine/document.h"
#include "platform/uiengine/renderer.h"

namespace tw::ui {
namespace {

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Lowercases byte by byte through LowerChar, so bytes above 0x7F are handed to tolower as unsigned
// values rather than negative chars.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

// Case-insensitive search for "</name" from `from`.
std::size_t FindEndTag(std::string_view s, std::string_view name, std::size_t from) {
  for (std::size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 2)) {
    // Any later "</" lies further right and cannot fit either, so the search stops instead of
    // scanning on. Only the characters of `name` are compared (it must already be lowercase), not
    // what follows them.
    if (i + 2 + name.size() > s.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = LowerChar(s[i + 2 + k]) == name[k];
    if (same) return i;
  }
  return std::string_view::npos;
}

// Start tags that close an open element of the same kind (HTML's optional end tags).
bool ClosesSameKind(std::string_view tag, std::string_view open) {
  // Each pair is {incoming start tag, tag on top of the open stack}. For example, <dd> arriving
  // while <dt> is open closes the <dt>, and <thead> or <tfoot> closes an open <tbody>.
  static constexpr std::string_view kSiblings[][2] = {
      {"p", "p"},           {"li", "li"},       {"dt", "dt"},
      {"dt", "dd"},         {"dd", "dd"},       {"dd", "dt"},
      {"option", "option"}, {"tr", "tr"},       {"td", "td"},
      {"td", "th"},         {"th", "th"},       {"th", "td"},
      {"rt", "rt"},         {"rp", "rp"},       {"optgroup", "optgroup"},
      {"tbody", "tbody"},   {"thead", "tbody"}, {"tfoot", "tbody"}};
  for (const auto& pair : kSiblings) {
    if (pair[0] == tag && pair[1] == open) return true;
  }
  return false;
}

bool ClosesParagraph(std::string_view tag) {
  // Start tags that end an open <p>. CapNesting consults this list only when the top open element
  // is "p".
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside", "blockquote", "div",    "dl",      "fieldset",
      "footer",  "form",    "h1",    "h2",         "h3",     "h4",      "h5",
      "h6",      "header",  "hr",    "main",       "nav",    "ol",      "p",
      "pre",     "section", "table", "ul",         "figure", "details", "menu"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), tag) != std::end(kBlocks);
}

std::string TagName(const GumboElement& element) {
  // Tags gumbo knows get its normalized name. Unknown tags take their name from the source text,
  // which gumbo_tag_from_original_text narrows from the whole tag to the name, and are then
  // lowercased.
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return Lower(std::string_view(piece.data, piece.length));
}

// Copies gumbo's tree below `from` into `into` (sitting `into_depth` deep), without
// recursion. Elements deeper than kMaxTreeDepth are appended as siblings at that depth
// (never above `into`).
void Convert(const GumboNode* from, Node* into, int into_depth) {
  struct Pending {
    const GumboNode* gumbo;
    Node* parent;
    int parent_depth;
  };
  std::vector<Pending> stack;
  const GumboVector& top = from->v.element.children;
  // Children are pushed last-first so that popping the stack visits them in document order.
  for (unsigned i = top.length; i > 0; --i) {
    stack.push_back({static_cast<const GumboNode*>(top.data[i - 1]), into, into_depth});
  }
  while (!stack.empty()) {
    const Pending item = stack.back();
    stack.pop_back();
    const GumboNode* g = item.gumbo;
    switch (g->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: {
        // CDATA and white-space nodes become ordinary text nodes. Comment and document nodes fall
        // through to the break below and are dropped.
        item.parent->AppendChild(Node::MakeText(g->v.text.text));
        break;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = g->v.element;
        auto node = Node::MakeElement(TagName(e));
        node->attributes.reserve(e.attributes.length);
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          // Attribute names are lowercased; values are copied as gumbo gives them.
          node->attributes.emplace_back(Lower(a->name), a->value);
        }
        // Only the presence of the attribute counts, so checked="false" still sets STATE_CHECKED.
        if (node->FindAttribute("checked") != nullptr) node->state |= STATE_CHECKED;
        if (node->FindAttribute("disabled") != nullptr) node->state |= STATE_DISABLED;
        Node* parent = item.parent;
        int depth = item.parent_depth + 1;
        // With a cap of K, a child of an element at depth K would sit at K+1. It is appended to
        // that element's parent instead, at depth K, so it becomes a sibling. Its own children
        // meet the same check, so any overflowing descendants line up at depth K. The `parent !=
        // into` test keeps them from ever rising above `into`.
        if (depth > kMaxTreeDepth && parent != into) {
          parent = parent->parent;
          depth = item.parent_depth;
        }
        Node* raw = node.get();
        parent->AppendChild(std::move(node));
        // The children capture `raw` because `node` has been moved into its parent by the time
        // they are popped.
        for (unsigned i = e.children.length; i > 0; --i) {
          stack.push_back({static_cast<const GumboNode*>(e.children.data[i - 1]), raw, depth});
        }
        break;
      }
      case GUMBO_NODE_DOCUMENT:
      case GUMBO_NODE_COMMENT:
        break;
    }
  }
}

// Holds gumbo's output and destroys it on every return path, including ParseFragment's early ones.
struct GumboParse {
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;
  ~GumboParse() {
    if (output != nullptr) gumbo_destroy_output(&options, output);
  }
};

// What reaches gumbo: valid UTF-8 (its own replacement would do, but the tree must never
// hold anything else) without a byte-order mark, nesting capped.
std::string Prepare(std::string_view bytes, int max_depth) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string text = SanitizeUtf8(bytes);
  // The depth is never capped below 8, so a fragment parsed deep in the tree still keeps some
  // nesting; Convert flattens whatever then exceeds kMaxTreeDepth. A nullopt means nothing was
  // cut, and the sanitized text is used as it stands.
  if (auto capped = CapNesting(text, std::max(max_depth, 8))) text = std::move(*capped);
  return text;
}

void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out += "=\"";
  AppendEscapedAttribute(out, value);
  out.push_back('"');
}

// These names are carried as Node state or as the render id, not as attributes. RenderAttributes
// skips them among the source attributes and then emits them from state.
bool IsReflectedState(std::string_view name) {
  return name == "checked" || name == "disabled" || name == "hover" || name == "active" ||
         name == "focus" || name == kRenderIdAttribute;
}

void AppendStartTag(std::string& out, const Node& n, const SerializeOptions& options) {
  out.push_back('<');
  out += n.tag;
  if (!options.render) {
    for (const auto& [name, value] : n.attributes) AppendAttribute(out, name, value);
  } else {
    for (const auto& [name, value] : RenderAttributes(n)) {
      // Reflected state bits arrive with empty values and are written bare, as in <input checked>.
      // The render id always carries its number.
      if (value.empty() && name != kRenderIdAttribute && IsReflectedState(name)) {
        out.push_back(' ');
        out += name;
      } else {
        AppendAttribute(out, name, value);
      }
    }
    if (options.ids != nullptr) {
      // const_cast: the map hands out handles, which are mutable by nature.
      options.ids->emplace(n.id, const_cast<Node&>(n).weak_from_this());
    }
  }
  out.push_back('>');
}

void AppendRawText(std::string& out, std::string_view text) {
  // Content of <style>/<script> ends at the first "</": keep program-set text inside.
  std::size_t pos = 0;
  for (std::size_t i = text.find("</"); i != std::string_view::npos; i = text.find("</", i + 2)) {
    out.append(text.substr(pos, i - pos));
    // For example, program-set script text "a</b" is written as "a<\/b", so an HTML parser does
    // not end the raw-text element early.
    out += "<\\/";
    pos = i + 2;
  }
  out.append(text.substr(pos));
}

bool AllHtmlSpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsHtmlSpace);
}

// Elements whose white space may be significant whatever the document's style sheets say:
// those the master sheet gives white-space: pre or pre-wrap, and any that sets white-space
// in its own inline style.
bool KeepsSpace(const Node& n) {
  // An inline style that only mentions white-space, even "white-space: normal", also counts as
  // keeping space.
  if (n.tag == "pre" || n.tag == "textarea") return true;
  const std::string* style = n.FindAttribute("style");
  return style != nullptr && Lower(*style).find("white-space") != std::string::npos;
}

void SerializeChildren(std::string& out, const Node& root, const SerializeOptions& options) {
  // Entries: a node to open, or (close=true) an element whose end tag is due.
  // keep_space: white space inside it may be significant (options.collapse_space aside).
  struct Step {
    const Node* node;
    bool close;
    bool keep_space;
  };
  std::vector<Step> stack;
  // Inside <pre> (say) the content of an element keeps its white space too.
  bool root_keeps = !options.collapse_space;
  // With collapsing on, the root and every ancestor up to the top are checked, so serializing the
  // inside of a <pre> descendant still keeps its spaces.
  for (const Node* n = &root; n != nullptr && !root_keeps; n = n->parent) root_keeps = KeepsSpace(*n);
  for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) {
    stack.push_back({it->get(), false, root_keeps});
  }
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const Node& n = *step.node;
    if (step.close) {
      out += "</";
      out += n.tag;
      out.push_back('>');
      continue;
    }
    if (n.IsText()) {
      if (n.parent != nullptr && IsRawTextElement(n.parent->tag)) {
        AppendRawText(out, n.text);
      } else if (!step.keep_space && n.text.size() > 1 && AllHtmlSpace(n.text)) {
        out.push_back(n.text.front());
      } else {
        AppendEscapedText(out, n.text);
      }
      continue;
    }
    AppendStartTag(out, n, options);
    // Void elements get no end tag and no children.
    if (IsVoidElement(n.tag)) continue;
    // The close step goes on the stack before the children, so it pops only after all of them have
    // been written.
    stack.push_back({&n, true, step.keep_space});
    const bool keep = step.keep_space || KeepsSpace(n);
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
      stack.push_back({it->get(), false, keep});
    }
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RenderAttributes(const Node& n) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(n.attributes.size() + 2);
  // Text-like inputs (inputs that are not checkable) show their current value, not the source
  // value attribute.
  const bool control_value = n.IsInput() && !n.IsCheckable();
  for (const auto& [name, value] : n.attributes) {
    if (IsReflectedState(name)) continue;
    if (control_value && name == "value") continue;
    out.emplace_back(name, value);
  }
  // Every rendered element carries its node id, placed after its source attributes.
  out.emplace_back(kRenderIdAttribute, std::to_string(n.id));
  if (control_value) {
    const std::string* attr = n.FindAttribute("value");
    // The live value in n.value wins over the attribute. An empty result adds no value attribute
    // at all.
    const std::string_view shown = n.value ? std::string_view(*n.value)
                                   : attr  ? std::string_view(*attr)
                                           : std::string_view();
    if (!shown.empty()) out.emplace_back("value", shown);
  }
  static constexpr std::pair<std::uint32_t, const char*> kReflected[] = {
      {STATE_CHECKED, "checked"},
      {STATE_DISABLED, "disabled"},
      {STATE_HOVER, "hover"},
      {STATE_ACTIVE, "active"},
      {STATE_FOCUS, "focus"}};
  // Each set state bit appends an empty-valued attribute; AppendStartTag writes these bare.
  for (const auto& [bit, name] : kReflected) {
    if (n.state & bit) out.emplace_back(name, "");
  }
  return out;
}

void AppendEscapedAttribute(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::optional<std::string> CapNesting(std::string_view s, int max_depth) {
  struct Open {
    std::string name;
    bool dropped;
  };
  std::vector<Open> open;
  // Cuts are recorded in increasing order because the scan only moves forward; the splice at the
  // end relies on that order.
  std::vector<std::pair<std::size_t, std::size_t>> cuts;  // [begin, end) of dropped tags
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    i = s.find('<', i);
    if (i == std::string_view::npos) break;
    // Comments are skipped whole, and an unclosed one runs to the end of the input.
    if (s.substr(i, 4) == "<!--") {
      const std::size_t e = s.find("-->", i + 4);
      i = e == std::string_view::npos ? n : e + 3;
      continue;
    }
    if (i + 1 >= n) break;
    if (s[i + 1] == '!' || s[i + 1] == '?') {
      const std::size_t e = s.find('>', i + 2);
      i = e == std::string_view::npos ? n : e + 1;
      continue;
    }
    const bool end_tag = s[i + 1] == '/';
    const std::size_t tag_start = i;
    const std::size_t name_start = i + (end_tag ? 2 : 1);
    // A '<' not followed by a letter, as in "a < b", is text: the scan moves on by one byte.
    if (name_start >= n || !std::isalpha(static_cast<unsigned char>(s[name_start]))) {
      ++i;
      continue;
    }
    std::size_t p = name_start;
    while (p < n && !IsHtmlSpace(s[p]) && s[p] != '/' && s[p] != '>') ++p;
    const std::string name = Lower(s.substr(name_start, p - name_start));
    // The rest of the tag; quotes only open after "=" (attribute values).
    char quote = 0, last = 0;
    for (; p < n; ++p) {
      const char c = s[p];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if ((c == '"' || c == '\'') && last == '=') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      if (!IsHtmlSpace(c)) last = c;
    }
    const std::size_t tag_end = p < n ? p + 1 : n;
    // The character before '>' decides: "<br/>" or "<x a=1/>" counts as self-closing.
    const bool self_closing = p < n && s[p - 1] == '/';
    if (end_tag) {
      // Only the nearest open elements are searched: a stray end tag costs little.
      const std::size_t lowest = open.size() > 64 ? open.size() - 64 : 0;
      for (std::size_t k = open.size(); k > lowest; --k) {
        if (open[k - 1].name == name) {
          if (open[k - 1].dropped) cuts.emplace_back(tag_start, tag_end);
          open.resize(k - 1);
          break;
        }
      }
      i = tag_end;
      continue;
    }
    i = tag_end;
    if (IsVoidElement(name) || self_closing) continue;
    // The content of raw-text elements and of textarea and title is skipped, so markup-like text
    // inside them is not counted. If no end tag follows, scanning stops and only the cuts made so
    // far are applied.
    if (IsRawTextElement(name) || name == "textarea" || name == "title") {
      const std::size_t e = FindEndTag(s, name, i);
      if (e == std::string_view::npos) break;
      i = e;  // the end tag itself is read by the next round and matches nothing open
      continue;
    }
    // This pops at most one implied-closed element per start tag.
    if (!open.empty() && (ClosesSameKind(name, open.back().name) ||
                          (open.back().name == "p" && ClosesParagraph(name)))) {
      open.pop_back();
    }
    // Once max_depth elements are open, a further start tag is cut but still pushed, marked
    // dropped. With max_depth 8 and eight open, the ninth start tag and everything nested inside
    // it lose their tags; their text stays in the output.
    const bool drop = open.size() >= static_cast<std::size_t>(max_depth);
    if (drop) cuts.emplace_back(tag_start, tag_end);
    open.push_back({name, drop});
  }
  if (cuts.empty()) return std::nullopt;
  std::string out;
  out.reserve(n);
  std::size_t pos = 0;
  for (const auto& [begin, end] : cuts) {
    out.append(s.substr(pos, begin - pos));
    pos = end;
  }
  out.append(s.substr(pos));
  return out;
}

std::shared_ptr<Node> ParseDocument(std::string_view bytes) {
  // Two levels are left for the <html> and <body> that gumbo supplies.
  const std::string text = Prepare(bytes, kMaxTreeDepth - 2);  // <html><body>
  GumboParse parse;
  parse.options.max_errors = 0;  // each recorded error copies the open-element stack
  parse.output = gumbo_parse_with_options(&parse.options, text.data(), text.size());
  // The returned root is always an "html" element, empty when gumbo yields no element root.
  // Attributes of gumbo's root element are copied onto it.
  auto root = Node::MakeElement("html");
  const GumboNode* g = parse.output != nullptr ? parse.output->root : nullptr;
  if (g != nullptr && g->type == GUMBO_NODE_ELEMENT) {
    const GumboElement& e = g->v.element;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      root->attributes.emplace_back(Lower(a->name), a->value);
    }
    Convert(g, root.get(), 0);
  }
  return root;
}

std::vector<std::shared_ptr<Node>> ParseFragment(std::string_view bytes,
                                                 std::string_view context_tag, int context_depth) {
  std::vector<std::shared_ptr<Node>> nodes;
  if (bytes.empty()) return nodes;
  const std::string text = Prepare(bytes, kMaxTreeDepth - context_depth);
  GumboParse parse;
  parse.options.max_errors = 0;
  const std::string context(context_tag);
  GumboTag tag = gumbo_tag_enum(context.c_str());
  // Context tags gumbo does not know are parsed as if inside a <div>; the holder still carries the
  // given name.
  if (tag == GUMBO_TAG_UNKNOWN || tag == GUMBO_TAG_LAST) tag = GUMBO_TAG_DIV;
  parse.options.fragment_context = tag;
  parse.output = gumbo_parse_with_options(&parse.options, text.data(), text.size());
  const GumboNode* g = parse.output != nullptr ? parse.output->root : nullptr;
  if (g == nullptr || g->type != GUMBO_NODE_ELEMENT) return nodes;
  // A stand-in for the context element collects the fragment at the right depth.
  auto holder = Node::MakeElement(context);
  Convert(g, holder.get(), context_depth);
  // The moved-from vector is cleared explicitly, and each node's parent is reset, so the returned
  // nodes stand detached from the holder, which is destroyed on return.
  nodes = std::move(holder->children);
  holder->children.clear();
  for (auto& node : nodes) node->parent = nullptr;
  return nodes;
}

std::string SerializeInner(const Node& node, const SerializeOptions& options) {
  std::string out;
  // A text node has no tags: the inner and outer forms are both its escaped text.
  if (node.IsText()) {
    AppendEscapedText(out, node.text);
    return out;
  }
  SerializeChildren(out, node, options);
  return out;
}

std::string SerializeOuter(const Node& node, const SerializeOptions& options) {
  std::string out;
  if (node.IsText()) {
    AppendEscapedText(out, node.text);
    return out;
  }
  AppendStartTag(out, node, options);
  if (IsVoidElement(node.tag)) return out;
  SerializeChildren(out, node, options);
  out += "</";
  out += node.tag;
  out.push_back('>');
  return out;
}

}  // namespace tw::ui
