// The install report and the game web service: the pure pieces against tables, then the
// real report library and the real HTTP client against devservice on loopback.
#include "setup/web_service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <dlfcn.h>

#include <map>
#include <nlohmann/json.hpp>

#include "setup/main_form.h"
#include "tests/setup/fake_host.h"
#include "tests/setup/payload_builder.h"
#include "tests/setup/setup_fixture.h"
#include "tests/support/devservice_process.h"

namespace tw::setup {
namespace {

using namespace tw::setup::testing;

// Answer wraps the given text as the out element of a getGameForDownById SOAP response envelope,
// which is what the table cases below feed to the parser.
std::string Answer(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<ns1:getGameForDownByIdResponse xmlns:ns1=\"urn:x\"><ns1:out>" +
         text + "</ns1:out></ns1:getGameForDownByIdResponse></soap:Body></soap:Envelope>";
}

// Each case runs BuildDownloadLink through a fake transport that hands back a canned answer. For
// example, "9001|1048576|名字|x|y" gives a link whose gamename is the third piece, resid the first
// and size the second. A four-piece answer, a fault, broken XML or a failed transport all leave
// DownloadLink as it was.
TEST(WebServiceTest, DownloadLinkFromTheServiceAnswer) {
  const std::string fault =
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
      "envelope/\"><soap:Body><soap:Fault><faultcode>soap:Server</faultcode><faultstring>x"
      "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
  // posted says whether a request body must have been sent. The last two cases expect none, so an
  // empty or non-numeric game id is turned away before the transport is called.
  struct Case {
    const char* name;
    std::string game_id;
    bool transport_ok;
    std::string answer;
    bool posted;
    std::string link;  // after the call; "old" when unchanged
  } cases[] = {
      {"example", "42", true, Answer("9001|1048576|名字|x|y"), true,
       "vqld://gamename=名字&resid=9001&type=down&size=1048576"},
      {"four pieces", "42", true, Answer("9001|1048576|名字|x"), true, "old"},
      {"fault", "42", true, fault, true, "old"},
      {"not XML", "42", true, "<html>busy</html", true, "old"},
      {"no answer", "42", false, "", true, "old"},
      {"escaped text", "7", true, Answer("1|2|A&amp;B|x|y"), true,
       "vqld://gamename=A&B&resid=1&type=down&size=2"},
      {"empty game", "", true, Answer("1|2|3|4|5"), false, "old"},
      {"game not a number", "4x2", true, Answer("1|2|3|4|5"), false, "old"},
  };
  for (const Case& c : cases) {
    // The host and the captured values are fresh for each case, so a body posted by one case
    // cannot satisfy the next.
    FakeHost host;
    std::string posted_body;
    int timeout = 0;
    ServiceConfig config;
    config.soap_endpoint = "http://soap.test/services/rizarev";
    config.soap_timeout_ms = 1234;
    // The lambda acts as the transport. It checks the endpoint, records the body and timeout it
    // was given, returns the case's answer, and reports success as transport_ok.
    ServiceReporting reporting(
        config,
        [&](const std::string& url, const std::string& body, int timeout_ms, std::string& answer) {
          EXPECT_EQ(url, "http://soap.test/services/rizarev");
          posted_body = body;
          timeout = timeout_ms;
          answer = c.answer;
          return c.transport_ok;
        },
        nullptr, host, 65001);
    TGameJXInfo info;
    info.GameID = c.game_id;
    info.DownloadLink = "old";
    // built must be true exactly when the link changed, so a failing call never reports success
    // while leaving the old link.
    const bool built = reporting.BuildDownloadLink(info);
    EXPECT_EQ(built, c.link != "old") << c.name;
    EXPECT_EQ(info.DownloadLink, c.link) << c.name;
    EXPECT_EQ(!posted_body.empty(), c.posted) << c.name;
    if (c.posted) {
      EXPECT_EQ(timeout, 1234);
      // The game id must sit in an element closing ":in0>". Feeding the request body back into the
      // answer parser must give nullopt, so the parser cannot take a request envelope for a
      // response.
      EXPECT_NE(posted_body.find(":in0>" + c.game_id + "</"), std::string::npos) << posted_body;
      EXPECT_EQ(ParseGetGameForDownByIdAnswer(posted_body), std::nullopt)
          << "the request is no answer";
    }
  }
}

TEST(WebServiceTest, ConfigurationAndArea) {
  std::map<std::string, std::string> ini = {{"report_host", "10.0.0.5:8080"},
                                            {"soap_endpoint", "http://h/services/rizarev"}};
  // std::map's operator[] inserts an empty value for a missing key, so any key absent from the
  // table reads as an empty string.
  ServiceConfig c = ReadServiceConfig([&](const char* k) { return ini[k]; });
  EXPECT_EQ(c.report_host, "10.0.0.5");
  EXPECT_EQ(c.report_port, 8080);
  EXPECT_EQ(c.soap_endpoint, "http://h/services/rizarev");
  ini = {{"report_host", "reports.example"}};
  c = ReadServiceConfig([&](const char* k) { return ini[k]; });
  EXPECT_EQ(c.report_host, "reports.example");
  EXPECT_EQ(c.report_port, 18895);

  // ReportedArea accepts only a plain decimal that fits. Empty text, letters, trailing letters, a
  // minus sign and an eleven-digit value all give 0.
  const std::pair<const char*, int> areas[] = {{"1001", 1001}, {"", 0},   {"abc", 0},
                                               {"12a", 0},     {"-5", 0}, {"99999999999", 0}};
  for (const auto& [text, value] : areas) EXPECT_EQ(ReportedArea(text), value) << text;
}

// --- against devservice ---

std::string Http(const std::string& method, const std::string& url, const std::string& body = "") {
  // Http sends one request with the given method and an optional body, and returns whatever
  // response body curl wrote.
  CURL* curl = curl_easy_init();
  std::string out;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The callback appends each chunk to out and returns its full size, which tells curl the whole
  // chunk was taken.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) -> size_t {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return out;
}

class ServiceTest : public TempWorld {
 protected:
  // SetUp starts devservice and stops the test if it is not running. config_ is then built from
  // devservice's own ini, so the reporting code talks to the ports it actually listens on.
  void SetUp() override {
    TempWorld::SetUp();
    service_ = std::make_unique<tw::test::DevServiceProcess>(std::string(TW_BINARY_DIR) +
                                                             "/bin/devservice");
    ASSERT_TRUE(service_->running()) << service_->Log();
    base_ = "http://127.0.0.1:" + std::to_string(service_->service_port());
    config_ = ReadServiceConfig([this](const char* key) {
      auto it = service_->ini().find(key);
      return it == service_->ini().end() ? std::string() : it->second;
    });
  }
  // State reads devservice's control state as JSON, and Patch posts a partial state. The tests use
  // them to switch answer modes and to read the installs that were recorded.
  nlohmann::json State() { return nlohmann::json::parse(Http("GET", base_ + "/_control/state")); }
  void Patch(const nlohmann::json& patch) { Http("POST", base_ + "/_control/state", patch.dump()); }
  ServiceReporting Reporting() {
    // Unlike the table tests, this wires the curl-based SOAP poster and the DlOpener library
    // loader.
    return ServiceReporting(config_, CurlSoapPost(), DlOpener(), host_, 65001);
  }
  static std::string ReportLibrary() { return std::string(TW_BINARY_DIR) + "/bin/JXReport.dll"; }

  std::unique_ptr<tw::test::DevServiceProcess> service_;
  std::string base_;
  ServiceConfig config_;
  FakeHost host_;
};

TEST_F(ServiceTest, WebServiceThroughHttp) {
  // 300 ms is shorter than the slow mode's one-second delay, so the slow case must time out and
  // keep the old link.
  config_.soap_timeout_ms = 300;  // the slow mode answers after 1 s
  struct Case {
    const char* mode;
    const char* game;  // the text devservice knows for game 42
    const char* link;
  } cases[] = {
      {"", "9001|1048576|名字|x|y", "vqld://gamename=名字&resid=9001&type=down&size=1048576"},
      {"", "9001|1048576|名字|x", "old"},
      {"fault", "9001|1048576|名字|x|y", "old"},
      {"garbage", "9001|1048576|名字|x|y", "old"},
      {"huge", "9001|1048576|名字|x|y", "old"},
      {"slow", "9001|1048576|名字|x|y", "old"},
  };
  // Each case patches the SOAP mode and game 42's text before a fresh ServiceReporting makes the
  // call. Only the first case, a normal answer with five pieces, may change the link.
  for (const Case& c : cases) {
    Patch({{"soap_mode", c.mode}, {"games", {{"42", c.game}}}});
    TGameJXInfo info;
    info.GameID = "42";
    info.DownloadLink = "old";
    ServiceReporting reporting = Reporting();
    reporting.BuildDownloadLink(info);
    EXPECT_EQ(info.DownloadLink, c.link) << c.mode << " " << c.game;
  }
}

// Three libraries that cannot report are tried: no file, a file that is not a shared object, and
// zlib's own shared object, which loads but has none of the report entry points.
TEST_F(ServiceTest, ReportLibrariesThatCannotReport) {
  const fs::path dir = root_ / "install";
  fs::create_directories(dir);
  Dl_info where{};
  // dladdr on zlibVersion gives the path of the loaded zlib library; its bytes become the third
  // case's JXReport.dll.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &where), 0);
  struct Case {
    const char* name;
    std::string library;  // the bytes of JXReport.dll; empty: no file
  } cases[] = {
      {"missing", ""},
      {"not a shared object", "MZ this is a Windows program"},
      {"no entry points", Get(where.dli_fname)},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "JXReport.dll");
    if (!c.library.empty()) Put(dir / "JXReport.dll", c.library);
    ServiceReporting reporting = Reporting();
    reporting.ReportInstall({dir.string(), "0123456789abcdef0123456789abcdef", "5", "1.2.3.4"});
    // No case may record an install with devservice. host_.debug staying empty afterwards shows
    // that none of them wrote debug output either.
    EXPECT_FALSE(State().contains("installs")) << c.name;
  }
  EXPECT_TRUE(host_.debug.empty());
}

// This runs the whole path. packsetup writes the payload with --area 1001, ReadTrailerInfo reads
// it back, and the form's install button installs and reports through the built JXReport.dll.
TEST_F(ServiceTest, FreshInstallIsReportedWithEveryField) {
  // A payload with the report library, for the distribution channel of area 1001.
  Put(root_ / "payload/tavolowifi.exe", "#!/bin/sh\n");
  Put(root_ / "payload/JXReport.dll", Get(ReportLibrary()));
  const fs::path setup = root_ / "dist/setup-1001_2002.exe";
  fs::create_directories(setup.parent_path());
  std::string log;
  ASSERT_EQ(RunPacksetup("--setup " + SetupExe() + " --output " + setup.string() + " --files " +
                             (root_ / "payload").string() + " --area 1001",
                         &log),
            0)
      << log;
  TGameJXInfo info;
  auto source = OpenFileSource(setup.string());
  ASSERT_TRUE(source);
  ASSERT_EQ(ReadTrailerInfo(*source, setup.string(), 65001, info), PayloadStatus::kOk);
  ServiceReporting reporting = Reporting();
  SetupContext ctx;
  ctx.roots = roots_;
  ctx.own_path = setup.string();
  ctx.host = &host_;
  ctx.reporting = &reporting;
  // The host returns this version for the installed client, and the report's version field must
  // carry it.
  host_.versions[roots_.DefaultInstallDir() + "/tavolowifi.exe"] = "2.3.1.0";
  TMain_Frm form(ctx, info);
  form.JXButton1Click();
  ASSERT_EQ(form.last_outcome(), InstallOutcome::kCompleted);

  const nlohmann::json installs = State().value("installs", nlohmann::json::array());
  ASSERT_EQ(installs.size(), 1u) << service_->Log();
  EXPECT_EQ(installs[0]["service"], "JX_USERIFSV");
  EXPECT_EQ(installs[0]["kind"], "1");
  EXPECT_EQ(installs[0]["user"], form.temp_user_name());
  // The user field sent is the form's temporary user name, which is 32 characters long.
  EXPECT_EQ(form.temp_user_name().size(), 32u);
  EXPECT_EQ(installs[0]["area"], "1001");
  EXPECT_EQ(installs[0]["reserved"], "0");
  EXPECT_EQ(installs[0]["version"], "2.3.1.0");
}

}  // namespace
}  // namespace tw::setup
