/*
 * Decides whether the machine is online. QueryConnectedState first asks NetworkManager over the
 * system D-Bus for its Connectivity property. When there is no bus, no NetworkManager or no
 * definite answer, it falls back to the route tables: ConnectedByRoutes passes the /proc texts and
 * InterfaceRunning to HasDefaultRoute. A default route counts only if its flags say up and not
 * reject, and its interface is running and not loopback.
 */
#include "platform/system/connectivity.h"

#include <gio/gio.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <sstream>
#include <vector>

namespace tw::sys {

const char* ToString(ConnectivitySource source) {
  switch (source) {
    case ConnectivitySource::kNetworkManager:
      return "NetworkManager";
    case ConnectivitySource::kRoutes:
      return "routes";
  }
  return "?";
}

// Returns nullopt for UNKNOWN and for any other value, which makes QueryConnectedState fall back
// to the routes.
std::optional<bool> ConnectedFromNmConnectivity(std::uint32_t connectivity) {
  switch (connectivity) {
    case 1:  // NM_CONNECTIVITY_NONE
      return false;
    case 2:  // NM_CONNECTIVITY_PORTAL: a hotspot gateway is exactly what we go online through
    case 3:  // NM_CONNECTIVITY_LIMITED
    case 4:  // NM_CONNECTIVITY_FULL
      return true;
    default:  // NM_CONNECTIVITY_UNKNOWN
      return std::nullopt;
  }
}

namespace {

// /proc/net/route flags of <linux/route.h>.
constexpr unsigned long kRtfUp = 0x0001;
constexpr unsigned long kRtfReject = 0x0200;

// Splits on whitespace, so runs of blanks give no empty fields.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// Parses plain hex with no prefix and 1 to 16 digits: "0001" gives 1, while "" or "0x1" give
// nullopt.
std::optional<unsigned long> Hex(const std::string& text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  return value;
}

// A route whose flags could not be parsed, or with no interface check to ask, is never usable.
bool UsableRoute(const std::string& interface, std::optional<unsigned long> flags,
                 const std::function<bool(const std::string&)>& interface_running) {
  return interface != "lo" && flags && (*flags & kRtfUp) != 0 && (*flags & kRtfReject) == 0 &&
         interface_running && interface_running(interface);
}

// Any failure gives nullopt rather than false: no bus, NetworkManager absent, no reply within 1000
// ms, or a value that is not a uint32.
std::optional<bool> AskNetworkManager() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  // No auto-start: a machine without NetworkManager must not start one for us.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.NetworkManager", "Connectivity"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::optional<bool> connected;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    connected = ConnectedFromNmConnectivity(g_variant_get_uint32(value));
  }
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return connected;
}

// A file that cannot be read gives an empty string, which holds no routes.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool HasDefaultRoute(std::string_view ipv4_routes, std::string_view ipv6_routes,
                     const std::function<bool(const std::string&)>& interface_running) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ... (first line: titles)
  std::istringstream v4{std::string(ipv4_routes)};
  std::string line;
  bool first = true;
  while (std::getline(v4, line)) {
    if (first) {
      first = false;
      continue;
    }
    std::vector<std::string> f = Fields(line);
    if (f.size() < 8) continue;
    // A default route has destination 0 and mask 0. Hex gives nullopt for a field it cannot read,
    // and nullopt compares unequal to 0, so such lines are skipped.
    if (Hex(f[1]) != 0ul || Hex(f[7]) != 0ul) continue;
    if (UsableRoute(f[0], Hex(f[3]), interface_running)) return true;
  }
  // dest prefixlen src prefixlen nexthop metric refcnt use flags iface (no titles)
  std::istringstream v6{std::string(ipv6_routes)};
  while (std::getline(v6, line)) {
    std::vector<std::string> f = Fields(line);
    // The IPv6 default route has a destination of 32 zero hex digits and prefix length 0; flags
    // are field 8 and the interface is field 9.
    if (f.size() < 10 || f[0].size() != 32) continue;
    if (f[0].find_first_not_of('0') != std::string::npos || Hex(f[1]) != 0ul) continue;
    if (UsableRoute(f[9], Hex(f[8]), interface_running)) return true;
  }
  return false;
}

bool InterfaceRunning(const std::string& interface) {
  if (interface.empty() || interface.size() >= IFNAMSIZ) return false;
  // IFF_RUNNING (operationally up: carrier present) exists only in the SIOCGIFFLAGS answer;
  // /sys/class/net/NAME/flags never carries it, and sysfs shows the interfaces of the
  // network namespace it was mounted in, not the caller's.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  // ifreq is zero-filled and the name is shorter than IFNAMSIZ, so the copy leaves a terminating
  // NUL.
  std::memcpy(request.ifr_name, interface.data(), interface.size());
  const bool asked = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  ::close(fd);
  if (!asked) return false;
  // ifr_flags is a short; going through unsigned short keeps a set high bit from spreading when it
  // is widened.
  const unsigned flags = static_cast<unsigned short>(request.ifr_flags);
  return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0;
}

ConnectedState QueryConnectedState() {
  ConnectedState state;
  // A NetworkManager answer is final even when it is false; the routes are read only when it gives
  // none.
  if (std::optional<bool> nm = AskNetworkManager()) {
    state.connected = *nm;
    state.source = ConnectivitySource::kNetworkManager;
    return state;
  }
  state.connected = ConnectedByRoutes();
  state.source = ConnectivitySource::kRoutes;
  return state;
}

bool ConnectedByRoutes() {
  return HasDefaultRoute(ReadFile("/proc/net/route"), ReadFile("/proc/net/ipv6_route"),
                         InterfaceRunning);
}

bool InternetGetConnectedState() { return QueryConnectedState().connected; }

}  // namespace tw::sys
