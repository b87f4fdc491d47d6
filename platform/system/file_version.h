// The product version of a file (the version resource of other systems): our executables
// carry it as an ELF note in section ".note.tavolowifi.version", note name "TavoloWiFi",
// type 1, description four little-endian 16-bit words (see cmake/version_note.c.in).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tw::sys {

using FileVersion = std::array<std::uint16_t, 4>;

// The four version words of `path`, or nullopt when the file is missing, is not an ELF
// file (32 or 64 bit, either byte order) or carries no such note. Never reads more than
// the headers and note sections, and checks every offset against the file size.
std::optional<FileVersion> ReadFileVersion(const std::string& path);

// "a.b.c.d" from ReadFileVersion, or "0" when there is no version to read.
std::string GetFileVersionString(const std::string& path);

// "a.b.c.d" of a version.
std::string FormatFileVersion(const FileVersion& version);

}  // namespace tw::sys
