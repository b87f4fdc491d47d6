// The wizard's four pages as pictures, labels and picture controls at their places, drawn
// into one 567 x 387 bitmap, with the mouse routed to the control under it. The window
// around it (and the install-folder edit box, a native entry) is the host's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/bitmap.h"
#include "setup/jx_controls.h"

namespace tw::setup {

inline constexpr int kWizardWidth = 567;
inline constexpr int kWizardHeight = 387;
// The font that stands in for the system's "微软雅黑" (the client pins the same one).
inline constexpr char kWizardFont[] = "WenQuanYi Micro Hei";
// Where the install-folder edit box sits on page 1.
inline constexpr Rect kSetupPathRect = {21, 131, 418, 29};

struct PagePicture {
  Rect rect;
  const Bitmap* image;
};

struct PageLabel {
  Rect rect;
  std::string text;
  Font font;
};

class WizardPages {
  // First, so that the controls (which leave their page's list when destroyed) go before it.
  struct Page {
    ControlParent parent;
    std::vector<PagePicture> pictures;
    std::vector<PageLabel> labels;
    std::vector<TJXButton*> buttons;
    std::vector<TJXCheckBox*> boxes;
  };
  Page pages_[4];

 public:
  // decode turns the embedded PNG / JPEG bytes into bitmaps (an empty bitmap when a picture
  // is damaged: the page or control then draws without it).
  WizardPages(TextPainter& text, ImageDecoder decode);

  int page() const { return page_; }
  void ShowPage(int index);
  // Bar position (0..100) and the text of Label5.
  void SetProgress(int percent, const std::string& label);
  int percent() const { return percent_; }

  Bitmap Render();

  // Mouse input in window coordinates. MouseDown is false when no control is under the
  // pointer (a press on the background drags the window).
  void MouseMove(int x, int y);
  bool MouseDown(int x, int y, MouseButton button);
  void MouseUp(int x, int y, MouseButton button);
  void DoubleClick(int x, int y);
  void MouseLeaveWindow();

  // The control of that name on the visible page ("JXButton1"), or null.
  TJXButton* Button(const std::string& name);
  // Presses and releases the left button at the centre of a visible button, as a user would.
  bool ClickButton(const std::string& name);

  std::function<void()> invalidate;

  TJXButton JXButton1, JXButton2, JXButton3, JXButton4, JXButton5, JXButton6, JXButton7, JXButton9,
      JXButton10, JXButton11;
  TJXCheckBox RzCheckBox1, RzCheckBox2, RzCheckBox3;

 private:
  void Build();
  void Repaint();
  Page& Current() { return pages_[static_cast<std::size_t>(page_)]; }
  TJXButton* ButtonAt(int x, int y);
  TJXCheckBox* BoxAt(int x, int y);

  TextPainter& text_;
  ImageDecoder decode_;
  Bitmap background_, logo_, underline_, steps_, close_, badge_;
  int page_ = 0;
  int percent_ = 0;
  std::string progress_label_ = "已安装...0%";
  TJXButton* hover_button_ = nullptr;
  TJXCheckBox* hover_box_ = nullptr;
  TJXButton* pressed_button_ = nullptr;
  TJXCheckBox* pressed_box_ = nullptr;
};

}  // namespace tw::setup
