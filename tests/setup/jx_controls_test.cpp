/*
 * Checks the drawn controls without a real renderer. BlockText stands in for the text painter: it
 * measures each character as 8 by 10 pixels, draws text as a solid block and records every call,
 * so caption positions can be read from the calls and from canvas pixels. Strip builds four-frame
 * image strips of solid colours, so the frame a control paints shows up as one colour. Recorder
 * turns button events into a space-separated log. The tests drive state changes through mouse,
 * click, enable and latch calls, then compare the state, the fired handlers and the painted
 * pixels. The glow test follows the blur and mix arithmetic by hand.
 */
#include "setup/jx_controls.h"

#include <gtest/gtest.h>

namespace tw::setup {
namespace {

// Text as solid blocks, 8 x 10 pixels a character, so positions can be read off the bitmap;
// every call is recorded.
class BlockText : public TextPainter {
 public:
  // One recorded Draw: position, text and colour, in call order.
  struct Call {
    int x, y;
    std::string text;
    std::uint32_t colour;
  };
  TextSize Measure(const std::string& text, const Font&) override {
    return {static_cast<int>(text.size()) * 8, 10};
  }
  void Draw(Bitmap& target, int x, int y, const std::string& text, const Font&,
            std::uint32_t colour, int) override {
    calls.push_back({x, y, text, colour});
    // The block is as wide as Measure reports, so drawn text covers exactly its measured area.
    target.Fill({x, y, static_cast<int>(text.size()) * 8, 10}, colour);
  }
  std::vector<Call> calls;
};

// A strip of four frames, each one colour.
Bitmap Strip(int frame_w, int h, const std::uint32_t (&colours)[4]) {
  // Frame i covers columns i * frame_w to i * frame_w + frame_w - 1 over the full height.
  Bitmap b(frame_w * 4, h);
  for (int i = 0; i < 4; ++i) b.Fill({i * frame_w, 0, frame_w, h}, colours[i]);
  return b;
}

struct Recorder {
  // Each handler appends its name and a space, so the whole sequence and its order compare as one
  // string.
  std::string log;
  void Wire(TJXButton& b) {
    b.OnClick = [this] { log += "click "; };
    b.OnMouseEnter = [this] { log += "enter "; };
    b.OnMouseExit = [this] { log += "exit "; };
    b.OnMouseDown = [this] { log += "down "; };
    b.OnMouseUp = [this] { log += "up "; };
  }
};

TEST(JXButtonTest, StateMachine) {
  enum Ev { kEnter, kLeave, kLeftDown, kRightDown, kUp, kClick, kDisable, kEnable, kLatch };
  struct Case {
    const char* name;
    TU8ButtonLayout layout;
    std::vector<Ev> events;
    // As the cases show, state 0 follows a leave, 1 a press or latch, 2 a hover or release, and 3
    // disabling.
    int state;
    const char* fired;
  } cases[] = {
      {"hover", TU8ButtonLayout::blImage, {kEnter}, 2, "enter "},
      {"hover and leave", TU8ButtonLayout::blImage, {kEnter, kLeave}, 0, "enter exit "},
      {"left press", TU8ButtonLayout::blImage, {kEnter, kLeftDown}, 1, "enter down "},
      {"click inside",
       TU8ButtonLayout::blImage,
       {kEnter, kLeftDown, kClick, kUp},
       2,
       "enter down click up "},
      {"right press changes nothing", TU8ButtonLayout::blImage, {kEnter, kRightDown}, 2, "enter "},
      {"release outside", TU8ButtonLayout::blImage, {kLeftDown, kUp}, 2, "down up "},
      {"disabled ignores the mouse", TU8ButtonLayout::blImage, {kDisable, kEnter, kLeave}, 3, ""},
      {"enabled again", TU8ButtonLayout::blImage, {kDisable, kEnable}, 0, ""},
      {"latched ignores enter, leave, press",
       TU8ButtonLayout::blDownImage,
       {kLatch, kEnter, kLeave, kLeftDown},
       1,
       ""},
      {"latched click still fires",
       TU8ButtonLayout::blDownImage,
       {kLatch, kClick, kUp},
       1,
       "click up "},
      {"down-image click needs a press",
       TU8ButtonLayout::blDownImage,
       {kEnter, kClick},
       2,
       "enter "},
      {"down-image press and click",
       TU8ButtonLayout::blDownImage,
       {kLeftDown, kClick, kUp},
       2,
       "down click up "},
  };
  for (const Case& c : cases) {
    // A fresh parent per case counts invalidations for this button alone.
    ControlParent parent;
    int repaints = 0;
    parent.invalidate = [&] { ++repaints; };
    TJXButton b;
    b.SetParent(&parent);
    b.ButtonLayout = c.layout;
    Recorder r;
    r.Wire(b);
    for (Ev e : c.events) {
      switch (e) {
        case kEnter:
          b.MouseEnter();
          break;
        case kLeave:
          b.MouseLeave();
          break;
        case kLeftDown:
          b.MouseDown(MouseButton::kLeft);
          break;
        case kRightDown:
          b.MouseDown(MouseButton::kRight);
          break;
        case kUp:
          b.MouseUp(MouseButton::kLeft);
          break;
        case kClick:
          b.Click();
          break;
        case kDisable:
          b.SetEnabled(false);
          break;
        case kEnable:
          b.SetEnabled(true);
          break;
        case kLatch:
          b.SetDown(true);
          break;
      }
    }
    EXPECT_EQ(b.state(), c.state) << c.name;
    EXPECT_EQ(r.log, c.fired) << c.name;
    // Every case must repaint at least once; adding 1 for an empty event list would let such a
    // case pass without a repaint.
    EXPECT_GT(repaints + static_cast<int>(c.events.empty()), 0) << c.name;
  }
}

TEST(JXButtonTest, GroupsAndSetDown) {
  ControlParent parent;
  TJXButton a, b, c, zero1, zero2;
  for (TJXButton* x : {&a, &b, &c, &zero1, &zero2}) x->SetParent(&parent);
  // Buttons share a group when GroupID is the same nonzero number. Latching b releases a, while c
  // in group 4 stays down.
  a.GroupID = b.GroupID = 3;
  c.GroupID = 4;
  a.SetDown(true);
  c.SetDown(true);
  b.SetDown(true);
  EXPECT_FALSE(a.Down());
  EXPECT_TRUE(b.Down());
  EXPECT_EQ(b.state(), kStateDown);
  EXPECT_EQ(a.state(), kStateNormal);
  EXPECT_TRUE(c.Down()) << "another group is left alone";

  // SetDown does not release group 0, but a press in group 0 does.
  zero1.SetDown(true);
  zero2.SetDown(true);
  EXPECT_TRUE(zero1.Down());
  zero2.MouseDown(MouseButton::kLeft);
  EXPECT_FALSE(zero1.Down());

  // A disabled button keeps its latch.
  b.SetEnabled(false);
  b.SetDown(false);
  EXPECT_TRUE(b.Down());
}

TEST(JXButtonTest, PaintsTheStateFrameOfTheStrip) {
  const std::uint32_t colours[4] = {Opaque(0x111111), Opaque(0x222222), Opaque(0x333333),
                                    Opaque(0x444444)};
  BlockText text;
  struct Case {
    int state;
    std::uint32_t colour;
  } cases[] = {{kStateNormal, colours[0]},
               {kStateDown, colours[1]},
               {kStateOver, colours[2]},
               {kStateDisabled, colours[3]}};
  for (const Case& c : cases) {
    TJXButton b;
    // The button starts at (5, 7) and is 10 by 6. Each frame is 10 by 4, so it covers columns 5 to
    // 14 and rows 7 to 10.
    b.bounds = {5, 7, 10, 6};
    b.ButtonStyle = TU8ButtonStyle::bsNoFrame;
    b.OneImage = true;
    b.SetStrip(Strip(10, 4, colours));  // frames shorter than the button
    if (c.state == kStateDown) b.MouseDown(MouseButton::kLeft);
    if (c.state == kStateOver) b.MouseEnter();
    if (c.state == kStateDisabled) b.SetEnabled(false);
    Bitmap canvas(30, 20, Opaque(0x0000FF));
    b.Paint(canvas, text);
    EXPECT_EQ(canvas.at(5, 7), c.colour) << c.state;
    // (14, 10) is the frame's last column and last row; row 11 and column 15 must show the blue
    // background.
    EXPECT_EQ(canvas.at(14, 10), c.colour) << c.state;
    EXPECT_EQ(canvas.at(14, 11), Opaque(0x0000FF)) << "below the frame: the parent shows";
    EXPECT_EQ(canvas.at(15, 7), Opaque(0x0000FF)) << "only one frame wide";
  }

  // Separate images: a missing disabled image draws nothing but the 3-D frame.
  TJXButton b;
  b.bounds = {0, 0, 6, 4};
  b.SetImageNormal(Bitmap(6, 4, Opaque(0x111111)));
  b.SetEnabled(false);
  Bitmap canvas(6, 4, Opaque(0x0000FF));
  b.Paint(canvas, text);
  EXPECT_EQ(canvas.at(2, 2), Opaque(0x0000FF));
  EXPECT_EQ(canvas.at(0, 2), Opaque(0xFFFFFF));  // highlight left
  EXPECT_EQ(canvas.at(5, 2), Opaque(0xA0A0A0));  // shadow right
  EXPECT_EQ(canvas.at(2, 3), Opaque(0xA0A0A0));  // shadow bottom
}

TEST(JXButtonTest, CaptionAndBadgePositions) {
  struct Case {
    TAlignment align;
    bool badge;
    int x, y;
  } cases[] = {
      // W 100, H 30, caption "abcd" 32 x 10.
      {TAlignment::taLeftJustify, false, 1, 10},
      {TAlignment::taRightJustify, false, 67, 10},
      {TAlignment::taCenter, false, 34, 10},
      {TAlignment::taCenter, true, 24, 10},
  };
  for (const Case& c : cases) {
    TJXButton b;
    // The button is 100 by 30 at (10, 20) and the caption 32 by 10. Left gives x 1, right gives
    // 100 - 32 - 1 = 67, centre gives (100 - 32) / 2 = 34, and y is (30 - 10) / 2 = 10.
    b.bounds = {10, 20, 100, 30};
    b.ShowCaption = true;
    b.Caption = "abcd";
    b.Alignment = c.align;
    b.ButtonStyle = TU8ButtonStyle::bsNoFrame;
    b.ShowNumber = c.badge;
    b.SetNumber(c.badge ? 12 : 0);
    b.SetBadgeImage(Bitmap(18, 18, Opaque(0xFF0000)));
    BlockText text;
    // The canvas starts as 0, so any pixel still 0 was never drawn.
    Bitmap canvas(200, 100);
    b.Paint(canvas, text);
    // The badge number is a second Draw call after the caption.
    ASSERT_EQ(text.calls.size(), c.badge ? 2u : 1u);
    EXPECT_EQ(text.calls[0].x, 10 + c.x);
    EXPECT_EQ(text.calls[0].y, 20 + c.y);
    if (c.badge) {
      // Badge at (W - 18 - 10, 1) = (72, 1); "12" (16 wide) centred in 18 columns.
      EXPECT_EQ(canvas.at(10 + 72, 20 + 1), Opaque(0xFF0000));
      // The column left of the badge stays 0, so the badge is just 18 wide.
      EXPECT_EQ(canvas.at(10 + 71, 20 + 1), 0u);
      EXPECT_EQ(text.calls[1].text, "12");
      EXPECT_EQ(text.calls[1].x, 10 + 72 + 1);
      EXPECT_EQ(text.calls[1].y, 20 + 1);
      EXPECT_EQ(text.calls[1].colour, Opaque(0xFFFFFF));
    }
  }
  // ShowNumber with Number 0: no badge.
  TJXButton b;
  b.ShowNumber = true;
  b.SetBadgeImage(Bitmap(18, 18, Opaque(0xFF0000)));
  BlockText text;
  Bitmap canvas(75, 25);
  b.ButtonStyle = TU8ButtonStyle::bsNoFrame;
  b.Paint(canvas, text);
  // A Number of 0 hides the badge even with ShowNumber on, so where a badge would start stays 0.
  EXPECT_EQ(canvas.at(75 - 28, 1), 0u);
}

TEST(GlowTest, ThreePassesOverOneDarkPixelByHand) {
  // A 3 x 1 text picture whose middle pixel is text. Mask row (5 cells, borders 0):
  // pass 1: 255 at x=2, then x1 = 255/4 = 63, x2 = (63+0)/4 = 15, x3 = 15/4 = 3
  // pass 2: x1 = 63, x2 = (63+3)/4 = 16, x3 = 4; pass 3: the same, 63 16 4.
  // a = m*160/256 = 39, 10, 2; over black: a*255/256 = 38, 9, 1.
  Bitmap text(3, 1, Opaque(0xFFFFFF));
  text.at(1, 0) = Opaque(0x000000);
  Bitmap area(3, 1, Opaque(0x000000));
  ApplyGlow(text, area, 0xFFFFFF);
  // The hand-worked values 38, 9 and 1 appear as 0x26, 0x09 and 0x01 in every channel.
  EXPECT_EQ(area.at(0, 0), Opaque(0x262626));
  EXPECT_EQ(area.at(1, 0), Opaque(0x090909));
  EXPECT_EQ(area.at(2, 0), Opaque(0x010101));

  // A coloured area mixes per channel: (255-39)*200/256 + 39*255/256 = 168 + 38 = 207 (0xCF)
  Bitmap tinted(3, 1, Opaque(0xC80000));
  ApplyGlow(text, tinted, 0xFFFFFF);
  // Red mixes to 0xCF. Green and blue start at 0, so only the glow's 38 (0x26) remains.
  EXPECT_EQ(tinted.at(0, 0), Opaque(0xCF2626));

  // No text: a = 0 everywhere, and the mix still scales by 255/256 (0x34 -> 0x33).
  Bitmap plain(3, 1, Opaque(0xFFFFFF));
  Bitmap same(3, 1, Opaque(0x123456));
  ApplyGlow(plain, same, 0xFFFFFF);
  // Each channel becomes c * 255 / 256 rounded down: 0x12 to 0x11, 0x34 to 0x33, 0x56 to 0x55.
  EXPECT_EQ(same.at(1, 0), Opaque(0x113355));
}

TEST(JXCheckBoxTest, ClickOrderStatesAndFrames) {
  TJXCheckBox box;
  std::vector<std::string> log;
  // The log shows each handler seeing the value from before its own toggle.
  box.OnClick = [&] { log.push_back(std::string("click sees ") + (box.Checked() ? "1" : "0")); };
  box.OnDblClick = [&] { log.push_back(std::string("dbl sees ") + (box.Checked() ? "1" : "0")); };
  box.MouseDown(MouseButton::kLeft);
  EXPECT_EQ(box.state(), kStateDown);
  box.Click();
  box.MouseUp(MouseButton::kLeft);
  // Releasing after a press leaves the box hot, not normal.
  EXPECT_EQ(box.state(), kStateOver);
  EXPECT_TRUE(box.Checked());
  // A double click: its first click, then the double-click toggles again.
  box.Click();
  box.DblClick();
  // Unchecked, click checks, click unchecks and the double click checks again, so the box ends
  // checked.
  EXPECT_EQ(log, (std::vector<std::string>{"click sees 0", "click sees 1", "dbl sees 0"}));
  EXPECT_TRUE(box.Checked());
  // A right press changes no state.
  box.MouseDown(MouseButton::kRight);
  EXPECT_EQ(box.state(), kStateOver);

  box.SetEnabled(false);
  EXPECT_EQ(box.state(), kStateDisabled);
  box.SetChecked(false);
  EXPECT_TRUE(box.Checked()) << "a disabled box keeps its value";
  box.MouseEnter();
  EXPECT_EQ(box.state(), kStateDisabled);

  // Frames: normal, hot, pressed, disabled at columns 0, 22, 44, 66; drawn at (0, 3).
  const std::uint32_t colours[4] = {Opaque(0x010101), Opaque(0x020202), Opaque(0x030303),
                                    Opaque(0x040404)};
  struct Case {
    int state;
    std::uint32_t colour;
  } cases[] = {{kStateNormal, colours[0]},
               {kStateOver, colours[1]},
               {kStateDown, colours[2]},
               {kStateDisabled, colours[3]}};
  for (const Case& c : cases) {
    TJXCheckBox b;
    b.Caption = "ab";
    b.SetCheckImage(Strip(22, 20, colours));
    // Checked, so the check strip's frame for the state is painted.
    b.SetChecked(true);
    if (c.state == kStateOver) b.MouseEnter();
    if (c.state == kStateDown) b.MouseDown(MouseButton::kLeft);
    if (c.state == kStateDisabled) b.SetEnabled(false);
    BlockText text;
    Bitmap canvas(100, 24);
    b.Paint(canvas, text);
    EXPECT_EQ(canvas.at(0, 3), c.colour) << c.state;
    // The frame is 22 by 20 drawn at (0, 3), so (21, 22) is its last pixel and row 2 above it
    // stays 0.
    EXPECT_EQ(canvas.at(21, 22), c.colour) << c.state;
    EXPECT_EQ(canvas.at(0, 2), 0u);
    ASSERT_EQ(text.calls.size(), 1u);
    // The caption starts at x 24, two columns past the 22-wide frame. Its y is 3 + (20 - 10) / 2 =
    // 7.
    EXPECT_EQ(text.calls[0].x, 24);
    EXPECT_EQ(text.calls[0].y, 7);
  }
  // Unchecked with no unchecked strip: only the caption.
  TJXCheckBox b;
  b.SetCheckImage(Strip(22, 20, colours));
  BlockText text;
  Bitmap canvas(100, 24);
  b.Paint(canvas, text);
  // Unchecked with only a checked strip set, the box area stays unpainted.
  EXPECT_EQ(canvas.at(5, 10), 0u);
}

}  // namespace
}  // namespace tw::setup
