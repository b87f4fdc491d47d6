// The wireless library over NetworkManager (libnm). Wi-Fi devices are the adapters;
// the networks are the device's cached access points (NetworkManager scans on its own
// and rate-limits requests, so a scan is asked for only when its list is stale); the
// active access point is the current network; joining adds a volatile, non-autoconnect
// connection that NetworkManager forgets when it goes down.
//
// The NMClient lives on a private GMainContext that every call drains without
// blocking, so D-Bus updates are taken in whichever loop the caller runs.
#include <NetworkManager.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/system/debug.h"
#include "platform/wlan/tmp_profile.h"
#include "platform/wlan/wlan.h"
#include "platform/wlan/wlan_mapping.h"

namespace tw::wlan {
namespace {

// A scan list older than this is refreshed by asking for one scan (NetworkManager
// itself scans every few minutes while disconnected and refuses rapid requests).
constexpr gint64 kStaleScanMs = 120000;
constexpr auto kRetryConnect = std::chrono::seconds(60);

std::string BytesOf(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data != nullptr ? std::string(data, size) : std::string();
}

void LogError(const char* what, GError* error) {
  if (error == nullptr) return;
  if (tw::sys::DebugEnabled()) {
    tw::sys::DebugOutput(std::string("wlan: ") + what + ": " + error->message);
  }
  g_error_free(error);
}

// Makes the private context the thread default while libnm is called, so the async
// callbacks come back on it.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ContextScope() { g_main_context_pop_thread_default(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* context_;
};

struct ClientInit {
  bool done = false;
  bool abandoned = false;  // the library was destroyed first: the callback cleans up
  NMClient* client = nullptr;
};

void OnClientReady(GObject*, GAsyncResult* result, gpointer data) {
  auto* init = static_cast<ClientInit*>(data);
  GError* error = nullptr;
  init->client = nm_client_new_finish(result, &error);
  LogError("connecting to NetworkManager", error);
  init->done = true;
  if (init->abandoned) {
    if (init->client != nullptr) g_object_unref(init->client);
    delete init;
  }
}

gboolean OnInitTimeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

void OnScanRequested(GObject* device, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  nm_device_wifi_request_scan_finish(NM_DEVICE_WIFI(device), result, &error);
  LogError("scan request", error);
}

void OnActivated(GObject* client, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* out = nullptr;
  NMActiveConnection* active =
      nm_client_add_and_activate_connection2_finish(NM_CLIENT(client), result, &out, &error);
  if (active != nullptr) g_object_unref(active);
  if (out != nullptr) g_variant_unref(out);
  LogError("joining", error);
}

struct ListedNetwork {
  std::string ssid;  // raw SSID bytes
  std::string name;  // NameFromSsid(ssid)
  std::string path;  // D-Bus path of the access point
  MacAddress mac{};
  std::uint32_t quality = 0;
  bool secure = false;
};

class NmWlanLibrary : public WlanLibrary {
 public:
  explicit NmWlanLibrary(int connect_timeout_ms)
      : context_(g_main_context_new()),
        timeout_ms_(connect_timeout_ms > 0 ? connect_timeout_ms : 1) {}

  ~NmWlanLibrary() override {
    if (init_ != nullptr) {
      if (init_->done) {
        if (init_->client != nullptr) g_object_unref(init_->client);
        delete init_;
      } else {
        init_->abandoned = true;
      }
    }
    if (client_ != nullptr) {
      // libnm frees the client's D-Bus state only while its context is iterated;
      // the busy watcher says when that is over.
      GObject* watcher = nm_client_get_context_busy_watcher(client_);
      gpointer weak = watcher;
      g_object_add_weak_pointer(watcher, &weak);
      g_object_unref(client_);
      const gint64 deadline = g_get_monotonic_time() + 500 * 1000;
      while (weak != nullptr && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(context_, FALSE);
      }
      if (weak != nullptr) g_object_remove_weak_pointer(static_cast<GObject*>(weak), &weak);
    }
    g_main_context_unref(context_);
  }

  std::int32_t EnumerateAdapters() override {
    // The client outlives a NetworkManager that stops (it follows the name's owner):
    // while none runs, the wireless service cannot be reached.
    if (!Ready() || !nm_client_get_nm_running(client_)) return kNoAdapter;
    return static_cast<std::int32_t>(WifiDevices().size());
  }

  std::int32_t EnumerateAvailableNetworks(int adapter, int flags) override {
    listed_.clear();
    listed_adapter_ = -1;
    if (flags != 0 || !Ready()) return 0;
    NMDeviceWifi* device = Device(adapter);
    if (device == nullptr) return 0;
    MaybeRequestScan(device);
    const GPtrArray* aps = nm_device_wifi_get_access_points(device);
    for (guint i = 0; aps != nullptr && i < aps->len; ++i) {
      auto* ap = static_cast<NMAccessPoint*>(g_ptr_array_index(aps, i));
      ListedNetwork network;
      // A hidden network has an empty SSID: listed by its empty name, never joined.
      network.ssid = BytesOf(nm_access_point_get_ssid(ap));
      network.name = NameFromSsid(network.ssid);
      if (const char* path = nm_object_get_path(NM_OBJECT(ap))) network.path = path;
      if (const char* bssid = nm_access_point_get_bssid(ap)) {
        network.mac = ParseMac(bssid).value_or(MacAddress{});
      }
      network.quality = QualityFromStrength(nm_access_point_get_strength(ap));
      network.secure =
          IsSecureAccessPoint(nm_access_point_get_flags(ap), nm_access_point_get_wpa_flags(ap),
                              nm_access_point_get_rsn_flags(ap));
      listed_.push_back(std::move(network));
    }
    listed_adapter_ = adapter;
    return static_cast<std::int32_t>(listed_.size());
  }

  std::int32_t GetCurrentNetworkName(int adapter, char* buffer, std::size_t size) override {
    NMAccessPoint* ap = ActiveAccessPoint(adapter);
    const std::string name = ap ? NameFromSsid(BytesOf(nm_access_point_get_ssid(ap))) : "";
    CopyNameToBuffer(name, buffer, size);
    return ap != nullptr ? 1 : 0;
  }

  std::int32_t GetCurrentNetworkMac(int adapter, MacAddress* mac) override {
    if (mac == nullptr) return 0;
    *mac = MacAddress{};
    NMAccessPoint* ap = ActiveAccessPoint(adapter);
    if (ap == nullptr) return 0;
    if (const char* bssid = nm_access_point_get_bssid(ap)) {
      *mac = ParseMac(bssid).value_or(MacAddress{});
    }
    return 1;
  }

  std::int32_t IsAvailableNetworkSecure(int adapter, int index) override {
    const ListedNetwork* network = Listed(adapter, index);
    return network == nullptr ? -1 : network->secure ? 1 : 0;
  }

  std::int32_t GetAvailableNetworkName(int adapter, int index, char* buffer,
                                       std::size_t size) override {
    const ListedNetwork* network = Listed(adapter, index);
    CopyNameToBuffer(network ? std::string_view(network->name) : std::string_view(), buffer, size);
    return network ? 1 : 0;
  }

  std::int32_t GetAvailableNetworkMac(int adapter, int index, MacAddress* mac) override {
    if (mac == nullptr) return 0;
    const ListedNetwork* network = Listed(adapter, index);
    *mac = network ? network->mac : MacAddress{};
    return network ? 1 : 0;
  }

  std::uint32_t GetAvailableNetworkSignalQuality(int adapter, int index) override {
    const ListedNetwork* network = Listed(adapter, index);
    return network ? network->quality : 0;
  }

  ProfileHandle CreateTmpProfile(int kind) override { return profiles_.Create(kind); }
  std::int32_t SetTmpProfileOption(ProfileHandle profile, std::string_view option,
                                   std::string_view value) override {
    return profiles_.SetOption(profile, option, value);
  }
  std::int32_t SetTmpProfileToAdapter(ProfileHandle profile, int adapter) override {
    if (adapter < 0) return 0;
    return profiles_.Install(profile, adapter);
  }
  std::int32_t FreeTmpProfile(ProfileHandle profile) override { return profiles_.Free(profile); }

  std::int32_t ConnectToNetwork(int adapter, std::string_view name) override {
    if (!Ready()) return 0;
    NMDeviceWifi* device = Device(adapter);
    if (device == nullptr) return 0;
    const std::string wanted = profiles_.SsidFor(adapter, name);
    // Names shown are derived from SSID bytes; map the name back to the bytes it came
    // from, preferring the strongest open access point of that network.
    std::string ssid = wanted;
    const char* ap_path = nullptr;
    bool only_secured = false;
    const ListedNetwork* best = nullptr;
    // `best` points into listed_ itself (a copy of the list would be gone after the loop).
    for (const ListedNetwork& network : listed_) {
      if (adapter != listed_adapter_) break;
      if (network.name != wanted) continue;
      if (network.secure) {
        only_secured = true;
        continue;
      }
      if (best == nullptr || network.quality > best->quality) best = &network;
    }
    if (best != nullptr) {
      ssid = best->ssid;
      ap_path = best->path.empty() ? nullptr : best->path.c_str();
    } else if (only_secured) {
      return 0;  // a key would be needed; none is ever given
    }
    if (ssid.empty() || ssid.size() > 32) return 0;

    NMConnection* connection = nm_simple_connection_new();
    NMSetting* s_con = nm_setting_connection_new();
    char* uuid = nm_utils_uuid_generate();
    const std::string id = name.empty() ? ssid : std::string(name);
    g_object_set(s_con, NM_SETTING_CONNECTION_ID, id.c_str(), NM_SETTING_CONNECTION_UUID, uuid,
                 NM_SETTING_CONNECTION_TYPE, NM_SETTING_WIRELESS_SETTING_NAME,
                 NM_SETTING_CONNECTION_AUTOCONNECT, FALSE, NM_SETTING_CONNECTION_INTERFACE_NAME,
                 nm_device_get_iface(NM_DEVICE(device)), nullptr);
    g_free(uuid);
    nm_connection_add_setting(connection, s_con);

    NMSetting* s_wifi = nm_setting_wireless_new();
    GBytes* ssid_bytes = g_bytes_new(ssid.data(), ssid.size());
    g_object_set(s_wifi, NM_SETTING_WIRELESS_SSID, ssid_bytes, NM_SETTING_WIRELESS_MODE,
                 profiles_.WantsAdHoc(adapter, name) ? NM_SETTING_WIRELESS_MODE_ADHOC
                                                     : NM_SETTING_WIRELESS_MODE_INFRA,
                 nullptr);
    g_bytes_unref(ssid_bytes);
    nm_connection_add_setting(connection, s_wifi);

    NMSetting* s_ip4 = nm_setting_ip4_config_new();
    g_object_set(s_ip4, NM_SETTING_IP_CONFIG_METHOD, NM_SETTING_IP4_CONFIG_METHOD_AUTO, nullptr);
    nm_connection_add_setting(connection, s_ip4);
    NMSetting* s_ip6 = nm_setting_ip6_config_new();
    g_object_set(s_ip6, NM_SETTING_IP_CONFIG_METHOD, NM_SETTING_IP6_CONFIG_METHOD_AUTO, nullptr);
    nm_connection_add_setting(connection, s_ip6);

    // "persist": "volatile" keeps the profile in memory only, gone once it deactivates.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "persist", g_variant_new_string("volatile"));
    {
      ContextScope scope(context_);
      nm_client_add_and_activate_connection2(client_, connection, NM_DEVICE(device), ap_path,
                                             g_variant_builder_end(&options), nullptr, OnActivated,
                                             nullptr);
    }
    g_object_unref(connection);
    return 1;
  }

 private:
  // Takes pending D-Bus updates, (re)connects when due; true when a client exists.
  bool Ready() {
    Pump();
    if (client_ != nullptr) return true;
    if (init_ != nullptr) {
      if (!init_->done) return false;  // still trying from an earlier call
      client_ = init_->client;
      delete init_;
      init_ = nullptr;
      return client_ != nullptr;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_attempt_) return false;
    next_attempt_ = now + kRetryConnect;

    init_ = new ClientInit;
    bool timed_out = false;
    {
      ContextScope scope(context_);
      nm_client_new_async(nullptr, OnClientReady, init_);
      GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms_));
      g_source_set_callback(timer, OnInitTimeout, &timed_out, nullptr);
      g_source_attach(timer, context_);
      while (!init_->done && !timed_out) g_main_context_iteration(context_, TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    if (!init_->done) {
      if (tw::sys::DebugEnabled()) tw::sys::DebugOutput("wlan: NetworkManager did not answer");
      return false;  // a later call adopts the client if it still arrives
    }
    client_ = init_->client;
    delete init_;
    init_ = nullptr;
    return client_ != nullptr;
  }

  void Pump() {
    for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
    }
  }

  std::vector<NMDeviceWifi*> WifiDevices() const {
    std::vector<NMDeviceWifi*> devices;
    const GPtrArray* all = nm_client_get_devices(client_);
    for (guint i = 0; all != nullptr && i < all->len; ++i) {
      auto* device = static_cast<NMDevice*>(g_ptr_array_index(all, i));
      if (NM_IS_DEVICE_WIFI(device)) devices.push_back(NM_DEVICE_WIFI(device));
    }
    return devices;
  }

  NMDeviceWifi* Device(int adapter) const {
    if (client_ == nullptr || adapter < 0) return nullptr;
    const auto devices = WifiDevices();
    return static_cast<std::size_t>(adapter) < devices.size() ? devices[adapter] : nullptr;
  }

  NMAccessPoint* ActiveAccessPoint(int adapter) {
    if (!Ready()) return nullptr;
    NMDeviceWifi* device = Device(adapter);
    return device ? nm_device_wifi_get_active_access_point(device) : nullptr;
  }

  const ListedNetwork* Listed(int adapter, int index) const {
    if (adapter != listed_adapter_ || index < 0 ||
        static_cast<std::size_t>(index) >= listed_.size()) {
      return nullptr;
    }
    return &listed_[static_cast<std::size_t>(index)];
  }

  void MaybeRequestScan(NMDeviceWifi* device) {
    const gint64 now = nm_utils_get_timestamp_msec();
    const gint64 last_scan = nm_device_wifi_get_last_scan(device);
    const bool stale = last_scan < 0 || now - last_scan > kStaleScanMs;
    if (!stale || (last_scan_request_ms_ != 0 && now - last_scan_request_ms_ < kStaleScanMs)) {
      return;
    }
    last_scan_request_ms_ = now;
    ContextScope scope(context_);
    nm_device_wifi_request_scan_async(device, nullptr, OnScanRequested, nullptr);
  }

  GMainContext* context_;
  int timeout_ms_;
  NMClient* client_ = nullptr;
  ClientInit* init_ = nullptr;
  std::chrono::steady_clock::time_point next_attempt_{};
  std::vector<ListedNetwork> listed_;
  int listed_adapter_ = -1;
  gint64 last_scan_request_ms_ = 0;
  TmpProfileStore profiles_;
};

}  // namespace

std::unique_ptr<WlanLibrary> CreateNetworkManagerWlanLibrary(int connect_timeout_ms) {
  return std::make_unique<NmWlanLibrary>(connect_timeout_ms);
}

}  // namespace tw::wlan
