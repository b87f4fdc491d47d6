// The one-line field's editing model: word boundaries, caret moves, selection, typing over
// a selection, deletion, length limit, secret fields and what the field shows.
#include "platform/uiengine/text_field.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tw::ui {
namespace {

// Offsets are byte offsets into UTF-8 text: from is the caret, previous_start is where word-left
// lands and next_end is where word-right lands.
struct WordCase {
  const char* text;
  std::size_t from;
  std::size_t previous_start;
  std::size_t next_end;
};

// Spaces and punctuation are skipped like gaps. In "ab  ,,  cd" from 8, word-left passes the
// commas and spaces back to 0, and in "a.b-c" from 1, word-right passes the '.' and stops after b
// at 3. A from past the end, such as 7 on "x", acts as the end.
TEST(WordBoundaries, MoveOverWordsSpacesPunctuationAndIdeographs) {
  // "中文" is 6 bytes: each ideograph is a word of its own.
  const WordCase cases[] = {
      {"hello world", 11, 6, 11},
      {"hello world", 6, 0, 11},
      {"hello world", 5, 0, 11},
      {"hello world", 0, 0, 5},
      {"a.b-c", 5, 4, 5},
      {"a.b-c", 1, 0, 3},
      {"138 0013 8000", 8, 4, 13},
      {"中文abc", 6, 3, 9},
      {"中文abc", 0, 0, 3},
      {"ab  ,,  cd", 8, 0, 10},
      {"", 0, 0, 0},
      {"x", 7, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.from));
    EXPECT_EQ(PreviousWordStart(c.text, c.from), c.previous_start);
    EXPECT_EQ(NextWordEnd(c.text, c.from), c.next_end);
  }
}

// WordAround gives a [first, last) byte range. On the space at 5 it selects just that space, at 11
// it selects the word before, on "@" it selects only that character, and inside the bytes of the
// second ideograph (3 to 6) it selects that ideograph alone.
TEST(WordBoundaries, DoubleClickWord) {
  struct Case {
    const char* text;
    std::size_t at;
    std::size_t first, last;
  } cases[] = {
      {"hello world", 2, 0, 5},
      {"hello world", 5, 5, 6},
      {"hello world", 11, 6, 11},
      {"a@b.cn", 1, 1, 2},
      {"中文abc", 4, 3, 6},
      {"中文abc", 7, 6, 9},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.at));
    EXPECT_EQ(WordAround(c.text, c.at), std::make_pair(c.first, c.last));
  }
}

// One scenario: a fresh field is set up as secret or plain, given its length limit and initial
// text, edited, and then checked. Caret and anchor are byte offsets, and equal values mean no
// selection.
struct EditCase {
  const char* name;
  const char* initial;  // caret at its end
  bool secret;
  std::size_t max_length;
  std::function<void(TextField&)> edit;
  const char* text;
  std::size_t caret;
  std::size_t anchor;
};

TEST(TextFieldEditing, Operations) {
  const std::size_t no_limit = TextField::kNoLimit;
  const EditCase cases[] = {
      {"type appends at the end", "138", false, no_limit, [](TextField& f) { f.Insert("00"); },
       "13800", 5, 5},
      {"Home then type inserts in front", "3800", false, no_limit,
       [](TextField& f) {
         f.Move(CaretMove::kHome, false);
         f.Insert("1");
       },
       "13800", 1, 1},
      {"select all then type replaces (a remembered password retyped)", "secret7", true, no_limit,
       [](TextField& f) {
         // With everything selected, the first Insert replaces the whole text and the remaining
         // characters are appended after it.
         f.SelectAll();
         for (char c : std::string("secret7")) f.Insert(std::string(1, c));
       },
       "secret7", 7, 7},
      {"shift+left twice selects two code points", "ab中文", false, no_limit,
       [](TextField& f) {
         // Each Left with shift steps over one whole code point, so the caret moves from 8 past
         // the two 3-byte ideographs to 2 while the anchor stays at 8.
         f.Move(CaretMove::kLeft, true);
         f.Move(CaretMove::kLeft, true);
       },
       "ab中文", 2, 8},
      {"left on a selection collapses to its start", "hello", false, no_limit,
       [](TextField& f) {
         // Word-left with shift selects all of "hello" (caret 0, anchor 5); a plain Left then
         // collapses the selection to its start, not one step left of the caret.
         f.Move(CaretMove::kWordLeft, true);
         f.Move(CaretMove::kLeft, false);
       },
       "hello", 0, 0},
      {"right on a selection collapses to its end", "hello", false, no_limit,
       [](TextField& f) {
         // With true, SetCaret keeps the anchor at 1 and extends the selection to 4.
         f.SetCaret(1, false);
         f.SetCaret(4, true);
         f.Move(CaretMove::kRight, false);
       },
       "hello", 4, 4},
      {"backspace removes one code point", "ab中", false, no_limit,
       [](TextField& f) { f.DeleteBackward(false); }, "ab", 2, 2},
      {"delete at the caret", "abc", false, no_limit,
       [](TextField& f) {
         f.Move(CaretMove::kHome, false);
         f.DeleteForward(false);
       },
       "bc", 0, 0},
      {"delete at the end does nothing", "abc", false, no_limit,
       [](TextField& f) { EXPECT_FALSE(f.DeleteForward(false)); }, "abc", 3, 3},
      {"ctrl+backspace removes the word before", "foo bar", false, no_limit,
       [](TextField& f) { f.DeleteBackward(true); }, "foo ", 4, 4},
      {"ctrl+backspace in a secret field removes everything before", "pa ss", true, no_limit,
       [](TextField& f) { f.DeleteBackward(true); }, "", 0, 0},
      {"ctrl+delete removes the word after", "foo bar", false, no_limit,
       [](TextField& f) {
         f.SetCaret(3, false);
         f.DeleteForward(true);
       },
       "foo", 3, 3},
      {"backspace removes the selection only", "abcdef", false, no_limit,
       [](TextField& f) {
         f.SetCaret(1, false);
         f.SetCaret(3, true);
         f.DeleteBackward(false);
       },
       "adef", 1, 1},
      {"maxlength cuts typing and pasting", "1380013", false, 11,
       [](TextField& f) { f.Insert("80001234"); }, "13800138000", 11, 11},
      {"a full field still takes text over its selection", "12345", false, 5,
       [](TextField& f) {
         // Replacing the selection frees its length first, so a full field still takes the 3 new
         // characters.
         f.SelectAll();
         f.Insert("678");
       },
       "678", 3, 3},
      {"pasted line breaks are left out", "", false, no_limit,
       [](TextField& f) { f.Insert("138\r\n0013\t8000\n"); }, "13800138000", 11, 11},
      {"a secret field moves by the whole text", "my pass", true, no_limit,
       [](TextField& f) { f.Move(CaretMove::kWordLeft, false); }, "my pass", 0, 0},
      {"double-click in a secret field selects all", "my pass", true, no_limit,
       [](TextField& f) { f.SelectWordAt(1); }, "my pass", 7, 0},
      {"a caret inside a code point moves back onto its start", "中", false, no_limit,
       [](TextField& f) { f.SetCaret(2, false); }, "中", 0, 0},
      {"committed pre-edit replaces the pre-edit", "a", false, no_limit,
       [](TextField& f) {
         // Insert commits the pre-edit: it clears the pre-edit and puts "中" after "a", so the
         // caret ends at 1 + 3 = 4.
         f.SetPreedit("zhong", 5);
         f.Insert("中");
         EXPECT_EQ(f.preedit(), "");
       },
       "a中", 4, 4},
  };
  // Each case builds a new TextField, so no state carries over from one row to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextField field;
    field.SetSecret(c.secret);
    field.SetMaxLength(c.max_length);
    field.SetText(c.initial);
    c.edit(field);
    EXPECT_EQ(field.text(), c.text);
    EXPECT_EQ(field.caret(), c.caret);
    EXPECT_EQ(field.anchor(), c.anchor);
  }
}

// A secret field will not copy, and Cut gives back nothing yet still removes the selected text.
TEST(TextFieldEditing, SecretFieldGivesNothingOut) {
  TextField field;
  field.SetSecret(true);
  field.SetText("hunter2");
  field.SelectAll();
  EXPECT_FALSE(field.CanCopy());
  EXPECT_EQ(field.Cut(), "");
  EXPECT_EQ(field.text(), "");  // the selection is still taken out, as entries do

  TextField plain;
  plain.SetText("13800138000");
  plain.SelectAll();
  EXPECT_TRUE(plain.CanCopy());
  EXPECT_EQ(plain.Cut(), "13800138000");
}

// All positions in FieldDisplay are byte offsets into the shown text.
TEST(FieldDisplay, ShownTextCaretSelectionAndPreedit) {
  TextField plain;
  plain.SetText("abcd");
  plain.SetCaret(1, false);
  plain.SetCaret(3, true);
  FieldDisplay d = DisplayOf(plain);
  EXPECT_EQ(d.shown, "abcd");
  EXPECT_EQ(d.caret, 3u);
  EXPECT_EQ(d.selection_start, 1u);
  EXPECT_EQ(d.selection_end, 3u);

  // Pre-edit sits at the caret; the caret is inside it; text after it moves right.
  plain.SetCaret(2, false);
  // With the caret at 2 and a pre-edit cursor of 1, shown becomes "ab" + "zh" + "cd", the pre-edit
  // spans 2 to 4, and the caret is 2 + 1 = 3.
  plain.SetPreedit("zh", 1);
  d = DisplayOf(plain);
  EXPECT_EQ(d.shown, "abzhcd");
  EXPECT_EQ(d.preedit_start, 2u);
  EXPECT_EQ(d.preedit_end, 4u);
  EXPECT_EQ(d.caret, 3u);
  EXPECT_EQ(TextOffsetOfShown(plain, 5), 3u);  // "c|d" in the shown text
  EXPECT_EQ(TextOffsetOfShown(plain, 3), 2u);  // inside the pre-edit: the caret

  TextField secret;
  secret.SetSecret(true);
  // Each code point shows as one 3-byte bullet, so the caret after "p" is at shown offset 3, and
  // shown offset 6 maps back to 1 + 3 = 4 bytes.
  secret.SetText("p中d");
  secret.SetCaret(1, false);
  d = DisplayOf(secret);
  EXPECT_EQ(d.shown, "\u2022\u2022\u2022");
  EXPECT_EQ(d.caret, 3u);
  EXPECT_EQ(TextOffsetOfShown(secret, 6), 4u);  // after two bullets: after "p中"
}

}  // namespace
}  // namespace tw::ui
