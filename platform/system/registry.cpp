/*
 * Maps registry keys and values onto an INI profile store. Each hive picks a file through Roots,
 * each key becomes a section named by its hive plus its path, and each value becomes an entry in
 * that section. The default value uses "@", and "@key" is the entry that makes an empty key exist.
 * Reads and writes go straight to the profile functions, so nothing is cached between calls.
 */
#include "platform/system/registry.h"

#include "platform/system/profile.h"

namespace tw::sys {
namespace {

// The default value of a key is stored under "@", as .reg files write it.
constexpr std::string_view kDefaultName = "@";
// Marks a key that was created without values.
constexpr std::string_view kKeyMarker = "@key";

// Leading and trailing backslashes are dropped before the hive is prefixed: (kCurrentUser,
// \Software\X\) gives HKEY_CURRENT_USER\Software\X.
std::string SectionOf(Hive hive, std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return std::string(ToString(hive)) + "\\" + std::string(key);
}

std::string_view NameOf(std::string_view name) { return name.empty() ? kDefaultName : name; }

bool ValidKey(std::string_view key) {
  return key.find_first_of("\r\n[]=") == std::string_view::npos;
}

}  // namespace

const char* ToString(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Hive::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case Hive::kCurrentUser:
      return "HKEY_CURRENT_USER";
  }
  return "?";
}

std::string Registry::FileOf(Hive hive) const {
  // Every hive but kCurrentUser goes to the machine file, so kLocalMachine and kClassesRoot share
  // one file and are told apart only by the section prefix.
  return roots_.RegistryFile(hive != Hive::kCurrentUser);
}

bool Registry::KeyExists(Hive hive, std::string_view key) const {
  return ProfileHasSection(FileOf(hive), SectionOf(hive, key));
}

std::optional<std::string> Registry::ReadValue(Hive hive, std::string_view key,
                                               std::string_view name) const {
  // A marker that cannot be a key name tells "missing" apart from an empty value.
  static const std::string kMissing("\x01missing\x01");
  std::string v = GetProfileString(FileOf(hive), SectionOf(hive, key), NameOf(name), kMissing);
  if (v == kMissing) return std::nullopt;
  return v;
}

bool Registry::WriteValue(Hive hive, std::string_view key, std::string_view name,
                          std::string_view value) {
  // The name "@key" is refused, so a value can never overwrite the marker entry that CreateKey
  // writes.
  if (!ValidKey(key) || name == kKeyMarker) return false;
  return WriteProfileString(FileOf(hive), SectionOf(hive, key), NameOf(name), value,
                            hive == Hive::kCurrentUser ? FileMode::kPrivate : FileMode::kShared);
}

bool Registry::CreateKey(Hive hive, std::string_view key) {
  if (KeyExists(hive, key)) return true;
  if (!ValidKey(key)) return false;
  return WriteProfileString(FileOf(hive), SectionOf(hive, key), kKeyMarker, "",
                            hive == Hive::kCurrentUser ? FileMode::kPrivate : FileMode::kShared);
}

}  // namespace tw::sys
