// The wizard's window on a display (GTK 3): a borderless, centred 567 x 387 window that
// shows the page bitmap of WizardPages, routes the mouse to its controls, drags by the
// background, holds the install-folder entry on page 1, and asks for folders with the
// desktop's folder chooser. Pictures are decoded with cairo (PNG, libpng) and gdk-pixbuf
// (JPEG, libjpeg); text is drawn with pango.
#pragma once

#include <memory>
#include <string>

#include "setup/bitmap.h"
#include "setup/main_form.h"
#include "setup/platform_host.h"

namespace tw::setup {

// PNG or JPEG bytes to a bitmap; empty for a damaged or truncated picture.
Bitmap DecodePicture(const std::string& bytes);

// Text through pango onto bitmaps.
std::unique_ptr<TextPainter> MakeTextPainter();

// Writes a bitmap as a PNG file; false on failure.
bool SaveBitmapPng(const Bitmap& bitmap, const std::string& path);

// True when GTK can open the display.
bool WizardDisplayAvailable();

class WizardWindow;

// The host of a visible wizard: the window operations go to the GTK window, the rest to
// the platform.
class WizardHost : public PlatformHost {
 public:
  WizardHost();
  ~WizardHost() override;

  // Creates the window for form and wires its buttons; then Run shows it and runs the
  // loop until the window closes. script (may be empty) names a file of automation
  // commands run once the window is on screen:
  //   click NAME        a left click on the button NAME of the visible page
  //   type TEXT         replaces the install-folder entry's text
  //   wait-page N       waits (at most 60 s) until page N shows
  //   wait-progress N   waits (at most 60 s) until the progress page's bar is at N % or
  //                     beyond, then runs the next command at once (a screenshot there
  //                     shows the install under way)
  //   screenshot FILE   the window as it is on screen, as a PNG
  //   close             the window's close (as a close button)
  void Attach(TMain_Frm& form);
  int Run(const std::string& script);

  void ShowWindow() override;
  void ShowPage(int index) override;
  void SetProgress(int percent, const std::string& label) override;
  void ProcessMessages() override;
  void CloseWindow() override;
  std::string BrowseForFolder() override;
  BoxResult MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons,
                       BoxIcon icon) override;

 private:
  std::unique_ptr<WizardWindow> window_;
};

}  // namespace tw::setup
