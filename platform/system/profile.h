// Profile (INI) files with the semantics the Windows profile functions give programs:
// a write creates the file and the section and leaves every other key alone; reads
// tolerate CRLF, a UTF-8 BOM, a missing final newline, duplicate sections (the first
// wins) and binary garbage. Section and key names compare case-insensitively (ASCII).
// Texts are bytes: callers convert to and from the code page the file is kept in.
#pragma once

#include <string>
#include <string_view>

namespace tw::sys {

// kShared: mode 0644 (an existing file keeps its mode). kPrivate: mode 0600, and a
// folder that has to be created gets 0700.
enum class FileMode { kShared, kPrivate };

// The value of key in section, whitespace-trimmed and with one pair of surrounding
// quotes removed, read whole; fallback when the file, the section or the key is missing.
std::string GetProfileString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view fallback);

// The value as a decimal integer (leading blanks and a sign accepted, reading stops at the
// first non-digit, 0 when there is no digit); fallback when the key is missing.
int GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                  int fallback);

// True when the file holds a section of that name.
bool ProfileHasSection(const std::string& path, std::string_view section);

// Sets key=value in section, creating the file (and its missing folders) and the section
// when needed. The file is replaced atomically (temporary file + rename), so a reader never
// sees half a file. False when the section or key name is empty or holds a line break or
// '=' / ']', when the value holds a line break, or when the file cannot be written.
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value, FileMode mode = FileMode::kShared);

}  // namespace tw::sys
