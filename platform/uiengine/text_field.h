// The editing model of a one-line text field: its text, caret, selection and input-method
// pre-edit, with the operations a person expects of a desktop entry (arrows, words, Home/End,
// Backspace/Delete, select all, replace-on-type). Positions are byte offsets into the UTF-8
// text, always on a code-point boundary. Pure: no drawing and no clipboard, so the document
// engine and any other owner of a field (a setup page) share it.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace tw::ui {

enum class CaretMove { kLeft, kRight, kWordLeft, kWordRight, kHome, kEnd };

// Word boundaries as editing moves over them: a word is a run of letters and digits (Latin,
// Cyrillic, ...); each CJK ideograph, kana or hangul syllable is a word of its own; spaces
// and punctuation stand between words.
std::size_t PreviousWordStart(std::string_view text, std::size_t from);
std::size_t NextWordEnd(std::string_view text, std::size_t from);
// The word (or run of spaces, or single punctuation mark) around `at`, as a double-click
// selects it: [first, second).
std::pair<std::size_t, std::size_t> WordAround(std::string_view text, std::size_t at);

class TextField {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  const std::string& text() const { return text_; }
  std::size_t caret() const { return caret_; }
  std::size_t anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  // [first, second) of the selection; empty when there is none.
  std::pair<std::size_t, std::size_t> Selection() const;
  std::string SelectedText() const;

  // A secret (password) field moves and deletes by whole words as if the text were one
  // word (its words must not show through), and never gives its text out (CanCopy).
  void SetSecret(bool secret) { secret_ = secret; }
  bool secret() const { return secret_; }
  bool CanCopy() const { return !secret_; }
  // Code points the field holds at most (the input's maxlength); typing and pasting beyond
  // it are cut.
  void SetMaxLength(std::size_t max) { max_length_ = max; }

  // Replaces the whole text as a program does: caret at the end, nothing selected, any
  // pre-edit dropped. Control characters are kept out.
  void SetText(std::string_view text);
  // Moves the caret; `extend` keeps the anchor (Shift held), otherwise the selection
  // collapses — Left/Right on a selection go to its start/end, as entries do.
  void Move(CaretMove move, bool extend);
  // Places the caret at a byte offset (clamped, moved back onto a code-point boundary).
  void SetCaret(std::size_t at, bool extend);
  void SelectAll();
  void SelectWordAt(std::size_t at);

  // Typing and pasting: replaces the selection with `text`, without line breaks and other
  // control characters, cut to the room maxlength leaves. False when nothing changed.
  bool Insert(std::string_view text);
  // Backspace / Delete: the selection, else one code point before / after the caret;
  // `word` (Ctrl held) reaches to the previous word start / next word end instead.
  bool DeleteBackward(bool word);
  bool DeleteForward(bool word);
  // Takes the selection out and returns it ("" for a secret field, which keeps its text).
  std::string Cut();

  // Input-method pre-edit: shown at the caret until committed (Insert) or cleared; `cursor`
  // is a byte offset into it.
  void SetPreedit(std::string_view text, std::size_t cursor);
  const std::string& preedit() const { return preedit_; }
  std::size_t preedit_cursor() const { return preedit_cursor_; }

  // Horizontal scroll of the field's view in pixels; the painter keeps the caret in view.
  int scroll = 0;

 private:
  std::size_t Clamp(std::size_t at) const;

  std::string text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  std::string preedit_;
  std::size_t preedit_cursor_ = 0;
  bool secret_ = false;
  std::size_t max_length_ = kNoLimit;
};

// What a field shows: the text (bullets for a secret field) with the pre-edit at the caret,
// and where in that shown string the caret, selection and pre-edit are (byte offsets).
struct FieldDisplay {
  std::string shown;
  std::size_t caret = 0;
  std::size_t selection_start = 0;
  std::size_t selection_end = 0;
  std::size_t preedit_start = 0;
  std::size_t preedit_end = 0;
};
FieldDisplay DisplayOf(const TextField& field);
// The text offset of a shown offset (the inverse of the mapping above, outside the
// pre-edit): where a click in the shown string puts the caret.
std::size_t TextOffsetOfShown(const TextField& field, std::size_t shown_offset);

}  // namespace tw::ui
