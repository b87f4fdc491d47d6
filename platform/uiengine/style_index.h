// Styling that costs what can match: litehtml 0.6 tries every rule of a style sheet on
// every element it styles (a few hundred rules x a few thousand elements for a long list).
// The index sorts the rules by what their last compound selector requires (an id, a class,
// a tag, or nothing) and gives each element only the rules whose requirement it meets, in
// the sheet's order; litehtml's own matching then decides as before, so the result is the
// same. Internal to the renderer.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <litehtml/litehtml.h>

namespace tw::ui {

class StyleIndex {
 public:
  StyleIndex();
  ~StyleIndex();
  StyleIndex(const StyleIndex&) = delete;
  StyleIndex& operator=(const StyleIndex&) = delete;

  // The sheet that `sheet` was cut from (itself when it is a whole sheet).
  const litehtml::css& WholeSheet(const litehtml::css& sheet) const;
  // The rules of `whole` that can match an element with this tag, id and class attribute
  // (a superset of those that do), in the order of `whole`.
  const litehtml::css& RulesFor(const litehtml::css& whole, const char* tag, const char* id,
                                const char* classes);
  // A rule's declarations (its text and the url its sheet came from) parsed once: litehtml
  // parses them again for each element the rule matches. nullptr when the parse depends on
  // the element or on what the element's style already holds (var(), and the background
  // shorthand, whose position litehtml appends to the one already there): those are parsed
  // into the element as before.
  const litehtml::style* Declarations(const std::string& text, const std::string& baseurl);
  // Forgets every sheet: a new document's sheets may live where the old ones did.
  void Clear();

 private:
  struct Sheet;
  struct Parsed;
  Sheet& IndexOf(const litehtml::css& whole);

  std::unordered_map<const litehtml::css*, std::unique_ptr<Sheet>> sheets_;
  std::unordered_map<const litehtml::css*, const litehtml::css*> whole_of_;
  // By the address of the rule's text, which lives as long as its sheet; the text itself is
  // compared too.
  std::unordered_map<const std::string*, std::unique_ptr<Parsed>> parsed_;
};

// Makes an element made by MakeIndexedElement forget the inherited values it looked up
// (before its declarations are cleared to be computed again); other elements keep none.
void ForgetResolvedStyles(litehtml::element& el);

// An element whose styling goes through the index (without one: litehtml's own styling),
// for the tags litehtml makes as plain elements, div and p; these also paint box-shadow
// and opacity (box_effects.h). nullptr for the others, which litehtml then makes itself.
// `index` must outlive the element's document.
std::shared_ptr<litehtml::element> MakeIndexedElement(
    const std::string& tag, const std::shared_ptr<litehtml::document>& doc, StyleIndex* index);

}  // namespace tw::ui
