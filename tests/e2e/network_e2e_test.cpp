// Going online end to end: the real client (headless) against the real local service with
// its simulated hotspot gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/system/connectivity.h"
#include "tests/e2e/harness.h"
#include "tests/support/private_system_bus.h"

namespace tw::e2e {
namespace {

constexpr const char* kButton = ".btn-shangwang";

int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + 1)) {
    ++count;
  }
  return count;
}

class NetworkE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    service_ = DevService::Start(sandbox_);
    ASSERT_NE(service_, nullptr) << "devservice did not start: "
                                 << ReadWholeFile(sandbox_.Path("devservice.log"));
    SetProbeMode("gateway");
    client_ = Client::Start(sandbox_, *service_);
    ASSERT_NE(client_, nullptr);
    Settle();
  }

  // An answer may start the next request of a chain: wait until nothing is in flight, a
  // few times over.
  void Settle() {
    for (int i = 0; i < 3; ++i) client_->Wait();
  }
  void SetProbeMode(const std::string& mode) {
    ASSERT_TRUE(service_->Request("account", "POST", "/_control/probe?mode=" + mode, std::string()))
        << mode;
  }
  void Patch(const json& patch) {
    ASSERT_TRUE(service_->Request("account", "POST", "/_control/state", patch.dump()));
  }
  json State() { return service_->Request("account", "GET", "/_control/state").value_or(json()); }
  // The gateway forgets every client (as when its session times out).
  void GatewayDropsEveryone() {
    ASSERT_TRUE(service_->Request("account", "POST", "/_control/network/drop", std::string()));
  }

  // A new user, registered and signed in through the client's own forms.
  void RegisterAndSignIn(const std::string& phone) {
    client_->Press(".to-reg");
    client_->Value(".reg-form .phone-number", phone);
    client_->Press(".reg-form .verify-btn");
    Settle();
    std::string code = service_->LastCode(phone);
    ASSERT_EQ(code.size(), 4u) << client_->Transcript() << service_->Log();
    client_->Value(".reg-form .verify-number", code);
    client_->Value(".reg-form .user-password", "secret1");
    client_->Press(".reg-form .long-button");
    Settle();
    ASSERT_EQ(client_->Field("html", "class"), "normal-container index") << client_->Transcript();
  }

  // NetworkManager mocked on the private system bus, and the client started again on it
  // (its session restored); nullptr and `why` where the mock cannot run.
  test::PrivateSystemBus* RestartOnNetworkManagerMock(std::string* why) {
    test::PrivateSystemBus* bus = test::PrivateSystemBus::Get(why);
    if (bus == nullptr || !bus->StartNetworkManager(why)) return nullptr;
    client_.reset();
    client_ = Client::Start(sandbox_, *service_);
    if (client_ != nullptr) Settle();
    return bus;
  }

  std::string ButtonClass() { return client_->Field(kButton, "class"); }
  std::string PanelText() { return client_->Field(".shangwang-text", "text"); }
  void PressGoOnline() {
    client_->Press(kButton);
    Settle();
  }
  json StartBodies() { return State()["network"]["start_bodies"]; }

  Sandbox sandbox_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<Client> client_;
};

TEST_F(NetworkE2eTest, SignInGoOnlineThroughTheGatewayDropAndComeBack) {
  // The configuration chain ran at start: the proxy node is stored.
  EXPECT_NE(ReadWholeFile(sandbox_.SettingsIni()).find("proxynode=node-dev-01"), std::string::npos)
      << client_->Transcript();

  RegisterAndSignIn("13800000101");
  // Behind a gateway that has not admitted us, the probe after sign-in finds us offline.
  EXPECT_EQ(ButtonClass(), "btn-shangwang") << client_->Transcript();
  EXPECT_EQ(PanelText(), "欢迎体验塔沃极速网络，请点击下面的按钮上网");

  // One press: status, probe (redirected), start, gateway login.
  const int reports = State()["reports"]["appstart"].get<int>();
  PressGoOnline();
  EXPECT_EQ(ButtonClass(), "btn-shangwang success") << client_->Transcript() << service_->Log();
  EXPECT_EQ(PanelText(), "上网成功!塔沃带你畅游网络世界");
  // The tray icon's tool tip says so (and says it again only when the state changes).
  const std::string online_tip = "tray tool tip: 塔沃WiFi: 已连接\n";
  const std::string offline_tip = "tray tool tip: 塔沃WiFi\n";
  EXPECT_EQ(Count(client_->Stderr(), online_tip), 1) << client_->Stderr();
  EXPECT_EQ(Count(client_->Stderr(), offline_tip), 0);
  json bodies = StartBodies();
  ASSERT_EQ(bodies.size(), 1u) << State().dump();
  std::string body = bodies[0];
  for (const char* part : {"gw_id=", "&gw_address=", "&gw_port=", "&mac=", "&url="}) {
    EXPECT_NE(body.find(part), std::string::npos) << body;
  }
  EXPECT_EQ(body.find("off_client"), std::string::npos);
  EXPECT_EQ(State()["gateway"]["admitted"].size(), 1u);
  EXPECT_EQ(State()["reports"]["appstart"].get<int>(), reports + 1) << "start report on success";

  // The gateway drops the session: the next periodic probe shows the user offline.
  GatewayDropsEveryone();
  client_->Timer(1);
  Settle();
  EXPECT_EQ(ButtonClass(), "btn-shangwang") << client_->Transcript();
  EXPECT_NE(client_->Style(".cancel-auto-modal", "display"), "block");
  EXPECT_EQ(Count(client_->Stderr(), offline_tip), 1) << client_->Stderr();

  // And one press brings the user back.
  PressGoOnline();
  EXPECT_EQ(ButtonClass(), "btn-shangwang success") << client_->Transcript();
  EXPECT_EQ(StartBodies().size(), 2u);
  EXPECT_EQ(Count(client_->Stderr(), online_tip), 2) << client_->Stderr();

  // While admitted, the periodic probe changes nothing.
  client_->Timer(1);
  Settle();
  EXPECT_EQ(ButtonClass(), "btn-shangwang success");
  EXPECT_EQ(client_->Quit(), 0);
}

TEST_F(NetworkE2eTest, OpenNetworkGoesOnlineWithoutAStartRequest) {
  RegisterAndSignIn("13800000102");
  ASSERT_EQ(ButtonClass(), "btn-shangwang");
  SetProbeMode("online");
  PressGoOnline();
  EXPECT_EQ(ButtonClass(), "btn-shangwang success") << client_->Transcript();
  EXPECT_TRUE(StartBodies().is_null() || StartBodies().empty()) << State().dump();
}

// Every way another network's portal answers the probe, under each way of saying what an
// open network answers: the state the user is left in, and never a start request or a
// gateway login for a portal that is not ours. The same answers while online take the
// client out of "online" at the next periodic probe.
TEST_F(NetworkE2eTest, ProbeAnswersOfEveryKindAreJudgedEndToEnd) {
  RegisterAndSignIn("13800000109");
  const std::string probe_at = service_->Setting("probe");
  struct Probe {
    const char* name;
    std::string keys;  // added to [service]
  } probes[] = {
      {"plain", ""},
      {"204", "probe_url=http://" + probe_at + "/generate_204\n"},
      {"body", "probe_url=http://" + probe_at + "/online.txt\nprobe_response=TavoloWiFi online\n"},
  };
  enum Expect { kOnline, kPortal };
  struct Row {
    const char* mode;
    Expect plain, g204, body;
  } rows[] = {
      {"online", kOnline, kOnline, kOnline},
      // A login page served in place is online for the plain probe (any 200), as before.
      {"login-page", kOnline, kPortal, kPortal},
      {"nac", kPortal, kPortal, kPortal},
      {"foreign", kPortal, kPortal, kPortal},
      {"same-host", kPortal, kPortal, kPortal},
      {"loop", kPortal, kPortal, kPortal},
  };
  const std::string base = ReadWholeFile(service_->ini_path());
  for (const Probe& probe : probes) {
    const std::string ini = sandbox_.Path(std::string("service-") + probe.name + ".ini");
    std::ofstream(ini) << base << probe.keys;
    client_.reset();
    SetProbeMode("online");
    client_ = Client::Start(sandbox_, *service_, {{"TAVOLOWIFI_SERVICE_INI", ini}},
                            std::string("client-") + probe.name);
    ASSERT_NE(client_, nullptr);
    Settle();
    ASSERT_EQ(client_->Field("html", "class"), "normal-container index") << client_->Transcript();
    for (const Row& row : rows) {
      const Expect expect =
          probe.name == std::string("plain") ? row.plain
          : probe.name == std::string("204") ? row.g204
                                             : row.body;
      const std::string what = std::string(probe.name) + " probe, " + row.mode;
      // Online first, then the answer changes: the periodic probe judges it.
      SetProbeMode("online");
      client_->Press(".portal-modal .open-portal-btn");  // closes a dialog left open
      client_->Press(".cancel-auto-modal .ok-btn");
      PressGoOnline();
      ASSERT_EQ(ButtonClass(), "btn-shangwang success") << what << client_->Transcript();
      const std::size_t starts = StartBodies().is_array() ? StartBodies().size() : 0;
      const int logins = State()["gateway"].value("logins", 0);
      SetProbeMode(row.mode);
      client_->Timer(1);
      Settle();
      EXPECT_EQ(ButtonClass(), expect == kOnline ? "btn-shangwang success" : "btn-shangwang")
          << what << " (periodic)";
      // And a press of the button with that answer.
      if (expect == kPortal) {
        PressGoOnline();
        EXPECT_EQ(ButtonClass(), "btn-shangwang") << what << client_->Transcript();
        EXPECT_EQ(client_->Style(".portal-modal", "display"), "block") << what;
        EXPECT_NE(client_->Style(".cancel-auto-modal", "display"), "block")
            << what << ": not the failure text";
      }
      EXPECT_EQ(StartBodies().is_array() ? StartBodies().size() : 0, starts) << what;
      EXPECT_EQ(State()["gateway"].value("logins", 0), logins) << what;
      client_->Press(".portal-modal .modal-close");
    }
  }
  EXPECT_EQ(client_->Quit(), 0);
}

// NetworkManager's news (mocked on a private system bus) reaches the client at once: a
// portal appearing while online takes it out of "online", and the network letting it
// through again brings "online" back, each within 5 s and long before the periodic probe.
TEST_F(NetworkE2eTest, NetworkManagerChangesAreReflectedWithinFiveSeconds) {
  RegisterAndSignIn("13800000110");
  std::string why;
  test::PrivateSystemBus* bus = RestartOnNetworkManagerMock(&why);
  if (bus == nullptr) GTEST_SKIP() << why;
  ASSERT_NE(client_, nullptr);
  SetProbeMode("online");
  PressGoOnline();
  ASSERT_EQ(ButtonClass(), "btn-shangwang success") << client_->Transcript();

  auto within_5s = [this](const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ButtonClass() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  // A hotel's portal took over: NetworkManager says "portal".
  SetProbeMode("foreign");
  ASSERT_TRUE(bus->Do(test::kNmPath, test::kMockInterface, "SetConnectivity",
                      g_variant_new("(u)", 2u)));
  EXPECT_TRUE(within_5s("btn-shangwang")) << client_->Transcript();
  // Through again: "full".
  SetProbeMode("online");
  ASSERT_TRUE(bus->Do(test::kNmPath, test::kMockInterface, "SetConnectivity",
                      g_variant_new("(u)", 4u)));
  EXPECT_TRUE(within_5s("btn-shangwang success")) << client_->Transcript();
  bus->StopNetworkManager();
  EXPECT_EQ(client_->Quit(), 0);
}

TEST_F(NetworkE2eTest, DeviceLimitSignOffRidesOnTheNextStartOnly) {
  Patch({{"network",
          {{"limit", 3},
           {"devices",
            {{{"method", "电脑"}, {"beginTime", "2015-08-27 10:00"}, {"clientId", "D1"}},
             {{"method", "手机"}, {"beginTime", "2015-08-27 11:00"}, {"clientId", "D2"}},
             {{"method", "平板"}, {"beginTime", "2015-08-27 12:00"}, {"clientId", "D3"}}}}}}});
  RegisterAndSignIn("13800000103");
  PressGoOnline();
  EXPECT_EQ(client_->Field(".modal-title-box h2", "text"), "您有3个设备同时在线")
      << client_->Transcript();
  EXPECT_EQ(client_->Style(".message-alert-modal", "display"), "block");
  EXPECT_EQ(client_->Field(".remove-device-btn[clientid=\"D3\"]", "text"), "踢它下线");
  EXPECT_EQ(ButtonClass(), "btn-shangwang");
  EXPECT_TRUE(StartBodies().is_null() || StartBodies().empty());

  client_->Press(".remove-device-btn[clientid=\"D2\"]");
  Settle();
  EXPECT_EQ(client_->Style(".message-alert-modal", "display"), "none");
  EXPECT_EQ(ButtonClass(), "btn-shangwang success") << client_->Transcript() << service_->Log();
  json bodies = StartBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(Count(bodies[0], "&off_client="), 1) << bodies[0];
  EXPECT_EQ(Count(bodies[0], "&off_client=D2"), 1) << bodies[0];
  json devices = State()["network"]["accounts"].begin().value()["devices"];
  EXPECT_EQ(Count(devices.dump(), "\"D2\""), 0) << devices.dump();

  // The next attempt carries no sign-off.
  GatewayDropsEveryone();
  client_->Timer(1);
  Settle();
  PressGoOnline();
  EXPECT_EQ(ButtonClass(), "btn-shangwang success") << client_->Transcript();
  bodies = StartBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].get<std::string>().find("off_client"), std::string::npos) << bodies[1];
}

TEST_F(NetworkE2eTest, SignOutStopsTheNetworkAndLogsOutAtTheGatewayWhenOnline) {
  RegisterAndSignIn("13800000104");
  // Not online: the stop request hands out no logout address.
  client_->Press(".logout");
  Settle();
  EXPECT_EQ(State()["gateway"]["logouts"], 0) << service_->Log();

  client_->Value(".login-form .phone-number", "13800000104");
  client_->Value(".login-form .user-password", "secret1");
  client_->Press(".login-form .long-button");
  Settle();
  PressGoOnline();
  ASSERT_EQ(ButtonClass(), "btn-shangwang success") << client_->Transcript();
  client_->Press(".logout");
  Settle();
  EXPECT_EQ(State()["gateway"]["logouts"], 1) << service_->Log();
  EXPECT_TRUE(State()["gateway"]["admitted"].empty());
}

// The failure text of a dead probe host depends on whether the machine is connected at
// all: NetworkManager (mocked on a private system bus, which the restarted client
// inherits) says so in turn, and without it the machine's own route tables do.
TEST_F(NetworkE2eTest, DeadProbeHostEndsTheAttemptWithTheFailureDialog) {
  constexpr const char* kRetry = "上网失败,请重试";
  constexpr const char* kNoNetwork = "连接失败，请检查WiFi或者网线是否连接正常";
  RegisterAndSignIn("13800000105");
  SetProbeMode("dead");
  auto attempt = [this] {
    PressGoOnline();
    EXPECT_EQ(ButtonClass(), "btn-shangwang") << client_->Transcript();
    EXPECT_EQ(client_->Style(".cancel-auto-modal", "display"), "block");
    return client_->Field(".cancel-auto-modal span", "text");
  };

  // Without a system bus: this machine's routes decide.
  client_.reset();
  client_ = Client::Start(sandbox_, *service_,
                          {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tw-no-bus"}});
  ASSERT_NE(client_, nullptr);
  Settle();
  ASSERT_EQ(client_->Field("html", "class"), "normal-container index") << client_->Transcript();
  EXPECT_EQ(attempt(), sys::ConnectedByRoutes() ? kRetry : kNoNetwork);

  std::string why;
  test::PrivateSystemBus* bus = RestartOnNetworkManagerMock(&why);
  if (bus == nullptr) GTEST_SKIP() << why;
  ASSERT_NE(client_, nullptr);
  struct Case {
    std::uint32_t connectivity;
    const char* text;
  } cases[] = {{4, kRetry}, {2, kRetry}, {1, kNoNetwork}, {3, kRetry}};
  for (const Case& c : cases) {
    ASSERT_TRUE(bus->Do(test::kNmPath, test::kMockInterface, "SetConnectivity",
                        g_variant_new("(u)", c.connectivity)));
    EXPECT_EQ(attempt(), c.text) << "connectivity " << c.connectivity;
  }
  bus->StopNetworkManager();
}

}  // namespace
}  // namespace tw::e2e
