// Layout after changes: a document changed in small steps (restyled in place where it
// can be) must look and hit-test exactly like the same document loaded whole, and repaint
// only the area that changed.
#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/uiengine/document.h"

namespace tw::ui {
namespace {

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

struct Pixels {
  std::vector<unsigned char> bytes;
  bool operator==(const Pixels&) const = default;
};

Pixels Render(Document& doc) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  doc.Paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  Pixels p{
      std::vector<unsigned char>(data, data + cairo_image_surface_get_stride(surface) * kHeight)};
  cairo_surface_destroy(surface);
  return p;
}

Element Find(const Document& doc, const char* selector) { return doc.Root().Select(selector); }

// A list as the client generates one: every tag on its own indented line, so white space
// runs between all of them. `skip`: the item left out (-1: none).
std::string Cells(int count, int skip = -1) {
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
  std::vector<std::function<void(Document&)>> steps;  // each followed by a layout + paint
};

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
          Find(d, "#c").SetHtml(
              "<pre><b>a</b>      <b>b</b></pre>"
              "<div style=\"White-Space: pre\"><b>c</b>      <b>d</b></div>"
              "<div class=\"keep\"><b>e</b>      <b>f</b></div>");
        }}},
      {"a sheet that makes white space count arrives with new content",
       {[](Document& d) { Find(d, "#list").SetHtml(Cells(3)); },
        [](Document& d) {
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
          Find(d, "#list").SetHtml(Cells(3));
          Find(d, "#cell1").SetHtml("<b>new</b>");
          Find(d, "#p").SetText("gone with the list");
        },
        [](Document& d) { Find(d, "#cell").SetText("a longer cell"); }}},
  };
  for (const ChangeCase& c : cases) {
    Document stepped;
    ASSERT_TRUE(stepped.LoadHtml(kPage, nullptr));
    stepped.SetViewport(kWidth, kHeight);
    Render(stepped);
    for (const auto& step : c.steps) {
      step(stepped);
      Render(stepped);
    }
    // The state bits are markup attributes when the document is loaded whole.
    Document whole;
    std::string html = stepped.Root().OuterHtml();
    if (Find(stepped, "#c").GetState() & STATE_CHECKED) {
      html.replace(html.find("id=\"c\""), 6, "id=\"c\" checked");
    }
    ASSERT_TRUE(whole.LoadHtml(html, nullptr)) << c.name;
    whole.SetViewport(kWidth, kHeight);
    EXPECT_TRUE(Render(stepped) == Render(whole)) << c.name;
  }
}

TEST(IncrementalLayoutTest, HitTestingAndBoxesFollowAChangeAtOnce) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(kWidth, kHeight);
  EXPECT_EQ(doc.HitTest(10, 10).GetAttribute("id"), "a");
  // Hiding #a moves #b up into its place.
  Find(doc, "#a").SetAttribute("class", "box hidden");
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
  EXPECT_TRUE(hit == last || hit.Parent() == last);
  Find(doc, "#list").SetHtml(Cells(30, 29));
  const Element gone = doc.HitTest(box->x + 2, box->y + 2);
  EXPECT_FALSE(gone == last || gone.Parent() == last);
}

TEST(IncrementalLayoutTest, RepaintCoversWhatChangedAndNoMore) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(kWidth, kHeight);
  doc.Layout();
  auto first = doc.TakeDamage();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (Box{0, 0, kWidth, kHeight})) << "a new document is painted whole";
  EXPECT_FALSE(doc.TakeDamage().has_value()) << "nothing changed since";

  // A colour change of #c (nothing moves, and nothing follows it that its class styles).
  Find(doc, "#c").SetAttribute("class", "box on");
  auto damage = doc.TakeDamage();
  ASSERT_TRUE(damage.has_value());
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

// A change laid out for a query (a box, a hit test) has still to be shown: the window
// asks for a paint until one covers it or its damage is taken.
TEST(IncrementalLayoutTest, AChangeLaidOutForAQueryWaitsForAPaintThatCoversIt) {
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(kPage, nullptr));
  doc.SetViewport(kWidth, kHeight);
  doc.TakeDamage();
  EXPECT_FALSE(doc.NeedsPaint());

  Find(doc, "#c").SetAttribute("class", "box on");
  ASSERT_TRUE(doc.BoxOf(Find(doc, "#c")).has_value());
  EXPECT_FALSE(doc.NeedsLayout());
  EXPECT_TRUE(doc.NeedsPaint()) << "laid out, never shown";

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_rectangle(cr, kWidth - 2, kHeight - 2, 2, 2);
  cairo_clip(cr);
  doc.Paint(cr);
  EXPECT_TRUE(doc.NeedsPaint()) << "a paint of a corner does not show #c";
  cairo_reset_clip(cr);
  doc.Paint(cr);
  EXPECT_FALSE(doc.NeedsPaint());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);

  Find(doc, "#c").SetAttribute("class", "box");
  doc.Layout();
  EXPECT_TRUE(doc.NeedsPaint());
  EXPECT_TRUE(doc.TakeDamage().has_value());
  EXPECT_FALSE(doc.NeedsPaint());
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
