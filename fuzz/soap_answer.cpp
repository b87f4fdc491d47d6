// Feeds arbitrary bytes as the web service's answer to getGameForDownById (a SOAP 1.1
// envelope read with pugixml) and turns a result into the download link the way setup
// does. Not XML, a fault, missing elements or odd pieces must be refused, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "setup/web_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::setup;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> text = ParseGetGameForDownByIdAnswer(xml);
  if (!text) return 0;
  // A result is text taken out of the input: never longer than what came in.
  if (text->size() > size) std::abort();
  for (int code_page : {65001, 936}) {
    std::string link = "untouched";
    if (DownloadLinkFromAnswer(*text, code_page, link)) {
      if (link.rfind("vqld://gamename=", 0) != 0) std::abort();
    } else if (link != "untouched") {
      std::abort();
    }
  }
  return 0;
}
