/*
 * Thin wrappers over the UI engine. Each selector method finds the first match under the root and,
 * if there is one, forwards the write or read. An empty root or a missing match gives a no-op or
 * an empty result. EscapeHtml is a free helper for service text that is placed into markup.
 */
#include "client/core/document_access.h"

namespace tw::client {

ui::Element DocumentAccess::Find(std::string_view selector) const {
  // A default-constructed root tests false, so an access object built on nothing answers every
  // lookup with an empty element.
  return root_ ? root_.Select(selector) : ui::Element();
}

ui::Element DocumentAccess::FindById(std::string_view id) const {
  return root_ ? root_.FindById(id) : ui::Element();
}

void DocumentAccess::SetText(std::string_view selector, std::string_view text) const {
  if (ui::Element e = Find(selector)) e.SetText(text);
}

void DocumentAccess::SetHtml(std::string_view selector, std::string_view html) const {
  if (ui::Element e = Find(selector)) e.SetHtml(html);
}

void DocumentAccess::SetStyle(std::string_view selector, std::string_view property,
                              std::string_view value) const {
  if (ui::Element e = Find(selector)) e.SetStyle(property, value);
}

void DocumentAccess::SetAttribute(std::string_view selector, std::string_view name,
                                  std::string_view value) const {
  if (ui::Element e = Find(selector)) e.SetAttribute(name, value);
}

void DocumentAccess::Enable(std::string_view selector) const {
  if (ui::Element e = Find(selector)) e.SetState(ui::STATE_LINK, ui::STATE_DISABLED, true);
}

void DocumentAccess::Disable(std::string_view selector) const {
  if (ui::Element e = Find(selector)) e.SetState(ui::STATE_DISABLED, 0, true);
}

std::string DocumentAccess::ControlText(std::string_view selector) const {
  ui::Element e = Find(selector);
  // This reads the control's value, not its text content; a missing element and an empty field
  // both give "".
  return e ? e.GetValue().Text() : std::string();
}

void DocumentAccess::SetControlText(std::string_view selector, std::string_view text) const {
  if (ui::Element e = Find(selector)) e.SetValue(ui::Value::FromText(std::string(text)));
}

bool DocumentAccess::IsChecked(std::string_view selector) const {
  ui::Element e = Find(selector);
  return e && (e.GetState() & ui::STATE_CHECKED) != 0;
}

std::string DocumentAccess::Display(std::string_view selector) const {
  ui::Element e = Find(selector);
  // This reads back the property that Show and Hide write ("block" or "none").
  return e ? e.GetStyle("display") : std::string();
}

// The text is placed before the class and the fade attribute, so the alert starts with its new
// text already in place.
void DocumentAccess::ShowErrorAlert(std::string_view text) const {
  SetControlText(".error-alert-modal", text);
  SetClass(".error-alert-container", "error-alert-container active");
  SetAttribute(".error-alert-modal", "fade", "");
}

// Both quote characters are escaped so the result fits inside single- or double-quoted attributes.
// For example, a<b & "c" becomes a&lt;b &amp; &quot;c&quot;. All other bytes, UTF-8 sequences
// included, pass through unchanged.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tw::client
