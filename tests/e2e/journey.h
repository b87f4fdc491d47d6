// The journey runner: plays a journey script (scripts/journey.script describes its lines)
// against the real headless client and the real devservice, checking every expectation,
// and writes a screenshot of each step plus an index.html contact sheet.
//
// Used by the end-to-end test (which asserts the result) and by build/bin/journey, the
// demo's headless mode (which prints the steps as it goes).
#pragma once

#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/uiengine/markup_escape.h"
#include "tests/e2e/harness.h"

namespace tw::e2e {

struct JourneyStep {
  std::string caption;
  std::string screenshot;  // file name inside the shots folder; "" when none was taken
};

struct JourneyResult {
  bool ok = false;
  std::vector<JourneyStep> steps;  // the steps that passed
  std::string failure;             // what failed, with the line
  std::string transcript;          // the client's commands and answers (for failures)
};

// Words of a script line: double quotes group words (\" is a quote inside them); the last
// word may be "the rest of the line" (see Rest()).
class ScriptLine {
 public:
  explicit ScriptLine(std::string text) : text_(std::move(text)) {}

  // The next word, or nullopt at the end of the line.
  std::optional<std::string> Word() {
    SkipBlanks();
    if (pos_ >= text_.size()) return std::nullopt;
    std::string word;
    if (text_[pos_] == '"') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') ++pos_;
        word += text_[pos_++];
      }
      ++pos_;  // the closing quote
      return word;
    }
    while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\t') {
      word += text_[pos_++];
    }
    return word;
  }
  // Everything after the words read so far, blanks at the start skipped.
  std::string Rest() {
    SkipBlanks();
    return pos_ < text_.size() ? text_.substr(pos_) : std::string();
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  std::string text_;
  std::size_t pos_ = 0;
};

// Compares `actual` with `expected` under OP; "" when it holds, else why not.
inline std::string CompareValue(const json& actual, const std::string& op,
                                const std::string& expected) {
  const std::string text = actual.is_string() ? actual.get<std::string>() : actual.dump();
  auto fail = [&](const std::string& what) {
    return "expected " + what + " " + expected + ", got " + text;
  };
  if (op == "=" || op == "!=") {
    // A JSON value compares as JSON (numbers, true, null); anything else as text.
    json wanted = json::parse(expected, nullptr, false);
    bool equal =
        !wanted.is_discarded() && !actual.is_string() ? actual == wanted : text == expected;
    if (op == "=" && !equal) return fail("=");
    if (op == "!=" && equal) return fail("not");
    return "";
  }
  if (op == "contains") return text.find(expected) != std::string::npos ? "" : fail("to contain");
  if (op == "!contains") return text.find(expected) == std::string::npos ? "" : fail("to lack");
  if (op == "starts") return text.rfind(expected, 0) == 0 ? "" : fail("to start with");
  if (op == "size") {
    std::size_t size = actual.is_array() || actual.is_object() ? actual.size() : 0;
    return std::to_string(size) == expected ? "" : fail("size");
  }
  if (op == "bit" || op == "!bit") {
    if (!actual.is_number_unsigned() && !actual.is_number_integer()) return fail("a number with");
    const auto bits = actual.get<std::uint64_t>();
    const auto bit = std::stoull(expected);
    const bool set = (bits & bit) != 0;
    if (set != (op == "bit")) return fail(op == "bit" ? "bit" : "no bit");
    return "";
  }
  return "unknown comparison " + op;
}

// A value of the client's settings file (key=value lines; the file has one section).
inline std::optional<std::string> SettingsFileValue(const std::string& path,
                                                    const std::string& key) {
  std::istringstream in(ReadWholeFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

class JourneyRunner {
 public:
  // `shots` is the folder for the screenshots and index.html ("" for none); `on_step` hears
  // each step as it passes (number from 1, caption).
  JourneyRunner(Sandbox& sandbox, DevService& service, std::string script_dir, std::string shots,
                std::function<void(int, const std::string&)> on_step = nullptr)
      : sandbox_(sandbox),
        service_(service),
        script_dir_(std::move(script_dir)),
        shots_(std::move(shots)),
        on_step_(std::move(on_step)) {}

  JourneyResult Run(const std::string& script) {
    JourneyResult result;
    if (!shots_.empty()) std::filesystem::create_directories(shots_);
    std::istringstream in(script);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string why = Execute(line, &result);
      if (!why.empty()) {
        result.failure = "line " + std::to_string(number) + " (" + line + "): " + why;
        if (!caption_.empty()) result.failure = "step \"" + caption_ + "\", " + result.failure;
        result.transcript = client_ ? client_->Transcript() : std::string();
        WriteIndex(result);
        return result;
      }
    }
    std::string why = EndStep(&result);
    if (client_) {
      std::optional<int> status = client_->Quit();
      if (why.empty() && status != 0) why = "the client did not end cleanly at the end";
      result.transcript = client_->Transcript();
    }
    result.failure = why;
    result.ok = why.empty();
    WriteIndex(result);
    return result;
  }

 private:
  std::string Execute(const std::string& line, JourneyResult* result) {
    ScriptLine words(line);
    std::optional<std::string> verb = words.Word();
    if (!verb || verb->empty() || verb->front() == '#') return "";
    if (*verb == "step") {
      std::string why = EndStep(result);
      caption_ = words.Rest();
      return why;
    }
    if (*verb == "radio") {
      radio_ = sandbox_.Path("wlan.json");
      std::filesystem::copy_file(script_dir_ + "/" + words.Rest(), radio_,
                                 std::filesystem::copy_options::overwrite_existing);
      return "";
    }
    if (*verb == "service") {
      std::string method = words.Word().value_or("");
      std::string path = words.Word().value_or("");
      std::string body = words.Rest();
      bool sends_body = method == "POST" || method == "PUT";
      if (!service_.Request("account", method, path,
                            sends_body ? std::optional<std::string>(body) : std::nullopt)) {
        return "devservice did not answer " + method + " " + path;
      }
      return "";
    }
    if (*verb == "check") {
      std::string source = words.Word().value_or("");
      std::string pointer = words.Word().value_or("");
      std::string op = words.Word().value_or("");
      std::string expected = words.Rest();
      const char* path = source == "state"      ? "/_control/state"
                         : source == "books"    ? "/control/billing/books"
                         : source == "requests" ? "/_control/requests"
                                                : nullptr;
      if (path == nullptr) return "unknown source " + source;
      std::optional<json> doc = service_.Request("account", "GET", path);
      if (!doc) return "devservice did not answer " + std::string(path);
      json::json_pointer at(pointer);
      json value = doc->contains(at) ? (*doc)[at] : json();
      std::string why = CompareValue(value, op, expected);
      return why.empty() ? "" : source + " " + pointer + ": " + why;
    }
    if (*verb == "settings") {
      std::string key = words.Word().value_or("");
      if (key == "absent") {
        return std::filesystem::exists(sandbox_.SettingsIni()) ? "the settings file exists" : "";
      }
      std::string op = words.Word().value_or("");
      // A key that is not there reads as empty, as the client itself reads it.
      std::string value = SettingsFileValue(sandbox_.SettingsIni(), key).value_or("");
      std::string why = CompareValue(json(value), op, words.Rest());
      return why.empty() ? "" : "settings " + key + ": " + why;
    }
    // Everything below talks to the client.
    if (std::string why = EnsureClient(); !why.empty()) return why;
    if (*verb == "settle") {
      for (int i = 0; i < 4; ++i) {
        json answer = client_->Wait();
        if (!answer.value("ok", false)) return "still busy: " + answer.dump();
      }
      return "";
    }
    if (*verb == "code") {
      std::string phone = words.Word().value_or("");
      std::string selector = words.Word().value_or("");
      std::string code = service_.LastCode(phone);
      if (code.empty()) return "devservice sent " + phone + " no code";
      return Ok(client_->Value(selector, code));
    }
    if (*verb == "restart") {
      std::optional<int> status = client_->Quit();
      client_.reset();
      if (status != 0) return "the client did not end cleanly";
      return EnsureClient();
    }
    if (*verb == "expect") {
      std::string selector = words.Word().value_or("");
      std::string field = words.Word().value_or("");
      std::string op = words.Word().value_or("");
      std::string expected = words.Rest();
      json answer = client_->Query(selector);
      json value;
      if (field == "found" || field == "state") {
        value = answer.value(field, json());
      } else if (!answer.value("found", false)) {
        return "nothing matches " + selector;
      } else if (field.rfind("style.", 0) == 0) {
        value = answer["style"].value(field.substr(6), "");
      } else if (field.rfind("attr.", 0) == 0) {
        value = answer["attrs"].value(field.substr(5), "");
      } else {
        value = answer.value(field, json());
      }
      std::string why = CompareValue(value, op, expected);
      return why.empty() ? "" : selector + " " + field + ": " + why;
    }
    if (*verb == "popup") {
      // The window's own picture stands for the step's screenshot.
      std::string command = "popup " + words.Rest();
      if (!shots_.empty()) {
        popup_shot_ = StepShotName(*result);
        command += " " + shots_ + "/" + popup_shot_;
      }
      popup_ = client_->Command(command);
      if (popup_.contains("error")) return popup_["error"].dump();
      return "";
    }
    if (*verb == "scale") {
      // The step's screenshot at this many pixels to a unit, as a HiDPI screen shows it.
      long long scale = 0;
      const std::string word = words.Rest();
      auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), scale);
      if (error != std::errc() || end != word.data() + word.size() || scale < 1 || scale > 4) {
        return "scale takes 1 to 4";
      }
      shot_scale_ = static_cast<int>(scale);
      return "";
    }
    if (*verb == "shown") {
      std::string id = words.Word().value_or("");
      std::string op = words.Word().value_or("");
      const json texts = popup_.value("texts", json::object());
      if (!texts.contains(id)) return "the popup has no element #" + id;
      std::string why = CompareValue(texts[id], op, words.Rest());
      return why.empty() ? "" : "popup #" + id + ": " + why;
    }
    // An automation command, sent as it stands.
    json answer = client_->Command(line, *verb == "wait" ? 60s : 30s);
    if (answer.contains("error")) return answer["error"].dump();
    if (*verb == "wait" && !answer.value("ok", false)) return "still busy: " + answer.dump();
    return "";
  }

  static std::string Ok(const json& answer) {
    return answer.value("ok", false) ? "" : "the client answered " + answer.dump();
  }

  std::string EnsureClient() {
    if (client_) return "";
    std::map<std::string, std::string> env;
    if (!radio_.empty()) env["TAVOLOWIFI_WLAN"] = "sim:" + radio_;
    client_ = Client::Start(sandbox_, service_, env, "client" + std::to_string(++starts_));
    return client_ ? "" : "the client did not start";
  }

  // Ends the current step: its screenshot, then it counts as passed.
  std::string EndStep(JourneyResult* result) {
    if (caption_.empty()) return "";
    JourneyStep step{caption_, ""};
    if (!popup_shot_.empty()) {
      step.screenshot = popup_shot_;
    } else if (!shots_.empty() && client_) {
      const std::string name = StepShotName(*result);
      json answer = client_->Command("screenshot " + shots_ + "/" + name + " " +
                                     std::to_string(shot_scale_));
      if (!answer.value("ok", false)) return "no screenshot: " + answer.dump();
      step.screenshot = name;
    }
    popup_shot_.clear();
    shot_scale_ = 1;
    result->steps.push_back(step);
    if (on_step_) on_step_(static_cast<int>(result->steps.size()), caption_);
    caption_.clear();
    return "";
  }

  static std::string StepShotName(const JourneyResult& result) {
    char name[32];
    std::snprintf(name, sizeof name, "%02zu.png", result.steps.size() + 1);
    return name;
  }

  // The contact sheet: every passed step's screenshot in order with its caption, and the
  // failure when there was one.
  void WriteIndex(const JourneyResult& result) {
    if (shots_.empty()) return;
    std::ofstream out(shots_ + "/index.html", std::ios::binary);
    out << "<!DOCTYPE html>\n<html lang=\"zh\"><head><meta charset=\"utf-8\">"
           "<title>TavoloWiFi: the main job, step by step</title>\n<style>"
           "body{font-family:sans-serif;background:#f4f5f7;margin:24px}"
           "figure{display:inline-block;vertical-align:top;margin:0 16px 24px 0;"
           "background:#fff;padding:8px;box-shadow:0 1px 4px #0003;width:420px}"
           "img{width:420px;display:block}figcaption{padding-top:8px;font-size:14px}"
           ".fail{color:#b00020;white-space:pre-wrap}</style></head><body>\n"
           "<h1>TavoloWiFi: the main job, step by step</h1>\n";
    int n = 0;
    for (const JourneyStep& step : result.steps) {
      out << "<figure>";
      if (!step.screenshot.empty()) {
        out << "<a href=\"" << step.screenshot << "\"><img src=\"" << step.screenshot
            << "\" alt=\"\"></a>";
      }
      out << "<figcaption>" << ++n << ". " << ui::EscapedText(step.caption)
          << "</figcaption></figure>\n";
    }
    if (!result.failure.empty()) {
      out << "<p class=\"fail\">Failed: " << ui::EscapedText(result.failure) << "</p>\n";
    }
    out << "</body></html>\n";
  }

  Sandbox& sandbox_;
  DevService& service_;
  std::string script_dir_;
  std::string shots_;
  std::function<void(int, const std::string&)> on_step_;
  std::unique_ptr<Client> client_;
  std::string radio_;
  std::string caption_;
  json popup_;              // the last popup's answer (its texts by element id)
  std::string popup_shot_;  // the current step's picture, when a popup gave it
  int shot_scale_ = 1;      // pixels to a unit of the current step's screenshot
  int starts_ = 0;
};

}  // namespace tw::e2e
