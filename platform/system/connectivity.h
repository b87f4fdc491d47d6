// Is this machine connected to a network at all (the InternetGetConnectedState of other
// systems)? Only the yes/no answer is used: a captive portal or a network without
// internet access still counts as connected; a pulled cable or no Wi-Fi does not.
//
// NetworkManager's connectivity when it runs (read over the system D-Bus); otherwise,
// or when NetworkManager does not know, a non-loopback interface that is up and running
// with a default route (IPv4 or IPv6).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::sys {

enum class ConnectivitySource {
  kNetworkManager,  // NetworkManager's "Connectivity" property
  kRoutes,          // /proc/net/route, /proc/net/ipv6_route and the interface flags
};
const char* ToString(ConnectivitySource source);

struct ConnectedState {
  bool connected = false;
  ConnectivitySource source = ConnectivitySource::kRoutes;
};

// The answer and where it came from. May block for up to about a second when the system
// bus is slow to answer.
ConnectedState QueryConnectedState();
// QueryConnectedState().connected.
bool InternetGetConnectedState();

// The answer without NetworkManager: the calling process's route tables (they follow its
// network namespace) hold a usable default route (HasDefaultRoute with InterfaceRunning).
bool ConnectedByRoutes();

// NetworkManager's NMConnectivityState: 1 none -> false; 2 portal, 3 limited, 4 full ->
// true; 0 unknown (checking off or not done yet) and anything else -> nullopt.
std::optional<bool> ConnectedFromNmConnectivity(std::uint32_t connectivity);

// Whether the route tables (the text of /proc/net/route and /proc/net/ipv6_route) hold a
// usable default route: destination 0 with prefix length 0, the route up and not a
// reject route, on an interface other than "lo" for which `interface_running` says yes.
bool HasDefaultRoute(std::string_view ipv4_routes, std::string_view ipv6_routes,
                     const std::function<bool(const std::string& interface)>& interface_running);

// The interface's flags (SIOCGIFFLAGS, in the caller's network namespace) say up and
// running (carrier present) and not loopback.
bool InterfaceRunning(const std::string& interface);

}  // namespace tw::sys
