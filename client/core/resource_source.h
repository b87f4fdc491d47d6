// Where the client's windows get their documents and the files those refer to.
#pragma once

#include <string>
#include <string_view>

namespace tw::client {

class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  // The file's bytes, valid until the source is closed; false when it is not there. May
  // be called from two threads at once: the main window's document is built on a thread
  // of its own while the window is set up.
  virtual bool LookupFile(const std::string& name, std::string_view* bytes) = 0;
};

}  // namespace tw::client
