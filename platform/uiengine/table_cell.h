// A table cell (td, th): litehtml's own class, its lines settled (line_layout.h), and its
// `width` taken as browsers take it: the width of its content box. litehtml sizes a column
// by the cell's width as though it held the padding and borders too, so a column of
// `width: 70px` with 1px padding came out 2px narrower than in a browser. Internal to the
// renderer.
#pragma once

#include <litehtml/el_td.h>

#include "platform/uiengine/line_layout.h"

namespace tw::ui {

class TableCell : public LineSettledTag<litehtml::el_td> {
 public:
  using LineSettledTag::LineSettledTag;

  litehtml::css_length get_css_width() const override {
    litehtml::css_length width = LineSettledTag::get_css_width();
    if (width.is_predefined() || width.units() != litehtml::css_units_px) return width;
    width.set_value(width.val() + static_cast<float>(m_padding.left + m_padding.right +
                                                     m_borders.left + m_borders.right),
                    litehtml::css_units_px);
    return width;
  }
};

}  // namespace tw::ui
