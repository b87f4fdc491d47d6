// journey: plays a journey script against the real headless client and a fresh devservice
// on loopback, in a throw-away home, printing each step as a person would follow it and
// writing a screenshot of every step with an index.html contact sheet.
//
//   journey [--script FILE] [--shots DIR]
//
// Exit status 0 when every step passed, 1 when one failed (its reason is printed).
#include <cstdio>
#include <iostream>

#include "tests/e2e/journey.h"

int main(int argc, char** argv) {
  using namespace tw::e2e;
  std::string script = std::string(TW_SOURCE_DIR) + "/scripts/journey.script";
  std::string shots;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--script" || arg == "--shots") && i + 1 < argc) {
      (arg == "--script" ? script : shots) = argv[++i];
    } else {
      std::cerr << "usage: journey [--script FILE] [--shots DIR]\n";
      return 2;
    }
  }
  if (!shots.empty()) shots = std::filesystem::absolute(shots).string();
  const std::string text = ReadWholeFile(script);
  if (text.empty()) {
    std::cerr << "journey: cannot read " << script << "\n";
    return 2;
  }
  Sandbox sandbox;
  if (!sandbox.ok()) {
    std::cerr << "journey: cannot make a temporary home\n";
    return 1;
  }
  auto service = DevService::Start(sandbox);
  if (!service) {
    std::cerr << "journey: devservice did not start\n"
              << ReadWholeFile(sandbox.Path("devservice.log"));
    return 1;
  }
  std::cout << "devservice is up at " << service->Setting("account") << "\n" << std::flush;
  JourneyRunner runner(sandbox, *service, std::filesystem::path(script).parent_path().string(),
                       shots, [](int n, const std::string& caption) {
                         std::printf("%2d. %s\n", n, caption.c_str());
                         std::fflush(stdout);
                       });
  JourneyResult result = runner.Run(text);
  if (!result.ok) {
    std::cout << "FAILED: " << result.failure << "\n--- the client's side ---\n"
              << result.transcript << "\n";
    return 1;
  }
  std::cout << "all " << result.steps.size() << " steps passed\n";
  return 0;
}
