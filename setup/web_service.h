// The install report (through the report library "JXReport.dll" of the install directory)
// and the game web service "rizarev" (SOAP 1.1 over HTTP, operation "getGameForDownById"),
// behind the InstallReporting interface the form calls. The HTTP client and the library
// loader are handed in: the program's are libcurl and dlopen, tests may use their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "setup/host.h"
#include "setup/reporting.h"

namespace tw::setup {

// Deployment configuration: section "service" of service.ini.
struct ServiceConfig {
  std::string report_host = "jxreport.tavolowifi.cn";  // report_host (HOST or HOST:PORT)
  int report_port = 18895;
  std::string soap_endpoint = "http://ws.tavolowifi.cn/services/rizarev";  // soap_endpoint
  int soap_timeout_ms = 10000;  // soap_timeout_ms: setup's own limit for one call
};
// value(key) is the file's text for the key, empty when absent.
ServiceConfig ReadServiceConfig(const std::function<std::string(const char* key)>& value);

inline constexpr char kRizarevNamespace[] = "http://rizarev.service.tavolowifi.cn";
inline constexpr char kReportService[] = "JX_USERIFSV";

// The SOAP 1.1 request envelope (document style, UTF-8) of getGameForDownById(in0).
std::string BuildGetGameForDownByIdRequest(long long game_id);
// The text result of an answer envelope; nullopt for anything else (not XML, a SOAP
// fault, no result element).
std::optional<std::string> ParseGetGameForDownByIdAnswer(std::string_view xml);
// "vqld://gamename=" + piece 3 + "&resid=" + piece 1 + "&type=down&size=" + piece 2 when the
// answer has more than four pieces; false (link untouched) otherwise.
bool DownloadLinkFromAnswer(const std::string& answer, int code_page, std::string& link);
// AreaID as the report carries it: its decimal value, 0 when empty or not a number.
int ReportedArea(const std::string& area_id);

// One HTTP POST of a SOAP request; false on any failure of the transport (no answer,
// time-out, an answer over the size limit). answer receives the body, whatever the status.
using SoapPost = std::function<bool(const std::string& url, const std::string& body, int timeout_ms,
                                    std::string& answer)>;

// A loaded library; unloaded when destroyed.
class LoadedLibrary {
 public:
  virtual ~LoadedLibrary() = default;
  virtual void* Symbol(const char* name) = 0;
};
// Null when the file cannot be loaded (missing, not a shared object).
using LibraryOpener = std::function<std::unique_ptr<LoadedLibrary>(const std::string& path)>;

class ServiceReporting : public InstallReporting {
 public:
  ServiceReporting(ServiceConfig config, SoapPost post, LibraryOpener open, SetupHost& host,
                   int code_page);
  bool BuildDownloadLink(TGameJXInfo& info) override;
  void ReportInstall(const ReportValues& values) override;

 private:
  ServiceConfig config_;
  SoapPost post_;
  LibraryOpener open_;
  SetupHost& host_;
  int code_page_;
};

// The program's own: service.ini (TAVOLOWIFI_SERVICE_INI, else beside the setup program),
// libcurl and dlopen.
ServiceConfig LoadServiceConfig();
SoapPost CurlSoapPost();
LibraryOpener DlOpener();

}  // namespace tw::setup
