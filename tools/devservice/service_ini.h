// The service.ini that points a client at this local service.
#pragma once

#include <string>

#include "tools/devservice/api.h"

namespace tw::devservice {

// The text of the file: every host as 127.0.0.1:PORT, the outside pages on the service
// listener, the service's public key.
std::string ServiceIniText(const Ports& ports, const std::string& public_key_base64);
// Writes it whole (temporary file + rename), so a reader never sees half of it.
bool WriteServiceIni(const std::string& path, const std::string& text, std::string* error);

}  // namespace tw::devservice
