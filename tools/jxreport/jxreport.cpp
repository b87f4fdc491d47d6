// JXReport.dll: the install report library setup loads from the install directory.
// JXR_Init names the service and the report host; JXR_InstallSoft sends one install
// report as an HTTP/1.1 POST of a form-encoded body to http://HOST:PORT/jxreport/install
// and is true when the host answers 200; JXR_Free forgets the settings.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

std::string g_service;
std::string g_host;
int g_port = 0;

// RFC 3986 unreserved characters stay, everything else is %XX (form encoding).
std::string FormEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool Post(const std::string& body) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(g_host.c_str(), std::to_string(g_port).c_str(), &hints, &found) != 0) {
    return false;
  }
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    timeval limit{5, 0};  // a report never holds setup up for long
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return false;
  const std::string request = "POST /jxreport/install HTTP/1.1\r\nHost: " + g_host + ":" +
                              std::to_string(g_port) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  bool ok = true;
  for (std::size_t sent = 0; ok && sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      ok = false;
    else
      sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[512];
  while (ok && answer.size() < 4096) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok && (answer.rfind("HTTP/1.1 200", 0) == 0 || answer.rfind("HTTP/1.0 200", 0) == 0);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int JXR_Init(const char* service, const char* host,
                                                    int port) {
  g_service = service ? service : "";
  g_host = host ? host : "";
  g_port = port;
  return 1;
}

__attribute__((visibility("default"))) int JXR_InstallSoft(int kind, const char* user, int area,
                                                           int reserved, const char* version) {
  if (g_host.empty() || g_port <= 0) return 0;
  const std::string body =
      "service=" + FormEncode(g_service) + "&kind=" + std::to_string(kind) +
      "&user=" + FormEncode(user ? user : "") + "&area=" + std::to_string(area) +
      "&reserved=" + std::to_string(reserved) + "&version=" + FormEncode(version ? version : "");
  return Post(body) ? 1 : 0;
}

__attribute__((visibility("default"))) void JXR_Free() {
  g_service.clear();
  g_host.clear();
  g_port = 0;
}

}  // extern "C"
