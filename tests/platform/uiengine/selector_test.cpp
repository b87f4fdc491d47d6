/*
 * Tests the CSS selector engine on a fixed page. A parameterised table pairs each selector with
 * the id of its first match. The table runs against one Document that the suite shares: it is
 * loaded once in SetUpTestSuite and deleted in TearDownTestSuite. Other tests cover An+B parsing
 * through ParseNth, parse errors and parse structure from ParseSelector, the pointer identity of
 * CachedSelector, long and hostile input, how Element::Select is scoped, and lists of 100,000
 * siblings. Select gives the first match in document order and SelectAll gives all matches. A
 * selector that does not parse matches nothing instead of failing, and results are compared by
 * their id attribute.
 */
#include "platform/uiengine/selector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/uiengine/document.h"

namespace tw::ui {
namespace {

// Every element that a case may expect carries an id; the expectation is the id of the
// first match ("" for none).
constexpr char kPage[] = R"(<html><body id="body">
<div id="frame" class="system-btn-bg system-btn-maximize" title="最大化"></div>
<div id="min" class="system-btn-minimize"></div>
<span id="span-min" class="system-btn-minimize"></span>
<form id="login" class="login-form">
  <input id="phone" class="phone-number" type="text" name="phone">
  <input id="pwd" class="user-password" type="password">
  <div id="login-btn" class="long-button"><span id="login-label">登录</span></div>
</form>
<div id="list" class="internet-list">
  <div id="item-ok" class="internet-item success" data-mac="aa:bb"><div id="n1" class="wifi-name">Home</div></div>
  <div id="item" class="internet-item"><div id="n2" class="wifi-name">Cafe</div></div>
  <div id="item-conn" class="internet-item connecting"></div>
</div>
<div id="pkg" class="package-item"><input id="hidden" type="hidden" value="product_id=3"></div>
<ul id="ul"><li id="li1" lang="zh-CN">a</li><li id="li2">b</li><li id="li3" data-x="pre-mid-post">c</li></ul>
</body></html>)";

// One row of the table: a selector and the id of the first element in kPage that it should match.
struct SelectCase {
  const char* selector;
  const char* first_id;  // "" when nothing matches
};

// The Document is static, so kPage is parsed only once for every row and for the TEST_F further
// down; because all of them share it, none of them may change the tree.
class SelectTest : public ::testing::TestWithParam<SelectCase> {
 protected:
  // gtest runs this once before the first case of the suite, so every parameter sees the same
  // parsed tree.
  static void SetUpTestSuite() {
    document_ = new Document();
    document_->LoadHtml(kPage, nullptr);
  }
  // Runs once after the last case; setting the pointer back to nullptr stops a dangling pointer
  // from reaching any later use of the fixture.
  static void TearDownTestSuite() {
    delete document_;
    document_ = nullptr;
  }
  static Document* document_;
};
// A static data member that is not inline needs this definition outside the class.
Document* SelectTest::document_ = nullptr;

// Select still gives an Element when nothing matches. GetAttribute then holds no value, and
// value_or("") turns that into the "" the table expects; for example "#nope" gives "". Streaming
// the selector into the failure message makes a failing row name itself.
TEST_P(SelectTest, FirstMatchInDocumentOrder) {
  const SelectCase& c = GetParam();
  const Element found = document_->Root().Select(c.selector);
  EXPECT_EQ(found.GetAttribute("id").value_or(""), c.first_id) << c.selector;
}

// "*" gives "" because the first element in document order has no id, while "body *" starts at
// frame. "FORM" shows that tag names match without regard to case. [class="internet-item"] skips
// item-ok because = compares the whole class text, while .internet-item matches single words;
// [data-mac=aa] fails against "aa:bb" for the same reason. "#\\70 wd" uses a CSS hex escape for
// 'p', and the space ends the escape, so it selects pwd. Every row after the comment is malformed
// and must give "".
INSTANTIATE_TEST_SUITE_P(
    Forms, SelectTest,
    ::testing::Values(
        SelectCase{"form", "login"}, SelectCase{"FORM", "login"}, SelectCase{"*", ""},
        SelectCase{"body *", "frame"}, SelectCase{"#pwd", "pwd"}, SelectCase{"#nope", ""},
        SelectCase{".internet-item", "item-ok"}, SelectCase{"[class=\"internet-item\"]", "item"},
        SelectCase{"[class='internet-item success']", "item-ok"},
        SelectCase{"[class=internet-item]", "item"}, SelectCase{"[data-mac]", "item-ok"},
        SelectCase{"[data-mac=aa]", ""}, SelectCase{"input[type='hidden']", "hidden"},
        SelectCase{"[type=\"password\"]", "pwd"}, SelectCase{"div.system-btn-minimize", "min"},
        SelectCase{"span.system-btn-minimize", "span-min"},
        SelectCase{".internet-item.connecting", "item-conn"},
        SelectCase{".connecting.internet-item", "item-conn"},
        SelectCase{".internet-item.nothing", ""},
        SelectCase{".login-form .long-button", "login-btn"},
        SelectCase{".login-form .user-password", "pwd"}, SelectCase{".reg-form .long-button", ""},
        SelectCase{"body > .internet-list > .internet-item", "item-ok"},
        SelectCase{"body > .internet-item", ""}, SelectCase{".login-form > span", ""},
        SelectCase{".login-form span", "login-label"},
        SelectCase{"html .package-item input", "hidden"}, SelectCase{"li + li", "li2"},
        SelectCase{"#li1 ~ [data-x]", "li3"}, SelectCase{"li:first-child", "li1"},
        SelectCase{"li:last-child", "li3"}, SelectCase{"[lang|=zh]", "li1"},
        SelectCase{"[data-x^=pre]", "li3"}, SelectCase{"[data-x$=post]", "li3"},
        SelectCase{"[data-x*=mid]", "li3"}, SelectCase{"[class~=success]", "item-ok"},
        SelectCase{"[title=\"最大化\"]", "frame"}, SelectCase{"#nope, .wifi-name", "n1"},
        SelectCase{".wifi-name , #phone", "phone"}, SelectCase{"  .long-button  ", "login-btn"},
        SelectCase{"#\\70 wd", "pwd"},
        // Selectors that do not parse match nothing.
        SelectCase{"..a", ""}, SelectCase{"[", ""}, SelectCase{"#", ""}, SelectCase{"", ""},
        SelectCase{".", ""}, SelectCase{"a,", ""}, SelectCase{",a", ""}, SelectCase{"> a", ""},
        SelectCase{"form >", ""}, SelectCase{"[class=\"x]", ""}, SelectCase{"[a b]", ""},
        SelectCase{".1a", ""}, SelectCase{"li:nth-child(2n+)", ""},
        SelectCase{"li:nth-child(n-)", ""}, SelectCase{"li:nth-child()", ""},
        SelectCase{"li:nth-child(- n)", ""}, SelectCase{"li:nth-child(1", ""},
        SelectCase{"li:nth-child(2n+-1)", ""}, SelectCase{"li:nth-foo(1)", ""},
        SelectCase{"a{}", ""}));

// The An+B forms over a menu of mixed tags: which items each selects, in document order.
TEST(SelectorTest, NthChildAndNthOfTypeTakeTheAnPlusBForms) {
  // The children of navMenu, in order, are p span p p span p p. Their child positions are a1
  // through g7; the p elements have type positions a1 c2 d3 f4 g5, and the span elements b1 e2.
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(R"(<div id="navMenu"><p id="a"></p><span id="b"></span><p id="c"></p>
      <p id="d"></p><span id="e"></span><p id="f"></p><p id="g"></p></div>)",
                           nullptr));
  // Each row gives the ids that SelectAll returns, joined in document order. For 3n-1: n=1 gives 2
  // (b), n=2 gives 5 (e), and n=3 gives 8, past the seven children, so the result is "be". For
  // -n+3: n=0,1,2 give 3,2,1, so "abc". For p:nth-child(2n+1):nth-of-type(odd): the p elements at
  // odd child positions are a, c and g, with type positions 1, 2 and 5, so "ag". For the last row,
  // p:nth-child(3) is c and its later siblings at odd positions are e(5) and g(7).
  const struct {
    const char* selector;
    const char* ids;
  } table[] = {
      {"#navMenu > :nth-child(1)", "a"},
      {"#navMenu > :nth-child(n)", "abcdefg"},
      {"#navMenu > :nth-child(odd)", "aceg"},
      {"#navMenu > :nth-child(ODD)", "aceg"},
      {"#navMenu > :nth-child(even)", "bdf"},
      {"#navMenu > :nth-child(2n+1)", "aceg"},
      {"#navMenu > :nth-child( 2n + 1 )", "aceg"},
      {"#navMenu > :nth-child(2n)", "bdf"},
      {"#navMenu > :nth-child(3n-1)", "be"},
      {"#navMenu > :nth-child(-n+3)", "abc"},
      {"#navMenu > :nth-child(+3)", "c"},
      {"#navMenu > :nth-child(0)", ""},
      {"#navMenu > :nth-child(-2)", ""},
      {"#navMenu > :nth-child(n+6)", "fg"},
      {"#navMenu > :nth-child(0n+4)", "d"},
      {"#navMenu > :nth-last-child(1)", "g"},
      {"#navMenu > :nth-last-child(-n+2)", "fg"},
      {"#navMenu > p:nth-of-type(2)", "c"},
      {"#navMenu > p:nth-of-type(even)", "cf"},
      {"#navMenu > :nth-of-type(1)", "ab"},
      {"#navMenu > span:nth-last-of-type(1)", "e"},
      {"#navMenu > p:nth-last-of-type(-n+2)", "fg"},
      {"#navMenu > :first-of-type", "ab"},
      {"#navMenu > :last-of-type", "eg"},
      {"#navMenu > span:only-of-type", ""},
      {"p:nth-child(2n+1):nth-of-type(odd)", "ag"},
      {"p:nth-child(3) ~ :nth-child(odd)", "eg"},
  };
  // Joining the ids into one string lets a single comparison check both which elements matched and
  // their order; "?" would stand for a match with no id.
  for (const auto& c : table) {
    std::string ids;
    for (const Element& e : doc.Root().SelectAll(c.selector)) {
      ids += e.GetAttribute("id").value_or("?");
    }
    EXPECT_EQ(ids, c.ids) << c.selector;
  }
  // The same Document takes a second page. Only the b is alone of its tag among its siblings; the
  // two i are not, so only "only" qualifies.
  ASSERT_TRUE(doc.LoadHtml(R"(<div id="x"><b id="only"></b><i></i><i></i></div>)", nullptr));
  EXPECT_EQ(doc.Root().Select("#x > :only-of-type").GetAttribute("id"), "only");
}

// ParseNth maps An+B text to NthTest{a, b}. An uppercase N and spaces around the sign between
// terms are accepted. It refuses a space after a leading sign or between the coefficient and n, a
// sign with nothing after it, digits right after n or after a keyword, empty text, and a number as
// large as 99999999999.
TEST(SelectorParseTest, NthArgumentsParseAsAnPlusB) {
  const struct {
    const char* text;
    std::optional<NthTest> want;
  } cases[] = {
      {"odd", NthTest{2, 1}},     {"even", NthTest{2, 0}},   {"5", NthTest{0, 5}},
      {"-n+3", NthTest{-1, 3}},   {"n", NthTest{1, 0}},      {"+n", NthTest{1, 0}},
      {"2N - 1", NthTest{2, -1}}, {"10n+0", NthTest{10, 0}}, {"", std::nullopt},
      {"n+", std::nullopt},       {"2n1", std::nullopt},     {"- n", std::nullopt},
      {"3 n", std::nullopt},      {"odd1", std::nullopt},    {"99999999999", std::nullopt},
  };
  // Two std::optional values are equal only when both are empty or both hold equal values, so each
  // nullopt row asserts a refusal.
  for (const auto& c : cases) EXPECT_EQ(ParseNth(c.text), c.want) << c.text;
}

// A TEST_F on the same fixture reads the shared document. Three elements carry the word
// internet-item, but only one has class text that is exactly that word.
TEST_F(SelectTest, ClassSelectorsSeeWordsAttributeEqualitySeesTheWholeText) {
  // The routing's own-class check is the client's; the engine answers both ways.
  EXPECT_EQ(document_->Root().SelectAll(".internet-item").size(), 3u);
  EXPECT_EQ(document_->Root().SelectAll("[class=\"internet-item\"]").size(), 1u);
  EXPECT_EQ(document_->Root().SelectAll("li").size(), 3u);
  // SelectAll on a selector that does not parse gives an empty list rather than failing.
  EXPECT_TRUE(document_->Root().SelectAll("..a").empty());
}

// ParseSelector reports failure as a value: a null selector plus an error text that mentions the
// offset.
TEST(SelectorParseTest, ErrorsAreValuesWithAReason) {
  const SelectorParse bad = ParseSelector("div..x");
  EXPECT_EQ(bad.selector, nullptr);
  EXPECT_NE(bad.error.find("offset"), std::string::npos) << bad.error;
  const SelectorParse good = ParseSelector(".login-form .long-button, #a > b");
  ASSERT_NE(good.selector, nullptr);
  // The comma splits the text into alternatives, and each alternative is a list of compounds. A
  // combinator is stored on the compound it leads into, so .long-button carries kDescendant and b
  // in the second alternative carries kChild.
  ASSERT_EQ(good.selector->alternatives.size(), 2u);
  const auto& first = good.selector->alternatives[0].compounds;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].combinator, Combinator::kDescendant);
  EXPECT_EQ(first[1].classes, std::vector<std::string>{"long-button"});
  EXPECT_EQ(good.selector->alternatives[1].compounds[1].combinator, Combinator::kChild);
}

// Parsing the same text twice gives the same pointer, so one parse is shared; text that fails to
// parse gives nullptr.
TEST(SelectorParseTest, CacheGivesTheSameParseAndNullForErrors) {
  EXPECT_EQ(CachedSelector(".a .b"), CachedSelector(".a .b"));
  EXPECT_EQ(CachedSelector("[unclosed"), nullptr);
}

// The page nests 200 divs of class d inside body.
TEST(SelectorTest, LongAndHostileSelectorsDoNotCrashOrExplode) {
  Document doc;
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "<div class=\"d\">";
  ASSERT_TRUE(doc.LoadHtml("<html><body>" + nested + "</body></html>", nullptr));
  // 1,000 descendant steps over a 200-deep chain: linear with early failure, not
  // exponential backtracking.
  std::string many;
  // The 1,000 div compounds would need 1,000 nested divs and only about 200 exist, so nothing can
  // match; the matcher must fail early instead of trying every combination of ancestors.
  for (int i = 0; i < 999; ++i) many += "div ";
  many += "div";
  EXPECT_FALSE(doc.Root().Select(many));
  std::string fits;
  // The 151 .d compounds fit inside the 200 nested .d divs, so a match exists.
  for (int i = 0; i < 150; ++i) fits += ".d ";
  EXPECT_TRUE(doc.Root().Select(fits + ".d"));
  // Runs of 2,000 brackets, dots or backslashes do not parse. The id row does parse and simply
  // matches nothing; Element converts to false when empty.
  EXPECT_FALSE(doc.Root().Select(std::string(2000, '[')));
  EXPECT_FALSE(doc.Root().Select(std::string(2000, '.')));
  EXPECT_FALSE(doc.Root().Select("#" + std::string(2000, 'x')));
  EXPECT_FALSE(doc.Root().Select(std::string(2000, '\\')));
}

// The box holds p1 and p2 lies outside it, so the scope decides what each lookup can see.
TEST(SelectorTest, SelectIncludesTheScopeAndMatchesAncestorsOutsideIt) {
  Document doc;
  ASSERT_TRUE(
      doc.LoadHtml("<div class=\"box\" id=\"a\"><p class=\"t\" id=\"p1\">x</p></div><p class=\"t\" "
                   "id=\"p2\">y</p>",
                   nullptr));
  const Element box = doc.Root().Select(".box");
  ASSERT_TRUE(box);
  // The scope element is itself a candidate, so searching the box for .box finds the box.
  EXPECT_EQ(box.Select(".box"), box);
  EXPECT_EQ(box.Select(".t").GetAttribute("id"), "p1");
  // Candidates are limited to the scope and its descendants, so p2 is left out here but counted
  // from Root.
  EXPECT_EQ(box.SelectAll(".t").size(), 1u);
  EXPECT_EQ(doc.Root().SelectAll(".t").size(), 2u);
  // The scope bounds the candidates, not the ancestors a selector may climb to.
  EXPECT_EQ(box.Select("body .t").GetAttribute("id"), "p1");
  EXPECT_EQ(doc.Root().FindById("p2").Text(), "y");
  // FindById with an empty id finds nothing.
  EXPECT_FALSE(doc.Root().FindById(""));
}

}  // namespace
}  // namespace tw::ui

namespace tw::ui {
namespace {

// A list of 100,000 items: sibling combinators and structural pseudo-classes answer as on a
// small one (their cost is the benchmark's business: bench_uiengine BM_LargeDocument*).
TEST(SelectorTest, HundredThousandSiblingsAnswerCorrectly) {
  // Each li with i % 1000 == 999 gets class mark, which makes 100 marks; the first holds the text
  // "999" and the last "99999".
  constexpr int kItems = 100'000;
  std::string html = "<html><body><ul>";
  for (int i = 0; i < kItems; ++i) {
    html += i % 1000 == 999 ? "<li class=\"mark\">" : "<li>";
    html += std::to_string(i) + "</li>";
  }
  html += "</ul></body></html>";
  Document doc;
  ASSERT_TRUE(doc.LoadHtml(html, nullptr));
  const Element root = doc.Root();
  // li.mark ~ li.mark matches every mark except the first, so 99 items starting at "1999". li.mark
  // + li matches the item after each mark except the last, which ends the list, so 99 items
  // starting at "1000". nth-child(1000n) hits positions 1000, 2000 and so on, which hold the texts
  // "999" onward. nth-last-of-type(-n+2) gives the last two items.
  const struct {
    const char* selector;
    std::size_t count;
    const char* first_text;
  } cases[] = {
      {"li.mark ~ li.mark", kItems / 1000 - 1, "1999"},
      {"li.mark + li", kItems / 1000 - 1, "1000"},
      {"li.none ~ li", 0, ""},
      {"li:last-child", 1, "99999"},
      {"li:nth-child(1000n)", kItems / 1000, "999"},
      {"li:nth-last-of-type(-n+2)", 2, "99998"},
      {"ul > li:first-child", 1, "0"},
      {"body li.mark", kItems / 1000, "999"},
  };
  for (const auto& c : cases) {
    const auto found = root.SelectAll(c.selector);
    EXPECT_EQ(found.size(), c.count) << c.selector;
    // When nothing matches, Text on the empty result gives "", as the li.none row expects.
    EXPECT_EQ(root.Select(c.selector).Text(), c.first_text) << c.selector;
  }
  // The 4 is the length of "<ul>": the first li must follow it directly and the last li must close
  // the list, so serialising keeps the order and adds no whitespace.
  const std::string serialised = root.OuterHtml();
  EXPECT_EQ(serialised.find("<li>0</li>"), serialised.find("<ul>") + 4);
  EXPECT_NE(serialised.find(">99999</li></ul>"), std::string::npos);
}

}  // namespace
}  // namespace tw::ui
