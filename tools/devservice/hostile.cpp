/*
 * Serves the hostile answers. A map from path to case name, guarded by a mutex, is filled and
 * cleared through the /_control/hostile endpoints, and every server passed to Intercept consults
 * it on each request. Replacing cases are answered in the pre-routing handler, so the real route
 * never runs. The "typed_" cases let the route answer first, and the post-routing handler then
 * rewrites its JSON body through Mistype. Paths under /_control/ are never replaced, and stalled
 * answers poll stopping_ so that Stop lets server threads finish.
 */
#include "tools/devservice/hostile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

namespace tw::devservice {

namespace {

using nlohmann::json;

// 1,048,576 bytes: the mib case answers exactly this size and mib_plus_one answers one byte more.
constexpr std::size_t kMiB = 1024 * 1024;

// A body of exactly `size` bytes that is valid JSON: a failure answer padded out.
std::string PaddedAnswer(std::size_t size) {
  // head.size() counts UTF-8 bytes, so the multi-byte character in the message is included in the
  // padding arithmetic. `size` must not be smaller than head and tail together.
  std::string head = R"({"status":500,"message":"大","pad":")";
  std::string tail = R"("})";
  std::string body = head;
  body.append(size - head.size() - tail.size(), 'x');
  return body + tail;
}

// Builds `levels` containers that alternate object and array, opened from the outside in and
// closed in reverse. Nested(2) gives data {"a":[1]}, and Nested(64) nests 64 containers inside the
// outer answer object.
std::string Nested(int levels) {
  std::string body = R"({"status":500,"message":"深","data":)";
  // An even i opens an object whose single member "a" holds the next level; an odd i opens an
  // array.
  for (int i = 0; i < levels; ++i) body += i % 2 ? "[" : R"({"a":)";
  body += "1";
  // Walks i backwards with the same parity test, so each closer matches the opener of its level.
  for (int i = levels - 1; i >= 0; --i) body += i % 2 ? "]" : "}";
  return body + "}";
}

// The default status of 200 makes most cases a successful HTTP exchange that carries a failing or
// broken body.
void Body(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json");
}

}  // namespace

// A function-local static built once and shared: Register checks posted case names against it, and
// the GET endpoint lists it.
const std::vector<std::string>& Hostile::Cases() {
  static const std::vector<std::string> cases = {
      "invalid_json",   "text_numbers", "arrays_for_objects", "nulls",      "huge_numbers",
      "negative",       "nan_text",     "missing_members",    "empty",      "mib",
      "mib_plus_one",   "nested_64",    "stall_30s",          "reset",      "redirect_loop",
      "http_500",       "status_401",   "header_100k",        "bad_utf8",   "gbk",
      "markup",         "typed_text",   "typed_array",        "typed_null", "typed_huge",
      "typed_negative", "typed_nan"};
  return cases;
}

// Each branch only fills `res`. For "typed_" names nothing is filled; the method returns whether
// the name is listed, because those cases are applied in the post-routing handler instead.
bool Hostile::Answer(const std::string& name, const std::string& target, httplib::Response& res) {
  if (name == "invalid_json") {
    // Truncated mid-object: "sid" has no value and nothing is closed.
    Body(res, R"({"status":200,"message":"ok","data":{"sid":)");
  } else if (name == "text_numbers") {
    Body(res, R"({"status":"500","message":"服务器繁忙","data":{"uid":"7","balance":"12.5"}})");
  } else if (name == "arrays_for_objects") {
    Body(res, R"({"status":[200],"message":"数组","data":[{"x":1}]})");
  } else if (name == "nulls") {
    Body(res, R"({"status":null,"message":null,"data":null})");
  } else if (name == "huge_numbers") {
    Body(res, R"({"status":1e308,"message":"大数","data":{"balance":1e308,"uid":1e308}})");
  } else if (name == "negative") {
    Body(res, R"({"status":-200,"message":"负数","data":{"balance":-1,"uid":-1}})");
  } else if (name == "nan_text") {
    Body(res, R"({"status":"NaN","message":"NaN","data":"NaN"})");
  } else if (name == "missing_members") {
    // Valid JSON with none of the expected members.
    Body(res, "{}");
  } else if (name == "empty") {
    // A zero-length body, still labelled application/json.
    Body(res, "");
  } else if (name == "mib") {
    Body(res, PaddedAnswer(kMiB));
  } else if (name == "mib_plus_one") {
    Body(res, PaddedAnswer(kMiB + 1));
  } else if (name == "nested_64") {
    Body(res, Nested(64));
  } else if (name == "stall_30s" || name == "reset") {
    // Headers and the start of the body go out; then the rest never comes (30 s) or the
    // connection is dropped.
    const bool stall = name == "stall_30s";
    res.status = 200;
    // Declares 4096 bytes. The provider is called again after each successful write, with offset
    // advanced by the bytes written.
    res.set_content_provider(
        4096, "application/json",
        [this, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0) {
            // 25 is exactly the length of this literal, so the next call comes at offset 25 and
            // takes the stall or reset path.
            sink.write(R"({"status":200,"message":")", 25);
            return true;
          }
          if (stall) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Polls every 50 ms, so Stop or the destructor setting stopping_ ends the wait at once
            // instead of after 30 s.
            while (!stopping_ && std::chrono::steady_clock::now() < until) {
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
          }
          return false;  // the connection is closed short of its length
        });
  } else if (name == "redirect_loop") {
    res.status = 302;
    // Redirects to the request's own target, query included, so a client that follows redirects
    // keeps coming back to the same answer.
    res.set_header("Location", target);
  } else if (name == "http_500") {
    Body(res, R"({"status":500,"message":"内部错误"})", 500);
  } else if (name == "status_401") {
    // HTTP 200, with 401 only inside the body.
    Body(res, R"({"status":401,"message":"登录信息已过期"})");
  } else if (name == "header_100k") {
    // A single header of 102,400 bytes.
    res.set_header("X-Padding", std::string(100 * 1024, 'h'));
    Body(res, R"({"status":500,"message":"大头"})");
  } else if (name == "bad_utf8") {
    Body(res, "{\"status\":500,\"message\":\"\xff\xe5\x9d\x8f\xfe\",\"data\":\"\xed\xa0\x80\"}");
  } else if (name == "gbk") {
    // "服务器错误" in GBK.
    Body(res, "{\"status\":500,\"message\":\"\xb7\xfe\xce\xf1\xc6\xf7\xb4\xed\xce\xf3\"}");
  } else if (name.rfind("typed_", 0) == 0) {
    return std::find(Cases().begin(), Cases().end(), name) != Cases().end();  // after the handler
  } else if (name == "markup") {
    Body(
        res,
        R"({"status":500,"message":"<script>alert(1)</script><b onclick=\"x()\">粗</b><img src=x onerror=y>","data":{"name":"<i>x</i>"}})");
  } else {
    return false;
  }
  return true;
}

// Top-level members go through walk, except "status", which is copied unchanged; a non-object
// answer is returned as it is.
json Hostile::Mistype(const std::string& name, const json& answer) {
  // One level: containers are walked, every other value is replaced.
  std::function<json(const json&)> walk = [&](const json& value) -> json {
    // Objects are rebuilt member by member. For typed_array every nested object, but not the
    // answer itself, is wrapped in a one-element array: {"x":1} in data becomes [{"x":1}].
    if (value.is_object()) {
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = walk(it.value());
      return name == "typed_array" ? json::array({out}) : out;
    }
    if (value.is_array()) {
      json out = json::array();
      for (const json& item : value) out.push_back(walk(item));
      return out;
    }
    // typed_null and typed_nan replace every scalar, strings and booleans included; the cases
    // below touch only numbers.
    if (name == "typed_null") return nullptr;
    if (name == "typed_nan") return "NaN";
    if (!value.is_number()) return value;
    // dump() gives the number's JSON text, so 12 becomes "12".
    if (name == "typed_text") return value.dump();
    if (name == "typed_huge") return 1e308;
    if (name == "typed_negative") {
      // The result is always below zero: 5 gives -6, -3 gives -4, 2.5 gives -3.5 and 0 gives -1.
      if (value.is_number_float()) return json(-std::abs(value.get<double>()) - 1);
      return json(-std::abs(value.get<std::int64_t>()) - 1);
    }
    // typed_array, and any name not handled above, leave scalars as they are.
    return value;
  };
  if (!answer.is_object()) return answer;
  json out = json::object();
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    out[it.key()] = it.key() == "status" ? it.value() : walk(it.value());
  }
  return out;
}

// Returns a copy of the case, so the caller holds no lock while answering. Matching is on the
// exact path, without the query.
std::optional<std::string> Hostile::RuleFor(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = rules_.find(path);
  if (it == rules_.end()) return std::nullopt;
  return it->second;
}

void Hostile::Intercept(httplib::Server& server) {
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Control paths always reach their routes, so a rule can never block the endpoints that remove
    // it.
    if (req.path.rfind("/_control/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    std::optional<std::string> rule = RuleFor(req.path);
    // "typed_" rules let the real route answer, and the post-routing handler rewrites that answer.
    if (!rule || rule->rfind("typed_", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    // Returning Handled skips routing. A stall case blocks this server thread inside Answer.
    Answer(*rule, req.target, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> rule = RuleFor(req.path);
    // Only an answer with status 200 is rewritten; error answers from the route pass through
    // untouched.
    if (!rule || rule->rfind("typed_", 0) != 0 || res.status != 200) return;
    json answer = json::parse(res.body, nullptr, /*allow_exceptions=*/false);
    // Bodies that are not a JSON object, unparsable ones included, are left as they are.
    if (!answer.is_object()) return;
    res.set_content(Mistype(*rule, answer).dump(), "application/json");
    // The length was taken from the real answer before this handler ran.
    res.headers.erase("Content-Length");
    res.set_header("Content-Length", std::to_string(res.body.size()));
  });
}

void Hostile::Register(httplib::Server& server) {
  Intercept(server);
  // A case name outside Cases(), or a path or case that is not text, answers 400 and leaves the
  // rules unchanged.
  server.Post("/_control/hostile", [this](const httplib::Request& req, httplib::Response& res) {
    json rule = json::parse(req.body, nullptr, false);
    const std::vector<std::string>& cases = Cases();
    if (!rule.is_object() || !rule["path"].is_string() || !rule["case"].is_string() ||
        std::find(cases.begin(), cases.end(), rule["case"].get<std::string>()) == cases.end()) {
      res.status = 400;
      res.set_content(json{{"error", "want {\"path\": P, \"case\": C}, C one of cases"}}.dump(),
                      "application/json");
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A second rule for the same path replaces the first; the reply lists every rule now held.
    rules_[rule["path"]] = rule["case"];
    res.set_content(json{{"rules", rules_}}.dump(), "application/json");
  });
  // Clears the rules for every listener at once, because all of them share this object.
  server.Delete("/_control/hostile", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
    res.set_content(json{{"rules", json::object()}}.dump(), "application/json");
  });
  server.Get("/_control/hostile", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    res.set_content(json{{"cases", Cases()}, {"rules", rules_}}.dump(), "application/json");
  });
}

}  // namespace tw::devservice
