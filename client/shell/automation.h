// Headless automation: drives the real client from a script, one command a line, and
// answers each with one JSON line.
//
//   value SELECTOR TEXT   set the control value of the first match
//   press SELECTOR        a button press on the first match, routed as a click is (straight
//                         to the element: whatever lies over it is not asked)
//   click X Y             a left click at the window point X Y, as the mouse gives it: the
//                         pointer moves there, then a press and a release that the
//                         document hit-tests (a point in the title band moves the window
//                         instead); answers the element hit
//   click SELECTOR        the same at the centre of the first match's border box; an error
//                         (after the click) when the point hits something that is neither
//                         the element nor inside it, such as an overlay taking the click
//   key SELECTOR CODE     a key release on the first match (13 = Enter)
//   timer ID              fire the main window's timer ID now
//   wait [MS]             run the loop until no request is in flight (default 15000 ms)
//   query SELECTOR        tag, class, attributes, inline style, state, text, value and the
//                         border box [x, y, width, height] (null when not rendered)
//   html SELECTOR         outer HTML of the first match
//   screenshot FILE [SCALE]  render the main window into a PNG, at SCALE (1 to 4) pixels
//                         to a unit as a HiDPI screen shows it (default 1)
//   popup NAME [FILE]     open the "contact" or "about" window as its title-bar menu item
//                         does, let its own requests be answered (at most 15 s), and answer
//                         its class, the text of every element with an id and its outer
//                         HTML; with FILE, render it into that PNG. The window is closed.
//   heap                  the bytes the process holds on its heap now
//   quit                  end the process as the tray's quit item does
//
// A SELECTOR with spaces may be written in double quotes; unquoted, it is everything up
// to the last word for commands that take a further argument, the rest of the line
// otherwise. Blank lines and lines starting with '#' are skipped.
#pragma once

#include <iosfwd>
#include <string>

#include "client/core/main_window.h"

namespace tw::client {

class Automation {
 public:
  explicit Automation(htmlayout::CMainWindow& window) : window_(window) {}

  // Runs one command; returns its JSON answer (one line, no newline), or "" for a line
  // that carries no command. Sets *quit for "quit".
  std::string Execute(const std::string& line, bool* quit);
  // Reads commands until "quit" or end of input; returns true when "quit" was read.
  bool Run(std::istream& in, std::ostream& out);

 private:
  std::string Click(const std::string& rest);

  htmlayout::CMainWindow& window_;
};

}  // namespace tw::client
