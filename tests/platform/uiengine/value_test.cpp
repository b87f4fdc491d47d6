/*
 * Tests Value, a JSON wrapper. FromString parses text and gives an undefined value on any error.
 * Int, Float(default) and Text fall back to defaults when the type does not fit. operator[] and
 * Nth give undefined for absent members, for indexes past the end and for the wrong container
 * type. Members and elements share the parsed tree, so they stay valid after the answer they came
 * from is cleared. Further tests cover a limit on elements kept per array, a maximum nesting
 * depth, and serialising text that is not valid UTF-8.
 */
#include "platform/uiengine/value.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::ui {
namespace {

struct AccessorCase {
  const char* json;  // parsed with FromString
  bool undefined;
  std::int64_t int_value;
  // Float is called with the default -7.5, so -7.5 in this column means Float fell back to its
  // default.
  double float_value;  // Float(-7.5)
  const char* text;
};

class ValueAccessorTest : public ::testing::TestWithParam<AccessorCase> {};

TEST_P(ValueAccessorTest, AccessorsGiveTheirDefaults) {
  const AccessorCase& c = GetParam();
  const Value v = Value::FromString(c.json);
  EXPECT_EQ(v.IsUndefined(), c.undefined);
  EXPECT_EQ(v.Int(), c.int_value);
  EXPECT_DOUBLE_EQ(v.Float(-7.5), c.float_value);
  EXPECT_EQ(v.Text(), c.text);
}

// Int gives only JSON integers: "1.5", "2e3" and the quoted "401" give 0. Text of null is "",
// while arrays and objects give their compact JSON. 2e3 is a float and prints as "2000.0".
// 18446744073709551615 is above the int64 maximum, so Int gives 0 while Float and Text still carry
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueAccessorTest,
    ::testing::Values(AccessorCase{"401", false, 401, 401.0, "401"},
                      AccessorCase{"-12", false, -12, -12.0, "-12"},
                      AccessorCase{"\"401\"", false, 0, -7.5, "401"},  // text is no integer
                      AccessorCase{"1.5", false, 0, 1.5, "1.5"},       // a float is no integer
                      AccessorCase{"2e3", false, 0, 2000.0, "2000.0"},
                      AccessorCase{"true", false, 0, -7.5, "true"},
                      AccessorCase{"null", false, 0, -7.5, ""},
                      AccessorCase{"[1,2]", false, 0, -7.5, "[1,2]"},
                      AccessorCase{"{\"a\":1}", false, 0, -7.5, "{\"a\":1}"},
                      AccessorCase{"", true, 0, -7.5, ""},
                      AccessorCase{"{\"status\":", true, 0, -7.5, ""},
                      AccessorCase{"<html>502 Bad Gateway</html>", true, 0, -7.5, ""},
                      AccessorCase{"18446744073709551615", false, 0, 18446744073709551615.0,
                                   "18446744073709551615"}));

// Lookups chain: data, then list, then Nth(1), then n gives 2. Nth(2) on a two-element list is
// undefined, and Count on an object is 0.
TEST(ValueTest, MemberAndElementLookupsOnAnswers) {
  const Value answer = Value::FromString(
      R"({"status":200,"message":"ok","data":{"list":[{"n":1},{"n":2}],"balance":12.5}})");
  EXPECT_TRUE(answer.IsObject());
  EXPECT_EQ(answer["status"].Int(), 200);
  EXPECT_EQ(answer["message"].Text(), "ok");
  const Value list = answer["data"]["list"];
  ASSERT_TRUE(list.IsArray());
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Nth(1)["n"].Int(), 2);
  EXPECT_TRUE(list.Nth(2).IsUndefined());
  EXPECT_DOUBLE_EQ(answer["data"]["balance"].Float(0), 12.5);
  // Absent members, members of non-objects and elements of non-arrays are undefined.
  EXPECT_TRUE(answer["nothing"].IsUndefined());
  EXPECT_TRUE(answer["status"]["x"].IsUndefined());
  EXPECT_EQ(answer["data"].Count(), 0u);
  EXPECT_TRUE(answer["data"].Nth(0).IsUndefined());
}

TEST(ValueTest, MembersAndElementsOutliveTheAnswerTheyCameFrom) {
  // Members and elements share the parsed answer instead of copying it: they must keep it
  // alive after the answer itself is gone (a handler keeps one item, the answer is freed).
  Value item, name;
  {
    Value answer = Value::FromString(R"({"data":{"list":[{"n":1},{"n":2,"name":"乙"}]}})");
    item = answer["data"]["list"].Nth(1);
    name = item["name"];
    // Clearing the answer drops only its own reference; item and name still hold the shared tree.
    answer.Clear();
  }
  EXPECT_EQ(item["n"].Int(), 2);
  EXPECT_EQ(name.Text(), "乙");
  EXPECT_EQ(item.ToJsonText(), R"({"n":2,"name":"乙"})");
  // A copy shares the tree too, so clearing item leaves copy readable.
  const Value copy = item;
  item.Clear();
  EXPECT_EQ(copy["name"].Text(), "乙");
  // A default Value exposes its JSON as null.
  EXPECT_TRUE(Value().Json().is_null());
}

// With a limit of 2, every array at every depth keeps two elements and stores the rest as null,
// while Count still reports all of them. For example, [1,2,3,4] becomes [1,2,null,null], and a
// nested array at index 2 or later becomes a single null. Object members are never dropped.
// Dropped text is still checked, so a syntax error anywhere refuses the whole input and ToJsonText
// gives "".
TEST(ValueTest, ArrayElementsBeyondTheLimitAreCountedButNotKept) {
  const struct {
    const char* json;
    const char* kept;  // the value as parsed with at most 2 elements kept per array
  } cases[] = {
      {"[1,2,3,4]", "[1,2,null,null]"},
      {R"({"a":[{"x":1},{"x":2},{"x":3}],"b":{"c":[[1,2,3],[4]]}})",
       R"({"a":[{"x":1},{"x":2},null],"b":{"c":[[1,2,null],[4]]}})"},
      {R"([[1,2,3],"s",{"k":[5,6,7]}])", R"([[1,2,null],"s",null])"},
      {R"({"many":{"k1":1,"k2":2,"k3":3}})", R"({"many":{"k1":1,"k2":2,"k3":3}})"},
      {"[]", "[]"},
      {"[1,2", ""},
      // What is dropped unread is still held to JSON's grammar: the text is refused as a
      // whole reader would refuse it.
      {"[1,2,3,tru]", ""},
      {"[1,2,3,01]", ""},
      {R"([1,2,{"a" 1}])", ""},
      {R"([1,2,"a\qb"])", ""},
      {"[1,2,3,]", ""},
      {"[1,2,3] x", ""},
      // Strings holding brackets, commas and quotes; space anywhere; escapes.
      {R"( [ "a,]" , "b\"[" , "c" , { "d" : [ 1 , 2 , 3 ] } ] )", R"(["a,]","b\"[",null,null])"},
      {R"([[1,[2,3,4],5],{"k":"\u4e59"},"\u4e59",[]])",
       R"([[1,[2,3,null],null],{"k":"乙"},null,null])"},
      {R"([1,2,-0.5e+3,true,false,null,"乙"])", "[1,2,null,null,null,null,null]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value::FromString(c.json, 2).ToJsonText(), c.kept) << c.json;
  }
  EXPECT_EQ(Value::FromString("[{},{},{}]", 2).Count(), 3u);
  const Value many = Value::FromString(R"({"list":[{},{},{},{},{}],"after":[7,8]})", 2);
  EXPECT_EQ(many["list"].Count(), 5u);
  // Index 4 lies inside the count of 5, so it is a dropped null; index 5 is past the count, so it
  // is undefined.
  EXPECT_TRUE(many["list"].Nth(4).IsNull());
  EXPECT_TRUE(many["list"].Nth(5).IsUndefined());
  // Dropping elements in list does not disturb parsing of the members that come after it.
  EXPECT_EQ(many["after"].Nth(1).Int(), 8);
  EXPECT_EQ(Value::FromString("[1,2,3,4]").ToJsonText(), "[1,2,3,4]") << "no limit by default";
}

// Truncated text is undefined, and every lookup and accessor on it gives its default.
TEST(ValueTest, InvalidJsonLooksUpAbsent) {
  const Value v = Value::FromString("{\"status\":401,");
  EXPECT_TRUE(v.IsUndefined());
  EXPECT_TRUE(v["status"].IsUndefined());
  EXPECT_EQ(v["status"].Int(), 0);
  EXPECT_EQ(v.ToJsonText(), "");
}

// A million nested brackets give undefined instead of deep recursion, while exactly kMaxDepth
// levels are still accepted.
TEST(ValueTest, DeepNestingIsRefusedNotOverflowed) {
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  EXPECT_TRUE(Value::FromString(deep).IsUndefined());
  // Brackets inside a string do not count as nesting.
  const std::string in_string = "\"" + std::string(10'000, '[') + "\"";
  EXPECT_TRUE(Value::FromString(in_string).IsString());
  const std::string ok = std::string(Value::kMaxDepth, '[') + std::string(Value::kMaxDepth, ']');
  EXPECT_TRUE(Value::FromString(ok).IsArray());
}

TEST(ValueTest, ConstructorsTypesCopyAndClear) {
  EXPECT_TRUE(Value().IsUndefined());
  EXPECT_TRUE(Value::FromInt(5).IsInt());
  // FromFloat keeps the float type even for a whole number like 5.
  EXPECT_TRUE(Value::FromFloat(5).IsFloat());
  EXPECT_TRUE(Value::FromBool(true).IsBool());
  EXPECT_TRUE(Value::FromString("null").IsNull());
  // Only parsed JSON null is null; a default Value is undefined, not null.
  EXPECT_FALSE(Value().IsNull());
  Value text = Value::FromText("上网中......");
  EXPECT_EQ(text.Text(), "上网中......");
  EXPECT_EQ(text.ToJsonText(), "\"上网中......\"");
  Value copy = text;
  text.Clear();
  EXPECT_TRUE(text.IsUndefined());
  EXPECT_EQ(copy.Text(), "上网中......");
}

// Text gives back the raw bytes unchanged. ToJsonText writes each invalid byte as the three bytes
// of the Unicode replacement character instead of throwing.
TEST(ValueTest, TextWithInvalidUtf8SerialisesWithoutThrowing) {
  const Value v =
      Value::FromText(std::string("a\xff\xfe"
                                  "b"));
  EXPECT_EQ(v.Text(), std::string("a\xff\xfe"
                                  "b"));
  EXPECT_EQ(v.ToJsonText(),
            "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace tw::ui
