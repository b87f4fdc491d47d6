#include "platform/uiengine/line_layout.h"

#include <litehtml/box.h>
#include <litehtml/html_tag.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tw::ui {
namespace {

// Members litehtml keeps protected, reached through member pointers named in a derived
// class (where the language allows it) and applied to the objects themselves.
struct TagInternals : litehtml::html_tag {
  static litehtml::box::vector& Boxes(litehtml::html_tag& t) { return t.*(&TagInternals::m_boxes); }
  static const litehtml::css_length& MinHeight(litehtml::html_tag& t) {
    return t.*(&TagInternals::m_css_min_height);
  }
};
struct ElementInternals : litehtml::element {
  static litehtml::position& Pos(litehtml::element& e) { return e.*(&ElementInternals::m_pos); }
};

int FloorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// One line's items placed about its baseline (y = 0, down positive).
struct PlacedLine {
  int top = 0;                 // above the baseline: negative
  int bottom = 0;              // below it
  std::vector<int> item_tops;  // margin-box tops (text: the text box's top)
};

// The room a run of text of this font and line height takes about the baseline: the
// leading shared out, the half above rounded down.
void TextRoom(const litehtml::font_metrics& fm, int line_height, int& top, int& bottom) {
  const int leading = line_height - (fm.ascent + fm.descent);
  top = -(fm.ascent + FloorHalf(leading));
  bottom = top + line_height;
}

std::optional<PlacedLine> PlaceLine(const litehtml::elements_vector& items,
                                    const litehtml::font_metrics& block_font,
                                    int block_line_height) {
  PlacedLine line;
  // The strut: the block's own font and line height.
  TextRoom(block_font, block_line_height, line.top, line.bottom);
  line.item_tops.assign(items.size(), 0);
  enum class Edge { kNone, kTop, kBottom };
  std::vector<Edge> edges(items.size(), Edge::kNone);
  for (std::size_t i = 0; i < items.size(); ++i) {
    litehtml::element& item = *items[i];
    if (item.get_element_position() == litehtml::element_position_relative) return std::nullopt;
    const litehtml::style_display display = item.get_display();
    if (display == litehtml::display_inline_text) {
      litehtml::font_metrics fm;
      item.get_font(&fm);
      int top = 0, bottom = 0;
      TextRoom(fm, item.line_height(), top, bottom);
      line.item_tops[i] = -fm.ascent;
      if (!item.skip()) {
        line.top = std::min(line.top, top);
        line.bottom = std::max(line.bottom, bottom);
      }
      continue;
    }
    const bool box = display == litehtml::display_inline_block ||
                     display == litehtml::display_inline_table ||
                     (display == litehtml::display_inline && item.is_replaced());
    if (!box) return std::nullopt;
    const int height = item.height();
    int top = 0;
    switch (item.get_vertical_align()) {
      case litehtml::va_top:
        edges[i] = Edge::kTop;
        continue;
      case litehtml::va_bottom:
        edges[i] = Edge::kBottom;
        continue;
      case litehtml::va_middle:
        // Centred on the baseline raised by half the block font's x-height.
        top = static_cast<int>(std::floor(-block_font.x_height / 2.0 - height / 2.0 + 0.5));
        break;
      case litehtml::va_text_top:
        top = -block_font.ascent;
        break;
      case litehtml::va_text_bottom:
        top = block_font.descent - height;
        break;
      default:  // baseline, sub, super
        top = item.get_base_line() - height;
        break;
    }
    line.item_tops[i] = top;
    line.top = std::min(line.top, top);
    line.bottom = std::max(line.bottom, top + height);
  }
  // Boxes aligned with the line's edges, and the line grown to hold them.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int height = items[i]->height();
    if (edges[i] == Edge::kTop) line.bottom = std::max(line.bottom, line.top + height);
    if (edges[i] == Edge::kBottom) line.top = std::min(line.top, line.bottom - height);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int height = items[i]->height();
    if (edges[i] == Edge::kTop) line.item_tops[i] = line.top;
    if (edges[i] == Edge::kBottom) line.item_tops[i] = line.bottom - height;
  }
  return line;
}

}  // namespace

SettledLines SettleLineBoxes(litehtml::html_tag& owner) {
  SettledLines out;
  litehtml::box::vector& boxes = TagInternals::Boxes(owner);
  // A table lays out its cells, not lines.
  const litehtml::style_display display = owner.get_display();
  if (boxes.empty() || display == litehtml::display_table ||
      display == litehtml::display_inline_table) {
    return out;
  }
  const int old_bottom = boxes.back()->bottom();
  const int old_content = old_bottom - boxes.back()->bottom_margin();
  litehtml::font_metrics block_font;
  owner.get_font(&block_font);
  const int block_line_height = owner.line_height();
  int shift = 0;
  int last_bottom = old_bottom;
  litehtml::elements_vector items;
  for (auto& box : boxes) {
    if (shift != 0) box->y_shift(shift);
    last_bottom = box->bottom();
    out.last_line_settled = false;
    if (box->get_type() != litehtml::box_line || box->height() == 0) continue;
    items.clear();
    box->get_elements(items);
    if (items.empty()) continue;
    const std::optional<PlacedLine> line = PlaceLine(items, block_font, block_line_height);
    if (!line) continue;
    const int top = box->top();
    for (std::size_t i = 0; i < items.size(); ++i) {
      litehtml::element& item = *items[i];
      const int content_top =
          item.get_display() == litehtml::display_inline_text ? 0 : item.content_margins_top();
      ElementInternals::Pos(item).y = top + (line->item_tops[i] - line->top) + content_top;
    }
    const int height = line->bottom - line->top;
    shift += height - box->height();
    last_bottom = top + height;
    out.last_line_settled = true;
    out.last_line_baseline = line->bottom;
  }
  out.content_bottom = last_bottom;
  out.grown = last_bottom - old_bottom;
  int predefined = 0;
  litehtml::position& pos = ElementInternals::Pos(owner);
  if (out.grown != 0 && !owner.get_predefined_height(predefined) && pos.height == old_content) {
    pos.height += out.grown;
    const litehtml::css_length& min_height = TagInternals::MinHeight(owner);
    if (!min_height.is_predefined() && min_height.units() == litehtml::css_units_px) {
      pos.height = std::max(pos.height, static_cast<int>(min_height.val()));
    }
  }
  return out;
}

}  // namespace tw::ui
