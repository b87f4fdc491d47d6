/*
 * Turns each script line into actions on the live main window and one JSON answer. Execute trims
 * the line, splits off the command word and pumps the desktop so that due answers and timers run
 * first. It then resolves selectors against the window's root and drives the document, the
 * desktop's messages or the transport. Click is separate because it builds the whole mouse
 * sequence and then checks where it landed. Run feeds lines from a stream to Execute and writes
 * each non-empty answer on its own flushed line. Failures come back as objects with the single key
 * "error".
 */
#include "client/shell/automation.h"

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes allocated and not freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <charconv>
#include <chrono>
#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

#include "client/core/popups.h"

namespace tw::client {

namespace {

using nlohmann::json;

// Strips spaces, tabs, CR and LF from both ends, so "  a b \r" gives "a b"; an all-blank text
// gives an empty string.
std::string Trim(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Splits "SELECTOR ARG" where the selector may be quoted or contain spaces.
bool SplitSelectorAndArg(const std::string& rest, std::string* selector, std::string* arg) {
  // A leading quote ends at the next quote and everything after it is the argument, so "div.x y"
  // 13 gives the selector div.x y and the argument 13; with no closing quote the split fails.
  if (!rest.empty() && rest.front() == '"') {
    std::size_t close = rest.find('"', 1);
    if (close == std::string::npos) return false;
    *selector = rest.substr(1, close - 1);
    *arg = Trim(std::string_view(rest).substr(close + 1));
    return true;
  }
  // Unquoted, the last space or tab separates the two, so #a .b hello gives the selector #a .b and
  // the argument hello: only the last word is the argument.
  std::size_t space = rest.find_last_of(" \t");
  if (space == std::string::npos) return false;
  *selector = Trim(std::string_view(rest).substr(0, space));
  *arg = Trim(std::string_view(rest).substr(space + 1));
  return !selector->empty();
}

// Removes one pair of double quotes only when both ends carry one; a lone quote or "a without its
// partner comes back unchanged.
std::string Unquote(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// Accepts only a whole decimal integer: from_chars takes no leading space or '+', and the end
// check refuses trailing text, so 12px fails.
bool ParseInt(const std::string& text, long long* out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Turns a style attribute into a JSON object, so "color: red; width:3px" gives
// {"color":"red","width":"3px"}. A declaration without a colon or with a blank name is dropped,
// and a repeated name keeps its last value.
json InlineStyle(const std::string& style) {
  json out = json::object();
  std::size_t pos = 0;
  while (pos < style.size()) {
    std::size_t end = style.find(';', pos);
    if (end == std::string::npos) end = style.size();
    std::string decl = style.substr(pos, end - pos);
    std::size_t colon = decl.find(':');
    if (colon != std::string::npos) {
      std::string name = Trim(std::string_view(decl).substr(0, colon));
      if (!name.empty()) out[name] = Trim(std::string_view(decl).substr(colon + 1));
    }
    // Steps past the semicolon; at the last declaration end equals the size, so pos goes one
    // beyond it and the loop stops.
    pos = end + 1;
  }
  return out;
}

std::string Error(const std::string& why) { return json{{"error", why}}.dump(); }

// An element as a person reading an answer would name it: tag, id and classes.
std::string Describe(const ui::Element& element) {
  // A null element reads "nothing", which is what Click reports when its point hits no element.
  if (!element) return "nothing";
  std::string text = "<" + element.Tag();
  // An id or class attribute that is present but empty is left out, so a div with id x and class a
  // b reads <div id="x" class="a b">.
  if (auto id = element.GetAttribute("id"); id && !id->empty()) text += " id=\"" + *id + "\"";
  if (auto cls = element.GetAttribute("class"); cls && !cls->empty()) {
    text += " class=\"" + *cls + "\"";
  }
  return text + ">";
}

// Walks the parent chain upwards: true when ancestor is the element itself or one of its parents,
// false when the chain runs out or element is null.
bool IsWithin(ui::Element element, const ui::Element& ancestor) {
  for (; element; element = element.Parent()) {
    if (element == ancestor) return true;
  }
  return false;
}

}  // namespace

std::string Automation::Execute(const std::string& raw_line, bool* quit) {
  std::string line = Trim(raw_line);
  // Blank and comment lines return "", for which Run prints nothing.
  if (line.empty() || line.front() == '#') return "";
  std::size_t space = line.find(' ');
  std::string command = line.substr(0, space);
  // The command is the text before the first space and rest is the remainder trimmed, so query  #a
  // gives rest #a.
  std::string rest = space == std::string::npos ? "" : Trim(std::string_view(line).substr(space));

  // Answers and timers that are due run before the command, as they would in the loop.
  window_.desktop().Pump();
  // The root may be null while no document is loaded; every lookup below then reports no match
  // instead of selecting on it.
  ui::Element root = window_.root();

  if (command == "value" || command == "key") {
    std::string selector, arg;
    if (!SplitSelectorAndArg(rest, &selector, &arg))
      return Error("usage: " + command + " SELECTOR ARG");
    ui::Element target = root ? root.Select(selector) : ui::Element();
    if (!target) return Error("no element matches " + selector);
    if (command == "value") {
      // The argument is unquoted before it is set, so value #name "a" stores a without the quotes.
      target.SetValue(ui::Value::FromText(Unquote(arg)));
      return json{{"ok", true}}.dump();
    }
    long long code = 0;
    if (!ParseInt(arg, &code)) return Error("key code must be a number");
    // Only a key release is sent, straight to the matched element; handled says whether the
    // document took it, and the pump afterwards runs whatever the handler queued.
    bool handled = window_.document().Key(target, ui::KeyEvent::kUp, static_cast<int>(code));
    window_.desktop().Pump();
    return json{{"ok", true}, {"handled", handled}}.dump();
  }
  if (command == "click") return Click(rest);
  if (command == "press" || command == "query" || command == "html") {
    std::string selector = Unquote(rest);
    if (selector.empty()) return Error("usage: " + command + " SELECTOR");
    ui::Element target = root ? root.Select(selector) : ui::Element();
    // For query a missing element is an answer rather than an error, so a script can test whether
    // something is present.
    if (command == "query" && !target) return json{{"found", false}}.dump();
    if (!target) return Error("no element matches " + selector);
    if (command == "press") {
      window_.document().Press(target);
      window_.desktop().Pump();
      return json{{"ok", true}}.dump();
    }
    if (command == "html") return json{{"found", true}, {"html", target.OuterHtml()}}.dump();
    json attrs = json::object();
    for (const auto& [name, value] : target.Attributes()) attrs[name] = value;
    json box = nullptr;
    // The box stays JSON null when the document gives no box for the element.
    if (const auto rect = window_.document().BoxOf(target)) {
      box = json{rect->x, rect->y, rect->width, rect->height};
    }
    return json{{"found", true},
                {"box", box},
                {"tag", target.Tag()},
                {"class", target.GetAttribute("class").value_or("")},
                {"attrs", attrs},
                {"style", InlineStyle(target.GetAttribute("style").value_or(""))},
                {"state", target.GetState()},
                {"text", target.Text()},
                {"value", target.GetValue().Text()}}
        .dump();
  }
  if (command == "timer") {
    long long id = 0;
    // A non-numeric or negative id is refused. The id travels as the WM_TIMER wParam and is sent
    // rather than posted, so the timer's handler has run before the answer is written.
    if (!ParseInt(rest, &id) || id < 0) return Error("usage: timer ID");
    window_.desktop().SendMessage(window_.hwnd(), desktop::WM_TIMER,
                                  static_cast<desktop::WParam>(id), 0);
    return json{{"ok", true}}.dump();
  }
  if (command == "wait") {
    long long ms = 15000;
    if (!rest.empty() && (!ParseInt(rest, &ms) || ms < 0)) return Error("usage: wait [MS]");
    Transport& transport = window_.transport();
    // The boolean RunUntil returns becomes ok, so ok is false when the wait times out, and
    // in_flight shows how many requests were still open.
    bool idle = window_.desktop().RunUntil([&] { return transport.InFlight() == 0; },
                                           std::chrono::milliseconds(ms));
    window_.desktop().Pump();
    return json{{"ok", idle}, {"in_flight", transport.InFlight()}}.dump();
  }
  if (command == "screenshot") {
    std::string file_part = rest;
    // A trailing word is taken as the scale only when it parses as an integer: screenshot out.png
    // 2 gives scale 2, screenshot a b.png keeps the whole text as the file, and screenshot out.png
    // 9 parses but fails the 1 to 4 check.
    long long scale = 1, last_word = 0;
    if (const std::size_t space = rest.rfind(' ');
        space != std::string::npos && ParseInt(rest.substr(space + 1), &last_word)) {
      file_part = Trim(std::string_view(rest).substr(0, space));
      scale = last_word;
    }
    std::string file = Unquote(file_part);
    if (file.empty() || scale < 1 || scale > 4) return Error("usage: screenshot FILE [SCALE]");
    if (!window_.document().RenderPng(file, static_cast<int>(scale))) {
      return Error("could not render " + file);
    }
    return json{{"ok", true}, {"file", file}, {"scale", scale}}.dump();
  }
  if (command == "popup") {
    const std::size_t space_at = rest.find(' ');
    // The name is the first word; the rest, trimmed and unquoted, is the optional PNG file.
    const std::string name = rest.substr(0, space_at);
    const std::string file =
        space_at == std::string::npos ? "" : Unquote(Trim(std::string_view(rest).substr(space_at)));
    desktop::Msg msg = 0;
    if (name == "contact") msg = htmlayout::WM_SHOW_CONTACT;
    if (name == "about") msg = htmlayout::WM_SHOW_ABOUT;
    // Any name other than contact or about leaves msg at 0.
    if (msg == 0) return Error("usage: popup contact|about [FILE]");
    json seen;
    htmlayout::ClientContext& context = window_.context();
    // The hook runs when the popup is created, which happens inside the Pump below. It waits up to
    // 15 s for the popup's own requests and fills seen, which it holds by reference, so it must
    // not outlive this call.
    context.popup_created = [&](htmlayout::CPopupWindow& popup) {
      Transport& transport = window_.transport();
      window_.desktop().RunUntil([&] { return transport.InFlight() == 0; },
                                 std::chrono::milliseconds(15000));
      window_.desktop().Pump();
      json texts = json::object();
      ui::Element root = popup.document().Root();
      if (root) {
        for (const ui::Element& element : root.SelectAll("[id]")) {
          // Elements that share an id overwrite each other here, and the last one in document
          // order wins.
          texts[element.GetAttribute("id").value_or("")] = element.Text();
        }
      }
      seen = json{{"ok", true},
                  {"window", popup.class_name()},
                  {"texts", texts},
                  {"html", root ? root.OuterHtml() : std::string()}};
      if (!file.empty()) {
        seen["file"] = file;
        // A failed render replaces the whole answer with an error, dropping the texts gathered
        // above.
        if (!popup.document().RenderPng(file)) seen = json{{"error", "could not render " + file}};
      }
    };
    // Posted and then pumped, so the popup opens from the loop as its menu item would.
    window_.desktop().PostMessage(window_.hwnd(), msg, 0, 0);
    window_.desktop().Pump();
    // Cleared so that a popup opened later does not call a hook that refers to this call's locals.
    context.popup_created = nullptr;
    // A null seen means the hook never ran during that single pump.
    if (seen.is_null()) return Error("the " + name + " window did not open");
    return seen.dump();
  }
  if (command == "heap") {
    // What the process holds on its heap now (its allocator's own count under the
    // sanitizers, whose quarantine makes the resident size say little): the soak test's
    // measure of growth.
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t bytes = __sanitizer_get_current_allocated_bytes();
#else
    // uordblks is glibc's count of bytes in chunks currently in use.
    const std::size_t bytes = mallinfo2().uordblks;
#endif
    return json{{"ok", true}, {"heap_bytes", bytes}}.dump();
  }
  if (command == "quit") {
    // Only sets the flag; ending the process is left to Run's caller.
    if (quit != nullptr) *quit = true;
    return json{{"ok", true}}.dump();
  }
  return Error("unknown command: " + command);
}

// Two integers split at the first space are read as a window point and anything else as a
// selector, so a selector written as 10 20 is taken as the point 10,20.
std::string Automation::Click(const std::string& rest) {
  ui::Element target;
  std::string selector;
  long long x = 0, y = 0;
  const std::size_t space = rest.find(' ');
  if (space != std::string::npos && ParseInt(rest.substr(0, space), &x) &&
      ParseInt(Trim(std::string_view(rest).substr(space)), &y)) {
    // A point of the window.
  } else {
    selector = Unquote(rest);
    if (selector.empty()) return Error("usage: click X Y | click SELECTOR");
    ui::Element root = window_.root();
    target = root ? root.Select(selector) : ui::Element();
    if (!target) return Error("no element matches " + selector);
    const auto box = window_.document().BoxOf(target);
    // An absent or zero-sized box means the element has no area, so there is no centre to click.
    if (!box || box->width <= 0 || box->height <= 0) return Error(selector + " is not shown");
    // The centre uses integer halving: a box at 10,20 of size 31x9 gives the point 25,24.
    x = box->x + box->width / 2;
    y = box->y + box->height / 2;
  }
  // Points outside the signed 16-bit range are refused before they are narrowed to int and packed
  // into the point parameter.
  if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return Error("point out of range");
  const int px = static_cast<int>(x), py = static_cast<int>(y);
  desktop::Desktop& desktop = window_.desktop();
  const desktop::Hwnd hwnd = window_.hwnd();
  const desktop::LParam point = desktop::MakePointParam(px, py);
  // The pointer arrives first (hover), then the button goes down and up where it is, as the
  // desktop reports a click; what lies topmost at the point is what the document presses.
  desktop.SendMessage(hwnd, desktop::WM_MOUSEMOVE, 0, point);
  // The hit test runs after the hover and before the press, so the answer names what lay topmost
  // at the point when the button went down.
  const ui::Element hit = window_.document().HitTest(px, py);
  const std::string hit_text = Describe(hit);
  json answer = {{"x", px}, {"y", py}, {"hit", hit_text}};
  // The desktop is asked for the hit area as it would ask itself; a caption answer means the press
  // would drag the window, so no button messages are sent.
  if (desktop.SendMessage(hwnd, desktop::WM_NCHITTEST, 0, point) == desktop::HTCAPTION) {
    // The title band: the desktop starts moving the window, the document sees no press.
    answer["caption"] = true;
  } else {
    desktop.SendMessage(hwnd, desktop::WM_LBUTTONDOWN, desktop::MK_LBUTTON, point);
    desktop.SendMessage(hwnd, desktop::WM_LBUTTONUP, 0, point);
  }
  desktop.Pump();
  // Only selector clicks are checked. A click on a point succeeds whatever it hit, while a
  // selector click fails when it fell on the title band or outside the target, such as on an
  // overlay, after the click has already taken effect.
  if (target && (answer.contains("caption") || !IsWithin(hit, target))) {
    return Error("the click at " + std::to_string(px) + "," + std::to_string(py) + " meant for " +
                 selector + " landed on " +
                 (answer.contains("caption") ? "the title band" : hit_text));
  }
  answer["ok"] = true;
  return answer.dump();
}

// Every answer is flushed as soon as it is written, so a process reading line by line is not left
// waiting. Returns true only after quit and false at the end of input.
bool Automation::Run(std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    bool quit = false;
    std::string answer = Execute(line, &quit);
    if (!answer.empty()) out << answer << '\n' << std::flush;
    if (quit) return true;
  }
  return false;
}

}  // namespace tw::client
