// Small file helpers shared by the profile reader, the registry store and setup.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::sys {

// Creates path and every missing parent with dir_mode. True when path is a folder afterwards.
bool CreateDirectories(const std::string& path, unsigned dir_mode = 0755);

// Replaces path with data through a temporary file in the same folder and a rename, so a
// reader sees the old or the new content, never a part. file_mode < 0 keeps the mode of an
// existing file (0644 for a new one). Missing folders are created with dir_mode.
bool WriteFileAtomically(const std::string& path, std::string_view data, int file_mode = -1,
                         unsigned dir_mode = 0755);

// True when something (of any kind, a dangling symbolic link included) is at path.
bool PathExists(const std::string& path);

// True when path names a regular file (after symbolic links).
bool IsRegularFile(const std::string& path);

// The whole content of a regular file of at most max_bytes. nullopt when it is missing,
// unreadable, larger, or not a regular file: it is opened without blocking and checked
// before it is read, so a FIFO, a device or a folder in its place never holds the caller.
std::optional<std::string> ReadRegularFile(const std::string& path,
                                           std::size_t max_bytes = std::size_t{64} << 20);

}  // namespace tw::sys
