// Layout after changes: a document changed in small steps (restyled in place where it
// can be) must look and hit-test exactly like the same document loaded whole, and repaint
// only the area that changed.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uiengine/document.h"

namespace tw::ui {
namespace {

// Both viewport and paint surface use these sizes; Render and Difference rely on them to size and
// index pixel buffers.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Descendant, child and sibling combinators, attribute and state styles, a table: every
// way a change of one element reaches the style of others.
constexpr char kPage[] = R"(<html class="page"><head><style>
body { margin: 0; font-size: 12px }
.box { width: 60px; height: 20px; background-color: #ddd; margin: 2px }
.on { background-color: #c00 }
.on .label { color: #fff; font-weight: bold }
.on + .box { background-color: #0a0 }
.on ~ p { color: #00f }
.wide > .box { width: 200px }
[data-mark="1"] span { text-decoration: underline }
.hidden { display: none }
.page.dark body { background-color: #333 }
[checked] { border: 3px solid #000 }
td.hot { background-color: #fc0 }
.cell { display: inline-block; width: 24px; font-size: 9px; background-color: #eef }
.cell b { color: #a00 }
.keep { white-space: pre-wrap }
.warm { color: #c60; font-size: 15px; font-style: italic }
</style></head><body>
<div id="list"><div id="a" class="box"><span class="label">a</span></div>
<div id="b" class="box"><span class="label">b</span></div>
<div id="c" class="box"><span>c</span></div>
<p id="p">text after</p></div>
<table><tr><td id="cell">cell</td><td>two</td></tr></table>
</body></html>)";

// Equality compares every byte, so two renders match only when each pixel matches.
struct Pixels {
  std::vector<unsigned char> bytes;
  bool operator==(const Pixels&) const = default;
};

// Every call paints onto a new ARGB32 surface, so a render never depends on an earlier one.
Pixels Render(Document& doc) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  doc.Paint(cr);
  cairo_destroy(cr);
  // Cairo requires a flush before its pixel data is read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  Pixels p{
      std::vector<unsigned char>(data, data + cairo_image_surface_get_stride(surface) * kHeight)};
  cairo_surface_destroy(surface);
  return p;
}

// Gives the first match or a null Element; every method on a null Element does nothing.
Element Find(const Document& doc, const char* selector) { return doc.Root().Select(selector); }

// A list as the client generates one: every tag on its own indented line, so white space
// runs between all of them. `skip`: the item left out (-1: none).
std::string Cells(int count, int skip = -1) {
  // Cells(3, 1) yields cell0 and cell2 only, so ids stay tied to their index and never shift when
  // an item is skipped.
  const std::string indent = "\n\t\t\t\t  ";
  std::string html;
  for (int i = 0; i < count; ++i) {
    if (i == skip) continue;
    html += "<div class=\"cell\" id=\"cell" + std::to_string(i) + "\">" + indent + "<b>" +
            std::to_string(i) + "</b>" + indent + "<i>x</i>" + indent + "</div>" + indent;
  }
  return html;
}

struct ChangeCase {
  const char* name;
  // The test renders after each step, so any change that must be merged into the previous layout
  // is exercised one step at a time.
  std::vector<std::function<void(Document&)>> steps;  // each followed by a layout + paint
};

// Each case changes one document step by step, then serialises it, loads that markup into a fresh
// document and requires identical pixels. Any restyle or relayout that misses a dependent element
// makes the two renders differ.
TEST(IncrementalLayoutTest, ChangedInStepsLooksLikeLoadedWhole) {
  const ChangeCase cases[] = {
      {"class on one element, its descendants and the siblings after it",
       {[](Document& d) { Find(d, "#a").SetAttribute("class", "box on"); }}},
      {"class on and off again",
       {[](Document& d) { Find(d, "#b").SetAttribute("class", "box on"); },
        [](Document& d) { Find(d, "#b").SetAttribute("class", "box"); }}},
      {"class on the root restyles everything",
       {[](Document& d) { d.Root().SetAttribute("class", "page dark"); }}},
      {"a parent's class reaches its children's width",
       {[](Document& d) { Find(d, "#list").SetAttribute("class", "wide"); }}},
      {"inherited colour, size and style from a parent's class, on and off",
       {[](Document& d) { Find(d, "#list").SetAttribute("class", "warm"); },
        [](Document& d) { Find(d, "#b .label").SetText("b again"); },
        [](Document& d) { Find(d, "#list").SetAttribute("class", ""); }}},
      {"attribute selector and removal",
       {[](Document& d) { Find(d, "#c").SetAttribute("data-mark", "1"); },
        [](Document& d) { Find(d, "#a").SetAttribute("data-mark", "1"); },
        [](Document& d) { Find(d, "#c").RemoveAttribute("data-mark"); }}},
      {"inline style, then hidden by class",
       {[](Document& d) { Find(d, "#b").SetStyle("background-color", "#123456"); },
        [](Document& d) { Find(d, "#a").SetAttribute("class", "box hidden"); },
        [](Document& d) { Find(d, "#b").SetStyle("background-color", ""); }}},
      {"state shown as an attribute",
       {[](Document& d) { Find(d, "#c").SetState(STATE_CHECKED, 0); }}},
      {"text",
       {[](Document& d) { Find(d, "#a .label").SetText("a much longer label"); },
        [](Document& d) { Find(d, "#b").SetAttribute("class", "box on"); }}},
      {"set HTML, then a class inside the new content",
       {[](Document& d) { Find(d, "#c").SetHtml("<span class=\"label\">new</span>"); },
        [](Document& d) { Find(d, "#c").SetAttribute("class", "box on"); }}},
      {"element removal",
       {[](Document& d) { Find(d, "#b").SetAttribute("class", "box on"); },
        [](Document& d) { Find(d, "#list").SetHtml("<p id=\"p\">only</p>"); }}},
      {"set HTML of a list of many indented items",
       {[](Document& d) { Find(d, "#list").SetHtml(Cells(40)); }}},
      {"appending to the list, then removing an item inside it",
       {[](Document& d) { Find(d, "#list").SetHtml(Cells(40)); },
        [](Document& d) { Find(d, "#list").SetHtml(Cells(41)); },
        [](Document& d) { Find(d, "#list").SetHtml(Cells(41, 7)); }}},
      {"white space that counts: pre, inline white-space, a sheet's pre-wrap",
       {[](Document& d) { Find(d, "#list").SetHtml(Cells(3)); },
        [](Document& d) {
          // The runs of spaces between the b elements are kept only when white-space says so: by
          // the pre element, an inline style with mixed-case property name, and a class rule.
          Find(d, "#c").SetHtml(
              "<pre><b>a</b>      <b>b</b></pre>"
              "<div style=\"White-Space: pre\"><b>c</b>      <b>d</b></div>"
              "<div class=\"keep\"><b>e</b>      <b>f</b></div>");
        }}},
      {"a sheet that makes white space count arrives with new content",
       {[](Document& d) { Find(d, "#list").SetHtml(Cells(3)); },
        [](Document& d) {
          // The style element arrives inside the new content, so its rule must apply to elements
          // created in the same SetHtml call.
          Find(d, "#list")
              .SetHtml(
                  "<style>.late { white-space: pre }</style>"
                  "<div class=\"late\"><b>g</b>        <b>h</b></div>" +
                  Cells(3));
        }}},
      {"a table cell (its table parts are only right when built anew)",
       {[](Document& d) { Find(d, "#cell").SetAttribute("class", "hot"); }}},
      {"new content inside content replaced in the same turn, then text in a table cell",
       {[](Document& d) {
          // Three changes land before one render: cell1 exists only because of the line above, and
          // #p was removed with the old list, so its Find gives a null handle and SetText does
          // nothing.
          Find(d, "#list").SetHtml(Cells(3));
          Find(d, "#cell1").SetHtml("<b>new</b>");
          Find(d, "#p").SetText("gone with the list");
        },
        [](Document& d) { Find(d, "#cell").SetText("a longer cell"); }}},
  };
  // Laid out and painted before the first change, or built in the background with the
  // first change made while that build runs (as the main window starts).
  for (const bool background : {false, true}) {
    for (const ChangeCase& c : cases) {
      SCOPED_TRACE(background ? "built in the background" : "laid out first");
      Document stepped;
      ASSERT_TRUE(stepped.LoadHtml(kPage, nullptr));
      stepped.SetViewport(kWidth, kHeight);
      if (background) {
        stepped.BuildInBackground();
      } else {
        // The result is discarded; it only makes the first step a change to a tree already laid
        // out and painted.
        Render(stepped);
      }
      for (const auto& step : c.steps) {
        step(stepped);
        Render(stepped);
      }
      // The state bits are markup attributes when the document is loaded whole.
      Document whole;
      // The serialisation starts at the html element, so its class, set by one of the cases, is
      // carried into the freshly loaded copy.
      std::string html = stepped.Root().OuterHtml();
      if (Find(stepped, "#c").GetState() & STATE_CHECKED) {
        // OuterHtml writes no attribute for a state bit, so "checked" is inserted after the
        // 6-character text id="c" to give the loaded copy the same style.
        html.replace(html.find("id=\"c\""), 6, "id=\"c\" checked");
      }
      ASSERT_TRUE(whole.LoadHtml(html, nullptr)) << c.name;
      whole.SetViewport(kWidth, kHeight);
      // Render(stepped) here runs after all steps, so it also checks that a render with nothing
      // changed alters nothing.
      EXPECT_TRUE(Render(stepped) == Render(whole)) << c.name;
    }
  }
}

// Queries must see changes made since the last layout without any explicit Layout or Paint call.
TEST(IncrementalLayoutTest, HitTestingAndBoxesFollowAChangeAtOnce) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(kWidth, kHeight);
  EXPECT_EQ(doc.HitTest(10, 10).GetAttribute("id"), "a");
  // Hiding #a moves #b up into its place.
  Find(doc, "#a").SetAttribute("class", "box hidden");
  // The boxes are 20px high with 2px margins, so y 10 lies in the first box; with #a hidden that
  // box is #b.
  EXPECT_EQ(doc.HitTest(10, 10).GetAttribute("id"), "b");
  // Widening the boxes makes x = 150 land on one.
  EXPECT_NE(doc.HitTest(150, 10).GetAttribute("id").value_or(""), "b");
  Find(doc, "#list").SetAttribute("class", "wide");
  EXPECT_EQ(doc.HitTest(150, 10).GetAttribute("id"), "b");
  // New content answers at once: every item of a new list, and not the ones removed.
  Find(doc, "#list").SetHtml(Cells(30));
  Element last = Find(doc, "#cell29");
  auto box = doc.BoxOf(last);
  ASSERT_TRUE(box.has_value());
  const Element hit = doc.HitTest(box->x + 2, box->y + 2);
  // The point 2px inside the box may land on the cell itself or on one of its b and i children.
  EXPECT_TRUE(hit == last || hit.Parent() == last);
  Find(doc, "#list").SetHtml(Cells(30, 29));
  // The same point, after cell29 is left out, must not find the removed element or a child of it.
  const Element gone = doc.HitTest(box->x + 2, box->y + 2);
  EXPECT_FALSE(gone == last || gone.Parent() == last);
}

TEST(IncrementalLayoutTest, RepaintCoversWhatChangedAndNoMore) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(kWidth, kHeight);
  doc.Layout();
  // TakeDamage hands out the pending damage box and clears it, so the second call right after
  // returns nothing.
  auto first = doc.TakeDamage();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (Box{0, 0, kWidth, kHeight})) << "a new document is painted whole";
  EXPECT_FALSE(doc.TakeDamage().has_value()) << "nothing changed since";

  // A colour change of #c (nothing moves, and nothing follows it that its class styles).
  Find(doc, "#c").SetAttribute("class", "box on");
  auto damage = doc.TakeDamage();
  ASSERT_TRUE(damage.has_value());
  // #c's box spans x 2 to 62 (2px margin, 60px width), so the damage must reach at least that far.
  EXPECT_LE(damage->x, 2);
  EXPECT_GE(damage->x + damage->width, 62);
  EXPECT_LT(damage->width * damage->height, kWidth * kHeight / 4) << "only around #c";
  EXPECT_FALSE(doc.TakeDamage().has_value());

  // The same value again changes nothing, so nothing is laid out or repainted.
  Find(doc, "#c").SetAttribute("class", "box on");
  Find(doc, "#c").SetHtml("<span>c</span>");
  EXPECT_FALSE(doc.NeedsLayout());
  EXPECT_FALSE(doc.TakeDamage().has_value());

  // New content of #c is built in place of the old, so only around it is repainted.
  Find(doc, "#c").SetHtml("<span>d</span>");
  damage = doc.TakeDamage();
  ASSERT_TRUE(damage.has_value());
  EXPECT_LT(damage->width * damage->height, kWidth * kHeight / 4) << "only around #c";
}

// Typing shows in the field alone: each key repaints the field's box, not the window, and
// what is shown afterwards is the page loaded whole with the typed values.
TEST(IncrementalLayoutTest, TypingRepaintsTheFieldAloneAndLooksLikeTheValueLoadedWhole) {
  // value adds an attribute only for a non-empty string, so an empty field in the loaded copy
  // matches one never typed into.
  auto page = [](const std::string& phone, const std::string& pass, const std::string& locked) {
    auto value = [](const std::string& v) { return v.empty() ? "" : " value=\"" + v + "\""; };
    return "<html><head><style>body { margin: 0; font-size: 13px }"
           " input { display: block; width: 160px; height: 22px; margin: 6px;"
           " border: 1px solid #999; padding: 0 4px }"
           " input:focus { border-color: #08f }</style></head><body>"
           "<input id=\"phone\" placeholder=\"手机号\"" + value(phone) + ">"
           "<input id=\"pass\" type=\"password\"" + value(pass) + ">"
           "<input id=\"locked\" disabled" + value(locked) + "><p>after the fields</p>"
           "</body></html>";
  };
  struct Typing {
    const char* name;
    const char* field;
    // A Backspace is sent as a key-down only; every other entry is sent as a character.
    std::vector<int> chars;  // KEY_BACK: a Backspace
    const char* expected_phone;
    const char* expected_pass;
  };
  const Typing cases[] = {
      {"digits into a text field", "#phone", {'1', '3', '8'}, "138", ""},
      {"into a password field", "#pass", {'p', 'w', '1'}, "", "pw1"},
      {"typed and taken back: the placeholder again", "#phone", {'9', KEY_BACK}, "", ""},
  };
  for (const Typing& c : cases) {
    Document doc;
    ASSERT_TRUE(doc.LoadHtml(page("", "", ""), nullptr));
    doc.SetViewport(kWidth, kHeight);
    const Element field = Find(doc, c.field);
    // Focus is set before the first render so the focused border is part of the baseline, and
    // TakeDamage then clears the load's whole-viewport damage so only keys cause the damage
    // measured below.
    doc.SetFocus(field);
    Render(doc);
    doc.TakeDamage();
    const std::optional<Box> box = doc.BoxOf(field);
    ASSERT_TRUE(box.has_value()) << c.name;
    for (int key : c.chars) {
      if (key == KEY_BACK) {
        doc.Key(field, KeyEvent::kDown, KEY_BACK);
      } else {
        doc.Key(field, KeyEvent::kChar, key);
      }
      const std::optional<Box> damage = doc.TakeDamage();
      ASSERT_TRUE(damage.has_value()) << c.name;
      // Each key's damage must lie entirely inside the field's box from before typing.
      EXPECT_TRUE(damage->x >= box->x && damage->y >= box->y &&
                  damage->x + damage->width <= box->x + box->width &&
                  damage->y + damage->height <= box->y + box->height)
          << c.name << ": a key repainted " << damage->x << "," << damage->y << " "
          << damage->width << "x" << damage->height << ", the field is " << box->x << ","
          << box->y << " " << box->width << "x" << box->height;
    }
    // Focus is cleared first because the freshly loaded copy has no focused field, and the focus
    // border would otherwise differ.
    doc.SetFocus(Element());
    Document whole;
    ASSERT_TRUE(whole.LoadHtml(page(c.expected_phone, c.expected_pass, ""), nullptr));
    whole.SetViewport(kWidth, kHeight);
    EXPECT_TRUE(Render(doc) == Render(whole)) << c.name;
  }

  // A value the program sets shows too, also in a field nobody can edit.
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(page("", "", ""), nullptr));
  doc.SetViewport(kWidth, kHeight);
  Render(doc);
  Find(doc, "#phone").SetValue(Value::FromText("13900000000"));
  Find(doc, "#locked").SetValue(Value::FromText("fixed"));
  Document whole;
  ASSERT_TRUE(whole.LoadHtml(page("13900000000", "", "fixed"), nullptr));
  whole.SetViewport(kWidth, kHeight);
  EXPECT_TRUE(Render(doc) == Render(whole));
}

// A change laid out for a query (a box, a hit test) has still to be shown: the window
// asks for a paint until one covers it or its damage is taken.
TEST(IncrementalLayoutTest, AChangeLaidOutForAQueryWaitsForAPaintThatCoversIt) {
  // Taking the damage counts as having shown it, so NeedsPaint turns false without a paint.
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(kWidth, kHeight);
  doc.TakeDamage();
  EXPECT_FALSE(doc.NeedsPaint());

  Find(doc, "#c").SetAttribute("class", "box on");
  // BoxOf lays out the change, so NeedsLayout is false, but the change has not been painted yet.
  ASSERT_TRUE(doc.BoxOf(Find(doc, "#c")).has_value());
  EXPECT_FALSE(doc.NeedsLayout());
  EXPECT_TRUE(doc.NeedsPaint()) << "laid out, never shown";

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  // The clip limits painting to the 2x2 corner, which does not cover #c, so the change still waits
  // to be shown.
  cairo_rectangle(cr, kWidth - 2, kHeight - 2, 2, 2);
  cairo_clip(cr);
  doc.Paint(cr);
  EXPECT_TRUE(doc.NeedsPaint()) << "a paint of a corner does not show #c";
  cairo_reset_clip(cr);
  // With the clip removed the paint covers the whole viewport, including #c.
  doc.Paint(cr);
  EXPECT_FALSE(doc.NeedsPaint());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);

  Find(doc, "#c").SetAttribute("class", "box");
  // After an explicit Layout, taking the damage ends the need to paint, as it did at the start.
  doc.Layout();
  EXPECT_TRUE(doc.NeedsPaint());
  EXPECT_TRUE(doc.TakeDamage().has_value());
  EXPECT_FALSE(doc.NeedsPaint());
}

// A list panel as the client's hotspot list is built: a fixed panel, items placed relative
// with their parts absolute inside, generated content on the list, a sibling combinator
// and a structural pseudo-class among the items. `extra`: more rules.
std::string ListPage(const std::string& extra = "") {
  // The list is empty in the page itself; tests fill it through SetHtml. extra is appended inside
  // the style element after the built-in rules.
  return R"(<html><head><style>
body { margin: 0; font-size: 13px }
.panel { position: absolute; left: 10px; top: 6px; width: 220px; height: 220px;
         overflow: hidden; background-color: #fafafa }
.list { height: 210px; overflow: hidden }
.list::before { content: 'nets'; color: #888 }
.item { position: relative; height: 24px }
.item:first-child { background-color: #eef }
.item.success { background-color: #cfe }
.item.success .name { font-weight: bold; color: #06c }
.name { position: absolute; left: 4px; top: 0; width: 120px; height: 24px; line-height: 24px;
        overflow: hidden; white-space: nowrap }
.level { position: absolute; right: 4px; top: 6px; width: 12px; height: 12px }
.level-1 { background-color: #c00 }
.level-2 { background-color: #cc0 }
.level-3 { background-color: #0c0 }
.level-3 ~ .mark { background-color: #0c0 }
.mark { position: absolute; left: 4px; bottom: 0; width: 200px; height: 2px; background-color: #ddd }
)" + extra + R"(</style></head><body><div class="panel"><div class="list" id="list">
</div></div></body></html>)";
}

// connected adds the success class, which changes the item's background and its name's weight and
// colour.
struct Network {
  std::string name;
  int level;
  bool connected = false;
};

// The list's markup as the client writes it: every tag on its own indented line.
std::string Networks(const std::vector<Network>& networks) {
  const std::string indent = "\n\t\t\t  ";
  std::string html = "<div class=\"inner\">";
  for (const Network& n : networks) {
    html += std::string("<div class=\"item") + (n.connected ? " success" : "") + "\">" + indent +
            "<div class=\"name\">" + n.name + "</div>" + indent + "<div class=\"level level-" +
            std::to_string(n.level) + "\"></div>" + indent + "<div class=\"mark\"></div>" +
            indent + "</div>";
  }
  return html + "</div>";
}

// Every refresh replaces the whole list markup, which may keep, grow or shrink the item count, so
// rules using :first-child, :last-child, :empty and ~ must be kept current on old and new items
// alike.
TEST(IncrementalLayoutTest, ARefreshedListLooksLikeTheListLoadedWhole) {
  const std::vector<Network> first = {
      {"Home", 3, true}, {"Cafe 1", 2}, {"Hotspot-4", 1}, {"咖啡馆-2", 3}, {"Guest", 2}};
  const struct {
    const char* name;
    std::string extra_rules;
    std::vector<std::vector<Network>> refreshes;
  } cases[] = {
      {"names and levels change, the count stays",
       "",
       {{{"Home", 2, true}, {"Cafe 9", 2}, {"Hotspot-4", 3}, {"咖啡馆-7", 3}, {"Guest", 1}}}},
      {"a name of more words, one of CJK characters, an empty one",
       "",
       {{{"Home", 3, true}, {"Cafe on the corner", 2}, {"", 1}, {"咖啡馆咖啡馆-12", 3}, {"G", 2}}}},
      {"networks appear, then go",
       "",
       {{{"Home", 3, true}, {"Cafe 1", 2}, {"Hotspot-4", 1}, {"咖啡馆-2", 3}, {"Guest", 2},
         {"New 1", 1}, {"New 2", 3}},
        {{"Home", 3, true}, {"Cafe 1", 1}}}},
      {"the connected network changes, then none is",
       "",
       {{{"Cafe 1", 2, true}, {"Home", 3}, {"Hotspot-4", 1}, {"咖啡馆-2", 3}, {"Guest", 2}},
        {{"Cafe 1", 2}, {"Home", 3}, {"Hotspot-4", 1}, {"咖啡馆-2", 3}, {"Guest", 2}}}},
      {"the last networks go, the rest as they were", "",
       {{{"Home", 3, true}, {"Cafe 1", 2}, {"Hotspot-4", 1}}}},
      {"emptied and filled again", "", {{}, {{"Home", 1, true}, {"Guest", 3}}}},
      {"a rule for the last item, the count changes",
       ".item:last-child { background-color: #fdd }\n",
       {{{"Home", 3, true}, {"Cafe 1", 2}, {"Hotspot-4", 1}},
        {{"Home", 3, true}, {"Cafe 1", 2}, {"Hotspot-4", 1}, {"Guest", 2}}}},
      {"a rule for an empty element",
       ".name:empty { background-color: #ccc }\n",
       {{{"Home", 3, true}, {"", 2}, {"Hotspot-4", 1}, {"", 3}, {"Guest", 2}}}},
  };
  for (const auto& c : cases) {
    Document stepped;
    ASSERT_TRUE(stepped.LoadHtml(ListPage(c.extra_rules), nullptr)) << c.name;
    stepped.SetViewport(kWidth, kHeight);
    Find(stepped, "#list").SetHtml(Networks(first));
    Render(stepped);
    for (const auto& networks : c.refreshes) {
      Find(stepped, "#list").SetHtml(Networks(networks));
      Render(stepped);
    }
    Document whole;
    // The stepped document's own serialisation is the reference, so both sides hold the same final
    // list.
    ASSERT_TRUE(whole.LoadHtml(stepped.Root().OuterHtml(), nullptr)) << c.name;
    whole.SetViewport(kWidth, kHeight);
    EXPECT_TRUE(Render(stepped) == Render(whole)) << c.name;

    // Every item has its place and answers for it with the element the program now holds.
    const std::vector<Element> items = stepped.Root().SelectAll(".item");
    const std::vector<Element> loaded = whole.Root().SelectAll(".item");
    ASSERT_EQ(items.size(), loaded.size()) << c.name;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto box = stepped.BoxOf(items[i]);
      ASSERT_TRUE(box.has_value()) << c.name;
      EXPECT_EQ(box, whole.BoxOf(loaded[i])) << c.name << ", item " << i;
      // Within an item, x + 40 falls on .name (4px in, 120px wide) and y + 12 is the middle of the
      // 24px row, so the hit is the item or its name.
      const Element hit = stepped.HitTest(box->x + 40, box->y + 12);
      EXPECT_TRUE(hit == items[i] || hit.Parent() == items[i]) << c.name << ", item " << i;
    }
  }
}

// The box around every pixel that differs between two pictures; nullopt when none does.
std::optional<Box> Difference(const Pixels& a, const Pixels& b) {
  // Rows may be padded, so the stride is taken from the buffer length divided by the row count.
  const std::size_t stride = a.bytes.size() / kHeight;
  int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      if (std::equal(a.bytes.begin() + at, a.bytes.begin() + at + 4, b.bytes.begin() + at)) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return std::nullopt;
  // The bounds are inclusive: differences only at x 5 and x 8 give x 5, width 4.
  return Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Touching edges count as inside, so a box contains itself.
bool Contains(const Box& outer, const Box& inner) {
  return outer.x <= inner.x && outer.y <= inner.y &&
         outer.x + outer.width >= inner.x + inner.width &&
         outer.y + outer.height >= inner.y + inner.height;
}

TEST(IncrementalLayoutTest, ARefreshedListRepaintsWhatChangedInItAndLittleMore) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(ListPage(), nullptr));
  doc.SetViewport(kWidth, kHeight);
  // The list arrives after the page was laid out, as the client's first refresh does.
  doc.Layout();
  // The list is filled after the first layout, the same order in which the client's first refresh
  // arrives.
  Find(doc, "#list").SetHtml(
      Networks({{"Home", 3, true}, {"Cafe 1", 2}, {"Hotspot-4", 1}, {"Guest", 2}}));
  doc.Layout();
  const struct {
    const char* name;
    std::vector<Network> networks;
  } steps[] = {
      {"one name", {{"Home", 3, true}, {"Cafe 7", 2}, {"Hotspot-4", 1}, {"Guest", 2}}},
      {"one level", {{"Home", 3, true}, {"Cafe 7", 2}, {"Hotspot-4", 3}, {"Guest", 2}}},
      {"a longer name in CJK", {{"Home", 3, true}, {"Cafe 7", 2}, {"Hotspot-4", 3}, {"访客网络", 2}}},
      {"one more network", {{"Home", 3, true}, {"Cafe 7", 2}, {"Hotspot-4", 3}, {"访客网络", 2},
                            {"New", 1}}},
      {"the connected one changes", {{"Home", 3}, {"Cafe 7", 2, true}, {"Hotspot-4", 3},
                                     {"访客网络", 2}, {"New", 1}}},
  };
  const Box list = *doc.BoxOf(Find(doc, "#list"));
  for (const auto& step : steps) {
    // Leftover damage is taken before rendering, so the damage taken after SetHtml comes from this
    // step alone.
    doc.TakeDamage();
    const Pixels before = Render(doc);
    Find(doc, "#list").SetHtml(Networks(step.networks));
    const auto damage = doc.TakeDamage();
    const Pixels after = Render(doc);
    const auto changed = Difference(before, after);
    ASSERT_TRUE(changed.has_value()) << step.name;
    ASSERT_TRUE(damage.has_value()) << step.name;
    EXPECT_TRUE(Contains(*damage, *changed))
        << step.name << ": damage " << damage->x << "," << damage->y << " " << damage->width << "x"
        << damage->height << " misses " << changed->x << "," << changed->y << " "
        << changed->width << "x" << changed->height;
    // Only this step is excused from the area bound; it still has to cover every changed pixel.
    if (std::string_view(step.name) != "the connected one changes") {
      EXPECT_LT(damage->width * damage->height, list.width * list.height / 3) << step.name;
    }
  }
  // The same list again changes nothing.
  doc.TakeDamage();
  // Setting the last step's list again must cause no layout and no damage.
  Find(doc, "#list").SetHtml(Networks(steps[std::size(steps) - 1].networks));
  EXPECT_FALSE(doc.NeedsLayout());
  EXPECT_FALSE(doc.TakeDamage().has_value());
}

// A dialog's shadow reaches beyond its box: showing and hiding it repaints the shadow too.
TEST(IncrementalLayoutTest, RepaintCoversTheShadowOfWhatAppears) {
  Document doc;
  ASSERT_TRUE(
      doc.LoadHtml("<html><body style='margin:0'><div id='d' style='display:none;position:absolute;"
                   "left:100px;top:80px;width:80px;height:40px;background-color:#fff;"
                   "box-shadow:0 6px 20px rgba(0,0,0,0.3)'></div></body></html>",
                   nullptr));
  doc.SetViewport(kWidth, kHeight);
  doc.Layout();
  doc.TakeDamage();
  for (const char* display : {"block", "none"}) {
    Find(doc, "#d").SetStyle("display", display);
    const auto damage = doc.TakeDamage();
    ASSERT_TRUE(damage.has_value()) << display;
    // Three sigmas of 10px beyond the box, 6px further down.
    EXPECT_LE(damage->x, 100 - 30) << display;
    EXPECT_LE(damage->y, 80 - 24) << display;
    EXPECT_GE(damage->x + damage->width, 180 + 30) << display;
    EXPECT_GE(damage->y + damage->height, 120 + 36) << display;
  }
}

}  // namespace
}  // namespace tw::ui
