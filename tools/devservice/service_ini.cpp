/*
 * Builds the service.ini text that points a client's hosts at this loopback service, then writes
 * it to disk. ServiceIniText only formats the text. WriteServiceIni writes it to a temporary file,
 * renames that over `path`, and reports any failure through the optional `error` string.
 */
#include "tools/devservice/service_ini.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tw::devservice {

std::string ServiceIniText(const Ports& ports, const std::string& public_key_base64) {
  const std::string service = "127.0.0.1:" + std::to_string(ports.service);
  const std::string probe = "127.0.0.1:" + std::to_string(ports.probe);
  std::string text = "[service]\n";
  // These six host keys all share the one service listener; only probe gets its own port.
  for (const char* key : {"account", "business", "product", "config", "analytics", "web"}) {
    text += std::string(key) + "=" + service + "\n";
  }
  text += "probe=" + probe + "\n";
  text += "app_page=http://" + service + "/pages/app.html\n";
  text += "nav_site=http://" + service + "/pages/nav.html\n";
  text += "video_site=http://" + service + "/pages/video.html\n";
  text += "public_key=" + public_key_base64 + "\n";
  text += "report_host=" + service + "\n";
  text += "soap_endpoint=http://" + service + "/services/rizarev\n";
  return text;
}

bool WriteServiceIni(const std::string& path, const std::string& text, std::string* error) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      if (error) *error = "cannot write " + temporary;
      return false;
    }
  }
  std::error_code ec;
  // The stream's scope has ended, so it is closed before this rename replaces `path` in one step.
  // On failure the temporary is removed, and `ec` is reused so that the removal's own error is
  // ignored.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    if (error) *error = "cannot replace " + path;
    return false;
  }
  return true;
}

}  // namespace tw::devservice
