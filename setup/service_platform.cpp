// The program's HTTP client (libcurl), library loader (dlopen) and service.ini for the
// report and the web service.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>

#include "platform/system/process.h"
#include "platform/system/profile.h"
#include "setup/web_service.h"

namespace tw::setup {
namespace {

// An answer of the web service is a few hundred bytes; anything past this is refused.
constexpr std::size_t kMaxSoapAnswer = 1 << 20;

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (out->size() + n > kMaxSoapAnswer) return 0;  // ends the transfer with an error
  out->append(data, n);
  return n;
}

class DlLibrary : public LoadedLibrary {
 public:
  explicit DlLibrary(void* handle) : handle_(handle) {}
  ~DlLibrary() override { dlclose(handle_); }
  void* Symbol(const char* name) override { return dlsym(handle_, name); }

 private:
  void* handle_;
};

}  // namespace

ServiceConfig LoadServiceConfig() {
  const char* env = std::getenv("TAVOLOWIFI_SERVICE_INI");
  const std::string path =
      env && *env ? std::string(env) : tw::sys::ExecutableDir() + "/service.ini";
  return ReadServiceConfig(
      [&path](const char* key) { return tw::sys::GetProfileString(path, "service", key, ""); });
}

SoapPost CurlSoapPost() {
  return [](const std::string& url, const std::string& body, int timeout_ms, std::string& answer) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=UTF-8");
    headers = curl_slist_append(headers, "SOAPAction: \"\"");  // SOAP 1.1, empty action
    answer.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // SOAP 1.1 sends faults with status 500; the envelope tells what happened.
    return rc == CURLE_OK && (status == 200 || status == 500);
  };
}

LibraryOpener DlOpener() {
  return [](const std::string& path) -> std::unique_ptr<LoadedLibrary> {
    // An absolute path: dlopen never searches for it.
    if (path.empty() || path[0] != '/') return nullptr;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    return std::make_unique<DlLibrary>(handle);
  };
}

}  // namespace tw::setup
