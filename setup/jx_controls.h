// The wizard's picture controls: TJXButton (one image or strip frame per state, an optional
// caption, a white glowing caption, latching groups, a number badge) and TJXCheckBox (a
// strip of four frames per checked state and a caption). Neither has a window of its own:
// the page they sit on forwards mouse events to them and they paint onto its bitmap.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "setup/bitmap.h"

namespace tw::setup {

enum class TU8ButtonLayout { blImage, blDownImage };
enum class TU8ButtonStyle { bsDefault, bsFlat, bsNoFrame };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class MouseButton { kLeft, kRight, kMiddle };

// Visual states shared by both controls.
inline constexpr int kStateNormal = 0;
inline constexpr int kStateDown = 1;
inline constexpr int kStateOver = 2;
inline constexpr int kStateDisabled = 3;

class TJXButton;

// What the controls need of the page they sit on: their sibling buttons (for groups) and
// a way to ask for a repaint.
struct ControlParent {
  std::vector<TJXButton*> buttons;
  std::function<void()> invalidate;
};

// The glowing caption's blur over a picture of the text drawn on the glow colour:
// mask cells of pixels that differ from glow are set to 255 and smoothed in place with
// their four neighbours, `passes` times; area (the target's pixels under the text, the
// same size) is then mixed towards glow by mask * strength / 256. The caller draws the
// text again over area.
void ApplyGlow(const Bitmap& text_on_glow, Bitmap& area, std::uint32_t glow_rgb, int passes = 3,
               int strength = 160);

class TJXButton {
 public:
  TJXButton();  // 75 x 25, the defaults of every property
  ~TJXButton();
  TJXButton(const TJXButton&) = delete;
  TJXButton& operator=(const TJXButton&) = delete;

  // Placement on the parent; the button joins its parent's list.
  void SetParent(ControlParent* parent);
  Rect bounds;  // left, top, width, height on the parent

  std::string name;  // for scripts and tests ("JXButton1")
  std::string Caption;
  Font font;
  bool Visible = true;
  bool TextShadow = false;
  bool ShowCaption = false;
  int GroupID = 0;
  bool OneImage = false;
  bool ShowNumber = false;
  TAlignment Alignment = TAlignment::taLeftJustify;
  TU8ButtonStyle ButtonStyle = TU8ButtonStyle::bsDefault;
  TU8ButtonLayout ButtonLayout = TU8ButtonLayout::blImage;

  void SetImageNormal(Bitmap image) { SetImage(ImageNormal, std::move(image)); }
  void SetImageDown(Bitmap image) { SetImage(ImageDown, std::move(image)); }
  void SetImageOver(Bitmap image) { SetImage(ImageOver, std::move(image)); }
  void SetImageDisabled(Bitmap image) { SetImage(ImageDisabled, std::move(image)); }
  void SetStrip(Bitmap image) { SetImage(Image, std::move(image)); }
  void SetBadgeImage(Bitmap image) { badge_ = std::move(image); }
  void SetNumber(int number);
  int Number() const { return number_; }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Down() const { return down_; }
  void SetDown(bool value);
  int state() const { return state_; }

  // Mouse events as the parent delivers them. A press and release inside the button
  // deliver MouseDown, then Click, then MouseUp.
  void MouseEnter();
  void MouseLeave();
  void MouseDown(MouseButton button);
  void MouseUp(MouseButton button);
  void Click();

  std::function<void()> OnClick, OnMouseEnter, OnMouseExit, OnMouseDown, OnMouseUp;

  // Paints the button onto the parent's bitmap at bounds.
  void Paint(Bitmap& parent, TextPainter& text) const;

  // Where the caption goes for a text of size tw x th: (x, y) in the button.
  TextSize CaptionOrigin(int tw, int th) const;
  bool BadgeShown() const { return ShowNumber && number_ > 0; }

 private:
  void SetImage(Bitmap& slot, Bitmap image);
  void Invalidate();
  void ReleaseGroup();
  bool LatchedDown() const { return ButtonLayout == TU8ButtonLayout::blDownImage && down_; }

  ControlParent* parent_ = nullptr;
  Bitmap ImageNormal, ImageDown, ImageOver, ImageDisabled, Image;
  Bitmap badge_;
  int number_ = 0;
  bool enabled_ = true;
  bool down_ = false;
  int state_ = kStateNormal;
};

class TJXCheckBox {
 public:
  TJXCheckBox();  // 100 x 24
  Rect bounds;
  std::string name;
  std::string Caption;
  Font font;
  bool Visible = true;
  ControlParent* parent = nullptr;

  void SetCheckImage(Bitmap image);
  void SetUnCheckImage(Bitmap image);
  bool Checked() const { return checked_; }
  // Only an enabled box takes a new value.
  void SetChecked(bool value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int state() const { return state_; }

  void MouseEnter();
  void MouseLeave();
  void MouseDown(MouseButton button);
  void MouseUp(MouseButton button);
  void Click();
  void DblClick();

  std::function<void()> OnClick, OnDblClick, OnMouseEnter, OnMouseExit, OnMouseDown, OnMouseUp;

  void Paint(Bitmap& parent, TextPainter& text) const;
  // The strip's columns shown in a state: 0 normal, 22 hot, 44 pressed, 66 disabled.
  static int FrameColumn(int state);

 private:
  void Invalidate();
  Bitmap check_, uncheck_;
  bool checked_ = false;
  bool enabled_ = true;
  int state_ = kStateNormal;
};

}  // namespace tw::setup
