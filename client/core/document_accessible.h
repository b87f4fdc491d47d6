// A window's document as assistive technology sees it: the engine's accessible tree handed
// to the desktop layer, and the reader's operations done as a person's input (a press is a
// click at the element, an edit is typing), so they act exactly as the mouse and keyboard.
#pragma once

#include <map>

#include "platform/desktop/accessible.h"
#include "platform/uiengine/accessibility.h"

namespace htmlayout {

class DocumentAccessible : public tw::desktop::AccessibleSource {
 public:
  DocumentAccessible(tw::ui::Document& document, const tw::ui::KeyboardRoles& roles)
      : document_(document), roles_(roles) {}
  // The window input goes to (set once it exists).
  void Attach(tw::desktop::Desktop* desktop, tw::desktop::Hwnd hwnd) {
    desktop_ = desktop;
    hwnd_ = hwnd;
  }

  tw::desktop::AccessibleItem Snapshot() override;
  bool Press(std::uint64_t id) override;
  bool Focus(std::uint64_t id) override;
  std::string Text(std::uint64_t id) override;
  int Caret(std::uint64_t id) override;
  std::pair<int, int> Selection(std::uint64_t id) override;
  bool SetSelection(std::uint64_t id, int start, int end) override;
  bool ReplaceText(std::uint64_t id, int start, int end, const std::string& utf8) override;

 private:
  tw::desktop::AccessibleItem Convert(const tw::ui::AccessibleNode& node);
  tw::ui::Element Find(std::uint64_t id) const;
  void Send(tw::desktop::Msg msg, tw::desktop::WParam wparam, tw::desktop::LParam lparam);
  // The field focused, its caret at `start` and [start, end) selected by keys.
  void Select(const tw::ui::Element& field, int start, int end);

  tw::ui::Document& document_;
  const tw::ui::KeyboardRoles& roles_;
  tw::desktop::Desktop* desktop_ = nullptr;
  tw::desktop::Hwnd hwnd_ = 0;
  std::map<std::uint64_t, tw::ui::Element> elements_;  // as of the last snapshot
};

}  // namespace htmlayout
