#include "platform/uiengine/renderer.h"

#include <cairo.h>

#include <charconv>
#include <unordered_map>
#include <utility>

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

litehtml::position BorderBox(const litehtml::element::ptr& el) {
  litehtml::position box = el->get_placement();
  box += el->get_paddings();
  box += el->get_borders();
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
        Unite(acc, BorderBox(child));
      } else {
        InlineExtent(child, acc);
      }
    } else {
      Unite(acc, BorderBox(child));
    }
  }
}

}  // namespace

struct Renderer::Impl {
  explicit Impl(Loader load) : container(std::move(load)) {
    context.load_master_stylesheet(kRenderMasterCss);
  }
  // Destruction order matters: the document refers to the container and the context.
  litehtml::context context;
  RenderContainer container;
  litehtml::document::ptr document;
  std::unordered_map<std::uint64_t, litehtml::element::ptr> ids;
  std::string html;
  bool html_changed = false;
  bool laid_out = false;
  int width = 0;
  int height = 0;

  void Rebuild() {
    ids.clear();
    document.reset();
    document = litehtml::document::createFromUTF8(html.c_str(), &container, &context);
    if (document) CollectIds(document->root(), ids);
    html_changed = false;
  }
};

Renderer::Renderer(Loader load) : impl_(std::make_unique<Impl>(std::move(load))) {}
Renderer::~Renderer() = default;

void Renderer::SetHtml(std::string html) {
  if (impl_->document && !impl_->html_changed && html == impl_->html) return;
  impl_->html = std::move(html);
  impl_->html_changed = true;
}

void Renderer::Layout(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  Impl& d = *impl_;
  const bool resized = width != d.width || height != d.height;
  if (!d.html_changed && !resized && d.laid_out) return;
  d.width = width;
  d.height = height;
  d.container.SetViewport(width, height);
  if (d.html_changed || !d.document) {
    d.Rebuild();
  } else if (resized) {
    d.document->media_changed();  // re-evaluates @media rules for the new size
  }
  if (d.document) d.document->render(width);
  d.laid_out = true;
}

void Renderer::Paint(void* cairo_context) {
  auto* cr = static_cast<cairo_t*>(cairo_context);
  if (cr == nullptr) return;
  const Impl& d = *impl_;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, d.width, d.height);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (d.document && d.laid_out) {
    litehtml::position clip(0, 0, d.width, d.height);
    d.document->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
  }
  cairo_restore(cr);
}

bool Renderer::WritePng(const std::string& path, int width, int height) {
  if (width <= 0 || height <= 0 || path.empty()) return false;
  Layout(width, height);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  Paint(cr);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

std::optional<std::uint64_t> Renderer::HitTest(int x, int y) {
  const Impl& d = *impl_;
  if (!d.document || !d.laid_out || !d.document->root()) return std::nullopt;
  if (x < 0 || y < 0 || x >= d.width || y >= d.height) return std::nullopt;
  for (auto el = d.document->root()->get_element_by_point(x, y, x, y); el; el = el->parent()) {
    if (auto id = RenderId(el)) return id;
  }
  return std::nullopt;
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
    box = BorderBox(el);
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

int Renderer::ContentHeight() const {
  const Impl& d = *impl_;
  return d.document && d.laid_out ? d.document->height() : 0;
}

}  // namespace tw::ui
