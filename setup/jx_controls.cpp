/*
 * Implements the wizard's picture buttons and check boxes and the glow drawn under shadowed
 * captions. A button adds itself to its ControlParent's list, and that list is what ReleaseGroup
 * scans to release other buttons with the same GroupID. Each visible change calls the parent's
 * invalidate callback. The mouse methods move state_ among the four kState values, and Paint uses
 * state_ to choose a strip frame or a per-state image, then draws frame, caption and badge over it
 * in that order. The check box keeps checked_ apart from state_ and takes its 22 x 20 frame from
 * one of two strips.
 */
#include "setup/jx_controls.h"

#include <algorithm>

namespace tw::setup {
namespace {

constexpr std::uint32_t kGlowColour = 0xFFFFFF;
constexpr std::uint32_t kHighlight = Opaque(0xFFFFFF);  // 3-D frame, top and left
constexpr std::uint32_t kShadow = Opaque(0xA0A0A0);     // 3-D frame, bottom and right

// Drops the alpha byte, so ApplyGlow's comparison looks only at colour.
std::uint32_t Rgb(std::uint32_t argb) { return argb & 0xFFFFFF; }

}  // namespace

void ApplyGlow(const Bitmap& text_on_glow, Bitmap& area, std::uint32_t glow_rgb, int passes,
               int strength) {
  const int w = text_on_glow.width(), h = text_on_glow.height();
  // Empty or mismatched bitmaps leave area untouched.
  if (w <= 0 || h <= 0 || area.width() != w || area.height() != h) return;
  // The mask has a zero border one cell wide, so neighbour reads never leave it; the border stays
  // 0 and the glow fades toward the edges. For example, w=3 and h=2 give mw=5 and 20 cells.
  const int mw = w + 2;
  std::vector<int> mask(static_cast<std::size_t>(mw) * (h + 2), 0);
  auto m = [&](int x, int y) -> int& { return mask[static_cast<std::size_t>(y) * mw + x]; };
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Text pixels are stamped back to 255 before every pass, so the text core stays full while
        // the halo spreads one cell further each pass.
        if (Rgb(text_on_glow.at(x, y)) != (glow_rgb & 0xFFFFFF)) m(x + 1, y + 1) = 255;
      }
    }
    // In place, row by row: the upper and left neighbours are already this pass's values.
    for (int y = 1; y <= h; ++y) {
      for (int x = 1; x <= w; ++x) {
        // The sum shifted right by two is the mean of four; a cell with a single 255 neighbour
        // becomes 63.
        m(x, y) = (m(x, y - 1) + m(x, y + 1) + m(x - 1, y) + m(x + 1, y)) >> 2;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // a runs from 0 to 255*strength/256; a full mask at strength 160 gives 159.
      const std::uint32_t a = static_cast<std::uint32_t>(m(x + 1, y + 1) * strength) >> 8;
      const std::uint32_t px = area.at(x, y);
      // The pixel keeps its alpha, and each colour channel is mixed toward glow: c=0, g=255, a=159
      // gives (96*0+159*255)>>8 = 158.
      std::uint32_t out = px & 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t c = (px >> shift) & 0xFF, g = (glow_rgb >> shift) & 0xFF;
        out |= (((255 - a) * c + a * g) >> 8) << shift;
      }
      area.at(x, y) = out;
    }
  }
}

// ---------------------------------------------------------------- TJXButton

TJXButton::TJXButton() { bounds = {0, 0, 75, 25}; }

// Taking the button out of the parent's list keeps ReleaseGroup from reaching a destroyed button,
// so the parent must outlive it.
TJXButton::~TJXButton() {
  if (parent_) {
    auto& list = parent_->buttons;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TJXButton::SetParent(ControlParent* parent) {
  parent_ = parent;
  if (parent_) parent_->buttons.push_back(this);
}

void TJXButton::Invalidate() {
  if (parent_ && parent_->invalidate) parent_->invalidate();
}

void TJXButton::SetImage(Bitmap& slot, Bitmap image) {
  slot = std::move(image);
  Invalidate();
}

// An unchanged number skips the repaint.
void TJXButton::SetNumber(int number) {
  if (number == number_) return;
  number_ = number;
  Invalidate();
}

// down_ is left as it is; only the visual state is reset.
void TJXButton::SetEnabled(bool enabled) {
  enabled_ = enabled;
  state_ = enabled ? kStateNormal : kStateDisabled;
  Invalidate();
}

// SetDown(false) acts only on enabled buttons that are down, so disabled group members keep their
// state.
void TJXButton::ReleaseGroup() {
  if (!parent_) return;
  for (TJXButton* other : parent_->buttons) {
    if (other != this && other->GroupID == GroupID) other->SetDown(false);
  }
}

// A sibling's own SetDown(false) releases the group again; the chain ends because buttons already
// at the requested value return here.
void TJXButton::SetDown(bool value) {
  if (!enabled_ || down_ == value) return;
  if (GroupID != 0) ReleaseGroup();
  down_ = value;
  state_ = down_ ? kStateDown : kStateNormal;
  Invalidate();
}

// A latched button keeps its down look while hovered.
void TJXButton::MouseEnter() {
  if (!enabled_ || LatchedDown()) return;
  if (OnMouseEnter) OnMouseEnter();
  state_ = kStateOver;
  Invalidate();
}

void TJXButton::MouseLeave() {
  if (!enabled_ || LatchedDown()) return;
  if (OnMouseExit) OnMouseExit();
  state_ = kStateNormal;
  Invalidate();
}

// Right and middle presses, and presses on a latched button, are ignored.
void TJXButton::MouseDown(MouseButton button) {
  if (button != MouseButton::kLeft || LatchedDown()) return;
  state_ = kStateDown;
  // Group 0 too: a press releases every other pressed button of the same group.
  ReleaseGroup();
  Invalidate();
  if (OnMouseDown) OnMouseDown();
}

// OnMouseUp fires even when the state did not change.
void TJXButton::MouseUp(MouseButton) {
  if (!LatchedDown() && state_ == kStateDown) {
    state_ = kStateOver;
    Invalidate();
  }
  if (OnMouseUp) OnMouseUp();
}

// In blDownImage layout a click counts only while the button shows pressed; other layouts fall
// back to the hover look.
void TJXButton::Click() {
  if (ButtonLayout == TU8ButtonLayout::blDownImage) {
    if (state_ != kStateDown) return;
  } else {
    state_ = kStateOver;
  }
  Invalidate();
  if (OnClick) OnClick();
}

// x is returned in width and y in height. For example, w=75, tw=35, centred and badge shown gives
// x = 40/2 - 10 = 10.
TextSize TJXButton::CaptionOrigin(int tw, int th) const {
  const int w = bounds.width, h = bounds.height;
  const int badge_shift = BadgeShown() ? 10 : 0;
  if (!TextShadow) {
    int x = 1;
    if (Alignment == TAlignment::taRightJustify) x = w - tw - 1;
    if (Alignment == TAlignment::taCenter) x = (w - tw) / 2 - badge_shift;
    return {x, (h - th) / 2};
  }
  switch (Alignment) {
    case TAlignment::taLeftJustify:
      return {0, 0};
    case TAlignment::taRightJustify:
      return {w - tw - 1, 0};
    case TAlignment::taCenter:
      return {(w - tw) / 2 - badge_shift, (h - th) / 2};
  }
  return {0, 0};
}

void TJXButton::Paint(Bitmap& parent, TextPainter& text) const {
  if (!Visible) return;
  const int w = bounds.width, h = bounds.height;
  const int ox = bounds.left, oy = bounds.top;
  // 1. The state's picture.
  if (OneImage) {
    // The strip holds four frames side by side, indexed by state_; a 300-wide strip gives 75-wide
    // frames, and the hover frame starts at x=150.
    const int frame = Image.width() / 4;
    Bitmap cell(w, h);
    cell.Copy(Image.Crop({state_ * frame, 0, std::min(frame, w), std::min(Image.height(), h)}), 0,
              0);
    parent.Blend(cell, ox, oy);
  } else {
    // The array order follows the kState values.
    const Bitmap* images[] = {&ImageNormal, &ImageDown, &ImageOver, &ImageDisabled};
    parent.Blend(*images[state_], ox, oy);
  }
  // 2. The 3-D frame.
  if (ButtonStyle == TU8ButtonStyle::bsDefault) {
    parent.Fill({ox, oy, w, 1}, kHighlight);
    parent.Fill({ox, oy, 1, h}, kHighlight);
    parent.Fill({ox, oy + h - 1, w, 1}, kShadow);
    parent.Fill({ox + w - 1, oy, 1, h}, kShadow);
  }
  // 3. The caption.
  if (ShowCaption && !Caption.empty()) {
    const TextSize size = text.Measure(Caption, font);
    const TextSize at = CaptionOrigin(size.width, size.height);
    if (!TextShadow) {
      text.Draw(parent, ox + at.width, oy + at.height, Caption, font, font.colour);
    } else {
      // The glow area runs from the caption origin to the button's right and bottom edges.
      const int gw = w - at.width, gh = h - at.height;
      if (gw > 0 && gh > 0) {
        // The text is drawn on opaque glow colour so that ApplyGlow finds it as the pixels that
        // differ from the glow.
        Bitmap work(gw, gh, Opaque(kGlowColour));
        text.Draw(work, 0, 0, Caption, font, font.colour, gw);
        // The glow is mixed into a copy of the parent's pixels, the text is drawn sharp over it,
        // and the result is copied back.
        Bitmap area = parent.Crop({ox + at.width, oy + at.height, gw, gh});
        ApplyGlow(work, area, kGlowColour);
        text.Draw(area, 0, 0, Caption, font, font.colour, gw);
        parent.Copy(area, ox + at.width, oy + at.height);
      }
    }
  }
  // 4. The badge: its picture at the top right and the number centred over it.
  if (BadgeShown()) {
    // The badge sits 10 pixels from the right edge; its number is centred in an 18-pixel span
    // starting at bx.
    const int bx = w - badge_.width() - 10;
    parent.Blend(badge_, ox + bx, oy + 1);
    Font small = font;
    small.pixel_size = 12;  // 9 points at 96 dots per inch
    small.bold = false;
    const std::string digits = std::to_string(number_);
    const TextSize size = text.Measure(digits, small);
    // For digits 8 pixels wide, the number starts at bx+5.
    text.Draw(parent, ox + bx + (18 - size.width) / 2, oy + 1, digits, small, Opaque(0xFFFFFF));
  }
}

// ---------------------------------------------------------------- TJXCheckBox

TJXCheckBox::TJXCheckBox() { bounds = {0, 0, 100, 24}; }

void TJXCheckBox::Invalidate() {
  if (parent && parent->invalidate) parent->invalidate();
}

void TJXCheckBox::SetCheckImage(Bitmap image) {
  check_ = std::move(image);
  Invalidate();
}

void TJXCheckBox::SetUnCheckImage(Bitmap image) {
  uncheck_ = std::move(image);
  Invalidate();
}

// A disabled box ignores the new value.
void TJXCheckBox::SetChecked(bool value) {
  if (!enabled_ || value == checked_) return;
  checked_ = value;
  Invalidate();
}

void TJXCheckBox::SetEnabled(bool enabled) {
  enabled_ = enabled;
  state_ = enabled ? kStateNormal : kStateDisabled;
  Invalidate();
}

void TJXCheckBox::MouseEnter() {
  if (!enabled_) return;
  if (OnMouseEnter) OnMouseEnter();
  state_ = kStateOver;
  Invalidate();
}

void TJXCheckBox::MouseLeave() {
  if (!enabled_) return;
  if (OnMouseExit) OnMouseExit();
  state_ = kStateNormal;
  Invalidate();
}

void TJXCheckBox::MouseDown(MouseButton button) {
  if (button != MouseButton::kLeft) return;
  state_ = kStateDown;
  Invalidate();
  if (OnMouseDown) OnMouseDown();
}

void TJXCheckBox::MouseUp(MouseButton) {
  if (state_ == kStateDown) {
    state_ = kStateOver;
    Invalidate();
  }
  if (OnMouseUp) OnMouseUp();
}

// The toggle ignores enabled_ and comes after OnClick, so the handler sees the old value.
void TJXCheckBox::Click() {
  if (OnClick) OnClick();
  checked_ = !checked_;
  Invalidate();
}

void TJXCheckBox::DblClick() {
  if (OnDblClick) OnDblClick();
  checked_ = !checked_;
  Invalidate();
}

// Maps a state to the left edge of its 22-pixel-wide frame.
int TJXCheckBox::FrameColumn(int state) {
  switch (state) {
    case kStateOver:
      return 22;
    case kStateDown:
      return 44;
    case kStateDisabled:
      return 66;
    default:
      return 0;
  }
}

void TJXCheckBox::Paint(Bitmap& parent, TextPainter& text) const {
  if (!Visible) return;
  // With an empty strip no picture is drawn but the caption still is; the frame goes at top+3 and
  // the caption at left+24.
  const Bitmap& strip = checked_ ? check_ : uncheck_;
  if (!strip.empty()) {
    Bitmap frame(22, 20);
    frame.Copy(strip.Crop({FrameColumn(state_), 0, 22, 20}), 0, 0);
    parent.Blend(frame, bounds.left, bounds.top + 3);
  }
  if (!Caption.empty()) {
    const TextSize size = text.Measure(Caption, font);
    text.Draw(parent, bounds.left + 24, bounds.top + (bounds.height - size.height) / 2, Caption,
              font, font.colour);
  }
}

}  // namespace tw::setup
