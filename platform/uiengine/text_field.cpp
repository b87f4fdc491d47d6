/*
 * Implements the one-line field's editing model on UTF-8 text. Byte-level helpers find code-point
 * boundaries and classify code points, and the word functions use those classes to find where word
 * moves and double-clicks stop. TextField's methods edit text_ and keep caret_ and anchor_ on
 * boundaries, either with the boundary helpers or with Clamp. DisplayOf and TextOffsetOfShown then
 * map between text offsets and the shown string, where a secret field shows bullets and the
 * pre-edit is spliced in at the caret.
 */
#include "platform/uiengine/text_field.h"

#include <algorithm>

namespace tw::ui {
namespace {

// U+2022 takes three bytes in UTF-8, so a secret field's shown offsets grow by kBullet.size() (3)
// per code point.
constexpr std::string_view kBullet = "\u2022";

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a code point.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point that starts at `at` (text is valid UTF-8: the engine sanitises it).
char32_t CodePointAt(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  // The lead byte gives the number of continuation bytes and its payload bits. For example, 0xE2
  // gives extra 2 and keeps its low 4 bits. If the text ends early, the loop stops and returns a
  // partial value.
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 3 ? (b0 & 0x07) : extra == 2 ? (b0 & 0x0F) : extra == 1 ? (b0 & 0x1F) : b0;
  for (std::size_t i = at + 1; extra > 0 && i < text.size(); --extra, ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return cp;
}

// Steps past the lead byte and then its continuations, so "é" (C3 A9) at offset 0 gives 2; at or
// past the end it returns size().
std::size_t NextBoundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && IsContinuation(text[at])) ++at;
  return at;
}

// Walks back over continuation bytes to the lead byte of the previous code point; at 0 it stays at
// 0.
std::size_t PreviousBoundary(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && IsContinuation(text[at])) --at;
  return at;
}

// Counts code points as the bytes that are not continuations.
std::size_t CountCodePoints(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

enum class CharClass { kSpace, kWord, kIdeograph, kPunctuation };

CharClass ClassOf(char32_t c) {
  // Control characters, no-break space, ideographic space and U+2000 to U+200B all count as space.
  if (c <= 0x20 || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B)) {
    return CharClass::kSpace;
  }
  if (c < 0x80) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alnum || c == '_' ? CharClass::kWord : CharClass::kPunctuation;
  }
  // CJK symbols and punctuation, general punctuation, full-width ASCII punctuation.
  if ((c >= 0x3001 && c <= 0x303F) || (c >= 0x2010 && c <= 0x206F) ||
      (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
      (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65) || (c >= 0xA1 && c <= 0xBF) ||
      c == 0xD7 || c == 0xF7) {
    return CharClass::kPunctuation;
  }
  // CJK ideographs, kana, hangul syllables and compatibility ideographs are each a one-character
  // word.
  if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF)) {
    return CharClass::kIdeograph;
  }
  return CharClass::kWord;  // letters of other scripts
}

// Spaces and punctuation both separate words for word moves and word deletes.
bool IsBetweenWords(CharClass c) { return c == CharClass::kSpace || c == CharClass::kPunctuation; }

// Line breaks and other control characters have no place in a one-line field.
std::string WithoutControls(std::string_view text) {
  // Drops only bytes below 0x20 and 0x7F. Every byte of a multi-byte UTF-8 sequence is 0x80 or
  // above, so no code point is split.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Works in three steps: back over spaces and punctuation, then one ideograph alone, else back over
// a run of word characters. For "foo  bar" from 5, the first step stops at 3 and the third reaches
// 0.
std::size_t PreviousWordStart(std::string_view text, std::size_t from) {
  std::size_t at = std::min(from, text.size());
  while (at > 0) {
    const std::size_t prev = PreviousBoundary(text, at);
    if (!IsBetweenWords(ClassOf(CodePointAt(text, prev)))) break;
    at = prev;
  }
  if (at == 0) return 0;
  const std::size_t prev = PreviousBoundary(text, at);
  // An ideograph before the separators is a word by itself, so the move stops at its start.
  if (ClassOf(CodePointAt(text, prev)) == CharClass::kIdeograph) return prev;
  while (at > 0) {
    const std::size_t p = PreviousBoundary(text, at);
    if (ClassOf(CodePointAt(text, p)) != CharClass::kWord) break;
    at = p;
  }
  return at;
}

// Mirrors PreviousWordStart forward: past separators, then one ideograph or a run of word
// characters, stopping at its end.
std::size_t NextWordEnd(std::string_view text, std::size_t from) {
  std::size_t at = std::min(from, text.size());
  while (at < text.size() && IsBetweenWords(ClassOf(CodePointAt(text, at)))) {
    at = NextBoundary(text, at);
  }
  if (at >= text.size()) return text.size();
  if (ClassOf(CodePointAt(text, at)) == CharClass::kIdeograph) return NextBoundary(text, at);
  while (at < text.size() && ClassOf(CodePointAt(text, at)) == CharClass::kWord) {
    at = NextBoundary(text, at);
  }
  return at;
}

std::pair<std::size_t, std::size_t> WordAround(std::string_view text, std::size_t at) {
  if (text.empty()) return {0, 0};
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && IsContinuation(text[at])) --at;
  if (at == text.size()) at = PreviousBoundary(text, at);
  const CharClass cls = ClassOf(CodePointAt(text, at));
  // Ideographs and punctuation select alone; words and spaces select their whole run of the same
  // class, so "a  b" at 2 gives [1, 3).
  if (cls == CharClass::kIdeograph || cls == CharClass::kPunctuation) {
    return {at, NextBoundary(text, at)};
  }
  std::size_t first = at;
  while (first > 0) {
    const std::size_t p = PreviousBoundary(text, first);
    if (ClassOf(CodePointAt(text, p)) != cls) break;
    first = p;
  }
  std::size_t last = NextBoundary(text, at);
  while (last < text.size() && ClassOf(CodePointAt(text, last)) == cls) {
    last = NextBoundary(text, last);
  }
  return {first, last};
}

// The caret may sit before or after the anchor; ordering the two gives the range that edits
// replace.
std::pair<std::size_t, std::size_t> TextField::Selection() const {
  return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

std::string TextField::SelectedText() const {
  const auto [first, last] = Selection();
  return text_.substr(first, last - first);
}

std::size_t TextField::Clamp(std::size_t at) const {
  // Caps the offset at the end, then moves it back onto a code-point boundary.
  at = std::min(at, text_.size());
  while (at > 0 && at < text_.size() && IsContinuation(text_[at])) --at;
  return at;
}

void TextField::SetText(std::string_view text) {
  text_ = WithoutControls(text);
  // The caret and the anchor are equal, so nothing is selected; scroll resets because the old
  // offset no longer fits the new text.
  caret_ = anchor_ = text_.size();
  preedit_.clear();
  preedit_cursor_ = 0;
  scroll = 0;
}

void TextField::Move(CaretMove move, bool extend) {
  const auto [first, last] = Selection();
  std::size_t to = caret_;
  switch (move) {
    case CaretMove::kLeft:
      // Without Shift, Left and Right on a selection collapse it to its edge and do not move a
      // further code point.
      to = HasSelection() && !extend ? first : PreviousBoundary(text_, caret_);
      break;
    case CaretMove::kRight:
      to = HasSelection() && !extend ? last : NextBoundary(text_, caret_);
      break;
    case CaretMove::kWordLeft:
      // A secret field jumps to the ends, so word moves reveal nothing of where its words lie.
      to = secret_ ? 0 : PreviousWordStart(text_, caret_);
      break;
    case CaretMove::kWordRight:
      to = secret_ ? text_.size() : NextWordEnd(text_, caret_);
      break;
    case CaretMove::kHome:
      to = 0;
      break;
    case CaretMove::kEnd:
      to = text_.size();
      break;
  }
  SetCaret(to, extend);
}

void TextField::SetCaret(std::size_t at, bool extend) {
  caret_ = Clamp(at);
  if (!extend) anchor_ = caret_;
}

void TextField::SelectAll() {
  anchor_ = 0;
  caret_ = text_.size();
}

void TextField::SelectWordAt(std::size_t at) {
  if (secret_) {
    SelectAll();
    return;
  }
  const auto [first, last] = WordAround(text_, Clamp(at));
  anchor_ = first;
  caret_ = last;
}

bool TextField::Insert(std::string_view text) {
  std::string added = WithoutControls(text);
  preedit_.clear();
  preedit_cursor_ = 0;
  const auto [first, last] = Selection();
  if (max_length_ != kNoLimit) {
    // Room counts the code points that stay outside the selection. For example, with a maxlength
    // of 5, "abcd" and no selection, kept is 4 and room is 1, so pasting "xyz" inserts "x".
    const std::size_t kept =
        CountCodePoints(text_) - CountCodePoints(text_.substr(first, last - first));
    const std::size_t room = kept >= max_length_ ? 0 : max_length_ - kept;
    std::size_t end = 0;
    for (std::size_t n = 0; n < room && end < added.size(); ++n) end = NextBoundary(added, end);
    added.resize(end);
  }
  // An empty insert still deletes a selection; with no selection it changes nothing. The pre-edit
  // was cleared above in either case.
  if (added.empty() && first == last) return false;
  text_.replace(first, last - first, added);
  caret_ = anchor_ = first + added.size();
  return true;
}

bool TextField::DeleteBackward(bool word) {
  if (HasSelection()) {
    // Cut erases the selection and moves the caret to its start; its returned text is not needed
    // here.
    Cut();
    return true;
  }
  if (caret_ == 0) return false;
  const std::size_t from =
      word ? (secret_ ? 0 : PreviousWordStart(text_, caret_)) : PreviousBoundary(text_, caret_);
  text_.erase(from, caret_ - from);
  caret_ = anchor_ = from;
  return true;
}

bool TextField::DeleteForward(bool word) {
  if (HasSelection()) {
    Cut();
    return true;
  }
  if (caret_ >= text_.size()) return false;
  const std::size_t to =
      word ? (secret_ ? text_.size() : NextWordEnd(text_, caret_)) : NextBoundary(text_, caret_);
  text_.erase(caret_, to - caret_);
  // The caret keeps its offset, because the text after it moved back; the anchor collapses onto
  // the caret.
  anchor_ = caret_;
  return true;
}

std::string TextField::Cut() {
  const auto [first, last] = Selection();
  std::string taken = text_.substr(first, last - first);
  text_.erase(first, last - first);
  caret_ = anchor_ = first;
  // The selection is erased even in a secret field; only the returned copy is withheld.
  return secret_ ? std::string() : taken;
}

void TextField::SetPreedit(std::string_view text, std::size_t cursor) {
  preedit_ = WithoutControls(text);
  // Clamps the cursor into the pre-edit and then moves it back onto a code-point boundary.
  preedit_cursor_ = std::min(cursor, preedit_.size());
  while (preedit_cursor_ > 0 && preedit_cursor_ < preedit_.size() &&
         IsContinuation(preedit_[preedit_cursor_])) {
    --preedit_cursor_;
  }
}

namespace {

// Shown offset of a text offset, before any pre-edit is put in.
std::size_t ShownOf(const TextField& field, std::size_t at) {
  // Each code point before the offset becomes one bullet, so the byte offset turns into code
  // points times three bytes.
  return field.secret()
             ? CountCodePoints(std::string_view(field.text()).substr(0, at)) * kBullet.size()
             : at;
}

}  // namespace

// For example, take a secret field "ab" with the caret at 1 and pre-edit "x" with cursor 1. Shown
// is three bullets, the pre-edit spans [3, 6) and the caret is at 6.
FieldDisplay DisplayOf(const TextField& field) {
  FieldDisplay d;
  std::string text = field.text();
  std::string preedit = field.preedit();
  std::size_t preedit_cursor = field.preedit_cursor();
  if (field.secret()) {
    std::string bullets;
    for (std::size_t i = CountCodePoints(text); i > 0; --i) bullets += kBullet;
    text = std::move(bullets);
    preedit_cursor =
        CountCodePoints(std::string_view(preedit).substr(0, preedit_cursor)) * kBullet.size();
    std::string preedit_bullets;
    for (std::size_t i = CountCodePoints(preedit); i > 0; --i) preedit_bullets += kBullet;
    preedit = std::move(preedit_bullets);
  }
  const std::size_t caret = ShownOf(field, field.caret());
  const auto shift = [&](std::size_t shown) {
    // Selection ends after the caret move past the pre-edit; an end at the caret stays before it.
    return shown > caret ? shown + preedit.size() : shown;
  };
  d.shown = text.substr(0, caret) + preedit + text.substr(caret);
  d.preedit_start = caret;
  d.preedit_end = caret + preedit.size();
  d.caret = caret + preedit_cursor;
  const auto [first, last] = field.Selection();
  d.selection_start = shift(ShownOf(field, first));
  d.selection_end = shift(ShownOf(field, last));
  return d;
}

std::size_t TextOffsetOfShown(const TextField& field, std::size_t shown_offset) {
  const FieldDisplay d = DisplayOf(field);
  std::size_t s = std::min(shown_offset, d.shown.size());
  // A click inside the pre-edit maps to the caret, where the pre-edit sits.
  if (s > d.preedit_start && s < d.preedit_end) return field.caret();
  if (s >= d.preedit_end) s -= d.preedit_end - d.preedit_start;
  if (!field.secret()) return std::min(s, field.text().size());
  // In a secret field, shown bytes divided by the bullet size give code points, and walking that
  // many boundaries finds the byte offset. For example, in "héllo", 7 gives 2 code points and so
  // byte 3.
  const std::size_t code_points = s / kBullet.size();
  std::size_t at = 0;
  for (std::size_t n = 0; n < code_points && at < field.text().size(); ++n) {
    at = NextBoundary(field.text(), at);
  }
  return at;
}

}  // namespace tw::ui
