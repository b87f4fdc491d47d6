/*
 * Reads the service settings and carries out the two service calls that setup makes.
 * BuildDownloadLink checks the game ID and posts the envelope from BuildGetGameForDownByIdRequest
 * through the injected SoapPost. It takes the result text with ParseGetGameForDownByIdAnswer and
 * turns that text into a link with DownloadLinkFromAnswer. ReportInstall loads JXReport.dll from
 * the install directory through the injected opener, resolves three entry points and calls them in
 * the order init, install, free. Each failure returns false or returns early, and some also write
 * a line to the host's debug text.
 */
#include "setup/web_service.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "setup/trailer.h"

namespace tw::setup {
namespace {

// Drops a namespace prefix so elements match whatever prefix the answer chose: "soap:Body" gives
// "Body" and "Body" stays "Body". Only the first colon counts.
std::string_view LocalName(const char* name) {
  std::string_view n(name);
  const std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Returns the first element child with that local name, skipping text and comment nodes. When
// nothing matches it returns an empty node, which tests false in the callers.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  }
  return {};
}

}  // namespace

// Each key keeps the ServiceConfig default when its text is empty or invalid. A trailing port is
// split off only when it lies in 1..65535. For example, "h:8080" gives host "h" and port 8080,
// while "h:0" or "h:x" keeps the whole text as the host and leaves the default port.
ServiceConfig ReadServiceConfig(const std::function<std::string(const char* key)>& value) {
  ServiceConfig c;
  std::string host = value("report_host");
  if (!host.empty()) {
    // The last colon is used, so "a:b:80" gives host "a:b" and port 80.
    const std::size_t colon = host.rfind(':');
    std::int64_t port = 0;
    if (colon != std::string::npos && ParseDecimalField(host.substr(colon + 1), port) && port > 0 &&
        port < 65536) {
      c.report_port = static_cast<int>(port);
      host.resize(colon);
    }
    c.report_host = host;
  }
  if (std::string endpoint = value("soap_endpoint"); !endpoint.empty()) c.soap_endpoint = endpoint;
  std::int64_t ms = 0;
  // Only 1..600000 ms (up to ten minutes) is taken; zero, negative, larger or non-numeric text
  // keeps the default.
  if (ParseDecimalField(value("soap_timeout_ms"), ms) && ms > 0 && ms <= 600000) {
    c.soap_timeout_ms = static_cast<int>(ms);
  }
  return c;
}

std::string BuildGetGameForDownByIdRequest(long long game_id) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
             "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
             "<soap:Body><ns1:getGameForDownById xmlns:ns1=\"") +
         kRizarevNamespace + "\"><ns1:in0>" + std::to_string(game_id) +
         "</ns1:in0></ns1:getGameForDownById></soap:Body></soap:Envelope>";
}

// Walks Envelope, Body, getGameForDownByIdResponse and out by local name only, so any prefix or
// namespace passes. A Fault directly under Body rejects the answer even when a response is also
// present.
std::optional<std::string> ParseGetGameForDownByIdAnswer(std::string_view xml) {
  pugi::xml_document doc;
  // Text that is not well-formed XML yields nullopt.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return std::nullopt;
  }
  pugi::xml_node envelope = doc.document_element();
  if (LocalName(envelope.name()) != "Envelope") return std::nullopt;
  pugi::xml_node body = Child(envelope, "Body");
  if (!body || Child(body, "Fault")) return std::nullopt;
  pugi::xml_node response = Child(body, "getGameForDownByIdResponse");
  if (!response) return std::nullopt;
  pugi::xml_node out = Child(response, "out");
  if (!out) return std::nullopt;
  return std::string(out.child_value());
}

// The pieces come from SplitPieces decoded with code_page. More than four pieces are required
// although only the first three are used, and link is written only on success.
bool DownloadLinkFromAnswer(const std::string& answer, int code_page, std::string& link) {
  const std::vector<std::string> pieces = SplitPieces(answer, code_page);
  if (pieces.size() <= 4) return false;
  link = "vqld://gamename=" + pieces[2] + "&resid=" + pieces[0] + "&type=down&size=" + pieces[1];
  return true;
}

// Only plain digits are accepted: "12" gives 12, while "-1", " 7" and anything above the int
// maximum give 0.
int ReportedArea(const std::string& area_id) {
  if (area_id.empty()) return 0;
  for (char c : area_id) {
    if (c < '0' || c > '9') return 0;
  }
  std::int64_t v = 0;
  if (!ParseDecimalField(area_id, v) || v > 0x7FFFFFFF) return 0;
  return static_cast<int>(v);
}

ServiceReporting::ServiceReporting(ServiceConfig config, SoapPost post, LibraryOpener open,
                                   SetupHost& host, int code_page)
    : config_(std::move(config)),
      post_(std::move(post)),
      open_(std::move(open)),
      host_(host),
      code_page_(code_page) {}

// Fails without calling the service unless GameID is all digits and fits an int, and also when no
// poster was given. On success, info.DownloadLink receives the link.
bool ServiceReporting::BuildDownloadLink(TGameJXInfo& info) {
  std::int64_t game = 0;
  const bool numeric = !info.GameID.empty() &&
                       info.GameID.find_first_not_of("0123456789") == std::string::npos &&
                       ParseDecimalField(info.GameID, game) && game <= 0x7FFFFFFF;
  if (!numeric || !post_) return false;
  std::string answer;
  if (!post_(config_.soap_endpoint, BuildGetGameForDownByIdRequest(game), config_.soap_timeout_ms,
             answer)) {
    host_.DebugText("getGameForDownById: 无应答");
    return false;
  }
  const std::optional<std::string> text = ParseGetGameForDownByIdAnswer(answer);
  if (!text) {
    host_.DebugText("getGameForDownById: 应答无效");
    return false;
  }
  // The answer is UTF-8 like the rest of setup's texts.
  return DownloadLinkFromAnswer(*text, 65001, info.DownloadLink);
}

void ServiceReporting::ReportInstall(const ReportValues& values) {
  std::string dir = values.install_dir;
  // The trailing slash is dropped so that "/opt/x/" and "/opt/x" give the same library path.
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  const std::string path = dir + "/JXReport.dll";
  std::error_code ec;
  // The error_code overload reports a missing directory as false instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec) || !open_) return;
  std::unique_ptr<LoadedLibrary> library = open_(path);
  if (!library) return;
  using InitFn = int (*)(const char*, const char*, int);
  using FreeFn = void (*)();
  using InstallSoftFn = int (*)(int, const char*, int, int, const char*);
  auto init = reinterpret_cast<InitFn>(library->Symbol("JXR_Init"));
  auto free_fn = reinterpret_cast<FreeFn>(library->Symbol("JXR_Free"));
  auto install_soft = reinterpret_cast<InstallSoftFn>(library->Symbol("JXR_InstallSoft"));
  // All three entry points are required; when one is missing the report is skipped and the library
  // unloads as it goes out of scope.
  if (!init || !free_fn || !install_soft) return;
  init(kReportService, config_.report_host.c_str(), config_.report_port);
  // A zero return counts as a failure. free_fn still runs afterwards, before the library is
  // unloaded at the end of the scope.
  if (!install_soft(1, values.temp_user_name.c_str(), ReportedArea(values.area_id), 0,
                    values.client_version.c_str())) {
    host_.DebugText("上报安装失败");
  }
  free_fn();
}

}  // namespace tw::setup
