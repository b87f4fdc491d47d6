// devservice: a local stand-in for the service's servers, on 127.0.0.1 only.
//
//   devservice [--port-base N] [--seed FILE.json] [--key FILE.pem]
//              [--write-service-ini FILE] [--hostile]
//
// --hostile adds /_control/hostile (hostile.h): chosen paths answer broken, huge, slow or
// malicious answers, for the client's robustness tests.
//
// A seed file is merged over the built-in state (RFC 7386); its "billing" part replaces
// the catalogue and cards, and "accounts" lists users that exist from the start:
//   {"accounts": [{"phone": "13800138000", "password": "demo123", "balance": "30.00"}]}
//
// Listeners: service (every API host; paths are distinct) on N, probe on N+1, gateway on
// N+2; ephemeral ports without --port-base. Each request line goes to stdout. Runs until
// SIGINT or SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/devservice/account_api.h"
#include "tools/devservice/api.h"
#include "tools/devservice/billing_api.h"
#include "tools/devservice/hostile.h"
#include "tools/devservice/listener.h"
#include "tools/devservice/network_api.h"
#include "tools/devservice/service_crypto.h"
#include "tools/devservice/service_ini.h"
#include "tools/devservice/state.h"

namespace {

// The parsed command line. A port_base of 0 means each listener takes an ephemeral port, and an
// empty string means the option was not given.
struct Options {
  int port_base = 0;
  std::string seed;
  std::string key;
  std::string service_ini;
  bool hostile = false;
};

const char kUsage[] =
    "usage: devservice [--port-base N] [--seed FILE.json] [--key FILE.pem]\n"
    "                  [--write-service-ini FILE] [--hostile]\n";

// Returns nullopt after printing the reason to stderr, and main then exits with 2. A repeated
// option keeps its last value.
std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value by advancing i, so the loop skips that
    // argument.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) {
        std::cerr << "devservice: " << arg << " needs a value\n";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--port-base") {
      auto v = value();
      if (!v) return std::nullopt;
      char* end = nullptr;
      const long n = std::strtol(v->c_str(), &end, 10);
      // The upper bound leaves room for base+2, the gateway port: 65533 puts the gateway on 65535.
      // An empty value parses as 0 and is refused, and "80x" fails the end check.
      if (*end != '\0' || n < 1 || n > 65533) {
        std::cerr << "devservice: --port-base wants a port from 1 to 65533\n";
        return std::nullopt;
      }
      o.port_base = static_cast<int>(n);
    } else if (arg == "--seed") {
      auto v = value();
      if (!v) return std::nullopt;
      o.seed = *v;
    } else if (arg == "--key") {
      auto v = value();
      if (!v) return std::nullopt;
      o.key = *v;
    } else if (arg == "--hostile") {
      o.hostile = true;
    } else if (arg == "--write-service-ini") {
      auto v = value();
      if (!v) return std::nullopt;
      o.service_ini = *v;
    } else {
      std::cerr << "devservice: unknown argument " << arg << "\n" << kUsage;
      return std::nullopt;
    }
  }
  return o;
}

// Without --key, ServiceKey::Generate makes the key; with it, the whole file is read as PEM text.
// main treats a null result as fatal.
std::unique_ptr<tw::devservice::ServiceKey> LoadKey(const std::string& path) {
  if (path.empty()) return tw::devservice::ServiceKey::Generate(1024);
  std::ifstream in(path, std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  return tw::devservice::ServiceKey::FromPrivateKeyPem(pem.str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tw::devservice;
  const std::optional<Options> options = ParseArgs(argc, argv);
  if (!options) return 2;

  // Signals are taken by sigwait below, never by the server threads.
  sigset_t stop_signals;
  // Blocked before any listener thread exists, because new threads inherit the creating thread's
  // signal mask. sigwait at the end then receives SIGINT and SIGTERM on this thread.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // An empty object when no seed is given, so the contains and value lookups below find nothing.
  nlohmann::json seed = nlohmann::json::object();
  if (!options->seed.empty()) {
    std::string error;
    auto loaded = State::LoadSeed(options->seed, &error);
    if (!loaded) {
      std::cerr << "devservice: " << error << "\n";
      return 2;
    }
    seed = std::move(*loaded);
  }
  State state(seed);

  const std::unique_ptr<ServiceKey> key = LoadKey(options->key);
  if (!key) {
    std::cerr << "devservice: no usable RSA key"
              << (options->key.empty() ? "" : " in " + options->key) << "\n";
    return 2;
  }

  std::mutex out_mutex;
  // Runs on every server thread, and the mutex keeps stdout lines whole. Lines have the form "name
  // METHOD target status", so the leading space matches a /_control/ target. Such lines are
  // printed but kept out of the state's request log, so polling that log does not grow it.
  auto log = [&](const std::string& line) {
    if (line.find(" /_control/") == std::string::npos) state.Log(line);
    std::lock_guard<std::mutex> lock(out_mutex);
    std::cout << line << std::endl;
  };
  Listener service("service", log);
  Listener probe("probe", log);
  Listener gateway("gateway", log);
  const int base = options->port_base;
  // All three listeners bind before any starts serving, so a port clash ends the program before
  // anything answers. With --port-base 8000 the ports are 8000, 8001 and 8002.
  for (auto [listener, offset] : {std::pair{&service, 0}, {&probe, 1}, {&gateway, 2}}) {
    if (!listener->Bind(base == 0 ? 0 : base + offset)) {
      std::cerr << "devservice: cannot listen for " << listener->name() << " on 127.0.0.1"
                << (base == 0 ? "" : ":" + std::to_string(base + offset)) << "\n";
      return 1;
    }
  }

  // Every API registered below shares this context, which holds the state and the bound ports.
  ApiContext context{state, Ports{service.port(), probe.port(), gateway.port()}, key.get()};
  AccountApi account(*key, log);
  // Billing resolves an Authorization header to a uid through the account sessions.
  BillingApi billing(*key, log, [&account](std::string_view authorization) {
    return account.UidOf(authorization);
  });
  if (seed.contains("billing") && !billing.LoadSeed(seed["billing"].dump())) {
    std::cerr << "devservice: the \"billing\" part of " << options->seed << " is not usable\n";
    return 2;
  }
  // Seeded users: {"accounts": [{"phone", "password", "balance": "30.00"}]}.
  for (const nlohmann::json& user : seed.value("accounts", nlohmann::json::array())) {
    const std::string phone = user.value("phone", "");
    std::optional<std::int32_t> uid = account.AddUser(phone, user.value("password", ""));
    std::optional<std::int64_t> cents = ParseCents(user.value("balance", "0"));
    // An unusable phone or password, a balance that ParseCents rejects, or a refused opening
    // balance ends the program with 2. A zero balance makes no billing call.
    if (!uid || !cents || (*cents > 0 && !billing.OpeningBalance(*uid, *cents))) {
      std::cerr << "devservice: the seeded account " << phone << " is not usable\n";
      return 2;
    }
  }
  RegisterAccountApi(service.server(), account);
  RegisterBillingAccountRoutes(service.server(), billing);
  RegisterBillingBusinessRoutes(service.server(), billing);
  RegisterBillingControl(service.server(), billing);
  NetworkApi network(context, log, [&account](std::string_view authorization) {
    return account.UidOf(authorization);
  });
  RegisterNetworkApi(service.server(), network);
  RegisterConfigApi(service.server(), context);
  RegisterSetupApi(service.server(), context);
  RegisterProbeApi(probe.server(), gateway.server(), context);
  RegisterReportApi(service.server(), context);
  RegisterWebApi(service.server(), context);
  RegisterControlApi(service.server(), context);
  // Created whether or not --hostile is given. Without the flag nothing is registered, so
  // /_control/hostile has no route and no path is replaced.
  Hostile hostile;
  if (options->hostile) {
    // Only the service listener gets the control endpoints; probe and gateway consult the same
    // rules.
    hostile.Register(service.server());
    hostile.Intercept(probe.server());
    hostile.Intercept(gateway.server());
  }

  service.Start();
  probe.Start();
  gateway.Start();
  {
    std::lock_guard<std::mutex> lock(out_mutex);
    std::cout << "devservice: service=127.0.0.1:" << service.port()
              << " probe=127.0.0.1:" << probe.port() << " gateway=127.0.0.1:" << gateway.port()
              << std::endl;
  }
  // Written only after all three listeners serve, so whoever reads the file can connect at once.
  if (!options->service_ini.empty()) {
    std::string error;
    if (!WriteServiceIni(options->service_ini,
                         ServiceIniText(context.ports, key->PublicKeyBase64()), &error)) {
      std::cerr << "devservice: " << error << "\n";
      return 1;
    }
  }

  int signal_number = 0;
  // Blocks until SIGINT or SIGTERM arrives.
  sigwait(&stop_signals, &signal_number);
  // Stops Hostile first, so a stalled answer ends. Otherwise a server thread blocked in a stall
  // could hold up a listener's stop and join for up to 30 s.
  hostile.Stop();
  gateway.Stop();
  probe.Stop();
  service.Stop();
  return 0;
}
