// Lays out and paints serialised document HTML with litehtml, drawing through cairo and
// pango. The document's elements carry `data-tw-id="N"`; the renderer answers in those ids,
// so the DOM that produced the HTML maps points and boxes back to its own elements.
// Single-threaded: one renderer belongs to the thread that owns its document.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::ui {

// Attribute through which the DOM names its elements in the serialised HTML.
inline constexpr char kRenderIdAttribute[] = "data-tw-id";

class TextField;

// What the painter needs of a text field's editing state: the field (its scroll is kept up
// to date while painting, so the caret stays in view), whether it has the keyboard focus
// (caret and selection show only then) and the blink phase of the caret.
struct FieldPaintState {
  TextField* field = nullptr;
  bool focused = false;
  bool caret_visible = true;
};

// A border box in document (= viewport) pixels.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Box&) const = default;
};

class Renderer {
 public:
  // Returns the bytes of a file the document refers to (style sheet, image); nullopt when
  // there is no such file. The url is as the document wrote it, or relative to the style
  // sheet that names it ("css/a.css" + "../img/b.png" = "img/b.png"). Each url is asked
  // once for the renderer's life, answer or not: documents' files do not change.
  using Loader = std::function<std::optional<std::string>(const std::string& url)>;

  explicit Renderer(Loader load);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Replaces the document. Style sheets (<link rel="stylesheet">, @import) and images are
  // asked of the loader while the document is built and laid out. An empty text gives an
  // empty (blank) document.
  // `space_collapsed`: the HTML was written with white-space-only texts shortened to one
  // character (SerializeOptions::collapse_space), which is right only while
  // SpaceSignificant() is false; when the new document's sheets make white space
  // significant after all, NeedsHtml() asks for it again in full.
  void SetHtml(std::string html, bool space_collapsed = false);

  // True when a style sheet of the last built document (or none yet) sets white-space to
  // pre, pre-wrap or pre-line anywhere: white space must then reach the renderer in full.
  bool SpaceSignificant() const;

  // Gives the element with that data-tw-id exactly these attributes (as the serialised
  // HTML would carry them). The next layout restyles it, its subtree and, where the style
  // sheets have sibling combinators, the siblings after it, in place: the document is not
  // built again. False when that cannot be done (no laid-out document, no such element, a
  // form control, whose look is made when it is built): the caller then sets the whole HTML,
  // which is always right.
  bool UpdateAttributes(std::uint64_t id,
                        const std::vector<std::pair<std::string, std::string>>& attributes);

  // Gives the element with that data-tw-id new content: `inner_html` is its children as the
  // serialised HTML would carry them. The elements and texts of the old content that the new
  // content repeats at the same places stay as they are (they take the new render ids); the
  // next layout styles only what differs, in place: the rest of the document is not built
  // again. False when that cannot be done
  // (no laid-out document, no such element, content that HTML parses differently where it
  // stands — table parts, text-only elements, elements nested in a <p> or an <li> — or that
  // brings style sheets): the caller then sets the whole HTML, which is always right.
  bool ReplaceContent(std::uint64_t id, const std::string& inner_html);

  // Lays the document out for a viewport; does nothing when neither the HTML, an element's
  // attributes nor the size changed since the last layout. Sizes below 1 are taken as 1.
  void Layout(int width, int height);

  // True when attributes given by UpdateAttributes could not be applied in place (they met
  // table parts, whose anonymous boxes only building the document makes), or when HTML set
  // with collapsed white space met sheets in which it is significant: the caller must set
  // the whole HTML again before painting.
  bool NeedsHtml() const;

  // The part of the viewport that looks different since the previous call (a union of the
  // boxes that moved or were restyled; the whole viewport after a new document or size);
  // nullopt when nothing changed. Windows repaint only this.
  std::optional<Box> TakeDamage();
  // True while a change since the last TakeDamage has not been painted over.
  bool HasDamage() const;

  // Paints the laid-out viewport (0,0)-(width,height) into a cairo_t* (void* keeps cairo
  // out of this header), within the context's clip (so a window repaints only its damaged
  // area). The area is first filled white; the document paints over it.
  void Paint(void* cairo_context);

  // Lays out for width x height and writes that viewport as a PNG (ARGB32), at `scale`
  // pixels to a unit as a HiDPI window shows it. False when the size or scale is not
  // positive or the file cannot be written.
  bool WritePng(const std::string& path, int width, int height, int scale = 1);

  // The data-tw-id of the deepest element with such an id that contains the point, using
  // the last layout; nullopt outside every such element or before any layout.
  std::optional<std::uint64_t> HitTest(int x, int y);

  // The border box of the element with that data-tw-id after the last layout; nullopt
  // when no such element is rendered (unknown id, display:none).
  std::optional<Box> BoxOf(std::uint64_t id);
  // True when something else is laid over element `id` where it lies (a panel opened above
  // a view): a click at its centre would not reach it. Content clipped away (a list item
  // scrolled out) is judged by the box that clips it. False when it cannot be told.
  bool Covered(std::uint64_t id);

  // Text and password inputs paint their text, caret, selection and pre-edit themselves from
  // the state this source gives for their data-tw-id; without one (or for an id it does not
  // know) a field shows its value attribute.
  using FieldSource = std::function<std::optional<FieldPaintState>(std::uint64_t id)>;
  void SetFieldSource(FieldSource source);
  // The byte offset in the shown text of field `id` nearest to document x (the field's
  // scroll taken into account): where a click puts the caret. nullopt: not a rendered field.
  std::optional<std::size_t> FieldShownOffsetAt(std::uint64_t id, int x);
  // The caret's box of field `id` as last painted (for the input method's candidate window).
  std::optional<Box> FieldCaretBox(std::uint64_t id);

  // Brings the element with that data-tw-id into view: each box around it that clips its
  // content (overflow other than visible), innermost first, scrolls its content by the least
  // that puts the element's border box inside its content box (the element's top-left
  // corner when it is the larger), never before the content's start nor past its end.
  // Scrolled content is drawn, hit and boxed where it shows, and a box keeps its scroll
  // through later layouts (clamped to its content then). True when anything moved.
  bool ScrollIntoView(std::uint64_t id);
  // A wheel turned at the point: the innermost box there that clips its content and can
  // still move that way scrolls it by (dx, dy) pixels (positive: towards the content's
  // end), within its content's start and end. True when anything moved.
  bool ScrollAt(int x, int y, int dx, int dy);

  // Height of the laid-out document content (may exceed the viewport); 0 before layout.
  int ContentHeight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::ui
