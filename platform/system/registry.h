// A small text registry store standing in for the Windows registry: string values under
// keys of three hives. HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT live in the machine file,
// HKEY_CURRENT_USER in the user's (Roots::RegistryFile). Each key is one INI section named
// "HIVE\key\path"; key paths compare case-insensitively and a leading "\" is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/system/roots.h"

namespace tw::sys {

enum class Hive { kLocalMachine, kClassesRoot, kCurrentUser };
const char* ToString(Hive hive);

class Registry {
 public:
  explicit Registry(Roots roots) : roots_(std::move(roots)) {}

  // True when the key exists (it has been created or holds a value).
  bool KeyExists(Hive hive, std::string_view key) const;
  // The string value; nullopt when the key or the value is missing. An empty name is the
  // key's default value.
  std::optional<std::string> ReadValue(Hive hive, std::string_view key,
                                       std::string_view name) const;
  // Creates the key when missing and sets the value. False when it cannot be written.
  bool WriteValue(Hive hive, std::string_view key, std::string_view name, std::string_view value);
  // Creates the key without values.
  bool CreateKey(Hive hive, std::string_view key);

  const Roots& roots() const { return roots_; }

 private:
  std::string FileOf(Hive hive) const;
  Roots roots_;
};

}  // namespace tw::sys
