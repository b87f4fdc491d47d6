// Line boxes as browsers stack them, over litehtml 0.6's: every line keeps its block's strut
// (a line holding only inline blocks still has the block's line height about its baseline),
// half the leading above the text is rounded down (litehtml rounds it up: text with an odd
// leading stood a pixel low) and `vertical-align: middle` centres a box on the baseline
// raised by half the x-height of the block's font. After litehtml laid an element's lines
// out, their items are placed again, the lines after a line that grew or shrank move with
// it, and so does the element's height when its content gives it. Table cells centre their
// content rounding half a pixel down. Internal to the renderer.
#pragma once

#include <litehtml/litehtml.h>

namespace tw::ui {

// What settling an element's lines found: how much taller its content became, and the
// baseline of its last line (pixels above that line's bottom), when that line was settled.
struct SettledLines {
  int grown = 0;
  bool last_line_settled = false;
  int last_line_baseline = 0;
  int content_bottom = 0;  // the bottom of the last box, after settling
};

// Places the items of each line box of `owner` again (see above). Idempotent only over a
// fresh layout: call it once after each litehtml render of `owner`.
SettledLines SettleLineBoxes(litehtml::html_tag& owner);

// An element of litehtml's class Base whose lines are settled after each layout.
template <typename Base>
class LineSettledTag : public Base {
 public:
  using Base::Base;

  int render(int x, int y, int max_width, bool second_pass = false) override {
    settled_ = false;
    const int width = Base::render(x, y, max_width, second_pass);
    // An inline block renders itself again at its final width from inside; that pass
    // settled the lines already.
    if (!settled_) {
      result_ = SettleLineBoxes(*this);
      settled_ = true;
    }
    return width;
  }

  int get_base_line() override {
    if (!result_.last_line_settled || this->is_replaced()) return Base::get_base_line();
    return result_.last_line_baseline + this->content_margins_bottom();
  }

  // Table cells: the content centred with an odd pixel left above it (litehtml gives it to
  // the space below), from the settled height of the content.
  void apply_vertical_align() override {
    if (this->m_boxes.empty()) return;
    const int content = result_.content_bottom;
    int add = 0;
    if (this->m_pos.height > content) {
      switch (this->get_vertical_align()) {
        case litehtml::va_middle:
          add = (this->m_pos.height - content + 1) / 2;
          break;
        case litehtml::va_bottom:
          add = this->m_pos.height - content;
          break;
        default:
          break;
      }
    }
    if (add != 0) {
      for (auto& box : this->m_boxes) box->y_shift(add);
    }
  }

 private:
  bool settled_ = false;
  SettledLines result_;
};

}  // namespace tw::ui
