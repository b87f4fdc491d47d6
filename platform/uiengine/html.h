// HTML in and out of the engine's tree: parsing with gumbo (whole documents and fragments)
// and serialising back, either as the program reads it or as the renderer is fed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/uiengine/markup_escape.h"
#include "platform/uiengine/node.h"

namespace tw::ui {

// Parses a whole document; bytes that are not UTF-8 are replaced, malformed markup is
// repaired as browsers do. Returns the <html> element, never null.
std::shared_ptr<Node> ParseDocument(std::string_view bytes);

// Parses markup as the content of an element named `context_tag` that sits `context_depth`
// below the top of its tree; the nodes come back without a parent.
std::vector<std::shared_ptr<Node>> ParseFragment(std::string_view bytes,
                                                 std::string_view context_tag, int context_depth);

// Drops the start and end tags of elements that would nest deeper than `max_depth`,
// keeping what lies between them; nullopt when nothing had to go. The HTML parser's cost
// grows with the depth of open elements, so 1 MB of unclosed <div>s must not reach it.
std::optional<std::string> CapNesting(std::string_view html, int max_depth);

// Element ids of the rendered HTML back to their nodes.
using RenderIdMap = std::unordered_map<std::uint64_t, std::weak_ptr<Node>>;

struct SerializeOptions {
  // For the renderer: every element carries data-tw-id, state bits show as attributes
  // (checked, disabled, hover, active, focus) and inputs show their control value.
  bool render = false;
  RenderIdMap* ids = nullptr;  // filled when rendering
  // For the renderer, when no style sheet makes white space significant (white-space: pre,
  // pre-wrap, pre-line): a text of white space only (the indentation between tags) is
  // written as its first character. Laid out it is the same single space, but the renderer
  // builds one box per white-space character, and generated lists indent every tag.
  // <pre>, <textarea> and elements with white-space in their inline style keep theirs.
  bool collapse_space = false;
};

// The attributes an element shows the renderer, in the order the serialisation writes
// them: its own (state and control-value ones replaced), data-tw-id, the control value, then
// the state bits as valueless attributes.
std::vector<std::pair<std::string, std::string>> RenderAttributes(const Node& n);

std::string SerializeOuter(const Node& node, const SerializeOptions& options = {});
std::string SerializeInner(const Node& node, const SerializeOptions& options = {});

// Attribute-value escaping of the HTML serialisation algorithm (text: markup_escape.h).
void AppendEscapedAttribute(std::string& out, std::string_view value);

}  // namespace tw::ui
