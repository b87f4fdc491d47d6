/*
 * Builds the four wizard pages once and keeps them as data. Each Page has a ControlParent,
 * pictures, labels and non-owning pointers to the public button and check-box members. Render
 * draws only the current page in a fixed order. Mouse calls resolve to the control under the
 * pointer on that page, and hover and press state is kept between calls. Changing the page clears
 * that state, and each visible change asks the host to repaint through the invalidate callback.
 */
#include "setup/wizard_pages.h"

#include <algorithm>
#include <string>

#include "setup/assets.h"

namespace tw::setup {
namespace {

// Every wizard text uses kWizardFont; only size, weight and colour vary.
Font WizardFont(int px, bool bold, std::uint32_t rgb) {
  Font f;
  f.family = kWizardFont;
  f.pixel_size = px;
  f.bold = bold;
  f.colour = Opaque(rgb);
  return f;
}

// Shared setup for every picture button: no frame, image layout.
void Place(TJXButton& b, const char* name, Rect r) {
  b.name = name;
  b.bounds = r;
  b.ButtonStyle = TU8ButtonStyle::bsNoFrame;
  b.ButtonLayout = TU8ButtonLayout::blImage;
}

}  // namespace

// Build runs in the body, after every member has been initialised, because it needs decode_ and
// the control members.
WizardPages::WizardPages(TextPainter& text, ImageDecoder decode) : text_(text), decode_(decode) {
  Build();
}

void WizardPages::Build() {
  auto load = [this](const char* name) { return decode_(std::string(FindAsset(name))); };
  // These bitmaps are members because the pages' pictures keep pointers to them for the object's
  // lifetime.
  background_ = load("background.jpg");
  logo_ = load("logo.png");
  underline_ = load("underline.png");
  steps_ = load("steps.png");
  close_ = load("close.png");
  badge_ = load("JX_Btn_Number.png");
  const Bitmap quick = load("quick_install.png");
  const Bitmap start = load("start_now.png");

  // The background is each page's first picture, so it is painted under everything else. Control
  // repaint requests reach the host through each parent's invalidate.
  for (Page& p : pages_) {
    p.parent.invalidate = [this] { Repaint(); };
    p.pictures.push_back({{0, 0, 570, 387}, &background_});
  }
  // Registers a button on a page: parent for repaints, badge image, and the list used for painting
  // and hit testing. Push order is paint order, and ButtonAt returns the first match.
  auto add = [this](int page, TJXButton& b) {
    b.SetParent(&pages_[page].parent);
    b.SetBadgeImage(badge_);
    pages_[page].buttons.push_back(&b);
  };
  // The close buttons show one image whatever the state, so hover and press do not change their
  // look.
  auto close = [&](int page, TJXButton& b, const char* name, Rect r) {
    Place(b, name, r);
    b.SetImageNormal(close_);  // one picture for every state
    b.SetImageDown(close_);
    b.SetImageOver(close_);
    b.SetImageDisabled(close_);
    add(page, b);
  };
  // Caption-bearing strip buttons, with their caption centred.
  auto strip = [&](int page, TJXButton& b, const char* name, Rect r, const Bitmap& image) {
    Place(b, name, r);
    b.OneImage = true;
    b.SetStrip(image);
    b.Alignment = TAlignment::taCenter;
    add(page, b);
  };

  // Page 0: welcome.
  pages_[0].pictures.push_back({{220, 42, 123, 123}, &logo_});
  pages_[0].labels.push_back(
      {{169, 178, 232, 33}, "塔沃WiFi   连接你我", WizardFont(23, false, 0xFFFFFF)});
  strip(0, JXButton1, "JXButton1", {187, 240, 194, 49}, quick);
  JXButton1.font = WizardFont(20, true, 0xFFFFFF);
  strip(0, JXButton9, "JXButton9", {457, 334, 84, 14}, load("custom_install.png"));
  close(0, JXButton5, "JXButton5", {546, 6, 15, 15});

  // Page 1: options.
  pages_[1].labels.push_back(
      {{22, 78, 173, 30}, "请选择安装目录： ", WizardFont(16, true, 0xFFFFFF)});
  pages_[1].pictures.push_back({{20, 152, 421, 9}, &underline_});
  strip(1, JXButton11, "JXButton11", {451, 127, 98, 38}, load("browse.png"));
  JXButton11.ShowCaption = true;
  JXButton11.Caption = "浏览";
  JXButton11.font = WizardFont(15, false, 0xFFFFFF);
  // Page 1's install button reuses the picture and the place of JXButton1 on page 0.
  strip(1, JXButton2, "JXButton2", {187, 240, 194, 49}, quick);
  strip(1, JXButton10, "JXButton10", {16, 334, 43, 14}, load("back.png"));
  close(1, JXButton3, "JXButton3", {547, 5, 15, 15});
  const Bitmap on = load("check_on.png"), off = load("check_off.png");
  struct BoxSpec {
    TJXCheckBox* box;
    const char* name;
    const char* caption;
    Rect rect;
    bool checked;
  } boxes[] = {
      {&RzCheckBox2, "RzCheckBox2", "添加桌面快捷方式", {65, 220, 208, 24}, true},
      {&RzCheckBox3, "RzCheckBox3", "创建快速启动项", {65, 244, 200, 24}, false},
      {&RzCheckBox1, "RzCheckBox1", "开机自动启动程序", {65, 267, 208, 24}, false},
  };
  // The check boxes are registered on page 1 only and not through add, so they get no badge image.
  for (const BoxSpec& b : boxes) {
    b.box->name = b.name;
    b.box->Caption = b.caption;
    b.box->bounds = b.rect;
    b.box->font = WizardFont(13, false, 0xFFFFFF);
    b.box->SetCheckImage(on);
    b.box->SetUnCheckImage(off);
    b.box->SetChecked(b.checked);
    b.box->Visible = false;  // created invisible: their first values always apply
    b.box->parent = &pages_[1].parent;
    pages_[1].boxes.push_back(b.box);
  }

  // Page 2: progress.
  pages_[2].pictures.push_back({{220, 42, 123, 123}, &logo_});
  pages_[2].labels.push_back(
      {{168, 178, 232, 33}, "正在安装中...", WizardFont(23, false, 0xFFFFFF)});
  close(2, JXButton6, "JXButton6", {547, 5, 15, 15});

  // Page 3: finish.
  pages_[3].labels.push_back({{169, 56, 232, 33}, "三步轻松上网", WizardFont(23, false, 0xFFFFFF)});
  pages_[3].pictures.push_back({{-3, 131, 562, 132}, &steps_});
  strip(3, JXButton4, "JXButton4", {189, 298, 194, 49}, start);
  close(3, JXButton7, "JXButton7", {547, 5, 15, 15});
}

void WizardPages::Repaint() {
  if (invalidate) invalidate();
}

// An out-of-range or unchanged index is ignored. Hover and press are cleared so that no control on
// the old page keeps its state or receives a later release.
void WizardPages::ShowPage(int index) {
  if (index < 0 || index > 3 || index == page_) return;
  MouseLeaveWindow();
  pressed_button_ = nullptr;
  pressed_box_ = nullptr;
  page_ = index;
  Repaint();
}

void WizardPages::SetProgress(int percent, const std::string& label) {
  // For example, 150 shows 100 and -5 shows 0.
  percent_ = std::clamp(percent, 0, 100);
  progress_label_ = label;
  Repaint();
}

// Each call paints a fresh canvas in this order: fill, pictures, labels, progress (page 2 only),
// buttons, then check boxes on top. Each label is centred in its rect: text 200 px wide in a 232
// px rect starts 16 px in.
Bitmap WizardPages::Render() {
  Bitmap canvas(kWizardWidth, kWizardHeight, Opaque(0x0CA4F3));
  Page& p = Current();
  for (const PagePicture& pic : p.pictures) canvas.Blend(*pic.image, pic.rect.left, pic.rect.top);
  for (const PageLabel& label : p.labels) {
    const TextSize size = text_.Measure(label.text, label.font);
    text_.Draw(canvas, label.rect.left + (label.rect.width - size.width) / 2,
               label.rect.top + (label.rect.height - size.height) / 2, label.text, label.font,
               label.font.colour);
  }
  if (page_ == 2) {
    // RzProgressBar2: track and bar, no border, no text; then Label5 under it.
    const Rect bar = {23, 261, 526, 16};
    canvas.Fill(bar, Opaque(0x0086CB));
    // Integer width: at 50 percent the bar is 526 * 50 / 100 = 263 px.
    canvas.Fill({bar.left, bar.top, bar.width * percent_ / 100, bar.height}, Opaque(0x00EBFC));
    const Font f = WizardFont(15, false, 0x00EBFC);
    const TextSize size = text_.Measure(progress_label_, f);
    // Label5 is centred in the 528 x 31 box at (20, 303).
    text_.Draw(canvas, 20 + (528 - size.width) / 2, 303 + (31 - size.height) / 2, progress_label_,
               f, f.colour);
  }
  for (TJXButton* b : p.buttons) b->Paint(canvas, text_);
  for (TJXCheckBox* b : p.boxes) b->Paint(canvas, text_);
  return canvas;
}

// Hidden buttons are never hit; disabled ones still are here.
TJXButton* WizardPages::ButtonAt(int x, int y) {
  for (TJXButton* b : Current().buttons) {
    if (b->Visible && b->bounds.Contains(x, y)) return b;
  }
  return nullptr;
}

TJXCheckBox* WizardPages::BoxAt(int x, int y) {
  for (TJXCheckBox* b : Current().boxes) {
    if (b->Visible && b->bounds.Contains(x, y)) return b;
  }
  return nullptr;
}

void WizardPages::MouseMove(int x, int y) {
  // While a control is held the hover stays on it, so moving off a pressed button causes no leave
  // or enter until release.
  TJXButton* button = pressed_button_ ? hover_button_ : ButtonAt(x, y);
  TJXCheckBox* box = pressed_box_ ? hover_box_ : BoxAt(x, y);
  if (button != hover_button_) {
    if (hover_button_) hover_button_->MouseLeave();
    hover_button_ = button;
    if (hover_button_) hover_button_->MouseEnter();
  }
  if (box != hover_box_) {
    if (hover_box_) hover_box_->MouseLeave();
    hover_box_ = box;
    if (hover_box_) hover_box_->MouseEnter();
  }
}

bool WizardPages::MouseDown(int x, int y, MouseButton button) {
  // Updates hover first so the control sees enter before down. Buttons win over check boxes where
  // they overlap.
  MouseMove(x, y);
  if (TJXButton* b = ButtonAt(x, y)) {
    pressed_button_ = b;  // the control captures the mouse while a button is held
    b->MouseDown(button);
    return true;
  }
  if (TJXCheckBox* b = BoxAt(x, y)) {
    pressed_box_ = b;
    b->MouseDown(button);
    return true;
  }
  return false;
}

void WizardPages::MouseUp(int x, int y, MouseButton button) {
  TJXButton* b = pressed_button_;
  TJXCheckBox* box = pressed_box_;
  // Press state is cleared before Click, because the handler can change the page or run the whole
  // install.
  pressed_button_ = nullptr;
  pressed_box_ = nullptr;
  // When Click switched the page, ShowPage has already reset hover and press, so the release and
  // the hover refresh are skipped.
  const int page = page_;
  // A release inside delivers the click first, then the release.
  if (b) {
    // Only a left release inside the held control clicks; releasing outside cancels the click.
    if (button == MouseButton::kLeft && b->bounds.Contains(x, y)) b->Click();
    if (page_ == page) b->MouseUp(button);
  } else if (box) {
    if (button == MouseButton::kLeft && box->bounds.Contains(x, y)) box->Click();
    if (page_ == page) box->MouseUp(button);
  }
  if (page_ == page) MouseMove(x, y);
}

// Double clicks reach check boxes only.
void WizardPages::DoubleClick(int x, int y) {
  if (TJXCheckBox* b = BoxAt(x, y)) b->DblClick();
}

void WizardPages::MouseLeaveWindow() {
  if (hover_button_) hover_button_->MouseLeave();
  if (hover_box_) hover_box_->MouseLeave();
  hover_button_ = nullptr;
  hover_box_ = nullptr;
}

// Searches the current page only, so the same name on another page is not found.
TJXButton* WizardPages::Button(const std::string& name) {
  for (TJXButton* b : Current().buttons) {
    if (b->name == name) return b;
  }
  return nullptr;
}

bool WizardPages::ClickButton(const std::string& name) {
  TJXButton* b = Button(name);
  if (!b || !b->Visible || !b->Enabled()) return false;
  // For JXButton1 at {187, 240, 194, 49}, the centre is (284, 264).
  const int x = b->bounds.left + b->bounds.width / 2, y = b->bounds.top + b->bounds.height / 2;
  MouseMove(x, y);
  MouseDown(x, y, MouseButton::kLeft);
  MouseUp(x, y, MouseButton::kLeft);
  return true;
}

}  // namespace tw::setup
