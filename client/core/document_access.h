// The small vocabulary through which the client reads and writes its documents: first
// match of a selector under a root, texts, HTML, styles, classes, states, control values,
// and the error alert. A selector that matches nothing turns every write into a no-op.
#pragma once

#include <string>
#include <string_view>

#include "platform/uiengine/document.h"

namespace tw::client {

class DocumentAccess {
 public:
  explicit DocumentAccess(ui::Element root) : root_(std::move(root)) {}

  const ui::Element& Root() const { return root_; }
  ui::Element Find(std::string_view selector) const;
  ui::Element FindById(std::string_view id) const;

  void SetText(std::string_view selector, std::string_view text) const;
  // Replaces the content by HTML; an empty text clears it.
  void SetHtml(std::string_view selector, std::string_view html) const;
  void SetStyle(std::string_view selector, std::string_view property, std::string_view value) const;
  void SetAttribute(std::string_view selector, std::string_view name, std::string_view value) const;
  void SetClass(std::string_view selector, std::string_view value) const {
    SetAttribute(selector, "class", value);
  }
  void Show(std::string_view selector) const { SetStyle(selector, "display", "block"); }
  void Hide(std::string_view selector) const { SetStyle(selector, "display", "none"); }
  // Enabling sets the link bit and clears disabled; disabling sets disabled only.
  void Enable(std::string_view selector) const;
  void Disable(std::string_view selector) const;

  std::string ControlText(std::string_view selector) const;
  void SetControlText(std::string_view selector, std::string_view text) const;
  bool IsChecked(std::string_view selector) const;
  std::string Display(std::string_view selector) const;

  // The document's error alert: value of ".error-alert-modal", the container's class
  // "error-alert-container active", and an empty "fade" attribute that starts it.
  void ShowErrorAlert(std::string_view text) const;

 private:
  ui::Element root_;
};

// Text from the service made safe to place in markup, attribute values included.
std::string EscapeHtml(std::string_view text);

}  // namespace tw::client
