// Hotspots end to end: the real headless client over the simulated wireless library,
// whose file the test rewrites to move the radio through its scenarios.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"

namespace tw::e2e {
namespace {

const std::string kPanel = ".internet-box";
const std::string kFirstItem = ".internet-list .internet-list > div";

int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

// The headless client over the simulated library. Joining sends nothing to the service,
// so its hosts point at a closed loopback port instead of a running local service.
class WirelessE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    sim_path_ = sandbox_.Path("wlan.json");
    std::ofstream ini(sandbox_.Path("service.ini"));
    ini << "[service]\n";
    for (const char* key : {"account", "business", "product", "config", "analytics", "probe"}) {
      ini << key << "=127.0.0.1:9\n";
    }
  }

  void StartClient() {
    std::map<std::string, std::string> env = sandbox_.Environment();
    env["TAVOLOWIFI_SERVICE_INI"] = sandbox_.Path("service.ini");
    env["TAVOLOWIFI_WLAN"] = "sim:" + sim_path_;
    env["TAVOLOWIFI_DEBUG"] = "1";
    client_ = ChildProcess::Start({BinaryPath("tavolowifi"), "--headless"}, env,
                                  sandbox_.Path("client.stderr"));
    ASSERT_NE(client_, nullptr);
  }

  json Command(const std::string& line) {
    transcript_ += "> " + line + "\n";
    if (!client_->WriteLine(line)) return json{{"error", "cannot write"}};
    std::optional<std::string> answer = client_->ReadLine(30s);
    if (!answer) return json{{"error", "no answer"}};
    transcript_ += "< " + answer->substr(0, 300) + "\n";
    json parsed = json::parse(*answer, nullptr, false);
    return parsed.is_discarded() ? json{{"error", "not JSON"}} : parsed;
  }
  std::string Field(const std::string& selector, const std::string& field) {
    json answer = Command("query \"" + selector + "\"");
    if (!answer.is_object() || !answer.contains(field) || !answer[field].is_string()) return "";
    return answer[field].get<std::string>();
  }
  std::optional<int> Quit() {
    client_->WriteLine("quit");
    client_->ReadLine(20s);
    client_->CloseStdin();
    return client_->Wait(20s);
  }
  std::string Transcript() const {
    return transcript_ + "--- client stderr ---\n" + client_->Stderr();
  }

  // Replaces the simulation file in one step (a new file: the library sees the change).
  void Scenario(const std::string& json) {
    const std::string temp = sim_path_ + ".new";
    std::ofstream(temp, std::ios::binary) << json;
    std::filesystem::rename(temp, sim_path_);
  }

  // Fires the refresh timer now and answers the panel's markup.
  std::string Refresh() {
    EXPECT_EQ(Command("timer 0").value("ok", false), true) << Transcript();
    return Command("html \"" + kPanel + "\"").value("html", "");
  }
  std::string First(const std::string& inner, const std::string& field) {
    return Field(inner.empty() ? kFirstItem : kFirstItem + " " + inner, field);
  }

  Sandbox sandbox_;
  std::string sim_path_;
  std::unique_ptr<ChildProcess> client_;
  std::string transcript_;
};

TEST_F(WirelessE2eTest, ListShowsOpenNetworksAndAJoinedOneBecomesTheConnectedItem) {
  Scenario(R"({"adapters": 1, "networks": [
      {"name": "CafeNet", "mac": "aa:bb:cc:00:00:01", "quality": 15, "secure": false},
      {"name": "Locked", "mac": "aa:bb:cc:00:00:02", "quality": 90, "secure": true},
      {"name": "CafeNet", "mac": "aa:bb:cc:00:00:03", "quality": 55, "secure": false},
      {"name": "Library & <Co>", "mac": "aa:bb:cc:00:00:04", "quality": 100, "secure": false},
      {"name": "CafeNet", "mac": "aa:bb:cc:00:00:05", "quality": 35, "secure": false}]})");
  StartClient();

  std::string html = Refresh();
  EXPECT_EQ(Field(kPanel, "class"), "internet-box") << Transcript();
  EXPECT_EQ(Count(html, "class=\"internet-item\""), 2) << html;
  EXPECT_EQ(Count(html, ">CafeNet<"), 1) << html;
  EXPECT_EQ(Count(html, "Library &amp; &lt;Co&gt;"), 1) << html;
  EXPECT_EQ(Count(html, "Locked"), 0) << html;
  EXPECT_EQ(First("", "class"), "internet-item");
  EXPECT_EQ(First(".wifi-name", "text"), "CafeNet");
  EXPECT_EQ(First(".wifi-signal", "class"), "wifi-signal signal-3");

  // Join CafeNet (the first item).
  EXPECT_EQ(Command("press \"" + kFirstItem + "\"").value("ok", false), true) << Transcript();
  EXPECT_EQ(First("", "class"), "internet-item connecting");

  html = Refresh();
  EXPECT_EQ(First("", "class"), "internet-item success") << html;
  EXPECT_EQ(First(".wifi-name", "text"), "CafeNet");
  // The access point joined is the strongest open one of CafeNet (quality 55).
  EXPECT_EQ(First(".wifi-signal", "class"), "wifi-signal signal-3");
  EXPECT_EQ(Count(html, ">CafeNet<"), 1) << html;
  EXPECT_EQ(Count(html, "internet-item connecting"), 0) << html;

  // Pressing the connected item does nothing.
  Command("press \"" + kFirstItem + "\"");
  EXPECT_EQ(First("", "class"), "internet-item success");

  // A secured connected network is still listed first, at level 3.
  Scenario(R"({"adapters": 1, "current": {"name": "Office", "mac": "00:11:22:33:44:55"},
      "networks": [{"name": "Office", "mac": "00:11:22:33:44:55", "quality": 81, "secure": true},
                   {"name": "Park", "mac": "aa:bb:cc:00:00:09", "quality": 0, "secure": false}]})");
  html = Refresh();
  EXPECT_EQ(First("", "class"), "internet-item success");
  EXPECT_EQ(First(".wifi-name", "text"), "Office");
  EXPECT_EQ(First(".wifi-signal", "class"), "wifi-signal signal-3");
  EXPECT_EQ(Count(html, "signal-0"), 1) << html;

  EXPECT_EQ(Quit(), 0);
}

TEST_F(WirelessE2eTest, RadioScenariosChangeOnlyThePanelAndBadFilesMeanNoAdapter) {
  StartClient();  // no simulation file yet
  Refresh();
  EXPECT_EQ(Field(kPanel, "class"), "internet-box off") << Transcript();

  Scenario(R"({"adapters": 1, "networks": [{"name": "Alpha", "quality": 50}]})");
  Refresh();
  EXPECT_EQ(Field(kPanel, "class"), "internet-box");

  struct Step {
    const char* json;
    const char* panel;
  };
  const Step steps[] = {
      {R"({"adapters": 1879048193, "networks": [{"name": "Alpha", "quality": 50}]})",
       "internet-box off"},
      {R"({"adapters": 1, "networks": []})", "internet-box no-wifi"},
      {R"({"adapters": 1, "networks": [)", "internet-box off"},
      {"not json at all", "internet-box off"},
  };
  for (const Step& step : steps) {
    Scenario(step.json);
    Refresh();
    EXPECT_EQ(Field(kPanel, "class"), step.panel) << step.json;
    // The last good list stays in the document.
    EXPECT_EQ(First(".wifi-name", "text"), "Alpha");
  }
  std::filesystem::remove(sim_path_);
  Refresh();
  EXPECT_EQ(Field(kPanel, "class"), "internet-box off");

  // 300 networks with odd and repeated names: one item per name, each shown as written
  // (150 names, below the list's cap of 200).
  std::string many = R"({"adapters": 1, "networks": [)";
  for (int i = 0; i < 300; ++i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "aa:bb:cc:00:%02x:%02x", i / 256, i % 256);
    many += std::string(i ? "," : "") + R"({"name": "n)" + std::to_string(i % 150) +
            R"(</div>", "mac": ")" + mac + R"(", "quality": )" + std::to_string(i) + "}";
  }
  many += R"(, {"name": "", "quality": 90}, {"ssid_hex": "ff00fe", "quality": 90}]})";
  Scenario(many);
  std::string html = Refresh();
  EXPECT_EQ(Field(kPanel, "class"), "internet-box");
  // 150 names, the blank item of the nameless network, and the undecodable SSID.
  EXPECT_EQ(Count(html, "class=\"internet-item\""), 152) << html.substr(0, 2000);
  EXPECT_EQ(First(".wifi-name", "text"), "n0</div>");
  EXPECT_EQ(Quit(), 0);
}

}  // namespace
}  // namespace tw::e2e
