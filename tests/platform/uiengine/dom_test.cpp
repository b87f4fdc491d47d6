/*
 * Exercises the document tree: parsing and repair of markup given to SetHtml, the nesting cap on
 * very deep input, attributes, inline styles, state bits, control values, null and detached
 * Element handles, and the render serialisation that tags each element with an id. Most tests use
 * the DomTest fixture, which loads one Document and finds elements by CSS selector from its root.
 * The table-driven suites pair input markup with the exact serialisation expected, so any change
 * in escaping or repair order shows up as a string mismatch. Elements wrap shared nodes, so
 * handles are checked after their node leaves the tree and after the Document is destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/uiengine/document.h"
#include "platform/uiengine/html.h"
#include "platform/uiengine/node.h"

namespace tw::ui {
namespace {

// Returns the greatest Depth() among the elements VisitElements reaches from root, or 0 if it
// reaches none; the visitor returns true for every element.
int MaxDepth(Node* root) {
  int deepest = 0;
  VisitElements(root, [&](Node* n) {
    deepest = std::max(deepest, n->Depth());
    return true;
  });
  return deepest;
}

class DomTest : public ::testing::Test {
 protected:
  // The fragment is wrapped in html and body so selectors see a whole page. Because ASSERT_TRUE
  // sits in a void helper, a failed load returns only from Load, and the calling test runs on
  // against an empty document.
  void Load(const std::string& body) {
    ASSERT_TRUE(doc_.LoadHtml("<html><body>" + body + "</body></html>", nullptr));
  }
  // Gives the first match under the root, or a null Element that tests as false when nothing
  // matches.
  Element Find(const char* selector) { return doc_.Root().Select(selector); }
  Document doc_;
};

// The name becomes the test-name suffix through the lambda at the end of the instantiation, so it
// must consist only of letters, digits and underscores.
struct HtmlCase {
  const char* name;
  std::string markup;    // given to SetHtml of a <div>
  std::string expected;  // InnerHtml afterwards
};

class SetHtmlTest : public DomTest, public ::testing::WithParamInterface<HtmlCase> {};

// The box starts with "old" so each case also proves that SetHtml replaces content rather than
// appending to it.
TEST_P(SetHtmlTest, ParsesRepairsAndSerialises) {
  Load("<div id=\"box\">old</div>");
  Element box = Find("#box");
  box.SetHtml(GetParam().markup);
  EXPECT_EQ(box.InnerHtml(), GetParam().expected);
}

// Worked cases: in ImpliedEnd the second <p> closes the first; in Table the lone <td> gets an
// implied tbody and tr; in Garbage stray < > & are escaped and "</</<div" leaves nothing. Each bad
// byte in InvalidUtf8 and OverlongInAttribute yields its own three-byte replacement sequence,
// while the cut-off two-byte prefix in TruncatedUtf8 yields just one.
INSTANTIATE_TEST_SUITE_P(
    Table, SetHtmlTest,
    ::testing::Values(
        HtmlCase{"Escapes", "<p>a &amp; b &lt;c&gt;</p>", "<p>a &amp; b &lt;c&gt;</p>"},
        HtmlCase{"AttributeQuotes", "<a title='x\"y' href=a&amp;b>t</a>",
                 "<a title=\"x&quot;y\" href=\"a&amp;b\">t</a>"},
        HtmlCase{"VoidElements", "<br/><img src=a.png width=36 height=36 />",
                 "<br><img src=\"a.png\" width=\"36\" height=\"36\">"},
        HtmlCase{"Unclosed", "<div><span>open", "<div><span>open</span></div>"},
        HtmlCase{"StrayEndTag", "</b>stray<i>", "stray<i></i>"},
        HtmlCase{"ImpliedEnd", "<p>1<p>2", "<p>1</p><p>2</p>"},
        HtmlCase{"Table", "<table><td>x", "<table><tbody><tr><td>x</td></tr></tbody></table>"},
        HtmlCase{"InvalidUtf8",
                 "a\xff\xfe"
                 "b",
                 "a\xEF\xBF\xBD\xEF\xBF\xBD"
                 "b"},
        HtmlCase{"TruncatedUtf8", "x\xe4\xb8", "x\xEF\xBF\xBD"},
        HtmlCase{"OverlongInAttribute", "<i title=\"\xc0\xaf\"></i>",
                 "<i title=\"\xEF\xBF\xBD\xEF\xBF\xBD\"></i>"},
        HtmlCase{"Chinese", "<div class=\"wifi-name\">咖啡馆</div>",
                 "<div class=\"wifi-name\">咖啡馆</div>"},
        HtmlCase{"RawTextStaysRaw", "<style>a>b{color:red}</style>",
                 "<style>a>b{color:red}</style>"},
        HtmlCase{"CommentsDropped", "a<!-- c -->b", "ab"},
        HtmlCase{"Garbage", "<<>>&&;</</<div", "&lt;&lt;&gt;&gt;&amp;&amp;;"},
        HtmlCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

// 200,000 unclosed divs would nest 200,000 deep; the parser must cap the depth instead of
// recursing or building that chain.
TEST_F(DomTest, OneMegabyteOfNestedDivsParsesWithoutOverflow) {
  std::string deep;
  for (int i = 0; i < 200'000; ++i) deep += "<div class=\"d\">";
  deep += "end";
  ASSERT_TRUE(doc_.LoadHtml(deep, nullptr));
  Node* root = doc_.Root().node();
  // The text "end" must survive the cap, which the next check proves.
  EXPECT_LE(MaxDepth(root), kMaxTreeDepth);
  EXPECT_EQ(doc_.Root().Text(), "end");
  EXPECT_TRUE(Find(".d"));
  // Serialising and selecting walk the whole tree.
  EXPECT_GT(doc_.Root().OuterHtml().size(), 1000u);
  // A descendant selector with no match still has to walk every capped level without running out
  // of stack.
  EXPECT_FALSE(Find(".d .nothing"));

  // The same markup set as content of an element already deep in the tree.
  Element deepest = doc_.Root().SelectAll(".d").back();
  // The content is inserted beneath an element already near the cap, so the whole tree may exceed
  // it by at most one level.
  deepest.SetHtml(deep);
  EXPECT_LE(MaxDepth(root), kMaxTreeDepth + 1);
  EXPECT_EQ(deepest.Text(), "end");
}

// Nodes are linked directly with AppendChild, bypassing the parser's cap, so 300,000 levels exist
// and destroying top must not recurse once per level.
TEST_F(DomTest, DeepChainBuiltByHandIsTornDownWithoutRecursion) {
  auto top = Node::MakeElement("div");
  Node* tail = top.get();
  for (int i = 0; i < 300'000; ++i) {
    auto child = Node::MakeElement("div");
    Node* raw = child.get();
    tail->AppendChild(std::move(child));
    tail = raw;
  }
  tail->AppendChild(Node::MakeText("x"));
  EXPECT_EQ(top->TextContent(), "x");
  // Inner serialisation excludes top itself: 300,000 nested "<div></div>" pairs of 11 characters
  // each plus the text "x" give 3,300,001.
  EXPECT_EQ(SerializeInner(*top).size(), 300'000u * 11 + 1);
  // A handle into the middle survives its ancestors.
  Element middle(top->children[0]->children[0]->shared_from_this());
  // Dropping top releases the two ancestors of middle; middle's shared node keeps its own subtree
  // alive, and its parent link no longer resolves.
  top.reset();
  EXPECT_FALSE(middle.Parent());
  EXPECT_EQ(middle.Text(), "x");
}

// CapNesting returns an empty optional when no tag has to be dropped, which value_or turns into
// the "" expected here.
struct CapCase {
  const char* name;
  std::string html;
  int max_depth;
  std::string expected;  // "" when nothing is dropped
};

class CapNestingTest : public ::testing::TestWithParam<CapCase> {};

// Deep with a cap of 2 drops the third div's open and close tags but keeps its text. Void and
// self-closed tags, and <p> or <li> implicitly closed by the next one, add no depth. A > inside a
// quoted attribute does not end the tag, and tags inside a comment or script are not counted.
// Unclosed keeps only the first <div> and adds no end tag.
TEST_P(CapNestingTest, DropsOnlyTagsBeyondTheDepth) {
  const auto capped = CapNesting(GetParam().html, GetParam().max_depth);
  EXPECT_EQ(capped.value_or(""), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CapNestingTest,
    ::testing::Values(
        CapCase{"Deep", "<div><div><div>x</div></div></div>", 2, "<div><div>x</div></div>"},
        CapCase{"Shallow", "<div><div>x</div></div>", 2, ""},
        CapCase{"VoidAndSelfClosed", "<div><br><img src=a><input/><hr/>x</div>", 1, ""},
        CapCase{"ImpliedParagraphs", "<div><p>a<p>b<p>c<p>d</div>", 2, ""},
        CapCase{"ListItems", "<ul><li>a<li>b<li>c</ul>", 2, ""},
        CapCase{"QuotedGreaterThan", "<div title=\"a>b\"><div>x</div></div>", 1,
                "<div title=\"a>b\">x</div>"},
        CapCase{"Comment", "<div><!-- <div><div> --><div>x</div></div>", 1,
                "<div><!-- <div><div> -->x</div>"},
        CapCase{"RawText", "<div><script>\"<div><div><div>\"</script></div>", 1, ""},
        CapCase{"Unclosed", "<div><div><div>", 1, "<div>"}),
    [](const auto& info) { return info.param.name; });

// Attribute names are lower-cased on parse and on lookup, so DATA-X is stored and serialised as
// data-x.
TEST_F(DomTest, AttributesAreCaseFoldedCheckedAndEscaped) {
  Load("<div id=\"a\" DATA-X=\"1\"></div>");
  Element a = Find("#a");
  EXPECT_EQ(a.GetAttribute("data-x"), "1");
  EXPECT_EQ(a.GetAttribute("Data-X"), "1");
  a.SetAttribute("title", "a\"<b>&");
  a.SetAttribute("fade", "");
  // An empty value is present and returns "", unlike a missing attribute, which gives an empty
  // optional.
  EXPECT_EQ(a.GetAttribute("fade"), "");
  EXPECT_EQ(a.OuterHtml(),
            "<div id=\"a\" data-x=\"1\" title=\"a&quot;&lt;b&gt;&amp;\" fade=\"\"></div>");
  // Names that would break the markup are refused.
  for (const char* bad : {"", "a b", "a\"", "x>y", "a=b", "/"}) {
    // Each bad name is ignored without error, so the serialisation below matches the one above
    // exactly.
    a.SetAttribute(bad, "v");
  }
  EXPECT_EQ(a.OuterHtml(),
            "<div id=\"a\" data-x=\"1\" title=\"a&quot;&lt;b&gt;&amp;\" fade=\"\"></div>");
  // Removal folds case like lookup does, so "TITLE" removes title.
  a.RemoveAttribute("TITLE");
  EXPECT_FALSE(a.GetAttribute("title"));
  EXPECT_FALSE(a.GetAttribute("missing"));
}

// Text joins the text of all descendants, so "old " and "bold" become "old bold".
TEST_F(DomTest, TextIsReplacedAndEscaped) {
  Load("<div class=\"cancel-auto-modal\"><span>old <b>bold</b></span></div>");
  Element span = Find(".cancel-auto-modal span");
  EXPECT_EQ(span.Text(), "old bold");
  // SetText replaces every child with one text node; markup in it is escaped on serialisation and
  // never parsed.
  span.SetText("登录信息已过期 <script>");
  EXPECT_EQ(span.Text(), "登录信息已过期 <script>");
  EXPECT_EQ(span.InnerHtml(), "登录信息已过期 &lt;script&gt;");
  // Children lists elements only, so the single remaining text node leaves it empty.
  EXPECT_TRUE(span.Children().empty());
  span.SetText("");
  EXPECT_EQ(span.InnerHtml(), "");
  // Content set as HTML is searchable at once.
  Find(".cancel-auto-modal").SetHtml("<div class=\"x\"><i>1</i></div>");
  EXPECT_EQ(Find(".cancel-auto-modal .x i").Text(), "1");
  // Handles compare by the node they refer to, not by the handle object.
  EXPECT_EQ(Find("i").Parent(), Find(".x"));
}

// Property names in the style attribute are folded to lower case, so DISPLAY is found as display.
TEST_F(DomTest, StyleAttributeStaysConsistent) {
  Load("<div id=\"a\" style=\"color: red; DISPLAY:block\"></div>");
  Element a = Find("#a");
  EXPECT_EQ(a.GetStyle("display"), "block");
  // SetStyle rewrites the whole attribute as "name: value" pairs joined by "; ", keeping the order
  // of the declarations.
  a.SetStyle("display", "none");
  EXPECT_EQ(a.GetAttribute("style"), "color: red; display: none");
  // A semicolon inside quotes belongs to the value and does not split the declaration.
  a.SetStyle("background", "url(\"img/a;b.png\") no-repeat");
  EXPECT_EQ(a.GetStyle("background"), "url(\"img/a;b.png\") no-repeat");
  // Setting the style attribute directly replaces all parsed declarations, which is why display
  // reads "" afterwards.
  a.SetAttribute("style", "height:10px");
  EXPECT_EQ(a.GetStyle("height"), "10px");
  EXPECT_EQ(a.GetStyle("display"), "");
  // Clearing the only declaration removes the style attribute altogether instead of leaving it
  // empty.
  a.SetStyle("height", "");
  EXPECT_FALSE(a.GetAttribute("style"));
  // A value may not smuggle in another declaration.
  a.SetStyle("color", "red; display: none");
  EXPECT_EQ(a.GetStyle("display"), "");
}

TEST_F(DomTest, StateBitsSetClearAndStartFromMarkup) {
  // The checked and disabled attributes in markup become the initial state bits.
  Load("<input id=\"c\" type=\"checkbox\" checked><div class=\"btn-shangwang\" disabled></div>");
  EXPECT_EQ(Find("#c").GetState(), STATE_CHECKED);
  Element btn = Find(".btn-shangwang");
  EXPECT_EQ(btn.GetState(), STATE_DISABLED);
  // Enabling a button: set link, clear disabled.
  btn.SetState(STATE_LINK, STATE_DISABLED);
  EXPECT_EQ(btn.GetState(), STATE_LINK);
  // A clear mask of 0 only adds bits and keeps those already set.
  btn.SetState(STATE_DISABLED, 0);
  EXPECT_EQ(btn.GetState(), STATE_LINK | STATE_DISABLED);
  // The :disabled and :checked pseudo-classes match on state bits, not on attributes.
  EXPECT_TRUE(Find(".btn-shangwang:disabled"));
  EXPECT_TRUE(Find("#c:checked"));
}

// What GetValue and SetValue mean depends on the element: text-like inputs hold text; a checkbox
// holds a boolean mirrored in STATE_CHECKED; any other element holds its text content. The type
// attribute decides, so the div with type="checkbox" acts as a checkbox.
TEST_F(DomTest, ControlValuesByKindOfElement) {
  Load(R"(<input id="t" type="text" value="138"><input id="p" type="password">
<input id="h" type="hidden" value="product_id=1"><input id="c" type="checkbox">
<div id="d" class="error-alert-modal">old</div><div id="b" type="checkbox"></div>)");
  Element t = Find("#t");
  EXPECT_EQ(t.GetValue().Text(), "138");
  t.SetValue(Value::FromText("13800138000"));
  EXPECT_EQ(t.GetValue().Text(), "13800138000");
  // The current value is held apart from the value attribute, which stays as the markup's default.
  EXPECT_EQ(t.GetAttribute("value"), "138");  // the markup's default stays
  Find("#p").SetValue(Value::FromText("secret"));
  EXPECT_EQ(Find("#p").GetValue().Text(), "secret");
  Find("#h").SetValue(Value::FromText("vid=9"));
  EXPECT_EQ(Find("#h").GetValue().Text(), "vid=9");
  Element c = Find("#c");
  EXPECT_TRUE(c.GetValue().IsBool());
  EXPECT_EQ(c.GetValue().Text(), "false");
  c.SetValue(Value::FromBool(true));
  EXPECT_EQ(c.GetState() & STATE_CHECKED, STATE_CHECKED);
  // Integer 0 counts as false and clears the checked bit; text "true" sets it further down.
  c.SetValue(Value::FromInt(0));
  EXPECT_EQ(c.GetState() & STATE_CHECKED, 0u);
  Find("#b").SetValue(Value::FromText("true"));
  EXPECT_EQ(Find("#b").GetState() & STATE_CHECKED, STATE_CHECKED);
  Element d = Find("#d");
  d.SetValue(Value::FromText("验证码错误"));
  EXPECT_EQ(d.GetValue().Text(), "验证码错误");
  EXPECT_EQ(d.InnerHtml(), "验证码错误");
}

// A null handle from a failed Find must accept every call without effect or crash; getters return
// empty, false or undefined, and the Document refuses events aimed at it.
TEST_F(DomTest, NullHandleMakesEveryOperationANoOp) {
  Load("<div id=\"a\">x</div>");
  Element none = Find(".missing");
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.Select("div"));
  EXPECT_TRUE(none.SelectAll("div").empty());
  EXPECT_FALSE(none.FindById("a"));
  EXPECT_EQ(none.Tag(), "");
  none.SetAttribute("class", "x");
  EXPECT_FALSE(none.GetAttribute("class"));
  none.RemoveAttribute("class");
  none.SetStyle("display", "block");
  EXPECT_EQ(none.GetStyle("display"), "");
  none.SetState(STATE_CHECKED, 0);
  EXPECT_EQ(none.GetState(), 0u);
  none.SetText("t");
  none.SetHtml("<b>h</b>");
  EXPECT_EQ(none.Text(), "");
  EXPECT_EQ(none.InnerHtml(), "");
  EXPECT_EQ(none.OuterHtml(), "");
  none.SetValue(Value::FromText("v"));
  EXPECT_TRUE(none.GetValue().IsUndefined());
  EXPECT_FALSE(none.Parent());
  EXPECT_TRUE(none.Children().empty());
  none.Update();
  EXPECT_FALSE(doc_.Press(none));
  EXPECT_FALSE(doc_.Key(none, KeyEvent::kChar, 'a'));
  // The calls on the null handle must not have reached any real element.
  EXPECT_EQ(Find("#a").OuterHtml(), "<div id=\"a\">x</div>");
}

// Element handles share ownership of their nodes, so a detached subtree and a document-less root
// both stay usable.
TEST_F(DomTest, HandlesOutliveTheirTreeAndTheirDocument) {
  auto doc = std::make_unique<Document>();
  ASSERT_TRUE(doc->LoadHtml("<div class=\"list\"><div class=\"item\">a</div></div>", nullptr));
  Element item = doc->Root().Select(".item");
  Element root = doc->Root();
  // Replacing the list's content detaches the item; its handle keeps the node alive but Parent
  // resolves to nothing.
  doc->Root().Select(".list").SetHtml("<p>new</p>");  // the item leaves the tree
  EXPECT_FALSE(item.Parent());
  item.SetText("still usable");
  EXPECT_EQ(item.Text(), "still usable");
  EXPECT_FALSE(doc->Root().Select(".item"));
  doc.reset();  // the document goes; handles stay valid
  root.Select("p").SetText("after");
  root.Update();
  EXPECT_EQ(root.Select("p").Text(), "after");
  // Assigning a default Element drops this handle's share of the node.
  item = Element();  // released
  EXPECT_FALSE(item);
}

// With render set, serialisation writes what is shown, not the markup: each element gets
// data-tw-id from its node id, the current value replaces the value attribute, and state bits
// appear as bare attributes.
TEST_F(DomTest, RenderSerialisationCarriesIdsStatesAndValues) {
  Load(R"(<input id="u" class="phone" value="1"><input id="c" type="checkbox" checked disabled>)");
  Find("#u").SetValue(Value::FromText("a\"b"));
  Find("#u").SetState(STATE_HOVER | STATE_FOCUS, 0);
  // Clearing the checked bit leaves no checked attribute in the render output, although the markup
  // had one.
  Find("#c").SetState(0, STATE_CHECKED);
  RenderIdMap ids;
  SerializeOptions options;
  options.render = true;
  options.ids = &ids;
  // Each serialised element is recorded in ids as node id to weak pointer.
  const std::string html = SerializeOuter(*doc_.Root().node(), options);
  const Node* u = Find("#u").node();
  const Node* c = Find("#c").node();
  EXPECT_NE(html.find("<input id=\"u\" class=\"phone\" data-tw-id=\"" + std::to_string(u->id) +
                      "\" value=\"a&quot;b\" hover focus>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<input id=\"c\" type=\"checkbox\" data-tw-id=\"" + std::to_string(c->id) +
                      "\" disabled>"),
            std::string::npos)
      << html;
  EXPECT_EQ(ids.at(u->id).lock().get(), u);
  // Five elements are serialised: html, head, body and the two inputs.
  EXPECT_EQ(ids.size(), 5u);  // html, head, body, two inputs
  // The program's own view keeps the markup's attributes.
  EXPECT_EQ(Find("#u").OuterHtml(), "<input id=\"u\" class=\"phone\" value=\"1\">");
}

}  // namespace
}  // namespace tw::ui
