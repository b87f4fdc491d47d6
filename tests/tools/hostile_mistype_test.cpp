// devservice's mistyped answers: "status" stays, every other member gets the wrong type.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/devservice/hostile.h"

namespace tw::devservice {
namespace {

using nlohmann::json;

TEST(HostileMistypeTest, EveryMemberButStatusGetsTheWrongType) {
  const json answer = json::parse(
      R"({"status":200,"message":"ok","data":{"n":5,"f":1.5,"s":"t","b":true,
          "o":{"k":1},"a":[2,{"x":3}]}})");
  struct Case {
    const char* name;
    const char* data;  // what "data" becomes
    const char* message;
  };
  const Case cases[] = {
      {"typed_text", R"({"n":"5","f":"1.5","s":"t","b":true,"o":{"k":"1"},"a":["2",{"x":"3"}]})",
       R"("ok")"},
      {"typed_array", R"([{"n":5,"f":1.5,"s":"t","b":true,"o":[{"k":1}],"a":[2,[{"x":3}]]}])",
       R"("ok")"},
      {"typed_null",
       R"({"n":null,"f":null,"s":null,"b":null,"o":{"k":null},"a":[null,{"x":null}]})", "null"},
      {"typed_huge",
       R"({"n":1e308,"f":1e308,"s":"t","b":true,"o":{"k":1e308},"a":[1e308,{"x":1e308}]})",
       R"("ok")"},
      {"typed_negative", R"({"n":-6,"f":-2.5,"s":"t","b":true,"o":{"k":-2},"a":[-3,{"x":-4}]})",
       R"("ok")"},
      {"typed_nan",
       R"({"n":"NaN","f":"NaN","s":"NaN","b":"NaN","o":{"k":"NaN"},"a":["NaN",{"x":"NaN"}]})",
       R"("NaN")"},
      {"markup", nullptr, R"("ok")"},  // not a typed case: the answer stays as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json out = Hostile::Mistype(c.name, answer);
    EXPECT_EQ(out["status"], 200);
    EXPECT_EQ(out["data"], c.data ? json::parse(c.data) : answer["data"]);
    EXPECT_EQ(out["message"], json::parse(c.message));
  }
  // An answer that is no object (a probe's text, an array) is left alone.
  EXPECT_EQ(Hostile::Mistype("typed_null", json::array({1, 2})), json::array({1, 2}));
}

}  // namespace
}  // namespace tw::devservice
